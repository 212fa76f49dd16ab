#include "platform/securestore/secure_store.h"
#include "platform/log/log.h"

#include "platform/securestore/file_secure_store.h"
#include "platform/securestore/memory_secure_store.h"
#include "platform/securestore/secret_service_store.h"

#include <QDebug>

#include <coroutine>
#include <vector>

namespace platform {

namespace {

std::shared_ptr<SecureStore> &current() {
    static std::shared_ptr<SecureStore> store;
    return store;
}

// Chooses its backend on its first operation: the Secret Service when the session
// offers one, otherwise the user-only file. The choice holds for the whole run.
class SessionSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        auto store = co_await backend();
        co_return co_await store->read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        auto store = co_await backend();
        co_await store->write(key, value);
    }
    QCoro::Task<void> remove(QString key) override {
        auto store = co_await backend();
        co_await store->remove(key);
    }
    QString kind() const override { return m_chosen ? m_chosen->kind() : QString(); }

private:
    struct ProbeWaiter {
        SessionSecureStore *self;
        bool await_ready() const noexcept { return self->m_chosen != nullptr; }
        void await_suspend(std::coroutine_handle<> h) { self->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    // Gives a copy: QCoro's Task moves from a non-const lvalue given to co_return.
    QCoro::Task<std::shared_ptr<SecureStore>> backend() {
        if (m_chosen) co_return std::shared_ptr<SecureStore>(m_chosen);
        if (m_probing) {
            co_await ProbeWaiter{this};
            co_return std::shared_ptr<SecureStore>(m_chosen);
        }
        m_probing = true;
        bool secretService = false;
#ifdef BEQUORA_HAVE_LIBSECRET
        try {
            secretService = co_await SecretServiceStore::isAvailable();
        } catch (...) {
            secretService = false;
        }
        if (secretService) m_chosen = std::make_shared<SecretServiceStore>();
#endif
        if (!secretService) m_chosen = std::make_shared<FileSecureStore>(FileSecureStore::defaultFolder());
        m_probing = false;
        const auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters) h.resume();
        co_return std::shared_ptr<SecureStore>(m_chosen);
    }

    std::shared_ptr<SecureStore> m_chosen;
    bool m_probing = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace

std::shared_ptr<SecureStore> SecureStore::instance() {
    auto &store = current();
    if (!store) store = createSecureStore();
    return store;
}

void SecureStore::setInstance(std::shared_ptr<SecureStore> store) { current() = std::move(store); }

std::shared_ptr<SecureStore> createSecureStore() {
    const QString forced = qEnvironmentVariable("BEQUORA_SECURE_STORE").trimmed().toLower();
    if (forced == QLatin1String("memory")) return std::make_shared<MemorySecureStore>();
    if (forced == QLatin1String("file")) return std::make_shared<FileSecureStore>(FileSecureStore::defaultFolder());
    if (!forced.isEmpty())
        qCWarning(lcPlatform, "BEQUORA_SECURE_STORE=%s is not one of file, memory; choosing by the session", qPrintable(forced));
    return std::make_shared<SessionSecureStore>();
}

} // namespace platform
