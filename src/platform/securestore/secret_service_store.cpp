#include "platform/securestore/secret_service_store.h"

#ifdef BEQUORA_HAVE_SECRET_SERVICE

#include "platform/securestore/secret_service_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

SecretServiceStore::SecretServiceStore(QString application)
    : m_application((application.isEmpty() ? QCoreApplication::applicationName() : application).toUtf8()) {}

SecretServiceStore::~SecretServiceStore() = default;

QCoro::Task<bool> SecretServiceStore::isAvailable() {
    // Without an address the bus library would try to launch a bus of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")))) co_return false;
    }
    // Only now, with a bus to ask, is the module (and Qt's D-Bus with it) loaded.
    const SecretServiceModule *module = secretServiceModule();
    if (!module) co_return false;
    co_return co_await module->isAvailable();
}

SecretServiceBackend &SecretServiceStore::backend() {
    if (!m_backend) {
        const SecretServiceModule *module = secretServiceModule();
        if (!module) throw SecureStoreFailure(QStringLiteral("The Secret Service module could not be loaded"));
        m_backend = module->makeBackend(m_application);
    }
    return *m_backend;
}

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key) {
    SecretServiceBackend &b = backend();
    co_return co_await b.read(key);
}

QCoro::Task<void> SecretServiceStore::write(QString key, QString value) {
    SecretServiceBackend &b = backend();
    co_await b.write(key, value);
}

QCoro::Task<void> SecretServiceStore::remove(QString key) {
    SecretServiceBackend &b = backend();
    co_await b.remove(key);
}

} // namespace platform

#endif // BEQUORA_HAVE_SECRET_SERVICE
