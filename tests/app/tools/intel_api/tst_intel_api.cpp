// The tools web client against the fake service: what each of its operations sends
// (method, path, query, JSON body in the order listed, multipart parts), the token
// header only with a token, identifiers as one path segment, the failure texts, the
// export read as text and the replies of the wrong shape.

#include "fake_service.h"
#include "support/client_contract.h"
#include "support/run_task.h"
#include "support/web_outcome.h"
#include "tools/intel_api.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

using standin::FakeService;
using standin::Reply;
using testsupport::outcomeOf;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Runs the tools client against a local fake service and compares the request it received, or the
// resulting error, with the expected one. A contract table, built once on first use, holds the
// operation and failure rows, and the first four slots only hand over to it. The other slots cover
// what needs its own setup: absent tokens, escaped and refused ids, an empty form, raw export
// text, a timeout and replies of the wrong shape. Calls are kept as functions taking the client,
// so a row can be written before the client it runs on exists.
const QString kUnreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
const QString kSlow = QStringLiteral("This is taking longer than expected. Please try again.");

using Call = std::function<QCoro::Task<void>(IntelApi &)>;
using Contract = testsupport::ClientContract<IntelApi>;
using testsupport::listReply;
using testsupport::SentPart;

// Declared early because the slots defined inside the class use it, while the long table follows
// after the class.
const Contract &contract();

} // namespace

// Needed so that addColumn and QFETCH can carry a Call in a test row. The macro has to stand at
// global scope, which is why the unnamed namespace is closed before it and opened again later.
Q_DECLARE_METATYPE(Call)

class IntelApiTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name, so a renamed slot needs its _data partner renamed too, or
    // it runs without rows.
    void operations_data() { contract().addOperationRows(); }
    void operations() { contract().checkOperation(); }
    void failureTexts_data() { contract().addFailureRows(); }
    void failureTexts() { contract().checkFailure(); }

    void withoutTokenNoAuthorization();
    void identifiersAreOnePathSegment_data();
    void identifiersAreOnePathSegment();
    void refusedIdentifiersSendNothing_data();
    void refusedIdentifiersSendNothing();
    void answerWithNeitherIsAFormWithoutParts();
    void exportIsTheBodyAsSent();
    void receiveTimeoutHasItsOwnText();
    void wrongShapedReplies_data();
    void wrongShapedReplies();
};

