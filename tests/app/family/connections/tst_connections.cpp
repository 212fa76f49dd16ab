// The family client (policy, connection requests as written, failure texts), the
// share code rule, the connection record and the list holder: local copy first, the
// service's list after its refresh, adding by code and removing.

#include "core/failures.h"
#include "core/local_storage.h"
#include "fake_service.h"
#include "family/connections.h"
#include "family/track_c_api.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// The tests work at three levels: TrackCApi called directly against scripted replies, the plain
// conversions of codes and records, and the list and share code holders read from an app's scope.
// Replies are scripted before the call that needs them, and scripting the same route again changes
// what later requests get. Reading a holder starts a request by itself, so the holder tests wait
// for that request or its result before they act or count. Where the local copy matters, the
// account is signed in before the holder is read.
const QString kFormat = QStringLiteral("Invalid code format. Should be KSTR-XXXX-XXXX");
// The policy gives this text both for a missing connection and for other failures, so a 500
// without a detail and a closed port read the same.
const QString kUnreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");

// Builds a connection as the service writes it. The user id is derived from the id ("s1" gives
// "u-s1"), while code and time are fixed, which lets fromServer compare them with constants. A
// label left out goes as an empty string, not as null or a missing key.
QJsonObject serverConnection(const QString &id, const QString &name, const QString &label = {},
                             const QString &kind = QStringLiteral("family")) {
    return QJsonObject{{"id", id},
                       {"user_id", "u-" + id},
                       {"label", label},
                       {"name", name},
                       {"share_code", "KSTR-AAAA-BBBB"},
                       {"kind", kind},
                       {"connected_at", "2025-03-01T10:00:00Z"}};
}

// Keeps the list's order, so comparing the result checks the order of the connections as well as
// their names.
QStringList namesOf(const QList<UserConnection> &list) {
    QStringList names;
    for (const UserConnection &c : list) names << c.name;
    return names;
}

} // namespace

// QTest calls a slot ending in _data before the slot of the same name, which then runs once for
// each row; the two names have to stay in step.
class ConnectionsTest : public QObject {
    Q_OBJECT

private slots:
    void policyOfTheClient();
    void requestsGoAsWritten();
    void failureTexts();
    void receiveTimeoutHasItsOwnText();

    void shareCodeRule_data();
    void shareCodeRule();
    void fromServer_data();
    void fromServer();
    void localForm();

    void listStartsLocalThenFollowsTheService();
    void failedRefreshKeepsTheList();
    void addByCodeSendsTheCodeUpperCased();
    void addByCodeRefusesBadCodesWithoutAsking();
    void failedConnectGivesTheDetail();
    void removeDropsTheConnectionOrFails();
    void shareCodeFollowsTheClient();
};

// ---------------------------------------------------------------------------
// The client

void ConnectionsTest::policyOfTheClient() {
    const ClientPolicy p = familyClientPolicy(TrackCApi::kTimeouts);
    QCOMPARE(p.timeouts.connect, std::chrono::milliseconds(15s));
    QCOMPARE(p.timeouts.receive, std::chrono::milliseconds(240s));
    QCOMPARE(p.timeouts.send, std::chrono::milliseconds(600s));
    QVERIFY(p.headers.isEmpty()); // no "X-App", no default content type
    // A slow answer has a text of its own, so that it is not reported as a service out of reach.
    QCOMPARE(p.texts.receiveTimeout, QStringLiteral("This is taking longer than expected. Please try again."));
    QCOMPARE(p.texts.noConnection, kUnreachable);
    QCOMPARE(p.texts.other, kUnreachable);
}

