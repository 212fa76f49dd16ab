// The family web client against the fake service: what each operation sends (method,
// path, query, JSON body with its null members, multipart parts in order, the unlock
// header), identifiers as one path segment, the failure texts and the replies of the
// wrong shape.

#include "fake_service.h"
#include "modules/bequora/track_c/track_c_api.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QTimeZone>
#include <QUrlQuery>
#include <QtTest>

#include <functional>

using standin::FakeService;
using standin::Reply;
using testsupport::closedPort;
using testsupport::outcomeOf;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Expected for a reply whose "detail" is missing or not a text, for a body that is not JSON, and
// when no connection can be made. The tests compare it letter for letter, so a change of wording
// in the client must be made here too.
const QString kUnreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
const QString kSlow = QStringLiteral("This is taking longer than expected. Please try again.");

using Call = std::function<QCoro::Task<void>(TrackCApi &)>;
// Picks the body that operations() lets the service answer with. The client checks the shape of a
// reply, so a row with the wrong kind ends in "TypeFailure" instead of "ok".
enum class ReplyKind { Object, List, Empty, Contributions };

// The contents are short readable words, not real media, so that partsOf() can show them as text
// in a comparison.
UploadBlob photo() { return UploadBlob(QByteArray("JPEG"), QStringLiteral("beach.jpg"), QStringLiteral("image/jpeg")); }
UploadBlob clip() { return UploadBlob(QByteArray("AAC"), QStringLiteral("memory.m4a"), QStringLiteral("audio/mp4")); }

// A multipart body as one comparable list, in the order sent: "name=value" for a text
// field, "name@file.ext|type|bytes" for a file part.
QStringList partsOf(const standin::ReceivedRequest &r) {
    QStringList out;
    for (const standin::MultipartPart &p : r.parts) {
        if (p.hasFileName)
            out << p.name + QLatin1Char('@') + p.fileName + QLatin1Char('|') + QString::fromUtf8(p.contentType) +
                       QLatin1Char('|') + QString::fromUtf8(p.body);
        else out << p.name + QLatin1Char('=') + QString::fromUtf8(p.body);
    }
    return out;
}

// One row's expectations besides method and path.
struct Sent {
    // The initialiser matters: a default QJsonValue is null, not undefined, and operations() would
    // then expect a JSON body in every row that names none.
    QJsonValue json = QJsonValue::Undefined; // undefined: no JSON body
    // Looked at only when json is undefined, so a row sets one of the two, not both.
    QStringList parts;                       // multipart parts; empty: not multipart
    QString query;                           // the query as the service decodes it
    QByteArray unlock;                       // the "X-Unlock-Token" header; empty: none
    ReplyKind reply = ReplyKind::Object;
};

} // namespace

// Test data columns are stored by metatype. The macro specialises a Qt template, so it has to
// stand at global scope, after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(ReplyKind)

class TrackCApiTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: operations_data() fills the table, then operations() runs
    // once for each row. The other pairs below work the same way.
    void operations_data();
    void operations();

    void identifiersAreOnePathSegment_data();
    void identifiersAreOnePathSegment();
    void captureTimeGoesInUtc();

    void failureTexts_data();
    void failureTexts();
    void receiveTimeoutHasItsOwnText();
    void unreachableService();
    void wrongShapedReplies_data();
    void wrongShapedReplies();
    void refusedOpeningKeepsTheTokenOutOfTheFailure();
};

// ---------------------------------------------------------------------------
// What every operation sends