namespace {

const Contract &contract() {
    // The lambda runs once, when the static is first initialised, and its result is shared by the
    // data and check slots. The inner c is the table being filled; it hides the outer one until it
    // is returned.
    static const Contract c = [] {
        Contract c;
        // These headers apply to the table as a whole, so the case without a token cannot be a row
        // here and has its own test.
        c.always = {{"Authorization", "Bearer tok-1"}};
        c.never = {"X-App"};
        // A shorthand for operation rows. A call that passes no Sent expects nothing special
        // beyond its method and path. It holds c by reference and is used only while the table is
        // being built.
        auto row = [&c](const char *name, Call call, QByteArray method, QString path, testsupport::Sent sent = {}) {
            c.operation(name, std::move(call), std::move(method), std::move(path), std::move(sent));
        };
        using A = IntelApi;
        // The rows capture this blob by copy, since they run long after this building function has
        // returned.
        const UploadBlob take(QByteArray("AAC"), QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4"));

        // Adaptive prompts
        row(
            "elicitState", [](A &a) -> QCoro::Task<void> { co_await a.elicitState(); }, "GET",
            "/v1/bequora/elicit/state");
        // Without a topic the path stands alone, with no empty "topic=" query behind it.
        row(
            "nextPrompt without topic", [](A &a) -> QCoro::Task<void> { co_await a.nextPrompt(); }, "GET",
            "/v1/bequora/elicit/next");
        row("nextPrompt with topic", [](A &a) -> QCoro::Task<void> { co_await a.nextPrompt(QStringLiteral("mill")); },
            "GET", "/v1/bequora/elicit/next", {.query = QStringLiteral("topic=mill")});
        // Text comes before the recording in the form. The captured blob lives in the closure and
        // not in the coroutine frame, so the stored Call has to outlive the running task.
        row("answerPrompt text and recording",
            [take](A &a) -> QCoro::Task<void> { co_await a.answerPrompt("p-1", take, "We moved in May."); }, "POST",
            "/v1/bequora/elicit/prompts/p-1/answer",
            {.parts = QStringList{SentPart::field("text", "We moved in May."),
                                  SentPart::file("recording", "answer.m4a", "audio/mp4", "AAC")}});
        // An empty text leaves its part out of the form entirely, so the recording is the only
        // part expected.
        row("answerPrompt recording only",
            [take](A &a) -> QCoro::Task<void> { co_await a.answerPrompt("p-1", take, ""); }, "POST",
            "/v1/bequora/elicit/prompts/p-1/answer",
            {.parts = QStringList{SentPart::file("recording", "answer.m4a", "audio/mp4", "AAC")}});
        row(
            "dismissPrompt", [](A &a) -> QCoro::Task<void> { co_await a.dismissPrompt("p-1"); }, "POST",
            "/v1/bequora/elicit/prompts/p-1/dismiss");
        row("elicitSettings",
            [](A &a) -> QCoro::Task<void> {
                // The body is built inside the coroutine and moved into the client. The expected
                // one is written out separately, so the two share no data.
                JsonBody settings{{"cadence", "weekly"}, {"max_per_week", 2}};
                co_await a.elicitSettings(std::move(settings));
            },
            "PUT", "/v1/bequora/elicit/settings", {.json = JsonBody{{"cadence", "weekly"}, {"max_per_week", 2}}});

        // Answers from the record
        row("ask", [](A &a) -> QCoro::Task<void> { co_await a.ask("Where did she grow up?"); }, "POST",
            "/v1/bequora/answers/ask", {.json = JsonBody{{"question", "Where did she grow up?"}}});
        // The body has the same shape as that of ask, so only the path tells the two operations
        // apart.
        row("stance", [](A &a) -> QCoro::Task<void> { co_await a.stance("What did she believe?"); }, "POST",
            "/v1/bequora/answers/stance", {.json = JsonBody{{"question", "What did she believe?"}}});

        // Tribute documents
        row("documents", [](A &a) -> QCoro::Task<void> { co_await a.documents(); }, "GET", "/v1/bequora/documents",
            {.reply = listReply()});
        row(
            "document", [](A &a) -> QCoro::Task<void> { co_await a.document("d-1"); }, "GET",
            "/v1/bequora/documents/d-1");
        row("createDocument",
            [](A &a) -> QCoro::Task<void> {
                JsonBody body{{"kind", "eulogy"}, {"title", "For Mum"}, {"min_own_ratio", 0.7}};
                co_await a.createDocument(std::move(body));
            },
            "POST", "/v1/bequora/documents",
            {.json = JsonBody{{"kind", "eulogy"}, {"title", "For Mum"}, {"min_own_ratio", 0.7}}});
        // The caller passes just the document id; the question is supplied by the client, and the
        // row fixes its wording.
        row("documentStance asks the fixed question",
            [](A &a) -> QCoro::Task<void> { co_await a.documentStance("d-1"); }, "POST",
            "/v1/bequora/documents/d-1/stance", {.json = JsonBody{{"question", "A short remembrance"}}});
        row("chooseEvidence",
            [](A &a) -> QCoro::Task<void> { co_await a.chooseEvidence("d-1", "Passages for a eulogy"); }, "POST",
            "/v1/bequora/documents/d-1/evidence", {.json = JsonBody{{"purpose", "Passages for a eulogy"}}});
        row("suggest", [](A &a) -> QCoro::Task<void> { co_await a.suggest("d-1", "the mill", 12); }, "POST",
            "/v1/bequora/documents/d-1/suggest", {.json = JsonBody{{"point", "the mill"}, {"position", 12}}});
        // The single position 9 fills both start and end, an empty range, so the quote is inserted
        // and replaces nothing. The leading blank in the text must survive, and version is sent
        // last, after the nested source.
        row("pasteQuote sends one position twice",
            [](A &a) -> QCoro::Task<void> {
                JsonBody source{{"type", "external"}, {"title", "A letter"}, {"source_text", "Be kind."}};
                co_await a.pasteQuote("d-1", 9, " Be kind.", std::move(source), 3);
            },
            "POST", "/v1/bequora/documents/d-1/paste",
            {.json = JsonBody{
                 {"start", 9},
                 {"end", 9},
                 {"text", " Be kind."},
                 {"source", JsonBody{{"type", "external"}, {"title", "A letter"}, {"source_text", "Be kind."}}},
                 {"version", 3}}});
        // The last two arguments are both numbers and easy to swap: 5 is the position and 4 the
        // version.
        row("insertEvidence", [](A &a) -> QCoro::Task<void> { co_await a.insertEvidence("d-1", "e-2", 5, 4); }, "POST",
            "/v1/bequora/documents/d-1/insert-evidence",
            {.json = JsonBody{{"eid", "e-2"}, {"position", 5}, {"version", 4}}});
        row(
            "openingQuestions", [](A &a) -> QCoro::Task<void> { co_await a.openingQuestions("d-1"); }, "POST",
            "/v1/bequora/documents/d-1/opening");
        // Equal start and end mean an insertion at 5, with no text replaced.
        row("typeText insert", [](A &a) -> QCoro::Task<void> { co_await a.typeText("d-1", 5, 5, " more", 4); }, "POST",
            "/v1/bequora/documents/d-1/type",
            {.json = JsonBody{{"start", 5}, {"end", 5}, {"text", " more"}, {"version", 4}}});
        // The range from 2 to 7 with an empty text is a deletion. The empty text is still sent
        // here, whereas answerPrompt drops an empty one.
        row("typeText delete", [](A &a) -> QCoro::Task<void> { co_await a.typeText("d-1", 2, 7, "", 1); }, "POST",
            "/v1/bequora/documents/d-1/type",
            {.json = JsonBody{{"start", 2}, {"end", 7}, {"text", ""}, {"version", 1}}});
        // The document id comes first in the path and the suggestion id second; only the version
        // goes into the body.
        row("acceptSuggestion", [](A &a) -> QCoro::Task<void> { co_await a.acceptSuggestion("d-1", "s-3", 2); }, "POST",
            "/v1/bequora/documents/d-1/suggestions/s-3/accept", {.json = JsonBody{{"version", 2}}});
        // Position 0 is a real place at the start of the document, so it is sent and not left out
        // as if unset.
        row("answerQuestion",
            [](A &a) -> QCoro::Task<void> { co_await a.answerQuestion("d-1", "q-4", "She sang.", 0, 1); }, "POST",
            "/v1/bequora/documents/d-1/questions/q-4/answer",
            {.json = JsonBody{{"answer", "She sang."}, {"position", 0}, {"version", 1}}});
        // The reply is HTML and not JSON, because this operation returns the body as text. The
        // format is chosen in the query.
        row("exportHtml", [](A &a) -> QCoro::Task<void> { co_await a.exportHtml("d-1"); }, "GET",
            "/v1/bequora/documents/d-1/export",
            {.query = QStringLiteral("format=html"), .reply = Reply::text(200, "<html></html>", "text/html")});

        // Story links
        row("links", [](A &a) -> QCoro::Task<void> { co_await a.links(); }, "GET", "/v1/bequora/links",
            {.reply = listReply()});
        // A list reply is set because this call expects an array; an object would end as a
        // TypeFailure, as the rows for wrong shapes show. Nothing is sent with the POST.
        row("discoverLinks", [](A &a) -> QCoro::Task<void> { co_await a.discoverLinks(); }, "POST",
            "/v1/bequora/links/discover", {.reply = listReply()});
        // Declining is an explicit false in the body, not a missing member.
        row("decideLink", [](A &a) -> QCoro::Task<void> { co_await a.decideLink("l-1", false); }, "POST",
            "/v1/bequora/links/l-1", {.json = JsonBody{{"confirm", false}}});

        // Consent map
        row(
            "consentMap", [](A &a) -> QCoro::Task<void> { co_await a.consentMap(); }, "GET", "/v1/bequora/consent/map");
        row(
            "consentLog", [](A &a) -> QCoro::Task<void> { co_await a.consentLog(); }, "GET", "/v1/bequora/consent/log");
        // The client passes the body on as given, in its own order. These members differ from
        // those of grantBody because only the handing over is tested here.
        row("grantToken",
            [](A &a) -> QCoro::Task<void> {
                JsonBody grant{{"pathway", "research"}, {"days", 30}};
                co_await a.grantToken(std::move(grant));
            },
            "POST", "/v1/bequora/consent/tokens", {.json = JsonBody{{"pathway", "research"}, {"days", 30}}});
        row(
            "revokeToken", [](A &a) -> QCoro::Task<void> { co_await a.revokeToken("t-1"); }, "DELETE",
            "/v1/bequora/consent/tokens/t-1");
        row("setModule", [](A &a) -> QCoro::Task<void> { co_await a.setModule("m-1", true); }, "PUT",
            "/v1/bequora/consent/modules/m-1", {.json = JsonBody{{"enabled", true}}});

        // Interactive persona
        row(
            "v2Status", [](A &a) -> QCoro::Task<void> { co_await a.v2Status(); }, "GET", "/v1/digital-self/v2/status");
        // Reading, giving and withdrawing consent share one path, so the method alone decides
        // which of the three happens.
        row(
            "personaConsent", [](A &a) -> QCoro::Task<void> { co_await a.personaConsent(); }, "GET",
            "/v1/bequora/persona/consent");
        row("giveConsent",
            [](A &a) -> QCoro::Task<void> {
                JsonBody form{{"scope", "family"}, {"signed", true}};
                co_await a.giveConsent(std::move(form));
            },
            "POST", "/v1/bequora/persona/consent", {.json = JsonBody{{"scope", "family"}, {"signed", true}}});
        row("previewConsent",
            [](A &a) -> QCoro::Task<void> {
                JsonBody form{{"scope", "family"}};
                co_await a.previewConsent(std::move(form));
            },
            "POST", "/v1/bequora/persona/consent/preview", {.json = JsonBody{{"scope", "family"}}});
        row(
            "withdrawConsent", [](A &a) -> QCoro::Task<void> { co_await a.withdrawConsent(); }, "DELETE",
            "/v1/bequora/persona/consent");
        // The caller says nothing about voice; the client adds it as false after the question.
        row("personaChat", [](A &a) -> QCoro::Task<void> { co_await a.personaChat("u-1", "Hello?"); }, "POST",
            "/v1/bequora/persona/u-1/chat", {.json = JsonBody{{"question", "Hello?"}, {"voice", false}}});
        row("personaCorrect with correction",
            [](A &a) -> QCoro::Task<void> { co_await a.personaCorrect("u-1", "t-2", QStringLiteral("It was 1962.")); },
            "POST", "/v1/bequora/persona/u-1/turns/t-2/correct", {.json = JsonBody{{"correction", "It was 1962."}}});
        // A missing correction still sends a JSON object, an empty one, rather than no body or a
        // null member.
        row("personaCorrect without correction sends {}",
            [](A &a) -> QCoro::Task<void> { co_await a.personaCorrect("u-1", "t-2", std::nullopt); }, "POST",
            "/v1/bequora/persona/u-1/turns/t-2/correct", {.json = JsonBody{}});

        // Failures: the service's text detail whatever the status, else the fixed texts.
        const QString api = QStringLiteral("ApiError: ");
        // A call that returns an object takes the shared set of failures. The helper below adds
        // further refusals for a list, an edit and a text export, since their replies are read
        // differently.
        c.standardFailures(
            "object", [](A &a) -> QCoro::Task<void> { co_await a.document("d-1"); }, "GET", "/v1/bequora/documents/d-1",
            api, serviceTexts(true));
        // Each use adds three rows with the same refusal and the same expected text, named for
        // example "list: 409 with a text detail". The error text must not depend on the kind of
        // reply the operation normally returns.
        const auto refused = [&](const char *name, int status, const QByteArray &body, const QString &text) {
            const testsupport::Failing failing = testsupport::Failing::refusal(status, body);
            // The joined name is a temporary, so its pointer is valid only until this call
            // returns.
            c.failure((QByteArray("list: ") + name).constData(),
                      [](A &a) -> QCoro::Task<void> { co_await a.documents(); }, "GET", "/v1/bequora/documents",
                      failing, api + text);
            c.failure((QByteArray("edit: ") + name).constData(),
                      [](A &a) -> QCoro::Task<void> { co_await a.typeText("d-1", 0, 0, "x", 1); }, "POST",
                      "/v1/bequora/documents/d-1/type", failing, api + text);
            c.failure((QByteArray("export: ") + name).constData(),
                      [](A &a) -> QCoro::Task<void> { co_await a.exportHtml("d-1"); }, "GET",
                      "/v1/bequora/documents/d-1/export", failing, api + text);
        };
        // A detail that is plain text reaches the user unchanged, so the expected outcome is
        // "ApiError: x".
        refused("409 with a text detail", 409, R"({"detail":"x"})", QStringLiteral("x"));
        // Here the detail is a list of validation errors and not a text, so the fixed message
        // takes its place even though the service did answer.
        refused("422 with a detail list", 422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})", kUnreachable);
        return c;
    }();
    return c;
}

} // namespace

