// The life-in-order web client against the fake service: what each operation sends,
// the headers (no product header, the token only with one), the failure texts with the
// nested "rejected" reason, the receive time-out, wrong-shaped replies, identifiers in
// paths, the reconciliation answer's form and the provider.

#include "fake_service.h"
#include "life/track_a_api.h"
#include "support/app_fixture.h"
#include "support/client_contract.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using standin::FakeService;
using standin::Reply;
using testsupport::closedPort;
using testsupport::emptyReply;
using testsupport::Failing;
using testsupport::listReply;
using testsupport::outcomeOf;
using testsupport::runTask;
using testsupport::SentPart;
using namespace std::chrono_literals;

namespace {

// The text for each failure that carries no readable reason: a connection that could not be made
// as well as a refusal whose body holds no usable text. Tests compare it letter by letter, so a
// change of wording in the client has to be made here too.
const QString kUnreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
// Kept apart from the text above because the service was reached here and only the answer is late.
// It belongs to the receive time-out alone.
const QString kSlow = QStringLiteral("This is taking longer than expected. Please try again.");

// Gives a new blob on each call, so a caller may move it away freely. The expected parts further
// down repeat its name, type and three bytes, and have to change along with it.
UploadBlob clip() { return UploadBlob(QByteArray("AAC"), QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4")); }

using Contract = testsupport::ClientContract<TrackAApi>;
using A = TrackAApi;

// Every operation's request (bodies with their members in the order listed for the
// client), and the failure texts with the nested "rejected" reason.
const Contract &contract() {
    // Built once, on the first call, and then shared by the row-adding and the checking functions.
    // That first call comes from a running test, so the text constants above are already set by
    // then.
    static const Contract c = [] {
        Contract c;
        c.always = {{"Authorization", "Bearer tok-1"}};
        c.never = {"X-App"};
        // Lets a row name only what differs from the defaults. It holds the table by reference,
        // which is fine because it is used only while the table is being built; the calls stored
        // in the rows live longer and must not refer to locals of this builder.
        const auto op = [&c](const char *name, Contract::Call call, QByteArray method, QString path,
                             testsupport::Sent sent = {}) {
            c.operation(name, std::move(call), std::move(method), std::move(path), std::move(sent));
        };

        // Each call awaits its operation and drops the result, so operations with different result
        // types fit one call type. The client comes in as a parameter, not a capture. A list
        // operation needs a list as its reply: an object here would end in a TypeFailure, as
        // wrongShapedReplies shows.
        op("timeline", [](A &a) -> QCoro::Task<void> { co_await a.timeline(); }, "GET", "/v1/bequora/timeline",
           {.reply = listReply()});
        op("mediaChanges", [](A &a) -> QCoro::Task<void> { co_await a.mediaChanges(); }, "GET",
           "/v1/bequora/timeline/media-changes", {.reply = listReply()});
        op(
            "coverage", [](A &a) -> QCoro::Task<void> { co_await a.coverage(); }, "GET", "/v1/bequora/coverage");
        op(
            "nextQuestion", [](A &a) -> QCoro::Task<void> { co_await a.nextQuestion(); }, "GET",
            "/v1/bequora/next-question");
        // The missing helper is sent as an explicit null, not left out. The bare confirmSpeaker
        // row further down shows the opposite rule, so the two must not be unified without care.
        op("startGapInterview", [](A &a) -> QCoro::Task<void> { co_await a.startGapInterview(); }, "POST",
           "/v1/bequora/interviews/next", {.json = JsonBody{{"mode", "self"}, {"assisted_by", nullptr}}});
        op("imports", [](A &a) -> QCoro::Task<void> { co_await a.imports(); }, "GET", "/v1/bequora/imports",
           {.reply = listReply()});
        op("importRecords", [](A &a) -> QCoro::Task<void> { co_await a.importRecords("im-1"); }, "GET",
           "/v1/bequora/imports/im-1/records", {.reply = listReply()});
        op("createImport",
           [](A &a) -> QCoro::Task<void> {
               // The second name is given as a full path, while the part expected below is called
               // plain "b.ics": the client cuts the folders off before sending.
               QList<UploadBlob> files{UploadBlob("1", "a.ics", "text/calendar"),
                                       UploadBlob("2", "/home/u/b.ics", "text/calendar")};
               co_await a.createImport(QStringLiteral("calendar"), std::move(files));
           },
           "POST", "/v1/bequora/imports",
           {.parts = {SentPart::field("kind", "calendar"), SentPart::file("file", "a.ics", "text/calendar", "1"),
                      SentPart::file("file", "b.ics", "text/calendar", "2")}});
        op(
            "includeRecord", [](A &a) -> QCoro::Task<void> { co_await a.includeRecord("rc-1"); }, "POST",
            "/v1/bequora/imports/records/rc-1/include");
        // Same path as includeRecord, told apart by the method alone. The reply has no body, and
        // the client has to take that as success here, although an operation that gives an object
        // fails on an empty one.
        op("unincludeRecord", [](A &a) -> QCoro::Task<void> { co_await a.unincludeRecord("rc-1"); }, "DELETE",
           "/v1/bequora/imports/records/rc-1/include", {.reply = emptyReply()});
        // The flag travels in the body, so the same route serves both ways: true leaves the import
        // out, false takes it back in.
        op("excludeImport", [](A &a) -> QCoro::Task<void> { co_await a.excludeImport("im-1", true); }, "POST",
           "/v1/bequora/imports/im-1/exclude", {.json = JsonBody{{"excluded", true}}});
        op("deleteImport", [](A &a) -> QCoro::Task<void> { co_await a.deleteImport("im-1"); }, "DELETE",
           "/v1/bequora/imports/im-1", {.reply = emptyReply()});
        op(
            "mediaAssociations", [](A &a) -> QCoro::Task<void> { co_await a.mediaAssociations("md-1"); }, "GET",
            "/v1/bequora/media/md-1/associations");
        op("analyzeMedia", [](A &a) -> QCoro::Task<void> { co_await a.analyzeMedia("md-1"); }, "POST",
           "/v1/bequora/media/md-1/analyze", {.json = JsonBody{{"describe", true}}});
        op("nameFace named", [](A &a) -> QCoro::Task<void> { co_await a.nameFace("md-1", 12, QStringLiteral("Ruth")); },
           "POST", "/v1/bequora/media/md-1/faces/12", {.json = JsonBody{{"person", "Ruth"}}});
        // Face 0 is a real face number and must reach the path, so a check that treats zero as
        // missing would break this row. A face without a name is sent as a null person, not as an
        // empty text.
        op("nameFace unnamed", [](A &a) -> QCoro::Task<void> { co_await a.nameFace("md-1", 0, std::nullopt); }, "POST",
           "/v1/bequora/media/md-1/faces/0", {.json = JsonBody{{"person", nullptr}}});
        // The caller passes no filter; the client itself adds the query that limits the list to
        // pending questions.
        op("reconciliations", [](A &a) -> QCoro::Task<void> { co_await a.reconciliations(); }, "GET",
           "/v1/bequora/reconciliations", {.query = QStringLiteral("status=pending"), .reply = listReply()});
        op(
            "scanReconciliations", [](A &a) -> QCoro::Task<void> { co_await a.scanReconciliations(); }, "POST",
            "/v1/bequora/reconciliations/scan");
        op(
            "dismissReconciliation", [](A &a) -> QCoro::Task<void> { co_await a.dismissReconciliation("rq-1"); },
            "POST", "/v1/bequora/reconciliations/rq-1/dismiss");
        op("answerReconciliation text and recording",
           [](A &a) -> QCoro::Task<void> {
               // Both ids go into one form field as a JSON array, not into one field per id.
               QStringList ids{QStringLiteral("a1"), QStringLiteral("b2")};
               std::optional<UploadBlob> recording = clip();
               // The recording comes before the ids and the text among the arguments, yet it is
               // the last part of the body. The spaces around the text are expected to arrive
               // unchanged.
               co_await a.answerReconciliation(QStringLiteral("rq-1"), QStringLiteral("ambiguous"),
                                               std::move(recording), std::move(ids), QStringLiteral("  both true "));
           },
           "POST", "/v1/bequora/reconciliations/rq-1/answer",
           // The HTTP layer sends the text fields first, then the file parts.
           {.parts = {SentPart::field("text", "  both true "), SentPart::field("outcome", "ambiguous"),
                      SentPart::field("superseded_event_ids", R"(["a1","b2"])"),
                      SentPart::file("recording", "answer.m4a", "audio/mp4", "AAC")}});
        op(
            "voice", [](A &a) -> QCoro::Task<void> { co_await a.voice(); }, "GET", "/v1/bequora/voice");
        op("enrollVoice", [](A &a) -> QCoro::Task<void> { co_await a.enrollVoice(clip()); }, "POST",
           "/v1/bequora/voice/enroll", {.parts = {SentPart::file("sample", "answer.m4a", "audio/mp4", "AAC")}});
        op(
            "speakers", [](A &a) -> QCoro::Task<void> { co_await a.speakers("iv-1"); }, "GET",
            "/v1/bequora/interviews/iv-1/speakers");
        op("confirmSpeaker full",
           [](A &a) -> QCoro::Task<void> {
               // The last argument chooses the "by" member: true gives "helper", false gives
               // "subject" in the next row.
               co_await a.confirmSpeaker("iv-1", 3, 1, QStringLiteral("S1"), false, QStringLiteral("Ruth"), true);
           },
           "POST", "/v1/bequora/interviews/iv-1/speakers/confirm",
           {.json = JsonBody{{"turn", 3},
                             {"segment", 1},
                             {"speaker", "S1"},
                             {"is_subject", false},
                             {"speaker_name", "Ruth"},
                             {"by", "helper"}}});
        op("confirmSpeaker bare",
           [](A &a) -> QCoro::Task<void> {
               // An absent segment, an absent speaker and an empty name are left out of the body
               // altogether, so just the turn, is_subject and by remain.
               co_await a.confirmSpeaker("iv-1", 2, std::nullopt, std::nullopt, true, QString(), false);
           },
           "POST", "/v1/bequora/interviews/iv-1/speakers/confirm",
           {.json = JsonBody{{"turn", 2}, {"is_subject", true}, {"by", "subject"}}});
        op("keepOtherSpeaker", [](A &a) -> QCoro::Task<void> { co_await a.keepOtherSpeaker("iv-1", 4, "S2", "Ruth"); },
           "POST", "/v1/bequora/interviews/iv-1/other-speaker",
           {.json = JsonBody{{"turn", 4}, {"speaker", "S2"}, {"name", "Ruth"}}});
        op(
            "reassemble", [](A &a) -> QCoro::Task<void> { co_await a.reassemble("iv-1"); }, "POST",
            "/v1/bequora/interviews/iv-1/reassemble");
        op(
            "phoneLine", [](A &a) -> QCoro::Task<void> { co_await a.phoneLine(); }, "GET", "/v1/bequora/phone/line");
        // The members are deliberately out of alphabetical order. A QJsonObject sorts its keys and
        // would put jurisdiction first, so the body has to stay a JsonBody all the way for the
        // caller's order to survive.
        const JsonBody line{
            {"phone_numbers", QJsonArray{"+15550100"}}, {"jurisdiction", "US-UT"}, {"schedule", QJsonArray{}}};
        // The body is captured by value because the local is gone by the time the row runs. A
        // coroutine lambda reads its captures from the closure and not from its own frame, so the
        // closure has to stay alive until the task is done.
        op("savePhoneLine, the caller's body in its order",
           [line](A &a) -> QCoro::Task<void> { co_await a.savePhoneLine(line); }, "PUT", "/v1/bequora/phone/line",
           {.json = line});
        op(
            "callNow", [](A &a) -> QCoro::Task<void> { co_await a.callNow(); }, "POST", "/v1/bequora/phone/call-now");

        // Failures: every kind of call raises the client's texts; a refusal's reason
        // may also come nested as "detail": {"rejected": ...}.
        const QString api = QStringLiteral("ApiError: ");
        // Stands for the operations that give an object; the refusals below reuse it as the first
        // of their three calls.
        const Contract::Call coverage = [](A &a) -> QCoro::Task<void> { co_await a.coverage(); };
        c.standardFailures("object", coverage, "GET", "/v1/bequora/coverage", api, serviceTexts(true));
        // Adds three rows for one refusal: an operation giving an object, one giving a list and
        // one giving nothing. These take different ways through a successful reply, but a refusal
        // must read the same in each. The eight refusals below thus make 24 rows.
        const auto refused = [&](const char *name, int status, const QByteArray &body, const QByteArray &type,
                                 const QString &text) {
            c.failure(name, coverage, "GET", "/v1/bequora/coverage", Failing::refusal(status, body, type), api + text);
            // The prefix keeps the row names apart, for example "detail text", "list: detail text"
            // and "delete: detail text".
            const QByteArray listed = QByteArray("list: ") + name;
            c.failure(
                listed.constData(), [](A &a) -> QCoro::Task<void> { co_await a.timeline(); }, "GET",
                "/v1/bequora/timeline", Failing::refusal(status, body, type), api + text);
            const QByteArray deleted = QByteArray("delete: ") + name;
            c.failure(
                deleted.constData(), [](A &a) -> QCoro::Task<void> { co_await a.deleteImport("im-1"); }, "DELETE",
                "/v1/bequora/imports/im-1", Failing::refusal(status, body, type), api + text);
        };
        const QByteArray json("application/json");
        // Two forms give the service's own words: a text as "detail", or a text under "rejected"
        // inside it. The other bodies below fall back to the general text, so no raw JSON or HTML
        // reaches the user.
        refused("detail text", 400, R"({"detail":"x"})", json, QStringLiteral("x"));
        refused("detail.rejected", 422, R"({"detail":{"rejected":"y"}})", json, QStringLiteral("y"));
        // Only the member called "rejected" is looked for: the "y" under "reason" is not shown.
        refused("detail object without rejected", 422, R"({"detail":{"reason":"y"}})", json, kUnreachable);
        // A number is not turned into a text, so the user never sees "3" as a reason.
        refused("rejected not a text", 422, R"({"detail":{"rejected":3}})", json, kUnreachable);
        refused("detail list", 422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})", json, kUnreachable);
        refused("detail number", 400, R"({"detail":7})", json, kUnreachable);
        // The word "detail" is here an element of a list and not a member name, so the client must
        // check that the body is an object before it looks inside.
        refused("list body", 500, R"(["detail"])", json, kUnreachable);
        refused("HTML 500", 500, "<html>Internal Server Error</html>", "text/html", kUnreachable);
        return c;
    }();
    return c;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each slot from the one
// of the same name ending in _data, so the two must be renamed together. As the class stands in a
// source file, the moc include at the end has to stay.
class TrackAApiTest : public QObject {
    Q_OBJECT

private slots:
    void policyOfTheClient();
    // The table makes both the rows and the check: the second slot runs once per row, so a new
    // operation needs only a new entry in contract().
    void operations_data() { contract().addOperationRows(); }
    void operations() { contract().checkOperation(); }
    void noTokenNoAuthorization();

    void failureTexts_data() { contract().addFailureRows(); }
    void failureTexts() { contract().checkFailure(); }
    void receiveTimeoutHasItsOwnText();
    void unreachableService();

    void wrongShapedReplies();
    void identifiersAreOnePathSegment();

    void answerForm_data();
    void answerForm();
    void answerWithTextAndRecording();
    void importSendsEveryFileAsFile();
    void importSendsBaseNamesOnly_data();
    void importSendsBaseNamesOnly();

    void providerFollowsTheSignedInState();
};

void TrackAApiTest::policyOfTheClient() {
    const ClientPolicy p = lifeInOrderClientPolicy(TrackAApi::kTimeouts);
    // The limits are spelled out as milliseconds so that both sides of the comparison have the
    // same type. Receiving may take 6 minutes and sending 20, so neither may be cut down to the
    // scale of the 15 seconds for connecting.
    QCOMPARE(p.timeouts.connect, std::chrono::milliseconds(15s));
    QCOMPARE(p.timeouts.receive, std::chrono::milliseconds(360s));
    QCOMPARE(p.timeouts.send, std::chrono::milliseconds(1200s));
    QVERIFY(p.headers.isEmpty()); // no product header
    QCOMPARE(p.texts.receiveTimeout, kSlow);
    QCOMPARE(p.texts.noConnection, kUnreachable);
    QCOMPARE(p.texts.other, kUnreachable);
}

void TrackAApiTest::noTokenNoAuthorization() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/bequora/coverage", 200, QJsonObject{});
    // Having no token can mean an absent value or an empty text. Both must leave the header out;
    // testing only for absence would send "Bearer " with nothing after it.
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        TrackAApi api(token, QUrl(fake.baseUrl()));
        runTask(api.coverage());
        QVERIFY(!fake.lastRequest().hasHeader("Authorization"));
    }
}

// ---------------------------------------------------------------------------
// Failures

void TrackAApiTest::receiveTimeoutHasItsOwnText() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.hang("GET", "/v1/bequora/coverage");
    // Changes a copy, so the client's own limits stay as they are. Only the receive limit drops,
    // from 360 s to 300 ms: the test ends quickly, and the connect and send limits cannot be what
    // fires.
    ClientTimeouts timeouts = TrackAApi::kTimeouts;
    timeouts.receive = 300ms;
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()), timeouts);
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.coverage(); }(api)),
             QStringLiteral("ApiError: ") + kSlow);
}

