#include "platform/http/http_client.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace platform::http {

// A client's network manager, shared by the client and its requests in flight. Given to
// deleteAtApplicationEnd() as it is made: a client may be held until after the
// application object's post routines ran (by one of its children), and its manager must
// go with the application object all the same. Otherwise deleted from the event loop once
// the last holder lets go, which may be inside one of the manager's own signals (a
// request's coroutine ends in its reply's finished()). Holds nothing once the manager was
// deleted either way. UI thread only.
class NetworkManager {
public:
    NetworkManager() : m_manager(new QNetworkAccessManager) { deleteAtApplicationEnd(m_manager); }
    ~NetworkManager() {
        if (m_manager) m_manager->deleteLater();
    }
    NetworkManager(const NetworkManager &) = delete;
    NetworkManager &operator=(const NetworkManager &) = delete;

    // Null once deleted as the application object went.
    QNetworkAccessManager *get() const { return m_manager; }

private:
    QPointer<QNetworkAccessManager> m_manager;
};

namespace {

// ---------------------------------------------------------------------------
// Network managers at the application's end (see deleteAtApplicationEnd())

// The managers to delete as the application object goes and not yet deleted (the UI
// thread's alone). Never freed: a client may let go of its manager during the statics'
// destruction, after the routine ran.
QList<QPointer<QNetworkAccessManager>> &managersToDelete() {
    static auto *list = new QList<QPointer<QNetworkAccessManager>>;
    return *list;
}

// The application object whose end runs the routine (it is registered with that object),
// and whether it ran: from then on, until another application object is made, no client
// makes or uses a manager (HttpClient::send). Never freed, as the managers' list.
QPointer<QCoreApplication> &routineOwner() {
    static auto *owner = new QPointer<QCoreApplication>;
    return *owner;
}
bool managersDeleted = false;

// True once the routine of the application object there is (or was, the process ending
// without one) has deleted the managers.
bool managersGone() {
    const QCoreApplication *app = QCoreApplication::instance();
    return managersDeleted && (!app || app == routineOwner());
}

void deleteManagersLeft() {
    managersDeleted = true;
    const QList<QPointer<QNetworkAccessManager>> left = std::exchange(managersToDelete(), {});
    for (const QPointer<QNetworkAccessManager> &manager : left) delete manager.data();
}

// The replies of every request in flight (the UI thread's alone), for
// abortRequestsInFlight(). Never freed, as the managers' list.
QList<QPointer<QNetworkReply>> &repliesInFlight() {
    static auto *list = new QList<QPointer<QNetworkReply>>;
    return *list;
}

// The property a reply carries once its request went out whole, or its reply began: the
// peer may act on it (Watch::markSent).
constexpr auto kSentProperty = "platform.http.sent";

// The frames of the requests awaiting their reply now (the UI thread's alone). One whose
// manager was deleted as the application object went (deleteAtApplicationEnd) is never
// resumed: its frame, and those of the callers awaiting it, are never freed. Its entry
// stays, so that they are kept on purpose to the process's end rather than lost (as a
// leak checker would count them). Never freed, as the managers' list.
QList<void *> &framesAwaitingReplies() {
    static auto *list = new QList<void *>;
    return *list;
}

// `co_await OwnFrame{}` gives the running coroutine's handle; it goes on at once.
struct OwnFrame {
    std::coroutine_handle<> frame;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> running) noexcept {
        frame = running;
        return false;
    }
    std::coroutine_handle<> await_resume() const noexcept { return frame; }
};

bool wasSent(const QNetworkReply *reply) { return reply->property(kSentProperty).toBool(); }

bool isSettled(const QPointer<QNetworkReply> &reply) { return !reply || reply->isFinished() || wasSent(reply); }

// ---------------------------------------------------------------------------
// Text rules

bool isToken(QByteArrayView bytes) {
    if (bytes.isEmpty()) return false;
    for (char c : bytes)
        if (!isTokenChar(char16_t(uchar(c)))) return false;
    return true;
}

