#pragma once
// The secure store of tests: keeps its values in memory, as the memory backend does,
// can be made to fail, and can hold its writes. Inline, so that tests without widgets
// use it without the rest of the test support.

#include "platform/securestore/memory_secure_store.h"
#include "platform/securestore/secure_store.h"

#include <QString>

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

class TestSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        failIfAsked();
        co_return co_await m_values.read(std::move(key));
    }
    QCoro::Task<void> write(QString key, QString value) override {
        failIfAsked();
        if (m_holding) co_await HeldWrite{m_heldWrites};
        co_await m_values.write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override {
        failIfAsked();
        co_await m_values.remove(std::move(key));
    }
    QString kind() const override { return m_values.kind(); }

    // Makes every later operation fail with SecureStoreFailure (tests of failure paths).
    void setFailing(bool failing) { m_failing = failing; }

    // Holds every later write before it stores anything, as a keyring waiting for its
    // unlock prompt does, until releaseWrites(); heldWrites() counts those waiting.
    void holdWrites() { m_holding = true; }
    int heldWrites() const { return int(m_heldWrites.size()); }
    // Stops holding and lets the held writes go on, oldest first.
    void releaseWrites() {
        m_holding = false;
        const std::vector<std::coroutine_handle<>> waiting = std::exchange(m_heldWrites, {});
        for (const std::coroutine_handle<> write : waiting) write.resume();
    }

private:
    struct HeldWrite {
        std::vector<std::coroutine_handle<>> &waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> write) { waiting.push_back(write); }
        void await_resume() const noexcept {}
    };

    void failIfAsked() const {
        if (m_failing) throw SecureStoreFailure(QStringLiteral("The secure store is unavailable"));
    }

    MemorySecureStore m_values;
    bool m_failing = false;
    bool m_holding = false;
    std::vector<std::coroutine_handle<>> m_heldWrites;
};

} // namespace platform
