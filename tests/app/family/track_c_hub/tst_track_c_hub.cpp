// The family-and-memory hub: the badge of the waiting questions (none for 0, "12" for a
// queue of 12), "Simple view" only in the supported phase, the first drawing before the
// values arrive, the ten tiles and the screen each opens (the values reload when it
// closes), "Look back" for the signed-in user, pull-to-refresh, a service that cannot be
// reached (all tiles, no badge, no message), and the hub closed while it loads.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/screens/family_graph_screen.h"
#include "family/screens/family_prompts_screen.h"
#include "family/screens/group_activities_screen.h"
#include "family/screens/health_history_screen.h"
#include "family/screens/look_back_screens.h"
#include "family/screens/memory_screens.h"
#include "family/screens/track_c_hub_screen.h"
#include "family/screens/wellbeing_screens.h"
#include "kit/loading_body.h"
#include "kit/loading_page.h"
#include "kit/widgets.h"
#include "memories/screens/connections_screen.h"
#include "platform/ui/refresh_area.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace testsupport::ui;

namespace {

// A GET on this path stands for one load of the hub in `loads()`. The questions screen asks for
// the same path, so once that screen has been open the count covers both.
const QString kQueue = QStringLiteral("/v1/bequora/family-prompts/queue");
const QString kUi = QStringLiteral("/v1/bequora/memory/ui");

// The titles double as keys for `tile()`. Their order matters: the rows of
// tilesOpenTheirScreenAndTheHubReloadsOnReturn_data pair `kTiles.at(i)` with a screen by position,
// so a title moved here must be moved there too.
const QStringList kTiles{"Questions from family",        "Family quests", "Connections",
                         "Family tree & shared stories", "Look back",     "Memory game",
                         "Family health history",        "Wellbeing",     "People I care for",
                         "Memory support settings"};

// Builds a queue with distinct ids: `queueOf(3)` holds fp-0, fp-1 and fp-2, and `queueOf(0)` is an
// empty array, not null. The badge tests depend on the number of entries, as all of them carry the
// same framing.
QJsonArray queueOf(int n) {
    QJsonArray q;
    for (int i = 0; i < n; ++i) q.append(QJsonObject{{"id", QStringLiteral("fp-%1").arg(i)}, {"framing", "Why?"}});
    return q;
}

// The fixture for one hub with scripted replies. A test signs in, calls `serve()` and then
// `start()`; it may call `serve()` again later to change what the next load receives.
class HubApp : public testsupport::ScreenFixture {
public:
    HubApp() : ScreenFixture(Options{.windowSize = QSize(600, 1400)}) {}

    // Sets the answers to both requests of a load together. The default phase is "active", under
    // which no "Simple view" tile is expected, so tests about the badge need not mention the
    // phase.
    void serve(int waiting, const QJsonObject &config = QJsonObject{{"phase", "active"}}) {
        fake.replyJson("GET", kQueue, 200, queueOf(waiting));
        fake.replyJson("GET", kUi, 200, config);
    }
    // Opens the hub and returns it once its first load has ended, well or badly. The replies must
    // be set beforehand, because opening the screen is what sends the requests.
    TrackCHubScreen *start() {
        auto *s = open(new TrackCHubScreen);
        // QVERIFY leaves the enclosing function with a plain `return`, which a function returning
        // a pointer cannot have, hence the lambda called on the spot. A failure is recorded, yet
        // `start()` itself goes on and still returns the screen. The counts are tested with >=
        // because a dropped request may be sent more than once.
        [&] { QVERIFY(waitUntil([&] { return loads() >= 1 && fake.count("GET", kUi) >= 1; })); }();
        // Their replies handled: the values stored, or the failure taken.
        [&] { QVERIFY(family_tests::clientCaughtUp(*this)); }();
        return s;
    }
    // Counts requests that have arrived, not loads that have finished, so a test that needs the
    // values must still wait for them.
    int loads() const { return fake.count("GET", kQueue); }
    // Gives an empty string when there is no badge, which lets a wait compare with "" instead of
    // handling a null pointer. An empty badge would look the same, so theBadgeShowsTheWaitingCount
    // checks the pointer as well.
    QString badgeOf(TrackCHubScreen *s) const { return s->badge() ? s->badge()->text() : QString(); }
};

} // namespace

