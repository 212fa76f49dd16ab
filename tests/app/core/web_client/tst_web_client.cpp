// The web client frame against the fake service: the failure text and type of every
// client's policy for each way a request can fail, how reply bodies are decoded (also
// in the service's member order), the default and token headers a policy gives, the
// frame's calls, and calls that outlive their client.

#include "core/failures.h"
#include "core/web_client.h"
#include "fake_service.h"
#include "signin/auth_state.h"
#include "story/bequora_api.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <new>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

using testsupport::closedPort;

// The expected texts are written out here instead of being read from the policies, so a changed
// wording in a policy makes rows of failureTexts fail.
const QString kStoryNoConnection = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
const QString kStoryTimeout = QStringLiteral("This is taking longer than expected. Please try again.");
const QString kSignInNoConnection = QStringLiteral("Could not reach Kestrune. Check your connection.");

// How the fake service treats the one request of a row.
struct Script {
    // Only Answer uses `reply` and `timing`. For the other kinds they stay at their defaults, and
    // failureTexts() looks at `kind` alone.
    enum class Kind { Answer, Hang, Drop, Unreachable } kind = Kind::Answer;
    Reply reply;
    standin::ReplyTiming timing;

    // Without a timing, the reply goes out with the default ReplyTiming. Rows that need a delay or
    // pieces pass one.
    static Script answer(Reply reply, standin::ReplyTiming timing = {}) { return {Kind::Answer, reply, timing}; }
    static Script of(Kind kind) { return {kind, {}, {}}; }
};

// A policy whose receive time-out is short enough for a test that waits it out (a
// service that stays silent); only such a test has it, since on a busy machine a reply
// may well take longer.
ClientPolicy quick(ClientPolicy policy) {
    // The policy comes in by value, so shortening the time-out here leaves the caller's copy,
    // which other rows share, as it was.
    policy.timeouts.receive = 400ms;
    return policy;
}

// A receive time-out that a reply of the fake service never runs into, however busy
// the machine.
ClientPolicy patient(ClientPolicy policy) {
    policy.timeouts.receive = std::chrono::milliseconds(testsupport::kPatienceMs);
    return policy;
}

// The wording and time-outs of the real story policy, with only the receive time-out replaced.
// Tests that are not about waiting use this one.
ClientPolicy storyPolicy() { return patient(storyClientPolicy(BequoraApi::kTimeouts)); }

// Three different texts and a failure type of its own, so that each kind of failure
// shows which text it chose.
ClientPolicy distinctPolicy() {
    // Starts from a default ClientPolicy, so whatever is not set below keeps the frame's own
    // default. The angle brackets keep these texts from being mistaken for a real client's
    // wording.
    ClientPolicy policy;
    policy.timeouts.receive = std::chrono::milliseconds(testsupport::kPatienceMs);
    policy.texts.receiveTimeout = QStringLiteral("<timed out>");
    policy.texts.noConnection = QStringLiteral("<no connection>");
    policy.texts.other = QStringLiteral("<other>");
    // `failure` decides which exception type a failed call throws. StateError differs from the
    // ApiError and AuthException of the two real policies.
    policy.failure = &failureOf<StateError>;
    return policy;
}

