/*
 * Turns a request and a shared, read-only policy into a decoded reply or the policy's failure. The
 * WebClient calls are thin: each passes its HTTP client and policy to a free coroutine, and these
 * meet in exchange(), the one place where a transport failure is logged, noted as a refused
 * session and given its text. On the way back a decoder reads the body and a shape check such as
 * objectOf() or listOf() throws TypeFailure for a wrong kind. Byte replies skip both steps.
 * Requests made directly on the client that http() hands out pass none of this.
 */
#include "core/web_client.h"

#include "core/session_refusal.h"
#include "platform/log/log.h"

#include <QJsonArray>
#include <QJsonDocument>

using platform::http::ClientOptions;
using platform::http::FailureKind;
using platform::http::HttpClient;
using platform::http::HttpFailure;
using platform::http::Multipart;
using platform::http::Request;
using platform::http::Response;

namespace {

// Words that fit after "got" or "found" in the TypeFailure texts. They name the kind only, so no
// content of a reply gets into a message.
QString kindName(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("nothing");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    // Undefined ends here and reads the same as Null. With no default label in the switch, a
    // compiler can warn when a kind is left out.
    return QStringLiteral("nothing");
}

} // namespace

QString noConnectionText() { return QStringLiteral("Could not reach Kestrune. Check your connection and try again."); }

FailureTexts serviceTexts(bool slowReply) {
    FailureTexts texts = FailureTexts::single(noConnectionText());
    // Only the receive time-out gets its own text; a connect or send time-out keeps the one set
    // above.
    if (slowReply) texts.receiveTimeout = QStringLiteral("This is taking longer than expected. Please try again.");
    return texts;
}

// Goes from the most specific text to the most general. A 422 whose JSON body is {"detail": "Too
// long"} gives "Too long"; a bad status with an HTML page as its body has no detail and ends at
// the policy's `other`.
QString failureText(const ClientPolicy &policy, const HttpFailure &failure) {
    if (failure.response()) {
        if (std::optional<QString> detail = serviceDetail(*failure.response(), policy.jsonBodies)) return *detail;
        if (policy.nestedRejected) {
            // No step of this chain needs a check: toObject() of another kind is an empty object,
            // and a missing member is Undefined, which is not a string. {"detail": {"rejected":
            // "Name taken"}} gives "Name taken".
            const QJsonValue body = decodedBody(*failure.response(), policy.jsonBodies);
            const QJsonValue rejected =
                body.toObject().value(QStringLiteral("detail")).toObject().value(QStringLiteral("rejected"));
            if (rejected.isString()) return rejected.toString();
        }
    }
    // Also reached with a response at hand, when its body offered no usable text.
    switch (failure.kind()) {
    case FailureKind::ReceiveTimeout:
        return policy.texts.receiveTimeout;
    case FailureKind::ConnectTimeout:
    case FailureKind::SendTimeout:
    case FailureKind::Connection:
        return policy.texts.noConnection;
    case FailureKind::BadResponse:
    case FailureKind::Cancelled:
    case FailureKind::Other:
        break;
    }
    return policy.texts.other;
}

