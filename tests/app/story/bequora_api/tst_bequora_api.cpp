// The story web client against the fake service: what each operation sends, the
// headers, how failures and wrong-shaped replies surface, identifiers in paths,
// apiUrl and the provider.

#include "api_test_util.h"
#include "core/product_config.h"
#include "fake_service.h"
#include "stalled_peers.h"
#include "support/app_fixture.h"
#include "support/client_contract.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

#include <memory>

using apitest::Call;
using apitest::outcomeOf;
using standin::FakeService;
using standin::Reply;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

using testsupport::closedPort;

// Expected when no connection can be made and also when the send timeout runs out. Only the
// receive timeout, once the request is out, gives kTimeout, so the two texts are not
// interchangeable. Both are compared in full, so any change of wording in the client must be made
// here too.
const QString kNoConnection = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
const QString kTimeout = QStringLiteral("This is taking longer than expected. Please try again.");

// The length is passed because the data starts with a zero byte: without it the QByteArray would
// stop there and be empty. It counts 4 bytes of prefix and 13 of text, 17 in all. The literal is
// split after \x18 because a hex escape takes in every hex digit that follows, and the f of ftyp
// is one.
UploadBlob voiceBlob() {
    return UploadBlob(QByteArray("\x00\x00\x00\x18"
                                 "ftypM4A voice",
                                 17),
                      QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4"));
}

UploadBlob photoBlob() {
    // The length is 4 escaped bytes plus 11 characters of text, counting the space, so 15. It must
    // change with the literal: too small cuts the data, too large reads past its end. The space
    // also ends the \xe0 escape.
    return UploadBlob(QByteArray("\xff\xd8\xff\xe0 jpeg bytes", 15), QStringLiteral("photo.jpg"),
                      QStringLiteral("image/jpeg"));
}

// The message editor's body: its fifteen members in their order.
JsonBody editorPayload() {
    // The unset members are JSON nulls and not left out, so the expected body has them as well.
    // The rows for createMessage and updateMessage call this function twice, once for the argument
    // and once for the expected body, which keeps the two equal when a member is added.
    return JsonBody{
        {"kind", "letter"},
        {"title", "For your wedding day"},
        {"recipient_name", "Maya"},
        {"recipient_email", QJsonValue::Null},
        {"recipient_relationship", QJsonValue::Null},
        {"body_text", "Dear Maya,\n"},
        {"media_ids", QJsonArray{}},
        {"trigger_type", "on_release"},
        {"delay_years", 0},
        {"release_date", QJsonValue::Null},
        {"recipient_birth_date", QJsonValue::Null},
        {"recipient_age", QJsonValue::Null},
        {"life_event", QJsonValue::Null},
        {"require_release", true},
        {"deliver_on_incapacity", true},
    };
}

// Used both as the argument of saveMediaReflection and as the source of the expected answers_json
// text, so a change here reaches both sides. The unusable upload rows pass it too, where the
// answers are fine and only the commentary's type is wrong.
QJsonArray reflectionAnswers() {
    return QJsonArray{QJsonObject{{"question", "Who is in this picture?"}, {"text", "My sister Ruth, 1969."}}};
}

using Contract = testsupport::ClientContract<BequoraApi>;
// Declared ahead of its definition because the inline slots of the class below call it. Both stand
// in the unnamed namespace of the same source file, so they name one function.
const Contract &contract();

} // namespace

// Data columns keep their values as Qt meta types, so the types used with addColumn and QFETCH are
// registered here: the reply for the shape tables, the optional string for the token column. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(standin::Reply)
Q_DECLARE_METATYPE(std::optional<QString>)

class BequoraApiTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before every test function and again before each data row. The current
    // product is global state and xAppFollowsTheProduct changes it, so resetting it here keeps a
    // test that stops half way from affecting the next one.
    void init() { ProductConfig::setCurrent(Product::bequora); }

    // Qt Test finds the rows of a test by name, in the slot with the same name plus _data, so the
    // two must be renamed together. For operations and failureTexts both halves are handed to the
    // shared contract, which holds the rows.
    void operations_data() { contract().addOperationRows(); }
    void operations() { contract().checkOperation(); }
    void repliesComeBackAsSent();

    void defaultHeaders_data();
    void defaultHeaders();
    void xAppFollowsTheProduct();

    void failureTexts_data() { contract().addFailureRows(); }
    void failureTexts() { contract().checkFailure(); }
    void silentServiceGivesTheTimeoutText_data();
    void silentServiceGivesTheTimeoutText();
    void unreachableServiceGivesTheNoConnectionText();
    void connectAndSendTimeoutsGiveTheNoConnectionText();

    void wrongShapedRepliesAreTypeFailures_data();
    void wrongShapedRepliesAreTypeFailures();
    void deletesAcceptAnySuccessReply_data();
    void deletesAcceptAnySuccessReply();

    void unusableUploadFailsBeforeSending_data();
    void unusableUploadFailsBeforeSending();

    void identifiersAreOnePathSegment_data();
    void identifiersAreOnePathSegment();
    void unusableIdentifiersAreRefused_data();
    void unusableIdentifiersAreRefused();

    void apiUrlStaysOnTheServiceOrigin_data();
    void apiUrlStaysOnTheServiceOrigin();

    void providerFollowsTheSignedInState();
    void callOnADroppedClientStillCompletes();
};

// ---------------------------------------------------------------------------
// Every operation: method, path, query and body