void IntelApiTest::withoutTokenNoAuthorization() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/answers/ask", 200, QJsonObject{});
    // Both an absent token and one that is present but empty have to leave the header out, or the
    // service would get a bearer header with nothing behind it.
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        IntelApi api(token, QUrl(fake.baseUrl()));
        // The lambda captures nothing, and the coroutine frame keeps the reference to api, so the
        // temporary closure may be gone before the task ends.
        QCOMPARE(outcomeOf([](IntelApi &a) -> QCoro::Task<void> { co_await a.ask("q"); }(api)), QStringLiteral("ok"));
        QVERIFY(!fake.lastRequest().hasHeader("Authorization"));
        QVERIFY(!fake.lastRequest().hasHeader("X-App"));
    }
}

void IntelApiTest::identifiersAreOnePathSegment_data() {
    QTest::addColumn<Call>("call");
    // The route is the pattern the fake service matches, with placeholders for ids; the path is
    // the exact escaped form expected on the wire.
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("path");
    using A = IntelApi;
    // Left as they are, the slash would add a segment and the question mark would start a query.
    // They become %2F and %3F, so the whole id stays in one segment.
    QTest::newRow("document id with slash and query")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.document("a/b?c"); }) << "/v1/bequora/documents/{id}"
        << "/v1/bequora/documents/a%2Fb%3Fc";
    // Both ids are escaped, each on its own. A bare # would begin the fragment, and the rest of
    // the path would never be sent.
    QTest::newRow("two ids") << Call([](A &a) -> QCoro::Task<void> { co_await a.acceptSuggestion("d 1", "s#2", 1); })
                             << "/v1/bequora/documents/{id}/suggestions/{sid}/accept"
                             << "/v1/bequora/documents/d%201/suggestions/s%232/accept";
    // The dots may stay, because with its slash escaped the segment is "..%2Fu" and not a bare
    // "..", which would climb one level.
    QTest::newRow("user id with dots inside")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.personaChat("../u", "q"); })
        << "/v1/bequora/persona/{id}/chat"
        << "/v1/bequora/persona/..%2Fu/chat";
}