void TrackCApiTest::operations_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QByteArray>("unlock");
    QTest::addColumn<ReplyKind>("reply");
    // The values are streamed in the order of the addColumn calls above. A new column needs its
    // place in both, and a member in Sent if rows are to set it.
    auto row = [](const char *name, Call call, QByteArray method, QString path, Sent sent = {}) {
        QTest::newRow(name) << call << method << path << sent.query << sent.json << sent.parts << sent.unlock
                            << sent.reply;
    };
    using A = TrackCApi;
    using R = ReplyKind;
    // An explicit null, for members that must be present in the body with the value null.
    const QJsonValue null(QJsonValue::Null);

    // Family quests and shared events
    row("activities", [](A &a) -> QCoro::Task<void> { co_await a.activities(); }, "GET", "/v1/bequora/groups",
        {.reply = R::List});
    // The service must receive "place" as null. The body is compared as a whole object, and a
    // left-out member is not equal to a null one, so a client that drops nulls fails this row.
    const QJsonObject newQuest{{"kind", "quest"},
                               {"title", "The summer house"},
                               {"participants", QJsonArray{"KSTR-AAAA-BBBB", "ann@example.org"}},
                               {"place", null}};
    // The object is captured by value because the call runs later, in operations(), when the
    // locals of this function are gone.
    row("createActivity", [newQuest](A &a) -> QCoro::Task<void> { co_await a.createActivity(newQuest); }, "POST",
        "/v1/bequora/groups", {.json = newQuest});
    row(
        "activity", [](A &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }, "GET", "/v1/bequora/groups/q-1");
    row("groupInvitations", [](A &a) -> QCoro::Task<void> { co_await a.groupInvitations(); }, "GET",
        "/v1/bequora/groups/invitations", {.reply = R::List});
    row("acceptInvitation", [](A &a) -> QCoro::Task<void> { co_await a.acceptInvitation("inv-7"); }, "POST",
        "/v1/bequora/groups/invitations/accept", {.json = QJsonObject{{"token", "inv-7"}}});
    row("declineInvitation", [](A &a) -> QCoro::Task<void> { co_await a.declineInvitation("inv-7"); }, "POST",
        "/v1/bequora/groups/invitations/decline", {.json = QJsonObject{{"token", "inv-7"}}});
    // The codes travel in one comma-separated parameter in the order given. They are deliberately
    // not in alphabetical order here, so sorting them would show.
    row("recommendation two codes",
        [](A &a) -> QCoro::Task<void> {
            const QStringList codes{QStringLiteral("KSTR-BBBB-CCCC"), QStringLiteral("KSTR-AAAA-DDDD")};
            co_await a.recommendation(codes);
        },
        "GET", "/v1/bequora/groups/recommendation",
        {.query = QStringLiteral("share_codes=KSTR-BBBB-CCCC,KSTR-AAAA-DDDD")});
    // With no codes the parameter is still sent, with an empty value, rather than left out.
    row("recommendation no codes", [](A &a) -> QCoro::Task<void> { co_await a.recommendation(QStringList()); }, "GET",
        "/v1/bequora/groups/recommendation", {.query = QStringLiteral("share_codes=")});
    // Already in UTC, so the expected text keeps the same clock time and only gains milliseconds
    // and the Z. Conversion from another zone is covered by captureTimeGoesInUtc().
    const QDateTime noon(QDate(2025, 6, 1), QTime(12, 30), Qt::UTC);
    // An empty place and a missing upload produce no part at all: only the text and the time are
    // sent.
    row("contribute text only",
        [noon](A &a) -> QCoro::Task<void> { co_await a.contribute("q-1", "We swam at dawn", noon, "", std::nullopt); },
        "POST", "/v1/bequora/groups/q-1/contribute",
        {.parts = QStringList{"text=We swam at dawn", "captured_at=2025-06-01T12:30:00.000Z"}});
    row("contribute with place and photo",
        [noon](A &a) -> QCoro::Task<void> { co_await a.contribute("q-1", "Lunch", noon, "Lake Orun", photo()); },
        "POST", "/v1/bequora/groups/q-1/contribute",
        {.parts = QStringList{"text=Lunch", "captured_at=2025-06-01T12:30:00.000Z", "place=Lake Orun",
                              "media@beach.jpg|image/jpeg|JPEG"}});
    // Unlike an empty place, an empty text is still sent, as "text=" with nothing after it.
    row("contribute empty text with recording",
        [noon](A &a) -> QCoro::Task<void> { co_await a.contribute("q-1", "", noon, "", clip()); }, "POST",
        "/v1/bequora/groups/q-1/contribute",
        {.parts = QStringList{"text=", "captured_at=2025-06-01T12:30:00.000Z", "media@memory.m4a|audio/mp4|AAC"}});
    // The token goes in the header alone. As the row names neither JSON nor parts, operations()
    // also requires an empty body, and the path comparison rules out a token in the path.
    row("openContributions", [](A &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", "unl-42"); }, "POST",
        "/v1/bequora/groups/q-1/open", {.unlock = QByteArray("unl-42"), .reply = R::Contributions});
    row("composite", [](A &a) -> QCoro::Task<void> { co_await a.composite("q-1", "unl-42"); }, "POST",
        "/v1/bequora/groups/q-1/composite", {.unlock = QByteArray("unl-42")});
    row(
        "vote", [](A &a) -> QCoro::Task<void> { co_await a.vote("q-1", "c-9"); }, "POST",
        "/v1/bequora/groups/q-1/contributions/c-9/vote");
    const QJsonObject checkIn{{"method", "geofence"}, {"lat", 52.521}, {"lon", 13.405}, {"radius_m", 150}};
    row("presence", [checkIn](A &a) -> QCoro::Task<void> { co_await a.presence("q-1", checkIn); }, "POST",
        "/v1/bequora/groups/q-1/presence", {.json = checkIn});
    // Both answers have a row, so that a refusal is seen to be sent as false and not as a missing
    // member.
    row("colocationConsent yes", [](A &a) -> QCoro::Task<void> { co_await a.colocationConsent("q-1", true); }, "POST",
        "/v1/bequora/groups/q-1/consent", {.json = QJsonObject{{"colocation", true}}});
    row("colocationConsent no", [](A &a) -> QCoro::Task<void> { co_await a.colocationConsent("q-1", false); }, "POST",
        "/v1/bequora/groups/q-1/consent", {.json = QJsonObject{{"colocation", false}}});
    row(
        "groupToMyStory", [](A &a) -> QCoro::Task<void> { co_await a.groupToMyStory("q-1"); }, "POST",
        "/v1/bequora/groups/q-1/to-my-story");
}

