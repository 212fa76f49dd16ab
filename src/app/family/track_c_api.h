#pragma once
// The family web client: the family and memory calls of the service (family tree
// groups, questions from family, family quests and shared events, health history,
// memory support and caring), among them the user's connections by share code. Each operation runs one request on the
// web client frame (see web_client.h) under the family policy: connect time-out 15 s, receive time-out 240 s, send
// time-out 600 s (uploads of family media are long), no "X-App" header, "Authorization: Bearer <token>" only with a
// token, and paths sent exactly as written (no trailing "/" added). A failure becomes ApiError with the service's
// "detail", else "This is taking longer than expected. Please try again." after a
// receive time-out, else "Could not reach Kestrune. Check your connection and try
// again."; a reply of the wrong kind fails with TypeFailure.
//
//     std::shared_ptr<TrackCApi> api = scope.read(trackCApiProvider); // at the call
//     const JsonList connections = co_await api->connections();
//
// Identifiers go into paths as one percent-encoded segment (pathSegment), so an id
// holding "/" or "?" never changes which route is called. A JSON body holds exactly
// the members an operation names, in the order named; members named as sent with null
// go as JSON null, other optional members are left out. The client holds nothing
// between calls and retries nothing.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class TrackCApi {
public:
    static constexpr ClientTimeouts kTimeouts{
        .connect = std::chrono::seconds(15), .send = std::chrono::seconds(600), .receive = std::chrono::seconds(240)};

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL; tests shorten the time-outs.
    explicit TrackCApi(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts);
    ~TrackCApi();
    TrackCApi(const TrackCApi &) = delete;
    TrackCApi &operator=(const TrackCApi &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }

    // --- Connections (the app foundation's list, the memories product's screens)

    // GET "/connections": the user's connections.
    QCoro::Task<JsonList> connections();
    // POST "/connections" with {"code", "kind", "label"}; an empty label goes as null.
    QCoro::Task<JsonMap> connect(QString code, QString kind, QString label);
    // GET "/connections/me": the user's own record ("share_code").
    QCoro::Task<JsonMap> myCode();
    // DELETE "/connections/<id>"; the reply body as it came (nobody reads it).
    QCoro::Task<QJsonValue> removeConnection(QString id);

    // --- Family tree groups, story matches and themes ("/bequora/family-graph/")

    QCoro::Task<JsonList> familyGroups();
    // {"name", "kind": "birth"}: the device only makes birth families.
    QCoro::Task<JsonMap> createFamilyGroup(QString name);
    QCoro::Task<JsonList> familyPersons(QString groupId);
    // {"this_is_me": true}
    QCoro::Task<JsonMap> thisIsMe(QString groupId, QString personId);
    // The proposed links only (query status=proposed).
    QCoro::Task<JsonList> personLinks(QString groupId);
    QCoro::Task<JsonMap> reviewLink(QString groupId, QString linkId, bool confirm);
    QCoro::Task<JsonList> storyMatches(QString groupId);
    QCoro::Task<JsonMap> matchStories(QString groupId);
    // The pasted text, unparsed, as the file part "file" named "tree.ged" (UTF-8,
    // text/plain; charset=utf-8) with the text field "label" = "tree".
    QCoro::Task<JsonMap> importGedcom(QString groupId, QString gedcomText);
    QCoro::Task<JsonMap> addFamilyMember(QString groupId, QString userId);
    // {"share_stories": share}
    QCoro::Task<JsonMap> familyConsent(QString groupId, bool shareStories);
    QCoro::Task<JsonMap> dismissDifference(QString differenceId);
    QCoro::Task<JsonMap> clarifyDifference(QString differenceId, QString text);
    QCoro::Task<JsonList> themes();
    QCoro::Task<JsonList> extractThemes();
    // {"status", "name"}, each only when given; {} when neither is.
    QCoro::Task<JsonMap> updateTheme(QString themeId, std::optional<QString> name, std::optional<QString> status);
    QCoro::Task<JsonMap> historicalContext();

    // --- Questions from family ("/bequora/family-prompts/")

    QCoro::Task<JsonList> promptQueue();
    QCoro::Task<JsonList> sentPrompts();
    QCoro::Task<JsonList> canAsk();
    QCoro::Task<JsonList> contributorInvites();
    // All four members always, each null when not given.
    QCoro::Task<JsonMap> inviteContributor(std::optional<QString> connectionUserId, std::optional<QString> email,
                                           std::optional<QString> name, std::optional<QString> relationship);
    QCoro::Task<JsonMap> acceptContributorInvite(QString token);
    QCoro::Task<JsonMap> revokeContributorInvite(QString inviteId);
    // Form: "kind", "text", "topic_type" and "topic_value" when given, the file part
    // "file" when given.
    QCoro::Task<JsonMap> sendPrompt(QString subjectUserId, QString kind, QString text, std::optional<QString> topicType,
                                    std::optional<QString> topicValue, std::optional<UploadBlob> file);
    // Form: "delivery", "text", the file part "recording" when given.
    QCoro::Task<JsonMap> answerPrompt(QString promptId, QString delivery, QString text,
                                      std::optional<UploadBlob> recording);
    QCoro::Task<JsonMap> declinePrompt(QString promptId);
    // {"days": 7}: a deferral is always a week.
    QCoro::Task<JsonMap> deferPrompt(QString promptId);
    QCoro::Task<JsonMap> elicitPrompt(QString promptId);
    // The reply's "prompt": nothing when it is null or missing (no question waiting);
    // TypeFailure when it is anything but an object or null.
    QCoro::Task<std::optional<JsonMap>> nextPrompt();

    // --- Family quests and shared events ("/bequora/groups")

    QCoro::Task<JsonList> activities();
    // The caller's body sent unchanged; the reply's "id" is the new quest.
    QCoro::Task<JsonMap> createActivity(JsonBody body);
    QCoro::Task<JsonMap> activity(QString questId);
    QCoro::Task<JsonList> groupInvitations();
    QCoro::Task<JsonMap> acceptInvitation(QString invitationToken);
    QCoro::Task<JsonMap> declineInvitation(QString invitationToken);
    // Query "share_codes" = the codes joined with "," in the order given (an empty
    // value for none). The reply's "recommendation" is the suggestion.
    QCoro::Task<JsonMap> recommendation(QStringList shareCodes);
    // Form: "text", "captured_at" (the time in UTC, ISO-8601), "place" only when not
    // empty, the file part "media" when given. The reply holds "check_passed", maybe a
    // "check" reason and maybe an "unlock_token" (a secret: the caller stores it in the
    // secure store and never shows or logs it).
    QCoro::Task<JsonMap> contribute(QString questId, QString text, QDateTime capturedAt, QString place,
                                    std::optional<UploadBlob> media);
    // Everyone's contributions, opened with the quest's unlock token in the header
    // "X-Unlock-Token"; the reply's "contributions" must be a list of objects.
    QCoro::Task<JsonList> openContributions(QString questId, QString unlockToken);
    // The composite of everyone's contributions, opened the same way.
    QCoro::Task<JsonMap> composite(QString questId, QString unlockToken);
    QCoro::Task<JsonMap> vote(QString questId, QString contributionId);
    // The caller's check-in body sent unchanged.
    QCoro::Task<JsonMap> presence(QString questId, JsonBody body);
    // {"colocation": consent}
    QCoro::Task<JsonMap> colocationConsent(QString questId, bool consent);
    QCoro::Task<JsonMap> groupToMyStory(QString questId);

    // --- Family health history ("/bequora/health/") and the user's stories

    QCoro::Task<JsonMap> healthObservations();
    QCoro::Task<JsonMap> reviewObservation(QString observationId, QString status);
    // {"observations": [...]}: mentions coded on the device, each with its members in
    // the coder's order.
    QCoro::Task<JsonMap> uploadCodedHealth(QList<JsonBody> observations);
    QCoro::Task<JsonMap> extractHealth();
    QCoro::Task<JsonMap> healthConflicts();
    // {"note": null}
    QCoro::Task<JsonMap> resolveConflict(QString conflictId);
    QCoro::Task<JsonList> healthPolicies();
    // The caller's body sent unchanged.
    QCoro::Task<JsonMap> createHealthPolicy(JsonBody body);
    // The reply body as it came (nobody reads it; an empty one is fine).
    QCoro::Task<QJsonValue> deleteHealthPolicy(QString policyId);
    // The service's FHIR document, used whole, its members in the service's order.
    QCoro::Task<JsonBody> fhirExport();
    QCoro::Task<JsonMap> healthSharedWithMe(QString userId);
    // GET "/bequora/stories": the user's stories ("id", "body_text" are read here).
    QCoro::Task<JsonList> myStories();

    // --- Memory support, look back, memory game, wellbeing and caring ("/bequora/memory/")

    QCoro::Task<JsonMap> memorySettings();
    // The caller's changes sent unchanged; the reply is the settings as they now are.
    QCoro::Task<JsonMap> updateMemorySettings(JsonBody changes);
    QCoro::Task<JsonMap> uiConfig();
    QCoro::Task<JsonMap> setPhase(QString phase);
    QCoro::Task<JsonMap> curate(QString storyId, bool include);
    QCoro::Task<JsonMap> reminiscence(QString userId);
    // Form: "text" = "" (always), "title", "about_story_id" when given, the file part
    // "recording" when given.
    QCoro::Task<JsonMap> reminiscenceRecord(QString userId, QString title, std::optional<QString> storyId,
                                            std::optional<UploadBlob> recording);
    // Query "name".
    QCoro::Task<JsonMap> recognition(QString userId, QString name);
    QCoro::Task<JsonMap> recallNext();
    QCoro::Task<JsonMap> recallAnswer(QString attemptId, QString answer);
    // The report; its channels ("current"."channels") in the service's order.
    QCoro::Task<JsonBody> cognitive();
    QCoro::Task<JsonMap> cognitiveRun();
    QCoro::Task<JsonMap> respondCognitivePrompt(QString promptId, QString response);
    QCoro::Task<JsonList> caringFor();
    QCoro::Task<JsonMap> careWishes(QString userId);
    QCoro::Task<JsonMap> caregiverSummary(QString userId);
    // {"text", "about_people": [], "relationship": null}
    QCoro::Task<JsonMap> addFamilyMemory(QString userId, QString text);

private:
    WebClient m_web;
};

// The family client's policy (see the class comment).
ClientPolicy familyClientPolicy(const ClientTimeouts &timeouts);

// The current family client: rebuilt with the current token whenever the signed-in
// state changes. Screens and holders read it when a call starts.
extern const platform::Provider<std::shared_ptr<TrackCApi>> trackCApiProvider;

// The user's own share code, loaded once per client (so once per sign-in): loading,
// then the code, or failed when the request fails or the reply's "share_code" is not
// a text. Screens show the empty text (or their own stand-in) until there is a code.
class ShareCodeNotifier : public platform::Notifier<platform::AsyncValue<QString>>,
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
