#pragma once
// A one-shot result that a coroutine can await: the navigator's routes complete one
// when they close. The waiting coroutine is resumed from the event loop, never from
// inside complete(), so whatever closed the route finishes first. A waiter that the
// event loop never reached -- a route closed as the program ends, after the event
// loop's last turn -- is resumed as the application object goes, so that no
// coroutine stays suspended (and its frame allocated) for ever.
//
//     auto done = std::make_shared<Completion>();
//     QVariant v = co_await done->wait();   // elsewhere: done->complete(42);

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QVariant>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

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
    // Completions whose waiter is scheduled and not yet resumed, oldest first.
    static std::vector<std::shared_ptr<Completion>> &scheduled() {
        static std::vector<std::shared_ptr<Completion>> list;
        return list;
    }
    static inline bool s_leftOversHandled = false;

    // Run by the application object as it goes (a post routine): the waiters its event
    // loop did not reach, in order, including any scheduled meanwhile.
    static void resumeLeftOvers() {
        while (!scheduled().empty()) scheduled().front()->resumeScheduled();
        s_leftOversHandled = false;
    }

    void resumeWaiter() {
        if (!m_waiter) return;
        m_scheduled = m_waiter;
        m_waiter = {};
        scheduled().push_back(shared_from_this());
        if (!s_leftOversHandled) {
            qAddPostRoutine(&Completion::resumeLeftOvers);
            s_leftOversHandled = true;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self = shared_from_this()]() { self->resumeScheduled(); },
            Qt::QueuedConnection);
    }

    // Resumes the scheduled waiter once, whichever of the event loop and the post routine
    // comes first.
    void resumeScheduled() {
        const std::shared_ptr<Completion> keep = shared_from_this(); // the list may hold the last reference
        auto &list = scheduled();
        list.erase(std::remove(list.begin(), list.end(), keep), list.end());
        const std::coroutine_handle<> h = m_scheduled;
        m_scheduled = {};
        if (h) h.resume();
    }

    bool m_done = false;
    QVariant m_value;
    std::coroutine_handle<> m_waiter;
    std::coroutine_handle<> m_scheduled;
};

} // namespace platform::ui::detail