// A header value may not break out of its line.
bool isSafeHeaderValue(const QByteArray &value) {
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

bool sameName(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Sets a header, replacing any header of the same name in another letter case.
void putHeader(QMap<QByteArray, QByteArray> &headers, const QByteArray &name, const QByteArray &value) {
    for (auto it = headers.begin(); it != headers.end();) {
        if (sameName(it.key(), name)) it = headers.erase(it);
        else ++it;
    }
    headers.insert(name, value);
}

void dropHeader(QMap<QByteArray, QByteArray> &headers, const QByteArray &name) {
    for (auto it = headers.begin(); it != headers.end();) {
        if (sameName(it.key(), name)) it = headers.erase(it);
        else ++it;
    }
}

bool hasHeader(const QMap<QByteArray, QByteArray> &headers, const QByteArray &name) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (sameName(it.key(), name)) return true;
    return false;
}

std::optional<QByteArray> headerValue(const QMap<QByteArray, QByteArray> &headers, const QByteArray &name) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (sameName(it.key(), name)) return it.value();
    return std::nullopt;
}

QString shownUrl(const QUrl &url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// ---------------------------------------------------------------------------
// URL and bodies

int effectivePort(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

// The base URL as a folder: without query or fragment, its path ending in "/", so that
// references resolve beneath it.
QUrl baseFolder(const QUrl &base) {
    QUrl folder = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString path = folder.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) folder.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
    return folder;
}

// True when `url` lies beneath `folder` (a baseFolder): the same scheme, user, host and
// port, a path that starts with the folder's path (or is the folder without its final
// "/"), and no "." or ".." segment left in it, also not a percent-encoded one, which a
// server may still read as a step up.
bool isBeneath(const QUrl &url, const QUrl &folder) {
    if (!url.isValid() || url.isRelative()) return false;
    if (url.scheme().toLower() != folder.scheme().toLower()) return false;
    if (url.userInfo(QUrl::FullyEncoded) != folder.userInfo(QUrl::FullyEncoded)) return false;
    if (url.host().compare(folder.host(), Qt::CaseInsensitive) != 0) return false;
    if (effectivePort(url) != effectivePort(folder)) return false;
    const QString path = url.path(QUrl::FullyEncoded);
    const QString top = folder.path(QUrl::FullyEncoded);
    if (!path.startsWith(top) && path + QLatin1Char('/') != top) return false;
    const auto segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment.toLatin1());
        if (decoded == "." || decoded == "..") return false;
    }
    return true;
}

// The request's URL: `path` is a URL reference resolved beneath the base. A path that
// starts with one "/" is written from the base ("/profile" under ".../v1" or ".../v1/"
// is ".../v1/profile"); any other reference resolves as URL references do, and one
// whose result is not beneath the base (another scheme, user, host or port, a path
// outside the base's) is refused with HttpFailure.
QUrl composeUrl(const QUrl &base, const QString &path, const QUrlQuery &query) {
    QUrl url = base;
    if (!path.isEmpty()) {
        const QUrl folder = baseFolder(base);
        QString reference = path;
        if (reference.startsWith(QLatin1Char('/')) && !reference.startsWith(QLatin1String("//")))
            reference.prepend(QLatin1Char('.'));
        url = folder.resolved(QUrl(reference, QUrl::TolerantMode));
        if (!isBeneath(url, folder))
            throw HttpFailure(FailureKind::Other, QStringLiteral("The request path \"%1\" leaves the base URL %2")
                                                      .arg(path.section(QLatin1Char('?'), 0, 0), shownUrl(base)));
    }
    if (!query.isEmpty()) {
        QString encoded = url.query(QUrl::FullyEncoded);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        for (const auto &[key, value] : items) {
            if (!encoded.isEmpty()) encoded += QLatin1Char('&');
            encoded += QString::fromLatin1(QUrl::toPercentEncoding(key));
            encoded += QLatin1Char('=');
            encoded += QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        url.setQuery(encoded, QUrl::TolerantMode);
    }
    return url;
}

// Whether a request may go to `url` at all: http(s) with a host, and plain http only
// to a loopback host unless the client allows it. Throws HttpFailure otherwise.
void checkDestination(const QUrl &url, bool allowPlainHttp) {
    if (!url.isValid() || url.host().isEmpty())
        throw HttpFailure(FailureKind::Other, QStringLiteral("Invalid request URL: %1").arg(shownUrl(url)));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return;
    if (scheme != QLatin1String("http"))
        throw HttpFailure(FailureKind::Other,
                          QStringLiteral("Unsupported URL scheme \"%1\": %2").arg(scheme, shownUrl(url)));
    if (!allowPlainHttp && !isLoopbackHost(url.host()))
        throw HttpFailure(FailureKind::Connection, QStringLiteral("Refused to send a request over plain http to %1; "
                                                                  "only https is allowed for hosts other than loopback")
                                                       .arg(url.host()));
}

QByteArray encodeJson(const QJsonValue &value) {
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: written as the one element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// A name or file name inside a Content-Disposition header: quotes and line breaks are
// percent-encoded, as browsers send them.
QByteArray dispositionText(const QString &text) {
    QByteArray out = text.toUtf8();
    out.replace('%', "%25"); // keeps the encoding below unambiguous
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

std::unique_ptr<QHttpMultiPart> buildMultipart(const Multipart &form) {
    for (const MultipartFile &file : form.files) {
        if (!isValidMimeType(file.mimeType))
            throw FormatFailure(
                QStringLiteral("Invalid media type \"%1\" for file part \"%2\"").arg(file.mimeType, file.field));
    }
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : form.fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + dispositionText(name) + "\"");
        part.setBody(value.toUtf8());
        multipart->append(part);
    }
    for (const MultipartFile &file : form.files) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + dispositionText(file.field) +
                                                     "\"; filename=\"" + dispositionText(file.fileName) + "\"");
        part.setRawHeader("Content-Type", file.mimeType.trimmed().toLatin1());
        part.setBody(file.bytes);
        multipart->append(part);
    }
    return multipart;
}

