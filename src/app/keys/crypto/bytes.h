#pragma once
// Byte strings: UTF-8, base64url, hex, digests and secure random bytes.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tss {

// The UTF-8 encoding of the text. A surrogate code unit that is not part of a valid
// pair has no UTF-8 form and becomes U+FFFD (the replacement character).
QByteArray utf8Bytes(const QString &text);

// The byte strings joined in order.
QByteArray concat(const QList<QByteArray> &parts);

// base64url (alphabet A-Z, a-z, 0-9, "-", "_") without "=" padding.
QString b64e(const QByteArray &bytes);

// Decodes base64url or standard base64 (either alphabet, with or without the
// trailing "="). Anything else throws FormatError.
QByteArray b64d(const QString &text);

// A 32-byte key as records carry it: a base64 text (either alphabet) of exactly 32
// bytes. Nothing for any other value (absent, not a text, not base64, another length).
std::optional<QByteArray> key32Of(const QJsonValue &value);

// Two lower-case hexadecimal digits per byte.
QString hexOf(const QByteArray &bytes);

// Reads the text two characters at a time, each pair a hexadecimal byte (either case).
// Odd length or a pair that is not hexadecimal throws FormatError.
QByteArray fromHex(const QString &text);

// The bytes as OpenSSL's functions take them.
inline const unsigned char *u8(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
inline unsigned char *u8(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

QByteArray sha256(const QByteArray &bytes);
QString sha256Hex(const QByteArray &bytes);
QByteArray sha512(const QByteArray &bytes);

// n bytes from the secure random source; throws CryptoError when it has none.
QByteArray randomBytes(int n);

} // namespace tss
