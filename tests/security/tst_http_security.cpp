// What the HTTP client guarantees about credentials: a redirect that leaves the
// request's origin is refused before anything reaches the other origin (neither the
// Authorization header, nor another credential header, nor the body), while redirects
// within the origin keep working; and a request path cannot move the request away
// from the base URL.

#include "fake_service.h"
#include "platform/http/http_test_util.h"

#include <QJsonObject>

using namespace httptest;
using standin::FakeService;
using standin::Reply;

namespace {

// Three distinct strings, so that a plain text search over the received requests tells which
// credential got through: the token and the key travel in headers, the password in a body.
const QByteArray kToken = "tok-7f3a9c";
const QByteArray kApiKey = "key-51b0e2";
const QString kPassword = QStringLiteral("hunter2-pass");

// A client of `baseUrl` that sends a bearer token by default and an API key through an
// interceptor, as the web clients do.
std::unique_ptr<HttpClient> credentialedClient(const QString &baseUrl) {
    // The two headers reach a request by different ways, one as a client default and one from the
    // interceptor, so the redirect tests cover both.
    ClientOptions options = optionsFor(baseUrl);
    options.headers.insert("Authorization", "Bearer " + kToken);
    auto client = std::make_unique<HttpClient>(options);
    client->addInterceptor([](Request &r) { r.headers.insert("X-Api-Key", kApiKey); });
    return client;
}

// True when any request in `requests` carries one of the test's credentials, in a
// header or in the body.
bool carriesCredentials(const QList<standin::ReceivedRequest> &requests) {
    // An empty list gives false, so a caller that must rule out requests altogether has to compare
    // the counts as well.
    for (const auto &r : requests) {
        for (const auto &[name, value] : r.headers)
            if (value.contains(kToken) || value.contains(kApiKey)) return true;
        // The header's presence alone counts, so a credential sent in a changed form, which the
        // search by value would miss, is still found.
        if (r.hasHeader("Authorization") || r.hasHeader("X-Api-Key")) return true;
        if (r.body.contains(kPassword.toUtf8())) return true;
    }
    return false;
}

} // namespace

// Each test starts its own fake services where it needs them, sends through a client with
// credentials, and then judges two sides: what the client reports and what the services received.
// Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same name
// once for each row. The checks return from the test function when they fail, so later lines may
// rely on the earlier ones.
class HttpSecurityTest : public QObject {
    Q_OBJECT

private slots:
    void redirectToAnotherOriginIsRefused_data();
    void redirectToAnotherOriginIsRefused();
    void redirectWithinTheOriginKeepsCredentialsAndBody_data();
    void redirectWithinTheOriginKeepsCredentialsAndBody();

    void formIsSentAgainOnA307WithinTheOrigin();
    void redirectLoopEnds();

    void requestPathsResolveUnderTheBase_data();
    void requestPathsResolveUnderTheBase();
    void pathLeavingTheBaseIsRefusedBeforeSending_data();
    void pathLeavingTheBaseIsRefusedBeforeSending();
};

// ---------------------------------------------------------------------------
// Redirects

void HttpSecurityTest::redirectToAnotherOriginIsRefused_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target"); // "port": the other service; "host": this one as "localhost"
    // Five statuses with two targets each give ten rows. The statuses differ in whether the method
    // and body survive a redirect, but the refusal must not depend on that.
    for (int status : {301, 302, 303, 307, 308}) {
        QTest::addRow("%d to another port", status) << status << "port";
        QTest::addRow("%d to another host name", status) << status << "host";
    }
}

