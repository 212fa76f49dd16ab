// The family web client against the fake service: what each operation sends (method,
// path, query, JSON body with its null members, multipart parts in order, the unlock
// header), identifiers as one path segment, the failure texts and the replies of the
// wrong shape.

#include "fake_service.h"
#include "family/track_c_api.h"
#include "stalled_peers.h"
#include "support/client_contract.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <functional>

using standin::FakeService;
using standin::Reply;
using testsupport::closedPort;
using testsupport::outcomeOf;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// The client's fixed text, expected both when no connection is made and when a refusal carries no
// detail text that can be shown.
const QString kUnreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
// Expected when a connected service does not answer in time. A connect time-out gives the text
// above instead.
const QString kSlow = QStringLiteral("This is taking longer than expected. Please try again.");

using Call = std::function<QCoro::Task<void>(TrackCApi &)>;
using Contract = testsupport::ClientContract<TrackCApi>;
using testsupport::emptyReply;
using testsupport::listReply;

UploadBlob photo() { return UploadBlob(QByteArray("JPEG"), QStringLiteral("beach.jpg"), QStringLiteral("image/jpeg")); }
UploadBlob clip() { return UploadBlob(QByteArray("AAC"), QStringLiteral("memory.m4a"), QStringLiteral("audio/mp4")); }

// Declared ahead because the slots written inside the class call it, while the long table that
// defines it comes later. Both unnamed namespaces are the same one within this file, so
// declaration and definition match.
const Contract &contract();

} // namespace

// Lets a Call be a column of test data for addColumn and QFETCH. It stands between the two unnamed
// namespaces because the macro has to be used at global scope.
Q_DECLARE_METATYPE(Call)

class TrackCApiTest : public QObject {
    Q_OBJECT

private slots:
    // The rows and the checking both come from contract(), so an operation is covered by adding a
    // row there, without a new slot here.
    void operations_data() { contract().addOperationRows(); }
    void operations() { contract().checkOperation(); }

    void identifiersAreOnePathSegment_data();
    void identifiersAreOnePathSegment();
    // The moment of capture may be given in any zone, but the service is to receive it in UTC.
    void captureTimeGoesInUtc();
    void emptyIdentifierSendsNothing();
    void nextPromptReadsItsMember_data();
    void nextPromptReadsItsMember();
    void anyReplyBody_data();
    void anyReplyBody();

    // Works like operations above, but with the failure rows of the same table.
    void failureTexts_data() { contract().addFailureRows(); }
    void failureTexts() { contract().checkFailure(); }
    void receiveTimeoutHasItsOwnText();
    void unreachableService();
    void connectTimeoutIsNoConnection();
    void wrongShapedReplies_data();
    void wrongShapedReplies();
    void refusedOpeningKeepsTheTokenOutOfTheFailure();
};

// ---------------------------------------------------------------------------
// What every operation sends

