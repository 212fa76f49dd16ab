#pragma once
// A one-shot result that a coroutine can await: the navigator's routes complete one
// when they close. The waiting coroutine is resumed from the event loop, never from
// inside complete(), so whatever closed the route finishes first.
//
//     auto done = std::make_shared<Completion>();
//     QVariant v = co_await done->wait();   // elsewhere: done->complete(42);

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QVariant>

#include <coroutine>
#include <memory>

namespace platform::ui::detail {

class Completion : public std::enable_shared_from_this<Completion> {
public:
    Completion() = default;
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    bool isCompleted() const { return m_done; }

    // Sets the value (the first call wins) and schedules the waiter.
    void complete(const QVariant &value) {
        if (m_done) return;
        m_done = true;
        m_value = value;
        resumeWaiter();
    }

    // What co_await takes; it shares the completion, so copies of it are harmless.
    struct Awaiter {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->m_done && !completion->m_waiter; }
        void await_suspend(std::coroutine_handle<> h) {
            completion->m_waiter = h;
            if (completion->m_done) completion->resumeWaiter();
        }
        QVariant await_resume() const { return completion->m_value; }
    };
    // One waiter at a time.
    Awaiter wait() { return Awaiter{shared_from_this()}; }

private:
    void resumeWaiter() {
        if (!m_waiter) return;
        auto h = m_waiter;
        m_waiter = {};
        auto self = shared_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h, self]() { h.resume(); }, Qt::QueuedConnection);
    }

    bool m_done = false;
    QVariant m_value;
    std::coroutine_handle<> m_waiter;
};

} // namespace platform::ui::detail
