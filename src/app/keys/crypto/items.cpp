/*
 * Encrypts items through a chain of keys: the key set's secret yields a wrap key by hkdf, the wrap
 * key encrypts a content key, and the content key encrypts the item. openItem walks that chain
 * from the secret down to the JSON object. The recovery wrap stands beside the chain and encrypts
 * the secret itself, so opening it gives access to whatever the chain protects. Nothing is cached:
 * wrap keys are derived again on each call.
 */
#include "items.h"

#include "bytes.h"
#include "core/failures.h"
#include "core/json_read.h"
#include "curve.h"
#include "seal.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tss {

namespace {

// These salts feed hkdf, so changing one changes the derived keys and existing wraps no longer
// open.
const char kWrapSalt[] = "marnite-coplux-wdk-v2";
const char kRecoverySalt[] = "vashtor-plinbane-v1";

const QString kItem = QStringLiteral("The item");

} // namespace

QString encryptItem(const QByteArray &contentKey, const QString &clientRef, const QByteArray &plaintext) {
    return aeadEncrypt(contentKey, plaintext, utf8Bytes(QStringLiteral("item|") + clientRef));
}

QByteArray decryptItem(const QByteArray &contentKey, const QString &clientRef, const QString &envelope) {
    return aeadDecrypt(contentKey, envelope, utf8Bytes(QStringLiteral("item|") + clientRef));
}

QByteArray recordWrapKey(const BigInt &secret, const QString &keyset) {
    return hkdf(scalarEncode(secret), QByteArray(kWrapSalt), utf8Bytes(QStringLiteral("wrap|") + keyset));
}

QString wrapContentKey(const BigInt &secret, const QString &keyset, const QString &clientRef,
                       const QByteArray &contentKey) {
    return aeadEncrypt(recordWrapKey(secret, keyset), contentKey,
                       utf8Bytes(QStringLiteral("ck|") + keyset + QLatin1Char('|') + clientRef));
}

QByteArray unwrapContentKey(const BigInt &secret, const QString &keyset, const QString &clientRef,
                            const QString &wrapped) {
    return aeadDecrypt(recordWrapKey(secret, keyset), wrapped,
                       utf8Bytes(QStringLiteral("ck|") + keyset + QLatin1Char('|') + clientRef));
}

QJsonObject openItem(const BigInt &secret, const QString &keyset, const QJsonObject &item) {
    const QString clientRef = requiredText(item, "client_ref", kItem);
    // The content key has to come first, since the ciphertext opens only with it. clientRef enters
    // the associated data of both steps, so a wrapped key or ciphertext taken from an item with
    // another client_ref fails to authenticate.
    const QByteArray contentKey = unwrapContentKey(secret, keyset, clientRef, requiredText(item, "wrapped_key", kItem));
    const QByteArray plain = decryptItem(contentKey, clientRef, requiredText(item, "ciphertext", kItem));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatError(QStringLiteral("The opened item is not a JSON object."));
    return doc.object();
}

QByteArray messageItemPlaintext(const QString &body) {
    // QJsonObject keeps its keys sorted, so the text comes out as "attachments", "body", "v",
    // whatever the order here.
    const QJsonObject item{{"v", 1}, {"body", body}, {"attachments", QJsonArray()}};
    return QJsonDocument(item).toJson(QJsonDocument::Compact);
}

QString wrapForRecovery(const QByteArray &recoverySecret, const QString &keyset, int version, const BigInt &secret) {
    const QByteArray key = hkdf(recoverySecret, QByteArray(kRecoverySalt), utf8Bytes(keyset));
    // The version is in the associated data but not in the key: a wrap made for version 3 meets
    // the same key when opened as version 4, yet fails on "recovery|ks|3" against "recovery|ks|4".
    return aeadEncrypt(key, scalarEncode(secret), utf8Bytes(QStringLiteral("recovery|%1|%2").arg(keyset).arg(version)));
}

BigInt unwrapRecovery(const QByteArray &recoverySecret, const QString &keyset, int version, const QString &wrap) {
    const QByteArray key = hkdf(recoverySecret, QByteArray(kRecoverySalt), utf8Bytes(keyset));
    const QByteArray bytes =
        aeadDecrypt(key, wrap, utf8Bytes(QStringLiteral("recovery|%1|%2").arg(keyset).arg(version)));
    // A matching tag shows only that the bytes are the ones encrypted; scalarDecode still has to
    // accept them as a scalar.
    return scalarDecode(bytes);
}

} // namespace tss