namespace {

// Every operation's request: method, path, query, JSON body with its members in the
// order listed for the client and its null members, multipart parts in order, the
// unlock header.
const Contract &contract() {
    // Filled once, at the first call, by the lambda run on the spot, and kept until the program
    // ends. The data slots and the checking slots therefore see the same table, and the calls
    // stored in it stay valid while their coroutines run.
    static const Contract c = [] {
        Contract c;
        // Holds for the whole table: the bearer token belongs on the requests, and X-App must stay
        // off them.
        c.always = {{"Authorization", "Bearer tok-1"}};
        c.never = {"X-App"};
        // Shortens a row to a name, a call, the method and the path. What else the request has, or
        // what the service should answer, goes in the last argument by member name. Designated
        // initialisers must keep the order in which the members are declared, so .query and
        // .headers stand before .reply.
        auto row = [&c](const char *name, Call call, QByteArray method, QString path, testsupport::Sent sent = {}) {
            c.operation(name, std::move(call), std::move(method), std::move(path), std::move(sent));
        };
        using A = TrackCApi;
        // A value made without content, used where a member has to be sent as JSON null instead of
        // being left out.
        const JsonBodyValue null;

        // Connections
        row("connections", [](A &a) -> QCoro::Task<void> { co_await a.connections(); }, "GET", "/v1/connections",
            {.reply = listReply()});
        // An empty label goes out as null, not as an empty text; the next row shows that a given
        // label is sent as it is.
        row("connect without label",
            [](A &a) -> QCoro::Task<void> { co_await a.connect("KSTR-AAAA-BBBB", "family", ""); }, "POST",
            "/v1/connections", {.json = JsonBody{{"code", "KSTR-AAAA-BBBB"}, {"kind", "family"}, {"label", null}}});
        row("connect with label",
            [](A &a) -> QCoro::Task<void> { co_await a.connect("KSTR-AAAA-BBBB", "friend", "Gus"); }, "POST",
            "/v1/connections", {.json = JsonBody{{"code", "KSTR-AAAA-BBBB"}, {"kind", "friend"}, {"label", "Gus"}}});
        row(
            "myCode", [](A &a) -> QCoro::Task<void> { co_await a.myCode(); }, "GET", "/v1/connections/me");
        // The reply has no body here, and the client must take that as success.
        row("removeConnection", [](A &a) -> QCoro::Task<void> { co_await a.removeConnection("c-1"); }, "DELETE",
            "/v1/connections/c-1", {.reply = emptyReply()});

        // Family tree groups, story matches and themes
        row("familyGroups", [](A &a) -> QCoro::Task<void> { co_await a.familyGroups(); }, "GET",
            "/v1/bequora/family-graph/groups", {.reply = listReply()});
        // The caller gives just the name. The kind "birth" is added by the client.
        row("createFamilyGroup", [](A &a) -> QCoro::Task<void> { co_await a.createFamilyGroup("The Lees"); }, "POST",
            "/v1/bequora/family-graph/groups", {.json = JsonBody{{"name", "The Lees"}, {"kind", "birth"}}});
        row("familyPersons", [](A &a) -> QCoro::Task<void> { co_await a.familyPersons("g-1"); }, "GET",
            "/v1/bequora/family-graph/groups/g-1/persons", {.reply = listReply()});
        row("thisIsMe", [](A &a) -> QCoro::Task<void> { co_await a.thisIsMe("g-1", "p-2"); }, "PUT",
            "/v1/bequora/family-graph/groups/g-1/persons/p-2", {.json = JsonBody{{"this_is_me", true}}});
        // The filter is fixed by the client: personLinks takes a group and asks for the links
        // still "proposed".
        row("personLinks", [](A &a) -> QCoro::Task<void> { co_await a.personLinks("g-1"); }, "GET",
            "/v1/bequora/family-graph/groups/g-1/links",
            {.query = QStringLiteral("status=proposed"), .reply = listReply()});
        // Confirming and rejecting share one route and differ in the flag alone, so both values
        // have a row to catch one that is fixed or turned round.
        row("reviewLink confirm", [](A &a) -> QCoro::Task<void> { co_await a.reviewLink("g-1", "l-3", true); }, "POST",
            "/v1/bequora/family-graph/groups/g-1/links/l-3/review", {.json = JsonBody{{"confirm", true}}});
        row("reviewLink reject", [](A &a) -> QCoro::Task<void> { co_await a.reviewLink("g-1", "l-3", false); }, "POST",
            "/v1/bequora/family-graph/groups/g-1/links/l-3/review", {.json = JsonBody{{"confirm", false}}});
        row("storyMatches", [](A &a) -> QCoro::Task<void> { co_await a.storyMatches("g-1"); }, "GET",
            "/v1/bequora/family-graph/groups/g-1/matches", {.reply = listReply()});
        row(
            "matchStories", [](A &a) -> QCoro::Task<void> { co_await a.matchStories("g-1"); }, "POST",
            "/v1/bequora/family-graph/groups/g-1/match");
        // The text travels as a file part with a fixed label, file name and type. The "ë" is there
        // to show that the bytes sent are UTF-8, as the charset says.
        row("importGedcom", [](A &a) -> QCoro::Task<void> { co_await a.importGedcom("g-1", "0 HEAD\n1 NOTE Zoë\n"); },
            "POST", "/v1/bequora/family-graph/groups/g-1/gedcom",
            {.parts = QStringList{"label=tree", "file@tree.ged|text/plain; charset=utf-8|0 HEAD\n1 NOTE Zoë\n"}});
        row("addFamilyMember", [](A &a) -> QCoro::Task<void> { co_await a.addFamilyMember("g-1", "u-5"); }, "POST",
            "/v1/bequora/family-graph/groups/g-1/members", {.json = JsonBody{{"user_id", "u-5"}}});
        row("familyConsent share", [](A &a) -> QCoro::Task<void> { co_await a.familyConsent("g-1", true); }, "PUT",
            "/v1/bequora/family-graph/groups/g-1/consent", {.json = JsonBody{{"share_stories", true}}});
        row("familyConsent keep", [](A &a) -> QCoro::Task<void> { co_await a.familyConsent("g-1", false); }, "PUT",
            "/v1/bequora/family-graph/groups/g-1/consent", {.json = JsonBody{{"share_stories", false}}});
        row(
            "dismissDifference", [](A &a) -> QCoro::Task<void> { co_await a.dismissDifference("d-1"); }, "POST",
            "/v1/bequora/family-graph/differences/d-1/dismiss");
        row("clarifyDifference", [](A &a) -> QCoro::Task<void> { co_await a.clarifyDifference("d-1", "It was 1962."); },
            "POST", "/v1/bequora/family-graph/differences/d-1/clarify", {.json = JsonBody{{"text", "It was 1962."}}});
        row("themes", [](A &a) -> QCoro::Task<void> { co_await a.themes(); }, "GET", "/v1/bequora/family-graph/themes",
            {.reply = listReply()});
        row("extractThemes", [](A &a) -> QCoro::Task<void> { co_await a.extractThemes(); }, "POST",
            "/v1/bequora/family-graph/themes/extract", {.reply = listReply()});
        // The arguments are name and then status, but the body is expected with the status first.
        row("updateTheme name and status",
            [](A &a) -> QCoro::Task<void> {
                co_await a.updateTheme("t-1", QStringLiteral("Moving house"), QStringLiteral("confirmed"));
            },
            "PUT", "/v1/bequora/family-graph/themes/t-1",
            {.json = JsonBody{{"status", "confirmed"}, {"name", "Moving house"}}});
        // A missing name is left out here, not sent as null, so that the request speaks of the
        // status alone. Compare inviteContributor, where missing values do go out as null.
        row("updateTheme status only",
            [](A &a) -> QCoro::Task<void> { co_await a.updateTheme("t-1", std::nullopt, QStringLiteral("hidden")); },
            "PUT", "/v1/bequora/family-graph/themes/t-1", {.json = JsonBody{{"status", "hidden"}}});
        // With nothing to change the request is still sent, with an empty object as its body.
        row("updateTheme neither",
            [](A &a) -> QCoro::Task<void> { co_await a.updateTheme("t-1", std::nullopt, std::nullopt); }, "PUT",
            "/v1/bequora/family-graph/themes/t-1", {.json = JsonBody{}});
        row(
            "historicalContext", [](A &a) -> QCoro::Task<void> { co_await a.historicalContext(); }, "GET",
            "/v1/bequora/family-graph/context");

        // Questions from family
        row("promptQueue", [](A &a) -> QCoro::Task<void> { co_await a.promptQueue(); }, "GET",
            "/v1/bequora/family-prompts/queue", {.reply = listReply()});
        row("sentPrompts", [](A &a) -> QCoro::Task<void> { co_await a.sentPrompts(); }, "GET",
            "/v1/bequora/family-prompts/sent", {.reply = listReply()});
        row("canAsk", [](A &a) -> QCoro::Task<void> { co_await a.canAsk(); }, "GET",
            "/v1/bequora/family-prompts/can-ask", {.reply = listReply()});
        row("contributorInvites", [](A &a) -> QCoro::Task<void> { co_await a.contributorInvites(); }, "GET",
            "/v1/bequora/family-prompts/invites", {.reply = listReply()});
        // All four members are sent and the missing ones are null, so the service sees which way
        // of inviting was chosen.
        row("inviteContributor by e-mail only",
            [](A &a) -> QCoro::Task<void> {
                co_await a.inviteContributor(std::nullopt, QStringLiteral("gus@example.org"), std::nullopt,
                                             std::nullopt);
            },
            "POST", "/v1/bequora/family-prompts/invites",
            {.json = JsonBody{
                 {"name", null}, {"relationship", null}, {"email", "gus@example.org"}, {"connection_user_id", null}}});
        // The arguments run connection, e-mail, name, relationship, while the body starts with the
        // name. Three of them are neighbouring texts, so this row would catch two being swapped.
        row("inviteContributor by connection",
            [](A &a) -> QCoro::Task<void> {
                co_await a.inviteContributor(QStringLiteral("u-5"), std::nullopt, QStringLiteral("Gus"),
                                             QStringLiteral("nephew"));
            },
            "POST", "/v1/bequora/family-prompts/invites",
            {.json = JsonBody{
                 {"name", "Gus"}, {"relationship", "nephew"}, {"email", null}, {"connection_user_id", "u-5"}}});
        // The token goes in the body, which keeps it out of the address.
        row("acceptContributorInvite", [](A &a) -> QCoro::Task<void> { co_await a.acceptContributorInvite("ct-9"); },
            "POST", "/v1/bequora/family-prompts/invites/accept", {.json = JsonBody{{"token", "ct-9"}}});
        row(
            "revokeContributorInvite", [](A &a) -> QCoro::Task<void> { co_await a.revokeContributorInvite("ci-1"); },
            "DELETE", "/v1/bequora/family-prompts/invites/ci-1");
        // The optional topic and photo add no parts when they are missing; the form then has just
        // "kind" and "text".
        row("sendPrompt bare",
            [](A &a) -> QCoro::Task<void> {
                co_await a.sendPrompt("u-5", "question", "Where did you meet?", std::nullopt, std::nullopt,
                                      std::nullopt);
            },
            "POST", "/v1/bequora/family-prompts/to/u-5",
            {.parts = QStringList{"kind=question", "text=Where did you meet?"}});
        // Parts are compared in order: the topic's type and value follow the text, and the file
        // comes last.
        row("sendPrompt with topic and photo",
            [](A &a) -> QCoro::Task<void> {
                co_await a.sendPrompt("u-5", "photo", "Who is this?", QStringLiteral("person"),
                                      QStringLiteral("Aunt May"), photo());
            },
            "POST", "/v1/bequora/family-prompts/to/u-5",
            {.parts = QStringList{"kind=photo", "text=Who is this?", "topic_type=person", "topic_value=Aunt May",
                                  "file@beach.jpg|image/jpeg|JPEG"}});
        // The delivery is passed on as the caller wrote it. The client does not check it against a
        // list, as "text" here and "voice" below show.
        row("answerPrompt text",
            [](A &a) -> QCoro::Task<void> {
                co_await a.answerPrompt("fp-1", "text", "At the dance hall.", std::nullopt);
            },
            "POST", "/v1/bequora/family-prompts/fp-1/answer",
            {.parts = QStringList{"delivery=text", "text=At the dance hall."}});
        // The empty text is still sent as a part beside the recording. Here the file part is
        // called "recording", whereas sendPrompt calls its own "file".
        row("answerPrompt recording",
            [](A &a) -> QCoro::Task<void> { co_await a.answerPrompt("fp-1", "voice", "", clip()); }, "POST",
            "/v1/bequora/family-prompts/fp-1/answer",
            {.parts = QStringList{"delivery=voice", "text=", "recording@memory.m4a|audio/mp4|AAC"}});
        row(
            "declinePrompt", [](A &a) -> QCoro::Task<void> { co_await a.declinePrompt("fp-1"); }, "POST",
            "/v1/bequora/family-prompts/fp-1/decline");
        // The caller cannot choose the time: deferPrompt takes the id, and the client adds the 7
        // days.
        row("deferPrompt", [](A &a) -> QCoro::Task<void> { co_await a.deferPrompt("fp-1"); }, "POST",
            "/v1/bequora/family-prompts/fp-1/defer", {.json = JsonBody{{"days", 7}}});
        row(
            "elicitPrompt", [](A &a) -> QCoro::Task<void> { co_await a.elicitPrompt("fp-1"); }, "POST",
            "/v1/bequora/family-prompts/fp-1/elicit");
        row(
            "nextPrompt", [](A &a) -> QCoro::Task<void> { co_await a.nextPrompt(); }, "GET",
            "/v1/bequora/family-prompts/next");

        // Family quests and shared events
        row("activities", [](A &a) -> QCoro::Task<void> { co_await a.activities(); }, "GET", "/v1/bequora/groups",
            {.reply = listReply()});
        // The client is to send the caller's map unchanged, including the member that is null, so
        // the keys here need not be the ones a real quest uses.
        const JsonBody newQuest{{"kind", "quest"},
                                {"title", "The summer house"},
                                {"participants", QJsonArray{"KSTR-AAAA-BBBB", "ann@example.org"}},
                                {"place", null}};
        // Captured by value, because the call runs long after the lambda that fills the table has
        // returned.
        row("createActivity", [newQuest](A &a) -> QCoro::Task<void> { co_await a.createActivity(newQuest); }, "POST",
            "/v1/bequora/groups", {.json = newQuest});
        row(
            "activity", [](A &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }, "GET", "/v1/bequora/groups/q-1");
        row("groupInvitations", [](A &a) -> QCoro::Task<void> { co_await a.groupInvitations(); }, "GET",
            "/v1/bequora/groups/invitations", {.reply = listReply()});
        row("acceptInvitation", [](A &a) -> QCoro::Task<void> { co_await a.acceptInvitation("inv-7"); }, "POST",
            "/v1/bequora/groups/invitations/accept", {.json = JsonBody{{"token", "inv-7"}}});
        row("declineInvitation", [](A &a) -> QCoro::Task<void> { co_await a.declineInvitation("inv-7"); }, "POST",
            "/v1/bequora/groups/invitations/decline", {.json = JsonBody{{"token", "inv-7"}}});
        // The codes are joined with commas in the order given: BBBB before AAAA shows that they
        // are not sorted. The list is a local of the coroutine, so it lives in its frame until the
        // reply is in.
        row("recommendation two codes",
            [](A &a) -> QCoro::Task<void> {
                const QStringList codes{QStringLiteral("KSTR-BBBB-CCCC"), QStringLiteral("KSTR-AAAA-DDDD")};
                co_await a.recommendation(codes);
            },
            "GET", "/v1/bequora/groups/recommendation",
            {.query = QStringLiteral("share_codes=KSTR-BBBB-CCCC,KSTR-AAAA-DDDD")});
        // No codes still sends the parameter, with an empty value, instead of dropping the query.
        row("recommendation no codes", [](A &a) -> QCoro::Task<void> { co_await a.recommendation(QStringList()); },
            "GET", "/v1/bequora/groups/recommendation", {.query = QStringLiteral("share_codes=")});
        // A time without seconds, which must be written out in full with milliseconds and a Z:
        // 12:30 becomes "12:30:00.000Z" in the rows below.
        const QDateTime noon(QDate(2025, 6, 1), QTime(12, 30), Qt::UTC);
        // The empty place is left out of the form.
        row("contribute text only",
            [noon](A &a) -> QCoro::Task<void> {
                co_await a.contribute("q-1", "We swam at dawn", noon, "", std::nullopt);
            },
            "POST", "/v1/bequora/groups/q-1/contribute",
            {.parts = QStringList{"text=We swam at dawn", "captured_at=2025-06-01T12:30:00.000Z"}});
        // The photo that sendPrompt sends as "file" is called "media" on this route, and it comes
        // after the place.
        row("contribute with place and photo",
            [noon](A &a) -> QCoro::Task<void> { co_await a.contribute("q-1", "Lunch", noon, "Lake Orun", photo()); },
            "POST", "/v1/bequora/groups/q-1/contribute",
            {.parts = QStringList{"text=Lunch", "captured_at=2025-06-01T12:30:00.000Z", "place=Lake Orun",
                                  "media@beach.jpg|image/jpeg|JPEG"}});
        // An empty text, unlike an empty place, is still sent as a part.
        row("contribute empty text with recording",
            [noon](A &a) -> QCoro::Task<void> { co_await a.contribute("q-1", "", noon, "", clip()); }, "POST",
            "/v1/bequora/groups/q-1/contribute",
            {.parts = QStringList{"text=", "captured_at=2025-06-01T12:30:00.000Z", "media@memory.m4a|audio/mp4|AAC"}});
        // The token goes in a header of its own and so stays out of the path and the body. The
        // reply has to hold "contributions", since the client hands back the list inside that
        // member and rejects a reply without it.
        row("openContributions", [](A &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", "unl-42"); },
            "POST", "/v1/bequora/groups/q-1/open",
            {.headers = {{"X-Unlock-Token", "unl-42"}},
             .reply = Reply::json(200, QJsonObject{{"contributions", QJsonArray{QJsonObject{{"id", "x"}}}}})});
        // Takes the same header as the opening, but needs no particular member in the reply.
        row("composite", [](A &a) -> QCoro::Task<void> { co_await a.composite("q-1", "unl-42"); }, "POST",
            "/v1/bequora/groups/q-1/composite", {.headers = {{"X-Unlock-Token", "unl-42"}}});
        // Two ids in one path, the quest's first and then the contribution's;
        // identifiersAreOnePathSegment checks that both are escaped.
        row(
            "vote", [](A &a) -> QCoro::Task<void> { co_await a.vote("q-1", "c-9"); }, "POST",
            "/v1/bequora/groups/q-1/contributions/c-9/vote");
        // Passed on as given, with the numbers staying numbers. The client does not look at the
        // method or check for missing coordinates, which is left to the service.
        const JsonBody checkIn{{"method", "geofence"}, {"lat", 52.521}, {"lon", 13.405}, {"radius_m", 150}};
        row("presence", [checkIn](A &a) -> QCoro::Task<void> { co_await a.presence("q-1", checkIn); }, "POST",
            "/v1/bequora/groups/q-1/presence", {.json = checkIn});
        // Turning the consent on and off is one request with a flag, so withdrawing it uses the
        // same route and not a DELETE.
        row("colocationConsent yes", [](A &a) -> QCoro::Task<void> { co_await a.colocationConsent("q-1", true); },
            "POST", "/v1/bequora/groups/q-1/consent", {.json = JsonBody{{"colocation", true}}});
        row("colocationConsent no", [](A &a) -> QCoro::Task<void> { co_await a.colocationConsent("q-1", false); },
            "POST", "/v1/bequora/groups/q-1/consent", {.json = JsonBody{{"colocation", false}}});
        row(
            "groupToMyStory", [](A &a) -> QCoro::Task<void> { co_await a.groupToMyStory("q-1"); }, "POST",
            "/v1/bequora/groups/q-1/to-my-story");

        // Family health history and the user's stories
        row(
            "healthObservations", [](A &a) -> QCoro::Task<void> { co_await a.healthObservations(); }, "GET",
            "/v1/bequora/health/observations");
        row("reviewObservation", [](A &a) -> QCoro::Task<void> { co_await a.reviewObservation("ob-1", "confirmed"); },
            "PUT", "/v1/bequora/health/observations/ob-1", {.json = JsonBody{{"status", "confirmed"}}});
        // One observation, which the client must wrap: the caller hands over a list, and the body
        // is an object with that list under "observations".
        const JsonBody coded{{"condition", "Type 2 diabetes"}, {"snomed", "44054006"}, {"relative", "mother"}};
        row("uploadCodedHealth",
            [coded](A &a) -> QCoro::Task<void> {
                // A named list in the coroutine's frame, so it is still there when the request is
                // sent after the first suspension.
                QList<JsonBody> observations{coded};
                co_await a.uploadCodedHealth(observations);
            },
            "POST", "/v1/bequora/health/observations/coded", {.json = JsonBody{{"observations", JsonBodyList{coded}}}});
        row(
            "extractHealth", [](A &a) -> QCoro::Task<void> { co_await a.extractHealth(); }, "POST",
            "/v1/bequora/health/extract");
        row(
            "healthConflicts", [](A &a) -> QCoro::Task<void> { co_await a.healthConflicts(); }, "GET",
            "/v1/bequora/health/conflicts");
        // resolveConflict takes an id and nothing more, and the body still carries the member
        // "note" as null.
        row("resolveConflict", [](A &a) -> QCoro::Task<void> { co_await a.resolveConflict("hc-1"); }, "POST",
            "/v1/bequora/health/conflicts/hc-1/resolve", {.json = JsonBody{{"note", null}}});
        row("healthPolicies", [](A &a) -> QCoro::Task<void> { co_await a.healthPolicies(); }, "GET",
            "/v1/bequora/health/policies", {.reply = listReply()});
        const JsonBody policy{{"relative_user_id", "u-5"}, {"scope", "all"}};
        row("createHealthPolicy", [policy](A &a) -> QCoro::Task<void> { co_await a.createHealthPolicy(policy); },
            "POST", "/v1/bequora/health/policies", {.json = policy});
        // Answered without a body here; anyReplyBody goes further and shows that the content does
        // not matter for this call.
        row("deleteHealthPolicy", [](A &a) -> QCoro::Task<void> { co_await a.deleteHealthPolicy("hp-1"); }, "DELETE",
            "/v1/bequora/health/policies/hp-1", {.reply = emptyReply()});
        row(
            "fhirExport", [](A &a) -> QCoro::Task<void> { co_await a.fhirExport(); }, "GET", "/v1/bequora/health/fhir");
        row(
            "healthSharedWithMe", [](A &a) -> QCoro::Task<void> { co_await a.healthSharedWithMe("u-5"); }, "GET",
            "/v1/bequora/health/shared/u-5");
        row("myStories", [](A &a) -> QCoro::Task<void> { co_await a.myStories(); }, "GET", "/v1/bequora/stories",
            {.reply = listReply()});

        // Memory support, look back, memory game, wellbeing and caring
        row(
            "memorySettings", [](A &a) -> QCoro::Task<void> { co_await a.memorySettings(); }, "GET",
            "/v1/bequora/memory/settings");
        // Has a null on purpose: a setting given as null must reach the service as null, since
        // dropping it would mean leaving the setting alone.
        const JsonBody changes{{"large_text", true}, {"reminders", null}};
        row("updateMemorySettings", [changes](A &a) -> QCoro::Task<void> { co_await a.updateMemorySettings(changes); },
            "PUT", "/v1/bequora/memory/settings", {.json = changes});
        row(
            "uiConfig", [](A &a) -> QCoro::Task<void> { co_await a.uiConfig(); }, "GET", "/v1/bequora/memory/ui");
        row("setPhase", [](A &a) -> QCoro::Task<void> { co_await a.setPhase("supported"); }, "POST",
            "/v1/bequora/memory/phase", {.json = JsonBody{{"phase", "supported"}}});
        // Including and leaving out are the same request with a different flag, so there is no
        // separate route for removing a story.
        row("curate include", [](A &a) -> QCoro::Task<void> { co_await a.curate("s-1", true); }, "POST",
            "/v1/bequora/memory/curation/s-1", {.json = JsonBody{{"include", true}}});
        row("curate leave out", [](A &a) -> QCoro::Task<void> { co_await a.curate("s-1", false); }, "POST",
            "/v1/bequora/memory/curation/s-1", {.json = JsonBody{{"include", false}}});
        row(
            "reminiscence", [](A &a) -> QCoro::Task<void> { co_await a.reminiscence("u-5"); }, "GET",
            "/v1/bequora/memory/reminiscence/u-5");
        // The text part is sent empty although the caller gives no text. The story and the
        // recording are optional and leave no part behind when missing.
        row("reminiscenceRecord bare",
            [](A &a) -> QCoro::Task<void> {
                co_await a.reminiscenceRecord("u-5", "Sunday lunch", std::nullopt, std::nullopt);
            },
            "POST", "/v1/bequora/memory/reminiscence/u-5/record",
            {.parts = QStringList{"text=", "title=Sunday lunch"}});
        // With both optional values present, the story's id comes before the recording in the
        // form.
        row("reminiscenceRecord about a story with recording",
            [](A &a) -> QCoro::Task<void> {
                co_await a.reminiscenceRecord("u-5", "Sunday lunch", QStringLiteral("s-1"), clip());
            },
            "POST", "/v1/bequora/memory/reminiscence/u-5/record",
            {.parts = QStringList{"text=", "title=Sunday lunch", "about_story_id=s-1",
                                  "recording@memory.m4a|audio/mp4|AAC"}});
        // The name contains blanks and an ampersand. These have to be escaped in the address, or
        // the query would break into two parameters at the "&"; the row states the name in its
        // readable form.
        row("recognition", [](A &a) -> QCoro::Task<void> { co_await a.recognition("u-5", "Ann Lee & Co"); }, "GET",
            "/v1/bequora/memory/recognition/u-5", {.query = QStringLiteral("name=Ann Lee & Co")});
        row(
            "recallNext", [](A &a) -> QCoro::Task<void> { co_await a.recallNext(); }, "POST",
            "/v1/bequora/memory/recall/next");
        row("recallAnswer", [](A &a) -> QCoro::Task<void> { co_await a.recallAnswer("at-1", "Blackpool"); }, "POST",
            "/v1/bequora/memory/recall/at-1/answer", {.json = JsonBody{{"answer", "Blackpool"}}});
        row(
            "cognitive", [](A &a) -> QCoro::Task<void> { co_await a.cognitive(); }, "GET",
            "/v1/bequora/memory/cognitive");
        row(
            "cognitiveRun", [](A &a) -> QCoro::Task<void> { co_await a.cognitiveRun(); }, "POST",
            "/v1/bequora/memory/cognitive/run");
        row("respondCognitivePrompt",
            [](A &a) -> QCoro::Task<void> { co_await a.respondCognitivePrompt("cp-1", "fine"); }, "POST",
            "/v1/bequora/memory/cognitive/prompts/cp-1", {.json = JsonBody{{"response", "fine"}}});
        row("caringFor", [](A &a) -> QCoro::Task<void> { co_await a.caringFor(); }, "GET",
            "/v1/bequora/memory/caring-for", {.reply = listReply()});
        row(
            "careWishes", [](A &a) -> QCoro::Task<void> { co_await a.careWishes("u-5"); }, "GET",
            "/v1/bequora/memory/care-wishes/u-5");
        row(
            "caregiverSummary", [](A &a) -> QCoro::Task<void> { co_await a.caregiverSummary("u-5"); }, "GET",
            "/v1/bequora/memory/caregiver/u-5");
        // The caller gives the person and the text. The client adds an empty list of people and a
        // null relationship.
        row("addFamilyMemory",
            [](A &a) -> QCoro::Task<void> { co_await a.addFamilyMemory("u-5", "She sang at work."); }, "POST",
            "/v1/bequora/memory/u-5/family-memories",
            {.json = JsonBody{{"text", "She sang at work."}, {"about_people", QJsonArray{}}, {"relationship", null}}});

        // Failures: every kind of call (a list, an unlocked opening, a form) raises the
        // service's detail or the client's texts, and nothing is retried.
        const QString api = QStringLiteral("ApiError: ");
        // Covers the common failures with a single plain call that reads an object; the rows after
        // this add the other kinds of call.
        c.standardFailures(
            "object", [](A &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }, "GET", "/v1/bequora/groups/q-1",
            api, serviceTexts(true));
        // Adds three rows for one refusal: a list, an opening with a token and a form. They are
        // prepared and read in different ways but must fail with the same text. The five uses
        // below therefore make 15 rows.
        const auto refused = [&](const char *name, int status, const QByteArray &body, const QByteArray &type,
                                 const QString &text) {
            const testsupport::Failing failing = testsupport::Failing::refusal(status, body, type);
            c.failure((QByteArray("list: ") + name).constData(),
                      [](A &a) -> QCoro::Task<void> { co_await a.activities(); }, "GET", "/v1/bequora/groups", failing,
                      api + text);
            c.failure((QByteArray("opening: ") + name).constData(),
                      [](A &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", "u"); }, "POST",
                      "/v1/bequora/groups/q-1/open", failing, api + text);
            // The time sent plays no part in these rows, so the current one will do.
            c.failure((QByteArray("form: ") + name).constData(),
                      [](A &a) -> QCoro::Task<void> {
                          co_await a.contribute("q-1", "x", QDateTime::currentDateTimeUtc(), "", std::nullopt);
                      },
                      "POST", "/v1/bequora/groups/q-1/contribute", failing, api + text);
        };
        const QByteArray json("application/json");
        // A detail that is a plain text is meant for the user and is shown word for word.
        refused("detail text", 403, R"({"detail":"Contribute first"})", json, QStringLiteral("Contribute first"));
        // A detail of another shape, a list here and an object below, is not shown raw: the fixed
        // text takes its place.
        refused("detail list", 422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})", json, kUnreachable);
        refused("detail object", 422, R"({"detail":{"rejected":"y"}})", json, kUnreachable);
        refused("no detail", 404, R"({"message":"gone"})", json, kUnreachable);
        // A body that is not JSON must not break the reading of the failure itself, nor may its
        // markup reach the user.
        refused("not JSON", 502, "<html>Bad gateway</html>", "text/html", kUnreachable);
        return c;
    }();
    return c;
}

} // namespace

// ---------------------------------------------------------------------------
// Identifiers and times

void TrackCApiTest::identifiersAreOnePathSegment_data() {
    // Three columns because one request is seen from three sides: the call, the pattern the fake
    // service answers to, and the exact path expected on the wire.
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("path");
    using A = TrackCApi;
    // Unescaped, this id would ask for "/groups/a/b" with the query "c". Escaped, the slash
    // becomes %2F and the question mark %3F, and the id stays one segment.
    QTest::newRow("slash and question mark")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.activity("a/b?c"); }) << "/v1/bequora/groups/{id}"
        << "/v1/bequora/groups/a%2Fb%3Fc";
    // A bare "#" would cut the address off there, and with it the rest of the path, "/vote"
    // included.
    QTest::newRow("two ids, blank and hash") << Call([](A &a) -> QCoro::Task<void> { co_await a.vote("q 1", "c#2"); })
                                             << "/v1/bequora/groups/{id}/contributions/{cid}/vote"
                                             << "/v1/bequora/groups/q%201/contributions/c%232/vote";
    QTest::newRow("link in a group") << Call([](A &a) -> QCoro::Task<void> {
        co_await a.reviewLink("g/1", "l?2", true);
    }) << "/v1/bequora/family-graph/groups/{id}/links/{lid}/review"
                                     << "/v1/bequora/family-graph/groups/g%2F1/links/l%3F2/review";
    QTest::newRow("user id with a query")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.healthSharedWithMe("u?x=1"); })
        << "/v1/bequora/health/shared/{id}"
        << "/v1/bequora/health/shared/u%3Fx%3D1";
    // The dots may stay as they are. With the slash escaped the segment is "..%2Fx" and not "..",
    // so it does not lead up to the parent path.
    QTest::newRow("dot dot inside") << Call([](A &a) -> QCoro::Task<void> {
        co_await a.openContributions("../x", "t");
    }) << "/v1/bequora/groups/{id}/open"
                                    << "/v1/bequora/groups/..%2Fx/open";
}