// "<type>: <text>" of the failure a call ended with, "ok" when it did not fail.
QString outcomeOf(QCoro::Task<QJsonValue> task) {
    // The specific types are caught before std::exception, since a handler for a base class placed
    // first would take them as well. The prefixes must match the `type` strings in the table of
    // failureTexts_data() letter for letter, including the colon and the space.
    try {
        runTask(std::move(task));
        return QStringLiteral("ok");
    } catch (const ApiError &e) {
        return QStringLiteral("ApiError: ") + e.detail();
    } catch (const AuthException &e) {
        return QStringLiteral("AuthException: ") + e.detail();
    } catch (const StateError &e) {
        return QStringLiteral("StateError: ") + e.message();
    } catch (const std::exception &e) {
        // A failure type that no policy should give still yields a readable text, so the
        // comparison shows what was thrown instead of the exception leaving the test.
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

} // namespace

namespace {

// One call of the frame, and what it must send.
using FrameCall = std::function<QCoro::Task<void>(WebClient &)>;

// One text field and one file make two parts, and calls() counts exactly two for a form. Adding a
// part here means changing that number as well.
platform::http::Multipart voiceForm() {
    platform::http::Multipart form;
    form.fields.append({QStringLiteral("text"), QStringLiteral("Hello")});
    form.files.append(
        {QStringLiteral("recording"), QByteArray("AAC"), QStringLiteral("a.m4a"), QStringLiteral("audio/mp4")});
    return form;
}

// A client in storage of its own, which the test overwrites once the client is
// destroyed: a call that touched its client after that would read garbage (a crash,
// or a wrong text) even without the sanitizers.
class Poisoned {
public:
    // Placement new builds the client inside m_storage. No WebClient member exists that the
    // compiler would destroy on its own, so free() has to do it.
    Poisoned(ClientPolicy policy, const QUrl &base) {
        new (m_storage) WebClient(std::move(policy), base, QStringLiteral("t"));
    }
    ~Poisoned() { free(); }
    // Valid only until free() has run, since afterwards the bytes no longer hold a WebClient.
    // std::launder is needed to reach the object through a pointer to the raw array it was built
    // in.
    WebClient &client() { return *std::launder(reinterpret_cast<WebClient *>(m_storage)); }
    // May be called more than once: the test calls it in the middle of a request, and the
    // destructor calls it again. m_freed keeps the second call from running the client's
    // destructor on overwritten bytes.
    void free() {
        if (m_freed) return;
        client().~WebClient();
        // Must come after the destructor call, which still needs the members intact. The fill is
        // not zero, so a stale pointer read from here does not pass for a null one.
        std::memset(m_storage, 0xA5, sizeof m_storage);
        m_freed = true;
    }

private:
    // A plain byte array has no alignment beyond that of a byte, so alignas is required for a
    // WebClient to be built in it.
    alignas(WebClient) unsigned char m_storage[sizeof(WebClient)];
    bool m_freed = false;
};

} // namespace

// QTest keeps the cells of a data table as Qt metatypes, so each type of our own that serves as a
// column in addColumn and QFETCH is declared here, outside the unnamed namespace.
Q_DECLARE_METATYPE(ClientPolicy)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(FrameCall)

class WebClientTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then the slot of the same name once per row.
    // Each run builds its own FakeService and client, so no row depends on another or on their
    // order.
    void failureTexts_data();
    void failureTexts();

    void bodiesAreDecoded_data();
    void bodiesAreDecoded();
    void orderedRepliesKeepTheServicesOrder_data();
    void orderedRepliesKeepTheServicesOrder();

    void headersFollowThePolicy_data();
    void headersFollowThePolicy();

    void calls_data();
    void calls();
    void callsOutliveTheirClient_data();
    void callsOutliveTheirClient();
    // Has no _data slot, so it runs once and sets up both services itself.
    void bytesAtSendTheTokenOnlyToTheOrigin();
};

// ---------------------------------------------------------------------------
// Failures: one table over every client's policy

