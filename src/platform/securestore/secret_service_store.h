#pragma once
// The desktop Secret Service, called only asynchronously over the session bus, values
// crossing it encrypted. Items carry the attributes "application" (the application's
// name) and "key", and live in the default collection. The code that speaks to the
// service lives in the Secret Service module (secret_service_module.h), loaded by the
// first isAvailable() that finds a session bus, or by the first call of a store;
// without the module the service counts as unavailable, and the calls of a store fail.

#include "platform/securestore/secure_store.h"

#include <QCoroTask>

#include <memory>

namespace platform {

#ifdef BEQUORA_HAVE_SECRET_SERVICE

class SecretServiceBackend;

class SecretServiceStore final : public SecureStore {
public:
    // `application` tells this application's items apart from others' (default: the
    // application's name).
    explicit SecretServiceStore(QString application = {});
    ~SecretServiceStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QString kind() const override { return QStringLiteral("secret-service"); }

    // True when a Secret Service answers, or can be started, on the session bus. Never
    // starts a bus.
    static QCoro::Task<bool> isAvailable();

private:
    QByteArray m_application;
    std::unique_ptr<SecretServiceBackend> m_backend; // made by the first call
    SecretServiceBackend &backend();
};

#endif

} // namespace platform