void HttpSecurityTest::redirectToAnotherOriginIsRefused() {
    QFETCH(int, status);
    QFETCH(QString, target);
    FakeService api(FakeService::Fallback::NotFound);
    FakeService other(FakeService::Fallback::NotFound);
    // In the "port" rows the redirect points at the second service. In the "host" rows it points
    // back at the first one under another host name, so the server and port are the same and just
    // the name makes it another origin.
    const QString elsewhere = target == QLatin1String("port")
                                  ? other.origin() + QStringLiteral("/v1/auth/login")
                                  : QStringLiteral("http://localhost:%1/v1/elsewhere").arg(api.port());
    api.reply("POST", "/v1/auth/login", Reply::empty(status).withHeader("Location", elsewhere.toUtf8()));
    // Both services would answer a followed redirect with success, as GET or as POST, because the
    // client may change the method on the way. Without these routes a followed redirect could end
    // in a failure too and look like a refusal. The login route is added to the other service
    // alone, since on the first it is the redirect under test.
    for (FakeService *fake : {&api, &other}) {
        for (const QByteArray method : {"GET", "POST"}) {
            fake->replyJson(method, "/v1/elsewhere", 200, QJsonObject{{"token", "stolen"}});
            if (fake == &other) fake->replyJson(method, "/v1/auth/login", 200, QJsonObject{{"token", "stolen"}});
        }
    }

    auto client = credentialedClient(api.baseUrl());
    const auto failure = failureOf(client->send(
        httptest::jsonRequest("POST", "/auth/login", QJsonObject{{"email", "a@b.c"}, {"password", kPassword}})));
    // A request that was let through would have arrived before a later one of the client.
    sendProbe(*client);
    // The probe's arrival shows that the client still works and that the service has recorded
    // requests up to this point, which gives the zero counts below their meaning.
    QCOMPARE(api.count("GET", "/v1/probe"), 1);

    // The other origin never sees the token, the API key or the password...
    QCOMPARE(api.count("POST", "/v1/auth/login"), 1);
    // These checks pass on empty lists as well. Standing before the counts, they make a run that
    // gave away credentials fail differently from one that merely let a bare request through.
    QVERIFY(!carriesCredentials(other.requests()));
    QVERIFY(!carriesCredentials(api.requests("GET", "/v1/elsewhere")));
    QVERIFY(!carriesCredentials(api.requests("POST", "/v1/elsewhere")));
    // ...nor anything else: the redirect is refused with a clear failure.
    QCOMPARE(other.count(), 0);
    // In the "host" rows a followed redirect would come back to the first service, where the other
    // one's count cannot show it, so both methods are counted here.
    QCOMPARE(api.count("GET", "/v1/elsewhere") + api.count("POST", "/v1/elsewhere"), 0);
    QVERIFY(failure);
    // A refused redirect is reported as a connection failure, while a refused request path further
    // down is reported as Other.
    QCOMPARE(failure->kind(), FailureKind::Connection);
    QVERIFY2(failure->message().contains(QLatin1String("Refused a redirect")), qPrintable(failure->message()));
    QVERIFY(!failure->message().contains(QString::fromLatin1(kToken)));
}

void HttpSecurityTest::redirectWithinTheOriginKeepsCredentialsAndBody_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("relative"); // a Location without scheme and host
    QTest::addColumn<bool>("keepsBody");
    for (int status : {301, 302, 303, 307, 308}) {
        // For 307 and 308 the POST must be repeated with its body; after 301, 302 and 303 the test
        // expects a GET. So a row for 302 looks for a GET at the new place, and one for 308 looks
        // for a POST.
        const bool keeps = status == 307 || status == 308;
        QTest::addRow("%d", status) << status << false << keeps;
        QTest::addRow("%d relative", status) << status << true << keeps;
    }
}

