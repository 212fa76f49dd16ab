#pragma once
// The signed-in user of the whole application, its holder and provider.

#include "core/web_client.h"
#include "platform/http/http_client.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct AuthState {
    bool isLoggedIn = false;
    QString userId;
    QString userName;
    QString email;
    QString kestruneCode;
    QString token;

    static AuthState signedOut() { return {}; }
    // All six keys in order; empty fields as JSON null.
    QJsonObject toJson() const;
    static AuthState fromJson(const QJsonObject &json);
    bool operator==(const AuthState &) const = default;
};

// The holder of the signed-in state. Signing in keeps the state in the local store,
// which opens that account's boxes (core/local_storage.h); signing out closes them.
class AuthNotifier : public platform::Notifier<AuthState> {
public:
    // `baseUrl` is the service's API base (".../v1"); the holder owns its own client,
    // which runs the sign-in requests under signInPolicy().
    explicit AuthNotifier(const QUrl &baseUrl);

    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> registerUser(QString name, QString email, QString password, QString inviteCode);
    QCoro::Task<void> signOut();

    platform::http::HttpClient &client() { return m_web.http(); }

private:
    QCoro::Task<QJsonObject> call(platform::http::Request request);
    QCoro::Task<void> store(const QJsonObject &reply);
    // The state from now on; the session's token is the one in use for the service's
    // refusals (core/session_refusal.h).
    void become(AuthState next);

    WebClient m_web;
};

// The sign-in requests' policy: connect time-out 15 s, receive time-out 30 s, no send
// time-out, "X-App" of the current product and no token; AuthException with the
// service's detail or else the one no-connection text.
ClientPolicy signInPolicy();

// The API base URL every client of the application uses (a setting of the build;
// tests and the local run may replace it).
QUrl apiBaseUrl();
void setApiBaseUrl(const QUrl &url);

extern const platform::NotifierProvider<AuthNotifier> authProvider;

// Which token of the signed-in state a web client sends.
enum class ClientToken {
    WhenPresent,  // the state's token whenever it is not empty
    WhenSignedIn, // only while the state is signed in (isLoggedIn) with a token
};

// How every web client's provider makes its value: it watches authProvider and makes a
// new Client(token) on every change of the signed-in state (the old client is dropped;
// its calls in flight complete on it). Screens read the provider when a call starts.
//
//     const platform::Provider<std::shared_ptr<FamilyApi>>
//         familyApiProvider(QStringLiteral("familyApiProvider"), signedInClient<FamilyApi>());
template <typename Client>
std::function<std::shared_ptr<Client>(platform::Ref &)> signedInClient(ClientToken rule = ClientToken::WhenPresent) {
    return [rule](platform::Ref &ref) {
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const AuthState &state = auth->state();
        std::optional<QString> token;
        if (!state.token.isEmpty() && (rule == ClientToken::WhenPresent || state.isLoggedIn)) token = state.token;
        return std::make_shared<Client>(std::move(token));
    };
}
