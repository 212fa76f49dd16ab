/*
 * Keeps the signed-in state, in memory for watchers and in LocalStorage for the next start.
 * signIn() and registerUser() each build a request, pass it through call(), which turns HTTP
 * failures into AuthException and insists on a JSON object, and hand the reply to store(), which
 * checks, saves and then publishes it. A new AuthNotifier restores the saved record without asking
 * the service.
 */
#include "services/auth/auth_state.h"

#include "core/build_config.h"
#include "core/failures.h"
#include "core/product_config.h"
#include "services/local_storage.h"

#include <QJsonDocument>

using platform::http::HttpClient;
using platform::http::HttpFailure;
using platform::http::Request;

namespace {

const QString noConnectionText = QStringLiteral("Could not reach Kestrune. Check your connection.");

QUrl configuredBaseUrl{buildconfig::apiBaseUrl()};

// Empty texts are written as null, and textOf() reads null, a missing key or a non-text back as
// empty, so a record survives the round trip.
QJsonValue textOrNull(const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

QString textOf(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// The reply's "detail" when the failed reply's body is a JSON object holding a text
// there; the fixed no-connection text in every other case.
QString detailOf(const HttpFailure &failure) {
    if (failure.response()) {
        const QJsonDocument doc = QJsonDocument::fromJson(failure.response()->body);
        if (doc.isObject()) {
            const QJsonValue d = doc.object().value(QStringLiteral("detail"));
            if (d.isString()) return d.toString();
        }
    }
    return noConnectionText;
}

} // namespace

QUrl apiBaseUrl() { return configuredBaseUrl; }
// Affects only what asks for the address later: an AuthNotifier takes its base URL once, at
// construction.
void setApiBaseUrl(const QUrl &url) { configuredBaseUrl = url; }

QJsonObject AuthState::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("isLoggedIn"), isLoggedIn);
    o.insert(QStringLiteral("userId"), textOrNull(userId));
    o.insert(QStringLiteral("userName"), textOrNull(userName));
    o.insert(QStringLiteral("email"), textOrNull(email));
    o.insert(QStringLiteral("kestruneCode"), textOrNull(kestruneCode));
    o.insert(QStringLiteral("token"), textOrNull(token));
    return o;
}

AuthState AuthState::fromJson(const QJsonObject &json) {
    AuthState s;
    s.userId = textOf(json, QStringLiteral("userId"));
    s.userName = textOf(json, QStringLiteral("userName"));
    s.email = textOf(json, QStringLiteral("email"));
    s.kestruneCode = textOf(json, QStringLiteral("kestruneCode"));
    s.token = textOf(json, QStringLiteral("token"));
    // Both conditions must hold: a record with isLoggedIn true but a null token loads as signed
    // out, though its other fields are still filled in.
    s.isLoggedIn = json.value(QStringLiteral("isLoggedIn")) == QJsonValue(true) && !s.token.isEmpty();
    return s;
}

AuthNotifier::AuthNotifier(const QUrl &baseUrl) {
    platform::http::ClientOptions options;
    options.baseUrl = baseUrl;
    options.connectTimeout = std::chrono::seconds(15);
    options.receiveTimeout = std::chrono::seconds(30);
    options.headers.insert("X-App", ProductConfig::appId().toUtf8());
    m_client = std::make_unique<HttpClient>(std::move(options));

    // With no stored record the notifier keeps its initial state.
    if (const auto stored = LocalStorage::getAuth()) setState(AuthState::fromJson(*stored));
}

QCoro::Task<QJsonObject> AuthNotifier::call(Request request) {
    platform::http::Response response;
    try {
        response = co_await m_client->send(std::move(request));
    } catch (const HttpFailure &failure) {
        // Callers get a text fit for display: the service's own "detail" if there is one, else the
        // no-connection text.
        throw AuthException(detailOf(failure));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject()) throw FormatError(QStringLiteral("The sign-in reply is not a JSON object"));
    co_return doc.object();
}

QCoro::Task<void> AuthNotifier::store(const QJsonObject &reply) {
    const QJsonValue userId = reply.value(QStringLiteral("user_id"));
    const QJsonValue token = reply.value(QStringLiteral("token"));
    // Both required fields are checked before anything is written, so a bad reply leaves the
    // stored record and the current state as they were. A missing name or email is accepted and
    // becomes empty.
    if (!userId.isString()) throw FormatError(QStringLiteral("The sign-in reply has no \"user_id\""));
    if (!token.isString()) throw FormatError(QStringLiteral("The sign-in reply has no \"token\""));

    AuthState next;
    next.isLoggedIn = true;
    next.userId = userId.toString();
    next.userName = textOf(reply, QStringLiteral("name"));
    next.email = textOf(reply, QStringLiteral("email"));
    next.token = token.toString();

    QJsonObject record = next.toJson();
    // Saved before it is published: if saving throws, watchers never see a sign-in that storage
    // does not hold.
    co_await LocalStorage::saveAuth(std::move(record));
    setState(std::move(next));
}

QCoro::Task<void> AuthNotifier::signIn(QString email, QString password) {
    Request r;
    r.method = "POST";
    r.path = QStringLiteral("/auth/login");
    r.body = QJsonValue(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    const QJsonObject reply = co_await call(std::move(r));
    co_await store(reply);
}

QCoro::Task<void> AuthNotifier::registerUser(QString name, QString email, QString password, QString inviteCode) {
    QJsonObject body{{QStringLiteral("name"), name},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("password"), password}};
    // Without an invite code the key is left out altogether, not sent empty.
    if (!inviteCode.isEmpty()) body.insert(QStringLiteral("invite_code"), inviteCode);
    if (const auto stored = LocalStorage::getAuth()) {
        const QJsonValue id = stored->value(QStringLiteral("userId"));
        // Only a stored id without the "kestrune:" prefix is sent along: "abc" goes as
        // bequora_device_id, "kestrune:abc" does not.
        if (id.isString() && !id.toString().startsWith(QStringLiteral("kestrune:")))
            body.insert(QStringLiteral("bequora_device_id"), id.toString());
    }
    Request r;
    r.method = "POST";
    r.path = QStringLiteral("/auth/register");
    r.body = QJsonValue(body);
    const QJsonObject reply = co_await call(std::move(r));
    co_await store(reply);
}

QCoro::Task<void> AuthNotifier::signOut() {
    // Storage is cleared first, so if that throws, the state still says signed in, and the
    // signed-out state is published only once the record is gone.
    co_await LocalStorage::clearAuth();
    setState(AuthState::signedOut());
}

// apiBaseUrl() is read when the notifier is created, so setApiBaseUrl() has to run before the
// provider is first used to have an effect on it.
const platform::NotifierProvider<AuthNotifier> authProvider(
    QStringLiteral("authProvider"), [](platform::Ref &) { return std::make_shared<AuthNotifier>(apiBaseUrl()); });