void ConnectionsTest::requestsGoAsWritten() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/connections", 200, QJsonArray{serverConnection("c1", "Ann")});
    fake.replyJson("POST", "/v1/connections", 200, QJsonObject{{"ok", true}});
    fake.replyJson("GET", "/v1/connections/me", 200, QJsonObject{{"share_code", "KSTR-2345-6789"}});
    // The {id} lets one reply serve whichever id is removed, so the odd id below needs no route of
    // its own.
    fake.reply("DELETE", "/v1/connections/{id}", standin::Reply::empty());
    TrackCApi api(QStringLiteral("tok"), QUrl(fake.baseUrl()));

    QCOMPARE(runTask(api.connections()).size(), 1);
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/connections"));
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok"));
    QVERIFY(!fake.lastRequest().hasHeader("X-App"));

    // An empty label is sent as JSON null, with the key still present, and not as an empty string.
    runTask(api.connect(QStringLiteral("KSTR-ABCD-EFGH"), QStringLiteral("friend"), QString()));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/connections"));
    QCOMPARE(fake.lastRequest().json(),
             QJsonValue(QJsonObject{{"code", "KSTR-ABCD-EFGH"}, {"kind", "friend"}, {"label", QJsonValue::Null}}));
    runTask(api.connect(QStringLiteral("KSTR-ABCD-EFGH"), QStringLiteral("family"), QStringLiteral("Aunt")));
    QCOMPARE(fake.lastRequest().json().toObject().value(QStringLiteral("label")), QJsonValue("Aunt"));

    QCOMPARE(runTask(api.myCode()).value(QStringLiteral("share_code")), QJsonValue("KSTR-2345-6789"));

    // The id holds a blank and a slash to show that it is encoded as a single path segment: the
    // blank becomes %20 and the slash %2F. Left as it is, the slash would split the id into two
    // segments and name another path.
    runTask(api.removeConnection(QStringLiteral("c 1/2")));
    QCOMPARE(fake.lastRequest().method, QByteArray("DELETE"));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/connections/c%201%2F2"));

    // Without a token the header is left out altogether, not sent with an empty value.
    TrackCApi signedOut(std::nullopt, QUrl(fake.baseUrl()));
    runTask(signedOut.connections());
    QVERIFY(!fake.lastRequest().hasHeader("Authorization"));
}

// The text of an ApiError is the detail of the reply if there is one, and the policy's text if
// not. So the 404 shows what the service said, while the plain "oops" of the 500 does not reach
// the user.
void ConnectionsTest::failureTexts() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyDetail("POST", "/v1/connections", 404, "No one has that code");
    fake.reply("GET", "/v1/connections", standin::Reply::text(500, "oops"));
    fake.replyJson("GET", "/v1/connections/me", 200, QJsonArray{});
    TrackCApi api(std::nullopt, QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await api.connect("KSTR-AAAA-BBBB", "family", {}); }()),
             QStringLiteral("ApiError: No one has that code"));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await api.connections(); }()), "ApiError: " + kUnreachable);
    // The status is 200, but the body is an array where an object is expected. That ends in a
    // TypeFailure and not an ApiError, so code that handles ApiError alone does not cover it.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await api.myCode(); }()), QStringLiteral("TypeFailure"));
    // Nothing listens on this port, so the failure comes from connecting and there is no reply to
    // take a detail from.
    TrackCApi down(std::nullopt, QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(testsupport::closedPort())));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await down.connections(); }()), "ApiError: " + kUnreachable);
}

void ConnectionsTest::receiveTimeoutHasItsOwnText() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.hang("GET", "/v1/connections");
    // A copy of the client's own timeouts with just the receive time cut, from 240 s to 300 ms, so
    // that the test ends soon and the other limits stay as they are in use.
    ClientTimeouts shortWait = TrackCApi::kTimeouts;
    shortWait.receive = 300ms;
    TrackCApi api(std::nullopt, QUrl(fake.baseUrl()), shortWait);
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await api.connections(); }()),
             QStringLiteral("ApiError: This is taking longer than expected. Please try again."));
}

// ---------------------------------------------------------------------------
// Records and the code rule

void ConnectionsTest::shareCodeRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent"); // empty: refused
    QTest::newRow("lower case, hyphens") << "kstr-abcd-efgh"
                                         << "KSTR-ABCD-EFGH";
    QTest::newRow("blanks, no hyphens") << "  kstrabcdefgh \t"
                                        << "KSTRABCDEFGH";
    QTest::newRow("one hyphen kept as typed") << "KSTRABCD-EFGH"
                                              << "KSTRABCD-EFGH";
    QTest::newRow("digits 2 to 9") << "KSTR-2345-6789"
                                   << "KSTR-2345-6789";
    QTest::newRow("zero") << "KSTR-AB0D-EFGH"
                          << "";
    QTest::newRow("one") << "kstr-abcd-1fgh"
                         << "";
    // Prefix and groups make 4 + 3 + 4 = 11 characters where 12 are needed; the next row has 4 + 5
    // + 4 = 13.
    QTest::newRow("group of three") << "KSTR-ABC-EFGH"
                                    << "";
    QTest::newRow("group of five") << "KSTR-ABCDE-FGHJ"
                                   << "";
    QTest::newRow("other prefix") << "KSTX-ABCD-EFGH"
                                  << "";
    // Trimming takes blanks from the ends; one within the code is not removed, so the code is
    // refused.
    QTest::newRow("blank inside") << "KSTR-AB CD-EFGH"
                                  << "";
    // Optional means one hyphen or none at each place, not a run of them.
    QTest::newRow("double hyphen") << "KSTR--ABCD-EFGH"
                                   << "";
    QTest::newRow("empty") << ""
                           << "";
}