// The unescaped forms of these ids would ask for another path, which the NotFound fallback does
// not serve, so the call itself would already fail.
void TrackCApiTest::identifiersAreOnePathSegment() {
    QFETCH(Call, call);
    QFETCH(QString, route);
    QFETCH(QString, path);
    FakeService fake(FakeService::Fallback::NotFound);
    // The rows do not say which method they use, so both are answered. The POST reply holds
    // "contributions" because openContributions would otherwise end in a TypeFailure.
    fake.respond("GET", route, [](const standin::ReceivedRequest &) { return Reply::json(200, QJsonObject{}); });
    fake.respond("POST", route, [](const standin::ReceivedRequest &) {
        return Reply::json(200, QJsonObject{{"contributions", QJsonArray{}}});
    });
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("ok"));
    // Compared before decoding, because "a%2Fb" and "a/b" look the same once decoded.
    QCOMPARE(fake.lastRequest().rawPath, path);
    // An empty query shows that no "?" from an id has started one.
    QCOMPARE(fake.lastRequest().rawQuery, QString());
}

void TrackCApiTest::captureTimeGoesInUtc() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/groups/q-1/contribute", 200, QJsonObject{{"check_passed", true}});
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // A quarter past midnight on 1 January, two hours ahead of UTC, is 22:15 on 31 December 2024.
    // Day, month and year all change, so merely putting a Z behind the local time would show.
    const QDateTime local(QDate(2025, 1, 1), QTime(0, 15), QTimeZone(2 * 3600));
    runTask(api.contribute(QStringLiteral("q-1"), QStringLiteral("x"), local, QString(), std::nullopt));
    // The part is looked up as a pointer; a failed QVERIFY leaves the test here, before the next
    // line reads through it.
    QVERIFY(fake.lastRequest().part("captured_at"));
    QCOMPARE(fake.lastRequest().part("captured_at")->body, QByteArray("2024-12-31T22:15:00.000Z"));
}

