#include "keys/device/device_store.h"

#include "core/failures.h"
#include "core/local_storage.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/curve.h"
#include "keys/crypto/errors.h"
#include "platform/securestore/secure_store.h"

#include <QJsonDocument>
#include <QJsonObject>

// Every store call takes its key as a named local (GCC 12 can destroy a temporary
// inside a co_await expression twice).

namespace devicekeys {

namespace {

// The stored text of entry `key` parsed as a JSON object; an empty object when there
// is none. The failure never quotes the stored text.
QJsonObject parseJson(const std::optional<QString> &text, const QString &key) {
    if (!text) return QJsonObject();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatError(QStringLiteral("The secure store's entry %1 is not a JSON object.").arg(key));
    return doc.object();
}

QCoro::Task<QJsonObject> readJson(QString key) {
    std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    const std::optional<QString> text = co_await store->read(key);
    co_return parseJson(text, key);
}

QCoro::Task<void> writeJson(QString key, QJsonObject object) {
    std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    co_await store->write(key, text);
}

// The owner's entries (the recovery secret, the remembered secrets, the practice
// requests' keys) are the signed-in person's, not the device's: named for their account
// (LocalStorage::secretName), an entry kept before accounts moving to the adopting
// account's name when it is first read (LocalStorage::readSecret). While nobody is
// signed in they throw StateError. A program that never opened the box store (these
// functions' own tests) keeps them under their plain names.
QString ownersName(const char *key) {
    const QString name = QString::fromLatin1(key);
    return LocalStorage::isInitialised() ? LocalStorage::secretName(name) : name;
}

// The owner's entry `key` of the person signed in now; StateError while nobody is.
QCoro::Task<std::optional<QString>> readOwners(const char *key) {
    QString name = ownersName(key); // taken first for its StateError: readSecret would give nothing
    if (LocalStorage::isInitialised()) {
        QString plain = QString::fromLatin1(key);
        co_return co_await LocalStorage::readSecret(std::move(plain));
    }
    std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    co_return co_await store->read(name);
}

// A read-change-write of an owner's entry takes its name when the call begins, and
// holds the store lock from the read to the write. Once it has the lock, the entry is
// still to be that person's: StateError when another signed in meanwhile, so that the
// write never goes to another account's entry.
void requireSameOwner(const char *key, const QString &name) {
    if (ownersName(key) != name) throw StateError(QStringLiteral("Another person signed in meanwhile"));
}

// Sets one member of an owner's JSON entry, under the store lock.
QCoro::Task<void> setMember(const char *key, QString member, QString value) {
    QString name = ownersName(key);
    co_await storeMutex().lock();
    AsyncMutex::Holder held(storeMutex());
    requireSameOwner(key, name);
    const std::optional<QString> text = co_await readOwners(key);
    QJsonObject object = parseJson(text, QString::fromLatin1(key));
    object.insert(member, value);
    co_await writeJson(std::move(name), std::move(object));
}

// One member of an owner's JSON entry, when it is text.
QCoro::Task<std::optional<QString>> member(const char *key, QString name) {
    const std::optional<QString> text = co_await readOwners(key);
    const QJsonObject object = parseJson(text, QString::fromLatin1(key));
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull()) co_return std::nullopt;
    if (!value.isString())
        throw FormatError(QStringLiteral("The secure store's entry %1 holds a value that is not text.").arg(key));
    co_return value.toString();
}

QString secretName(const QString &keysetId, int version) {
    return keysetId + QLatin1Char(':') + QString::number(version);
}

} // namespace

QCoro::Task<QJsonObject> readJsonEntry(QString key) { co_return co_await readJson(std::move(key)); }

QCoro::Task<void> writeJsonEntry(QString key, QJsonObject object) {
    co_await writeJson(std::move(key), std::move(object));
}

AsyncMutex &storeMutex() {
    static AsyncMutex mutex;
    return mutex;
}

QCoro::Task<void> rememberSecret(QString keysetId, int version, tss::BigInt secret) {
    QString name = secretName(keysetId, version);
    QString value = tss::b64e(tss::scalarEncode(secret));
    co_await setMember(kSecretsKey, std::move(name), std::move(value));
}

QCoro::Task<std::optional<tss::BigInt>> recallSecret(QString keysetId, int version) {
    QString name = secretName(keysetId, version);
    const std::optional<QString> text = co_await member(kSecretsKey, std::move(name));
    if (!text) co_return std::nullopt;
    co_return tss::scalarDecode(tss::b64d(*text));
}

QCoro::Task<void> saveEphemeral(QString requestId, tss::XKeys keys) {
    QString value = tss::b64e(keys.seed);
    co_await setMember(kEphemeralKey, std::move(requestId), std::move(value));
}

QCoro::Task<std::optional<tss::XKeys>> loadEphemeral(QString requestId) {
    const std::optional<QString> text = co_await member(kEphemeralKey, std::move(requestId));
    if (!text) co_return std::nullopt;
    const QByteArray seed = tss::b64d(*text);
    if (seed.size() != 32) throw FormatError(QStringLiteral("A stored ephemeral key is not 32 bytes."));
    co_return tss::XKeys::fromSeed(seed);
}

QCoro::Task<QByteArray> recoverySecret() {
    QString name = ownersName(kRecoveryKey);
    co_await storeMutex().lock();
    AsyncMutex::Holder held(storeMutex());
    requireSameOwner(kRecoveryKey, name);
    std::optional<QString> text = co_await readOwners(kRecoveryKey);
    if (!text) {
        QString made = tss::b64e(tss::randomBytes(32));
        std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
        co_await store->write(std::move(name), made);
        text = std::move(made);
    }
    QByteArray secret = tss::b64d(*text);
    if (secret.size() != 32) throw FormatError(QStringLiteral("The stored recovery secret is not 32 bytes."));
    co_return secret;
}

QString recoveryPhrase(const QByteArray &recoverySecret) {
    if (recoverySecret.size() != 32) throw tss::ArgumentError(QStringLiteral("A recovery secret is 32 bytes."));
    static const char symbols[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    auto bit = [&](int k) { return k < 256 ? (static_cast<unsigned char>(recoverySecret[k / 8]) >> (k % 8)) & 1 : 0; };
    QString phrase;
    phrase.reserve(64);
    for (int i = 0; i < 52; ++i) {
        int value = 0;
        for (int b = 0; b < 5; ++b) value |= bit(5 * i + b) << b;
        phrase += QLatin1Char(symbols[value]);
        if (i % 4 == 3 && i < 51) phrase += QLatin1Char('-');
    }
    return phrase;
}

} // namespace devicekeys