namespace {

// Every operation: method, path, query and body (members in the order the operation
// lists them), the product header and the token on every request, the texts of
// failures for every kind of operation.
const Contract &contract() {
    // The table is built once, on first use, and then shared by the four slots that read it. The
    // lambda fills a local contract and returns it, so what callers see is complete and const. The
    // row helper refers to that local one and must not be used after the return.
    static const Contract c = [] {
        Contract c;
        // The client takes its X-App value when it is constructed, as xAppFollowsTheProduct shows,
        // so the product has to be current before a client is made for a row. The X-App value in
        // the next line depends on this choice.
        c.setUp = [] { ProductConfig::setCurrent(Product::bequora); };
        c.always = {{"Authorization", "Bearer tok-1"}, {"X-App", "bequora"}};

        // Stands in for the JSON argument where a row has no JSON body but must still give a later
        // argument, such as the reply, the query or the parts. For example, the journal row passes
        // it to reach its list reply and its query.
        const std::optional<JsonBody> noJson;
        // Keeps the rows short. What a row leaves out means no JSON body, an object reply, no
        // query and no multipart parts, so an operation that returns a list or ignores its reply
        // must name its reply. The designated initialisers have to follow the order in which the
        // fields are declared.
        auto row = [&c](const char *name, Call call, QByteArray method, QString path,
                        std::optional<JsonBody> json = std::nullopt, Reply reply = testsupport::objectReply(),
                        QString query = {}, QStringList parts = {}) {
            c.operation(
                name, std::move(call), std::move(method), std::move(path),
                {.query = std::move(query), .json = std::move(json), .parts = std::move(parts), .reply = reply});
        };
        // The reply must suit the operation under test: the client raises a TypeFailure when an
        // object operation gets a list or the other way round, and then the row would fail for a
        // reason other than its request. Deletes do not look at the body, so an empty one serves.
        const Reply object = testsupport::objectReply();
        const Reply list = testsupport::listReply();
        const Reply ignored = testsupport::emptyReply();
        using testsupport::SentPart;

        // Profile and check-in
        row(
            "profile", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.profile(); }, "GET", "/v1/bequora/profile");
        // The call lambdas here are coroutines without captures. A capture would live in the
        // lambda object and not in the coroutine frame, so it could be gone when the coroutine
        // resumes. That is why the body is built inside the call and written out again as the
        // expected value.
        row(
            "updateProfile",
            [](BequoraApi &a) -> QCoro::Task<void> {
                // A local of the coroutine, so it stays alive in the coroutine frame until the
                // awaited request has finished.
                JsonBody changes{{"ask_enabled", true}, {"pronouns", "she/her"}};
                co_await a.updateProfile(changes);
            },
            "PUT", "/v1/bequora/profile", JsonBody{{"ask_enabled", true}, {"pronouns", "she/her"}});
        row(
            "checkin", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.checkin(); }, "POST", "/v1/bequora/checkin");