void TrackCApiTest::operations() {
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QJsonValue, json);
    QFETCH(QStringList, parts);
    QFETCH(QByteArray, unlock);
    QFETCH(ReplyKind, reply);

    FakeService fake(FakeService::Fallback::NotFound);
    switch (reply) {
    case ReplyKind::Object:
        fake.replyJson(method, path, 200, QJsonObject{{"id", "x"}});
        break;
    case ReplyKind::List:
        fake.replyJson(method, path, 200, QJsonArray{QJsonObject{{"id", "x"}}});
        break;
    case ReplyKind::Empty:
        fake.reply(method, path, Reply::empty(204));
        break;
    case ReplyKind::Contributions:
        fake.replyJson(method, path, 200, QJsonObject{{"contributions", QJsonArray{QJsonObject{{"id", "x"}}}}});
        break;
    }
    TrackCApi api(QStringLiteral("tok-1"), QUrl(fake.baseUrl()));
    // The call is held in a local for the whole run. A coroutine lambda reads its captures from
    // the closure and not from its own frame, so the closure must outlive the task.
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("ok"));

    QCOMPARE(fake.count(), 1);
    const standin::ReceivedRequest r = fake.lastRequest();
    QCOMPARE(r.method, method);
    // Compared undecoded, so the escaping of the path counts.
    QCOMPARE(r.rawPath, path);
    // Decoding first makes the comparison independent of whether the comma was sent as "," or
    // "%2C". Rows without a query compare with an empty text.
    QCOMPARE(QUrlQuery(r.rawQuery).toString(QUrl::FullyDecoded), query); // as the service reads it
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-1"));
    QVERIFY(!r.hasHeader("X-App"));
    // Presence is checked apart from the value, so a header sent with an empty value fails in the
    // rows that expect none.
    QCOMPARE(r.hasHeader("X-Unlock-Token"), !unlock.isEmpty());
    QCOMPARE(r.header("X-Unlock-Token"), unlock);
    if (!json.isUndefined()) {
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.json(), json);
    } else if (!parts.isEmpty()) {
        // Only the start is compared, because the boundary follows the type and is not fixed by
        // the test.
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
        QCOMPARE(partsOf(r), parts);
    } else {
        // A row with neither JSON nor parts must send nothing: even an empty JSON object or a lone
        // content type fails here.
        QVERIFY(r.body.isEmpty());
        QVERIFY(!r.hasHeader("Content-Type"));
    }
}

// ---------------------------------------------------------------------------
// Identifiers and times