void IntelApiTest::identifiersAreOnePathSegment() {
    QFETCH(Call, call);
    QFETCH(QString, route);
    QFETCH(QString, path);
    FakeService fake(FakeService::Fallback::NotFound);
    // The rows mix GET and POST calls, so the route answers to both methods.
    fake.respond("GET", route, [](const standin::ReceivedRequest &) { return Reply::json(200, QJsonObject{}); });
    fake.respond("POST", route, [](const standin::ReceivedRequest &) { return Reply::json(200, QJsonObject{}); });
    IntelApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("ok"));
    // The raw path is compared because a decoded one would show the same text whether or not the
    // slash had been escaped.
    QCOMPARE(fake.lastRequest().rawPath, path);
}

void IntelApiTest::refusedIdentifiersSendNothing_data() {
    QTest::addColumn<Call>("call");
    using A = IntelApi;
    // An empty id would leave "/documents/" with nothing behind it, which is a different address
    // from that of a document.
    QTest::newRow("empty") << Call([](A &a) -> QCoro::Task<void> { co_await a.document(""); });
    // Escaping cannot help with "." and "..": the dot is an unreserved character, and URL handling
    // resolves such segments away, so these ids have to be refused.
    QTest::newRow("dot") << Call([](A &a) -> QCoro::Task<void> { co_await a.typeText(".", 0, 0, "x", 1); });
    QTest::newRow("dot dot") << Call([](A &a) -> QCoro::Task<void> { co_await a.exportHtml(".."); });
    // The first id is fine, so this row shows that later ids are checked as well.
    QTest::newRow("second id") << Call([](A &a) -> QCoro::Task<void> { co_await a.personaCorrect("u", "..", {}); });
}

