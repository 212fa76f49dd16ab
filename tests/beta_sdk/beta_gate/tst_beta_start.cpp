// The start-up gate from the start routine's side, against the stand-in's study
// server: the first run shows the tester-number screen in place of the product; a skip
// runs the product untracked and keeps every later run untracked without a lookup; a
// confirmed number gets the run's tracker before the product's first build, and every
// later run looks the saved number up again.

#include "beta_sdk/beta_sdk.h"
#include "beta_sdk/engagement_tracker.h"
#include "beta_sdk/view/beta_sdk_wrapper.h"
#include "beta_sdk/view/beta_setup_gate.h"
#include "beta_sdk/view/beta_tester_id_screen.h"
#include "core/screens/app_root.h"
#include "core/screens/root_view.h"
#include "fake_service.h"
#include "signin/screens/auth_screen.h"
#include "support/app_fixture.h"
#include "support/ui_helpers.h"

#include <QTest>

using standin::FakeService;
using testsupport::runTask;
namespace ui = testsupport::ui;

namespace {

const QString kCheck = QStringLiteral("/api/v1/beta/testers/check");

struct Start {
    FakeService fake{FakeService::Fallback::StandIn}; // its study routes enrol every JOZ-BTA- number
    testsupport::AppFixture app{fake.baseUrl()};
    std::unique_ptr<QWidget> window;
    int built = 0;
    bool trackedAtBuild = false;

    Start() { runTask(app.secureStore->write(betakeys::apiBaseUrl, fake.origin())); }
    ~Start() {
        rootview::reset();
        window.reset();
        BetaSDK::resetForTests();
    }

    // One start of the application: a fresh window, then startWithBeta.
    // `product`: the root view to run (a plain page that notes whether the run was
    // tracked when it was built, unless given).
    void run(RootViewBuilder product = {}) {
        rootview::reset();
        window = std::make_unique<QWidget>();
        window->resize(480, 900);
        window->setWindowTitle(QStringLiteral("Host window"));
        rootview::setHost(window.get(), {});
        window->show();
        RootViewBuilder builder = [this] {
            ++built;
            trackedAtBuild = BetaSDK::hasTracker();
            auto *product = new QWidget(rootview::hostWindow());
            product->setObjectName(QStringLiteral("product"));
            return product;
        };
        runTask(startWithBeta(product ? std::move(product) : std::move(builder)));
        ui::settle();
    }
    QString root() const { return rootview::current() ? rootview::current()->objectName() : QString(); }
    bool waitForProduct() {
        return ui::waitFor([this] { return root() == QStringLiteral("product"); });
    }
};

} // namespace

class BetaStartTest : public QObject {
    Q_OBJECT

private slots:
    void skipRunsTheProductAndLaterRunsStayUntracked() {
        Start s;
        s.run();
        QCOMPARE(s.root(), QStringLiteral("BetaSetupGate"));
        QCOMPARE(s.window->windowTitle(), QString()); // the gate's application has no title
        QCOMPARE(s.built, 0);
        QVERIFY(ui::hasText(QStringLiteral("Beta Tester Registration")));
        ui::tap(ui::findButton(QStringLiteral("Skip \u2014 I'm not a beta tester")));
        QVERIFY(s.waitForProduct());
        QCOMPARE(s.built, 1);
        QVERIFY(!BetaSDK::hasTracker());
        QCOMPARE(runTask(s.app.secureStore->read(betakeys::promptSeen)), std::optional<QString>("true"));

        // The next start: straight into the product, nothing looked up, nothing tracked.
        s.run();
        QCOMPARE(s.root(), QStringLiteral("product"));
        QCOMPARE(s.built, 2);
        QVERIFY(!BetaSDK::hasTracker());
        QCOMPARE(s.fake.count("GET", kCheck), 0);
        QCOMPARE(runTask(s.app.secureStore->read(betakeys::installationId)), std::nullopt);
    }

