#pragma once
// Helpers for awaited steps, widget-free.
//
// awaitAll(): several requests at once, the first failure counting:
//
//     QCoro::Task<JsonList> stories = api.stories();       // both on their way now
//     QCoro::Task<JsonList> interviews = api.interviews();
//     QCoro::Task<std::tuple<JsonList, JsonList>> both = awaitAll(std::move(stories), std::move(interviews));
//     std::tuple<JsonList, JsonList> lists = co_await both;
//
// The tasks are started by the caller (a task runs from the moment it is made), so they
// run side by side; make them in named locals, in the order they are to be sent (the
// arguments of one call are made in no fixed order). awaitAll awaits every one of
// them, in the order given, so that none outlives the caller unobserved; then it gives
// their values, or, when any failed, the failure of the first in that order that
// failed (the others are dropped).
//
// orNothing(): a step whose failure is only logged (below).

#include "core/failures.h"
#include "platform/log/log.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <tuple>
#include <utility>

template <typename T, typename... Rest>
QCoro::Task<std::tuple<T, Rest...>> awaitAll(QCoro::Task<T> first, QCoro::Task<Rest>... rest) {
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await first);
    } catch (...) {
        failure = std::current_exception();
    }
    if constexpr (sizeof...(Rest) == 0) {
        if (failure) std::rethrow_exception(failure);
        co_return std::tuple<T>(std::move(*value));
    } else {
        QCoro::Task<std::tuple<Rest...>> others = awaitAll(std::move(rest)...);
        std::optional<std::tuple<Rest...>> values;
        try {
            values.emplace(co_await others);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
        co_return std::tuple_cat(std::tuple<T>(std::move(*value)), std::move(*values));
    }
}

// The value of `task`, or nothing when it fails: the failure goes no further than the
// log, as "<what>: <its text>". For a step whose failure the person is not told of
// (a suggestion that does not come, a list that then stays empty).
template <typename T>
QCoro::Task<std::optional<T>> orNothing(QCoro::Task<T> task, const char *what) {
    try {
        co_return co_await task;
    } catch (...) {
        qCWarning(lcApp, "%s: %s", what, qUtf8Printable(failureText(std::current_exception())));
    }
    co_return std::nullopt;
}
// A step that may give nothing already (a picker): nothing as well when it fails.
template <typename T>
QCoro::Task<std::optional<T>> orNothing(QCoro::Task<std::optional<T>> task, const char *what) {
    try {
        co_return co_await task;
    } catch (...) {
        qCWarning(lcApp, "%s: %s", what, qUtf8Printable(failureText(std::current_exception())));
    }
    co_return std::nullopt;
}