// Some ids cannot be made harmless by escaping. An empty one would leave "/groups/", and ".." has
// nothing to escape but means the parent path. The client must raise a StateError before it sends
// anything.
void TrackCApiTest::emptyIdentifierSendsNothing() {
    FakeService fake(FakeService::Fallback::NotFound);
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activity(""); }(api)),
             QStringLiteral("StateError"));
    // The first id is good and the second is not, so each id in a path needs the check.
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.vote("q-1", ".."); }(api)),
             QStringLiteral("StateError"));
    // Counts what reached the service, which shows that the error came before the request and not
    // from a reply.
    QCOMPARE(fake.count(), 0);
}

// ---------------------------------------------------------------------------
// Replies

void TrackCApiTest::nextPromptReadsItsMember_data() {
    // A QJsonValue and not an object, so that a row can also hold a reply that is a list.
    QTest::addColumn<QJsonValue>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("promptId"); // empty: no question waiting
    QTest::newRow("a question") << QJsonValue(QJsonObject{{"prompt", QJsonObject{{"id", "fp-1"}}}}) << "ok"
                                << "fp-1";
    // Null and a missing member mean the same: no question is waiting, which is an ordinary result
    // and not an error.
    QTest::newRow("null") << QJsonValue(QJsonObject{{"prompt", QJsonValue::Null}}) << "ok"
                          << "";
    QTest::newRow("no member") << QJsonValue(QJsonObject{{"other", 1}}) << "ok"
                               << "";
    // A member of the wrong type is a failure, so a broken reply is not taken for an empty queue.
    QTest::newRow("a text") << QJsonValue(QJsonObject{{"prompt", "fp-1"}}) << "TypeFailure"
                            << "";
    QTest::newRow("a list") << QJsonValue(QJsonObject{{"prompt", QJsonArray{QJsonObject{}}}}) << "TypeFailure"
                            << "";
    QTest::newRow("not an object") << QJsonValue(QJsonArray{}) << "TypeFailure"
                                   << "";
}

