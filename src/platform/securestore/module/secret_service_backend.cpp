// The Secret Service module's backend and entry point (see secret_service_module.h):
// libsecret's asynchronous API, whose results arrive through the GLib main context
// that Qt's event loop runs on Linux.

#include "platform/securestore/secret_service_module.h"
#include "platform/securestore/secure_store.h"

// GLib's headers use "signals" as a member name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <coroutine>
#include <cstring>
#include <functional>

namespace platform {

namespace {

const SecretSchema *schema() {
    static const SecretSchema s = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// Awaits one GIO asynchronous call: `start` begins it with the callback and its data;
// `co_await call.done()` gives the call's GAsyncResult, valid while `call` lives.
class GAsyncCall {
public:
    using Starter = std::function<void(GAsyncReadyCallback, gpointer)>;
    explicit GAsyncCall(Starter start) : m_start(std::move(start)) {}
    ~GAsyncCall() {
        if (m_result) g_object_unref(m_result);
    }
    GAsyncCall(const GAsyncCall &) = delete;
    GAsyncCall &operator=(const GAsyncCall &) = delete;

    struct Awaiter {
        GAsyncCall *call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            call->m_waiter = waiter;
            call->m_start(&GAsyncCall::finished, call);
        }
        GAsyncResult *await_resume() const noexcept { return call->m_result; }
    };
    Awaiter done() { return Awaiter{this}; }

private:
    static void finished(GObject *, GAsyncResult *result, gpointer self) {
        auto *call = static_cast<GAsyncCall *>(self);
        call->m_result = G_ASYNC_RESULT(g_object_ref(result));
        call->m_waiter.resume();
    }

    Starter m_start;
    GAsyncResult *m_result = nullptr;
    std::coroutine_handle<> m_waiter;
};

[[noreturn]] void fail(GError *error, const char *what) {
    QString message = QString::fromLatin1(what);
    if (error) {
        message += QStringLiteral(": ") + QString::fromUtf8(error->message);
        g_error_free(error);
    }
    throw SecureStoreFailure(message);
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) std::memset(bytes.data(), 0, size_t(bytes.size()));
}

constexpr const char *kServiceName = "org.freedesktop.secrets";

// Calls a method of the bus itself; gives the reply or nothing on failure.
QCoro::Task<GVariant *> busCall(GDBusConnection *connection, const char *method, GVariant *args,
                                const GVariantType *replyType) {
    GAsyncCall call([=](GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               method, args, replyType, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, cb, data);
    });
    GAsyncResult *result = co_await call.done();
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(connection, result, &error);
    if (error) g_error_free(error);
    co_return reply;
}

// The session bus asks: is the service running, or can the bus start it?
QCoro::Task<bool> isAvailable() {
    GAsyncCall busCallGet(
        [](GAsyncReadyCallback cb, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, cb, data); });
    GAsyncResult *busResult = co_await busCallGet.done();
    GError *error = nullptr;
    GDBusConnection *connection = g_bus_get_finish(busResult, &error);
    if (!connection) {
        if (error) g_error_free(error);
        co_return false;
    }

    bool available = false;
    if (GVariant *reply =
            co_await busCall(connection, "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        available = owned;
    }
    if (!available) {
        if (GVariant *reply = co_await busCall(connection, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
            GVariantIter *names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar *name = nullptr;
            while (g_variant_iter_loop(names, "&s", &name))
                if (std::strcmp(name, kServiceName) == 0) available = true;
            g_variant_iter_free(names);
            g_variant_unref(reply);
        }
    }
    g_object_unref(connection);
    co_return available;
}

class LibsecretBackend final : public SecretServiceBackend {
public:
    explicit LibsecretBackend(QByteArray application) : m_application(std::move(application)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QByteArray m_application;
};

QCoro::Task<std::optional<QString>> LibsecretBackend::read(QString key) {
    const QByteArray app = m_application;
    const QByteArray name = key.toUtf8();
    GAsyncCall call([&](GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(schema(), nullptr, cb, data, "application", app.constData(), "key", name.constData(),
                               nullptr);
    });
    GAsyncResult *result = co_await call.done();
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_finish(result, &error);
    if (error) fail(error, "The Secret Service could not read a value");
    if (!secret) co_return std::nullopt;
    QString value = QString::fromUtf8(secret);
    secret_password_free(secret);
    co_return value;
}

QCoro::Task<void> LibsecretBackend::write(QString key, QString value) {
    const QByteArray app = m_application;
    const QByteArray name = key.toUtf8();
    const QByteArray label = QStringLiteral("%1: %2").arg(QString::fromUtf8(app), key).toUtf8();
    QByteArray secret = value.toUtf8();
    GAsyncCall call([&](GAsyncReadyCallback cb, gpointer data) {
        // libsecret copies the secret before this returns.
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr, cb,
                              data, "application", app.constData(), "key", name.constData(), nullptr);
    });
    GAsyncResult *result = co_await call.done();
    wipe(secret);
    GError *error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &error);
    if (error || !stored) fail(error, "The Secret Service could not store a value");
}

QCoro::Task<void> LibsecretBackend::remove(QString key) {
    const QByteArray app = m_application;
    const QByteArray name = key.toUtf8();
    GAsyncCall call([&](GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(schema(), nullptr, cb, data, "application", app.constData(), "key", name.constData(),
                              nullptr);
    });
    GAsyncResult *result = co_await call.done();
    GError *error = nullptr;
    secret_password_clear_finish(result, &error); // false without an error: nothing to remove
    if (error) fail(error, "The Secret Service could not remove a value");
}

std::unique_ptr<SecretServiceBackend> makeBackend(QByteArray application) {
    return std::make_unique<LibsecretBackend>(std::move(application));
}

const SecretServiceModule kModule{
    kSecretServiceModuleAbi,
    &isAvailable,
    &makeBackend,
};

} // namespace

} // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::SecretServiceModule *bequora_secret_service_module() {
    return &platform::kModule;
}