    // The keyring holds the writes (its unlock prompt is up) while the confirmed number
    // is being stored, and the tester skips: nothing of the study stays, and the next
    // start is not tracked.
    void skipWhileTheNumberIsBeingStoredKeepsNothing() {
        Start s;
        s.run();
        platform::TestSecureStore &store = *s.app.secureStore;
        store.holdWrites();
        ui::typeInto(ui::findField(QStringLiteral("A1B2")), QStringLiteral("a1b2"));
        ui::tap(ui::findButton(QStringLiteral("Verify & Register")));
        QVERIFY(ui::waitFor([&] { return store.heldWrites() == 1; })); // the tester number
        ui::tap(ui::findButton(QStringLiteral("Skip \u2014 I'm not a beta tester")));
        QVERIFY(ui::waitFor([&] { return store.heldWrites() == 2; })); // the prompt mark
        store.releaseWrites();
        QVERIFY(s.waitForProduct());
        QVERIFY(!BetaSDK::hasTracker());
        QVERIFY(ui::waitFor([&] { return !runTask(store.read(betakeys::testerId)); }));
        QCOMPARE(runTask(store.read(betakeys::agreementNumber)), std::nullopt);
        QCOMPARE(runTask(store.read(betakeys::promptSeen)), std::optional<QString>("true"));

        s.run();
        QCOMPARE(s.root(), QStringLiteral("product"));
        QVERIFY(!BetaSDK::hasTracker());
        QCOMPARE(s.fake.count("GET", kCheck), 1); // the screen's only
    }

    void aConfirmedNumberIsTrackedFromTheFirstBuild() {
        Start s;
        s.run();
        ui::typeInto(ui::findField(QStringLiteral("A1B2")), QStringLiteral("a1b2"));
        ui::tap(ui::findButton(QStringLiteral("Verify & Register")));
        QVERIFY(ui::waitFor([] { return ui::findButton(QStringLiteral("Continue to App")) != nullptr; }));
        ui::tap(ui::findButton(QStringLiteral("Continue to App")));
        QVERIFY(s.waitForProduct());
        QVERIFY(s.trackedAtBuild);
        QCOMPARE(BetaSDK::tracker()->testerId(), QStringLiteral("tester-A1B2"));
        QCOMPARE(BetaSDK::tracker()->apiBaseUrl(), QUrl(s.fake.origin()));

        // The next start looks the saved number up before the product builds.
        BetaSDK::resetForTests();
        s.run();
        QCOMPARE(s.root(), QStringLiteral("product"));
        QVERIFY(s.trackedAtBuild);
        const auto checks = s.fake.requests("GET", kCheck);
        QCOMPARE(checks.size(), 3); // the screen's, the SDK's on continuing, the next start's
        QCOMPARE(checks.last().queryValue("user_id"), QStringLiteral("JOZ-BTA-A1B2"));
    }

    void theApplicationsRootViewIsWrappedForATrackedRun() {
        Start s;
        runTask(BetaStorage::markBetaPromptSeen());
        runTask(BetaStorage::saveTesterId(QStringLiteral("JOZ-BTA-A1B2")));
        s.run(&buildRootView);
        QVERIFY(BetaSDK::hasTracker());
        auto *wrapper = s.window->findChild<BetaSdkWrapper *>();
        QVERIFY(wrapper);
        QVERIFY(qobject_cast<ProductApp *>(wrapper->app()));
        // The page stack's observer is the tracker's: its home route is "/".
        QCOMPARE(BetaSDK::tracker()->currentScreenName(), std::optional<QString>(QStringLiteral("/")));
        QVERIFY(wrapper->findChild<AuthScreen *>()); // the product runs inside it
    }

    void aNumberNoLongerEnrolledRunsUntracked() {
        Start s;
        runTask(BetaStorage::markBetaPromptSeen());
        runTask(BetaStorage::saveTesterId(QStringLiteral("JOZ-BTA-A1B2")));
        s.fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", false}});
        s.run();
        QCOMPARE(s.root(), QStringLiteral("product"));
        QVERIFY(!s.trackedAtBuild);
        QCOMPARE(s.fake.count("GET", kCheck), 1);
    }
};

QTEST_MAIN(BetaStartTest)
#include "tst_beta_start.moc"