// A refused code gives an empty string, not an exception, so callers have to test for emptiness.
void ConnectionsTest::shareCodeRule() {
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(normalisedShareCode(typed), sent);
}

void ConnectionsTest::fromServer_data() {
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<ConnectionType>("type");
    QTest::newRow("label and name") << serverConnection("1", "Ann Lee", "Mum") << "Mum (Ann Lee)"
                                    << ConnectionType::family;
    QTest::newRow("empty label") << serverConnection("1", "Ann Lee", "") << "Ann Lee" << ConnectionType::family;
    QTest::newRow("friend") << serverConnection("1", "Bo", "", "friend") << "Bo" << ConnectionType::friend_;
    // A kind that is not known counts as family, and so does a missing one two rows on.
    QTest::newRow("other kind") << serverConnection("1", "Bo", "", "colleague") << "Bo" << ConnectionType::family;
    // The helper writes both keys every time, so a record without them is made by taking them out.
    QJsonObject noKind = serverConnection("1", "Bo");
    noKind.remove(QStringLiteral("kind"));
    noKind.remove(QStringLiteral("label"));
    QTest::newRow("no kind, no label") << noKind << "Bo" << ConnectionType::family;
}

void ConnectionsTest::fromServer() {
    QFETCH(QJsonObject, json);
    QFETCH(QString, name);
    QFETCH(ConnectionType, type);
    const UserConnection c = UserConnection::fromServer(json);
    QCOMPARE(c.name, name);
    QCOMPARE(c.type, type);
    // The service's record has no status field; a connection it lists counts as connected.
    QCOMPARE(c.status, ConnectionStatus::connected);
    QCOMPARE(c.kestruneCode, QStringLiteral("KSTR-AAAA-BBBB"));
    // The trailing Z makes the time UTC; read as local time, it would shift with the machine's
    // time zone.
    QCOMPARE(c.connectedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
}

void ConnectionsTest::localForm() {
    UserConnection c;
    c.id = QStringLiteral("c1");
    c.userId = QStringLiteral("u1");
    c.name = QStringLiteral("Ann");
    c.kestruneCode = QStringLiteral("KSTR-AAAA-BBBB");
    c.type = ConnectionType::friend_;
    c.status = ConnectionStatus::declined;
    c.connectedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC);
    const QJsonObject json = c.toJson();
    // An email that was not set is written as an explicit null, so the key stays in the record.
    QCOMPARE(json.value(QStringLiteral("email")), QJsonValue(QJsonValue::Null));
    QCOMPARE(json.value(QStringLiteral("type")), QJsonValue("friend"));
    // The time is written in UTC with three digits of milliseconds, even when they are zero.
    QCOMPARE(json.value(QStringLiteral("connectedAt")), QJsonValue("2025-03-01T10:00:00.000Z"));
    const UserConnection back = UserConnection::fromJson(json);
    // Comparing the JSON covers each field the local form writes, without naming them one by one.
    QCOMPARE(back.toJson(), json);

    // Odd values in a local record are tolerated where a fallback exists. An unknown status
    // becomes pending and a null userId becomes empty.
    QJsonObject odd = json;
    odd.insert(QStringLiteral("type"), QStringLiteral("cousin"));
    odd.insert(QStringLiteral("status"), QStringLiteral("maybe"));
    odd.insert(QStringLiteral("userId"), QJsonValue::Null);
    const UserConnection read = UserConnection::fromJson(odd);
    // The fallback here is friend, whereas fromServer falls back to family. The two readers are
    // not interchangeable.
    QCOMPARE(read.type, ConnectionType::friend_);
    QCOMPARE(read.status, ConnectionStatus::pending);
    QVERIFY(read.userId.isEmpty());
    // The underscore in friend_ is there because friend is a C++ keyword; it must not show up in
    // the text.
    QCOMPARE(connectionTypeText(ConnectionType::friend_), QStringLiteral("ConnectionType.friend"));
    QCOMPARE(connectionStatusText(ConnectionStatus::pending), QStringLiteral("ConnectionStatus.pending"));

    // Time and name have no fallback: a record with an unreadable one is refused with a
    // FormatError.
    odd.insert(QStringLiteral("connectedAt"), QStringLiteral("soon"));
    QVERIFY_THROWS_EXCEPTION(FormatError, UserConnection::fromJson(odd));
    // The good time is put back first, so that the second FormatError can come from the name
    // alone.
    odd.insert(QStringLiteral("connectedAt"), json.value(QStringLiteral("connectedAt")));
    odd.insert(QStringLiteral("name"), 3);
    QVERIFY_THROWS_EXCEPTION(FormatError, UserConnection::fromJson(odd));
}

