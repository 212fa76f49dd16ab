/*
 * Decides where the process keeps its secrets and joins several stores into one.
 * createSecureStore() obeys the environment variable or returns a SessionSecureStore, which puts
 * off the choice until its first operation because probing the session is asynchronous. When the
 * Secret Service answers, that choice is a FallbackSecureStore with the service as primary and the
 * file store behind it; otherwise it is the file store alone. Operations that arrive during the
 * probe wait in a list and are resumed once m_chosen is set. The probing state has no lock, so
 * operations must not run on several threads at once.
 */
#include "platform/securestore/secure_store.h"

#include "platform/log/log.h"
#include "platform/securestore/file_secure_store.h"
#include "platform/securestore/memory_secure_store.h"
#include "platform/securestore/secret_service_store.h"
#include "platform/service_slot.h"

#include <QDebug>

#include <coroutine>
#include <vector>

namespace platform {

namespace {

// Chooses its backend on its first operation: the Secret Service when the session
// offers one, otherwise the user-only file. The choice holds for the whole run.
class SessionSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // The local shared_ptr keeps the backend alive while this coroutine is suspended in it.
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
    // Forwarded explicitly: the inherited version would go through read() and so miss the other
    // stores of a FallbackSecureStore.
    QCoro::Task<QList<QString>> readEverywhere(QString key) override {
        auto store = co_await backend();
        co_return co_await store->readEverywhere(key);
    }
    // Empty until the first operation has chosen a backend; asking does not start the probe.
    QString kind() const override { return m_chosen ? m_chosen->kind() : QString(); }
    QStringList takeNotices() override { return m_chosen ? m_chosen->takeNotices() : QStringList(); }

private:
    // Suspends a caller until the running probe has set m_chosen. The handle is stored bare, so
    // backend() must resume each one exactly once.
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
        // Set before the first co_await, so that a second caller queues instead of probing again.
        // If a read() is probing when a write() arrives, the write() waits and then uses the same
        // store.
        m_probing = true;
        bool secretService = false;
#ifdef BEQUORA_HAVE_SECRET_SERVICE
        // A failed probe counts as no service. An exception escaping here would leave m_probing
        // set and the waiting callers suspended for good.
        try {
            secretService = co_await SecretServiceStore::isAvailable();
        } catch (...) {
            secretService = false;
        }
        if (secretService) {
            // Another login of this desktop may have had no Secret Service and kept
            // its secrets in the file.
            QList<std::shared_ptr<SecureStore>> others{
                std::make_shared<FileSecureStore>(FileSecureStore::defaultFolder())};
            m_chosen = std::make_shared<FallbackSecureStore>(std::make_shared<SecretServiceStore>(), std::move(others));
        }
#endif
        if (!secretService) m_chosen = std::make_shared<FileSecureStore>(FileSecureStore::defaultFolder());
        m_probing = false;
        // Moved to a local first, so that code run by a resumed caller cannot alter the list being
        // walked. By now m_chosen is set, as the waiters expect.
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

namespace {
// The default of the process-wide slot: the backend is chosen at run time.
struct DesktopSecureStore {
    static std::shared_ptr<SecureStore> make() { return createSecureStore(); }
};
using SecureStoreSlot = ServiceSlot<SecureStore, DesktopSecureStore>;
} // namespace

std::shared_ptr<SecureStore> SecureStore::instance() { return SecureStoreSlot::instance(); }

void SecureStore::setInstance(std::shared_ptr<SecureStore> store) { SecureStoreSlot::setInstance(std::move(store)); }

// For a store with a single place: a list of one value, or an empty one when the key is absent.
QCoro::Task<QList<QString>> SecureStore::readEverywhere(QString key) {
    QList<QString> values;
    if (auto value = co_await read(key)) values.append(*value);
    co_return values;
}

FallbackSecureStore::FallbackSecureStore(std::shared_ptr<SecureStore> primary,
                                         QList<std::shared_ptr<SecureStore>> others)
    : m_primary(std::move(primary)), m_others(std::move(others)) {}

// Asks only the primary; a value held only by one of the others is found through readEverywhere().
QCoro::Task<std::optional<QString>> FallbackSecureStore::read(QString key) { co_return co_await m_primary->read(key); }

QCoro::Task<void> FallbackSecureStore::write(QString key, QString value) { co_await m_primary->write(key, value); }

QCoro::Task<void> FallbackSecureStore::remove(QString key) { co_await m_primary->remove(key); }

// The primary's values come first and duplicates are dropped: "a" from the primary and "a", "b"
// from another store give "a", "b". A failure of the primary reaches the caller.
QCoro::Task<QList<QString>> FallbackSecureStore::readEverywhere(QString key) {
    QList<QString> values = co_await m_primary->readEverywhere(key);
    const auto others = m_others; // a copy: the list must not change under the awaits
    for (const auto &other : others) {
        // A failing secondary store costs only its own values, not those already collected.
        try {
            const QList<QString> found = co_await other->readEverywhere(key);
            for (const QString &value : found)
                if (!values.contains(value)) values.append(value);
        } catch (const SecureStoreFailure &e) {
            qCWarning(lcPlatform, "secure store: the %s backend could not be read, skipped: %s",
                      qPrintable(other->kind()), e.what());
        }
    }
    co_return values;
}

QStringList FallbackSecureStore::takeNotices() {
    QStringList notices = m_primary->takeNotices();
    // as_const keeps the loop from detaching the shared Qt list.
    for (const auto &other : std::as_const(m_others)) notices += other->takeNotices();
    return notices;
}

std::shared_ptr<SecureStore> createSecureStore() {
    // Case and surrounding spaces do not matter, so " File " selects the file store. An unset
    // variable and an empty one both leave the choice to the session, without a warning.
    const QString forced = qEnvironmentVariable("BEQUORA_SECURE_STORE").trimmed().toLower();
    if (forced == QLatin1String("memory")) return std::make_shared<MemorySecureStore>();
    if (forced == QLatin1String("file")) return std::make_shared<FileSecureStore>(FileSecureStore::defaultFolder());
    if (!forced.isEmpty())
        qCWarning(lcPlatform, "BEQUORA_SECURE_STORE=%s is not one of file, memory; choosing by the session",
                  qPrintable(forced));
    return std::make_shared<SessionSecureStore>();
}

} // namespace platform