void TrackAApiTest::unreachableService() {
    // Nothing listens on this port, so the connection itself fails and no reply is ever read. The
    // outcome is an ApiError with the general text, not the one for a slow answer.
    TrackAApi api(QStringLiteral("t"), QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())));
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.coverage(); }(api)),
             QStringLiteral("ApiError: ") + kUnreachable);
}

void TrackAApiTest::wrongShapedReplies() {
    FakeService fake(FakeService::Fallback::NotFound);
    // All four replies have status 200, so only their shape can fail. The outcome is a TypeFailure
    // and not an ApiError, which keeps a malformed answer apart from a refusal.
    fake.replyJson("GET", "/v1/bequora/coverage", 200, QJsonArray{QJsonObject{}});
    // An empty body is not taken for an empty object.
    fake.reply("GET", "/v1/bequora/next-question", Reply::empty(200));
    fake.replyJson("GET", "/v1/bequora/timeline", 200, QJsonObject{{"id", "e"}});
    // The outer list is right but its element is a text, so the client has to check each element
    // as well as the list.
    fake.replyJson("GET", "/v1/bequora/reconciliations", 200, QJsonArray{"rq-1"});
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.coverage(); }(api)),
             QStringLiteral("TypeFailure"));
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.nextQuestion(); }(api)),
             QStringLiteral("TypeFailure"));
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.timeline(); }(api)),
             QStringLiteral("TypeFailure"));
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.reconciliations(); }(api)),
             QStringLiteral("TypeFailure"));
}

