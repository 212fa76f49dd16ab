#pragma once
// A secure store that keeps its values in memory only: the backend that
// BEQUORA_SECURE_STORE=memory forces for a local run (nothing outlives the process).
// Tests use TestSecureStore (tests/support/doubles), which can also fail.

#include "platform/securestore/secure_store.h"

#include <QHash>

namespace platform {

class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QString kind() const override { return QStringLiteral("memory"); }

private:
    QHash<QString, QString> m_values;
};

} // namespace platform