namespace {

// Leaves the headers empty for the caller to fill: the constructor adds the policy's headers and
// the token, while bytesAt() adds the token at most.
ClientOptions optionsOf(const ClientPolicy &policy, QUrl baseUrl) {
    ClientOptions options;
    options.baseUrl = std::move(baseUrl);
    options.connectTimeout = policy.timeouts.connect;
    options.sendTimeout = policy.timeouts.send;
    options.receiveTimeout = policy.timeouts.receive;
    return options;
}

// One request on `http`: the reply, or the policy's failure. Everything it uses after
// the request went out is its own (the policy is shared), so the client that started it
// may be gone by then.
QCoro::Task<Response> exchange(HttpClient &http, Request request, std::shared_ptr<const ClientPolicy> policy) {
    // Method and path are copied now because the request is moved away below and the warning still
    // needs them. An empty method is logged as GET.
    const QByteArray method = request.method.isEmpty() ? QByteArray("GET") : request.method;
    // The path without its query (which may hold what the user typed).
    const QString path = request.path.section(QLatin1Char('?'), 0, 0);
    // QCoro tasks start at once, so this runs before the caller gets its task back, while the
    // client still exists. `http` must not be used after the await that follows.
    QCoro::Task<Response> sent = http.send(std::move(request));
    try {
        co_return co_await std::move(sent);
    } catch (const HttpFailure &failure) {
        // Comes before the rethrow below, so a refusal is noted for a policy without a failure
        // type too. `sentToken` is empty when the token did not go out, and such a 401 is not
        // noted.
        if (policy->sentToken && failure.response() && failure.response()->status == 401)
            SessionRefusal::instance().noteRefused(*policy->sentToken);
        if (!policy->failure) throw;
        // The transport's own account is replaced by a text for the user; say what it was.
        qCWarning(lcApp, "%s %s failed: %s (status %d)", method.constData(), qUtf8Printable(path),
                  platform::http::failureKindName(failure.kind()), failure.response() ? failure.response()->status : 0);
        // Leaves with the type the policy's maker chose. Only HttpFailure is translated here;
        // other exceptions pass through as they are.
        std::rethrow_exception(policy->failure(failureText(*policy, failure)));
    }
}

// The decoded reply of one request on `http`, under `policy`.
QCoro::Task<QJsonValue> decodedExchange(HttpClient &http, Request request, std::shared_ptr<const ClientPolicy> policy) {
    // The policy is copied into the call, not moved, because the decoding below still reads it.
    const Response response = co_await exchange(http, std::move(request), policy);
    co_return decodedBody(response, policy->jsonBodies);
}

// Owns the task it waits for and touches no client. An empty reply decodes to null and therefore
// fails as well, with "got nothing".
QCoro::Task<JsonMap> objectOf(QCoro::Task<QJsonValue> sent) {
    const QJsonValue body = co_await std::move(sent);
    if (!body.isObject())
        throw TypeFailure(QStringLiteral("Expected an object in the reply, got %1.").arg(kindName(body)));
    co_return body.toObject();
}

QCoro::Task<JsonBody> orderedObjectOf(HttpClient &http, Request request, std::shared_ptr<const ClientPolicy> policy) {
    const Response response = co_await exchange(http, std::move(request), policy);
    const JsonBodyValue body = decodedOrderedBody(response, policy->jsonBodies);
    // body() is null for anything but an object, so this check must come before the dereference
    // below.
    if (!body.body())
        throw TypeFailure(QStringLiteral("Expected an object in the reply, got %1.").arg(kindName(body.toJsonValue())));
    co_return *body.body();
}

// All or nothing: one wrong item fails the whole list. [{"a": 1}, 5] throws with "found a number
// in it", and the first object is dropped.
QCoro::Task<QList<JsonBody>> orderedListOf(HttpClient &http, Request request,
                                           std::shared_ptr<const ClientPolicy> policy) {
    const Response response = co_await exchange(http, std::move(request), policy);
    const JsonBodyValue body = decodedOrderedBody(response, policy->jsonBodies);
    if (!body.list())
        throw TypeFailure(QStringLiteral("Expected a list in the reply, got %1.").arg(kindName(body.toJsonValue())));
    QList<JsonBody> out;
    out.reserve(body.list()->size());
    for (const JsonBodyValue &item : body.list()->values()) {
        if (!item.body())
            throw TypeFailure(QStringLiteral("Expected a list of objects in the reply, found %1 in it.")
                                  .arg(kindName(item.toJsonValue())));
        out.append(*item.body());
    }
    co_return out;
}

// An empty array gives an empty list, but an empty body is null and throws. The items are checked
// one by one, as in orderedListOf().
QCoro::Task<JsonList> listOf(QCoro::Task<QJsonValue> sent) {
    const QJsonValue body = co_await std::move(sent);
    if (!body.isArray()) throw TypeFailure(QStringLiteral("Expected a list in the reply, got %1.").arg(kindName(body)));
    JsonList out;
    const QJsonArray items = body.toArray();
    out.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            throw TypeFailure(
                QStringLiteral("Expected a list of objects in the reply, found %1 in it.").arg(kindName(item)));
        out.append(item.toObject());
    }
    co_return out;
}

// Nothing is decoded or checked, so an empty body is simply an empty array here and not a failure.
QCoro::Task<QByteArray> bytesOf(QCoro::Task<Response> sent) {
    Response response = co_await std::move(sent);
    QByteArray body = std::move(response.body);
    co_return body;
}

