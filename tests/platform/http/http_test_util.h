#pragma once
// Small helpers shared by the HTTP tests.

#include "platform/http/http_client.h"
#include "support/run_task.h"

#include <QTest>

#include <optional>

namespace QTest {
template <>
inline char *toString(const platform::http::FailureKind &kind) {
    return qstrdup(platform::http::failureKindName(kind));
}
} // namespace QTest

namespace httptest {

using namespace platform::http;

// Runs a request to completion; gives its HttpFailure, or nothing when it succeeded.
// Any other failure propagates (and fails the test).
inline std::optional<HttpFailure> failureOf(QCoro::Task<Response> task, int timeoutMs = 60000) {
    try {
        testsupport::runTask(std::move(task), timeoutMs);
    } catch (const HttpFailure &failure) {
        return failure;
    }
    return std::nullopt;
}

inline ClientOptions optionsFor(const QString &baseUrl) {
    ClientOptions o;
    o.baseUrl = QUrl(baseUrl);
    o.connectTimeout = std::chrono::seconds(10);
    o.sendTimeout = std::chrono::seconds(30);
    o.receiveTimeout = std::chrono::seconds(30);
    return o;
}

inline Request jsonRequest(const QByteArray &method, const QString &path, const QJsonValue &body) {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return r;
}

} // namespace httptest
