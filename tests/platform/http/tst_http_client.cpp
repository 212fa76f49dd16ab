// The HTTP client against the fake service on loopback: URLs, headers and
// interceptors, bodies, failures by kind, time-outs by phase, the plain-http rule and
// the client's lifetime.
//
// BEQUORA_TEST_CHILD_END=<end> makes the program a process that ends right after its
// last request, its network manager held as <end> says (see endTheProgram): it prints
// how many network threads run while its application object lasts, and how many once
// that is gone.

#include "fake_service.h"
#include "http_test_util.h"
#include "stalled_peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace httptest;
using namespace std::chrono_literals;
using standin::FakeService;
using standin::Reply;
using QueryItems = QList<QPair<QString, QString>>;

class HttpClientTest : public QObject {
    Q_OBJECT

private slots:
    // --- URL
    void urlFor_data();
    void urlFor();
    void requestArrivesAtComposedUrl_data();
    void requestArrivesAtComposedUrl();

    // --- headers
    void defaultsThenInterceptorsThenRequestHeaders();
    void headerWithLineBreakIsNotSent();

    // --- bodies
    void jsonBodyIsSentCompactAndReplyParsed_data();
    void jsonBodyIsSentCompactAndReplyParsed();
    void requestWithoutBody();
    void rawBodyArrivesUnchanged();
    void contentTypeChoice_data();
    void contentTypeChoice();
    void multipartPartsArriveAsBuilt();
    void mimeTypeCheck_data();
    void mimeTypeCheck();
    void invalidMimeTypeFailsBeforeSending();
    void responseJson_data();
    void responseJson();
    void responseIsJson_data();
    void responseIsJson();

    // --- failures
    void errorStatusCarriesStatusBodyAndHeaders_data();
    void errorStatusCarriesStatusBodyAndHeaders();
    void connectionFailures_data();
    void connectionFailures();

    // --- time-outs
    void silentServerGivesReceiveTimeout();
    void stallInsideReplyGivesReceiveTimeout();
    void replyInPiecesWithinLimitSucceeds();
    void receiveLimitCoversTheWholeReply_data();
    void receiveLimitCoversTheWholeReply();
    void unansweredConnectGivesConnectTimeout();
    void unreadUploadGivesSendTimeout();
    void slowReplyWithinLimitsSucceeds();

    // --- plain http and redirects
    void isLoopbackHost_data();
    void isLoopbackHost();
    void refusedDestinationFailsWithoutSending_data();
    void refusedDestinationFailsWithoutSending();
    void redirectToLoopbackIsFollowed();
    void redirectToPlainHttpElsewhereIsRefused();

    // --- lifetime
    void clientDestroyedMidRequestStillDeliversReply();
    void clientDestroyedMidRequestStillTimesOut();
    void clientAndTaskDroppedMidRequest();
    void serviceGoneMidRequest();
    void anAbortedRequestSaysWhetherItWentOut_data();
    void anAbortedRequestSaysWhetherItWentOut();
    void aNetworkManagerEndsWithTheApplicationObject_data();
    void aNetworkManagerEndsWithTheApplicationObject();
};

// ---------------------------------------------------------------------------
// URL

void HttpClientTest::urlFor_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QueryItems>("query");
    QTest::addColumn<QString>("expected");

    using Q = QueryItems;
    QTest::newRow("base + path") << "https://h/v1"
                                 << "/auth/login" << Q{} << "https://h/v1/auth/login";
    QTest::newRow("base with slash") << "https://h/v1/"
                                     << "/auth/login" << Q{} << "https://h/v1/auth/login";
    QTest::newRow("relative path") << "https://h/v1/"
                                   << "memories/" << Q{} << "https://h/v1/memories/";
    QTest::newRow("port kept") << "https://h:8443/v1"
                               << "/x" << Q{} << "https://h:8443/v1/x";
    QTest::newRow("query") << "https://h/v1"
                           << "/stories" << Q{{"limit", "20"}, {"chapter", "early years"}}
                           << "https://h/v1/stories?limit=20&chapter=early%20years";
    QTest::newRow("plus and ampersand are data") << "https://h/v1"
                                                 << "/s" << Q{{"q", "a+b&c=d"}} << "https://h/v1/s?q=a%2Bb%26c%3Dd";
    QTest::newRow("query after path query") << "https://h/v1"
                                            << "/s?x=1" << Q{{"y", "2"}} << "https://h/v1/s?x=1&y=2";
    QTest::newRow("encoded segment stays") << "https://h/v1"
                                           << "/items/a%2Fb" << Q{} << "https://h/v1/items/a%2Fb";
}

void HttpClientTest::urlFor() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QueryItems, query);
    QFETCH(QString, expected);

    HttpClient client(optionsFor(base));
    Request r;
    r.path = path;
    r.query.setQueryItems(query);
    QCOMPARE(client.urlFor(r).toString(QUrl::FullyEncoded), expected);
}

void HttpClientTest::requestArrivesAtComposedUrl_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expectedPath");

    QTest::newRow("plain") << "/auth/login"
                           << ""
                           << ""
                           << "/v1/auth/login";
    QTest::newRow("query with specials") << "/search"
                                         << "q"
                                         << "a b+c&d=é/ü?"
                                         << "/v1/search";
    QTest::newRow("encoded identifier") << "/items/a%2Fb%20c"
                                        << ""
                                        << ""
                                        << "/v1/items/a/b c";
}

