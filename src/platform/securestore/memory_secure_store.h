#pragma once
// A secure store that keeps its values in memory only (tests, local runs).

#include "platform/securestore/secure_store.h"

#include <QHash>

namespace platform {

class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QString kind() const override { return QStringLiteral("memory"); }

    // Makes every later operation fail with SecureStoreFailure (tests of failure paths).
    void setFailing(bool failing) { m_failing = failing; }

private:
    QHash<QString, QString> m_values;
    bool m_failing = false;
};

} // namespace platform