// ---------------------------------------------------------------------------
// The list

void ConnectionsTest::listStartsLocalThenFollowsTheService() {
    FakeService fake(FakeService::Fallback::NotFound);
    // The delay keeps the service's answer back, so that the local list and the fetched one are
    // two separate stages.
    fake.replyJson("GET", "/v1/connections", 200,
                   QJsonArray{serverConnection("s1", "Ann", "Mum"), serverConnection("s2", "Bo", "", "friend")},
                   {.delay = 200ms});
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn(); // the list is kept in this account's boxes
    UserConnection kept;
    kept.id = QStringLiteral("l1");
    kept.userId = QStringLiteral("u9");
    kept.name = QStringLiteral("Local");
    kept.kestruneCode = QStringLiteral("KSTR-CCCC-DDDD");
    // A second kept record that differs in having no user id. The holder leaves it out on loading,
    // so of the two saved records just "Local" is shown.
    UserConnection noUser = kept;
    noUser.id = QStringLiteral("l2");
    noUser.userId.clear();
    noUser.name = QStringLiteral("Nobody");
    runTask(LocalStorage::saveConnections(QJsonArray{kept.toJson(), noUser.toJson()}));

    // The local copy has to be saved before this read: the holder takes its first state from it,
    // and the next comparison does not wait.
    auto list = app.scope->read(connectionsProvider);
    QCOMPARE(namesOf(list->state()), QStringList{"Local"});
    // The fetched list replaces the local one and is not merged with it, so "Local" is gone.
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(list->state()), (QStringList{"Mum (Ann)", "Bo"}), testsupport::kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(LocalStorage::getConnections().size(), 2, testsupport::kPatienceMs);
    // The stored copy is in the local form, hence fromJson and not fromServer; Bo's kind has
    // become the type.
    QCOMPARE(UserConnection::fromJson(LocalStorage::getConnections().at(1).toObject()).type, ConnectionType::friend_);
}

void ConnectionsTest::failedRefreshKeepsTheList() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyDetail("GET", "/v1/connections", 503, "Resting");
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn(); // the list is kept in this account's boxes
    UserConnection kept;
    kept.id = QStringLiteral("l1");
    kept.userId = QStringLiteral("u9");
    kept.name = QStringLiteral("Local");
    kept.kestruneCode = QStringLiteral("KSTR-CCCC-DDDD");
    runTask(LocalStorage::saveConnections(QJsonArray{kept.toJson()}));
    auto list = app.scope->read(connectionsProvider);
    QVERIFY(fake.waitForRequests(1));
    // The refresh is awaited to its end, so the comparison sees what a failed refresh leaves
    // behind and not the state before it.
    runTask(list->refresh());
    QCOMPARE(namesOf(list->state()), QStringList{"Local"});
}

void ConnectionsTest::addByCodeSendsTheCodeUpperCased() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/connections", 200, QJsonArray{});
    // The reply to connecting holds an id and no name, so "Cy" can reach the list only by another
    // fetch.
    fake.replyJson("POST", "/v1/connections", 200, QJsonObject{{"id", "s7"}});
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    auto list = app.scope->read(connectionsProvider);
    // The first fetch has to be in before the reply is changed below. Otherwise it could pick up
    // the new list, and "Cy" would prove nothing about adding.
    QVERIFY(fake.waitForRequests(1));
    fake.replyJson("GET", "/v1/connections", 200, QJsonArray{serverConnection("s7", "Cy", "", "friend")});
    const QString problem =
        runTask(list->addByCode(QStringLiteral(" kstr-abcd-efgh "), QString(), ConnectionType::friend_));
    QCOMPARE(problem, QString());
    const QList<standin::ReceivedRequest> posts = fake.requests("POST", "/v1/connections");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().json(),
             QJsonValue(QJsonObject{{"code", "KSTR-ABCD-EFGH"}, {"kind", "friend"}, {"label", QJsonValue::Null}}));
    QCOMPARE(namesOf(list->state()), QStringList{"Cy"}); // fetched again
}