        // Journal
        row(
            "journal", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.journal(); }, "GET", "/v1/journal", noJson,
            list, "limit=50&offset=0");
        // The mood score is expected between the text and the flag, although it is the last
        // argument of the call. The order of the members is part of the check.
        row(
            "createJournal with mood",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.createJournal("A good day.", true, 4); }, "POST",
            "/v1/journal", JsonBody{{"body_text", "A good day."}, {"mood_score", 4}, {"feeds_bequora", true}});
        // Without a mood the member is left out altogether and not sent as null. Compare
        // startInterview below, where a missing helper is sent as an explicit null.
        row(
            "createJournal without mood",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.createJournal("Rain.", false); }, "POST", "/v1/journal",
            JsonBody{{"body_text", "Rain."}, {"feeds_bequora", false}});
        row(
            "replyJournal", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.replyJournal("j-1", "Thank you"); },
            "POST", "/v1/journal/j-1/reply", JsonBody{{"text", "Thank you"}});
        row(
            "updateJournal",
            [](BequoraApi &a) -> QCoro::Task<void> {
                JsonBody changes{{"feeds_bequora", true}};
                co_await a.updateJournal("j-1", changes);
            },
            "PUT", "/v1/journal/j-1", JsonBody{{"feeds_bequora", true}});
        row(
            "deleteJournal", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.deleteJournal("j-1"); }, "DELETE",
            "/v1/journal/j-1", noJson, ignored);
        row(
            "journalToStory",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.journalToStory("j-1", "Summer 1969"); }, "POST",
            "/v1/journal/j-1/to-story", JsonBody{{"title", "Summer 1969"}});

        // Interviews
        row(
            "startInterview assisted",
            [](BequoraApi &a) -> QCoro::Task<void> {
                // The flag picks the mode: true gives "assisted" and false gives "self". The
                // helper's name is a separate argument and goes into assisted_by.
                co_await a.startInterview("childhood", true, QStringLiteral("Ruth"));
            },
            "POST", "/v1/bequora/interviews",
            JsonBody{{"chapter", "childhood"}, {"mode", "assisted"}, {"assisted_by", "Ruth"}});
        // A helper's name is sent even when the mode is "self". The client does not drop it or
        // change the mode to match, so the two arguments are independent of each other.
        row(
            "startInterview self with a helper's name",
            [](BequoraApi &a) -> QCoro::Task<void> {
                co_await a.startInterview("work", false, QStringLiteral("Ruth"));
            },
            "POST", "/v1/bequora/interviews", JsonBody{{"chapter", "work"}, {"mode", "self"}, {"assisted_by", "Ruth"}});
        // With no helper the member is still there, as null. Leaving it out would be a different
        // body and fail this row.
        row(
            "startInterview without helper",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.startInterview("childhood", true); }, "POST",
            "/v1/bequora/interviews",
            JsonBody{{"chapter", "childhood"}, {"mode", "assisted"}, {"assisted_by", nullptr}});
        row(
            "interview", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.interview("i-1"); }, "GET",
            "/v1/bequora/interviews/i-1");
        row(
            "interviews", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.interviews(); }, "GET",
            "/v1/bequora/interviews", noJson, list);
        // An interview answer is sent as multipart parts and not as JSON, hence noJson and a list
        // of parts. With no recording only the text part is expected, with no empty recording part
        // beside it.
        row(
            "answerInterview text only",
            [](BequoraApi &a) -> QCoro::Task<void> {
                co_await a.answerInterview("i-1", std::nullopt, "By the river.");
            },
            "POST", "/v1/bequora/interviews/i-1/answer", noJson, object, {},
            QStringList{SentPart::field("text", "By the river.")});
        // An empty text counts as no text: the text part is left out and only the recording is
        // sent. The expected bytes come from a second voiceBlob(), so the file must arrive
        // unchanged, including its leading zero bytes.
        row(
            "answerInterview recording only",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.answerInterview("i-1", voiceBlob(), ""); }, "POST",
            "/v1/bequora/interviews/i-1/answer", noJson, object, {},
            QStringList{SentPart::file("recording", "answer.m4a", "audio/mp4", voiceBlob().bytes())});
        // The call takes the recording first and the text second, but the parts are expected the
        // other way round, text before recording.
        row(
            "answerInterview text and recording",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.answerInterview("i-1", voiceBlob(), "Listen."); },
            "POST", "/v1/bequora/interviews/i-1/answer", noJson, object, {},
            QStringList{SentPart::field("text", "Listen."),
                        SentPart::file("recording", "answer.m4a", "audio/mp4", voiceBlob().bytes())});
        row(
            "finishInterview", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.finishInterview("i-1"); }, "POST",
            "/v1/bequora/interviews/i-1/finish");

        // Sealed messages and inbox
        row(
            "messages", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.messages(); }, "GET",
            "/v1/bequora/messages", noJson, list);
        row(
            "message", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.message("m-1"); }, "GET",
            "/v1/bequora/messages/m-1");
        row(
            "createMessage", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.createMessage(editorPayload()); },
            "POST", "/v1/bequora/messages", editorPayload());
        row(
            "updateMessage",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.updateMessage("m-1", editorPayload()); }, "PUT",
            "/v1/bequora/messages/m-1", editorPayload());
        row(
            "sealMessage", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.sealMessage("m-1"); }, "POST",
            "/v1/bequora/messages/m-1/seal");
        row(
            "revokeMessage", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.revokeMessage("m-1"); }, "POST",
            "/v1/bequora/messages/m-1/revoke");
        row(
            "inbox", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.inbox(); }, "GET", "/v1/bequora/inbox", noJson,
            list);

        // Stewards and stewardships
        const JsonBody steward{{"name", "Ann"}, {"email", nullptr}, {"relationship", "sister"}, {"role", "steward"}};
        // The steward's email is null and has to arrive as null. The expected body above cannot be
        // reused inside the call without a capture, so the same four members are repeated there
        // and both copies must be changed together.
        row(
            "addSteward",
            [](BequoraApi &a) -> QCoro::Task<void> {
                JsonBody s{{"name", "Ann"}, {"email", nullptr}, {"relationship", "sister"}, {"role", "steward"}};
                co_await a.addSteward(s);
            },
            "POST", "/v1/bequora/stewards", steward);
        row(
            "removeSteward", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.removeSteward("s-1"); }, "DELETE",
            "/v1/bequora/stewards/s-1", noJson, ignored);
        row(
            "stewardships", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.stewardships(); }, "GET",
            "/v1/bequora/stewardships", noJson, list);
        row(
            "stewardship", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.stewardship("p-1"); }, "GET",
            "/v1/bequora/stewardships/p-1");
        row(
            "acceptStewardship", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.acceptStewardship("ABCD2345"); },
            "POST", "/v1/bequora/stewardships/accept", JsonBody{{"code", "ABCD2345"}});
        row(
            "attest",
            [](BequoraApi &a) -> QCoro::Task<void> {
                // The client adds nothing to the attestation: the person's id goes into the path
                // only, and the body is exactly the two members given here.
                JsonBody attestation{{"kind", "report"}, {"reason", "death"}};
                co_await a.attest("p-1", attestation);
            },
            "POST", "/v1/bequora/stewardships/p-1/attest", JsonBody{{"kind", "report"}, {"reason", "death"}});

        // Stories, ask, media and audit
        row(
            "stories", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.stories(); }, "GET", "/v1/bequora/stories",
            noJson, list);
        row(
            "updateStory",
            [](BequoraApi &a) -> QCoro::Task<void> {
                JsonBody changes{{"title", "The river"}, {"include_in_bequora", false}};
                co_await a.updateStory("st-1", changes);
            },
            "PUT", "/v1/bequora/stories/st-1", JsonBody{{"title", "The river"}, {"include_in_bequora", false}});
        row(
            "deleteStory", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.deleteStory("st-1"); }, "DELETE",
            "/v1/bequora/stories/st-1", noJson, ignored);
        row(
            "ask", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.ask("What was school like?"); }, "POST",
            "/v1/bequora/ask", JsonBody{{"question", "What was school like?"}});
        // Year and place are optional one by one, and the four rows cover each combination that
        // changes the body. When both are given, the year comes before the place.
        row(
            "mediaQuestions with year and place",
            [](BequoraApi &a) -> QCoro::Task<void> {
                co_await a.mediaQuestions("md-1", 1969, QStringLiteral("Ogden, Utah"));
            },
            "POST", "/v1/bequora/media-reflections/questions",
            JsonBody{{"media_id", "md-1"}, {"year", 1969}, {"place", "Ogden, Utah"}});
        // Here the missing values are left out of the body, so only media_id remains. Neither is
        // sent as null.
        row(
            "mediaQuestions with neither",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.mediaQuestions("md-1"); }, "POST",
            "/v1/bequora/media-reflections/questions", JsonBody{{"media_id", "md-1"}});
        // A place that is given but empty is treated like one not given: the year 1980 is sent and
        // the place member is absent.
        row(
            "mediaQuestions with an empty place",
            [](BequoraApi &a) -> QCoro::Task<void> { co_await a.mediaQuestions("md-1", 1980, QString()); }, "POST",
            "/v1/bequora/media-reflections/questions", JsonBody{{"media_id", "md-1"}, {"year", 1980}});
        row(
            "mediaQuestions with only a place",
            [](BequoraApi &a) -> QCoro::Task<void> {
                co_await a.mediaQuestions("md-1", std::nullopt, QStringLiteral("Rome"));
            },
            "POST", "/v1/bequora/media-reflections/questions", JsonBody{{"media_id", "md-1"}, {"place", "Rome"}});
        row(
            "uploadMedia", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.uploadMedia(photoBlob()); }, "POST",
            "/v1/media/upload", noJson, object, {},
            QStringList{SentPart::file("file", "photo.jpg", "image/jpeg", photoBlob().bytes())});
        // The answers travel as one text field holding compact JSON. For the single answer above,
        // the field is an array of one object with no spaces between its members, question before
        // text, since QJsonObject keeps its keys sorted. Indented output would not match.
        const QByteArray answersJson = QJsonDocument(reflectionAnswers()).toJson(QJsonDocument::Compact);
        // The parts are expected as media_id, title, answers_json and then commentary, while the
        // call takes the answers and the recording first. Only the commentary is a file part.
        row(
            "saveMediaReflection with commentary",
            [](BequoraApi &a) -> QCoro::Task<void> {
                co_await a.saveMediaReflection(reflectionAnswers(), voiceBlob(), "md-1", "Ruth at the lake");
            },
            "POST", "/v1/bequora/media-reflections", noJson, object, {},
            QStringList{SentPart::field("media_id", "md-1"), SentPart::field("title", "Ruth at the lake"),
                        SentPart::field("answers_json", QString::fromUtf8(answersJson)),
                        SentPart::file("commentary", "answer.m4a", "audio/mp4", voiceBlob().bytes())});
        // An empty list of answers is still sent, as the two characters "[]". Only the missing
        // commentary drops its part.
        row(
            "saveMediaReflection without commentary",
            [](BequoraApi &a) -> QCoro::Task<void> {
                co_await a.saveMediaReflection(QJsonArray{}, std::nullopt, "md-1", "Untitled");
            },
            "POST", "/v1/bequora/media-reflections", noJson, object, {},
            QStringList{SentPart::field("media_id", "md-1"), SentPart::field("title", "Untitled"),
                        SentPart::field("answers_json", "[]")});
        row(
            "audit", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.audit(); }, "GET", "/v1/bequora/audit", noJson,
            list);

        // Failures: every kind of operation (an object, a list, an ignored reply) raises the
        // story client's texts, and nothing is retried.
        const QString api = QStringLiteral("ApiError: ");
        // One operation stands for each way of handling a reply: checkin for an object, stories
        // for a list and deleteStory for a reply that is ignored. Between them they also use POST,
        // GET and DELETE.
        c.standardFailures(
            "object", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.checkin(); }, "POST", "/v1/bequora/checkin",
            api, serviceTexts(true));
        c.standardFailures(
            "list", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.stories(); }, "GET", "/v1/bequora/stories", api,
            serviceTexts(true));
        c.standardFailures(
            "ignored", [](BequoraApi &a) -> QCoro::Task<void> { co_await a.deleteStory("st-1"); }, "DELETE",
            "/v1/bequora/stories/st-1", api, serviceTexts(true));
        return c;
    }();
    return c;
}

} // namespace

