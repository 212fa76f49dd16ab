#pragma once
// A bounded wait for the media backends: re-checks a condition on the event loop
// until it holds, the limit passes or the owner goes away. Never blocks the loop.

#include <QCoroTask>
#include <QCoroTimer>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace platform::media::detail {

// Gives true once `ready()` holds; false when `limitMs` passed first or `alive`
// expired (then `ready` is not called again: it may refer to the dead owner).
inline QCoro::Task<bool> waitUntil(std::function<bool()> ready, int limitMs, std::weak_ptr<bool> alive) {
    using namespace std::chrono_literals;
    QDeadlineTimer deadline(limitMs);
    while (true) {
        if (alive.expired()) co_return false;
        if (ready()) co_return true;
        if (deadline.hasExpired()) co_return false;
        co_await QCoro::sleepFor(20ms);
    }
}

} // namespace platform::media::detail