// ---------------------------------------------------------------------------
// One request, ready to go

struct Prepared {
    QNetworkRequest request;
    QByteArray method;
    enum class Body { None, Bytes, Form } body = Body::None;
    QByteArray bytes;
    std::unique_ptr<QHttpMultiPart> form;
    std::optional<Multipart> formSource; // the form is built anew for each step of a redirect
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds sendTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    bool allowPlainHttp = false;
};

QNetworkReply *startReply(QNetworkAccessManager &nam, Prepared &p) {
    const QByteArray verb = p.method.toUpper();
    if (p.body == Prepared::Body::Form) return nam.sendCustomRequest(p.request, p.method, p.form.get());
    if (p.body == Prepared::Body::Bytes && !p.bytes.isEmpty())
        return nam.sendCustomRequest(p.request, p.method, p.bytes);
    // No body (or an empty one). Methods that usually carry a body say "Content-Length:
    // 0"; the length is given as a header rather than as an empty upload, for which
    // Qt 6.4 reports neither upload progress nor requestSent.
    if (verb == "GET") return nam.get(p.request);
    if (verb == "HEAD") return nam.head(p.request);
    QNetworkRequest request = p.request;
    if (p.body == Prepared::Body::Bytes || verb == "POST" || verb == "PUT" || verb == "PATCH")
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    return nam.sendCustomRequest(request, p.method);
}

// ---------------------------------------------------------------------------
// Time-outs by phase

struct Watch {
    enum class Phase { Connecting, Sending, Receiving, Done };
    Phase phase = Phase::Connecting;
    std::optional<FailureKind> expired;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds sendTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    bool hasBody = false;  // the request uploads a body of one or more bytes
    bool bodySent = false; // ...and it was written completely
    // The whole request went out, or a reply began (kSentProperty). Said by those
    // signals alone: the network layer also reports metadata and progress of a request
    // that failed before it was sent.
    void markSent() {
        if (reply) reply->setProperty(kSentProperty, true);
    }
    QPointer<QTimer> timer;
    QPointer<QNetworkReply> reply;

    void arm(std::chrono::milliseconds limit) {
        if (!timer) return;
        if (limit.count() > 0) timer->start(limit);
        else timer->stop();
    }
    void connecting() {
        if (phase == Phase::Done) return;
        phase = Phase::Connecting;
        arm(connectTimeout);
    }
    void connected() {
        if (phase != Phase::Connecting) return;
        phase = Phase::Sending;
        arm(sendTimeout);
    }
    // The request went out, or its reply began: starts the receive limit, which then
    // runs until the reply has ended, however its bytes are spread. (A reply that keeps
    // a request alive by trickling in must not hold it for ever.)
    void receiving() {
        if (phase == Phase::Done || phase == Phase::Receiving) return;
        phase = Phase::Receiving;
        arm(receiveTimeout);
    }
    void expire() {
        if (phase == Phase::Done) return;
        switch (phase) {
        case Phase::Connecting:
            expired = FailureKind::ConnectTimeout;
            break;
        case Phase::Sending:
            expired = FailureKind::SendTimeout;
            break;
        default:
            expired = FailureKind::ReceiveTimeout;
            break;
        }
        phase = Phase::Done;
        if (reply) reply->abort();
    }
    void finish() {
        phase = Phase::Done;
        if (timer) timer->stop();
    }
};