void BequoraApiTest::repliesComeBackAsSent() {
    FakeService fake(FakeService::Fallback::NotFound);
    // The nested array and object check that the reply is handed on whole, not just its top-level
    // members. The stories come with id b before a, so a client that sorted them would fail the
    // checks below.
    const QJsonObject profile{{"status", "paused"}, {"chapters", QJsonArray{QJsonObject{{"key", "childhood"}}}}};
    const QJsonArray stories{QJsonObject{{"id", "b"}, {"title", "Second"}},
                             QJsonObject{{"id", "a"}, {"title", "First"}}};
    fake.replyJson("GET", "/v1/bequora/profile", 200, profile);
    fake.replyJson("GET", "/v1/bequora/stories", 200, stories);
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));

    QCOMPARE(runTask(api.profile()), profile);
    const JsonList list = runTask(api.stories());
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0), stories.at(0).toObject());
    QCOMPARE(list.at(1), stories.at(1).toObject());
}

// ---------------------------------------------------------------------------
// Headers

void BequoraApiTest::defaultHeaders_data() {
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("authorization"); // empty: the header must be absent
    QTest::newRow("token") << std::optional<QString>(QStringLiteral("tok-42")) << QByteArray("Bearer tok-42");
    QTest::newRow("no token") << std::optional<QString>() << QByteArray();
    // Differs from the row above in that the optional holds a value, which is an empty string.
    // Both must lead to no Authorization header, rather than to one with "Bearer" and nothing
    // after it.
    QTest::newRow("empty token") << std::optional<QString>(QString()) << QByteArray();
}

void BequoraApiTest::defaultHeaders() {
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, authorization);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/checkin", 200, QJsonObject{});
    fake.replyJson("GET", "/v1/bequora/stories", 200, QJsonArray{});
    BequoraApi api(token, QUrl(fake.baseUrl()));

    // One POST that returns an object and one GET that returns a list, so the headers are checked
    // on two kinds of request. The count of 2 below also makes sure that the loop has something to
    // check.
    runTask(api.checkin());
    runTask(api.stories());

    QCOMPARE(fake.count(), 2);
    for (const auto &r : fake.requests()) {
        QCOMPARE(r.header("X-App"), QByteArray("bequora"));
        // When no token is expected the header must be missing, not just empty, so hasHeader is
        // asked. The value is passed as the message so that a failure shows what was sent.
        if (authorization.isEmpty()) QVERIFY2(!r.hasHeader("Authorization"), r.header("Authorization").constData());
        else QCOMPARE(r.header("Authorization"), authorization);
    }
}

void BequoraApiTest::xAppFollowsTheProduct() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{});
    // The product is switched around the constructor: kestrune while the client is built, bequora
    // by the time the request is sent. The header must say kestrune, so the client fixes its
    // product when it is made and later changes reach only new clients.
    ProductConfig::setCurrent(Product::kestrune);
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    ProductConfig::setCurrent(Product::bequora);
    runTask(api.profile());
    QCOMPARE(fake.lastRequest().header("X-App"), QByteArray("kestrune"));
}

// ---------------------------------------------------------------------------
// Failures

void BequoraApiTest::silentServiceGivesTheTimeoutText_data() {
    QTest::addColumn<bool>("partial"); // the reply starts, then stalls
    QTest::newRow("no reply at all") << false;
    QTest::newRow("reply stalls half way") << true;
}

