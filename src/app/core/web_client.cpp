#include "core/web_client.h"

#include "core/product_config.h"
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
    return QStringLiteral("nothing");
}

} // namespace

QMap<QByteArray, QByteArray> appHeaders() { return {{"X-App", ProductConfig::appId().toUtf8()}}; }

// ---------------------------------------------------------------------------
// The client

WebClient::WebClient(ClientPolicy policy, QUrl baseUrl, std::optional<QString> token)
    : m_policy(std::move(policy)), m_token(token && !token->isEmpty() ? std::move(token) : std::nullopt) {
    ClientOptions options;
    options.baseUrl = std::move(baseUrl);
    options.connectTimeout = m_policy.connectTimeout;
    options.sendTimeout = m_policy.sendTimeout;
    options.receiveTimeout = m_policy.receiveTimeout;
    options.headers = m_policy.headers;
    if (m_token) options.headers.insert(m_policy.tokenHeader, m_policy.tokenPrefix + m_token->toUtf8());
    m_http = std::make_unique<HttpClient>(std::move(options));
}

WebClient::~WebClient() = default;

QCoro::Task<QJsonValue> WebClient::send(Request request) {
    const QByteArray method = request.method;
    const QString path = request.path;
    Response response;
    try {
        response = co_await m_http->send(std::move(request));
    } catch (const HttpFailure &failure) {
        // The transport's own account is replaced by a text for the user; say what it was.
        qCWarning(lcApp, "%s %s failed: %s (status %d)", method.constData(), qUtf8Printable(path),
                  platform::http::failureKindName(failure.kind()), failure.response() ? failure.response()->status : 0);
        std::rethrow_exception(m_policy.failure(failureText(failure)));
    }
    co_return decodedBody(response, m_policy.jsonBodies);
}

QCoro::Task<JsonMap> WebClient::map(Request request) {
    const QJsonValue body = co_await send(std::move(request));
    if (!body.isObject())
        throw TypeFailure(QStringLiteral("Expected an object in the reply, got %1.").arg(kindName(body)));
    co_return body.toObject();
}

QCoro::Task<JsonList> WebClient::list(Request request) {
    const QJsonValue body = co_await send(std::move(request));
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

QString WebClient::failureText(const HttpFailure &failure) const {
    if (failure.response()) {
        if (std::optional<QString> detail = serviceDetail(*failure.response(), m_policy.jsonBodies)) return *detail;
        if (m_policy.nestedRejected) {
            const QJsonValue body = decodedBody(*failure.response(), m_policy.jsonBodies);
            const QJsonValue rejected =
                body.toObject().value(QStringLiteral("detail")).toObject().value(QStringLiteral("rejected"));
            if (rejected.isString()) return rejected.toString();
        }
    }
    switch (failure.kind()) {
    case FailureKind::ReceiveTimeout:
        return m_policy.texts.receiveTimeout;
    case FailureKind::ConnectTimeout:
    case FailureKind::SendTimeout:
    case FailureKind::Connection:
        return m_policy.texts.noConnection;
    case FailureKind::BadResponse:
    case FailureKind::Cancelled:
    case FailureKind::Other:
        break;
    }
    return m_policy.texts.other;
}

// ---------------------------------------------------------------------------
// Requests

Request webRequest(QByteArray method, QString path) {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
}

Request jsonRequest(QByteArray method, QString path, QJsonObject body) {
    Request r = webRequest(std::move(method), std::move(path));
    r.body = QJsonValue(std::move(body));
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
    if (response.body.trimmed().isEmpty()) return QJsonValue(QJsonValue::Null);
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
            qCWarning(lcApp, "a reply marked as JSON does not parse; read as text: %s", failure.what());
        }
    }
    return QJsonValue(QString::fromUtf8(response.body));
}

std::optional<QString> serviceDetail(const Response &response, JsonBodies json) {
    const QJsonValue body = decodedBody(response, json);
    if (!body.isObject()) return std::nullopt;
    const QJsonValue detail = body.toObject().value(QStringLiteral("detail"));
    if (!detail.isString()) return std::nullopt;
    return detail.toString();
}

QString pathSegment(const QString &id) {
    if (id.isEmpty()) throw StateError(QStringLiteral("An empty identifier cannot be sent."));
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw StateError(QStringLiteral("The identifier \"%1\" cannot be sent.").arg(id));
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