void WebClientTest::failureTexts_data() {
    QTest::addColumn<ClientPolicy>("policy");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("expected"); // "<failure type>: <text>"

    using Kind = Script::Kind;
    const QByteArray json("application/json");
    // Builds a reply with exactly this status, body and content type, because the rows below
    // differ in how body and type fit together.
    auto refusal = [](int status, const QByteArray &body, const QByteArray &type) {
        return Script::answer(Reply::text(status, body, type));
    };

    // What one client shows for each kind of failure. The rows are written once and pick the
    // matching field, so a new client needs only one more entry in the list.
    struct Client {
        const char *name;
        ClientPolicy policy;
        QString type;
        QString timeout;
        QString noConnection;
        QString other;
        QString unmarkedDetail; // a "detail" in a refusal not marked as JSON
    };
    // The real policies reuse texts: story has the same one for `noConnection` and `other`,
    // sign-in the same one for all three. A wrong choice between those would go unnoticed there,
    // and only the "distinct" entry tells them apart. Sign-in is also the one that finds the
    // detail "Nope" in a text/plain body.
    const QList<Client> clients{
        {"story", storyPolicy(), "ApiError: ", kStoryTimeout, kStoryNoConnection, kStoryNoConnection,
         kStoryNoConnection},
        {"sign-in", patient(signInPolicy()), "AuthException: ", kSignInNoConnection, kSignInNoConnection,
         kSignInNoConnection, QStringLiteral("Nope")},
        {"distinct", distinctPolicy(), "StateError: ", "<timed out>", "<no connection>", "<other>", "<other>"},
    };

    // Three clients with 14 rows each give 42 rows. The lambda holds `c` by reference, which is
    // fine because it is called only within the same turn of the loop.
    for (const Client &c : clients) {
        // `waitsOut`: the reply never comes in time, so the receive time-out is short.
        auto row = [&](const char *what, const Script &script, const QString &text, bool waitsOut = false) {
            // The client's name goes into the row's name, as in "story: silence", so that the same
            // case stays distinguishable between clients.
            QTest::addRow("%s: %s", c.name, what)
                << (waitsOut ? quick(c.policy) : c.policy) << script << (c.type + text);
        };
        row("400 text detail", refusal(400, R"({"detail":"You have already checked in today."})", json),
            QStringLiteral("You have already checked in today."));
        // The spaces in front, the escaped quotes and the line break at the end must all survive,
        // so the detail is unescaped but not trimmed. The charset after the content type must not
        // keep the body from being read as JSON.
        row("404 text detail, kept word for word",
            refusal(404, R"({"detail":"  Not found: \"m-1\"\n"})", "application/json; charset=utf-8"),
            QStringLiteral("  Not found: \"m-1\"\n"));
        // A reply that is merely slow is still a refusal with its own detail, not a time-out.
        row("401 detail after a delay",
            Script::answer(Reply::detail(401, QStringLiteral("Wrong e-mail or password")), {.delay = 150ms}),
            QStringLiteral("Wrong e-mail or password"));
        // In this and the next two rows the body is valid JSON, but `detail` is a list, an object
        // or missing. Only a text is fit to be shown, so the policy's `other` text is expected.
        row("422 list detail", refusal(422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})", json), c.other);
        row("409 object detail", refusal(409, R"({"detail":{"msg":"no"}})", json), c.other);
        row("401 object without detail", refusal(401, R"({"error":"expired"})", json), c.other);
        row("400 detail in a body not marked as JSON", refusal(400, R"({"detail":"Nope"})", "text/plain"),
            c.unmarkedDetail);
        // The body breaks off after the colon. A refusal that cannot be parsed falls back to the
        // policy's text, and the fragment is not shown.
        row("400 broken JSON", refusal(400, R"({"detail":)", json), c.other);
        row("500 HTML", refusal(500, "<html><body>Internal Server Error</body></html>", "text/html"), c.other);
        row("503 no body", refusal(503, {}, {}), c.other);
        row("silence", Script::of(Kind::Hang), c.timeout, true);
        // The second piece would come after 30 s, while the short receive time-out is 400 ms. A
        // status of 200 and half a body therefore do not count as success, and the call ends with
        // the time-out text.
        row("reply stalls half way",
            Script::answer(Reply::json(200, QJsonObject{{"notice", "Checked in, thank you."}}),
                           {.pieces = 2, .pieceInterval = 30s}),
            c.timeout, true);
        // This row and the next end as soon as the connection fails, without waiting for the
        // receive time-out, so they keep the patient policy.
        row("dropped connection", Script::of(Kind::Drop), c.noConnection);
        row("nothing listens", Script::of(Kind::Unreachable), c.noConnection);
    }
}