void TrackCApiTest::nextPromptReadsItsMember() {
    QFETCH(QJsonValue, reply);
    QFETCH(QString, outcome);
    QFETCH(QString, promptId);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/bequora/family-prompts/next", 200, reply);
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // Stays empty when the call fails, because the assignment in the lambda is not reached; the
    // failing rows therefore expect no prompt either.
    std::optional<JsonMap> got;
    // The lambda has no captures and takes what it needs as parameters, so the coroutine does not
    // depend on the lambda object.
    QCOMPARE(outcomeOf([](TrackCApi &a, std::optional<JsonMap> &out) -> QCoro::Task<void> {
                 out = co_await a.nextPrompt();
             }(api, got)),
             outcome);
    // An empty id in a row stands for no prompt, so a single column says both whether one is
    // expected and which.
    QCOMPARE(got.has_value(), !promptId.isEmpty());
    if (got) QCOMPARE(got->value("id").toString(), promptId);
}

void TrackCApiTest::anyReplyBody_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // An empty content type marks the row that is to be answered without any body, through
    // Reply::empty.
    QTest::newRow("empty 204") << 204 << QByteArray() << QByteArray();
    QTest::newRow("empty 200") << 200 << QByteArray() << QByteArray("application/json");
    QTest::newRow("a list") << 200 << QByteArray("[1,2]") << QByteArray("application/json");
    QTest::newRow("plain text") << 200 << QByteArray("deleted") << QByteArray("text/plain");
}