void BequoraApiTest::silentServiceGivesTheTimeoutText() {
    QFETCH(bool, partial);
    FakeService fake(FakeService::Fallback::NotFound);
    // In the stalled case the reply is cut in two pieces 30 seconds apart, far beyond the 400 ms
    // allowed below. The first piece arrives in time, so the test shows that a reply which has
    // begun is still subject to the receive timeout.
    if (partial)
        fake.replyJson("POST", "/v1/bequora/checkin", 200, QJsonObject{{"notice", "Checked in, thank you."}},
                       {.pieces = 2, .pieceInterval = 30s});
    else fake.hang("POST", "/v1/bequora/checkin");
    // Starts from the client's own limits and shortens just the one under test. The connect and
    // send limits keep their normal values, so they are unlikely to run out first and give the
    // other text.
    ClientTimeouts timeouts = BequoraApi::kTimeouts;
    timeouts.receive = 400ms;
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()), timeouts);

    QCOMPARE(apitest::apiErrorOf(api.checkin()), kTimeout);
    // Exactly one request means that the client did not try again after the timeout. A repeated
    // checkin would be counted here.
    QCOMPARE(fake.count(), 1);
}

void BequoraApiTest::unreachableServiceGivesTheNoConnectionText() {
    // Nothing listens on this port, so the connection fails without waiting for a timeout and the
    // default limits can stay. An object operation and a list operation are both tried, as each
    // must give the same text.
    BequoraApi api(QStringLiteral("t"), QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())));
    QCOMPARE(apitest::apiErrorOf(api.profile()), kNoConnection);
    QCOMPARE(apitest::apiErrorOf(api.stories()), kNoConnection);
}

void BequoraApiTest::connectAndSendTimeoutsGiveTheNoConnectionText() {
    {
        // Held by pointer and declared outside the try block so that it outlives it: the peer has
        // to exist for as long as the client tries to connect. Each half of the test has its own
        // scope, so its peer is gone before the next begins.
        std::unique_ptr<standin::ConnectBlackhole> blackhole;
        try {
            blackhole = std::make_unique<standin::ConnectBlackhole>();
        } catch (const std::exception &e) {
            // The constructor throws when this peer cannot be set up, which is reported as a skip
            // rather than a failure. QSKIP returns from the test function, so the send half below
            // does not run in that case either.
            QSKIP(e.what());
        }
        ClientTimeouts timeouts = BequoraApi::kTimeouts;
        // Only the connect limit is shortened. A connection that is never completed must read as
        // no connection, the same text as a refused one, and not as the service being slow.
        timeouts.connect = 300ms;
        BequoraApi api(QStringLiteral("t"), QUrl(blackhole->origin() + "/v1"), timeouts);
        QCOMPARE(apitest::apiErrorOf(api.profile()), kNoConnection);
    }
    {
        standin::SilentSink sink;
        ClientTimeouts timeouts = BequoraApi::kTimeouts;
        // The body is 96 MiB, or 100,663,296 bytes, so sending it is still under way when the 500
        // ms are over. Running out of time while sending gives the no-connection text, unlike
        // running out of time while waiting for the reply.
        timeouts.send = 500ms;
        BequoraApi api(QStringLiteral("t"), QUrl(sink.origin() + "/v1"), timeouts);
        // Far more than the socket buffers take from a peer that never reads.
        const UploadBlob big(QByteArray(96 * 1024 * 1024, 'v'), QStringLiteral("clip.mp4"),
                             QStringLiteral("video/mp4"));
        QCOMPARE(apitest::apiErrorOf(api.uploadMedia(big)), kNoConnection);
    }
}

void BequoraApiTest::wrongShapedRepliesAreTypeFailures_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Reply>("reply");
    // Declared as Call and not auto, because the value streamed into a row must have the type of
    // its column. A bare lambda has a type of its own, which the table would not accept as a Call.
    const Call profile = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.profile(); };
    const Call stories = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.stories(); };
    const QString p = QStringLiteral("/v1/bequora/profile");
    const QString s = QStringLiteral("/v1/bequora/stories");
    QTest::newRow("object op, list") << profile << QByteArray("GET") << p << Reply::json(200, QJsonArray{});
    QTest::newRow("object op, number") << profile << QByteArray("GET") << p << Reply::json(200, 5);
    QTest::newRow("object op, JSON null") << profile << QByteArray("GET") << p << Reply::json(200, QJsonValue::Null);
    // The status and the content type are both right here and only the body is missing. An
    // operation that returns an object must not turn this into an empty object.
    QTest::newRow("object op, empty 200")
        << profile << QByteArray("GET") << p << Reply::text(200, {}, "application/json");
    QTest::newRow("object op, empty 204") << profile << QByteArray("GET") << p << Reply::empty(204);
    QTest::newRow("object op, HTML") << profile << QByteArray("GET") << p
                                     << Reply::text(200, "<html>hi</html>", "text/html");
    // The body is a valid JSON object and only the content type differs, so the client must go by
    // the type the service declares and not by what the text looks like.
    QTest::newRow("object op, JSON text not marked as JSON")
        << profile << QByteArray("GET") << p << Reply::text(200, R"({"status":"active"})", "text/plain");
    // A body that does not parse gives the same TypeFailure as one of the wrong type, so callers
    // have one kind of failure to handle for an unusable success reply.
    QTest::newRow("object op, broken JSON")
        << profile << QByteArray("GET") << p << Reply::text(200, R"({"status":)", "application/json");
    QTest::newRow("list op, object") << stories << QByteArray("GET") << s << Reply::json(200, QJsonObject{});
    // The first element is a valid object and the second is a string. One bad element fails the
    // whole list; it is not skipped, and the good ones before it are not returned.
    QTest::newRow("list op, element not an object")
        << stories << QByteArray("GET") << s << Reply::json(200, QJsonArray{QJsonObject{}, "story"});
    QTest::newRow("list op, empty") << stories << QByteArray("GET") << s << Reply::empty(204);
}

void BequoraApiTest::wrongShapedRepliesAreTypeFailures() {
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(Reply, reply);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply(method, path, reply);
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // The statuses in the table are all 200 or 204, so the failure comes from the body and not
    // from the status. It is a different outcome from the ApiError that failed requests give.
    QCOMPARE(outcomeOf(call, api), QStringLiteral("TypeFailure"));
}

