/*
 * Serves each call straight from a hash without awaiting anything. A missing key reads as nullopt,
 * unlike a stored empty string, and removing one does nothing.
 */
#include "platform/securestore/memory_secure_store.h"

namespace platform {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    m_values.remove(key);
    co_return;
}

} // namespace platform