void HttpClientTest::requestArrivesAtComposedUrl() {
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expectedPath);

    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/auth/login", 200, QJsonObject{});
    fake.replyJson("GET", "/v1/search", 200, QJsonObject{});
    fake.replyJson("GET", "/v1/items/{id}", 200, QJsonObject{});
    HttpClient client(optionsFor(fake.baseUrl()));
    Request r;
    r.path = path;
    if (!key.isEmpty()) r.query.addQueryItem(key, value);
    const Response response = testsupport::runTask(client.send(r));
    QCOMPARE(response.status, 200);

    QCOMPARE(fake.count(), 1);
    const auto received = fake.lastRequest();
    QCOMPARE(received.path, expectedPath);
    if (!key.isEmpty()) QCOMPARE(received.queryValue(key), value);
    if (path.startsWith(QLatin1String("/items/"))) QCOMPARE(received.params.value("id"), QStringLiteral("a/b c"));
}

// ---------------------------------------------------------------------------
// Headers

void HttpClientTest::defaultsThenInterceptorsThenRequestHeaders() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/profile", 200, QJsonObject{});

    ClientOptions options = optionsFor(fake.baseUrl());
    options.headers = {{"X-App", "bequora"}, {"X-Layer", "default"}, {"X-Default-Only", "d"}};
    HttpClient client(options);
    QByteArray firstSaw;
    client.addInterceptor([&](Request &r) {
        firstSaw = r.headers.value("X-Layer");
        r.headers.insert("X-Layer", "interceptor");
        r.headers.insert("X-Order", "1");
        r.query.addQueryItem("trace", "on");
    });
    client.addInterceptor([](Request &r) { r.headers.insert("X-Order", r.headers.value("X-Order") + "2"); });

    Request r;
    r.path = "/profile";
    r.headers = {{"x-layer", "request"}}; // another letter case still replaces
    testsupport::runTask(client.send(r));

    QCOMPARE(firstSaw, QByteArray("default"));
    const auto received = fake.lastRequest();
    QCOMPARE(received.header("X-App"), QByteArray("bequora"));
    QCOMPARE(received.header("X-Default-Only"), QByteArray("d"));
    QCOMPARE(received.header("X-Order"), QByteArray("12"));
    int layers = 0;
    for (const auto &h : received.headers)
        if (h.first.compare("X-Layer", Qt::CaseInsensitive) == 0) ++layers;
    QCOMPARE(layers, 1);
    QCOMPARE(received.header("X-Layer"), QByteArray("request"));
    QCOMPARE(received.queryValue("trace"), QStringLiteral("on"));
    QVERIFY(!received.hasHeader("Authorization"));
}

void HttpClientTest::headerWithLineBreakIsNotSent() {
    FakeService fake;
    ClientOptions options = optionsFor(fake.baseUrl());
    options.headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}};
    HttpClient client(options);
    const auto failure = failureOf(client.send(Request{"GET", "/profile", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Other);
    // The same client, its header replaced by one it may send: only that request arrives.
    sendProbe(client, QStringLiteral("/probe"), {{"Authorization", "Bearer abc"}});
    QCOMPARE(fake.count("GET", "/v1/probe"), 1);
    QCOMPARE(fake.count(), 1);
}

// ---------------------------------------------------------------------------
// Bodies

void HttpClientTest::jsonBodyIsSentCompactAndReplyParsed_data() {
    QTest::addColumn<QJsonValue>("body");
    QTest::newRow("object") << QJsonValue(QJsonObject{
        {"name", "Zoë \"Z\""}, {"email", "z@example.com"}, {"tags", QJsonArray{1, "two", true, QJsonValue()}}});
    QTest::newRow("array") << QJsonValue(QJsonArray{QJsonObject{{"a", 1}}, QJsonObject{{"b", 2.5}}});
    QTest::newRow("text") << QJsonValue("just text");
}

void HttpClientTest::jsonBodyIsSentCompactAndReplyParsed() {
    QFETCH(QJsonValue, body);
    FakeService fake(FakeService::Fallback::NotFound);
    // Echo the body back as the reply.
    fake.respond("POST", "/v1/echo",
                 [](const standin::ReceivedRequest &r) { return Reply::text(200, r.body, "application/json"); });
    HttpClient client(optionsFor(fake.baseUrl()));
    const Response response = testsupport::runTask(client.send(jsonRequest("POST", "/echo", body)));

    const auto received = fake.lastRequest();
    QCOMPARE(received.header("Content-Type"), QByteArray("application/json"));
    QVERIFY2(!received.body.contains('\n') && !received.body.contains(": "), received.body.constData());
    QCOMPARE(received.json(), body);
    QCOMPARE(response.json(), body);
    QVERIFY(response.isJson());
}

void HttpClientTest::requestWithoutBody() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("POST", "/v1/bequora/checkin", Reply::empty(204));
    HttpClient client(optionsFor(fake.baseUrl()));
    const Response response = testsupport::runTask(client.send(Request{"POST", "/bequora/checkin", {}, {}, {}}));
    QCOMPARE(response.status, 204);
    QVERIFY(response.body.isEmpty());
    QVERIFY(response.json().isNull());
    const auto received = fake.lastRequest();
    QVERIFY(received.body.isEmpty());
    QCOMPARE(received.header("Content-Length"), QByteArray("0"));
    QVERIFY(!received.hasHeader("Content-Type"));
}

void HttpClientTest::rawBodyArrivesUnchanged() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("PUT", "/v1/blob", Reply::empty(204));
    HttpClient client(optionsFor(fake.baseUrl()));
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) bytes.append(char(i));
    Request r{"PUT", "/blob", {}, {}, {}};
    r.body = std::pair<QByteArray, QByteArray>(bytes, "application/octet-stream");
    testsupport::runTask(client.send(r));
    QCOMPARE(fake.lastRequest().body, bytes);
    QCOMPARE(fake.lastRequest().header("Content-Type"), QByteArray("application/octet-stream"));
}