void TrackAApiTest::identifiersAreOnePathSegment() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/reconciliations/{id}/dismiss", 200, QJsonObject{});
    fake.replyJson("POST", "/v1/bequora/media/{id}/faces/{n}", 200, QJsonObject{});
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // Unescaped, the slash would add a path segment and the question mark would start a query. The
    // raw path is compared because a decoded one would hide the difference, and the empty query
    // shows that "c" stayed in the path.
    runTask(api.dismissReconciliation(QStringLiteral("a/b?c")));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/bequora/reconciliations/a%2Fb%3Fc/dismiss"));
    QCOMPARE(fake.lastRequest().rawQuery, QString());
    // The dots may stay as they are, since the escaped slash keeps "..%2Fx" one ordinary segment.
    runTask(api.nameFace(QStringLiteral("../x"), 2, std::nullopt));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/bequora/media/..%2Fx/faces/2"));
    // Escaping cannot help with "..", because dots are not escaped and a segment of two dots means
    // one level up: imports/../records would become /v1/bequora/records. The client refuses such
    // an id instead.
    QCOMPARE(outcomeOf([](TrackAApi &a) -> QCoro::Task<void> { co_await a.importRecords(".."); }(api)),
             QStringLiteral("StateError"));
    // Still the two earlier requests: the refused id was stopped before anything was sent.
    QCOMPARE(fake.count(), 2);
}

