/*
 * Turns BoxValue trees into bytes and back, wraps them in checksummed frames, and encrypts value
 * parts. On the way out writeValue walks a value recursively; buildValueFrame lets it write
 * straight into the frame, while buildFrame takes a part that is already encoded, such as the
 * output of BoxCipher::encrypt. On the way back decodeValue runs a Reader over the bytes, which
 * must already be in the clear. writeValue and Reader::value mirror each other, so a change to the
 * layout in one needs the same change in the other. The functions share no mutable state; the CRC
 * tables are constant.
 */
#include "platform/boxstore/box_format.h"

#include <QCryptographicHash>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <sys/random.h>
#endif

namespace platform::boxstore {

namespace format {

namespace {

// Eight tables for slicing-by-8: table 0 is the byte-at-a-time table; entry i of table
// t is the CRC contribution of byte i followed by t zero bytes, so eight bytes are
// folded in with eight look-ups instead of eight dependent steps.
using CrcTables = std::array<std::array<quint32, 256>, 8>;
// Runs at compile time, so the tables cost nothing at start.
constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        // The CRC is reflected: bits leave at the low end. For i = 128, seven plain shifts bring c
        // to 1 and the eighth step yields the polynomial itself, so tables[0][128] is 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        tables[0][i] = c;
    }
    // Each table is the one before it moved on by one more zero byte, so table t - 1 must be
    // complete before table t is filled.
    for (size_t t = 1; t < 8; ++t)
        for (size_t i = 0; i < 256; ++i) tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    return tables;
}
constexpr CrcTables kCrcTables = makeCrcTables();

// Being noreturn lets Reader::value() end its default case without returning a value.
[[noreturn]] void corrupt(const QString &what) { throw BoxError(BoxError::Kind::Corrupt, what); }

// Appends the IEEE 754 bit pattern with the lowest byte first, whatever the byte order of the
// machine. 1.0 is 0x3FF0000000000000 and becomes six zero bytes, then F0, then 3F.
void putDouble(QByteArray &out, double d) {
    const auto bits = std::bit_cast<quint64>(d);
    for (int i = 0; i < 8; ++i) out.append(char((bits >> (8 * i)) & 0xFF));
}

// Counts take four bytes in the file, so a larger size must throw here rather than be cut to its
// low 32 bits.
quint32 checkedCount(qsizetype n) {
    if (n < 0 || quint64(n) > std::numeric_limits<quint32>::max())
        throw BoxError(BoxError::Kind::Unsupported, QStringLiteral("A value is too large for a box"));
    return quint32(n);
}

// Writes a u32 byte count and then the UTF-8 bytes. The count is of bytes, not characters: "é"
// gives 02 00 00 00 C3 A9.
void writeText(QByteArray &out, const QString &s) {
    const qsizetype at = out.size();
    putU32(out, 0); // the byte count, set once known
    appendUtf8(out, s);
    // The 4 is the placeholder itself, which the count leaves out.
    const quint32 count = checkedCount(out.size() - at - 4);
    for (int i = 0; i < 4; ++i) out[at + i] = char((count >> (8 * i)) & 0xFF);
}

// A typed list needs all its elements to be of one kind. Integers mixed with reals give TypeList,
// as do an empty list and lists of nulls, bytes, lists or maps, because those have no list type of
// their own.
quint8 listTypeOf(const BoxList &list) {
    if (list.empty()) return TypeList;
    const BoxValue::Kind first = list.front().kind();
    for (const auto &e : list)
        if (e.kind() != first) return TypeList;
    switch (first) {
    case BoxValue::Kind::Integer:
        return TypeIntegerList;
    case BoxValue::Kind::Real:
        return TypeRealList;
    case BoxValue::Kind::Bool:
        return TypeBoolList;
    case BoxValue::Kind::Text:
        return TypeTextList;
    default:
        return TypeList;
    }
}

// Appends the type byte and then the body, recursing for nested lists and maps. The integer 3
// takes nine bytes: type 1 and the eight bytes of 3.0. The type byte is what keeps it apart from
// the real number 3.0, whose body is the same.
void writeValue(QByteArray &out, const BoxValue &v) {
    switch (v.kind()) {
    case BoxValue::Kind::Null:
        out.append(char(TypeNull));
        return;
    case BoxValue::Kind::Integer:
        out.append(char(TypeInteger));
        putDouble(out, double(v.toInteger()));
        return;
    case BoxValue::Kind::Real:
        out.append(char(TypeReal));
        putDouble(out, v.toReal());
        return;
    case BoxValue::Kind::Bool:
        out.append(char(TypeBool));
        out.append(char(v.toBool() ? 1 : 0));
        return;
    case BoxValue::Kind::Text:
        out.append(char(TypeText));
        writeText(out, v.toText());
        return;
    case BoxValue::Kind::Bytes:
        out.append(char(TypeByteList));
        putU32(out, checkedCount(v.toBytes().size()));
        out.append(v.toBytes());
        return;
    case BoxValue::Kind::List: {
        const BoxList &list = v.toList();
        const quint8 type = listTypeOf(list);
        out.append(char(type));
        putU32(out, checkedCount(qsizetype(list.size())));
        for (const auto &e : list) {
            // Elements of a typed list carry no type byte of their own, since the list's type
            // covers them. The integer list [1, 2] is 1 + 4 + 16 = 21 bytes. In the default case
            // each element is a complete value with its own type byte.
            switch (type) {
            case TypeIntegerList:
                putDouble(out, double(e.toInteger()));
                break;
            case TypeRealList:
                putDouble(out, e.toReal());
                break;
            case TypeBoolList:
                out.append(char(e.toBool() ? 1 : 0));
                break;
            case TypeTextList:
                writeText(out, e.toText());
                break;
            default:
                writeValue(out, e);
                break;
            }
        }
        return;
    }
    case BoxValue::Kind::Map: {
        const BoxMap &map = v.toMap();
        out.append(char(TypeMap));
        putU32(out, checkedCount(qsizetype(map.size())));
        for (const auto &entry : map) {
            writeValue(out, entry.key);
            writeValue(out, entry.value);
        }
        return;
    }
    }
}

// A forward-only cursor over bytes it does not own; they must outlive it. Only take() moves m_pos,
// so its bounds check covers every read.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_pos == m_bytes.size(); }