// A GET on a client of its own, which the call keeps alive.
QCoro::Task<QByteArray> bytesOn(ClientOptions options, std::shared_ptr<const ClientPolicy> policy) {
    // Lives in the coroutine's frame, and so until the reply is in, whatever happens to the
    // WebClient.
    HttpClient http(std::move(options));
    // The path stays empty because the options' base URL is already the full URL. The warning in
    // exchange() therefore shows no path for these requests.
    Request request = webRequest("GET", QString());
    Response response = co_await exchange(http, std::move(request), std::move(policy));
    QByteArray body = std::move(response.body);
    co_return body;
}

} // namespace

// ---------------------------------------------------------------------------
// The client
//
// The calls are not coroutines of the client: each hands its request, the HTTP client
// and the shared policy to a coroutine of its own before anything is awaited, so that
// nothing a call reads after its reply lives in the client (which a provider may drop
// meanwhile). The HTTP client keeps its requests in flight alive itself.

namespace {
// Works on its own copy, so bytesAt() can clear the token for one call without changing the policy
// that other calls share.
ClientPolicy withToken(ClientPolicy policy, std::optional<QString> token) {
    policy.sentToken = std::move(token);
    return policy;
}

// Folds "" into "no token", so a plain test of the optional is enough wherever the token is used.
std::optional<QString> nonEmpty(std::optional<QString> token) {
    if (token && token->isEmpty()) return std::nullopt;
    return token;
}
} // namespace

// The order matters: m_policy is declared before m_token, so it is initialised first and copies
// `token`, which is moved from only afterwards. Swapping the two members would give the policy a
// moved-from token. A `sentToken` already set in the given policy is overwritten.
WebClient::WebClient(ClientPolicy policy, QUrl baseUrl, std::optional<QString> token)
    : m_policy(std::make_shared<const ClientPolicy>(withToken(std::move(policy), nonEmpty(token)))),
      m_token(nonEmpty(std::move(token))) {
    ClientOptions options = optionsOf(*m_policy, std::move(baseUrl));
    options.headers = m_policy->headers;
    // Inserted after the policy's headers, so it replaces one of the same name. With the default
    // policy, the token "abc" goes out as "Authorization: Bearer abc".
    if (m_token) options.headers.insert(m_policy->tokenHeader, m_policy->tokenPrefix + m_token->toUtf8());
    m_http = std::make_unique<HttpClient>(std::move(options));
}

WebClient::~WebClient() = default;

QCoro::Task<QJsonValue> WebClient::send(Request request) {
    return decodedExchange(*m_http, std::move(request), m_policy);
}

QCoro::Task<JsonMap> WebClient::map(Request request) { return objectOf(send(std::move(request))); }

QCoro::Task<JsonList> WebClient::list(Request request) { return listOf(send(std::move(request))); }

// Does not build on send(): its QJsonValue no longer has the members in the service's order, so
// the raw reply must be decoded anew.
QCoro::Task<JsonBody> WebClient::orderedMap(Request request) {
    return orderedObjectOf(*m_http, std::move(request), m_policy);
}

QCoro::Task<QList<JsonBody>> WebClient::orderedList(Request request) {
    return orderedListOf(*m_http, std::move(request), m_policy);
}

QCoro::Task<QByteArray> WebClient::bytes(Request request) {
    return bytesOf(exchange(*m_http, std::move(request), m_policy));
}

QCoro::Task<QByteArray> WebClient::bytesAt(QUrl url) {
    // A URL that is not http(s), or plain http to another host, is refused by the HTTP
    // layer before anything is sent.
    ClientOptions options = optionsOf(*m_policy, url);
    // The header really goes out here, so the policy keeps its `sentToken` and a 401 counts
    // against the session. The same host on another port is another origin and takes the path
    // below.
    if (m_token && platform::http::isSameOrigin(url, baseUrl())) {
        options.headers.insert(m_policy->tokenHeader, m_policy->tokenPrefix + m_token->toUtf8());
        return bytesOn(std::move(options), m_policy);
    }
    // Without the token, another origin's 401 says nothing of the session.
    return bytesOn(std::move(options), std::make_shared<const ClientPolicy>(withToken(*m_policy, std::nullopt)));
}

QCoro::Task<JsonMap> WebClient::getMap(QString path) { return map(webRequest("GET", std::move(path))); }

QCoro::Task<JsonList> WebClient::getList(QString path) { return list(webRequest("GET", std::move(path))); }