// ---------------------------------------------------------------------------
// The reconciliation answer

void TrackAApiTest::answerForm_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("field");
    QTest::newRow("two ids") << QStringList{"a1", "b2"} << QStringLiteral(R"(["a1","b2"])");
    // No ids still gives a field, holding an empty array, so the service can tell "none" from a
    // field that was forgotten.
    QTest::newRow("none") << QStringList{} << QStringLiteral("[]");
    // This is one id, not two. Joined by hand it would give ["a"],"x"], where the array closes
    // after "a" and the rest is stray text.
    QTest::newRow("a quote") << QStringList{R"(a"],"x)"} << QStringLiteral(R"(["a\"],\"x"])");
    // Unescaped, the backslash at the end of the first id would swallow its closing quote and run
    // the two ids together.
    QTest::newRow("a backslash") << QStringList{R"(b\)", "c"} << QStringLiteral(R"(["b\\","c"])");
}

void TrackAApiTest::answerForm() {
    QFETCH(QStringList, ids);
    QFETCH(QString, field);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/reconciliations/rq-1/answer", 200, QJsonObject{{"ok", true}});
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    runTask(api.answerReconciliation(QStringLiteral("rq-1"), QStringLiteral("resolved"), std::nullopt, ids, QString()));

    const auto r = fake.lastRequest();
    // The answer goes out as a form even when there is no file in it.
    QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
    QVERIFY(!r.part("text"));      // an empty text is left out
    QVERIFY(!r.part("recording")); // so is a missing recording
    // QVERIFY leaves the test when it fails, so checking that the part exists has to come before
    // its body is read.
    QVERIFY(r.part("outcome"));
    QCOMPARE(r.part("outcome")->body, QByteArray("resolved"));
    QVERIFY(r.part("superseded_event_ids"));
    const QByteArray sent = r.part("superseded_event_ids")->body;
    QCOMPARE(QString::fromUtf8(sent), field);
    // Whatever the ids hold, the service reads back exactly the list given.
    const QJsonDocument read = QJsonDocument::fromJson(sent);
    QVERIFY(read.isArray());
    QStringList back;
    // Reading the field back with a real JSON parser checks the escaping independently of the
    // expected text in the row.
    for (const QJsonValue &v : read.array()) back << v.toString();
    QCOMPARE(back, ids);
}

