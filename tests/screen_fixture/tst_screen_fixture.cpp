// The shared screen fixture: the screens go before the test doubles they use, which go
// in reverse order; closing screens closes pushed pages and the root; a stored sign-in
// is what the auth provider reads; snack bars read back in the order asked for.

#include "platform/ui/page.h"
#include "platform/ui/snack_bar.h"
#include "signin/auth_state.h"
#include "story/bequora_api.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <memory>

using namespace testsupport::ui;

namespace {

// Writes its name into a shared log when it goes.
class Witness {
public:
    Witness(std::shared_ptr<QStringList> log, QString name) : m_log(std::move(log)), m_name(std::move(name)) {}
    ~Witness() { *m_log << m_name; }
    Witness(const Witness &) = delete;
    Witness &operator=(const Witness &) = delete;

private:
    std::shared_ptr<QStringList> m_log;
    QString m_name;
};

// A page that writes into the log when it is deleted, as a screen releasing its doubles.
class WitnessPage : public platform::ui::Page {
public:
    WitnessPage(std::shared_ptr<QStringList> log, const QString &name) : Page(name), m_witness(std::move(log), name) {}

private:
    Witness m_witness;
};

} // namespace

class TestScreenFixture : public QObject {
    Q_OBJECT

private slots:
    void screensGoBeforeTheHeldDoublesWhichGoLatestFirst() {
        auto log = std::make_shared<QStringList>();
        {
            testsupport::ScreenFixture f;
            f.hold<Witness>(log, QStringLiteral("first double"));
            f.open(new WitnessPage(log, QStringLiteral("screen")));
            f.hold<Witness>(log, QStringLiteral("second double"));
            QVERIFY(log->isEmpty());
        }
        QCOMPARE(*log, (QStringList{"screen", "second double", "first double"}));
    }

    void closeScreensClosesPushedPagesAndTheRoot() {
        testsupport::ScreenFixture f;
        QPointer<QWidget> root = f.setRoot(new platform::ui::Page(QStringLiteral("Root")));
        QPointer<QWidget> first = f.open(new platform::ui::Page(QStringLiteral("First")));
        QPointer<QWidget> second = f.open(new platform::ui::Page(QStringLiteral("Second")));
        QCOMPARE(f.top(), second.data());
        QCOMPARE(f.navigator()->pageCount(), 3);

        f.closeScreens();
        QVERIFY(f.waitUntil([&] { return !root && !first && !second; }));
        QCOMPARE(f.navigator()->pageCount(), 1);
        QVERIFY(!f.top<platform::ui::Page>());
    }

    void signInIsWhatTheAuthProviderReads() {
        testsupport::ScreenFixture f;
        const AuthState stored = f.signIn(QStringLiteral("tok-9"));
        const AuthState read = f.app->auth()->state();
        QVERIFY(read.isLoggedIn);
        QCOMPARE(read.userId, QStringLiteral("user-1"));
        QVERIFY(read == stored); // compared without printing the token
    }

    void signInToStandInGivesATokenTheStandInAccepts() {
        testsupport::ScreenFixture f({.fallback = standin::FakeService::Fallback::StandIn});
        const standin::Account &account = f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        const AuthState read = f.app->auth()->state();
        QCOMPARE(read.userId, account.userId);
        // The stand-in answers its own route for this account (it refuses unknown tokens).
        const QJsonObject profile = testsupport::runTask(f.app->scope->read(bequoraApiProvider)->profile());
        QCOMPARE(f.fake.count(), 1);
        QVERIFY(f.fake.lastRequest().hasHeader("Authorization"));
        QVERIFY(!profile.isEmpty());
    }

    void snackBarsReadInTheOrderAskedFor() {
        testsupport::ScreenFixture f;
        auto *page = f.open(new platform::ui::Page(QStringLiteral("Page")));
        platform::ui::showSnackBar(page, QStringLiteral("One"));
        platform::ui::showSnackBar(page, QStringLiteral("Two"));
        platform::ui::showSnackBar(page, QStringLiteral("Three"));
        QCOMPARE(f.snackBars(), QStringList{"One"}); // the others wait their turn
        QCOMPARE(f.requestedSnackBars(), (QStringList{"One", "Two", "Three"}));
    }
};

QTEST_MAIN(TestScreenFixture)
#include "tst_screen_fixture.moc"
