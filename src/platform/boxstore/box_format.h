#pragma once
// The byte form of box files: frames, keys, values, checksums and the encryption
// of value parts.
//
// A frame (integers little-endian):
//   length   4 bytes  size of the whole frame, this field and the checksum included
//   key      0x00 + u32 (integer key) or 0x01 + n + n UTF-8 bytes (text key)
//   value    type byte + body; absent in a frame that deletes its key; in an
//            encrypted box: 16-byte IV + AES-256-CBC (PKCS#7) of type byte + body
//   checksum 4 bytes  CRC-32 of every byte before it, started from the box's seed
//                     (0, or for an encrypted box the CRC-32 of SHA-256(key))

#include "platform/boxstore/box_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <exception>
#include <string>

namespace platform::boxstore {

class BoxError : public std::exception {
public:
    enum class Kind {
        Io,          // a file could not be created, read, written or replaced
        Locked,      // the box is already open (in this or another process)
        Corrupt,     // a frame passed its checksum but its content does not decode
        WrongKey,    // an encrypted box whose frames do not check under the key given;
                     // its file is left exactly as it was
        InvalidKey,  // an encryption key that is not exactly 32 bytes
        InvalidName, // a box name or entry key that cannot be used
        Unsupported, // a value that has no box encoding
    };
    BoxError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    Kind m_kind;
    QString m_message;
    std::string m_utf8;
};

namespace format {

inline constexpr int kKeySize = 32;
inline constexpr int kIvSize = 16;
inline constexpr int kMinFrameLength = 8;
inline constexpr int kMaxTextKeyBytes = 255;

// Value type bytes.
enum ValueType : quint8 {
    TypeNull = 0,
    TypeInteger = 1,
    TypeReal = 2,
    TypeBool = 3,
    TypeText = 4,
    TypeByteList = 5,
    TypeIntegerList = 6,
    TypeRealList = 7,
    TypeBoolList = 8,
    TypeTextList = 9,
    TypeList = 10,
    TypeMap = 11,
};

// CRC-32 (ISO-HDLC, reflected polynomial 0xEDB88320) continued from `start`: the
// register starts as start ^ 0xFFFFFFFF and the result is the register ^ 0xFFFFFFFF.
// crc32(b, crc32(a)) == crc32(a + b).
quint32 crc32(QByteArrayView data, quint32 start = 0);

// The checksum seed of an encrypted box: CRC-32 of the SHA-256 digest of its key.
quint32 keyChecksum(QByteArrayView key);

// 0x01, the UTF-8 byte count and the bytes. Throws InvalidName beyond 255 bytes.
QByteArray encodeTextKey(const QString &key);

// Type byte and body. Lists get the most specific list type their elements allow.
QByteArray encodeValue(const BoxValue &value);

// `text` in UTF-8, byte for byte as QString::toUtf8 gives it, appended to `out` /
// in a buffer of its own size. toUtf8 first takes three bytes per character: for a
// stored list of a megabyte, megabytes that stay with the process's heap.
void appendUtf8(QByteArray &out, QStringView text);
QByteArray utf8Of(QStringView text);

// Decodes exactly one value filling all of `bytes`; throws Corrupt otherwise
// (unknown type, a body that runs short, bytes left over).
BoxValue decodeValue(QByteArrayView bytes);

// A whole frame: length, key, value part (may be empty) and checksum.
QByteArray buildFrame(QByteArrayView keyBytes, QByteArrayView valuePart, quint32 crcSeed);
// The same frame for a value in the clear (encodeValue(value) as its part), encoded in
// place: no copy of a large value is made on the way.
QByteArray buildValueFrame(QByteArrayView keyBytes, const BoxValue &value, quint32 crcSeed);

void putU32(QByteArray &out, quint32 v);
quint32 getU32(const char *p);

// The key of the frame that marks a compaction file as holding the whole box (see
// box.h): a text key whose bytes are not UTF-8, so that no entry can have it. The
// frame deletes that key, which any reader of frames takes as the delete of a key that
// is not there.
inline constexpr char kSwitchMarkerKey[] = "\x01\x09\xff"
                                           "switched";
inline constexpr qsizetype kSwitchMarkerKeySize = sizeof(kSwitchMarkerKey) - 1;

// Fills `out` with `n` bytes from the system's random source (the kernel's, through
// getrandom, on Linux; OpenSSL's generator elsewhere); false when none can be had.
// Keys and IVs are taken from the kernel so that making a key at start does not set
// up OpenSSL's generator and the providers it loads (about 2 MB of memory) before the
// first screen.
bool randomBytes(void *out, qsizetype n);

} // namespace format

// AES-256-CBC of value parts under one 32-byte key.
class BoxCipher {
public:
    // Throws InvalidKey unless `key` is exactly 32 bytes.
    explicit BoxCipher(QByteArray key);
    ~BoxCipher();
    BoxCipher(const BoxCipher &) = delete;
    BoxCipher &operator=(const BoxCipher &) = delete;

    quint32 keyChecksum() const { return m_keyChecksum; }
    // A fresh random IV followed by the ciphertext.
    QByteArray encrypt(QByteArrayView plain) const;
    // Throws Corrupt when the part is malformed or its padding does not check.
    QByteArray decrypt(QByteArrayView ivAndCiphertext) const;

private:
    QByteArray m_key;
    quint32 m_keyChecksum;
};

} // namespace platform::boxstore