    const char *take(qsizetype n) {
        // Compares with what is left instead of adding n to m_pos, so a huge n cannot overflow.
        // m_pos never passes the size, which keeps the difference from going negative.
        if (n < 0 || n > m_bytes.size() - m_pos) corrupt(QStringLiteral("A value runs past the end of its frame"));
        const char *p = m_bytes.data() + m_pos;
        m_pos += n;
        return p;
    }
    quint8 byte() { return quint8(*take(1)); }
    quint32 u32() { return getU32(take(4)); }
    double real() {
        const auto *p = reinterpret_cast<const unsigned char *>(take(8));
        quint64 bits = 0;
        // Goes from the last byte down so that p[0] ends up lowest, the reverse of putDouble.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        return std::bit_cast<double>(bits);
    }
    qint64 integer() {
        const double d = real();
        // Integers are stored as doubles; anything that cannot be one is not ours.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            corrupt(QStringLiteral("An integer value is out of range"));
        // The range check has to come first, because converting a double outside qint64 is
        // undefined. The upper bound is exclusive since 2^63 itself does not fit. A fraction is
        // dropped: 2.5 reads as 2.
        return qint64(d);
    }
    // Bytes that are not valid UTF-8 do not throw; fromUtf8 puts replacement characters in their
    // place.
    QString text() {
        const quint32 n = u32();
        return QString::fromUtf8(take(qsizetype(n)), qsizetype(n));
    }
    // The count of a list whose elements take at least `minElementSize` bytes each,
    // checked against what is left so that a bad count cannot ask for huge memory.
    quint32 count(qsizetype minElementSize) {
        const quint32 n = u32();
        // The product is taken in 64 bits, where a u32 count times the sizes used here cannot
        // overflow. With 20 bytes left, a count of 3 eight-byte elements needs 24 and is refused,
        // while 2 passes.
        if (minElementSize > 0 && qint64(n) * minElementSize > m_bytes.size() - m_pos)
            corrupt(QStringLiteral("A list runs past the end of its frame"));
        return n;
    }