void TrackCApiTest::identifiersAreOnePathSegment_data() {
    QTest::addColumn<Call>("call");
    // The pattern under which the fake service answers. The path column holds the exact escaped
    // form the client has to send.
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("path");
    using A = TrackCApi;
    // Unescaped, the slash would start a new segment and the question mark would start the query.
    // They must arrive as %2F and %3F.
    QTest::newRow("slash and question mark")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.activity("a/b?c"); }) << "/v1/bequora/groups/{id}"
        << "/v1/bequora/groups/a%2Fb%3Fc";
    // Each identifier is escaped on its own while the slashes of the route stay. A bare # would
    // begin a fragment, which is not sent to a server, and "/vote" would be lost with it.
    QTest::newRow("two ids, blank and hash") << Call([](A &a) -> QCoro::Task<void> { co_await a.vote("q 1", "c#2"); })
                                             << "/v1/bequora/groups/{id}/contributions/{cid}/vote"
                                             << "/v1/bequora/groups/q%201/contributions/c%232/vote";
    // With a plain slash, resolving the dots would turn the path into /v1/bequora/x/open, another
    // resource. Escaped as ..%2Fx, the dots are just part of one segment.
    QTest::newRow("dot dot inside") << Call([](A &a) -> QCoro::Task<void> {
        co_await a.openContributions("../x", "t");
    }) << "/v1/bequora/groups/{id}/open"
                                    << "/v1/bequora/groups/..%2Fx/open";
}

void TrackCApiTest::identifiersAreOnePathSegment() {
    QFETCH(Call, call);
    QFETCH(QString, route);
    QFETCH(QString, path);
    FakeService fake(FakeService::Fallback::NotFound);
    // The rows mix GET and POST, so the route is answered for both. The POST reply carries a
    // contributions list because openContributions() rejects an object without one.
    fake.respond("GET", route, [](const standin::ReceivedRequest &) { return Reply::json(200, QJsonObject{}); });
    fake.respond("POST", route, [](const standin::ReceivedRequest &) {
        return Reply::json(200, QJsonObject{{"contributions", QJsonArray{}}});
    });
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("ok"));
    QCOMPARE(fake.lastRequest().rawPath, path);
    // An empty query shows that the question mark inside an identifier stayed in the path.
    QCOMPARE(fake.lastRequest().rawQuery, QString());
}

void TrackCApiTest::captureTimeGoesInUtc() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/groups/q-1/contribute", 200, QJsonObject{{"check_passed", true}});
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // A quarter past midnight on New Year's Day, two hours ahead of UTC, is 22:15 on the day
    // before. Day, month and year all change, so sending the local time with a Z appended cannot
    // pass.
    const QDateTime local(QDate(2025, 1, 1), QTime(0, 15), QTimeZone(2 * 3600));
    runTask(api.contribute(QStringLiteral("q-1"), QStringLiteral("x"), local, QString(), std::nullopt));
    // QVERIFY leaves the function on failure, so the next line does not follow a null result when
    // the part is missing.
    QVERIFY(fake.lastRequest().part("captured_at"));
    QCOMPARE(fake.lastRequest().part("captured_at")->body, QByteArray("2024-12-31T22:15:00.000Z"));
}

// ---------------------------------------------------------------------------
// Failures

void TrackCApiTest::failureTexts_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expected");
    const QByteArray json("application/json");
    QTest::newRow("detail text") << 403 << QByteArray(R"({"detail":"Contribute first"})") << json
                                 << QStringLiteral("Contribute first");
    // A "detail" that is a list or an object is not shown to the user, not even the "msg" inside
    // it. The fixed text takes its place.
    QTest::newRow("detail list") << 422 << QByteArray(R"({"detail":[{"loc":["body"],"msg":"field required"}]})") << json
                                 << kUnreachable;
    QTest::newRow("detail object") << 422 << QByteArray(R"({"detail":{"rejected":"y"}})") << json << kUnreachable;
    QTest::newRow("no detail") << 404 << QByteArray(R"({"message":"gone"})") << json << kUnreachable;
    QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << QByteArray("text/html")
                              << kUnreachable;
}

void TrackCApiTest::failureTexts() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);
    FakeService fake(FakeService::Fallback::NotFound);
    // The same failure is given to a plain GET, a POST with the unlock header and a multipart
    // POST, as all three must report it alike.
    fake.reply("GET", "/v1/bequora/groups", Reply::text(status, body, contentType));
    fake.reply("POST", "/v1/bequora/groups/q-1/open", Reply::text(status, body, contentType));
    fake.reply("POST", "/v1/bequora/groups/q-1/contribute", Reply::text(status, body, contentType));
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    const QString want = QStringLiteral("ApiError: ") + expected;
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activities(); }(api)), want);
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", "u"); }(api)), want);
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> {
                 co_await a.contribute("q-1", "x", QDateTime::currentDateTimeUtc(), "", std::nullopt);
             }(api)),
             want);
    QCOMPARE(fake.count(), 3); // never retried
}

