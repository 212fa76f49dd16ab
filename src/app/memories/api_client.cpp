#include "memories/api_client.h"

#include "core/failures.h"
#include "signin/auth_state.h"

#include <QJsonArray>

using platform::http::Request;
using platform::http::Response;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

namespace {

const QString kMemories = QStringLiteral("/memories");

} // namespace

ClientPolicy memoriesClientPolicy(const ApiClient::Timeouts &timeouts) {
    ClientPolicy policy;
    policy.connectTimeout = timeouts.connect;
    policy.receiveTimeout = timeouts.receive;
    policy.headers = appHeaders();
    policy.headers.insert("Content-Type", "application/json");
    return policy;
}

QString withTrailingSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('?'))) path += QLatin1Char('/');
    return path;
}

ApiClient::ApiClient(std::optional<QString> token, QUrl baseUrl)
    : ApiClient(std::move(token), std::move(baseUrl), Timeouts{}) {}

ApiClient::ApiClient(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts)
    : m_web(memoriesClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {
    m_web.http().addInterceptor([](Request &request) { request.path = withTrailingSlash(std::move(request.path)); });
}

ApiClient::~ApiClient() = default;

QCoro::Task<QJsonValue> ApiClient::send(Request request) {
    // No failure mapping here: the HTTP layer's failure goes to the caller unchanged.
    const Response response = co_await m_web.http().send(std::move(request));
    co_return decodedBody(response, m_web.policy().jsonBodies);
}

QCoro::Task<JsonList> ApiClient::getMemories(std::optional<QString> type) {
    Request r = webRequest("GET", kMemories);
    r.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("20"));
    r.query.addQueryItem(QStringLiteral("offset"), QStringLiteral("0"));
    if (type) r.query.addQueryItem(QStringLiteral("type"), *type);
    const QJsonValue body = co_await send(std::move(r));
    if (!body.isArray()) throw TypeFailure(QStringLiteral("Expected a list of memories in the reply."));
    JsonList out;
    const QJsonArray items = body.toArray();
    for (const QJsonValue &item : items) {
        if (!item.isObject()) throw TypeFailure(QStringLiteral("Expected a list of memories in the reply."));
        out.append(item.toObject());
    }
    co_return out;
}

QCoro::Task<JsonMap> ApiClient::createMemory(JsonMap memory) {
    Request r = jsonRequest("POST", kMemories, std::move(memory));
    const QJsonValue body = co_await send(std::move(r));
    if (!body.isObject()) throw TypeFailure(QStringLiteral("Expected the created memory in the reply."));
    co_return body.toObject();
}

QCoro::Task<void> ApiClient::deleteMemory(QString id) {
    Request r = webRequest("DELETE", kMemories + QLatin1Char('/') + pathSegment(id));
    co_await send(std::move(r));
}

QCoro::Task<JsonMap> ApiClient::post(QString path, JsonMap body) {
    Request r = jsonRequest("POST", std::move(path), std::move(body));
    const QJsonValue reply = co_await send(std::move(r));
    if (!reply.isObject()) throw TypeFailure(QStringLiteral("Expected an object in the reply."));
    co_return reply.toObject();
}

const platform::Provider<std::shared_ptr<ApiClient>>
    apiClientProvider(QStringLiteral("apiClientProvider"), [](platform::Ref &ref) {
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const AuthState &state = auth->state();
        std::optional<QString> token;
        if (state.isLoggedIn && !state.token.isEmpty()) token = state.token;
        return std::make_shared<ApiClient>(std::move(token));
    });