void BequoraApiTest::deletesAcceptAnySuccessReply_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("outcome");
    const Call delStory = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.deleteStory("st-1"); };
    const Call delJournal = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.deleteJournal("j-1"); };
    const Call delSteward = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.removeSteward("s-1"); };
    // Sealing and revoking are here for contrast. They return the message, so the empty replies
    // that a delete accepts must fail for them, which shows that ignoring the body is limited to
    // the deletes.
    const Call seal = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.sealMessage("m-1"); };
    const Call revoke = [](BequoraApi &a) -> QCoro::Task<void> { co_await a.revokeMessage("m-1"); };
    // The method column holds a QByteArray, so it needs a value of that type. The paths can be
    // plain literals, since Qt Test stores a streamed string literal as a QString.
    const QByteArray del("DELETE");
    const QString ok = QStringLiteral("ok");
    QTest::newRow("deleteStory 204") << delStory << del << "/v1/bequora/stories/st-1" << Reply::empty(204) << ok;
    QTest::newRow("deleteStory 200 empty")
        << delStory << del << "/v1/bequora/stories/st-1" << Reply::text(200, {}, "application/json") << ok;
    QTest::newRow("deleteStory 200 text")
        << delStory << del << "/v1/bequora/stories/st-1" << Reply::text(200, "OK") << ok;
    QTest::newRow("deleteJournal 204") << delJournal << del << "/v1/journal/j-1" << Reply::empty(204) << ok;
    // A delete also accepts a reply with content. The object is neither returned nor checked.
    QTest::newRow("deleteJournal 200 object")
        << delJournal << del << "/v1/journal/j-1" << Reply::json(200, QJsonObject{{"ok", true}}) << ok;
    QTest::newRow("removeSteward 204") << delSteward << del << "/v1/bequora/stewards/s-1" << Reply::empty(204) << ok;
    QTest::newRow("sealMessage 204") << seal << QByteArray("POST") << "/v1/bequora/messages/m-1/seal"
                                     << Reply::empty(204) << QStringLiteral("TypeFailure");
    QTest::newRow("revokeMessage 200 empty")
        << revoke << QByteArray("POST") << "/v1/bequora/messages/m-1/revoke" << Reply::text(200, {}, "application/json")
        << QStringLiteral("TypeFailure");
}

void BequoraApiTest::deletesAcceptAnySuccessReply() {
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(Reply, reply);
    QFETCH(QString, outcome);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply(method, path, reply);
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call, api), outcome);
    // Holds for the failing rows too: the seal or revoke request did reach the service once, and
    // it is the reply that was refused. Nothing is sent a second time.
    QCOMPARE(fake.count(), 1);
}

// ---------------------------------------------------------------------------
// Uploads

void BequoraApiTest::unusableUploadFailsBeforeSending_data() {
    QTest::addColumn<Call>("call");
    // The content types in these rows are malformed in different ways: no slash, nothing after the
    // slash, a space in place of the slash, and empty. The lambdas are wrapped in Call so that
    // they fit the column.
    QTest::newRow("uploadMedia") << Call(
        [](BequoraApi &a) -> QCoro::Task<void> { co_await a.uploadMedia(UploadBlob("x", "a.jpg", "not a type")); });
    QTest::newRow("answerInterview") << Call([](BequoraApi &a) -> QCoro::Task<void> {
        // The text would be a valid answer by itself. The call must still fail as a whole and not
        // send the text without the recording.
        co_await a.answerInterview("i-1", UploadBlob("x", "answer.m4a", "audio/"), "and some text");
    });
    QTest::newRow("saveMediaReflection") << Call([](BequoraApi &a) -> QCoro::Task<void> {
        co_await a.saveMediaReflection(reflectionAnswers(), UploadBlob("x", "c.m4a", "audio mp4"), "md-1", "T");
    });
    QTest::newRow("empty type") << Call(
        [](BequoraApi &a) -> QCoro::Task<void> { co_await a.uploadMedia(UploadBlob("x", "a.jpg", "")); });
}

void BequoraApiTest::unusableUploadFailsBeforeSending() {
    QFETCH(Call, call);
    FakeService fake(FakeService::Fallback::NotFound);
    // The refused calls have no scripted reply, because they should not get that far. This one is
    // for the profile request that the test sends afterwards as a marker.
    fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{});
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call, api), QStringLiteral("FormatError"));
    // A request of the same client started after it has been answered: one that the
    // refused call sent would have reached the service before it.
    QCOMPARE(outcomeOf(apitest::ignored(api.profile())), QStringLiteral("ok"));
    QCOMPARE(fake.count(), 1);
    QCOMPARE(fake.lastRequest().path, QStringLiteral("/v1/bequora/profile"));
}

// ---------------------------------------------------------------------------
// Identifiers in paths

void BequoraApiTest::identifiersAreOnePathSegment_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("segment");
    QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
    // The dots may stay as they are because the slashes are encoded: the whole id is then one
    // segment that is neither "." nor "..", so there is nothing for a URL parser to climb.
    QTest::newRow("climbing with slashes") << QStringLiteral("../../auth") << QStringLiteral("..%2F..%2Fauth");
    QTest::newRow("query and fragment") << QStringLiteral("x?y#z") << QStringLiteral("x%3Fy%23z");
    // The character is encoded as its UTF-8 bytes, C3 A9, and not as a single Latin-1 byte.
    QTest::newRow("non-ASCII") << QStringLiteral("é") << QStringLiteral("%C3%A9");
    // An id that already looks encoded is data like any other. Each percent sign becomes %25, so
    // the service decodes the segment back to the given text. Leaving it alone would make it
    // decode to two dots.
    QTest::newRow("percent") << QStringLiteral("%2E%2E") << QStringLiteral("%252E%252E");
    QTest::newRow("space and semicolon") << QStringLiteral("a b;c") << QStringLiteral("a%20b%3Bc");
    // Only one dot and two dots have a special meaning as a path segment, so three dots are an
    // ordinary id and go out unchanged. The two special ones are refused, see
    // unusableIdentifiersAreRefused.
    QTest::newRow("three dots") << QStringLiteral("...") << QStringLiteral("...");
}

