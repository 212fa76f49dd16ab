// The tools menu: each of its six tiles pushes its own screen (in the order of the
// list), going back returns to the same menu with its tiles, and opening the menu
// sends no request of its own; the story hub's tile opens it.
#include "fake_service.h"
#include "kit/widgets.h"
#include "platform/ui/navigator.h"
#include "story/screens/bequora_screens.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/intel_hub_screen.h"

#include <QPointer>
#include <QTest>

using namespace testsupport::ui;

namespace {

// The tiles in the order they are listed, and the title of the screen each opens.
const QList<std::pair<QString, QString>> kTiles = {
    {QStringLiteral("Ask me something"), QStringLiteral("Ask me something")},
    {QStringLiteral("What family can ask"), QStringLiteral("What family can ask")},
    {QStringLiteral("Connections"), QStringLiteral("Connections")},
    {QStringLiteral("Eulogy & tribute builder"), QStringLiteral("Eulogy & tribute builder")},
    {QStringLiteral("Where your data may go"), QStringLiteral("Where your data may go")},
    {QStringLiteral("Interactive persona"), QStringLiteral("Interactive persona")},
};

class HubApp : public testsupport::ScreenFixture {
public:
    HubApp() : ScreenFixture(Options{.windowSize = QSize(480, 1000)}) { signIn(); }
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestIntelHub : public QObject {
    Q_OBJECT

private slots:
    void listsTheSixTilesInOrder() {
        HubApp a;
        auto *hub = a.open(qobject_cast<IntelHubScreen *>(bequora_screens::intelHub()));
        QVERIFY(hub);
        QCOMPARE(hub->title(), QStringLiteral("Bequora tools"));
        QStringList shown;
        int lastY = -1;
        for (const auto &[tile, screen] : kTiles) {
            ListTile *t = hub->tile(tile);
            QVERIFY2(t, qPrintable(tile));
            QVERIFY(t->isVisible());
            QVERIFY(!t->subtitleLabel()->text().isEmpty());
            shown << tile;
            const int y = t->mapTo(hub, QPoint(0, 0)).y();
            QVERIFY2(y > lastY, qPrintable(tile));
            lastY = y;
        }
        QCOMPARE(shown.size(), 6);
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
        QPointer<IntelHubScreen> hub = a.open(new IntelHubScreen);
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
        a.open(new IntelHubScreen);
        // A request the menu started as it opened has been answered by now.
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count(), 0);
    }
};

QTEST_MAIN(TestIntelHub)
#include "tst_intel_hub.moc"
