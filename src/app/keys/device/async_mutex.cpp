#include "keys/device/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

bool AsyncMutex::LockAwaiter::await_ready() noexcept {
    if (m_mutex.m_locked) return false;
    m_mutex.m_locked = true;
    return true;
}

void AsyncMutex::unlock() {
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the next waiter (it stays locked).
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