void WebClientTest::failureTexts() {
    QFETCH(ClientPolicy, policy);
    QFETCH(Script, script);
    QFETCH(QString, expected);

    FakeService fake(FakeService::Fallback::NotFound);
    // The service's path carries the /v1 of the base address, while the request below names only
    // /probe. The client has to join the two, or the scripted reply is not found.
    const QString path = QStringLiteral("/v1/probe");
    switch (script.kind) {
    case Script::Kind::Answer:
        fake.reply("POST", path, script.reply, script.timing);
        break;
    case Script::Kind::Hang:
        fake.hang("POST", path);
        break;
    case Script::Kind::Drop:
        fake.dropConnection("POST", path);
        break;
    // Nothing to script: the client is pointed at a closed port below, and the fake service runs
    // only so that its count can be checked to be 0.
    case Script::Kind::Unreachable:
        break;
    }
    const QString base = script.kind == Script::Kind::Unreachable
                             ? QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())
                             : fake.baseUrl();
    WebClient client(policy, QUrl(base), QStringLiteral("tok-1"));

    platform::http::Request request = webRequest("POST", QStringLiteral("/probe"));
    // outcomeOf() returns only when the call has ended, so the request counts checked below are
    // read after the exchange.
    QCOMPARE(outcomeOf(client.send(std::move(request))), expected);
    // The frame never retries; the network layer itself sends a request once more when
    // the connection closed before any reply (it takes that for a stale connection).
    if (script.kind == Script::Kind::Unreachable) QCOMPARE(fake.count(), 0);
    else if (script.kind == Script::Kind::Drop) QVERIFY(fake.count() >= 1);
    else QCOMPARE(fake.count(), 1);
}

// ---------------------------------------------------------------------------
// Reply bodies

void WebClientTest::bodiesAreDecoded_data() {
    // Each row is a successful reply and the QJsonValue that send() should make of it under the
    // story policy.
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("object") << Reply::json(200, QJsonObject{{"a", 1}}) << QJsonValue(QJsonObject{{"a", 1}});
    QTest::newRow("list") << Reply::json(200, QJsonArray{1, "b"}) << QJsonValue(QJsonArray{1, "b"});
    QTest::newRow("number") << Reply::json(200, 5) << QJsonValue(5);
    QTest::newRow("+json type") << Reply::text(200, R"({"a":true})", "application/problem+json")
                                << QJsonValue(QJsonObject{{"a", true}});
    // An empty body gives an explicit JSON null, which differs from both an undefined value and an
    // empty text.
    QTest::newRow("empty 204") << Reply::empty(204) << QJsonValue(QJsonValue::Null);
    // Blank space alone counts as no body. It would otherwise fail to parse and come back as the
    // text " \n", as broken JSON does below.
    QTest::newRow("blank body marked as JSON")
        << Reply::text(200, " \n", "application/json") << QJsonValue(QJsonValue::Null);
    // The content type decides under this policy: the same characters marked as JSON would give an
    // object, here they stay a text.
    QTest::newRow("JSON text not marked as JSON")
        << Reply::text(200, R"({"a":1})", "text/plain") << QJsonValue(QStringLiteral(R"({"a":1})"));
    // In a successful reply, unparsable JSON is no failure, and the raw text is handed on. The
    // refusal with broken JSON in failureTexts ends with the policy's text instead.
    QTest::newRow("broken JSON is text") << Reply::text(200, R"({"a":)", "application/json")
                                         << QJsonValue(QStringLiteral(R"({"a":)"));
    // The five letters take seven bytes in UTF-8. Read one byte per letter, they would come out as
    // seven wrong ones.
    QTest::newRow("UTF-8 text") << Reply::text(200, "Grüße") << QJsonValue(QStringLiteral("Grüße"));
}

void WebClientTest::bodiesAreDecoded() {
    QFETCH(Reply, reply);
    QFETCH(QJsonValue, expected);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("GET", "/v1/thing", reply);
    WebClient client(storyPolicy(), QUrl(fake.baseUrl()));
    platform::http::Request request = webRequest("GET", QStringLiteral("/thing"));
    QCOMPARE(runTask(client.send(std::move(request))), expected);
}

