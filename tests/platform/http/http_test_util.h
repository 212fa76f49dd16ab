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

// Sends a GET of `path` (beneath the client's base URL, with `headers`) through
// `client` and runs it to its end, whatever the answer: the witness for a request that
// must never go out. The client hands its requests to the network in the order they are
// made, so once this later one has been answered, the services have had every turn of
// the event loop they needed to take the earlier one, had it been sent.
inline void sendProbe(HttpClient &client, const QString &path = QStringLiteral("/probe"),
                      const QMap<QByteArray, QByteArray> &headers = {}) {
    Request r;
    r.path = path;
    r.headers = headers;
    failureOf(client.send(r));
}

inline Request jsonRequest(const QByteArray &method, const QString &path, const QJsonValue &body) {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return r;
}

} // namespace httptest