void TrackAApiTest::answerWithTextAndRecording() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/reconciliations/rq-1/answer", 200, QJsonObject{});
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // Text and recording are given together here, and neither pushes the other out; the empty id
    // list still arrives as "[]".
    runTask(api.answerReconciliation(QStringLiteral("rq-1"), QStringLiteral("ambiguous"), clip(), QStringList{},
                                     QStringLiteral("  both true ")));
    const auto r = fake.lastRequest();
    QVERIFY(r.part("text"));
    QCOMPARE(r.part("text")->body, QByteArray("  both true ")); // the caller trims, not the client
    QVERIFY(r.part("recording"));
    QCOMPARE(r.part("recording")->fileName, QStringLiteral("answer.m4a"));
    QCOMPARE(r.part("recording")->contentType, QByteArray("audio/mp4"));
    QCOMPARE(r.part("recording")->body, QByteArray("AAC"));
    QCOMPARE(r.part("outcome")->body, QByteArray("ambiguous"));
    QCOMPARE(r.part("superseded_event_ids")->body, QByteArray("[]"));
}

void TrackAApiTest::importSendsEveryFileAsFile() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/imports", 200, QJsonObject{{"items", 3}, {"events", 2}});
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QList<UploadBlob> files{UploadBlob("1", "a.ics", "text/calendar"), UploadBlob("2", "b.ics", "text/calendar"),
                            UploadBlob("3", "c.json", "application/json")};
    // The list is passed without moving it, because the loop below compares the sent parts with
    // it.
    runTask(api.createImport(QStringLiteral("calendar"), files));
    const auto parts = fake.lastRequest().parts;
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(0).name, QStringLiteral("kind"));
    QCOMPARE(parts.at(0).body, QByteArray("calendar"));
    // All files share the part name "file", so they are told apart by position. Part 0 is the
    // kind, which puts file i - 1 at part i: part 1 holds "1" and part 3 holds "3".
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(parts.at(i).name, QStringLiteral("file"));
        QCOMPARE(parts.at(i).body, files.at(i - 1).bytes());
    }
}

