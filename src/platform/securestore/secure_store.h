#pragma once
// The operating system's secure key-value store: small text secrets under text
// keys. Every operation is asynchronous and runs on the UI thread.
//
// Backends: the desktop Secret Service (over D-Bus) where the session offers one;
// otherwise a file readable by the user alone in the application's data folder; an
// in-memory store for a local run (BEQUORA_SECURE_STORE=memory; tests use
// TestSecureStore, tests/support/doubles). No backend logs or prints a value, and no
// failure message carries one.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A read, write or removal that the store could not carry out.
class SecureStoreFailure : public std::exception {
public:
    explicit SecureStoreFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The value under `key`, or nothing when there is none.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores `value` under `key`, replacing any earlier value; complete once stored.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removes `key`; removing a missing key is not a failure.
    virtual QCoro::Task<void> remove(QString key) = 0;

    // The kind of store in use: "secret-service", "file" or "memory". A store that
    // picks its backend on first use names what it has picked ("" before then).
    virtual QString kind() const = 0;

    // Every value held under `key` in the stores this one reaches: the value of the
    // store in use first, then those of the other backends available in this session
    // (a desktop whose logins use different backends keeps a secret in either). A
    // failure of the store in use throws; another backend that fails is skipped with a
    // warning. The default reads this store alone.
    virtual QCoro::Task<QList<QString>> readEverywhere(QString key);

    // What the store had to do that the person should be told once, e.g. that a
    // damaged store file was put aside; taking them clears them. Never carries a value.
    virtual QStringList takeNotices() { return {}; }

    // The process-wide store. Created on first use by createSecureStore() unless one
    // was set (tests: platform::ScopedService<SecureStore>).
    static std::shared_ptr<SecureStore> instance();
    // Replaces the process-wide store (tests, start-up); nullptr returns to the default.
    static void setInstance(std::shared_ptr<SecureStore> store);
};

// A store in use with other backends behind it: reads, writes and removals go to
// `primary`; readEverywhere() also asks each of `others`.
class FallbackSecureStore final : public SecureStore {
public:
    FallbackSecureStore(std::shared_ptr<SecureStore> primary, QList<std::shared_ptr<SecureStore>> others);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QString kind() const override { return m_primary->kind(); }
    QCoro::Task<QList<QString>> readEverywhere(QString key) override;
    QStringList takeNotices() override;

private:
    std::shared_ptr<SecureStore> m_primary;
    QList<std::shared_ptr<SecureStore>> m_others;
};

// Picks the backend for this run. BEQUORA_SECURE_STORE=file or =memory forces one;
// otherwise the returned store looks, on its first operation and without blocking,
// for a Secret Service on the session bus and uses it, or else the user-only file.
// With the Secret Service in use, readEverywhere() also reads the user-only file.
std::shared_ptr<SecureStore> createSecureStore();

} // namespace platform
