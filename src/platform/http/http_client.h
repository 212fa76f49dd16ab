#pragma once
// HTTP client with per-client base options: base URL, default headers, request
// interceptors, JSON and multipart bodies, and separate connect, send and receive
// time-outs. A reply with a status outside 200..299 is a failure that carries the
// reply's status and body.
//
// Time-outs, each measured on its own phase of one request (0 means no limit):
//  - connect: from the moment the request is started (and again from each new
//    connection attempt the network layer makes for it) until the connection, TLS
//    handshake included, is ready to carry the request;
//  - send:    from then until the request, headers and whole body, has been handed to
//    the connection;
//  - receive: from then (for a request with a body, from the moment the whole body
//    has been handed on) until the reply has ended, its last byte included. It does
//    not restart as parts of the reply arrive: a peer that answers one byte every few
//    seconds fails the request as one that never answers does (same kind, same text),
//    so the limit is the longest a request waits for its whole reply, long downloads
//    included.
// A request whose limit runs out is aborted and fails with HttpFailure of kind
// ConnectTimeout, SendTimeout or ReceiveTimeout. Requests go over HTTP/1.1, whose
// channel reports the signals the phases follow (QNetworkReply::socketStartedConnecting,
// uploadProgress, requestSent and the reply's data).
//
// Plain http is refused before anything is sent unless the host is a loopback address
// or ClientOptions::allowPlainHttp is set; the same rule applies to the target of a
// redirect. Only http and https URLs are accepted.
//
// Credentials stay with the base URL's origin (scheme, host and port). A client carries
// the API's credentials in its headers (a bearer token in the default headers, others
// added by interceptors) and they go with every request it sends, so the client makes
// sure no request leaves that origin:
//  - A request's path is a URL reference resolved beneath the base URL ("/profile"
//    under "https://host/v1" or "https://host/v1/" is "https://host/v1/profile"). A path
//    whose result is not beneath the base (another scheme, user, host or port, a path
//    outside the base's path, a "." or ".." segment left in it) is refused with
//    HttpFailure of kind Other before anything is sent, so a path made from a
//    reply's text cannot send the token elsewhere.
//  - The client follows redirects itself (at most 20 steps), since the network layer
//    would copy every header, Authorization included, and for 307 and 308 the body, to
//    whatever place a Location names. A redirect is followed only within the request's
//    origin, where the headers and, for 307 and 308, the body go with it (303, and 301
//    or 302 after a POST, repeat the request as GET without a body). A redirect to any
//    other origin is refused: the request fails with HttpFailure of kind Connection
//    and nothing is sent to the target. (Following it without the credentials would hand a
//    different request to a place the caller never chose; refusing keeps the rule
//    simple: whatever the client sends, only its own origin receives.)
// URLs from replies that lie elsewhere (media, links) are not for this client: fetch
// them with a plain request, without credentials (see isHttpUrl, isSameOrigin).
//
// Destroying the client does not cancel requests in flight: each request keeps the
// underlying network manager alive until it completes, and its awaiting coroutine
// receives the reply (or failure) as usual.
//
// The network manager, its connections' thread with it, goes with the application object
// all the same, whoever still holds the client then (a child of the application object
// holds it until after that): see deleteAtApplicationEnd(). A request still
// in flight at that moment is dropped with it and its awaiting coroutine is never resumed:
// it stays suspended as the process ends, and nothing of it runs again. A request sent
// after that fails at once with HttpFailure of kind Cancelled, nothing sent.

#include "platform/http/json_body.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QNetworkAccessManager;

namespace platform::http {

class NetworkManager;

struct ClientOptions {
    QUrl baseUrl;                                // e.g. https://host/v1; request paths resolve beneath it
    std::chrono::milliseconds connectTimeout{0}; // 0: no limit
    std::chrono::milliseconds sendTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    QMap<QByteArray, QByteArray> headers; // default headers of every request
    // Plain http is refused unless the host is a loopback address; set for a peer that
    // only speaks plain http.
    bool allowPlainHttp = false;
};

struct MultipartFile {
    QString field;
    QByteArray bytes;
    QString fileName;
    QString mimeType; // "type/subtype", optionally with parameters; checked by isValidMimeType
};

// A multipart/form-data body: text fields first, then the file parts, each in order.
struct Multipart {
    QList<QPair<QString, QString>> fields;
    QList<MultipartFile> files;
};

struct Request {
    QByteArray method = "GET";
    QString path;                         // beneath the base URL (percent-encoded segments); see above
    QUrlQuery query;                      // items added after any query the path holds; values as plain text
    QMap<QByteArray, QByteArray> headers; // replace default and interceptor headers of the same name
    // No body, a JSON body (a Qt value, or a JsonBody that keeps its members in the order
    // they were put in), a multipart form, or raw bytes with a content type. A JSON or
    // raw body's type replaces a default Content-Type, not one set by an interceptor or
    // in `headers`; a multipart body always sends its own (with the boundary).
    std::variant<std::monostate, QJsonValue, JsonBody, Multipart, std::pair<QByteArray, QByteArray>> body;
};

struct Response {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QUrl url;