void watchReply(QNetworkReply *reply, const std::shared_ptr<Watch> &watch) {
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    watch->timer = timer;
    watch->reply = reply;

    // Every connection below uses the timer as context, so none outlives the reply.
    QObject::connect(timer, &QTimer::timeout, timer, [watch] { watch->expire(); });
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, timer, [watch] { watch->connecting(); });
#if QT_CONFIG(ssl)
    QObject::connect(reply, &QNetworkReply::encrypted, timer, [watch] { watch->connected(); });
#endif
    // Qt 6.4 reports requestSent once the request's head (and the first part of its
    // body) has been written, and upload progress as the body goes out; either means
    // the connection (TLS handshake included) is up. The request is sent when its body
    // is written completely, or, without a body, at requestSent. (Each step of a
    // redirect is a reply of its own, watched afresh.)
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, [watch](qint64 sent, qint64 total) {
        watch->connected();
        if (watch->hasBody && total > 0 && sent >= total) {
            watch->bodySent = true;
            watch->markSent();
            watch->receiving();
        }
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer, [watch] {
        watch->connected();
        if (!watch->hasBody || watch->bodySent) {
            watch->markSent();
            watch->receiving();
        }
    });
    // A reply that begins before the body is out (an early refusal) starts the receive
    // limit there; later bytes of the reply no longer move it.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [watch, reply] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) watch->markSent();
        watch->receiving();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, [watch](qint64 received, qint64) {
        if (received > 0) watch->markSent();
        watch->receiving();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, timer, [watch, reply] {
        if (reply->bytesAvailable() > 0) watch->markSent();
        watch->receiving();
    });

    watch->connecting();
}

bool isNetworkLayerError(QNetworkReply::NetworkError e) {
    const int code = int(e);
    return (code >= 1 && code <= 99) || (code >= 101 && code <= 199);
}

QString expiredText(FailureKind kind, const Prepared &p, const QUrl &url) {
    switch (kind) {
    case FailureKind::ConnectTimeout:
        return QStringLiteral("No connection to %1 within %2 ms").arg(url.host()).arg(p.connectTimeout.count());
    case FailureKind::SendTimeout:
        return QStringLiteral("The request to %1 was not sent within %2 ms")
            .arg(shownUrl(url))
            .arg(p.sendTimeout.count());
    default:
        return QStringLiteral("No reply from %1 within %2 ms").arg(shownUrl(url)).arg(p.receiveTimeout.count());
    }
}