// Deleting asks for nothing back, so the two calls must accept whatever comes with a success. A
// list or plain text would be a failure for a call that reads an object.
void TrackCApiTest::anyReplyBody() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    FakeService fake(FakeService::Fallback::NotFound);
    const Reply reply = contentType.isEmpty() ? Reply::empty(status) : Reply::text(status, body, contentType);
    fake.reply("DELETE", "/v1/bequora/health/policies/hp-1", reply);
    fake.reply("DELETE", "/v1/connections/c-1", reply);
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.deleteHealthPolicy("hp-1"); }(api)),
             QStringLiteral("ok"));
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.removeConnection("c-1"); }(api)),
             QStringLiteral("ok"));
}

// ---------------------------------------------------------------------------
// Failures

void TrackCApiTest::receiveTimeoutHasItsOwnText() {
    // The service gets the request but leaves it unanswered, so the connection succeeds and the
    // receive limit is the one that runs out.
    FakeService fake(FakeService::Fallback::NotFound);
    fake.hang("GET", "/v1/bequora/groups/q-1");
    // A copy of the client's own limits with just one shortened: the test ends after about 300 ms,
    // and the connect limit stays as it is in use.
    ClientTimeouts timeouts = TrackCApi::kTimeouts;
    timeouts.receive = 300ms;
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()), timeouts);
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }(api)),
             QStringLiteral("ApiError: ") + kSlow);
}

