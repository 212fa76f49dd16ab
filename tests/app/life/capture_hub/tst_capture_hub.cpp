// The "Your life, in order" hub: each tile pushes its own screen (in the order of the
// list), going back returns to the same hub with its tiles, and opening the hub sends
// no request of its own.
#include "fake_service.h"
#include "kit/widgets.h"
#include "life/screens/capture_hub_screen.h"
#include "platform/ui/navigator.h"
#include "story/screens/bequora_screens.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QPointer>
#include <QTest>

using namespace testsupport::ui;

namespace {

// The tiles in the order they are listed, and the title of the screen each opens.
const QList<std::pair<QString, QString>> kTiles = {
    {QStringLiteral("Life timeline"), QStringLiteral("Your life timeline")},
    {QStringLiteral("What's told, what's missing"), QStringLiteral("What's told, what's missing")},
    {QStringLiteral("Getting the order right"), QStringLiteral("Getting the order right")},
    {QStringLiteral("Bring in your records"), QStringLiteral("Bring in your records")},
    {QStringLiteral("Your voice"), QStringLiteral("Your voice")},
    {QStringLiteral("Interviews by phone"), QStringLiteral("Interviews by phone")},
};

class HubApp : public testsupport::ScreenFixture {
public:
    HubApp() : ScreenFixture(Options{.windowSize = QSize(480, 1000)}) { signIn(); }
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestCaptureHub : public QObject {
    Q_OBJECT

private slots:
    void listsTheSixTilesInOrder() {
        HubApp a;
        auto *hub = a.open(qobject_cast<CaptureHubScreen *>(bequora_screens::captureHub()));
        QVERIFY(hub);
        QCOMPARE(hub->title(), QStringLiteral("Your life, in order"));
        QStringList shown;
        int lastY = -1;
        for (const auto &[tile, screen] : kTiles) {
            ListTile *t = hub->tile(tile);
            QVERIFY2(t, qPrintable(tile));
            QVERIFY(t->isVisible());
            QVERIFY(!t->subtitleLabel()->text().isEmpty());
            const int y = t->mapTo(hub, QPoint(0, 0)).y();
            QVERIFY2(y > lastY, qPrintable(tile));
            lastY = y;
        }
    }

    void eachTileOpensItsScreenAndBackFindsTheHub_data() {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("screen");
        for (const auto &[tile, screen] : kTiles) QTest::newRow(qPrintable(tile)) << tile << screen;
    }
    void eachTileOpensItsScreenAndBackFindsTheHub() {
        QFETCH(QString, tile);
        QFETCH(QString, screen);
        HubApp a;
        QPointer<CaptureHubScreen> hub = a.open(new CaptureHubScreen);
        tap(hub->tile(tile));
        QVERIFY(a.waitUntil([&] { return a.top() != hub.data(); }));
        auto *opened = a.top<platform::ui::Page>();
        QVERIFY(opened);
        QCOMPARE(opened->title(), screen);

        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return a.top() == hub.data(); }));
        QVERIFY(hub);
        for (const auto &entry : kTiles) QVERIFY(hub->tile(entry.first));
    }

    void openingTheHubSendsNoRequest() {
        HubApp a;
        a.open(new CaptureHubScreen);
        // A request the hub started as it opened has been answered by now.
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count(), 0);
    }
};

QTEST_MAIN(TestCaptureHub)
#include "tst_capture_hub.moc"