QCoro::Task<Response> failWith(std::exception_ptr failure) {
    std::rethrow_exception(failure);
    co_return Response{};
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a redirect from `from` (a step of a request to `origin`) to `target` may not be
// followed; empty when it may.
QString redirectRefusal(const QUrl &origin, const QUrl &from, const QUrl &target, bool allowPlainHttp) {
    if (from.scheme().toLower() == QLatin1String("https") && target.scheme().toLower() != QLatin1String("https"))
        return QStringLiteral("it leaves https");
    if (!isSameOrigin(target, origin)) return QStringLiteral("it leaves the origin of the request");
    try {
        checkDestination(target, allowPlainHttp);
    } catch (const HttpFailure &) {
        return QStringLiteral("the target is not allowed");
    }
    return {};
}

// Turns `p` into the next step of a redirect to `target`, as the status asks: 303, and
// 301 or 302 after a POST, repeat the request as GET (HEAD stays HEAD) without a body;
// any other repeats method, headers and body.
void followRedirect(Prepared &p, int status, const QUrl &target) {
    const QByteArray verb = p.method.toUpper();
    const bool asGet = (status == 303 && verb != "HEAD") || ((status == 301 || status == 302) && verb == "POST");
    if (asGet) {
        p.method = "GET";
        p.body = Prepared::Body::None;
        p.bytes.clear();
        p.form.reset();
        p.formSource.reset();
        p.request.setRawHeader("Content-Type", QByteArray());
        p.request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        p.request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
    }
    p.request.setUrl(target);
}

// Redirects are followed here rather than by Qt, which copies every header of the
// request (Authorization included) and, for 307 and 308, the body to whatever place
// the Location names. Each step is checked before it is sent: it must keep the
// request's origin (and https, and the plain-http rule).
constexpr int kMaxRedirects = 20;

HttpFailure notSentAtTheEnd(const QUrl &url) {
    return HttpFailure(FailureKind::Cancelled,
                       QStringLiteral("The application is ending: the request to %1 was not sent").arg(shownUrl(url)));
}

QCoro::Task<Response> perform(std::shared_ptr<NetworkManager> nam, std::unique_ptr<Prepared> p) {
    const std::coroutine_handle<> frame = co_await OwnFrame{};
    const QUrl origin = p->request.url();
    for (int redirects = 0;; ++redirects) {
        const QUrl url = p->request.url();
        QNetworkAccessManager *manager = nam->get();
        if (!manager) throw notSentAtTheEnd(url);
        if (!p->form && p->formSource) p->form = buildMultipart(*p->formSource);
        QNetworkReply *reply = startReply(*manager, *p);
        if (p->form) p->form.release()->setParent(reply); // lives as long as the reply reads it

        auto watch = std::make_shared<Watch>();
        watch->connectTimeout = p->connectTimeout;
        watch->sendTimeout = p->sendTimeout;
        watch->receiveTimeout = p->receiveTimeout;
        watch->hasBody = p->body == Prepared::Body::Form || (p->body == Prepared::Body::Bytes && !p->bytes.isEmpty());
        watchReply(reply, watch);

        repliesInFlight().append(reply);
        framesAwaitingReplies().append(frame.address());
        co_await reply;
        framesAwaitingReplies().removeOne(frame.address());
        repliesInFlight().removeAll(reply);
        repliesInFlight().removeAll(nullptr);
        watch->finish();

        Response response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        response.status = status.isValid() ? status.toInt() : 0;
        response.url = reply->url();
        for (const auto &[name, value] : reply->rawHeaderPairs()) {
            const QByteArray key = name.toLower();
            if (response.headers.contains(key)) response.headers[key] += ", " + value;
            else response.headers.insert(key, value);
        }
        if (reply->isOpen()) response.body = reply->readAll();
        const QNetworkReply::NetworkError error = reply->error();
        const QString errorText = reply->errorString();
        const bool sent = wasSent(reply);
        reply->deleteLater();

        if (watch->expired)
            throw HttpFailure(*watch->expired, expiredText(*watch->expired, *p, url), std::nullopt, sent);

        if (status.isValid() && !isNetworkLayerError(error)) {
            const QByteArray location = response.headers.value("location").trimmed();
            if (isRedirectStatus(response.status) && !location.isEmpty()) {
                const QUrl target = url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
                const QString refusal = redirectRefusal(origin, url, target, p->allowPlainHttp);
                if (!refusal.isEmpty())
                    throw HttpFailure(FailureKind::Connection, QStringLiteral("Refused a redirect from %1 to %2: %3")
                                                                   .arg(shownUrl(url), shownUrl(target), refusal));
                if (redirects >= kMaxRedirects)
                    throw HttpFailure(FailureKind::Other,
                                      QStringLiteral("Too many redirects from %1").arg(shownUrl(origin)));
                followRedirect(*p, response.status, target);
                continue;
            }
            if (response.status >= 200 && response.status <= 299) co_return response;
            QString message = QStringLiteral("HTTP %1 from %2").arg(response.status).arg(shownUrl(response.url));
            throw HttpFailure(FailureKind::BadResponse, std::move(message), std::move(response));
        }

        FailureKind kind = isNetworkLayerError(error) ? FailureKind::Connection : FailureKind::Other;
        if (error == QNetworkReply::OperationCanceledError) kind = FailureKind::Cancelled;
        throw HttpFailure(kind, QStringLiteral("Request to %1 failed: %2").arg(shownUrl(url), errorText), std::nullopt,
                          sent);
    }
}

} // namespace

// ---------------------------------------------------------------------------

int abortRequestsInFlight() {
    const QList<QPointer<QNetworkReply>> inFlight = repliesInFlight();
    int aborted = 0;
    for (const QPointer<QNetworkReply> &reply : inFlight) {
        if (!reply || reply->isFinished()) continue;
        ++aborted;
        reply->abort(); // its coroutine may go on (and start others) from here
    }
    return aborted;
}

