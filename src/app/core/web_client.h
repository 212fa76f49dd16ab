#pragma once
// The frame every web client of the application stands on. A web client is a policy
// (time-outs, headers, failure texts, failure type) plus its operations written as
// short calls; the frame does everything between an operation and the HTTP layer:
//
//  - base URL and the three time-outs of the policy (ClientTimeouts; see
//    platform::http::ClientOptions for what each bounds);
//  - the policy's default headers on every request, and the token header (by default
//    "Authorization: Bearer <token>") only when a non-empty token was given;
//  - JSON bodies as JsonBody, written with their members in the order the operation
//    put them in (platform/http/json_body.h), multipart forms as built;
//  - the reply body decoded one way for all clients (decodedBody): JSON when the reply
//    is marked as JSON and parses (or, for a policy that reads JSON whatever the
//    content type, whenever it parses), null when empty, otherwise the body as text;
//  - one failure rule for all clients: a transport failure becomes the policy's
//    failure type (ApiError unless the policy says otherwise) with, in this order, the
//    service's "detail" text of a failed JSON reply, else the policy's text for a
//    receive time-out, for no connection (connect or send time-out, refused, reset,
//    unknown host) or for any other failure (a bad status without a detail included);
//    a policy without a failure type hands the transport failure on unchanged;
//  - object and list replies that fail with TypeFailure when the reply has another
//    kind, so that no operation looks at the wrong shape;
//  - object and list replies read in order (orderedMap, orderedList) for an operation
//    whose reply is shown or kept in the order the service lists its members: the same
//    rules, with every object of the reply a JsonBody in the service's order (reading
//    it: core/json_read.h);
//  - identifiers in paths as one percent-encoded segment (pathSegment);
//  - a 401 reply to a request that carried the token noted, with that token, as a
//    refusal of the signed-in session (core/session_refusal.h: it counts only while the
//    token is the one in use), besides failing as above.
// The frame retries nothing. Failures of requests that cannot be built (a bad MIME type,
// StateError from pathSegment) are raised before anything is sent.
//
// Lifetime: a call keeps what it needs after its request went out (the policy is
// shared with every call in flight), so a client may be dropped while its calls run
// (a provider replaces its client on every sign-in); each call still completes, or
// fails, as the client would have had it.
//
// A new client is a policy plus its operations, each one short call:
//
//     ClientPolicy familyPolicy(const ClientTimeouts &timeouts) {
//         ClientPolicy p;
//         p.timeouts = timeouts;
//         p.headers = appHeaders(); // core/product_config.h
//         p.texts = FailureTexts::single(QStringLiteral("The family circle is out of reach."));
//         return p; // failure type: ApiError
//     }
//
//     class FamilyApi {
//     public:
//         static constexpr ClientTimeouts kTimeouts{.connect = std::chrono::seconds(15)};
//         explicit FamilyApi(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts)
//             : m_web(familyPolicy(timeouts), std::move(baseUrl), std::move(token)) {}
//         QCoro::Task<JsonMap> member(QString id) {
//             QString path = QStringLiteral("/family/") + pathSegment(id);
//             co_return co_await m_web.getMap(std::move(path));
//         }
//         QCoro::Task<JsonMap> rename(QString id, QString name) {
//             QString path = QStringLiteral("/family/") + pathSegment(id);
//             JsonBody body{{"name", name}};
//             co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
//         }
//     private:
//         WebClient m_web;
//     };
//
// An operation is a coroutine, so that an identifier refused by pathSegment fails its
// task like any other failure. (GCC 12: build the arguments of an awaited call as named
// locals and move them in; a temporary inside a co_await expression may be destroyed
// twice.)

#include "core/failures.h"
#include "platform/http/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// The failure of the story, keys and track clients; its text is its detail, always
// ready for display.
class ApiError : public AppFailure {
public:
    explicit ApiError(QString detail) : AppFailure(std::move(detail)) {}
    const QString &detail() const { return message(); }
};

// Replies as the operations hand them on.
using JsonMap = QJsonObject;
using JsonList = QList<QJsonObject>;
// Request bodies: members go out in the order they were put in.
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

// Makes the failure a client throws, from the text chosen for it.
using FailureMaker = std::exception_ptr (*)(const QString &text);

template <typename Failure>
std::exception_ptr failureOf(const QString &text) {
    return std::make_exception_ptr(Failure(text));
}

// Which reply bodies are read as JSON. The story service marks its JSON replies; the
// sign-in requests have always read any body that parses as a JSON object, marked or
// not, and a service that forgets the content type must not lose its "detail" there.
enum class JsonBodies { WhenMarked, WhenTheyParse };

// The texts of failures for which the service gave no "detail" of its own.
struct FailureTexts {
    QString receiveTimeout; // no whole reply within the receive time-out (silence, a stall, a trickle)
    QString noConnection;   // connect or send time-out, refused, reset, unknown host
    QString other;          // a bad status without a detail, a cancelled or broken exchange

    // One text for every case.
    static FailureTexts single(const QString &text) { return {text, text, text}; }
};

// The texts of the product's web clients: "Could not reach Kestrune. Check your
// connection and try again." for everything without a detail of the service's, and
// with `slowReply`, "This is taking longer than expected. Please try again." for a
// receive time-out.
QString noConnectionText();
FailureTexts serviceTexts(bool slowReply);

// A client's three time-outs (see platform::http::ClientOptions for what each bounds);
// 0: no limit. Each client names its own as a constant (`kTimeouts`); tests shorten them.
struct ClientTimeouts {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds send{0};
    std::chrono::milliseconds receive{0};
};