// Nothing listens on the port, so the connection is refused at once and no time limit is involved.
void TrackCApiTest::unreachableService() {
    TrackCApi api(QStringLiteral("t"), QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())));
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activities(); }(api)),
             QStringLiteral("ApiError: ") + kUnreachable);
}

void TrackCApiTest::connectTimeoutIsNoConnection() {
    // A connect time-out is not the receive time-out: it reads as no connection.
    std::unique_ptr<standin::ConnectBlackhole> blackhole;
    // The blackhole cannot be set up everywhere. Where its constructor throws, the test is skipped
    // with the reason instead of failing.
    try {
        blackhole = std::make_unique<standin::ConnectBlackhole>();
    } catch (const std::exception &e) {
        QSKIP(e.what());
    }
    // Shortens the connect limit this time, the counterpart of receiveTimeoutHasItsOwnText; the
    // expected text differs although both are time-outs.
    ClientTimeouts timeouts = TrackCApi::kTimeouts;
    timeouts.connect = 300ms;
    TrackCApi api(QStringLiteral("t"), QUrl(blackhole->origin() + "/v1"), timeouts);
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activities(); }(api)),
             QStringLiteral("ApiError: ") + kUnreachable);
}

// The replies all come with status 200, so it is the shape that makes the call fail and not the
// status.
void TrackCApiTest::wrongShapedReplies_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("reply");
    using A = TrackCApi;
    // Shared by the four rows about the opening, whose list is inside an object and can therefore
    // be wrong at more levels.
    const Call open = [](A &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", "u"); };
    const QString openPath = QStringLiteral("/v1/bequora/groups/q-1/open");
    QTest::newRow("list where an object is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }) << QByteArray("GET")
        << "/v1/bequora/groups/q-1" << QJsonValue(QJsonArray{QJsonObject{}});
    QTest::newRow("object where a list is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.activities(); }) << QByteArray("GET") << "/v1/bequora/groups"
        << QJsonValue(QJsonObject{{"id", "q-1"}});
    // The outer list is right and its element is a text, so the elements have to be checked as
    // well.
    QTest::newRow("list element not an object")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.groupInvitations(); }) << QByteArray("GET")
        << "/v1/bequora/groups/invitations" << QJsonValue(QJsonArray{"inv-1"});
    // A missing list is a failure here, whereas nextPrompt takes a missing member as no question.
    // An opened quest without its list cannot be told from a broken reply.
    QTest::newRow("opening without contributions")
        << open << QByteArray("POST") << openPath << QJsonValue(QJsonObject{{"items", QJsonArray{}}});
    QTest::newRow("contributions not a list")
        << open << QByteArray("POST") << openPath << QJsonValue(QJsonObject{{"contributions", QJsonObject{}}});
    // A good element comes before the bad one: the whole reply is rejected, and the bad element is
    // not just skipped.
    QTest::newRow("a contribution not an object")
        << open << QByteArray("POST") << openPath
        << QJsonValue(QJsonObject{{"contributions", QJsonArray{QJsonObject{}, "c-2"}}});
    QTest::newRow("opening answered with a list")
        << open << QByteArray("POST") << openPath << QJsonValue(QJsonArray{QJsonObject{}});
}