// Tests that open a hub build their own fixture as a local variable, so scripted replies and
// request counts do not carry over from one test or data row to the next.
class TestTrackCHub : public QObject {
    Q_OBJECT

private slots:
    void badgeTexts_data() {
        QTest::addColumn<int>("waiting");
        // The column is optional because "no badge" is a result of its own: 0 must give no value
        // at all, neither "0" nor an empty text.
        QTest::addColumn<std::optional<QString>>("badge");
        QTest::newRow("none") << 0 << std::optional<QString>();
        QTest::newRow("one") << 1 << std::optional<QString>("1");
        QTest::newRow("twelve") << 12 << std::optional<QString>("12");
    }
    void badgeTexts() {
        QFETCH(int, waiting);
        QFETCH(std::optional<QString>, badge);
        QCOMPARE(TrackCHubScreen::badgeText(waiting), badge);
    }

    void theBadgeShowsTheWaitingCount_data() {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("badge"); // empty: none shown
        QTest::newRow("a queue of 12") << 12 << "12";
        QTest::newRow("a queue of 1") << 1 << "1";
        QTest::newRow("an empty queue") << 0 << "";
    }
    void theBadgeShowsTheWaitingCount() {
        QFETCH(int, waiting);
        QFETCH(QString, badge);
        HubApp a;
        a.signIn();
        a.serve(waiting);
        auto *s = a.start();
        // For the empty queue this holds before any reply as well. It is the wait inside `start()`
        // that makes the row meaningful, since the reply has been handled by then.
        QVERIFY(a.waitUntil([&] { return s->waitingCount() == waiting; }));
        QVERIFY(a.waitUntil([&] { return a.badgeOf(s) == badge; }));
        // Tells a missing badge from one with an empty text, which `badgeOf()` cannot do.
        QCOMPARE(s->badge() != nullptr, !badge.isEmpty());
        // The badge has to sit inside the tile of the questions, not merely somewhere on the hub.
        if (s->badge()) QVERIFY(s->tile(QStringLiteral("Questions from family"))->isAncestorOf(s->badge()));
    }

    void simpleViewOnlyInTheSupportedPhase_data() {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<bool>("shown");
        QTest::newRow("supported") << QJsonObject{{"phase", "supported"}} << true;
        QTest::newRow("active") << QJsonObject{{"phase", "active"}} << false;
        // The reply is a valid object that lacks the key, so this row covers the fallback to
        // "active" rather than a failed request.
        QTest::newRow("no phase") << QJsonObject{{"ui", QJsonObject{}}} << false;
        // The phase is compared exactly: a capital letter makes it a different phase, and the tile
        // stays away.
        QTest::newRow("another phase") << QJsonObject{{"phase", "Supported"}} << false;
    }
    void simpleViewOnlyInTheSupportedPhase() {
        QFETCH(QJsonObject, config);
        QFETCH(bool, shown);
        HubApp a;
        a.signIn();
        a.serve(0, config);
        auto *s = a.start();
        // With `shown` false the condition can hold at once; it counts as proof because `start()`
        // has already waited for the config to be handled.
        QVERIFY(a.waitUntil([&] { return (s->simpleViewTile() != nullptr) == shown; }));
        QCOMPARE(s->simpleViewTile() != nullptr, shown);
        if (!config.contains("phase")) QCOMPARE(s->phase(), QStringLiteral("active"));
        if (shown) {
            QVERIFY(hasText(QStringLiteral("Big buttons, one thing at a time"), s));
            tap(s->simpleViewTile());
            QVERIFY(a.waitUntil([&] { return a.top<SupportedHomeScreen>() != nullptr; }));
        }
    }

    void firstDrawnWithoutTheValues() {
        HubApp a;
        a.signIn();
        a.fake.replyJson("GET", kQueue, 200, queueOf(3), {.held = true});
        a.fake.replyJson("GET", kUi, 200, QJsonObject{{"phase", "supported"}}, {.held = true});
        auto *s = a.open(new TrackCHubScreen);
        // Two held requests at the same moment show that the hub sends both without waiting for
        // the first reply. Nothing has been answered yet, so the checks that follow see the hub
        // with its starting values.
        QVERIFY(a.waitUntil([&] { return a.fake.heldCount() == 2; }));
        for (const QString &title : kTiles) QVERIFY2(s->tile(title), qPrintable(title));
        QVERIFY(!s->badge());
        QVERIFY(!s->simpleViewTile());
        a.fake.releaseHeld();
        // The same screen takes up the values once they arrive: three questions give "3", and the
        // phase adds the extra tile without the hub being opened again.
        QVERIFY(a.waitUntil([&] { return a.badgeOf(s) == QStringLiteral("3") && s->simpleViewTile(); }));
    }