void IntelApiTest::refusedIdentifiersSendNothing() {
    QFETCH(Call, call);
    FakeService fake(FakeService::Fallback::NotFound);
    IntelApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // The outcome carries no message, unlike the "ApiError: " texts, which sets a wrong call apart
    // from a failed request.
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("StateError"));
    // A count of zero shows that the id was refused before anything went out, not turned down by
    // the service.
    QCOMPARE(fake.count(), 0);
}

void IntelApiTest::answerWithNeitherIsAFormWithoutParts() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/elicit/prompts/p-1/answer", 200, QJsonObject{{"message", "ok"}});
    IntelApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // With no recording and a null text, both optional parts are left out, yet the request still
    // has to be made.
    runTask(api.answerPrompt(QStringLiteral("p-1"), std::nullopt, QString()));
    // Only the start is compared, because the header goes on with a boundary.
    QVERIFY(fake.lastRequest().header("Content-Type").startsWith("multipart/form-data"));
    QVERIFY(fake.lastRequest().parts.isEmpty());
}

void IntelApiTest::exportIsTheBodyAsSent() {
    // Even a body that parses as JSON comes back as the text it was.
    const QByteArray page = QByteArray("<html><p>“Be kind.” — Zoë</p></html>");
    // The first pair has characters outside ASCII, so it also checks the decoding as UTF-8. The
    // second is labelled as JSON, which must not make the client parse it.
    for (const auto &[body, type] : {std::pair{page, QByteArray("text/html; charset=utf-8")},
                                     std::pair{QByteArray(R"({"a": 1})"), QByteArray("application/json")}}) {
        FakeService fake(FakeService::Fallback::NotFound);
        fake.reply("GET", "/v1/bequora/documents/d-1/export", Reply::text(200, body, type));
        IntelApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
        // The comparison is exact, so the space in {"a": 1} has to survive; parsing the body and
        // writing it again would lose it.
        QCOMPARE(runTask(api.exportHtml(QStringLiteral("d-1"))), QString::fromUtf8(body));
    }
}