    // Reads one value, its type byte first, and leaves the cursor just behind it. Lists of type
    // TypeList and maps call it again for their elements.
    BoxValue value(int depth = 0) {
        // Bounds the recursion so that deeply nested input cannot exhaust the stack. The outermost
        // value has depth 0, so depth 256 is still read and 257 throws.
        if (depth > 256) corrupt(QStringLiteral("A value is nested too deeply"));
        const quint8 type = byte();
        switch (type) {
        case TypeNull:
            return BoxValue::null();
        case TypeInteger:
            return BoxValue::integer(integer());
        case TypeReal:
            return BoxValue::real(real());
        case TypeBool:
            return BoxValue::boolean(byte() != 0);
        case TypeText:
            return BoxValue::text(text());
        case TypeByteList: {
            const quint32 n = count(1);
            return BoxValue::bytes(QByteArray(take(qsizetype(n)), qsizetype(n)));
        }
        case TypeIntegerList:
        case TypeRealList:
        case TypeBoolList:
        case TypeTextList: {
            // The smallest size of an element: one byte for a boolean, four for a text (the count
            // of an empty one), eight for a number. The check in count() must come before
            // reserve().
            const quint32 n = count(type == TypeBoolList ? 1 : (type == TypeTextList ? 4 : 8));
            BoxList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i) {
                switch (type) {
                case TypeIntegerList:
                    list.push_back(BoxValue::integer(integer()));
                    break;
                case TypeRealList:
                    list.push_back(BoxValue::real(real()));
                    break;
                case TypeBoolList:
                    list.push_back(BoxValue::boolean(byte() != 0));
                    break;
                default:
                    list.push_back(BoxValue::text(text()));
                    break;
                }
            }
            return BoxValue::list(std::move(list));
        }
        case TypeList: {
            // The smallest element is a null, which is just its type byte.
            const quint32 n = count(1);
            BoxList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i) list.push_back(value(depth + 1));
            return BoxValue::list(std::move(list));
        }
        case TypeMap: {
            // The smallest entry is a null key with a null value, two bytes.
            const quint32 n = count(2);
            BoxMap map;
            map.reserve(n);
            for (quint32 i = 0; i < n; ++i) {
                // The key is read before the value, the order in which writeValue writes them.
                // Entries keep their stored order, and equal keys are not merged.
                BoxValue k = value(depth + 1);
                BoxValue v = value(depth + 1);
                map.push_back({std::move(k), std::move(v)});
            }
            return BoxValue::map(std::move(map));
        }
        default:
            corrupt(QStringLiteral("Unknown value type %1").arg(type));
        }
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

} // namespace

