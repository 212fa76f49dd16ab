/*
 * Sends the memory requests and the free-form `post` through m_web, whose policy adds the headers
 * and leaves failures as they are. The constructor registers an interceptor that completes each
 * path before any request can run, so the operations write their paths without the closing "/".
 * Memories are read as ordered bodies to keep the service's member order, while `post` returns a
 * plain map.
 */
#include "memories/api_client.h"

#include "core/product_config.h"
#include "signin/auth_state.h"

using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

namespace {

const QString kMemories = QStringLiteral("/memories");

} // namespace

ClientPolicy memoriesClientPolicy(const ClientTimeouts &timeouts) {
    ClientPolicy policy;
    policy.timeouts = timeouts;
    policy.headers = appHeaders();
    policy.headers.insert("Content-Type", "application/json");
    policy.failure = nullptr; // failures reach the caller unchanged
    return policy;
}

// "/memories" becomes "/memories/", "/x?y=1" stays as it is and an empty path becomes "/".
// Applying the rule twice changes nothing more.
QString withTrailingSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('?'))) path += QLatin1Char('/');
    return path;
}

ApiClient::ApiClient(std::optional<QString> token, QUrl baseUrl, ClientTimeouts timeouts)
    : m_web(memoriesClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {
    // The request is taken by reference, so the new path is the one sent. The lambda captures
    // nothing and does not depend on the ApiClient object.
    m_web.http().addInterceptor([](Request &request) { request.path = withTrailingSlash(std::move(request.path)); });
}

ApiClient::~ApiClient() = default;

QCoro::Task<QList<JsonBody>> ApiClient::getMemories(std::optional<QString> type) {
    Request r = webRequest("GET", kMemories);
    // Limit and offset are fixed, so a caller gets at most the first page and has no way to ask
    // for the next.
    r.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("20"));
    r.query.addQueryItem(QStringLiteral("offset"), QStringLiteral("0"));
    if (type) r.query.addQueryItem(QStringLiteral("type"), *type);
    co_return co_await m_web.orderedList(std::move(r));
}

QCoro::Task<JsonBody> ApiClient::createMemory(JsonBody memory) {
    QString path = kMemories;
    // Built here rather than through sendJson, which returns a JsonMap; orderedMap keeps the
    // members in the order received.
    platform::http::Request request = jsonRequest("POST", std::move(path), std::move(memory));
    co_return co_await m_web.orderedMap(std::move(request));
}

QCoro::Task<void> ApiClient::deleteMemory(QString id) {
    // The id is encoded before the interceptor sees the path. A "?" inside an id is "%3F" by then,
    // so it does not stop the closing "/" from being added.
    Request r = webRequest("DELETE", kMemories + QLatin1Char('/') + pathSegment(id));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonMap> ApiClient::post(QString path, JsonBody body) {
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

const platform::Provider<std::shared_ptr<ApiClient>>
    apiClientProvider(QStringLiteral("apiClientProvider"), signedInClient<ApiClient>(ClientToken::WhenSignedIn));