void TrackAApiTest::importSendsBaseNamesOnly_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("sent");
    QTest::newRow("a local path") << "/home/u/beach.png"
                                  << "beach.png";
    // Both separators count, whatever system the test runs on. Cutting at slashes alone would
    // leave this path whole.
    QTest::newRow("a Windows path") << "C:\\Users\\u\\Pictures\\beach.png"
                                    << "beach.png";
    // The name starts after the last separator of either kind; cutting at the last backslash alone
    // would give "u/beach.png".
    QTest::newRow("mixed separators") << "C:/Users\\u/beach.png"
                                      << "beach.png";
    QTest::newRow("a bare name") << "beach.png"
                                 << "beach.png";
    QTest::newRow("a name with spaces") << "/tmp/My Calendar 2024.ics"
                                        << "My Calendar 2024.ics";
}

void TrackAApiTest::importSendsBaseNamesOnly() {
    QFETCH(QString, given);
    QFETCH(QString, sent);
    // Checks the helper on its own first, so a failure further down points to the client not using
    // it.
    QCOMPARE(baseFileName(given), sent);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/imports", 200, QJsonObject{{"items", 1}, {"events", 0}});
    TrackAApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QList<UploadBlob> files{UploadBlob("1", given, "image/png")};
    runTask(api.createImport(QStringLiteral("photo_library"), files));
    const standin::ReceivedRequest r = fake.lastRequest();
    QVERIFY(r.part("file"));
    QCOMPARE(r.part("file")->fileName, sent);
    // Searches the whole body for the folder part, not just the file name field. For
    // "/home/u/beach.png" that is the first 17 - 9 = 8 characters, "/home/u/". For a bare name it
    // is empty, and an empty text is found in any body, so that row passes through the second
    // condition.
    QVERIFY(!r.body.contains(given.left(given.size() - sent.size()).toUtf8()) || given == sent);
}

