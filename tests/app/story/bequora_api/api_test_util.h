#pragma once
// Helpers of the story client tests: running a call and telling its outcome apart.

#include "core/failures.h"
#include "story/bequora_api.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QString>

#include <functional>
#include <optional>

namespace apitest {

// One call of the client whose result is not looked at.
using Call = std::function<QCoro::Task<void>(BequoraApi &)>;

// The call without its result.
template <typename T>
QCoro::Task<void> ignored(QCoro::Task<T> task) {
    co_await std::move(task);
}

using testsupport::outcomeOf;

inline QString outcomeOf(const Call &call, BequoraApi &api, int timeoutMs = 60000) {
    return outcomeOf(call(api), timeoutMs);
}

// The ApiError detail of a call that must fail with one.
template <typename T>
QString apiErrorOf(QCoro::Task<T> task) {
    try {
        testsupport::runTask(std::move(task));
    } catch (const ApiError &e) {
        return e.detail();
    }
    return QStringLiteral("<no ApiError>");
}

} // namespace apitest

Q_DECLARE_METATYPE(apitest::Call)