void HttpClientTest::contentTypeChoice_data() {
    QTest::addColumn<bool>("json");              // a JSON body, else raw bytes of type image/png
    QTest::addColumn<QByteArray>("defaultType"); // the client's default Content-Type
    QTest::addColumn<QByteArray>("requestType"); // the request's own Content-Type header
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("json") << true << QByteArray() << QByteArray() << QByteArray("application/json");
    QTest::newRow("json over default") << true << QByteArray("text/plain") << QByteArray()
                                       << QByteArray("application/json");
    QTest::newRow("raw over default") << false << QByteArray("application/json") << QByteArray()
                                      << QByteArray("image/png");
    QTest::newRow("request header wins") << false << QByteArray("application/json") << QByteArray("image/webp")
                                         << QByteArray("image/webp");
    QTest::newRow("request header wins over json") << true << QByteArray() << QByteArray("application/merge-patch+json")
                                                   << QByteArray("application/merge-patch+json");
}

void HttpClientTest::contentTypeChoice() {
    QFETCH(bool, json);
    QFETCH(QByteArray, defaultType);
    QFETCH(QByteArray, requestType);
    QFETCH(QByteArray, expected);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("POST", "/v1/x", Reply::empty(204));
    ClientOptions options = optionsFor(fake.baseUrl());
    if (!defaultType.isEmpty()) options.headers.insert("Content-Type", defaultType);
    HttpClient client(options);
    Request r{"POST", "/x", {}, {}, {}};
    if (json) r.body = QJsonValue(QJsonObject{{"a", 1}});
    else r.body = std::pair<QByteArray, QByteArray>(QByteArray("PNG"), "image/png");
    if (!requestType.isEmpty()) r.headers.insert("content-type", requestType);
    testsupport::runTask(client.send(r));
    QCOMPARE(fake.lastRequest().header("Content-Type"), expected);
}

void HttpClientTest::multipartPartsArriveAsBuilt() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/interview/answer", 200, QJsonObject{{"ok", true}});
    ClientOptions options = optionsFor(fake.baseUrl());
    options.headers = {{"Content-Type", "application/json"}}; // must not replace the form's own
    HttpClient client(options);

    QByteArray audio;
    for (int i = 0; i < 70000; ++i) audio.append(char(i * 7));
    Multipart form;
    form.fields = {{"question_id", "q-17"}, {"note", "first line\r\nsecond \"quoted\" é"}};
    form.files = {{"recording", audio, "answer.m4a", "audio/mp4"},
                  {"file", QByteArray("jpegbytes"), "my \"best\" photo.jpg", "image/jpeg"}};
    Request r{"POST", "/bequora/interview/answer", {}, {}, {}};
    r.body = form;
    const Response response = testsupport::runTask(client.send(r));
    QCOMPARE(response.json().toObject().value("ok"), QJsonValue(true));

    const auto received = fake.lastRequest();
    QVERIFY(received.header("Content-Type").startsWith("multipart/form-data; boundary="));
    QCOMPARE(received.parts.size(), 4);
    const auto *question = received.part("question_id");
    QVERIFY(question);
    QCOMPARE(question->body, QByteArray("q-17"));
    QVERIFY(!question->hasFileName);
    QCOMPARE(received.part("note")->body, QString("first line\r\nsecond \"quoted\" é").toUtf8());
    const auto *recording = received.part("recording");
    QVERIFY(recording);
    QCOMPARE(recording->fileName, QStringLiteral("answer.m4a"));
    QCOMPARE(recording->contentType, QByteArray("audio/mp4"));
    QCOMPARE(recording->body, audio);
    const auto *photo = received.part("file");
    QVERIFY(photo);
    // Quotes in a file name go percent-encoded, as browsers send them.
    QCOMPARE(photo->fileName, QStringLiteral("my %22best%22 photo.jpg"));
    QCOMPARE(photo->contentType, QByteArray("image/jpeg"));
}

void HttpClientTest::mimeTypeCheck_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("valid");
    QTest::newRow("audio/mp4") << "audio/mp4" << true;
    QTest::newRow("with parameter") << "text/plain; charset=utf-8" << true;
    QTest::newRow("quoted parameter") << "multipart/form-data; boundary=\"a b;c\"" << true;
    QTest::newRow("suffix") << "application/vnd.api+json" << true;
    QTest::newRow("surrounding blanks") << "  image/jpeg " << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no subtype") << "audio" << false;
    QTest::newRow("empty subtype") << "audio/" << false;
    QTest::newRow("empty type") << "/mp4" << false;
    QTest::newRow("blank inside") << "audio/mp 4" << false;
    QTest::newRow("two slashes") << "audio/mp4/x" << false;
    QTest::newRow("parameter without value") << "audio/mp4; codecs" << false;
    QTest::newRow("unclosed quote") << "text/plain; a=\"b" << false;
    QTest::newRow("line break") << "audio/mp4\r\nX-Evil: 1" << false;
    QTest::newRow("non-ascii") << "audio/mp4é" << false;
}

void HttpClientTest::mimeTypeCheck() {
    QFETCH(QString, type);
    QFETCH(bool, valid);
    QCOMPARE(isValidMimeType(type), valid);
}

void HttpClientTest::invalidMimeTypeFailsBeforeSending() {
    FakeService fake;
    HttpClient client(optionsFor(fake.baseUrl()));
    Multipart form;
    form.fields = {{"title", "x"}};
    form.files = {{"file", QByteArray("data"), "a.bin", "not a type"}};
    Request r{"POST", "/bequora/media", {}, {}, {}};
    r.body = form;

    auto task = client.send(r);
    QVERIFY(task.isReady()); // failed at once, before any event was processed
    QVERIFY_THROWS_EXCEPTION(FormatFailure, testsupport::runTask(std::move(task)));
    sendProbe(client);
    QCOMPARE(fake.count("GET", "/v1/probe"), 1);
    QCOMPARE(fake.count(), 1); // the probe alone
}