void TrackAApiTest::providerFollowsTheSignedInState() {
    FakeService fake(FakeService::Fallback::NotFound);
    // The login reply supplies the token that the provider's client must carry afterwards.
    fake.replyJson("POST", "/v1/auth/login", 200,
                   QJsonObject{{"user_id", "u-1"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"token", "tok-1"}});
    fake.replyJson("GET", "/v1/bequora/coverage", 200, QJsonObject{});
    testsupport::AppFixture app(fake.baseUrl());
    auto &scope = *app.scope;

    const auto signedOut = scope.read(trackAApiProvider);
    QVERIFY(!signedOut->token());
    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));
    const auto signedIn = scope.read(trackAApiProvider);
    // Signing in gives a different client; the one read earlier does not gain a token. Code that
    // keeps a client across a sign-in would go on without one, so it has to read the provider
    // again.
    QVERIFY(signedIn != signedOut);
    QCOMPARE(signedIn->token(), std::optional<QString>(QStringLiteral("tok-1")));
    // A real request shows that the token reaches the header and is not just reported by the
    // accessor.
    runTask(signedIn->coverage());
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    runTask(app.auth()->signOut());
    QVERIFY(!scope.read(trackAApiProvider)->token());
}

// Starts the tests with a core application, without a window system; the network calls need its
// event loop.
QTEST_GUILESS_MAIN(TrackAApiTest)
#include "tst_track_a_api.moc"