void BequoraApiTest::identifiersAreOnePathSegment() {
    QFETCH(QString, id);
    QFETCH(QString, segment);
    FakeService fake(FakeService::Fallback::NotFound);
    QStringList seen;
    // Notes the id as the service understands it after decoding, while rawPath below shows what
    // was sent. Checking both makes sure that the encoding is the expected one and that it can be
    // undone without loss.
    auto record = [&seen](const standin::ReceivedRequest &r) {
        seen << r.params.value("id");
        return Reply::json(200, QJsonObject{{"id", "x"}});
    };
    fake.respond("GET", "/v1/bequora/messages/{id}", record);
    fake.respond("POST", "/v1/bequora/messages/{id}/seal", record);
    // The delete has a fixed empty reply and does not go through the recorder. That is why there
    // are three requests in the end but only two ids in seen.
    fake.reply("DELETE", "/v1/bequora/stories/{id}", Reply::empty(204));
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));

    runTask(api.message(id));
    runTask(api.sealMessage(id));
    runTask(api.deleteStory(id));

    const auto got = fake.requests();
    QCOMPARE(got.size(), 3);
    QCOMPARE(got.at(0).rawPath, QStringLiteral("/v1/bequora/messages/") + segment);
    // The fixed text after the id must survive. With an unencoded "x?y#z" the question mark would
    // end the path, and "/seal" would no longer be part of it.
    QCOMPARE(got.at(1).rawPath, QStringLiteral("/v1/bequora/messages/") + segment + QStringLiteral("/seal"));
    QCOMPARE(got.at(2).rawPath, QStringLiteral("/v1/bequora/stories/") + segment);
    // A question mark in an id must not start a query, so the query has to be empty in every row.
    for (const auto &r : got) QCOMPARE(r.rawQuery, QString());
    QCOMPARE(seen, (QStringList{id, id}));
}

// These cannot be made into a usable segment by encoding. An empty id leaves a gap in the path,
// and dot segments are removed when a URL is normalised, even when written as %2E. With two dots,
// /v1/bequora/messages/../seal would become /v1/bequora/seal.
void BequoraApiTest::unusableIdentifiersAreRefused_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("two dots") << QStringLiteral("..");
}

void BequoraApiTest::unusableIdentifiersAreRefused() {
    QFETCH(QString, id);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{});
    BequoraApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));

    QCOMPARE(outcomeOf(apitest::ignored(api.message(id))), QStringLiteral("StateError"));
    QCOMPARE(outcomeOf(apitest::ignored(api.sealMessage(id))), QStringLiteral("StateError"));
    // A delete, and a path outside /v1/bequora, so the check is not tied to one method or one
    // group of paths. It goes to outcomeOf directly, while the calls that return an object are
    // wrapped in ignored.
    QCOMPARE(outcomeOf(api.deleteJournal(id)), QStringLiteral("StateError"));
    QCOMPARE(outcomeOf(apitest::ignored(api.attest(id, JsonBody{{"kind", "object"}}))), QStringLiteral("StateError"));
    // A request of the same client started after them has been answered: one that a
    // refused call sent would have reached the service before it.
    QCOMPARE(outcomeOf(apitest::ignored(api.profile())), QStringLiteral("ok"));
    // The single request is the profile call above. None of the four refused calls may have added
    // to the count.
    QCOMPARE(fake.count(), 1);
    QCOMPARE(fake.lastRequest().path, QStringLiteral("/v1/bequora/profile"));
}

// ---------------------------------------------------------------------------
// apiUrl

void BequoraApiTest::apiUrlStaysOnTheServiceOrigin_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // empty: an invalid QUrl
    // The base as it is normally set, with /v1 at the end. The links wanted here live beside the
    // API and not under it, so that final segment is expected to be taken off before the path is
    // added.
    const QString api = QStringLiteral("https://api.example.org/v1");
    QTest::newRow("base ends in /v1") << api << "/m/abc"
                                      << "https://api.example.org/m/abc";
    QTest::newRow("query and fragment kept") << api << "/m/abc?t=1#top"
                                             << "https://api.example.org/m/abc?t=1#top";
    QTest::newRow("base without /v1") << "https://api.example.org/svc"
                                      << "/m/abc"
                                      << "https://api.example.org/svc/m/abc";
    QTest::newRow("base ends in /v1/") << "http://h/v1/"
                                       << "/m/abc"
                                       << "http://h/m/abc";
    // Trailing slashes have to go before /v1 is looked for. If they stayed, the base would not end
    // in /v1 and the result would keep it, or would have a double slash.
    QTest::newRow("base ends in /v1//") << "https://api.example.org/v1//"
                                        << "/m"
                                        << "https://api.example.org/m";
    QTest::newRow("base without /v1 ends in /") << "https://api.example.org/svc/"
                                                << "/m/abc"
                                                << "https://api.example.org/svc/m/abc";
    QTest::newRow("base is the origin with /") << "http://127.0.0.1:8123/"
                                               << "/m"
                                               << "http://127.0.0.1:8123/m";
    // The ending is compared as a whole segment. Looking just for the text /v1 would find it in
    // /v10 and leave a stray 0 behind.
    QTest::newRow("/v10 is not /v1") << "https://api.example.org/v10"
                                     << "/m"
                                     << "https://api.example.org/v10/m";
    // Only the last segment is taken off, once. The /v1 at the start of the path belongs to the
    // base and stays.
    QTest::newRow("only the final /v1") << "https://api.example.org/v1/x/v1"
                                        << "/m"
                                        << "https://api.example.org/v1/x/m";
    QTest::newRow("loopback with port") << "http://127.0.0.1:8123/v1"
                                        << "/m/abc"
                                        << "http://127.0.0.1:8123/m/abc";
    // After a leading slash the host part is already closed, so the @ is an ordinary character of
    // the path. The same text without the slash is refused further down.
    QTest::newRow("@ stays in the path") << api << "/@evil.example/x"
                                         << "https://api.example.org/@evil.example/x";
    // Added straight to the origin, this text would run on from the host name and so name another
    // host. Hence a path has to begin with a slash, and the result is an invalid URL rather than a
    // corrected one.
    QTest::newRow("no leading slash") << api << "m/abc" << QString();
    // Put directly after the origin, the @ would turn the service's own host name into user info,
    // and the name behind it would become the host.
    QTest::newRow("user info") << api << "@evil.example/x" << QString();
    // Starts with a slash and still must be refused: two slashes at the start of a reference
    // introduce a host, so testing the first character alone is not enough.
    QTest::newRow("another host") << api << "//evil.example/x" << QString();
    QTest::newRow("absolute URL") << api << "https://evil.example/x" << QString();
    QTest::newRow("another scheme") << api << "javascript:alert(1)" << QString();
    QTest::newRow("empty") << api << "" << QString();
}