void WebClientTest::orderedRepliesKeepTheServicesOrder_data() {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("anyParsing");  // the policy reads JSON whatever the content type
    QTest::addColumn<QString>("expected"); // the reply as compact text, or the failure
    // Each object with several members is out of alphabetical order: modes before evidence, plain
    // before child, text before label, z before a. QJsonObject sorts its keys, so a reply that
    // passed through one would fail here.
    QTest::newRow("members in the service's order, at every depth")
        << Reply::text(200,
                       R"({"modes":{"plain":{"text":"a","label":"Plainly"},"child":{}},"evidence":[{"z":1,"a":2}]})",
                       "application/json")
        << false << R"({"modes":{"plain":{"text":"a","label":"Plainly"},"child":{}},"evidence":[{"z":1,"a":2}]})";
    QTest::newRow("+json type") << Reply::text(200, R"({"b":1,"a":2})", "application/problem+json") << false
                                << R"({"b":1,"a":2})";
    // The same reply as in the next row. Only the policy's jsonBodies setting differs, and it
    // decides between an ordered object and a TypeFailure.
    QTest::newRow("unmarked JSON, a policy that reads it")
        << Reply::text(200, R"({"b":1,"a":2})", "text/plain") << true << R"({"b":1,"a":2})";
    QTest::newRow("unmarked JSON is text") << Reply::text(200, R"({"b":1,"a":2})", "text/plain") << false
                                           << "TypeFailure: Expected an object in the reply, got text.";
    QTest::newRow("a list") << Reply::text(200, "[1]", "application/json") << false
                            << "TypeFailure: Expected an object in the reply, got a list.";
    QTest::newRow("empty") << Reply::empty(204) << false
                           << "TypeFailure: Expected an object in the reply, got nothing.";
    // The refusal must be reported before the shape of the body is looked at, so the result is an
    // ApiError with the detail and not a TypeFailure.
    QTest::newRow("a refusal's detail") << Reply::detail(409, QStringLiteral("Changed meanwhile.")) << false
                                        << "ApiError: Changed meanwhile.";
}

void WebClientTest::orderedRepliesKeepTheServicesOrder() {
    QFETCH(Reply, reply);
    QFETCH(bool, anyParsing);
    QFETCH(QString, expected);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("GET", "/v1/thing", reply);
    ClientPolicy policy = storyPolicy();
    // Changes this test's own copy of the story policy, so the row differs from the real client in
    // this one setting.
    if (anyParsing) policy.jsonBodies = JsonBodies::WhenTheyParse;
    WebClient client(policy, QUrl(fake.baseUrl()));
    QString outcome;
    try {
        // The comparison is made on compact text because equality of QJsonObject values would not
        // show the order of members.
        outcome = QString::fromUtf8(runTask(client.getOrderedMap(QStringLiteral("/thing"))).toJson());
    } catch (const TypeFailure &e) {
        outcome = QStringLiteral("TypeFailure: ") + e.message();
    } catch (const ApiError &e) {
        outcome = QStringLiteral("ApiError: ") + e.detail();
    }
    QCOMPARE(outcome, expected);
}

// ---------------------------------------------------------------------------
// Headers

void WebClientTest::headersFollowThePolicy_data() {
    QTest::addColumn<QByteArray>("tokenHeader");
    QTest::addColumn<QByteArray>("tokenPrefix");
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("expected"); // empty: the token header must be absent
    const QByteArray auth("Authorization");
    QTest::newRow("bearer token") << auth << QByteArray("Bearer ") << std::optional<QString>(QStringLiteral("tok-9"))
                                  << QByteArray("Bearer tok-9");
    QTest::newRow("no token") << auth << QByteArray("Bearer ") << std::optional<QString>() << QByteArray();
    // The optional holds a value, but an empty one. It must count as no token, or the header would
    // go out as "Bearer " with nothing after it.
    QTest::newRow("empty token") << auth << QByteArray("Bearer ") << std::optional<QString>(QString()) << QByteArray();
    // The prefix is empty, so the header's value is the bare token "s-1". The last check of the
    // test makes sure the token did not also go out as Authorization.
    QTest::newRow("own header, no prefix") << QByteArray("X-Session") << QByteArray()
                                           << std::optional<QString>(QStringLiteral("s-1")) << QByteArray("s-1");
}