QCoro::Task<JsonBody> WebClient::getOrderedMap(QString path) { return orderedMap(webRequest("GET", std::move(path))); }

QCoro::Task<JsonMap> WebClient::postBare(QString path) { return map(webRequest("POST", std::move(path))); }

QCoro::Task<JsonMap> WebClient::sendJson(const char *method, QString path, JsonBody body) {
    return map(jsonRequest(QByteArray(method), std::move(path), std::move(body)));
}

QCoro::Task<JsonMap> WebClient::sendForm(const char *method, QString path, Multipart form) {
    return map(formRequest(QByteArray(method), std::move(path), std::move(form)));
}

// ---------------------------------------------------------------------------
// Requests

Request webRequest(QByteArray method, QString path) {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
}

Request jsonRequest(QByteArray method, QString path, JsonBody body) {
    Request r = webRequest(std::move(method), std::move(path));
    r.body = std::move(body);
    return r;
}

Request formRequest(QByteArray method, QString path, Multipart form) {
    Request r = webRequest(std::move(method), std::move(path));
    r.body = std::move(form);
    return r;
}

// ---------------------------------------------------------------------------
// Replies and paths

QJsonValue decodedBody(const Response &response, JsonBodies json) {
    // Tested first, so an empty reply marked as JSON becomes null instead of a parse failure with
    // a warning.
    if (response.body.trimmed().isEmpty()) return QJsonValue(QJsonValue::Null);
    // QJsonDocument takes only an object or an array at the top level, so an unmarked body of 12
    // does not count as JSON and is returned as the text "12".
    if (!response.isJson() && json == JsonBodies::WhenTheyParse) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
        if (error.error == QJsonParseError::NoError)
            return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    if (response.isJson()) {
        try {
            return response.json();
        } catch (const platform::http::FormatFailure &failure) {
            // Not an error at this point: the body goes on as text. A caller that needs an object
            // or a list then fails with TypeFailure, "got text".
            qCWarning(lcApp, "a reply marked as JSON does not parse; read as text: %s", failure.what());
        }
    }
    // Bytes that are not valid UTF-8 become replacement characters; bytes() is the call for binary
    // replies.
    return QJsonValue(QString::fromUtf8(response.body));
}

// Must change together with decodedBody(), or map() and orderedMap() would judge the same reply
// differently.
JsonBodyValue decodedOrderedBody(const Response &response, JsonBodies json) {
    // decodedBody's rule, step for step.
    if (response.body.trimmed().isEmpty()) return JsonBodyValue(nullptr);
    if (!response.isJson() && json == JsonBodies::WhenTheyParse) {
        std::optional<JsonBodyValue> parsed = JsonBodyValue::parse(response.body);
        // Only an object or a list is accepted, to match what QJsonDocument takes in
        // decodedBody(); a lone number or string falls through to text.
        if (parsed && (parsed->body() || parsed->list())) return std::move(*parsed);
    }
    if (response.isJson()) {
        try {
            return response.orderedJson();
        } catch (const platform::http::FormatFailure &failure) {
            qCWarning(lcApp, "a reply marked as JSON does not parse; read as text: %s", failure.what());
        }
    }
    return JsonBodyValue(QString::fromUtf8(response.body));
}

// Nothing is returned for a nested "detail" object, which lets failureText() go on to look for
// "rejected" in it.
std::optional<QString> serviceDetail(const Response &response, JsonBodies json) {
    const QJsonValue body = decodedBody(response, json);
    if (!body.isObject()) return std::nullopt;
    const QJsonValue detail = body.toObject().value(QStringLiteral("detail"));
    if (!detail.isString()) return std::nullopt;
    return detail.toString();
}

QString pathSegment(const QString &id) {
    // An empty segment would leave a path such as "/family/", which addresses something other than
    // one member.
    if (id.isEmpty()) throw StateError(QStringLiteral("An empty identifier cannot be sent."));
    // Percent-encoding leaves dots as they are, so these two would go out unchanged and be
    // resolved as path steps. Only the whole identifier is compared: "a.b" and "..." pass.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw StateError(QStringLiteral("The identifier \"%1\" cannot be sent.").arg(id));
    // The slash is encoded too, so an identifier cannot add a segment or start a query: "a/b c?"
    // becomes "a%2Fb%20c%3F".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
