#pragma once
// HKDF, AES-256-GCM envelopes and sealing to a device's X25519 key.
//
// AEAD envelope: b64e(nonce (12 bytes) || ciphertext || tag (16 bytes)).
// Sealed item: {"epk": b64e(ephemeral public key), "ct": envelope, "ctx": context},
// keyed by HKDF-SHA-256(X25519(e, P), salt E || P, info "kestrune-seal-v1|" + context)
// with the UTF-8 bytes of the context as associated data.

#include "keys.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tss {

// HKDF with HMAC-SHA-256 (RFC 5869), `length` bytes of output (32 unless asked
// otherwise; 1 to 8160). Another length throws ArgumentError.
QByteArray hkdf(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length = 32);

// AES-256-GCM under a 32-byte key with a fresh 12-byte random nonce: the envelope text.
QString aeadEncrypt(const QByteArray &key, const QByteArray &plaintext, const QByteArray &aad);

// AES-256-GCM under a 32-byte key with the given 12-byte nonce: nonce || ciphertext ||
// tag. A nonce must never be used twice with one key; aeadEncrypt draws its own.
QByteArray aeadEncryptBytes(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                            const QByteArray &aad);

// aeadDecryptBytes(key, b64d(envelope), aad). Bad base64 throws FormatError.
QByteArray aeadDecrypt(const QByteArray &key, const QString &envelope, const QByteArray &aad);

// Opens nonce || ciphertext || tag. An input shorter than 28 bytes throws FormatError;
// a tag that does not check (wrong key, wrong aad, changed bytes) throws
// AuthenticationError. A key that is not 32 bytes throws ArgumentError.
QByteArray aeadDecryptBytes(const QByteArray &key, const QByteArray &bytes, const QByteArray &aad);

// Seals the plaintext to the recipient's 32-byte X25519 public key under the context.
QJsonObject seal(const QByteArray &recipientPublic, const QByteArray &plaintext, const QString &context);

// Opens a sealed item with this device's keys under the caller's context (the item's
// own "ctx" is not read). It throws only these:
// - FormatError: the item is malformed: "epk" or "ct" missing or not text, not
//   base64url, an "epk" that is not 32 bytes, a "ct" shorter than an envelope;
// - AuthenticationError: the item does not open: a wrong key or context, a change to
//   any byte, an "epk" of small order (it leaves no usable key agreement);
// - ArgumentError: `keys` has no 32-byte seed (the caller's fault, not the item's);
// - CryptoError: the cryptography library itself failed.
QByteArray unseal(const XKeys &keys, const QJsonObject &item, const QString &context);

} // namespace tss
