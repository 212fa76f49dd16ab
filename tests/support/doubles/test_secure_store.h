#pragma once
// The secure store of tests: keeps its values in memory, as the memory backend does,
// and can be made to fail. Inline, so that tests without widgets use it without the
// rest of the test support.

#include "platform/securestore/memory_secure_store.h"
#include "platform/securestore/secure_store.h"

#include <QString>

#include <optional>

namespace platform {

class TestSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        failIfAsked();
        co_return co_await m_values.read(std::move(key));
    }
    QCoro::Task<void> write(QString key, QString value) override {
        failIfAsked();
        co_await m_values.write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override {
        failIfAsked();
        co_await m_values.remove(std::move(key));
    }
    QString kind() const override { return m_values.kind(); }

    // Makes every later operation fail with SecureStoreFailure (tests of failure paths).
    void setFailing(bool failing) { m_failing = failing; }

private:
    void failIfAsked() const {
        if (m_failing) throw SecureStoreFailure(QStringLiteral("The secure store is unavailable"));
    }

    MemorySecureStore m_values;
    bool m_failing = false;
};

} // namespace platform