bool hearFromRequestsInFlight(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    const auto allSettled = [] {
        const QList<QPointer<QNetworkReply>> inFlight = repliesInFlight();
        return std::all_of(inFlight.begin(), inFlight.end(), isSettled);
    };
    if (allSettled()) return true;
    QTimer wake; // so that the wait below ends by the deadline
    wake.start(10);
    while (!allSettled() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    return allSettled();
}

void deleteAtApplicationEnd(QNetworkAccessManager *manager) {
    // Once for each application object: its destructor runs the routines registered with
    // it, then forgets them, and a program may make another one after it.
    if (QCoreApplication *app = QCoreApplication::instance(); app && routineOwner() != app) {
        routineOwner() = app;
        managersDeleted = false;
        qAddPostRoutine(deleteManagersLeft);
    }
    QList<QPointer<QNetworkAccessManager>> &managers = managersToDelete();
    managers.removeAll(nullptr); // those deleted meanwhile
    if (!managers.contains(manager)) managers.append(manager);
}

const char *failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::ConnectTimeout:
        return "ConnectTimeout";
    case FailureKind::SendTimeout:
        return "SendTimeout";
    case FailureKind::ReceiveTimeout:
        return "ReceiveTimeout";
    case FailureKind::BadResponse:
        return "BadResponse";
    case FailureKind::Connection:
        return "Connection";
    case FailureKind::Cancelled:
        return "Cancelled";
    case FailureKind::Other:
        return "Other";
    }
    return "?";
}

HttpFailure::HttpFailure(FailureKind kind, QString message, std::optional<Response> response, bool requestSent)
    : m_kind(kind), m_message(std::move(message)), m_response(std::move(response)), m_requestSent(requestSent),
      m_utf8(m_message.toStdString()) {}

QJsonValue Response::json() const {
    const QByteArray text = body.trimmed();
    if (text.isEmpty()) return QJsonValue(QJsonValue::Null);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError) {
        if (doc.isObject()) return doc.object();
        if (doc.isArray()) return doc.array();
    }
    // A scalar (text, number, true, false, null) is read as the only element of an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1 &&
        !text.startsWith('[') && !text.startsWith('{'))
        return wrapped.array().first();
    throw FormatFailure(QStringLiteral("The reply from %1 is not valid JSON").arg(shownUrl(url)));
}

JsonBodyValue Response::orderedJson() const {
    if (body.trimmed().isEmpty()) return JsonBodyValue(nullptr);
    QString reason;
    if (std::optional<JsonBodyValue> value = JsonBodyValue::parse(body, &reason)) return std::move(*value);
    throw FormatFailure(QStringLiteral("The reply from %1 is not valid JSON").arg(shownUrl(url)));
}

bool Response::isJson() const {
    const QByteArray type = headers.value("content-type").split(';').first().trimmed().toLower();
    return type == "application/json" || (type.startsWith("application/") && type.endsWith("+json"));
}

HttpClient::HttpClient(ClientOptions options) : m_options(std::move(options)) {}

HttpClient::~HttpClient() = default;

void HttpClient::addInterceptor(Interceptor i) { m_interceptors.append(std::move(i)); }

QUrl HttpClient::urlFor(const Request &request) const {
    return composeUrl(m_options.baseUrl, request.path, request.query);
}