    // The body parsed as JSON; an empty body gives a null value. Throws FormatFailure
    // when the body is not JSON.
    QJsonValue json() const;
    // The same, with every object's members in the order the reply lists them
    // (JsonBodyValue::parse).
    JsonBodyValue orderedJson() const;
    // True when the reply's Content-Type marks it as JSON (application/json or a
    // "+json" type).
    bool isJson() const;
};

enum class FailureKind {
    ConnectTimeout, // no connection (or TLS handshake) within the connect time-out
    SendTimeout,    // the request, body included, not sent within the send time-out
    ReceiveTimeout, // no whole reply within the receive time-out once sent
    BadResponse,    // a reply with a status outside 200..299 (response is set)
    Connection,     // no connection, refused, reset, DNS, TLS failure; plain http refused
    Cancelled,      // the reply was aborted by someone other than the time-outs; sent at the application's end
    Other,          // unsupported URL, unusable header, protocol breakdown, redirect loop
};

// The enumerator's name, e.g. "ReceiveTimeout".
const char *failureKindName(FailureKind kind);

// A transport failure of the HTTP layer.
//
// requestSent() tells whether the peer may have acted on the request: true when the
// request, head and whole body, had been handed to the connection (or a reply had begun)
// before it failed; a reply with a failing status (BadResponse) counts too. False when
// it failed before that: no connection (refused, host not found, TLS failure), the
// connect or send time-out, a request refused before anything was sent. A caller that
// must not do twice what the peer did once (a create) tells "it never arrived" from "its
// answer never came" by it.
class HttpFailure : public std::exception {
public:
    HttpFailure(FailureKind kind, QString message, std::optional<Response> response = std::nullopt,
                bool requestSent = false);
    FailureKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const std::optional<Response> &response() const { return m_response; }
    bool requestSent() const { return m_requestSent || m_response.has_value(); }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    FailureKind m_kind;
    QString m_message;
    std::optional<Response> m_response;
    bool m_requestSent;
    std::string m_utf8;
};

// A value that does not have the expected form: a reply body that is not valid JSON,
// or a file part whose MIME type does not parse (raised before anything is sent).
class FormatFailure : public std::exception {
public:
    explicit FormatFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// May change a request before it is sent (add headers, rewrite the path). Runs after
// the default headers were applied and before the request's own headers.
using Interceptor = std::function<void(Request &)>;

class HttpClient {
public:
    explicit HttpClient(ClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const ClientOptions &options() const { return m_options; }
    void addInterceptor(Interceptor i);

    // Sends the request; completes with the reply for a 2xx status, else throws
    // HttpFailure. Headers, interceptors and the body are resolved when send() is
    // called; a request that cannot be built (FormatFailure for a bad MIME type,
    // HttpFailure for a refused URL) fails without anything being sent.
    // Must be awaited on the thread that owns the client.
    QCoro::Task<Response> send(Request request);

    // The full URL a request would go to (base URL + path + query). Throws HttpFailure
    // (kind Other) for a path that leaves the base URL.
    QUrl urlFor(const Request &request) const;

private:
    ClientOptions m_options;
    QList<Interceptor> m_interceptors;
    // Made by the first send(); shared with the requests in flight, which keep it after
    // the client is gone. Holds no manager once that was deleted as the application
    // object went.
    std::shared_ptr<NetworkManager> m_nam;
};

// Deletes `manager`, if it is still there, as the application object goes: a post
// routine, which the application object runs first thing in its destructor. A network
// manager runs its connections on a thread of its own, and deleting it ends that thread
// and waits for it. One left for an event loop that never turns again (a deleteLater()
// as the program ends), or to a holder among the application object's children (deleted
// after the routine, with a client one of them keeps for the whole run), would keep that
// thread running while the application object is torn down: a reply or a peer's close
// landing then is handed to a half-destroyed application, and the process crashes on
// its way out. Every manager the application makes is given here as it is made
// (HttpClient gives its own), so whoever holds it must tell that it may be gone (a
// QPointer). Its requests in flight are deleted with it, without their finished()
// signal. UI thread only.
void deleteAtApplicationEnd(QNetworkAccessManager *manager);

// Aborts every request of every client in flight now: each fails with HttpFailure of
// kind Cancelled, its awaiting coroutine going on from there (within this call, or from
// the event loop). For the application's end: what a person began and the application
// waits for before its process ends (a write to this device) must not wait on the
// service, whose answer may take its whole time-outs or never come. Gives how many were
// in flight (none once the application object went: those still out were dropped with
// their managers, see deleteAtApplicationEnd). UI thread only.
int abortRequestsInFlight();

// Runs this thread's events (user input aside) until every request in flight has gone
// out whole (its body handed to the connection, or its reply begun) or ended, for at most
// `limit`; true when all did. The connection's own thread reports a request's progress
// a moment after the peer may have it: a request aborted before that report arrives
// fails as one that never went out (HttpFailure::requestSent()). Called before
// abortRequestsInFlight() by an end that must tell which requests may have been taken.
// UI thread only.
bool hearFromRequestsInFlight(std::chrono::milliseconds limit);

// True for an absolute http or https URL with a host: the only URLs that the
// application fetches, also when a reply names them.
bool isHttpUrl(const QUrl &url);

// True when both URLs are absolute and have the same origin: scheme, host (in any
// letter case) and port (the scheme's default port when none is written).
bool isSameOrigin(const QUrl &a, const QUrl &b);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString &host);

// True for an RFC 9110 token character (letters, digits and !#$%&'*+-.^_`|~).
bool isTokenChar(char16_t c);

// True when `mimeType` parses as a media type: type "/" subtype, both RFC 9110 tokens,
// optionally followed by ";" parameters (token "=" token or quoted string).
bool isValidMimeType(const QString &mimeType);

} // namespace platform::http