void HttpClientTest::responseJson_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("empty") << QByteArray() << true << QJsonValue(QJsonValue::Null);
    QTest::newRow("blank") << QByteArray(" \r\n") << true << QJsonValue(QJsonValue::Null);
    QTest::newRow("object") << QByteArray("{\"a\":1}") << true << QJsonValue(QJsonObject{{"a", 1}});
    QTest::newRow("array") << QByteArray("[1, \"x\"]") << true << QJsonValue(QJsonArray{1, "x"});
    QTest::newRow("text") << QByteArray("\"hi\"") << true << QJsonValue("hi");
    QTest::newRow("number") << QByteArray("42") << true << QJsonValue(42);
    QTest::newRow("true") << QByteArray("true") << true << QJsonValue(true);
    QTest::newRow("null") << QByteArray("null") << true << QJsonValue(QJsonValue::Null);
    QTest::newRow("truncated") << QByteArray("{\"a\":") << false << QJsonValue();
    QTest::newRow("two values") << QByteArray("1,2") << false << QJsonValue();
    QTest::newRow("two arrays") << QByteArray("[1] [2]") << false << QJsonValue();
    QTest::newRow("html") << QByteArray("<html>oops</html>") << false << QJsonValue();
    QTest::newRow("bare word") << QByteArray("hello") << false << QJsonValue();
}

void HttpClientTest::responseJson() {
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QJsonValue, expected);
    Response r;
    r.body = body;
    if (valid) QCOMPARE(r.json(), expected);
    else QVERIFY_THROWS_EXCEPTION(FormatFailure, r.json());
}

void HttpClientTest::responseIsJson_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("json");
    QTest::newRow("json") << QByteArray("application/json") << true;
    QTest::newRow("json charset") << QByteArray("Application/JSON; charset=utf-8") << true;
    QTest::newRow("problem") << QByteArray("application/problem+json") << true;
    QTest::newRow("html") << QByteArray("text/html") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void HttpClientTest::responseIsJson() {
    QFETCH(QByteArray, contentType);
    QFETCH(bool, json);
    Response r;
    if (!contentType.isEmpty()) r.headers.insert("content-type", contentType);
    QCOMPARE(r.isJson(), json);
}

// ---------------------------------------------------------------------------
// Failures

void HttpClientTest::errorStatusCarriesStatusBodyAndHeaders_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("400 detail") << 400 << QByteArray("{\"detail\":\"Chapter is closed.\"}")
                                << QByteArray("application/json");
    QTest::newRow("401 bearer") << 401 << QByteArray("{\"detail\":\"Not signed in.\"}")
                                << QByteArray("application/json");
    QTest::newRow("404 text") << 404 << QByteArray("no such thing") << QByteArray("text/plain");
    QTest::newRow("409") << 409 << QByteArray("{\"detail\":\"Taken.\"}") << QByteArray("application/json");
    QTest::newRow("422 list") << 422 << QByteArray("{\"detail\":[{\"loc\":[\"body\"]}]}")
                              << QByteArray("application/json");
    QTest::newRow("500 html") << 500 << QByteArray("<html><body>Oops</body></html>") << QByteArray("text/html");
    QTest::newRow("503 empty") << 503 << QByteArray() << QByteArray();
}

void HttpClientTest::errorStatusCarriesStatusBodyAndHeaders() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    FakeService fake(FakeService::Fallback::NotFound);
    Reply reply = Reply::text(status, body, contentType);
    reply.withHeader("X-Request-Id", "r-1");
    if (status == 401) reply.withHeader("WWW-Authenticate", "Bearer");
    fake.reply("POST", "/v1/thing", reply);
    HttpClient client(optionsFor(fake.baseUrl()));

    const auto failure = failureOf(client.send(jsonRequest("POST", "/thing", QJsonObject{{"a", 1}})));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::BadResponse);
    QVERIFY(failure->response());
    QCOMPARE(failure->response()->status, status);
    QCOMPARE(failure->response()->body, body);
    QCOMPARE(failure->response()->headers.value("x-request-id"), QByteArray("r-1"));
    if (!contentType.isEmpty()) QCOMPARE(failure->response()->headers.value("content-type"), contentType);
    QVERIFY(failure->requestSent());
}

void HttpClientTest::connectionFailures_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("sent"); // the request went out before the failure
    QTest::newRow("closed port") << "closed" << false;
    QTest::newRow("connection dropped without answer") << "dropped" << true;
    QTest::newRow("TLS to a plain-http server") << "tls" << false;
}

