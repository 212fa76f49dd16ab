#pragma once
// The story web client: the one client through which the Bequora product talks to the
// web service. Every operation runs one request and fails with ApiError for whatever
// the service or the network refuses, or with TypeFailure for a reply of the wrong
// kind.

#include "core/failures.h"
#include "platform/http/http_client.h"
#include "platform/state/provider.h"
#include "services/upload_blob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// The failure of the story, keys and track clients; its text is its detail, always
// ready for display.
class ApiError : public AppFailure {
public:
    explicit ApiError(QString detail) : AppFailure(std::move(detail)) {}
    const QString &detail() const { return message(); }
};

using JsonMap = QJsonObject;
using JsonList = QList<QJsonObject>;

class BequoraApi {
public:
    // The client's time-outs (see platform::http::ClientOptions for what each bounds).
    struct Timeouts {
        std::chrono::milliseconds connect{std::chrono::seconds(15)};
        std::chrono::milliseconds send{std::chrono::seconds(600)};
        std::chrono::milliseconds receive{std::chrono::seconds(240)};
    };

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL.
    explicit BequoraApi(std::optional<QString> token, QUrl baseUrl = {});
    // The same with other time-outs (tests shorten them).
    BequoraApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts);
    ~BequoraApi();
    BequoraApi(const BequoraApi &) = delete;
    BequoraApi &operator=(const BequoraApi &) = delete;

    const std::optional<QString> &token() const { return m_token; }

    // Profile and check-in
    QCoro::Task<JsonMap> profile();
    QCoro::Task<JsonMap> updateProfile(JsonMap changes);
    QCoro::Task<JsonMap> checkin();

    // Journal
    QCoro::Task<JsonList> journal();
    QCoro::Task<JsonMap> createJournal(QString bodyText, bool feedsBequora, std::optional<int> moodScore = {});
    QCoro::Task<JsonMap> replyJournal(QString id, QString text);
    QCoro::Task<JsonMap> updateJournal(QString id, JsonMap changes);
    QCoro::Task<void> deleteJournal(QString id);
    QCoro::Task<JsonMap> journalToStory(QString id, QString title);

    // Interviews
    QCoro::Task<JsonMap> startInterview(QString chapter, bool assisted, std::optional<QString> assistedBy = {});
    QCoro::Task<JsonMap> interview(QString id);
    QCoro::Task<JsonList> interviews();
    QCoro::Task<JsonMap> answerInterview(QString id, std::optional<UploadBlob> recording, QString text);
    QCoro::Task<JsonMap> finishInterview(QString id);

    // Sealed messages and inbox
    QCoro::Task<JsonList> messages();
    QCoro::Task<JsonMap> message(QString id);
    QCoro::Task<JsonMap> createMessage(JsonMap payload);
    QCoro::Task<JsonMap> updateMessage(QString id, JsonMap payload);
    QCoro::Task<JsonMap> sealMessage(QString id);
    QCoro::Task<JsonMap> revokeMessage(QString id);
    QCoro::Task<JsonList> inbox();

    // Stewards and stewardships
    QCoro::Task<JsonMap> addSteward(JsonMap steward);
    QCoro::Task<void> removeSteward(QString id);
    QCoro::Task<JsonList> stewardships();
    QCoro::Task<JsonMap> stewardship(QString profileId);
    QCoro::Task<JsonMap> acceptStewardship(QString code);
    QCoro::Task<JsonMap> attest(QString profileId, JsonMap attestation);

    // Stories, ask, media and audit
    QCoro::Task<JsonList> stories();
    QCoro::Task<JsonMap> updateStory(QString id, JsonMap changes);
    QCoro::Task<void> deleteStory(QString id);
    QCoro::Task<JsonMap> ask(QString question);
    QCoro::Task<JsonMap> mediaQuestions(QString mediaId, std::optional<int> year = {},
                                        std::optional<QString> place = {});
    QCoro::Task<JsonMap> uploadMedia(UploadBlob file);
    QCoro::Task<JsonMap> saveMediaReflection(QJsonArray answers, std::optional<UploadBlob> commentary,
                                             QString mediaId, QString title);
    QCoro::Task<JsonList> audit();

    platform::http::HttpClient &client() { return *m_client; }

private:
    // Runs one request: its decoded body (null for an empty body), or the mapped failure.
    QCoro::Task<QJsonValue> req(platform::http::Request request);
    QCoro::Task<JsonMap> map(platform::http::Request request);
    QCoro::Task<JsonList> list(platform::http::Request request);

    std::optional<QString> m_token;
    std::unique_ptr<platform::http::HttpClient> m_client;
};

// The provider of the one current client: rebuilt with the current token whenever the
// signed-in state changes. Screens read it when a call starts.
extern const platform::Provider<std::shared_ptr<BequoraApi>> bequoraApiProvider;

// A service-relative address (such as "/m/abc") on the service's own origin, outside
// the "/v1" API: the API base URL with a final "/v1" removed, followed by `path`. An
// invalid QUrl when `path` does not begin with a single "/" ("//host" names another
// host) or the result would have another scheme, host, port or user.
QUrl apiUrl(const QString &path);

// An identifier as one percent-encoded path segment. Throws StateError for an empty
// one, and for "." and "..", which no HTTP path can carry as a segment of their own
// (they are dot segments, also when percent-encoded).
QString pathSegment(const QString &id);