QCoro::Task<Response> HttpClient::send(Request request) {
    auto prepared = std::make_unique<Prepared>();
    try {
        Request work = request;
        work.headers = m_options.headers;
        for (const Interceptor &interceptor : m_interceptors) interceptor(work);
        // A body's own content type replaces a default Content-Type, but not one that an
        // interceptor or the request itself set.
        const bool typeChosen =
            hasHeader(request.headers, "Content-Type") ||
            headerValue(work.headers, "Content-Type") != headerValue(m_options.headers, "Content-Type");
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            putHeader(work.headers, it.key(), it.value());

        const QUrl url = urlFor(work);
        checkDestination(url, m_options.allowPlainHttp);

        Prepared &p = *prepared;
        p.method = work.method.isEmpty() ? QByteArray("GET") : work.method;
        if (!isToken(p.method))
            throw HttpFailure(FailureKind::Other,
                              QStringLiteral("Invalid request method \"%1\"").arg(QString::fromLatin1(p.method)));

        if (const auto *json = std::get_if<QJsonValue>(&work.body)) {
            p.body = Prepared::Body::Bytes;
            p.bytes = encodeJson(*json);
            if (!typeChosen) putHeader(work.headers, "Content-Type", "application/json");
        } else if (const auto *ordered = std::get_if<JsonBody>(&work.body)) {
            p.body = Prepared::Body::Bytes;
            p.bytes = ordered->toJson();
            if (!typeChosen) putHeader(work.headers, "Content-Type", "application/json");
        } else if (const auto *raw = std::get_if<std::pair<QByteArray, QByteArray>>(&work.body)) {
            p.body = Prepared::Body::Bytes;
            p.bytes = raw->first;
            if (!raw->second.isEmpty() && !typeChosen) putHeader(work.headers, "Content-Type", raw->second);
        } else if (const auto *form = std::get_if<Multipart>(&work.body)) {
            p.body = Prepared::Body::Form;
            p.form = buildMultipart(*form);
            p.formSource = *form;
            dropHeader(work.headers, "Content-Type"); // the form sets its own, with the boundary
        }

        p.request = QNetworkRequest(url);
        for (auto it = work.headers.cbegin(); it != work.headers.cend(); ++it) {
            if (!isToken(it.key()) || !isSafeHeaderValue(it.value()))
                throw HttpFailure(
                    FailureKind::Other,
                    QStringLiteral("Header \"%1\" cannot be sent as given").arg(QString::fromLatin1(it.key())));
            p.request.setRawHeader(it.key(), it.value());
        }
        // The time-out phases follow the HTTP/1.1 channel's signals; redirects are
        // followed by perform(), step by step, within the request's origin.
        p.request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        p.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        p.connectTimeout = m_options.connectTimeout;
        p.sendTimeout = m_options.sendTimeout;
        p.receiveTimeout = m_options.receiveTimeout;
        p.allowPlainHttp = m_options.allowPlainHttp;
    } catch (...) {
        return failWith(std::current_exception());
    }
    // The managers were deleted as the application object went: nothing is sent, and no
    // manager is made that nothing would delete.
    if (managersGone()) return failWith(std::make_exception_ptr(notSentAtTheEnd(prepared->request.url())));
    // Made for the first request rather than with the client: clients are made with the
    // first screen, and the network manager is set-up work that a screen which sends
    // nothing does not need.
    if (!m_nam) m_nam = std::make_shared<NetworkManager>();
    return perform(m_nam, std::move(prepared));
}

bool isHttpUrl(const QUrl &url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isSameOrigin(const QUrl &a, const QUrl &b) {
    if (!a.isValid() || !b.isValid() || a.isRelative() || b.isRelative()) return false;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

bool isLoopbackHost(const QString &host) {
    QString h = host.trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    if (!address.setAddress(h)) return false;
    if (address.isLoopback()) return true;
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok)); // ::ffff:127.x.y.z
    return ok && v4.isLoopback();
}

bool isValidMimeType(const QString &mimeType) {
    const QString t = mimeType.trimmed();
    const qsizetype n = t.size();
    qsizetype i = 0;
    auto token = [&] {
        const qsizetype start = i;
        while (i < n && isTokenChar(t[i].unicode())) ++i;
        return i > start;
    };
    auto skipSpace = [&] {
        while (i < n && (t[i] == QLatin1Char(' ') || t[i] == QLatin1Char('\t'))) ++i;
    };
    if (!token()) return false;
    if (i >= n || t[i] != QLatin1Char('/')) return false;
    ++i;
    if (!token()) return false;
    skipSpace();
    while (i < n) {
        if (t[i] != QLatin1Char(';')) return false;
        ++i;
        skipSpace();
        if (i >= n || t[i] == QLatin1Char(';')) continue; // an empty parameter
        if (!token()) return false;
        if (i >= n || t[i] != QLatin1Char('=')) return false;
        ++i;
        if (i < n && t[i] == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const char16_t c = t[i].unicode();
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    ++i;
                    if (i >= n) return false;
                }
                const char16_t q = t[i].unicode();
                if ((q < 0x20 && q != '\t') || q >= 0x7f) return false;
                ++i;
            }
            if (!closed) return false;
        } else if (!token()) {
            return false;
        }
        skipSpace();
    }
    return true;
}

bool isTokenChar(char16_t c) {
    if (c >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

} // namespace platform::http