void TrackCApiTest::wrongShapedReplies() {
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonValue, reply);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson(method, path, 200, reply);
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // A TypeFailure and not an ApiError, so a reply of the wrong shape can be told from a refusal
    // by the service.
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("TypeFailure"));
}

void TrackCApiTest::refusedOpeningKeepsTheTokenOutOfTheFailure() {
    // A refused opening shows the service's reason or the fixed text, never the token,
    // and nothing logged on the way holds it either.
    const QString secret = QStringLiteral("unl-SECRET-7781");
    // Static because the handler has to be a plain function pointer: the lambda may not capture,
    // and so can reach only objects with static storage.
    static QStringList logged;
    // The list outlives the test function, so lines from an earlier run would otherwise still be
    // in it.
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged << message; });
    // QCOMPARE and QVERIFY leave the function when they fail, so the old handler is put back by a
    // guard and not by a last line. The guard is made before the service and the client and so
    // runs after both are gone, which means messages from their closing are still caught.
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    FakeService fake(FakeService::Fallback::NotFound);
    // The two refusals take the two ways to a text: this one has no JSON detail and ends in the
    // fixed text, the next one has a detail that is shown.
    fake.reply("POST", "/v1/bequora/groups/q-1/open", Reply::text(403, "nope"));
    fake.replyDetail("POST", "/v1/bequora/groups/q-1/composite", 403, "Share your own memory first.");
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    const QString opened =
        outcomeOf([secret](TrackCApi &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", secret); }(api));
    QCOMPARE(opened, QStringLiteral("ApiError: ") + kUnreachable);
    const QString composed =
        outcomeOf([secret](TrackCApi &a) -> QCoro::Task<void> { co_await a.composite("q-1", secret); }(api));
    QCOMPARE(composed, QStringLiteral("ApiError: Share your own memory first."));
    // Shows that the token really was sent. Without this, its absence from the log would prove
    // nothing.
    QCOMPARE(fake.lastRequest().header("X-Unlock-Token"), secret.toUtf8());
    // Without a logged line the loop below would pass without checking anything.
    QVERIFY(!logged.isEmpty()); // the failures were logged...
    for (const QString &line : std::as_const(logged))
        QVERIFY2(!line.contains(secret), "a log line holds the token"); // ...without it
}

QTEST_MAIN(TrackCApiTest)
#include "tst_track_c_api.moc"