void HttpClientTest::connectionFailures() {
    QFETCH(QString, peer);
    QFETCH(bool, sent);
    FakeService fake;
    fake.dropConnection("GET", "/v1/x");
    QString base = fake.baseUrl();
    if (peer == QLatin1String("closed")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        base = QStringLiteral("http://127.0.0.1:%1/v1").arg(probe.serverPort());
    } else if (peer == QLatin1String("tls")) {
        base = QStringLiteral("https://127.0.0.1:%1/v1").arg(fake.port());
    }
    HttpClient client(optionsFor(base));
    const auto failure = failureOf(client.send(Request{"GET", "/x", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Connection);
    QVERIFY(!failure->response());
    QCOMPARE(failure->requestSent(), sent);
    QCOMPARE(fake.count("GET", "/v1/x") > 0, sent);
}

// ---------------------------------------------------------------------------
// Time-outs. Limits are short only where the peer never finishes its reply, or where a
// row needs a limit shorter than the peer's own pause (and then a second at least);
// nothing here measures elapsed time.

void HttpClientTest::silentServerGivesReceiveTimeout() {
    FakeService fake;
    fake.hang("POST", "/v1/bequora/checkin");
    ClientOptions options = optionsFor(fake.baseUrl());
    options.receiveTimeout = 300ms;
    HttpClient client(options);
    const auto failure = failureOf(client.send(Request{"POST", "/bequora/checkin", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::ReceiveTimeout);
    QCOMPARE(fake.count("POST", "/v1/bequora/checkin"), 1);
    QVERIFY(failure->requestSent()); // the service may have acted on it
}

void HttpClientTest::stallInsideReplyGivesReceiveTimeout() {
    FakeService fake;
    // The head and half the body at once, the rest long after the limit.
    fake.replyJson("GET", "/v1/list", 200, QJsonArray{"a", "b", "c", "d"}, {.pieces = 2, .pieceInterval = 20s});
    ClientOptions options = optionsFor(fake.baseUrl());
    options.receiveTimeout = 300ms;
    HttpClient client(options);
    const auto failure = failureOf(client.send(Request{"GET", "/list", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::ReceiveTimeout);
}

void HttpClientTest::replyInPiecesWithinLimitSucceeds() {
    FakeService fake;
    // Ten pieces 30 ms apart: pauses inside a reply are fine while the whole of it
    // arrives within the limit.
    QJsonArray items;
    for (int i = 0; i < 100; ++i) items.append(QStringLiteral("item %1").arg(i));
    fake.replyJson("GET", "/v1/list", 200, items, {.pieces = 10, .pieceInterval = 30ms});
    ClientOptions options = optionsFor(fake.baseUrl());
    options.receiveTimeout = 5s;
    HttpClient client(options);
    const Response response = testsupport::runTask(client.send(Request{"GET", "/list", {}, {}, {}}));
    QCOMPARE(response.json().toArray(), items);
}

namespace {

// A loopback peer for the receive limit. It reads a request whole (head, then as many
// body bytes as its Content-Length says) and answers 200, with a Content-Length or
// chunked, either all at once or dripping: the head, then one byte of a body that
// never ends every `kDripEvery`, for as long as the peer lives. With `holdOff` it leaves
// each connection unread for that long first, so that a body larger than the socket
// buffers is still being sent when the hold-off ends.
class DrippingPeer : public QTcpServer {
public:
    struct Plan {
        bool drip = true;
        bool chunked = false;
        std::chrono::milliseconds holdOff{0};
    };
    static constexpr std::chrono::milliseconds kDripEvery{20};

    explicit DrippingPeer(Plan plan) : m_plan(plan) {
        if (!listen(QHostAddress::LocalHost, 0)) qFatal("DrippingPeer: cannot listen on a loopback port");
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(serverPort()); }
    int drips() const { return m_drips; }

protected:
    void incomingConnection(qintptr descriptor) override {
        // Left as a bare descriptor during the hold-off: a QTcpSocket would read the body.
        if (m_plan.holdOff.count() > 0)
            QTimer::singleShot(m_plan.holdOff, this, [this, descriptor] { serve(descriptor); });
        else serve(descriptor);
    }

private:
    void serve(qintptr descriptor) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto head = std::make_shared<QByteArray>();
        auto bodyLeft = std::make_shared<qint64>(-1); // -1 until the head is complete
        const auto read = [this, socket, head, bodyLeft] {
            const QByteArray data = socket->readAll();
            if (*bodyLeft < 0) {
                head->append(data);
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0) return;
                qint64 length = 0;
                for (const QByteArray &line : head->left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(int(sizeof "content-length:") - 1).trimmed().toLongLong();
                }
                *bodyLeft = length - (head->size() - end - 4);
            } else {
                *bodyLeft -= data.size();
            }
            if (*bodyLeft > 0) return;
            *bodyLeft = std::numeric_limits<qint64>::max(); // answered; ignore anything more
            answer(socket);
        };
        connect(socket, &QTcpSocket::readyRead, socket, read);
        read(); // what arrived before the socket was made
    }

    void answer(QTcpSocket *socket) {
        const bool chunked = m_plan.chunked;
        const QByteArray body = R"({"ok":true})";
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (chunked) head += "Transfer-Encoding: chunked\r\n\r\n";
        else head += "Content-Length: " + QByteArray::number(m_plan.drip ? 1 << 30 : body.size()) + "\r\n\r\n";
        if (!m_plan.drip) {
            socket->write(chunked ? head + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"
                                  : head + body);
            return;
        }
        socket->write(head);
        auto *drip = new QTimer(socket);
        connect(drip, &QTimer::timeout, socket, [this, socket, chunked] {
            socket->write(chunked ? QByteArray("1\r\n \r\n") : QByteArray(" "));
            ++m_drips;
        });
        drip->start(kDripEvery);
    }

    Plan m_plan;
    int m_drips = 0;
};

} // namespace

void HttpClientTest::receiveLimitCoversTheWholeReply_data() {
    // The limit runs from the moment the request, body included, has been sent until the
    // last byte of the reply: a reply that keeps trickling in fails like one that never
    // starts, while a body that takes longer than the limit to send does not eat into it.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("holdOffMs");
    QTest::addColumn<int>("limitMs");

    // Far more than the system's socket buffers take from a peer that does not read.
    const int large = 96 * 1024 * 1024;
    // The hold-off is well beyond the limit: the upload alone outlasts it.
    QTest::newRow("GET, reply drips") << QByteArray("GET") << 0 << true << false << 0 << 500;
    QTest::newRow("GET, chunked reply drips") << QByteArray("GET") << 0 << true << true << 0 << 500;
    QTest::newRow("POST with a body, reply drips") << QByteArray("POST") << 64 << true << false << 0 << 500;
    QTest::newRow("slow upload, reply drips") << QByteArray("POST") << large << true << false << 1500 << 500;
    QTest::newRow("GET, quick reply") << QByteArray("GET") << 0 << false << false << 0 << 5000;
    QTest::newRow("GET, quick chunked reply") << QByteArray("GET") << 0 << false << true << 0 << 5000;
    QTest::newRow("slow upload, quick reply") << QByteArray("POST") << large << false << false << 2500 << 1000;
}

void HttpClientTest::receiveLimitCoversTheWholeReply() {
    QFETCH(QByteArray, method);
    QFETCH(int, bodySize);
    QFETCH(bool, drip);
    QFETCH(bool, chunked);
    QFETCH(int, holdOffMs);
    QFETCH(int, limitMs);

    DrippingPeer peer({.drip = drip, .chunked = chunked, .holdOff = std::chrono::milliseconds(holdOffMs)});
    ClientOptions options = optionsFor(peer.baseUrl());
    options.receiveTimeout = std::chrono::milliseconds(limitMs);
    HttpClient client(options);
    Request r{method, "/bequora/media", {}, {}, {}};
    if (bodySize > 0) r.body = std::pair<QByteArray, QByteArray>(QByteArray(bodySize, 'x'), "application/octet-stream");

    std::optional<HttpFailure> failure;
    try {
        failure = failureOf(client.send(r));
    } catch (const std::runtime_error &) {
        QFAIL("the request was still running when the test gave up on it");
    }
    if (!drip) {
        QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        return;
    }
    QVERIFY(failure);
    QVERIFY(peer.drips() > 0); // the reply had begun
    QCOMPARE(failure->kind(), FailureKind::ReceiveTimeout);
    // The text of a peer that never answers.
    QCOMPARE(failure->message(),
             QStringLiteral("No reply from %1/bequora/media within %2 ms").arg(peer.baseUrl()).arg(limitMs));
}

void HttpClientTest::unansweredConnectGivesConnectTimeout() {
    std::unique_ptr<standin::ConnectBlackhole> blackhole;
    try {
        blackhole = std::make_unique<standin::ConnectBlackhole>();
    } catch (const std::exception &e) {
        QSKIP(e.what());
    }
    ClientOptions options = optionsFor(blackhole->origin() + "/v1");
    options.connectTimeout = 300ms;
    HttpClient client(options);
    const auto failure = failureOf(client.send(Request{"GET", "/x", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::ConnectTimeout);
    QVERIFY(!failure->requestSent());
}

void HttpClientTest::unreadUploadGivesSendTimeout() {
    standin::SilentSink sink;
    ClientOptions options = optionsFor(sink.origin() + "/v1");
    options.sendTimeout = 500ms;
    HttpClient client(options);
    // Far more than the system's socket buffers take from a peer that never reads.
    Request r{"POST", "/bequora/media", {}, {}, {}};
    r.body = std::pair<QByteArray, QByteArray>(QByteArray(96 * 1024 * 1024, 'x'), "application/octet-stream");
    const auto failure = failureOf(client.send(r));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::SendTimeout);
    QCOMPARE(sink.connections(), 1);
    QVERIFY(!failure->requestSent()); // its body never went out whole
}

void HttpClientTest::slowReplyWithinLimitsSucceeds() {
    // A reply that starts after a pause shorter than every limit: no phase is mistaken
    // for another (e.g. a connect limit still running while the server works).
    FakeService fake;
    fake.replyJson("POST", "/v1/upload", 200, QJsonObject{{"id", "m1"}}, {.delay = 300ms});
    ClientOptions options = optionsFor(fake.baseUrl());
    // Far longer than the pause: a loaded machine may take seconds to send the body.
    options.connectTimeout = 30s;
    options.sendTimeout = 30s;
    options.receiveTimeout = 30s;
    HttpClient client(options);
    Request r{"POST", "/upload", {}, {}, {}};
    r.body = std::pair<QByteArray, QByteArray>(QByteArray(4 * 1024 * 1024, 'y'), "application/octet-stream");
    const Response response = testsupport::runTask(client.send(r));
    QCOMPARE(response.json().toObject().value("id"), QJsonValue("m1"));
    QCOMPARE(fake.lastRequest().body.size(), 4 * 1024 * 1024);
}

// ---------------------------------------------------------------------------
// Plain http and redirects

void HttpClientTest::isLoopbackHost_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.9.8.7") << "127.9.8.7" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("[::1]") << "[::1]" << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("LocalHost") << "LocalHost" << true;
    QTest::newRow("mapped v4") << "::ffff:127.0.0.1" << true;
    QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
    QTest::newRow("10.0.0.1") << "10.0.0.1" << false;
    QTest::newRow("name") << "api.example.com" << false;
    QTest::newRow("localhost suffix") << "localhost.example.com" << false;
    QTest::newRow("ip-like name") << "127.0.0.1.example.com" << false;
    QTest::newRow("empty") << "" << false;
}

void HttpClientTest::isLoopbackHost() {
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(platform::http::isLoopbackHost(host), loopback);
}

void HttpClientTest::refusedDestinationFailsWithoutSending_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<FailureKind>("kind");
    QTest::newRow("plain http elsewhere") << "http://api.example.com/v1" << FailureKind::Connection;
    QTest::newRow("plain http private address") << "http://10.1.2.3:8080/v1" << FailureKind::Connection;
    QTest::newRow("other scheme") << "ftp://127.0.0.1/v1" << FailureKind::Other;
    QTest::newRow("file") << "file:///etc" << FailureKind::Other;
    QTest::newRow("no base") << "" << FailureKind::Other;
}

void HttpClientTest::refusedDestinationFailsWithoutSending() {
    QFETCH(QString, base);
    QFETCH(FailureKind, kind);
    HttpClient client(optionsFor(base));
    auto task = client.send(jsonRequest("POST", "/auth/login", QJsonObject{{"password", "secret"}}));
    QVERIFY(task.isReady()); // refused at once: nothing reached the network layer
    const auto failure = failureOf(std::move(task));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), kind);
    QVERIFY(!failure->message().isEmpty());
}

void HttpClientTest::redirectToLoopbackIsFollowed() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("GET", "/v1/old", Reply::empty(302).withHeader("Location", (fake.baseUrl() + "/new").toUtf8()));
    fake.replyJson("GET", "/v1/new", 200, QJsonObject{{"moved", true}});
    HttpClient client(optionsFor(fake.baseUrl()));
    const Response response = testsupport::runTask(client.send(Request{"GET", "/old", {}, {}, {}}));
    QCOMPARE(response.json().toObject().value("moved"), QJsonValue(true));
    QCOMPARE(response.url.path(), QStringLiteral("/v1/new"));
}