void HttpSecurityTest::redirectWithinTheOriginKeepsCredentialsAndBody() {
    QFETCH(int, status);
    QFETCH(bool, relative);
    QFETCH(bool, keepsBody);
    FakeService api(FakeService::Fallback::NotFound);
    // The relative form starts with a slash, so it replaces the whole path of the request, "/v1"
    // included, and is not appended to the base. Both forms must lead to the same place.
    const QByteArray location = relative ? QByteArray("/v1/moved/items") : (api.baseUrl() + "/moved/items").toUtf8();
    api.reply("POST", "/v1/items", Reply::empty(status).withHeader("Location", location));
    // Both methods are answered, so a client that picks the wrong one still gets a reply and is
    // caught by the count of requests with the expected method.
    api.replyJson("POST", "/v1/moved/items", 200, QJsonObject{{"id", "i1"}});
    api.replyJson("GET", "/v1/moved/items", 200, QJsonObject{{"id", "i1"}});

    auto client = credentialedClient(api.baseUrl());
    const QJsonObject body{{"name", "first"}};
    Response response;
    // The failure is caught here to add the list of received requests to the report, which shows
    // how far the redirect got. QFAIL then leaves the test, so the code below has a real response.
    try {
        response = testsupport::runTask(client->send(httptest::jsonRequest("POST", "/items", body)));
    } catch (const HttpFailure &failure) {
        QString seen; // what the service received, for the failure's text
        for (const auto &r : api.requests())
            seen += QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path + QLatin1String("; ");
        QFAIL(qPrintable(failure.message() + QLatin1String(" | received: ") + seen));
    }
    QCOMPARE(response.json().toObject().value("id"), QJsonValue("i1"));
    // The response carries the URL that finally answered, not the one that was asked for.
    QCOMPARE(response.url.path(), QStringLiteral("/v1/moved/items"));

    const auto moved = api.requests(keepsBody ? "POST" : "GET", "/v1/moved/items");
    // This must come before the calls of first(), which need a list that is not empty.
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.first().bearerToken(), QString::fromLatin1(kToken));
    QCOMPARE(moved.first().header("X-Api-Key"), kApiKey);
    if (keepsBody) QCOMPARE(moved.first().json(), QJsonValue(body));
}

// A multipart body has to be produced a second time for the new place. The check of both parts
// shows that neither the field nor the file's content was used up by the first sending.
void HttpSecurityTest::formIsSentAgainOnA307WithinTheOrigin() {
    FakeService api(FakeService::Fallback::NotFound);
    api.reply("POST", "/v1/uploads", Reply::empty(307).withHeader("Location", "/v1/uploads/here"));
    api.replyJson("POST", "/v1/uploads/here", 201, QJsonObject{{"id", "u1"}});
    auto client = credentialedClient(api.baseUrl());
    Request r;
    r.method = "POST";
    r.path = QStringLiteral("/uploads");
    r.body = Multipart{{{"title", "Spring"}}, {MultipartFile{"file", QByteArray("voice"), "a.m4a", "audio/mp4"}}};
    const Response response = testsupport::runTask(client->send(r));
    QCOMPARE(response.status, 201);
    const auto here = api.requests("POST", "/v1/uploads/here");
    QCOMPARE(here.size(), 1);
    // Each part is checked for presence before it is dereferenced, so a lost part fails the test
    // instead of crashing it.
    QVERIFY(here.first().part("title"));
    QCOMPARE(here.first().part("title")->body, QByteArray("Spring"));
    QVERIFY(here.first().part("file"));
    QCOMPARE(here.first().part("file")->body, QByteArray("voice"));
}

void HttpSecurityTest::redirectLoopEnds() {
    FakeService api(FakeService::Fallback::NotFound);
    // Each route redirects to the other within the same origin, so the refusal of foreign origins
    // does not apply and just the client's own limit can end the chain.
    api.reply("GET", "/v1/a", Reply::empty(302).withHeader("Location", "/v1/b"));
    api.reply("GET", "/v1/b", Reply::empty(302).withHeader("Location", "/v1/a"));
    auto client = credentialedClient(api.baseUrl());
    const auto failure = failureOf(client->send(Request{"GET", "/a", {}, {}, {}}));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Other);
    QVERIFY2(failure->message().contains(QLatin1String("redirects")), qPrintable(failure->message()));
    // More than two requests means that the client went from a to b and back to a, so it did
    // follow the redirects. The upper bound shows that it stops, without fixing the exact limit
    // here.
    QVERIFY(api.count() > 2);
    QVERIFY(api.count() < 100);
}

// ---------------------------------------------------------------------------
// Request paths