void TrackCApiTest::receiveTimeoutHasItsOwnText() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.hang("GET", "/v1/bequora/groups/q-1");
    TrackCApi::Timeouts timeouts;
    // Shortened so that the hanging request ends quickly. The other timeouts keep their defaults.
    timeouts.receive = 300ms;
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()), timeouts);
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }(api)),
             QStringLiteral("ApiError: ") + kSlow);
}

void TrackCApiTest::unreachableService() {
    // Here no HTTP reply exists at all, yet the user sees the same text as for a reply without a
    // readable reason.
    TrackCApi api(QStringLiteral("t"), QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())));
    QCOMPARE(outcomeOf([](TrackCApi &a) -> QCoro::Task<void> { co_await a.activities(); }(api)),
             QStringLiteral("ApiError: ") + kUnreachable);
}

void TrackCApiTest::wrongShapedReplies_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("reply");
    using A = TrackCApi;
    // Shared by the four rows on opening, which differ only in the reply.
    const Call open = [](A &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", "u"); };
    const QString openPath = QStringLiteral("/v1/bequora/groups/q-1/open");
    // A list holding a single object is not unwrapped: the outer value itself must be an object.
    QTest::newRow("list where an object is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.activity("q-1"); }) << QByteArray("GET")
        << "/v1/bequora/groups/q-1" << QJsonValue(QJsonArray{QJsonObject{}});
    QTest::newRow("object where a list is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.activities(); }) << QByteArray("GET") << "/v1/bequora/groups"
        << QJsonValue(QJsonObject{{"id", "q-1"}});
    QTest::newRow("list element not an object")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.groupInvitations(); }) << QByteArray("GET")
        << "/v1/bequora/groups/invitations" << QJsonValue(QJsonArray{"inv-1"});
    QTest::newRow("opening without contributions")
        << open << QByteArray("POST") << openPath << QJsonValue(QJsonObject{{"items", QJsonArray{}}});
    QTest::newRow("contributions not a list")
        << open << QByteArray("POST") << openPath << QJsonValue(QJsonObject{{"contributions", QJsonObject{}}});
    // The first element is valid and the second is not, so checking only the first would let this
    // reply through.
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
    // The status is 200, so nothing but the shape of the body can cause the failure. It is
    // reported as "TypeFailure", apart from the "ApiError: " outcomes above.
    fake.replyJson(method, path, 200, reply);
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("TypeFailure"));
}

void TrackCApiTest::refusedOpeningKeepsTheTokenOutOfTheFailure() {
    // A refused opening shows the service's reason or the fixed text, never the token,
    // and nothing logged on the way holds it either.
    const QString secret = QStringLiteral("unl-SECRET-7781");
    // A message handler is a plain function pointer, so the lambda cannot capture and needs a
    // static list. Being static, the list outlives the run and is cleared first.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged << message; });
    // Runs on every way out, including the early return of a failed check. Declared before the
    // service and the client, it is destroyed after them, so messages from their destructors are
    // still collected.
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    FakeService fake(FakeService::Fallback::NotFound);
    // "nope" is not JSON, so the opening ends in the fixed text. The composite below gets a proper
    // "detail", so both ways to a failure text are tried with the token.
    fake.reply("POST", "/v1/bequora/groups/q-1/open", Reply::text(403, "nope"));
    fake.replyDetail("POST", "/v1/bequora/groups/q-1/composite", 403, "Share your own memory first.");
    TrackCApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    const QString opened =
        outcomeOf([secret](TrackCApi &a) -> QCoro::Task<void> { co_await a.openContributions("q-1", secret); }(api));
    QCOMPARE(opened, QStringLiteral("ApiError: ") + kUnreachable);
    const QString composed =
        outcomeOf([secret](TrackCApi &a) -> QCoro::Task<void> { co_await a.composite("q-1", secret); }(api));
    QCOMPARE(composed, QStringLiteral("ApiError: Share your own memory first."));
    // Shows that the token really was sent. Without this, a client that dropped it would pass the
    // log check for the wrong reason.
    QCOMPARE(fake.lastRequest().header("X-Unlock-Token"), secret.toUtf8());
    // An empty log would make the loop below pass without checking anything.
    QVERIFY(!logged.isEmpty()); // the failures were logged...
    for (const QString &line : std::as_const(logged))
        QVERIFY2(!line.contains(secret), "a log line holds the token"); // ...without it
}

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included here,
// after the class definition.
QTEST_MAIN(TrackCApiTest)
#include "tst_track_c_api.moc"