void HttpClientTest::redirectToPlainHttpElsewhereIsRefused() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("GET", "/v1/old", Reply::empty(302).withHeader("Location", "http://api.example.com/v1/new"));
    HttpClient client(optionsFor(fake.baseUrl()));
    const auto failure = failureOf(client.send(Request{"GET", "/old", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Connection);
}

// ---------------------------------------------------------------------------
// Lifetime

namespace {

// The ids of the threads of this process that a network manager runs its connections on
// (the kernel keeps 15 characters of a thread's name). Each manager has one, from its
// first request until it is deleted.
QSet<QString> networkThreadIds() {
    QSet<QString> ids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess")) ids.insert(task);
    }
    return ids;
}

int networkThreads() { return int(networkThreadIds().size()); }

} // namespace

void HttpClientTest::clientDestroyedMidRequestStillDeliversReply() {
    FakeService fake;
    fake.replyJson("GET", "/v1/profile", 200, QJsonObject{{"status", "active"}}, {.delay = 300ms});
    auto client = std::make_unique<HttpClient>(optionsFor(fake.baseUrl()));
    auto task = client->send(Request{"GET", "/profile", {}, {}, {}});
    QVERIFY(fake.waitForRequests(1));
    client.reset();
    const Response response = testsupport::runTask(std::move(task));
    QCOMPARE(response.json().toObject().value("status"), QJsonValue("active"));
}