struct ClientPolicy {
    ClientTimeouts timeouts;
    // Sent with every request; a request's own headers replace these.
    QMap<QByteArray, QByteArray> headers;
    // The header that carries the token, and what precedes the token in it.
    QByteArray tokenHeader = "Authorization";
    QByteArray tokenPrefix = "Bearer ";
    FailureTexts texts;
    // nullptr: a transport failure reaches the caller as the HTTP layer reports it
    // (platform::http::HttpFailure), for a caller that tells failures apart itself.
    FailureMaker failure = &failureOf<ApiError>;
    JsonBodies jsonBodies = JsonBodies::WhenMarked;
    // Also take a refusal's text from "detail": {"rejected": "<text>"} when "detail" is
    // not itself a text (a service that nests its reason there).
    bool nestedRejected = false;
    // Set by the client: the token it sends, if any. A 401 reply is then the service's
    // refusal of that token's session (core/session_refusal.h).
    std::optional<QString> sentToken;
};

// The text a transport failure is shown with under `policy` (see the failure rule above).
QString failureText(const ClientPolicy &policy, const platform::http::HttpFailure &failure);

class WebClient {
public:
    // `token` absent or empty: no token header.
    WebClient(ClientPolicy policy, QUrl baseUrl, std::optional<QString> token = std::nullopt);
    ~WebClient();
    WebClient(const WebClient &) = delete;
    WebClient &operator=(const WebClient &) = delete;

    const ClientPolicy &policy() const { return *m_policy; }
    const QUrl &baseUrl() const { return m_http->options().baseUrl; }
    // The token sent, or nothing (an empty token counts as none).
    const std::optional<QString> &token() const { return m_token; }
    platform::http::HttpClient &http() { return *m_http; }

    // Runs one request: the decoded reply body (null for an empty one), or the policy's
    // failure.
    QCoro::Task<QJsonValue> send(platform::http::Request request);
    // The same, for a reply that must be an object; TypeFailure for any other kind.
    QCoro::Task<JsonMap> map(platform::http::Request request);
    // The same, for a reply that must be a list of objects; TypeFailure otherwise.
    QCoro::Task<JsonList> list(platform::http::Request request);
    // The same as map, with the members of every object of the reply in the order the
    // service listed them.
    QCoro::Task<JsonBody> orderedMap(platform::http::Request request);
    // The same as list, each object of the reply with its members in the service's order.
    QCoro::Task<QList<JsonBody>> orderedList(platform::http::Request request);
    // The same, for a reply read as raw bytes (whatever its type).
    QCoro::Task<QByteArray> bytes(platform::http::Request request);
    // A GET of a full http(s) URL outside the base URL, read as raw bytes, with this
    // client's time-outs and failure rule but none of its headers, except the token
    // header when the URL has the base URL's origin (scheme, host and port): the
    // token never leaves the API's origin.
    QCoro::Task<QByteArray> bytesAt(QUrl url);

    // The calls every client makes, on a path beneath the base URL: GET for an object
    // or a list, POST without a body, a JSON body or a multipart form for an object.
    // `method` is a literal ("POST", "PUT"), so that no temporary is made inside an
    // awaited call.
    QCoro::Task<JsonMap> getMap(QString path);
    QCoro::Task<JsonList> getList(QString path);
    QCoro::Task<JsonBody> getOrderedMap(QString path);
    QCoro::Task<JsonMap> postBare(QString path);
    QCoro::Task<JsonMap> sendJson(const char *method, QString path, JsonBody body);
    QCoro::Task<JsonMap> sendForm(const char *method, QString path, platform::http::Multipart form);

    // The text a transport failure is shown with under this client's policy.
    QString failureText(const platform::http::HttpFailure &failure) const { return ::failureText(*m_policy, failure); }

private:
    // Shared with every call in flight, which outlives the client when it is dropped.
    std::shared_ptr<const ClientPolicy> m_policy;
    std::optional<QString> m_token;
    std::unique_ptr<platform::http::HttpClient> m_http;
};

// Requests as operations write them: `path` is relative to the base URL and holds
// identifiers only through pathSegment; a JSON body or a multipart form as the body.
platform::http::Request webRequest(QByteArray method, QString path);
platform::http::Request jsonRequest(QByteArray method, QString path, JsonBody body);
platform::http::Request formRequest(QByteArray method, QString path, platform::http::Multipart form);

// A reply body as every client reads it: JSON when the reply is marked as JSON (or,
// with JsonBodies::WhenTheyParse, is not marked) and parses, null when the body is
// empty (or only blanks), otherwise the body as text.
QJsonValue decodedBody(const platform::http::Response &response, JsonBodies json = JsonBodies::WhenMarked);
// The same rule, with every object of the body in the order the reply lists its members.
JsonBodyValue decodedOrderedBody(const platform::http::Response &response, JsonBodies json = JsonBodies::WhenMarked);

// The service's own explanation of a refusal: the "detail" member of a JSON object
// reply when it is a text, kept word for word. Nothing for any other reply.
std::optional<QString> serviceDetail(const platform::http::Response &response,
                                     JsonBodies json = JsonBodies::WhenMarked);

// An identifier as one percent-encoded path segment. Throws StateError for an empty
// one, and for "." and "..", which no HTTP path can carry as a segment of their own
// (they are dot segments, also when percent-encoded).
QString pathSegment(const QString &id);
