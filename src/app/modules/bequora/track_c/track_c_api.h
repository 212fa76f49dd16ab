#pragma once
// The family web client: the family and memory calls of the service, among them the
// user's connections by share code. Each operation runs one request on the web client
// frame (see web_client.h) under the family policy: connect time-out 15 s, receive
// time-out 240 s, send time-out 600 s (uploads of family media are long), no "X-App"
// header, "Authorization: Bearer <token>" only with a token, and paths sent exactly as
// written (no trailing "/" added). A failure becomes ApiError with the service's
// "detail", else "This is taking longer than expected. Please try again." after a
// receive time-out, else "Could not reach Kestrune. Check your connection and try
// again."; a reply of the wrong kind fails with TypeFailure.
//
//     std::shared_ptr<TrackCApi> api = scope.read(trackCApiProvider); // at the call
//     const JsonList connections = co_await api->connections();
//
// Identifiers go into paths as one percent-encoded segment (pathSegment).

#include "platform/state/provider.h"
#include "services/web_client/web_client.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class TrackCApi {
public:
    struct Timeouts {
        std::chrono::milliseconds connect{std::chrono::seconds(15)};
        std::chrono::milliseconds receive{std::chrono::seconds(240)};
        std::chrono::milliseconds send{std::chrono::seconds(600)};
    };

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL.
    explicit TrackCApi(std::optional<QString> token, QUrl baseUrl = {});
    // The same with other time-outs (tests shorten them).
    TrackCApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts);
    ~TrackCApi();
    TrackCApi(const TrackCApi &) = delete;
    TrackCApi &operator=(const TrackCApi &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }

    // GET "/connections": the user's connections.
    QCoro::Task<JsonList> connections();
    // POST "/connections" with {"code", "kind", "label"}; an empty label goes as null.
    QCoro::Task<JsonMap> connect(QString code, QString kind, QString label);
    // GET "/connections/me": the user's own record ("share_code").
    QCoro::Task<JsonMap> myCode();
    // DELETE "/connections/<id>"; the reply body as it came (nobody reads it).
    QCoro::Task<QJsonValue> removeConnection(QString id);

private:
    WebClient m_web;
};

// The family client's policy (see the class comment).
ClientPolicy familyClientPolicy(const TrackCApi::Timeouts &timeouts);

// The current family client: rebuilt with the current token whenever the signed-in
// state changes. Screens and holders read it when a call starts.
extern const platform::Provider<std::shared_ptr<TrackCApi>> trackCApiProvider;

// The user's own share code, loaded once per client (so once per sign-in): loading,
// then the code, or failed when the request fails or the reply's "share_code" is not
// a text. Screens show the empty text (or their own stand-in) until there is a code.
struct ShareCodeState {
    enum class Phase { loading, value, failed };
    Phase phase = Phase::loading;
    QString code;  // with a value
    QString error; // when failed: the failure's text
};

class ShareCodeNotifier : public platform::Notifier<ShareCodeState>,
                          public std::enable_shared_from_this<ShareCodeNotifier> {
public:
    ShareCodeNotifier() = default;
    // Starts the request after the current event (the provider calls it).
    void start(platform::ProviderScope &scope, std::shared_ptr<TrackCApi> api);

private:
    QCoro::Task<void> load(std::shared_ptr<TrackCApi> api);

    QPointer<platform::ProviderScope> m_home;
};

extern const platform::NotifierProvider<ShareCodeNotifier> shareCodeProvider;