void WebClientTest::headersFollowThePolicy() {
    QFETCH(QByteArray, tokenHeader);
    QFETCH(QByteArray, tokenPrefix);
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, expected);
    FakeService fake(FakeService::Fallback::NotFound);
    // The reply must be an object, though an empty one will do, because map() is the call used
    // below.
    fake.replyJson("GET", "/v1/thing", 200, QJsonObject{});
    ClientPolicy policy;
    policy.headers = {{"X-App", "kestrune"}, {"X-Extra", "1"}};
    policy.tokenHeader = tokenHeader;
    policy.tokenPrefix = tokenPrefix;
    WebClient client(policy, QUrl(fake.baseUrl()), token);
    // Looks at the client itself before anything is sent. For the "empty token" row token() must
    // already be without a value, although an empty one was passed in.
    QCOMPARE(client.token().has_value(), !expected.isEmpty());

    platform::http::Request request = webRequest("GET", QStringLiteral("/thing"));
    runTask(client.map(std::move(request)));

    const auto sent = fake.lastRequest();
    QCOMPARE(sent.header("X-App"), QByteArray("kestrune"));
    QCOMPARE(sent.header("X-Extra"), QByteArray("1"));
    if (expected.isEmpty()) QVERIFY(!sent.hasHeader(tokenHeader));
    else QCOMPARE(sent.header(tokenHeader), expected);
    // Left out for the rows whose token header is Authorization, where the check above has already
    // settled whether it is present.
    if (tokenHeader != "Authorization") QVERIFY(!sent.hasHeader("Authorization"));
}

// ---------------------------------------------------------------------------
// The calls every client makes

void WebClientTest::calls_data() {
    // Each call is a lambda that captures nothing and gets the client as an argument. A
    // coroutine's captures live in the lambda object, not in the coroutine, so a capture could be
    // gone when the call resumes.
    QTest::addColumn<FrameCall>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");        // as sent; empty: none
    QTest::addColumn<QByteArray>("contentType"); // its start
    QTest::addColumn<Reply>("reply");
    const Reply object = Reply::json(200, QJsonObject{{"id", "x"}});
    QTest::newRow("getMap") << FrameCall([](WebClient &w) -> QCoro::Task<void> { co_await w.getMap("/thing"); })
                            << QByteArray("GET") << QByteArray() << QByteArray() << object;
    // The reply has to be a list here, since getList would not accept the object the other rows
    // use.
    QTest::newRow("getList") << FrameCall([](WebClient &w) -> QCoro::Task<void> { co_await w.getList("/thing"); })
                             << QByteArray("GET") << QByteArray() << QByteArray()
                             << Reply::json(200, QJsonArray{QJsonObject{}});
    QTest::newRow("postBare") << FrameCall([](WebClient &w) -> QCoro::Task<void> { co_await w.postBare("/thing"); })
                              << QByteArray("POST") << QByteArray() << QByteArray() << object;
    // Both levels are out of alphabetical order, zeta before alpha and y before b, and the body is
    // compared byte for byte. A body built on QJsonObject would send alpha first.
    QTest::newRow("sendJson, members in order") << FrameCall([](WebClient &w) -> QCoro::Task<void> {
        JsonBody body{{"zeta", 1}, {"alpha", JsonBody{{"y", true}, {"b", nullptr}}}};
        co_await w.sendJson("PUT", "/thing", std::move(body));
    }) << QByteArray("PUT") << QByteArray(R"({"zeta":1,"alpha":{"y":true,"b":null}})")
                                                << QByteArray("application/json") << object;
    QTest::newRow("orderedMap, a JSON body") << FrameCall([](WebClient &w) -> QCoro::Task<void> {
        platform::http::Request request = jsonRequest("POST", QStringLiteral("/thing"), JsonBody{{"q", "x"}});
        co_await w.orderedMap(std::move(request));
    }) << QByteArray("POST") << QByteArray(R"({"q":"x"})")
                                             << QByteArray("application/json") << object;
    // The "-" is a mark for calls(), not a body: a multipart body contains a separator the row
    // cannot know in advance, so the parts are counted instead.
    QTest::newRow("sendForm") << FrameCall([](WebClient &w) -> QCoro::Task<void> {
        platform::http::Multipart form = voiceForm();
        co_await w.sendForm("POST", "/thing", std::move(form));
    }) << QByteArray("POST") << QByteArray("-")
                              << QByteArray("multipart/form-data") << object;
}

