#pragma once
// Drives a coroutine to completion from a test: runs a local event loop until the
// task finishes, then gives its value or rethrows its failure. (QCoro::waitFor never
// returns when the task throws, so tests use this instead.)

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

namespace testsupport {

// How long a test waits for what it expects before it gives up: long enough for a
// loaded two-core machine under the sanitizers. A wait ends as soon as its condition
// holds, so this bounds only a failing test.
constexpr int kPatienceMs = 60000;

namespace detail {
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, TaskOutcome<T> *out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop) out->loop->quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, TaskOutcome<bool> *out) {
    try {
        co_await std::move(task);
        out->value.emplace(true);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop) out->loop->quit();
}

inline void waitUntilDone(bool &done, QEventLoop &loop, int timeoutMs) {
    if (done) return;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(timeoutMs);
    loop.exec();
    if (!done) throw std::runtime_error("runTask: the task did not finish in time");
}
} // namespace detail

// Runs `task` to completion and returns its value, rethrowing whatever it threw.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = kPatienceMs) {
    QEventLoop loop;
    detail::TaskOutcome<T> out;
    out.loop = &loop;
    auto driver = detail::drive<T>(std::move(task), &out);
    detail::waitUntilDone(out.done, loop, timeoutMs);
    if (out.error) std::rethrow_exception(out.error);
    return std::move(*out.value);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = kPatienceMs) {
    QEventLoop loop;
    detail::TaskOutcome<bool> out;
    out.loop = &loop;
    auto driver = detail::driveVoid(std::move(task), &out);
    detail::waitUntilDone(out.done, loop, timeoutMs);
    if (out.error) std::rethrow_exception(out.error);
}

// Lets queued events and zero-length timers run for `ms` milliseconds.
inline void settle(int ms = 20) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testsupport