void HttpClientTest::clientDestroyedMidRequestStillTimesOut() {
    FakeService fake;
    fake.hang("GET", "/v1/profile");
    ClientOptions options = optionsFor(fake.baseUrl());
    options.receiveTimeout = 300ms;
    auto client = std::make_unique<HttpClient>(options);
    auto task = client->send(Request{"GET", "/profile", {}, {}, {}});
    client.reset();
    const auto failure = failureOf(std::move(task));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::ReceiveTimeout);
}

void HttpClientTest::clientAndTaskDroppedMidRequest() {
    FakeService fake;
    fake.replyJson("POST", "/v1/x", 200, QJsonObject{}, {.delay = 200ms});
    const QSet<QString> threadsBefore = networkThreadIds();
    {
        auto client = std::make_unique<HttpClient>(optionsFor(fake.baseUrl()));
        auto task = client->send(jsonRequest("POST", "/x", QJsonObject{{"k", "v"}}));
        client.reset();
        // The task goes out of scope unawaited; the request runs on by itself.
    }
    QVERIFY(fake.waitForRequests(1));
    // The reply arrives and is dropped: the request lets go of the client's network
    // manager, the last to hold it, and the manager's thread ends with it.
    const QSet<QString> requestThreads = networkThreadIds() - threadsBefore;
    QCOMPARE(requestThreads.size(), qsizetype(1));
    QTRY_VERIFY_WITH_TIMEOUT(!networkThreadIds().intersects(requestThreads), 60000);
    QCOMPARE(fake.count("POST", "/v1/x"), 1);
}

void HttpClientTest::serviceGoneMidRequest() {
    auto fake = std::make_unique<FakeService>();
    fake->hang("GET", "/v1/profile");
    HttpClient client(optionsFor(fake->baseUrl()));
    auto task = client.send(Request{"GET", "/profile", {}, {}, {}});
    QVERIFY(fake->waitForRequests(1));
    fake.reset(); // closes the connection under the waiting request
    const auto failure = failureOf(std::move(task));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Connection);
    QVERIFY(failure->requestSent());
}

void HttpClientTest::anAbortedRequestSaysWhetherItWentOut_data() {
    QTest::addColumn<bool>("connects");
    QTest::newRow("its answer still out") << true;
    QTest::newRow("still connecting") << false;
}

// Requests in flight aborted as the application ends, once their connection's thread
// had its say: one whose body went out may have been taken by the service, one still
// connecting cannot have been.
void HttpClientTest::anAbortedRequestSaysWhetherItWentOut() {
    QFETCH(bool, connects);
    FakeService fake;
    fake.hang("POST", "/v1/memories/");
    std::unique_ptr<standin::ConnectBlackhole> blackhole;
    if (!connects) {
        try {
            blackhole = std::make_unique<standin::ConnectBlackhole>();
        } catch (const std::exception &e) {
            QSKIP(e.what());
        }
    }
    HttpClient client(optionsFor(connects ? fake.baseUrl() : blackhole->origin() + "/v1"));
    auto task = client.send(jsonRequest("POST", "/memories/", QJsonObject{{"type", "photo"}}));
    // Aborted as the application ends, as soon as the service has it.
    if (connects) QVERIFY(fake.waitForRequests(1));
    QCOMPARE(platform::http::hearFromRequestsInFlight(connects ? 10s : 200ms), connects);
    QCOMPARE(platform::http::abortRequestsInFlight(), 1);
    const auto failure = failureOf(std::move(task));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Cancelled);
    QCOMPARE(failure->requestSent(), connects);
}

