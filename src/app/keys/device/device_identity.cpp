/*
 * Turns two stored seeds into the device's key pairs and registers their public halves with the
 * web service. load reads or makes the seeds under the store mutex, then fills `x`, `ed` and `id`;
 * registerDevice and safety work from the first two. Registration replaces or removes the stored
 * id according to the answer, without taking that mutex.
 */
#include "keys/device/device_identity.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/device/device_store.h"
#include "keys/track_b_api.h"
#include "platform/securestore/secure_store.h"

#include <QJsonObject>
#include <QSysInfo>

// Every store and web call takes its arguments as named locals (GCC 12 can destroy a
// temporary inside a co_await expression twice).

namespace {

// A stored seed: b64e of 32 bytes. The failure never quotes the stored text.
QByteArray seedOf(const QString &text, const char *key) {
    const QByteArray seed = tss::b64d(text);
    if (seed.size() != 32)
        throw FormatError(QStringLiteral("The secure store's entry %1 is not a 32-byte key.").arg(QLatin1String(key)));
    return seed;
}

} // namespace

QCoro::Task<DeviceIdentity> DeviceIdentity::load() {
    std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    QString xKey = QString::fromLatin1(devicekeys::kX25519Key);
    QString edKey = QString::fromLatin1(devicekeys::kEd25519Key);
    QString idKey = QString::fromLatin1(devicekeys::kDeviceIdKey);

    std::optional<QString> xText;
    std::optional<QString> edText;
    {
        // Two overlapping first loads must not make two identities.
        co_await devicekeys::storeMutex().lock();
        // Holder does not lock; it takes over the lock just awaited and releases it at the end of
        // this block, also on a throw. Deriving the pairs and reading the id happen after that.
        AsyncMutex::Holder held(devicekeys::storeMutex());
        xText = co_await store->read(xKey);
        edText = co_await store->read(edKey);
        if (!xText && !edText) {
            QString newX = tss::b64e(tss::randomBytes(32));
            QString newEd = tss::b64e(tss::randomBytes(32));
            // These are two separate writes. If the second fails, the exception leaves load with
            // only the X25519 seed stored, and the next load ends in the StateError below.
            co_await store->write(xKey, newX);
            co_await store->write(edKey, newEd);
            xText = std::move(newX);
            edText = std::move(newEd);
        } else if (!xText || !edText) {
            throw StateError(
                QStringLiteral("This device's secure store holds only one of its two keys. It was left as it is; "
                               "restore the missing key before taking part in the key system again."));
        }
    }

    DeviceIdentity identity;
    // Both texts hold a value here: they were read, or were just made, or the branch above has
    // thrown.
    identity.x = tss::XKeys::fromSeed(seedOf(*xText, devicekeys::kX25519Key));
    identity.ed = tss::EdKeys::fromSeed(seedOf(*edText, devicekeys::kEd25519Key));
    identity.id = co_await store->read(idKey);
    co_return identity;
}

QCoro::Task<QString> DeviceIdentity::registerDevice(TrackBApi &api, QString label) {
    std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    QString idKey = QString::fromLatin1(devicekeys::kDeviceIdKey);
    // A store that picks its backend on first use names it only after one operation.
    if (store->kind().isEmpty()) {
        // Only the effect of this read matters: it lets kind() give a name for the "keystore"
        // field below.
        const std::optional<QString> probe = co_await store->read(idKey);
        Q_UNUSED(probe);
    }

    JsonBody body{{"x25519_pub", tss::b64e(x.pub)},
                  {"ed25519_pub", tss::b64e(ed.pub)},
                  {"label", label},
                  {"platform", platformName()},
                  {"keystore", store->kind()}};
    const JsonMap answer = co_await api.registerDevice(std::move(body));

    const QJsonValue newId = answer.value(QStringLiteral("id"));
    if (newId.isString()) {
        QString value = newId.toString();
        // The store is changed before the member, here and in the removal below, so a failing
        // store call leaves `id` at its previous value.
        co_await store->write(idKey, value);
        id = std::move(value);
    } else {
        co_await store->remove(idKey);
        id.reset();
    }

    const QJsonValue code = answer.value(QStringLiteral("safety_code"));
    if (!code.isString()) throw TypeFailure(QStringLiteral("The registration answer holds no safety code."));
    QString safetyCode = code.toString();
    co_return safetyCode;
}

// The order of the keys is part of the input; swapping them would give a code that no longer
// matches the service's.
QString DeviceIdentity::safety() const { return tss::safetyCode(x.pub + ed.pub); }

// The named systems are chosen at compile time, and the fallback asks Qt at run time. Qt defines
// Q_OS_LINUX for Android too, so an Android build reports "linux".
QString DeviceIdentity::platformName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}