void HttpSecurityTest::requestPathsResolveUnderTheBase_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("queryKey");
    QTest::addColumn<QString>("expected");

    // The paths the web clients send, against the base with and without a final "/".
    for (const QString &base :
         {QStringLiteral("https://api.example.com/v1"), QStringLiteral("https://api.example.com/v1/")}) {
        // The tag keeps the row names apart. The expected URLs are the same for both bases, so a
        // final slash must neither double nor vanish in the join.
        const QString tag = base.endsWith(QLatin1Char('/')) ? QStringLiteral(" (base ends in /)") : QString();
        QTest::addRow("profile%s", qPrintable(tag)) << base << "/profile"
                                                    << ""
                                                    << "https://api.example.com/v1/profile";
        QTest::addRow("seal%s", qPrintable(tag)) << base << "/bequora/messages/m-1/seal"
                                                 << ""
                                                 << "https://api.example.com/v1/bequora/messages/m-1/seal";
        // The escapes must survive as they are. Decoded, the segment would read "a/../b?c", which
        // adds segments, climbs one level and starts a query.
        QTest::addRow("encoded segment%s", qPrintable(tag))
            << base << "/bequora/messages/a%2F..%2Fb%3Fc/seal"
            << ""
            << "https://api.example.com/v1/bequora/messages/a%2F..%2Fb%3Fc/seal";
        // The query written in the path comes first and the separate one is joined to it with "&";
        // the space in its value "x y" becomes %20.
        QTest::addRow("path query and query%s", qPrintable(tag))
            << base << "/bequora/stories?limit=20"
            << "chapter"
            << "https://api.example.com/v1/bequora/stories?limit=20&chapter=x%20y";
        // Without its leading slash, "a:b" would parse as a URL with the scheme "a", so the colon
        // must not change how the path is read.
        QTest::addRow("colon in a segment%s", qPrintable(tag)) << base << "/a:b"
                                                               << ""
                                                               << "https://api.example.com/v1/a:b";
        QTest::addRow("at sign stays in the path%s", qPrintable(tag)) << base << "@evil.example/x"
                                                                      << ""
                                                                      << "https://api.example.com/v1/@evil.example/x";
    }
    // Plain joining would put the "@" right after the base's host, which would turn that host into
    // user info and the path's first segment into the host. A slash must be put between them.
    QTest::newRow("at sign, base without a path") << "https://api.example.com"
                                                  << "@evil.example/x"
                                                  << ""
                                                  << "https://api.example.com/@evil.example/x";
    QTest::newRow("at sign after a slash, base without a path") << "https://api.example.com"
                                                                << "/@evil.example/x"
                                                                << ""
                                                                << "https://api.example.com/@evil.example/x";
    QTest::newRow("port kept") << "https://api.example.com:8443/v1"
                               << "/x"
                               << ""
                               << "https://api.example.com:8443/v1/x";
    // "/v1/a/../b" comes to "/v1/b", still under the base. What counts is where the path ends up,
    // not whether it contains dots.
    QTest::newRow("dots that stay inside") << "https://api.example.com/v1"
                                           << "/a/../b"
                                           << ""
                                           << "https://api.example.com/v1/b";
    // "%2E" counts as a plain dot, so "/a/%2E/b" is "/a/./b" and the dot segment drops out.
    QTest::newRow("encoded dot that stays inside") << "https://api.example.com/v1"
                                                   << "/a/%2E/b"
                                                   << ""
                                                   << "https://api.example.com/v1/a/b";
    // A full URL is accepted in place of a path when it lies under the base, and is then used as
    // it stands instead of being appended.
    QTest::newRow("full URL inside the base") << "https://api.example.com/v1"
                                              << "https://api.example.com/v1/x"
                                              << ""
                                              << "https://api.example.com/v1/x";
    QTest::newRow("empty path is the base") << "https://api.example.com/v1"
                                            << ""
                                            << ""
                                            << "https://api.example.com/v1";
}

void HttpSecurityTest::requestPathsResolveUnderTheBase() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, queryKey);
    QFETCH(QString, expected);
    HttpClient client(optionsFor(base));
    Request r;
    r.path = path;
    if (!queryKey.isEmpty()) r.query.addQueryItem(queryKey, QStringLiteral("x y"));
    // Resolving sends nothing, so this test needs no service.
    const QUrl url = client.urlFor(r);
    // The fully encoded form is compared because the default text of a QUrl may show some escapes
    // decoded, which would hide a change in the encoding.
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    QCOMPARE(url.host(), QStringLiteral("api.example.com"));
}