namespace {

// The child program of aNetworkManagerEndsWithTheApplicationObject, ending as
// BEQUORA_TEST_CHILD_END says:
//  - client-gone:        its client goes (with its window) after the last reply, with no
//                        turn of the event loop after it;
//  - child-holds-client: a child of the application object keeps its client for the
//                        whole run, as the study tracker keeps its report sender's;
//  - request-in-flight:  the same, with a request the service never answers still out
//                        as the application object goes;
//  - sends-at-the-end:   the same, the child sending once more as it is deleted, after
//                        the application object's post routines ran;
//  - image-network:      a network manager made by the program and given to
//                        deleteAtApplicationEnd (the photos' one);
//  - second-application: as child-holds-client, in an application object made after a
//                        first one, which had a client of its own, has gone.
// Each has one request answered first. The program prints how many network threads run
// while its application object lasts, how many once it is gone, and how the last
// request ended for its caller: "pending" while its awaiting coroutine waits, "sent", or
// the failure's kind ("-" when there is none).

QString g_lastRequest = QStringLiteral("-");

QCoro::Task<void> noteOutcome(QCoro::Task<Response> task) {
    g_lastRequest = QStringLiteral("pending");
    try {
        co_await std::move(task);
        g_lastRequest = QStringLiteral("sent");
    } catch (const HttpFailure &failure) {
        g_lastRequest = QString::fromLatin1(failureKindName(failure.kind()));
    }
}

Request profileRequest() { return Request{"GET", "/profile", {}, {}, {}}; }

// A child of the application object that keeps a client for the whole run.
class ClientKeeper : public QObject {
public:
    ClientKeeper(const QString &baseUrl, QObject *parent) : QObject(parent), client(optionsFor(baseUrl)) {}
    ~ClientKeeper() override {
        if (sendsAtTheEnd) noteOutcome(client.send(profileRequest()));
    }
    HttpClient client;
    bool sendsAtTheEnd = false;
};

int endTheProgram(QString end, int argc, char **argv) {
    if (end == QLatin1String("second-application")) {
        QCoreApplication first(argc, argv);
        auto *fake = new FakeService(FakeService::Fallback::NotFound, &first);
        fake->replyJson("GET", "/v1/profile", 200, QJsonObject{{"status", "active"}});
        auto *keeper = new ClientKeeper(fake->baseUrl(), &first);
        testsupport::runTask(keeper->client.send(profileRequest()));
        end = QStringLiteral("child-holds-client");
    }
    int whileTheApplicationLasts = 0;
    {
        QCoreApplication app(argc, argv);
        // Deleted with the application object's children, after its post routines: its
        // connections stay open until then.
        auto *fake = new FakeService(FakeService::Fallback::NotFound, &app);
        fake->replyJson("GET", "/v1/profile", 200, QJsonObject{{"status", "active"}});
        fake->hang("GET", "/v1/pending");
        if (end == QLatin1String("client-gone")) {
            HttpClient client(optionsFor(fake->baseUrl()));
            testsupport::runTask(client.send(profileRequest()));
        } else if (end == QLatin1String("image-network")) {
            auto *manager = new QNetworkAccessManager;
            deleteAtApplicationEnd(manager);
            QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(fake->baseUrl() + QStringLiteral("/profile"))));
            if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, testsupport::kPatienceMs)) return 2;
            reply->deleteLater();
        } else {
            auto *keeper = new ClientKeeper(fake->baseUrl(), &app);
            testsupport::runTask(keeper->client.send(profileRequest()));
            if (end == QLatin1String("request-in-flight")) {
                noteOutcome(keeper->client.send(Request{"GET", "/pending", {}, {}, {}}));
                if (!fake->waitForRequests(2)) return 2;
            }
            keeper->sendsAtTheEnd = end == QLatin1String("sends-at-the-end");
        }
        whileTheApplicationLasts = networkThreads();
    }
    // A thread told to end is gone from the process a moment after it ended.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (networkThreads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::printf("%d %d %s\n", whileTheApplicationLasts, networkThreads(), qPrintable(g_lastRequest));
    std::fflush(stdout);
    return 0;
}

} // namespace

void HttpClientTest::aNetworkManagerEndsWithTheApplicationObject_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the client went before the application object") << "client-gone"
                                                                   << "1 0 -";
    QTest::newRow("a child of the application object holds the client") << "child-holds-client"
                                                                        << "1 0 -";
    QTest::newRow("a request still in flight") << "request-in-flight"
                                               << "1 0 pending";
    QTest::newRow("the client sends after the managers went") << "sends-at-the-end"
                                                              << "1 0 Cancelled";
    QTest::newRow("a manager given to deleteAtApplicationEnd") << "image-network"
                                                               << "1 0 -";
    QTest::newRow("an application object after another") << "second-application"
                                                         << "1 0 -";
}

// A network manager's thread must not outlive the application object, however long its
// client is held: a reply or a peer's close landing on it while the application is torn
// down crashes the process on its way out. A manager left to an event loop that never
// turns again, or to a holder among the application object's children (deleted after
// its post routines), is deleted by those routines all the same.
void HttpClientTest::aNetworkManagerEndsWithTheApplicationObject() {
    QFETCH(QString, end);
    QFETCH(QString, expected);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BEQUORA_TEST_CHILD_END"), end);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // One thread while the application lasted (so the count sees it), none after.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput().trimmed()), expected);
}

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet("BEQUORA_TEST_CHILD_END"))
        return endTheProgram(qEnvironmentVariable("BEQUORA_TEST_CHILD_END"), argc, argv);
    QCoreApplication app(argc, argv);
    HttpClientTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_http_client.moc"
