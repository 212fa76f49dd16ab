#pragma once
// The story web client: the one client through which the Bequora product talks to the
// web service. Every operation runs one request on the web client frame (see
// web_client.h) under the story policy: it fails with ApiError for whatever the
// service or the network refuses, or with TypeFailure for a reply of the wrong kind.
// JSON bodies hold their members in the order the operation lists them; a body the
// caller gives (JsonBody) goes out unchanged, in its own order.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class BequoraApi {
public:
    static constexpr ClientTimeouts kTimeouts{
        .connect = std::chrono::seconds(15), .send = std::chrono::seconds(600), .receive = std::chrono::seconds(240)};

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL; tests shorten the time-outs.
    explicit BequoraApi(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts);
    ~BequoraApi();
    BequoraApi(const BequoraApi &) = delete;
    BequoraApi &operator=(const BequoraApi &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }

    // Profile and check-in
    QCoro::Task<JsonMap> profile();
    QCoro::Task<JsonMap> updateProfile(JsonBody changes);
    QCoro::Task<JsonMap> checkin();

    // Journal
    QCoro::Task<JsonList> journal();
    QCoro::Task<JsonMap> createJournal(QString bodyText, bool feedsBequora, std::optional<int> moodScore = {});
    QCoro::Task<JsonMap> replyJournal(QString id, QString text);
    QCoro::Task<JsonMap> updateJournal(QString id, JsonBody changes);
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
    QCoro::Task<JsonMap> createMessage(JsonBody payload);
    QCoro::Task<JsonMap> updateMessage(QString id, JsonBody payload);
    QCoro::Task<JsonMap> sealMessage(QString id);
    QCoro::Task<JsonMap> revokeMessage(QString id);
    QCoro::Task<JsonList> inbox();

    // Stewards and stewardships
    QCoro::Task<JsonMap> addSteward(JsonBody steward);
    QCoro::Task<void> removeSteward(QString id);
    QCoro::Task<JsonList> stewardships();
    QCoro::Task<JsonMap> stewardship(QString profileId);
    QCoro::Task<JsonMap> acceptStewardship(QString code);
    QCoro::Task<JsonMap> attest(QString profileId, JsonBody attestation);

    // Stories, ask, media and audit
    QCoro::Task<JsonList> stories();
    QCoro::Task<JsonMap> updateStory(QString id, JsonBody changes);
    QCoro::Task<void> deleteStory(QString id);
    QCoro::Task<JsonMap> ask(QString question);
    QCoro::Task<JsonMap> mediaQuestions(QString mediaId, std::optional<int> year = {},
                                        std::optional<QString> place = {});
    QCoro::Task<JsonMap> uploadMedia(UploadBlob file);
    QCoro::Task<JsonMap> saveMediaReflection(QJsonArray answers, std::optional<UploadBlob> commentary, QString mediaId,
                                             QString title);
    QCoro::Task<JsonList> audit();

    platform::http::HttpClient &client() { return m_web.http(); }

private:
    WebClient m_web;
};

// The story client's policy: the given time-outs, "X-App" of the current product, the
// token as "Authorization: Bearer", ApiError with the timed-out text for a receive
// time-out and the no-connection text for every other failure without a detail.
ClientPolicy storyClientPolicy(const ClientTimeouts &timeouts);

// The provider of the one current client: rebuilt with the current token whenever the
// signed-in state changes. Screens read it when a call starts.
extern const platform::Provider<std::shared_ptr<BequoraApi>> bequoraApiProvider;

// A service-relative address (such as "/m/abc") on the service's own origin, outside
// the "/v1" API: the API base URL without its final "/"s and then without a final
// "/v1", followed by `path` (so "http://h/v1/" and "/m/abc" give "http://h/m/abc"). An
// invalid QUrl when `path` does not begin with a single "/" ("//host" names another
// host) or the result would have another scheme, host, port or user.
QUrl apiUrl(const QString &path);