void IntelApiTest::receiveTimeoutHasItsOwnText() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.hang("POST", "/v1/bequora/answers/ask");
    // Starts from a copy of the client's own limits and shortens only the wait for the reply, so
    // the test ends quickly and the other limits keep their usual values.
    ClientTimeouts timeouts = IntelApi::kTimeouts;
    timeouts.receive = 300ms;
    IntelApi api(QStringLiteral("t"), QUrl(fake.baseUrl()), timeouts);
    // A reply that takes too long gets the text about waiting, not the one about the connection,
    // since the request did reach the service.
    QCOMPARE(outcomeOf([](IntelApi &a) -> QCoro::Task<void> { co_await a.ask("q"); }(api)),
             QStringLiteral("ApiError: ") + kSlow);
}

void IntelApiTest::wrongShapedReplies_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    // Null in this column does not mean a JSON null: the test turns it into a reply with an empty
    // body.
    QTest::addColumn<QJsonValue>("reply");
    using A = IntelApi;
    // A list holding a single object is not unwrapped; it fails like any other wrong shape.
    QTest::newRow("list where an object is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.document("d-1"); }) << QByteArray("GET")
        << "/v1/bequora/documents/d-1" << QJsonValue(QJsonArray{QJsonObject{}});
    QTest::newRow("empty body where an object is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.ask("q"); }) << QByteArray("POST")
        << "/v1/bequora/answers/ask" << QJsonValue();
    QTest::newRow("object where a list is needed")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.documents(); }) << QByteArray("GET")
        << "/v1/bequora/documents" << QJsonValue(QJsonObject{{"id", "d-1"}});
    // The outer shape is right here, so this row shows that the elements are checked too.
    QTest::newRow("list element not an object")
        << Call([](A &a) -> QCoro::Task<void> { co_await a.links(); }) << QByteArray("GET") << "/v1/bequora/links"
        << QJsonValue(QJsonArray{"l-1"});
}

void IntelApiTest::wrongShapedReplies() {
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonValue, reply);
    FakeService fake(FakeService::Fallback::NotFound);
    // An empty body cannot be written as a JSON value, so it needs its own kind of reply. Its
    // status is 200 like the others, so that the shape alone causes the failure.
    if (reply.isNull()) fake.reply(method, path, Reply::empty(200));
    else fake.replyJson(method, path, 200, reply);
    IntelApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // Wrong shapes end as a TypeFailure and not as an ApiError, so a reply that breaks the
    // contract stays distinct from a refusal by the service.
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("TypeFailure"));
}

QTEST_MAIN(IntelApiTest)
#include "tst_intel_api.moc"
