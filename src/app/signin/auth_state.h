#pragma once
// The signed-in user of the whole application, its holder and provider.

#include "platform/http/http_client.h"
#include "platform/state/provider.h"
#include "core/web_client.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>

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