void ConnectionsTest::addByCodeRefusesBadCodesWithoutAsking() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/connections", 200, QJsonArray{});
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    auto list = app.scope->read(connectionsProvider);
    QVERIFY(fake.waitForRequests(1));
    // Each code breaks one part of the rule: a 0, a 1, and a group of three. The refusal is
    // returned as text to show, and the count below confirms that no connect request went out.
    for (const QString &code :
         {QStringLiteral("KSTR-ABC0-EFGH"), QStringLiteral("KSTR-1BCD-EFGH"), QStringLiteral("KSTR-ABC-EFGH")})
        QCOMPARE(runTask(list->addByCode(code, QStringLiteral("Gran"), ConnectionType::family)), kFormat);
    QCOMPARE(fake.count("POST", "/v1/connections"), 0);
}

void ConnectionsTest::failedConnectGivesTheDetail() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/connections", 200, QJsonArray{serverConnection("s1", "Ann")});
    fake.replyDetail("POST", "/v1/connections", 404, "No one has that code");
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    auto list = app.scope->read(connectionsProvider);
    // Waiting for "Ann" settles the first fetch, so that the count of one at the end is exact.
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(list->state()), QStringList{"Ann"}, testsupport::kPatienceMs);
    // addByCode catches the failure and returns the service's detail as it stands, without the
    // "ApiError: " that outcomeOf puts before it.
    QCOMPARE(runTask(list->addByCode(QStringLiteral("KSTR-ABCD-EFGH"), QStringLiteral("Gran"), ConnectionType::family)),
             QStringLiteral("No one has that code"));
    QCOMPARE(fake.requests("POST", "/v1/connections").first().json().toObject().value(QStringLiteral("label")),
             QJsonValue("Gran"));
    QCOMPARE(namesOf(list->state()), QStringList{"Ann"});
    QCOMPARE(fake.count("GET", "/v1/connections"), 1); // no refresh after a failure
}

void ConnectionsTest::removeDropsTheConnectionOrFails() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/connections", 200,
                   QJsonArray{serverConnection("s1", "Ann"), serverConnection("s2", "Bo")});
    // The two ids have replies of their own, so one removal fails and the other succeeds on the
    // same list.
    fake.replyDetail("DELETE", "/v1/connections/s1", 500, "Not now");
    fake.reply("DELETE", "/v1/connections/s2", standin::Reply::empty());
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn(); // the list is kept in this account's boxes
    auto list = app.scope->read(connectionsProvider);
    QTRY_COMPARE_WITH_TIMEOUT(list->state().size(), 2, testsupport::kPatienceMs);
    // Unlike addByCode, remove lets the failure out as an exception, which its caller has to
    // handle. The list still holds both connections afterwards.
    QCOMPARE(outcomeOf(list->remove(QStringLiteral("s1"))), QStringLiteral("ApiError: Not now"));
    QCOMPARE(list->state().size(), 2);
    QCOMPARE(outcomeOf(list->remove(QStringLiteral("s2"))), QStringLiteral("ok"));
    // The scripted GET still lists both, so a new fetch would bring "Bo" back. Seeing "Ann" alone
    // shows that remove takes the connection out of the state itself.
    QCOMPARE(namesOf(list->state()), QStringList{"Ann"});
    // The stored copy is written apart from the state, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(LocalStorage::getConnections().size(), 1, testsupport::kPatienceMs);
}

void ConnectionsTest::shareCodeFollowsTheClient() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/connections/me", 200, QJsonObject{{"share_code", "KSTR-2345-6789"}});
    fake.replyJson("POST", "/v1/auth/login", 200,
                   QJsonObject{{"user_id", "u-1"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"token", "tok-1"}});
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    auto code = app.scope->read(shareCodeProvider);
    // Nothing has run since the read, so the holder must still be loading; a wait before this line
    // could miss that stage.
    QVERIFY(code->state().isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(code->state().hasValue(), testsupport::kPatienceMs);
    QCOMPARE(code->state().value, QStringLiteral("KSTR-2345-6789"));

    // A new sign-in: a new client and the code asked again, now with the token.
    fake.replyJson("GET", "/v1/connections/me", 200, QJsonObject{{"share_code", 5}});
    // The changed reply is set before signing in, because the new client asks for the code by
    // itself.
    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));
    auto again = app.scope->read(shareCodeProvider);
    // The scope gives a new holder after the sign-in; one read earlier does not turn into it, so
    // it has to be read again.
    QVERIFY(again != code);
    QTRY_VERIFY_WITH_TIMEOUT(again->state().hasFailed(), testsupport::kPatienceMs);
    // A share code of 5 is a number and not a text. It is reported as a failure and not turned
    // into "5".
    QCOMPARE(failureText(again->state().failure), QStringLiteral("The reply holds no share code."));
    // The code request comes after the login, so it is the last one received and carries the token
    // from the login's reply.
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
}

QTEST_MAIN(ConnectionsTest)
#include "tst_connections.moc"
