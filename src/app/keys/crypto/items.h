#pragma once
// Items of a key set and the wraps of their keys: the encryption of an item under its
// own content key, the content key wrapped under a key derived from the key set's
// secret, and the owner's recovery wrap of that secret. Every function fails with
// AuthenticationError when the key or the associated data is not the one used to
// encrypt, and with FormatError for an envelope that is not base64url.
//
// The associated data binds each envelope to its place, so that one cannot be moved
// to another: "item|" + clientRef for an item, "ck|" + keyset + "|" + clientRef for a
// wrapped content key, "recovery|" + keyset + "|" + version for a recovery wrap.
//
//     const QByteArray contentKey = tss::randomBytes(32);
//     const QString ct = tss::encryptItem(contentKey, messageId, plaintext);
//     const QString wrapped = tss::wrapContentKey(secret, keysetId, messageId, contentKey);
//     QJsonObject opened = tss::openItem(secret, keysetId, itemFromService);

#include "bigint.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tss {

// aeadEncrypt(contentKey, plaintext, "item|" + clientRef); decryptItem is its inverse.
QString encryptItem(const QByteArray &contentKey, const QString &clientRef, const QByteArray &plaintext);
QByteArray decryptItem(const QByteArray &contentKey, const QString &clientRef, const QString &envelope);

// hkdf(scalarEncode(secret), "marnite-coplux-wdk-v2", "wrap|" + keyset): the key that
// wraps every content key of the key set's items under that secret.
QByteArray recordWrapKey(const BigInt &secret, const QString &keyset);

// aeadEncrypt(recordWrapKey(secret, keyset), contentKey, "ck|" + keyset + "|" + clientRef);
// unwrapContentKey is its inverse.
QString wrapContentKey(const BigInt &secret, const QString &keyset, const QString &clientRef,
                       const QByteArray &contentKey);
QByteArray unwrapContentKey(const BigInt &secret, const QString &keyset, const QString &clientRef,
                            const QString &wrapped);

// The JSON object inside an item ({"client_ref", "wrapped_key", "ciphertext"} as the
// service lists it). Members that are missing or not text, or a plaintext that is not
// a JSON object, throw FormatError (which never quotes the plaintext).
QJsonObject openItem(const BigInt &secret, const QString &keyset, const QJsonObject &item);

// The message item's plaintext: UTF-8 JSON text of {"v": 1, "body": body, "attachments": []}.
QByteArray messageItemPlaintext(const QString &body);

// aeadEncrypt(hkdf(recoverySecret, "vashtor-plinbane-v1", keyset), scalarEncode(secret),
// "recovery|" + keyset + "|" + version). unwrapRecovery opens it; 32 opened bytes that
// are not a scalar below L throw FormatError "scalar out of range".
QString wrapForRecovery(const QByteArray &recoverySecret, const QString &keyset, int version, const BigInt &secret);
BigInt unwrapRecovery(const QByteArray &recoverySecret, const QString &keyset, int version, const QString &wrap);

} // namespace tss