void HttpSecurityTest::pathLeavingTheBaseIsRefusedBeforeSending_data() {
    // The service's port is not known while the table is filled, so the rows hold placeholders
    // that the test replaces once its service runs.
    QTest::addColumn<QString>("basePath"); // appended to the fake service's origin
    QTest::addColumn<QString>("path");     // "{origin}", "{port}": the fake service's
    // Two leading slashes start a host, not a path: resolved as a reference, this would keep the
    // base's scheme and go to the other host.
    QTest::newRow("network path") << "/v1"
                                  << "//evil.example/x";
    QTest::newRow("full URL elsewhere") << "/v1"
                                        << "https://evil.example/v1/x";
    QTest::newRow("other scheme") << "/v1"
                                  << "https://127.0.0.1:{port}/v1/x";
    QTest::newRow("other port") << "/v1"
                                << "http://127.0.0.1:1/v1/x";
    // The row uses the service's own port and a path under "/v1", so the user name in front of the
    // host is what must get it refused.
    QTest::newRow("user info") << "/v1"
                               << "http://someone@127.0.0.1:{port}/v1/x";
    QTest::newRow("parent") << "/v1"
                            << "../admin";
    QTest::newRow("parent after a slash") << "/v1"
                                          << "/../admin";
    // One step up would stay inside, as in "/a/../b" above. The second leaves: "/v1/a/../../admin"
    // comes to "/admin".
    QTest::newRow("parent deeper") << "/v1"
                                   << "/a/../../admin";
    // The escapes stand for dots, so this is the same climb as "/../admin". The check has to see
    // the path with its dots decoded.
    QTest::newRow("encoded parent") << "/v1"
                                    << "/%2e%2e/admin";
    QTest::newRow("half encoded parent") << "/v1"
                                         << "/.%2E/admin";
    // "/v1x/a" begins with the text "/v1" but is not under it, so the comparison has to end at a
    // segment's boundary.
    QTest::newRow("sibling of the base") << "/v1"
                                         << "{origin}/v1x/a";
    QTest::newRow("the base's parent") << "/v1"
                                       << "{origin}/";
    QTest::newRow("other scheme name") << "/v1"
                                       << "file:///etc/passwd";
    QTest::newRow("data") << "/v1"
                          << "data:text/plain,hi";
}

void HttpSecurityTest::pathLeavingTheBaseIsRefusedBeforeSending() {
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    FakeService api(FakeService::Fallback::NotFound);
    path.replace(QLatin1String("{origin}"), api.origin());
    path.replace(QLatin1String("{port}"), QString::number(api.port()));
    auto client = credentialedClient(api.origin() + basePath);

    Request r = httptest::jsonRequest("POST", path, QJsonObject{{"password", kPassword}});
    // Stays empty when urlFor throws, as it must. Otherwise it holds the URL that was let through,
    // which the check below prints.
    QString resolved;
    try {
        resolved = client->urlFor(r).toString();
    } catch (const HttpFailure &failure) {
        QCOMPARE(failure.kind(), FailureKind::Other);
    }
    QVERIFY2(resolved.isEmpty(), qPrintable(resolved));

    // Sending must refuse the path by itself, whatever urlFor was asked before. The call stands
    // outside a try block, so the failure has to arrive through the task and not be thrown by send
    // directly.
    auto task = client->send(r);
    QVERIFY(task.isReady()); // refused at once: nothing reached the network layer
    const auto failure = failureOf(std::move(task));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), FailureKind::Other);
    QVERIFY2(failure->message().contains(QLatin1String("leaves")), qPrintable(failure->message()));
    sendProbe(*client);
    // The probe goes through the same client, so a refused path leaves it usable for later
    // requests.
    QCOMPARE(api.count("GET", basePath + "/probe"), 1);
    QCOMPARE(api.count(), 1); // the probe alone
}

// Provides an application object without a GUI, which is enough for the event loop that the
// network calls need.
QTEST_GUILESS_MAIN(HttpSecurityTest)
#include "tst_http_security.moc"