    void anUnreachableServiceLeavesTheTilesAndSaysNothing_data() {
        QTest::addColumn<bool>("queueFails");
        QTest::addColumn<bool>("configFails");
        QTest::newRow("both fail") << true << true;
        QTest::newRow("the queue fails") << true << false;
        QTest::newRow("the config fails") << false << true;
    }
    void anUnreachableServiceLeavesTheTilesAndSaysNothing() {
        QFETCH(bool, queueFails);
        QFETCH(bool, configFails);
        HubApp a;
        a.signIn();
        // The request that does not fail answers with something other than the starting value, 4
        // questions or "supported". Were the hub to keep half a load, the checks below would see 4
        // instead of 0, or "supported" instead of "active".
        if (queueFails) a.fake.dropConnection("GET", kQueue);
        else a.fake.replyJson("GET", kQueue, 200, queueOf(4));
        if (configFails) a.fake.dropConnection("GET", kUi);
        else a.fake.replyJson("GET", kUi, 200, QJsonObject{{"phase", "supported"}});
        auto *s = a.start();
        // A dropped request is tried again by the network layer, so the first load may
        // still be out: one of the hub's own loads, failing the same way, is awaited to
        // its end.
        testsupport::runTask(s->load());
        for (const QString &title : kTiles) QVERIFY2(s->tile(title), qPrintable(title));
        // Either failure leaves both values as they were.
        QCOMPARE(s->waitingCount(), 0);
        QCOMPARE(s->phase(), QStringLiteral("active"));
        QVERIFY(!s->badge());
        QVERIFY(!s->simpleViewTile());
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    void tilesOpenTheirScreenAndTheHubReloadsOnReturn_data() {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QByteArray>("screen");
        // Screens are named by class so that one test body can serve rows of different types.
        // `className()` includes the namespace, as for the connections screen, and taking it from
        // the type means a renamed class cannot leave a stale text here.
        const QList<QPair<QString, QByteArray>> rows{
            {kTiles.at(0), FamilyPromptsScreen::staticMetaObject.className()},
            {kTiles.at(1), GroupActivitiesScreen::staticMetaObject.className()},
            {kTiles.at(2), kestrune::ConnectionsScreen::staticMetaObject.className()},
            {kTiles.at(3), FamilyGraphScreen::staticMetaObject.className()},
            {kTiles.at(4), ReminiscenceScreen::staticMetaObject.className()},
            {kTiles.at(5), RecallScreen::staticMetaObject.className()},
            {kTiles.at(6), HealthHistoryScreen::staticMetaObject.className()},
            {kTiles.at(7), WellbeingScreen::staticMetaObject.className()},
            {kTiles.at(8), CaringForScreen::staticMetaObject.className()},
            {kTiles.at(9), MemorySettingsScreen::staticMetaObject.className()},
        };
        for (const auto &[tile, screen] : rows) QTest::newRow(qPrintable(tile)) << tile << screen;
    }
    void tilesOpenTheirScreenAndTheHubReloadsOnReturn() {
        QFETCH(QString, tile);
        QFETCH(QByteArray, screen);
        HubApp a;
        a.signIn();
        a.serve(2);
        auto *s = a.start();
        QVERIFY(a.waitUntil([&] { return a.badgeOf(s) == QStringLiteral("2"); }));
        tap(s->tile(tile));
        // The count exceeds 2 once a page lies on top of the hub; until then `currentPage()` would
        // still be the hub itself.
        QVERIFY(a.waitUntil([&] { return a.navigator()->pageCount() > 2; }));
        QWidget *page = a.navigator()->currentPage();
        QCOMPARE(QByteArray(page->metaObject()->className()), screen);
        // The page's own load (the questions screen asks for the queue too) is in.
        auto *loading = qobject_cast<LoadingPage *>(page);
        // The game page reports its progress through `isFetching()`, other loading pages through
        // `isLoading()`, and a page that is no LoadingPage has nothing to wait for, so the
        // condition below picks among the three.
        auto *game = qobject_cast<RecallScreen *>(page);
        QVERIFY(a.waitUntil([&] { return game ? !game->isFetching() : !loading || !loading->isLoading(); }));
        QVERIFY(family_tests::clientCaughtUp(a));
        // Taken after the opened page has finished its own requests. The questions screen has
        // added to the count by now, so the reload on return is measured from here and not from a
        // fixed number.
        const int loadsWhileOpen = a.loads();
        // An answered question lowers the badge once the hub reloads.
        a.serve(1);
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(a.waitUntil([&] { return a.loads() == loadsWhileOpen + 1; }));
        QVERIFY(a.waitUntil([&] { return a.badgeOf(s) == QStringLiteral("1"); }));
    }

    void lookBackIsForTheSignedInUser_data() {
        QTest::addColumn<QString>("userId");
        QTest::newRow("signed in") << "user-1";
        QTest::newRow("signed in without an id") << "";
    }
    void lookBackIsForTheSignedInUser() {
        QFETCH(QString, userId);
        HubApp a;
        AuthState state;
        // The state is built by hand because one row needs a user who is signed in and has a
        // token, yet has an empty id.
        state.isLoggedIn = true;
        state.userId = userId;
        state.token = QStringLiteral("tok-1");
        a.signIn(state);
        a.serve(0);
        auto *s = a.start();
        tap(s->tile(QStringLiteral("Look back")));
        QVERIFY(a.waitUntil([&] { return a.top<ReminiscenceScreen>() != nullptr; }));
        auto *look = a.top<ReminiscenceScreen>();
        QCOMPARE(look->title(), QStringLiteral("Remembering")); // no name, normal text
        QVERIFY(a.waitUntil([&] { return !look->isLoading(); }));
        // Requests are picked by the prefix and then compared in full, so a request for another
        // user's id is counted and fails, rather than being overlooked.
        int asked = 0;
        for (const auto &r : a.fake.requests())
            if (r.path.startsWith(QStringLiteral("/v1/bequora/memory/reminiscence"))) {
                ++asked;
                QCOMPARE(r.path, QStringLiteral("/v1/bequora/memory/reminiscence/") + userId);
            }
        // An empty id is never sent: the client refuses it before any request.
        QCOMPARE(asked, userId.isEmpty() ? 0 : 1);
    }

    void pullToRefreshReloadsBoth() {
        HubApp a;
        a.signIn();
        a.serve(0);
        auto *s = a.start();
        // The new answers are set after the first load has ended, so "5" and the extra tile can
        // come only from the refresh.
        a.serve(5, QJsonObject{{"phase", "supported"}});
        testsupport::runTask(s->refreshArea()->refresh());
        QVERIFY(a.waitUntil([&] { return a.badgeOf(s) == QStringLiteral("5") && s->simpleViewTile(); }));
        // One request of each kind from opening and one from the refresh: a pull must ask again
        // for the config as well as the queue.
        QCOMPARE(a.loads(), 2);
        QCOMPARE(a.fake.count("GET", kUi), 2);
    }

    // Against the stand-in service, as on a local run: every tile opens a screen that
    // loads without a failure.
    void everyTileWorksAgainstTheStandIn_data() {
        QTest::addColumn<QString>("tile");
        for (const QString &tile : kTiles) QTest::newRow(qPrintable(tile)) << tile;
    }
    void everyTileWorksAgainstTheStandIn() {
        QFETCH(QString, tile);
        testsupport::ScreenFixture f(
            {.windowSize = QSize(600, 1400), .fallback = standin::FakeService::Fallback::StandIn});
        f.signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
        auto *s = f.open(new TrackCHubScreen);
        QVERIFY(f.waitUntil([&] { return f.fake.count("GET", kUi) == 1; }));
        tap(s->tile(tile));
        QVERIFY(f.waitUntil([&] { return f.navigator()->pageCount() > 2; }));
        auto *page = qobject_cast<LoadingPage *>(f.navigator()->currentPage());
        if (!page) return;                               // the connections place-holder loads nothing
        auto *game = qobject_cast<RecallScreen *>(page); // it fetches questions, not a load
        QVERIFY(f.waitUntil([&] { return game ? !game->isFetching() : !page->isLoading(); }));
        QVERIFY(family_tests::clientCaughtUp(f)); // every reply so far handled
        // Null when the page loaded well. It is read after the replies are handled, as a label
        // looked up earlier could miss a failure still on its way.
        const QLabel *failure = page->loadingBody()->failureLabel();
        // A new account has no story for the game to ask about: the service says so.
        if (game && failure)
            QVERIFY2(failure->text().startsWith(QStringLiteral("Tell a story")), qPrintable(failure->text()));
        else QVERIFY2(!failure, qPrintable(failure ? failure->text() : QString()));
        QCOMPARE(f.requestedSnackBars(), QStringList{});
    }

    void closingMidLoad() {
        HubApp a;
        a.signIn();
        // One late reply is a success and the other a failure, so both outcomes reach a hub that
        // no longer exists.
        a.fake.replyJson("GET", kQueue, 200, queueOf(2), {.held = true});
        a.fake.replyDetail("GET", kUi, 500, QStringLiteral("Late."), {.held = true});
        QPointer<QWidget> s = a.open(new TrackCHubScreen);
        QVERIFY(a.waitUntil([&] { return a.fake.heldCount() == 2; }));
        a.closeScreens();
        // The replies are released only after the widget is really destroyed; released sooner,
        // they could still find it alive and the test would miss the case it is for.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld();
        QVERIFY(family_tests::clientCaughtUp(a)); // the late replies were handled
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

QTEST_MAIN(TestTrackCHub)
#include "tst_track_c_hub.moc"
