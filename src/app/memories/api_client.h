#pragma once
// The memories web client: the memory list of the memories product and the digital-
// self requests that go through `post`. It stands on the web client frame (see
// web_client.h) for its policy: connect time-out 10 s, receive time-out 30 s, no send
// time-out, "Content-Type: application/json" and "X-App" of the current product on
// every request, and "Authorization: Bearer <token>" only with a token.
//
// Two things set it apart from the other clients:
//  - every request path gets a trailing "/" before it is sent (unless it already ends
//    in one or holds a "?"), because the memories service only answers on those paths;
//    the query items of a request are not part of its path and do not count;
//  - it maps no failures (its policy has no failure type): a transport failure reaches
//    the caller as the HTTP layer reports it (platform::http::HttpFailure), so that the
//    memory list can tell nothing apart and fall back to the local copy. A reply of the
//    wrong kind fails with TypeFailure.
//
//     std::shared_ptr<ApiClient> api = scope.read(apiClientProvider); // at the call
//     const QList<JsonBody> page = co_await api->getMemories(type);
//
// Identifiers go into paths as one percent-encoded segment (pathSegment).

#include "core/web_client.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class ApiClient {
public:
    // No send time-out.
    static constexpr ClientTimeouts kTimeouts{.connect = std::chrono::seconds(10), .receive = std::chrono::seconds(30)};

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL; tests shorten the time-outs.
    explicit ApiClient(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts);
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }

    // GET "/memories/" with "limit" 20, "offset" 0 and, when given, "type". Memories are
    // records in the service's member order (their metadata is shown in that order).
    QCoro::Task<QList<JsonBody>> getMemories(std::optional<QString> type = std::nullopt);
    // POST "/memories/" with the memory as the body (members in its order); the created
    // memory, in the service's member order.
    QCoro::Task<JsonBody> createMemory(JsonBody memory);
    // DELETE "/memories/<id>/"; any successful reply will do.
    QCoro::Task<void> deleteMemory(QString id);
    // POST any path (with "/" appended) with the body as JSON; a JSON object back.
    QCoro::Task<JsonMap> post(QString path, JsonBody body);

private:
    WebClient m_web;
};

// The memories client's policy (see the class comment).
ClientPolicy memoriesClientPolicy(const ClientTimeouts &timeouts);

// The client's path rule: `path` with "/" appended unless it ends in "/" or holds "?".
QString withTrailingSlash(QString path);

// The current client: rebuilt whenever the signed-in state changes, with the token of
// a signed-in user and none otherwise.
extern const platform::Provider<std::shared_ptr<ApiClient>> apiClientProvider;
