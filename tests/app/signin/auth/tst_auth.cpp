/*
 * Checks signing in, registering, signing out and the stored record against a fake HTTP service,
 * with no window. A test sets the fake's reply first, gives its base URL to the application
 * fixture, then runs a task of the auth notifier to its end. After that it compares three places
 * that must agree: the notifier's state, the record in LocalStorage and the request the fake
 * received. LocalStorage, the secure store and the current product are static, so what one test
 * leaves there is what the next one meets.
 */
#include "core/failures.h"
#include "fake_service.h"
#include "support/app_fixture.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QTest>

using testsupport::AppFixture;
using testsupport::runTask;

namespace {

// Expected when the connection fails and also when an error reply carries no readable detail.
const QString noConnection = QStringLiteral("Could not reach Kestrune. Check your connection.");

// A complete reply, used for login and register alike. Its name and e-mail are the members a reply
// may lack.
QJsonObject loginReply() {
    return QJsonObject{{"user_id", "u-1"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"token", "tok-1"}};
}

// The failure text of a sign-in, or "<other>" for a failure that is not an AuthException.
QString signInFailure(AuthNotifier &auth) {
    try {
        runTask(auth.signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));
    } catch (const AuthException &e) {
        return e.detail();
    } catch (...) {
        return QStringLiteral("<other>");
    }
    return QStringLiteral("<none>");
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data". Where a test
// has a fake, it is declared before the fixture: locals are destroyed in reverse order, so the
// service outlives the application that talks to it.
class TestAuth : public QObject {
    Q_OBJECT

private slots:
    void signInStoresTheStateAndSendsOnlyXApp() {
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, loginReply());
        AppFixture app(fake.baseUrl());

        runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));

        const AuthState s = app.auth()->state();
        QVERIFY(s.isLoggedIn);
        QCOMPARE(s.userId, QStringLiteral("u-1"));
        QCOMPARE(s.token, QStringLiteral("tok-1"));
        const auto sent = fake.lastRequest();
        QCOMPARE(sent.header("X-App"), QByteArray("bequora"));
        QVERIFY(!sent.hasHeader("Authorization"));
        // The whole object is compared, so an extra member in the body fails as a missing one
        // does.
        QCOMPARE(sent.json().toObject(), (QJsonObject{{"email", "ada@example.org"}, {"password", "secret-pass"}}));
        QCOMPARE(LocalStorage::getAuth()->value("token").toString(), QStringLiteral("tok-1"));
    }

    void replyWithOnlyIdAndTokenStoresNulls() {
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, QJsonObject{{"user_id", "u-2"}, {"token", "t"}});
        AppFixture app(fake.baseUrl());

        runTask(app.auth()->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));

        QVERIFY(app.auth()->state().isLoggedIn);
        QVERIFY(app.auth()->state().userName.isEmpty());
        const QJsonObject stored = *LocalStorage::getAuth();
        // The count catches a key too many; the checks below catch a key left out.
        QCOMPARE(stored.keys().size(), 6);
        // isNull() holds only for a stored null. A missing key reads as Undefined and would fail
        // here, so this shows that the key is written even though the reply had no name.
        QVERIFY(stored.value("userName").isNull());
        QVERIFY(stored.value("email").isNull());
        QVERIFY(stored.value("kestruneCode").isNull());
        QCOMPARE(stored.value("isLoggedIn"), QJsonValue(true));
    }

    void replyMissingRequiredMemberLeavesUserSignedOut_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("no token") << QJsonObject{{"user_id", "u"}};
        QTest::newRow("no user_id") << QJsonObject{{"token", "t"}};
        // A number is not turned into text: 5 counts as no token.
        QTest::newRow("token not text") << QJsonObject{{"user_id", "u"}, {"token", 5}};
    }
    void replyMissingRequiredMemberLeavesUserSignedOut() {
        QFETCH(QJsonObject, reply);
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, reply);
        AppFixture app(fake.baseUrl());

        // The status is 200, so this is no refusal with a text to show, but a failure of another
        // type. Neither the state nor the storage may keep half a sign-in.
        QCOMPARE(signInFailure(*app.auth()), QStringLiteral("<other>"));
        QVERIFY(!app.auth()->state().isLoggedIn);
        QVERIFY(!LocalStorage::getAuth().has_value());
    }

    // The texts themselves are the sign-in policy's rows in the web client frame's
    // table; here: sign-in raises them and the user stays signed out.
    void failureTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text detail") << 400 << QByteArray(R"({"detail":"Wrong e-mail or password"})")
                                     << QStringLiteral("Wrong e-mail or password");
        // The service did answer here, but HTML holds no detail to show, so the text is the one
        // for a lost connection.
        QTest::newRow("html body") << 502 << QByteArray("<html>bad gateway</html>") << noConnection;
    }
    void failureTexts() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        standin::FakeService fake;
        fake.reply("POST", "/v1/auth/login",
                   standin::Reply::text(status, body, body.startsWith('{') ? "application/json" : "text/html"));
        AppFixture app(fake.baseUrl());

        QCOMPARE(signInFailure(*app.auth()), expected);
        QVERIFY(!app.auth()->state().isLoggedIn);
    }

    void noAnswerAtAllIsNoConnection() {
        AppFixture app(QStringLiteral("http://127.0.0.1:1/v1")); // nothing listens there
        QCOMPARE(signInFailure(*app.auth()), noConnection);
    }

    // An array is valid JSON with status 200, yet it fails like a reply with a missing member, not
    // like an error status.
    void nonObjectReplyIsNotAnAuthException() {
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, QJsonArray{1, 2});
        AppFixture app(fake.baseUrl());
        QCOMPARE(signInFailure(*app.auth()), QStringLiteral("<other>"));
    }

    void registerBody_data() {
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QJsonValue>("storedUserId"); // undefined: no stored record
        QTest::addColumn<QJsonObject>("expectedExtra");
        QTest::newRow("no invite, no record") << QString() << QJsonValue(QJsonValue::Undefined) << QJsonObject{};
        QTest::newRow("invite") << QStringLiteral("ABC-1") << QJsonValue(QJsonValue::Undefined)
                                << QJsonObject{{"invite_code", "ABC-1"}};
        // The id of an earlier record goes along as the device id. The two rows below send none:
        // one id starts with "kestrune:", the other is a number.
        QTest::newRow("device id") << QString() << QJsonValue("dev-77") << QJsonObject{{"bequora_device_id", "dev-77"}};
        QTest::newRow("kestrune id") << QString() << QJsonValue("kestrune:42") << QJsonObject{};
        QTest::newRow("id not text") << QString() << QJsonValue(12) << QJsonObject{};
    }
    void registerBody() {
        QFETCH(QString, invite);
        QFETCH(QJsonValue, storedUserId);
        QFETCH(QJsonObject, expectedExtra);
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/register", 200, loginReply());
        AppFixture app(fake.baseUrl());
        // Saved before registering, since the request body depends on the record found at that
        // moment.
        if (!storedUserId.isUndefined())
            runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", false}, {"userId", storedUserId}}));

        runTask(app.auth()->registerUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                         QStringLiteral("12345678"), invite));

        QJsonObject expected{{"name", "Ada"}, {"email", "ada@example.org"}, {"password", "12345678"}};
        // The "invite" row, for example, expects four members: the three fixed ones and
        // invite_code. A row with no extra proves that the optional keys are left out, not sent
        // empty.
        for (auto it = expectedExtra.begin(); it != expectedExtra.end(); ++it) expected.insert(it.key(), it.value());
        const auto sent = fake.lastRequest();
        QCOMPARE(sent.json().toObject(), expected);
        QCOMPARE(sent.header("X-App"), QByteArray("bequora"));
        QVERIFY(!sent.hasHeader("Authorization"));
        QVERIFY(app.auth()->state().isLoggedIn);
    }

    void kestruneProductSendsItsOwnAppId() {
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, loginReply());
        AppFixture app(fake.baseUrl(), Product::kestrune);
        runTask(app.auth()->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));
        QCOMPARE(fake.lastRequest().header("X-App"), QByteArray("kestrune"));
        // The product is set for the whole process, so it is put back for the tests that follow.
        ProductConfig::setCurrent(Product::bequora);
    }

    void storedStateDecidesTheStart_data() {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << QJsonObject{{"isLoggedIn", true}, {"userId", "u"}, {"token", "t"}} << true;
        QTest::newRow("empty token") << QJsonObject{{"isLoggedIn", true}, {"userId", "u"}, {"token", ""}} << false;
        QTest::newRow("no token") << QJsonObject{{"isLoggedIn", true}, {"userId", "u"}} << false;
        // The text "true" is not the JSON value true, so even with a token this record signs
        // nobody in.
        QTest::newRow("flag not true") << QJsonObject{{"isLoggedIn", "true"}, {"token", "t"}} << false;
    }
    void storedStateDecidesTheStart() {
        QFETCH(QJsonObject, stored);
        QFETCH(bool, signedIn);
        AppFixture app;
        // Saved before the test first asks for the notifier, whose state must come from this
        // record, as no sign-in runs here.
        runTask(LocalStorage::saveAuth(stored));
        const AuthState s = app.auth()->state();
        QCOMPARE(s.isLoggedIn, signedIn);
        // The last row has no userId, so both sides are empty text there.
        QCOMPARE(s.userId, stored.value("userId").toString()); // other fields are still read
    }

    void signOutClearsTheRecordAndRebuildsClients() {
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, loginReply());
        AppFixture app(fake.baseUrl());
        // Stands for a client built with the token: watching authProvider makes it stale when the
        // auth state changes.
        platform::Provider<std::shared_ptr<QString>> clientProvider(QStringLiteral("client"), [](platform::Ref &ref) {
            return std::make_shared<QString>(ref.watch(authProvider)->state().token);
        });

        runTask(app.auth()->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));
        // This read matters for the last check: it makes the provider build and keep a value with
        // "tok-1". Without it, the read after signing out would be the first, and would prove
        // nothing about rebuilding.
        QCOMPARE(*app.scope->read(clientProvider), QStringLiteral("tok-1"));

        runTask(app.auth()->signOut());
        QVERIFY(!app.auth()->state().isLoggedIn);
        QVERIFY(!LocalStorage::getAuth().has_value());
        QCOMPARE(*app.scope->read(clientProvider), QString());
    }

    void stateSurvivesARestart() {
        standin::FakeService fake;
        fake.replyJson("POST", "/v1/auth/login", 200, loginReply());
        // The directory and the store live outside the block below, as disk and key store outlive
        // a process.
        QTemporaryDir keep;
        auto store = std::make_shared<platform::TestSecureStore>();
        {
            AppFixture app(fake.baseUrl());
            app.secureStore = store;
            // The shared store has to be in place, and the storage the fixture set up dropped,
            // before init opens the kept directory. Otherwise the sign-in would be written where
            // the second start does not look.
            platform::SecureStore::setInstance(store);
            LocalStorage::resetForTests();
            runTask(LocalStorage::init(keep.path()));
            runTask(app.auth()->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));
        }
        // The first application is gone here; only the store and the directory carry over to the
        // second start.
        platform::SecureStore::setInstance(store);
        runTask(LocalStorage::init(keep.path()));
        // A new scope builds a new notifier, so "Ada" can only come from the stored record.
        platform::ProviderScope scope;
        QVERIFY(scope.read(authProvider)->state().isLoggedIn);
        QCOMPARE(scope.read(authProvider)->state().userName, QStringLiteral("Ada"));
        // The static storage lets go of the directory before it is deleted at the end of the test.
        LocalStorage::resetForTests();
        platform::SecureStore::setInstance(nullptr);
    }
};

// No widgets are used, so a QCoreApplication will do; it still gives the network replies an event
// loop.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
