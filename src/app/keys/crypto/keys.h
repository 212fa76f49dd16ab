#pragma once
// Key pairs from 32-byte seeds, Ed25519 document signatures, the X25519 key agreement
// and the safety code that people read aloud to compare devices.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tss {

// An Ed25519 key pair (RFC 8032): the 32-byte private seed and the encoded public key.
struct EdKeys {
    QByteArray seed;
    QByteArray pub;

    // The key pair of a 32-byte seed; another length throws ArgumentError.
    static EdKeys fromSeed(const QByteArray &seed);

    // The 64-byte Ed25519 signature of the message.
    QByteArray signBytes(const QByteArray &message) const;

    // b64e of the signature over canonicalBytes(document). The caller passes the
    // document without "sig" and stores the result under "sig" (or "subject_sig").
    QString sign(const QJsonObject &document) const;
};

// An X25519 key pair (RFC 7748): the 32-byte private seed (before clamping) and the
// public key, the clamped seed times the base point u = 9.
struct XKeys {
    QByteArray seed;
    QByteArray pub;

    // The key pair of a 32-byte seed; another length throws ArgumentError.
    static XKeys fromSeed(const QByteArray &seed);
    // A key pair of 32 fresh random bytes.
    static XKeys generate();
};

// Whether signature is a valid Ed25519 signature by publicKey over message. Keys and
// signatures of the wrong length, non-canonical encodings and points that do not
// decode all give false; never throws.
bool edVerify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature) noexcept;

// Whether b64d(sigText) is a valid Ed25519 signature by the 32-byte publicKey over
// canonicalBytes(document). Any error on the way (bad base64, wrong lengths, a value
// without a JSON text) gives false; never throws. The caller removes "sig" from its
// copy of the document first.
bool verifySig(const QByteArray &publicKey, const QJsonObject &document, const QString &sigText) noexcept;

// The X25519 shared secret of the own 32-byte seed and the peer's 32-byte public key.
// Keys of another length throw FormatError; a peer key of small order (whose shared
// secret would be all zeros) throws CryptoError.
QByteArray x25519(const QByteArray &seed, const QByteArray &peerPublic);

// The safety code of a byte string: the first 10 bytes of SHA-256(safetyCodePrefix ||
// bytes) as an 80-bit big-endian integer, written as six groups of three decimal
// digits (least significant group first) joined by single spaces: 23 characters.
// A device's code is safetyCode(x25519 public key followed by Ed25519 public key).
QString safetyCode(const QByteArray &bytes);

} // namespace tss