void WebClientTest::calls() {
    QFETCH(FrameCall, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(Reply, reply);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply(method, "/v1/thing", reply);
    WebClient client(storyPolicy(), QUrl(fake.baseUrl()), QStringLiteral("t"));
    // The qualified name is needed because the outcomeOf in this file takes a task of QJsonValue,
    // while a FrameCall gives a task of void.
    QCOMPARE(testsupport::outcomeOf(call(client)), QStringLiteral("ok"));
    const standin::ReceivedRequest r = fake.lastRequest();
    QCOMPARE(r.method, method);
    // Only the start is compared, since multipart/form-data is followed by its boundary. Every
    // text starts with an empty one, so this checks nothing in the rows without a body.
    QVERIFY(r.header("Content-Type").startsWith(contentType));
    if (body.isEmpty()) QVERIFY(r.body.isEmpty());
    else if (body == "-") QCOMPARE(r.parts.size(), 2);
    else QCOMPARE(r.body, body);
}

void WebClientTest::callsOutliveTheirClient_data() {
    QTest::addColumn<FrameCall>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("outcome");
    // The three replies lead to the three ends a call can have: `object` to success, `refused` to
    // the service's own detail, and `bare`, which has no detail, to the policy's text.
    const Reply object = Reply::json(200, QJsonObject{{"id", "x"}});
    const Reply refused = Reply::detail(409, QStringLiteral("Already there."));
    const Reply bare = Reply::text(500, "<html></html>", "text/html");
    struct Kind {
        const char *name;
        QByteArray method;
        FrameCall call;
        Reply ok;
    };
    // After its co_await none of these lambdas may touch `w` again, because the client is
    // destroyed while the call waits. Each kind carries the successful reply its call accepts: a
    // list for getList, plain text for bytes.
    const QList<Kind> kinds{
        {"object", "GET", [](WebClient &w) -> QCoro::Task<void> { co_await w.getMap("/thing"); }, object},
        {"list", "GET", [](WebClient &w) -> QCoro::Task<void> { co_await w.getList("/thing"); },
         Reply::json(200, QJsonArray{QJsonObject{}})},
        {"bare", "POST", [](WebClient &w) -> QCoro::Task<void> { co_await w.postBare("/thing"); }, object},
        {"multipart", "POST",
         [](WebClient &w) -> QCoro::Task<void> {
             platform::http::Multipart form = voiceForm();
             co_await w.sendForm("POST", "/thing", std::move(form));
         },
         object},
        {"json", "PUT",
         [](WebClient &w) -> QCoro::Task<void> {
             JsonBody body{{"a", 1}};
             co_await w.sendJson("PUT", "/thing", std::move(body));
         },
         object},
        {"bytes", "GET",
         [](WebClient &w) -> QCoro::Task<void> {
             platform::http::Request r = webRequest("GET", QStringLiteral("/thing"));
             co_await w.bytes(std::move(r));
         },
         Reply::text(200, "raw")},
    };
    // Six kinds with three rows each give 18. The outcome column names only the failure type, and
    // the test works out the text from the reply's status.
    for (const Kind &k : kinds) {
        QTest::addRow("%s, success", k.name) << k.call << k.method << k.ok << QStringLiteral("ok");
        QTest::addRow("%s, the service's detail", k.name)
            << k.call << k.method << refused << QStringLiteral("StateError");
        QTest::addRow("%s, the policy's text", k.name) << k.call << k.method << bare << QStringLiteral("StateError");
    }
}

void WebClientTest::callsOutliveTheirClient() {
    QFETCH(FrameCall, call);
    QFETCH(QByteArray, method);
    QFETCH(Reply, reply);
    QFETCH(QString, outcome);
    FakeService fake(FakeService::Fallback::NotFound);
    // The reply is held back until releaseHeld(), which gives the test a fixed moment to destroy
    // the client without relying on timing.
    fake.reply(method, "/v1/thing", reply, {.held = true});
    // The failure type and texts of a policy built for this call alone: only the copy the
    // call keeps can give them once the client is gone.
    ClientPolicy policy = distinctPolicy();
    policy.texts.other = QStringLiteral("<other, kept by the call>");
    // The policy is copied into the client, so the local one stays intact for the comparison at
    // the end.
    auto poisoned = std::make_unique<Poisoned>(policy, QUrl(fake.baseUrl()));
    // A QCoro task starts running at once, up to its first suspension, so the call begins here
    // while the client still exists.
    QCoro::Task<void> task = call(poisoned->client());
    // The request must have arrived before the client goes. Freed earlier, the test would not show
    // a call that is cut off from its client while waiting for its reply.
    QVERIFY(fake.waitForRequests(1));
    poisoned->free(); // the provider dropped the client while the request runs
    // Exactly one reply was waiting. Any other number would mean that the call had not been under
    // way as intended.
    QCOMPARE(fake.releaseHeld(), 1);
    std::optional<QString> text;
    try {
        testsupport::runTask(std::move(task));
        text = QStringLiteral("ok");
    } catch (const StateError &e) {
        text = e.message();
    }
    // Reduces the result to "ok" or "StateError" to match the row. Which text the failure carried
    // is checked separately below.
    QCOMPARE(text.value() == QLatin1String("ok") ? QStringLiteral("ok") : QStringLiteral("StateError"), outcome);
    if (outcome != QLatin1String("ok")) {
        // With status 409 the service's detail wins. The 500 with an HTML page has none, so the
        // text set above must come back, read after the client's storage was overwritten.
        const QString expected = reply.status == 409 ? QStringLiteral("Already there.") : policy.texts.other;
        QCOMPARE(*text, expected);
    }
}

void WebClientTest::bytesAtSendTheTokenOnlyToTheOrigin() {
    // Two services on the same machine have different ports and therefore different origins. Path
    // and method are the same, so the bodies "own" and "other" show which one answered.
    FakeService api(FakeService::Fallback::NotFound);
    FakeService elsewhere(FakeService::Fallback::NotFound);
    api.reply("GET", "/media/m-1", Reply::text(200, "own"));
    elsewhere.reply("GET", "/media/m-1", Reply::text(200, "other"));
    WebClient client(storyPolicy(), QUrl(api.baseUrl()), QStringLiteral("tok-1"));
    // bytesAt takes a whole address, so /media/m-1 is used as it stands and the /v1 of the base
    // address is not put in front.
    QCOMPARE(runTask(client.bytesAt(QUrl(api.origin() + QStringLiteral("/media/m-1")))), QByteArray("own"));
    QCOMPARE(api.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    QVERIFY(!api.lastRequest().hasHeader("X-App")); // none of the client's other headers
    // A foreign origin is no error: the bytes still arrive, and only the token is left out.
    QCOMPARE(runTask(client.bytesAt(QUrl(elsewhere.origin() + QStringLiteral("/media/m-1")))), QByteArray("other"));
    QVERIFY(!elsewhere.lastRequest().hasHeader("Authorization"));
}

// The guiless main sets up a QCoreApplication, which provides the event loop that the network
// calls and coroutines need, without requiring a display.
QTEST_GUILESS_MAIN(WebClientTest)
#include "tst_web_client.moc"