void putU32(QByteArray &out, quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

// `p` must have four readable bytes; nothing is checked here. Reading through unsigned char keeps
// bytes from 0x80 up from being sign-extended into the higher bits.
quint32 getU32(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

quint32 crc32(QByteArrayView data, quint32 start) {
    // Undoes the final inversion of an earlier result and so restores its register, which is what
    // lets a checksum be continued.
    quint32 c = start ^ 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    qsizetype n = data.size();
    const auto &T = kCrcTables;
    for (; n >= 8; n -= 8, p += 8) {
        // The bytes are read one by one (no unaligned or endian-dependent load).
        const quint32 lo = c ^ (quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24));
        // The first byte has seven more behind it in this block, hence table 7, and the last has
        // none, hence table 0. The old register was mixed into the first four bytes, so nothing of
        // it has to be carried over separately.
        c = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^ T[3][p[4]] ^
            T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
    }
    // Takes the remaining bytes, seven at most: 19 bytes make two rounds above and three here.
    for (; n > 0; --n, ++p) c = T[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// As the seed of a frame's checksum this ties the frame to its key, so a wrong key nearly always
// shows as a failed checksum before anything is decrypted.
quint32 keyChecksum(QByteArrayView key) {
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    return crc32(digest, 0);
}

QByteArray encodeTextKey(const QString &key) {
    const QByteArray utf8 = key.toUtf8();
    // The limit is on UTF-8 bytes, because the count must fit in the single byte written below.
    // 255 letters "a" pass, but 128 letters "é" make 256 bytes and throw.
    if (utf8.size() > kMaxTextKeyBytes)
        throw BoxError(BoxError::Kind::InvalidName, QStringLiteral("A box key may hold at most 255 bytes"));
    QByteArray out;
    out.append(char(1));
    out.append(char(utf8.size()));
    out.append(utf8);
    return out;
}

void appendUtf8(QByteArray &out, QStringView text) {
    // In pieces, each converted by QString's own encoder: its buffer for a piece is
    // three bytes per character, which for a list of a megabyte is what matters.
    constexpr qsizetype kPiece = 16 * 1024;
    // Exact for ASCII; other text may make the buffer grow further.
    out.reserve(out.size() + text.size());
    while (!text.isEmpty()) {
        // A piece is shortened only when more text follows, so it is then a full 16384 units and
        // cannot shrink to nothing; the loop always advances.
        qsizetype n = std::min(kPiece, text.size());
        // A surrogate pair stays in one piece.
        if (n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
        out.append(text.first(n).toUtf8());
        text = text.sliced(n);
    }
}

QByteArray utf8Of(QStringView text) {
    QByteArray out;
    appendUtf8(out, text);
    return out;
}

QByteArray encodeValue(const BoxValue &value) {
    QByteArray out;
    writeValue(out, value);
    return out;
}

BoxValue decodeValue(QByteArrayView bytes) {
    Reader r(bytes);
    BoxValue v = r.value();
    // Leftover bytes mean that the value's own counts and the given size disagree, so the value is
    // not returned.
    if (!r.atEnd()) corrupt(QStringLiteral("A frame holds bytes after its value"));
    return v;
}

// `keyBytes` is a key already encoded, type byte included, as encodeTextKey gives it.
QByteArray buildValueFrame(QByteArrayView keyBytes, const BoxValue &value, quint32 crcSeed) {
    QByteArray frame;
    putU32(frame, 0); // the length, set once known
    frame.append(keyBytes.data(), keyBytes.size());
    writeValue(frame, value);
    // The 4 is for the checksum, which is not written yet. The text key "a" (3 bytes) with a null
    // value (1 byte) gives 4 + 3 + 1 + 4 = 12.
    const quint64 length = quint64(frame.size()) + 4;
    if (length > std::numeric_limits<quint32>::max())
        throw BoxError(BoxError::Kind::Unsupported, QStringLiteral("A value is too large for a box"));
    // The checksum covers the length field, so the real length must be in place before crc32 runs.
    for (int i = 0; i < 4; ++i) frame[i] = char((quint32(length) >> (8 * i)) & 0xFF);
    putU32(frame, crc32(frame, crcSeed));
    return frame;
}

QByteArray buildFrame(QByteArrayView keyBytes, QByteArrayView valuePart, quint32 crcSeed) {
    // Summed in 64 bits so that the limit is tested before anything is narrowed. With an empty
    // value part, the text key "a" gives a delete frame of 4 + 3 + 0 + 4 = 11 bytes.
    const quint64 length = quint64(4) + quint64(keyBytes.size()) + quint64(valuePart.size()) + 4;
    if (length > std::numeric_limits<quint32>::max())
        throw BoxError(BoxError::Kind::Unsupported, QStringLiteral("A value is too large for a box"));
    QByteArray frame;
    frame.reserve(qsizetype(length));
    putU32(frame, quint32(length));
    frame.append(keyBytes.data(), keyBytes.size());
    frame.append(valuePart.data(), valuePart.size());
    putU32(frame, crc32(frame, crcSeed));
    return frame;
}

bool randomBytes(void *out, qsizetype n) {
#if defined(Q_OS_LINUX)
    auto *to = static_cast<unsigned char *>(out);
    while (n > 0) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, hence
        // the loop. With flags 0 it waits until the kernel's source has been seeded.
        const ssize_t got = ::getrandom(to, size_t(n), 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, otherwise the loop could spin without progress.
        if (got <= 0) return false;
        to += got;
        n -= got;
    }
    return true;
#else
    return RAND_bytes(static_cast<unsigned char *>(out), int(n)) == 1;
#endif
}

} // namespace format

namespace {
// Lets CipherCtx free the context on every way out, including the throws in encrypt and decrypt.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
} // namespace

BoxCipher::BoxCipher(QByteArray key) : m_key(std::move(key)) {
    if (m_key.size() != format::kKeySize)
        throw BoxError(BoxError::Kind::InvalidKey, QStringLiteral("The encryption key must be exactly 32 bytes"));
    // QByteArray shares its buffer between copies; without this the wipe could not be confined to
    // this object's key.
    m_key.detach(); // our own copy, wiped when the cipher goes
    m_keyChecksum = format::keyChecksum(m_key);
}

BoxCipher::~BoxCipher() {
    // The class never hands m_key out, so data() finds an unshared buffer and the wipe hits the
    // key itself, not a new copy. OPENSSL_cleanse is used because a plain memset before release
    // may be optimised away.
    if (!m_key.isEmpty()) OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

QByteArray BoxCipher::encrypt(QByteArrayView plain) const {
    // Room for the IV, the text and up to one block of padding. PKCS#7 always adds 1 to 16 bytes,
    // so an empty input still gives a full block.
    QByteArray out(format::kIvSize + plain.size() + 16, Qt::Uninitialized);
    // The IV is made directly in the output buffer. `out` must not be resized while iv and dst
    // point into it.
    auto *iv = reinterpret_cast<unsigned char *>(out.data());
    if (!format::randomBytes(iv, format::kIvSize))
        throw BoxError(BoxError::Kind::Io, QStringLiteral("No secure random bytes for an initialisation vector"));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n1 = 0, n2 = 0;
    auto *dst = iv + format::kIvSize;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(m_key.constData()), iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char *>(plain.data()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1)
        throw BoxError(BoxError::Kind::Io, QStringLiteral("Encryption failed"));
    // Cuts the buffer to what was written. For 20 bytes of input 52 were reserved, and n1 = 16
    // with n2 = 16 leaves 48.
    out.resize(format::kIvSize + n1 + n2);
    return out;
}

QByteArray BoxCipher::decrypt(QByteArrayView data) const {
    const qsizetype ctLen = data.size() - format::kIvSize;
    // Padding makes even an empty plaintext one block long, so a valid ciphertext is a whole
    // number of 16-byte blocks and at least one. This also catches data shorter than an IV, where
    // ctLen is negative.
    if (ctLen < 16 || ctLen % 16 != 0)
        throw BoxError(BoxError::Kind::Corrupt, QStringLiteral("An encrypted value has a bad length"));
    QByteArray out(ctLen, Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n1 = 0, n2 = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    const auto *src = reinterpret_cast<const unsigned char *>(data.data());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(m_key.constData()), src) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dst, &n1, src + format::kIvSize, int(ctLen)) != 1)
        throw BoxError(BoxError::Kind::Corrupt, QStringLiteral("An encrypted value does not decrypt"));
    // The update step holds back the last block; its padding is checked and removed here.
    if (EVP_DecryptFinal_ex(ctx.get(), dst + n1, &n2) != 1)
        throw BoxError(BoxError::Kind::Corrupt, QStringLiteral("An encrypted value has bad padding"));
    // Drops the room the padding took: for a 32-byte ciphertext of 20 bytes, n1 is 16 and n2 is 4.
    out.resize(n1 + n2);
    return out;
}

} // namespace platform::boxstore
