#pragma once
// A mutual-exclusion lock for coroutines on the UI thread: at most one holder at a
// time; later callers wait (without blocking the event loop) and get the lock in the
// order they asked. Used where a read-change-write of stored state spans several
// awaited steps and two overlapping calls must not lose each other's change.
//
//     co_await mutex.lock();
//     AsyncMutex::Holder held(mutex); // unlocks when the scope ends, also on a throw
//
// The next waiter is resumed from the event loop, not inside unlock(), so an unlocking
// coroutine finishes its own step first.

#include <coroutine>
#include <deque>

class AsyncMutex {
public:
    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex &mutex) : m_mutex(mutex) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter) { m_mutex.m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}

    private:
        AsyncMutex &m_mutex;
    };

    // Unlocks the mutex when it goes out of scope.
    class Holder {
    public:
        explicit Holder(AsyncMutex &mutex) : m_mutex(&mutex) {}
        ~Holder() { m_mutex->unlock(); }
        Holder(const Holder &) = delete;
        Holder &operator=(const Holder &) = delete;

    private:
        AsyncMutex *m_mutex;
    };

    // Completes once the caller holds the lock.
    LockAwaiter lock() { return LockAwaiter(*this); }
    // Hands the lock to the next waiter, or frees it.
    void unlock();
    bool isLocked() const { return m_locked; }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