void BequoraApiTest::apiUrlStaysOnTheServiceOrigin() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The base URL is global, so the old one is kept and put back before any check. A failing
    // QVERIFY or QCOMPARE returns from the function at once, and restoring it afterwards would
    // leave this row's base in place for the tests that follow.
    const QUrl previous = apiBaseUrl();
    setApiBaseUrl(QUrl(base));
    const QUrl url = apiUrl(path);
    setApiBaseUrl(previous);
    if (expected.isEmpty()) {
        QVERIFY2(!url.isValid() || url.isEmpty(), qPrintable(url.toString()));
    } else {
        QVERIFY(url.isValid());
        // The encoded form is compared because toString by default may show some characters
        // decoded, which would hide a difference in the real URL.
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }
}

// ---------------------------------------------------------------------------
// Provider

void BequoraApiTest::providerFollowsTheSignedInState() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/auth/login", 200,
                   QJsonObject{{"user_id", "u-1"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"token", "tok-1"}});
    fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{{"status", "active"}});
    testsupport::AppFixture app(fake.baseUrl());
    auto &scope = *app.scope;

    // The provider hands out a shared client, and the tests below compare the pointers: the same
    // pointer means the client was kept, another one means it was built anew. The variable also
    // keeps this client alive for the later comparison.
    const auto signedOut = scope.read(bequoraApiProvider);
    QVERIFY(!signedOut->token());
    QCOMPARE(scope.read(bequoraApiProvider), signedOut); // kept while nothing changes

    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));
    const auto signedIn = scope.read(bequoraApiProvider);
    // Signing in does not put the token into the existing client; a new client takes its place.
    // Code that holds on to a client across a sign-in therefore goes on without the token and has
    // to read the provider again.
    QVERIFY(signedIn != signedOut);
    QCOMPARE(signedIn->token(), std::optional<QString>(QStringLiteral("tok-1")));
    runTask(signedIn->profile());
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(fake.lastRequest().header("X-App"), QByteArray("bequora"));

    // A call started before sign-out completes with the old token.
    fake.clearScripts();
    // The first of the two replies is held back for the call in flight, and the second serves the
    // profile calls after it. Clearing the scripts first keeps the reply from the start of the
    // test from being used instead.
    fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{{"status", "late"}}, {.held = true});
    fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{{"status", "active"}});
    // The call has to be under way before it is awaited. A QCoro task starts running when it is
    // created, so the request goes out while the test moves on to the sign-out.
    auto inFlight = signedIn->profile();
    // The requests so far are the login, the first profile call and this one, which makes three.
    // Without the wait, the sign-out could come before the request was sent and the test would
    // prove nothing about a call in flight.
    QVERIFY(fake.waitForRequests(3));
    runTask(app.auth()->signOut());
    QCOMPARE(fake.releaseHeld(), 1); // answered after the sign-out
    const auto afterSignOut = scope.read(bequoraApiProvider);
    QVERIFY(afterSignOut != signedIn);
    QVERIFY(!afterSignOut->token());
    // The status "late" belongs to the held reply only, so it shows that the call got its own
    // answer and was neither cancelled nor restarted by the sign-out. The task is moved because
    // runTask takes it over.
    QCOMPARE(runTask(std::move(inFlight)).value("status").toString(), QStringLiteral("late"));
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));

    // The old client still works; the new one sends no Authorization.
    runTask(signedIn->profile());
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    runTask(afterSignOut->profile());
    QVERIFY(!fake.lastRequest().hasHeader("Authorization"));
}

void BequoraApiTest::callOnADroppedClientStillCompletes() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/auth/login", 200, QJsonObject{{"user_id", "u-1"}, {"token", "tok-1"}});
    fake.replyJson("GET", "/v1/bequora/stories", 200, QJsonArray{QJsonObject{{"id", "s1"}}}, {.held = true});
    testsupport::AppFixture app(fake.baseUrl());
    runTask(app.auth()->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));

    auto client = app.scope->read(bequoraApiProvider);
    auto inFlight = client->stories();
    // The login is the first request and the stories call the second. The call must have reached
    // the service before the references are dropped, or it would not be in flight when the client
    // goes.
    QVERIFY(fake.waitForRequests(2));
    // Gives up the test's own reference, so that after the sign-out neither the test nor the
    // provider holds the client. The running call must then keep alive whatever it still needs to
    // finish.
    client.reset();
    runTask(app.auth()->signOut());  // the provider drops the last reference
    QCOMPARE(fake.releaseHeld(), 1); // answered after that
    // The reply is read after the client has been let go, so the result must not depend on
    // anything that went with it. One story with the id s1 shows that the list was decoded as
    // usual.
    const JsonList stories = runTask(std::move(inFlight));
    QCOMPARE(stories.size(), 1);
    QCOMPARE(stories.first().value("id").toString(), QStringLiteral("s1"));
}

// The class exists only in this source file, so other code gets the test through this function as
// a plain QObject, and owns it. For the same reason the generated moc code is included below: a
// class with Q_OBJECT in a .cpp file needs it after its definition.
std::unique_ptr<QObject> makeBequoraApiTest() { return std::make_unique<BequoraApiTest>(); }

#include "tst_bequora_api.moc"
