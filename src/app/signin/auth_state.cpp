/*
 * Holds who is signed in, keeps that in local storage and publishes it to the rest of the
 * application. Signing in and registering run the same path: call() sends the request and checks
 * for an object, store() validates and saves the reply, and become() makes it the current state.
 * At start the constructor feeds the saved record into become() as well, so SessionRefusal and the
 * watchers of authProvider learn of each change through one place.
 */
#include "signin/auth_state.h"

#include "core/build_config.h"
#include "core/failures.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/session_refusal.h"

using platform::http::Request;

namespace {

// Shared by the whole process. Clients take the value when they are built, so a replacement has to
// be set before authProvider first creates its notifier.
QUrl configuredBaseUrl{buildconfig::apiBaseUrl()};

QJsonValue textOrNull(const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

} // namespace

QUrl apiBaseUrl() { return configuredBaseUrl; }
void setApiBaseUrl(const QUrl &url) { configuredBaseUrl = url; }

// This is the record store() saves and fromJson() reads back, so the key names in both must match.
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
    // Only a JSON true together with a token counts as signed in: {"isLoggedIn": true, "token":
    // ""} loads as signed out, though its other fields are kept.
    s.isLoggedIn = json.value(QStringLiteral("isLoggedIn")) == QJsonValue(true) && !s.token.isEmpty();
    return s;
}

ClientPolicy signInPolicy() {
    ClientPolicy policy;
    policy.timeouts = {.connect = std::chrono::seconds(15), .receive = std::chrono::seconds(30)};
    policy.headers = appHeaders();
    policy.texts = FailureTexts::single(QStringLiteral("Could not reach Kestrune. Check your connection."));
    policy.failure = &failureOf<AuthException>;
    policy.jsonBodies = JsonBodies::WhenTheyParse;
    return policy;
}

AuthNotifier::AuthNotifier(const QUrl &baseUrl) : m_web(signInPolicy(), baseUrl) {
    const auto stored = LocalStorage::getAuth();
    become(stored ? AuthState::fromJson(*stored) : AuthState::signedOut());
}

// The token is copied before next is moved away, and handed over before setState(), so whoever
// reacts to the new state finds it already in use. Signed out, nullopt clears it.
void AuthNotifier::become(AuthState next) {
    std::optional<QString> token;
    if (next.isLoggedIn) token = next.token;
    SessionRefusal::instance().setTokenInUse(std::move(token));
    setState(std::move(next));
}

QCoro::Task<QJsonObject> AuthNotifier::call(Request request) {
    const QJsonValue reply = co_await m_web.send(std::move(request));
    // A FormatError is not an AuthException, so AuthScreen ends its busy state without showing it.
    if (!reply.isObject()) throw FormatError(QStringLiteral("The sign-in reply is not a JSON object"));
    co_return reply.toObject();
}

QCoro::Task<void> AuthNotifier::store(const QJsonObject &reply) {
    const QJsonValue userId = reply.value(QStringLiteral("user_id"));
    const QJsonValue token = reply.value(QStringLiteral("token"));
    // Both required values are checked before anything is saved, so a bad reply leaves the stored
    // record and the current state untouched.
    if (!userId.isString()) throw FormatError(QStringLiteral("The sign-in reply has no \"user_id\""));
    if (!token.isString()) throw FormatError(QStringLiteral("The sign-in reply has no \"token\""));

    AuthState next;
    next.isLoggedIn = true;
    next.userId = userId.toString();
    next.userName = textOf(reply, QStringLiteral("name"));
    next.email = textOf(reply, QStringLiteral("email"));
    next.token = token.toString();

    QJsonObject record = next.toJson();
    // Saving comes before become(): the account's boxes are open by the time watchers see the new
    // state, and a failed save leaves the old state in place.
    co_await LocalStorage::saveAuth(std::move(record));
    become(std::move(next));
}

QCoro::Task<void> AuthNotifier::signIn(QString email, QString password) {
    JsonBody body{{"email", email}, {"password", password}};
    Request r = jsonRequest("POST", QStringLiteral("/auth/login"), std::move(body));
    const QJsonObject reply = co_await call(std::move(r));
    co_await store(reply);
}

QCoro::Task<void> AuthNotifier::registerUser(QString name, QString email, QString password, QString inviteCode) {
    JsonBody body{{"name", name}, {"email", email}, {"password", password}};
    if (!inviteCode.isEmpty()) body.insert(QStringLiteral("invite_code"), inviteCode);
    // Read before the request, because store() later overwrites this record. A stored id such as
    // "abc" is sent along, whereas "kestrune:7" or a null id is not.
    if (const auto stored = LocalStorage::getAuth()) {
        const QJsonValue id = stored->value(QStringLiteral("userId"));
        if (id.isString() && !id.toString().startsWith(QStringLiteral("kestrune:")))
            body.insert(QStringLiteral("bequora_device_id"), id.toString());
    }
    Request r = jsonRequest("POST", QStringLiteral("/auth/register"), std::move(body));
    const QJsonObject reply = co_await call(std::move(r));
    co_await store(reply);
}

QCoro::Task<void> AuthNotifier::signOut() {
    // The record is cleared first; if that throws, the state remains signed in.
    co_await LocalStorage::clearAuth();
    become(AuthState::signedOut());
}

// The function watches no other provider, so a change elsewhere does not rebuild the notifier.
const platform::NotifierProvider<AuthNotifier> authProvider(QStringLiteral("authProvider"), [](platform::Ref &) {
    return std::make_shared<AuthNotifier>(apiBaseUrl());
});
