// The keyboard at a start of either product, started as the launcher starts it (the root
// view built inside a hidden window that the first frame shows), signed in, with data:
// the first page holds the keyboard with no control chosen, so that Enter or Space right
// after the start presses nothing (no page, dialog or sheet opens, nothing is sent, the
// feed's search stays closed); Tab then chooses the first control of the window in
// reading order (focus.h, sortInReadingOrder).

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "core/screens/app_root.h"
#include "core/screens/root_view.h"
#include "memories/screens/kestrune_shell.h"
#include "memories/screens/memory_feed_screen.h"
#include "platform/ui/focus.h"
#include "platform/ui/navigator.h"
#include "story/screens/bequora_shell.h"
#include "support/replies_in_flight.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include <memory>

using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

QString describe(const QWidget *w) {
    if (!w) return QStringLiteral("nothing");
    const auto *button = qobject_cast<const QAbstractButton *>(w);
    QString name = button ? button->text() : QString();
    if (name.isEmpty()) name = w->accessibleName();
    if (name.isEmpty()) name = w->toolTip();
    if (name.isEmpty()) name = w->objectName();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

// Every Tab stop of `window`, in reading order.
QList<QWidget *> stopsInReadingOrder(QWidget *window) {
    QList<QWidget *> stops;
    for (QWidget *w : window->findChildren<QWidget *>())
        if (platform::ui::isTabStop(w, window)) stops << w;
    platform::ui::sortInReadingOrder(stops, window);
    return stops;
}

} // namespace

class StartKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { rootview::reset(); }

    void theFirstPageHoldsNoChosenControl_data() {
        QTest::addColumn<bool>("kestrune");
        QTest::newRow("Bequora") << false;
        QTest::newRow("Kestrune") << true;
    }

    void theFirstPageHoldsNoChosenControl() {
        QFETCH(bool, kestrune);
        ScreenFixture::Options options = kestrune ? testsupport::kestruneOptions() : ScreenFixture::Options{};
        options.fallback = standin::FakeService::Fallback::StandIn;
        ScreenFixture f(options);
        f.signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
        if (kestrune) {
            f.fake.replyJson("GET", "/v1/memories/", 200,
                             QJsonArray{QJsonObject{{"id", "m-1"},
                                                    {"type", "text"},
                                                    {"content_text", "The summer at the lake house."},
                                                    {"created_at", "2025-06-01T18:30:00.000Z"}}});
            // Past the walkthrough of the first openings.
            testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
        }
        testsupport::RepliesInFlight replies; // every request from the start on
        auto window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        QWidget *host = window.get();
        rootview::setHost(host, [host] { host->show(); });
        rootview::run(buildRootView());
        QVERIFY(waitFor([host] { return host->isVisible(); }));
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        // The first page with its data.
        if (kestrune) {
            QVERIFY(waitFor([host] { return host->findChild<KestruneShell *>() != nullptr; }));
            QVERIFY(waitFor([host] { return findButton(QStringLiteral("Memory"), host) != nullptr; }));
        } else {
            QVERIFY(waitFor([host] { return host->findChild<BequoraShell *>() != nullptr; }));
            QVERIFY(waitFor([host] { return findButton(QStringLiteral("I'm still here"), host) != nullptr; }));
        }
        // Every request of the start has been answered and handled (the first page's loads,
        // one after the other): a request seen from here on was sent by the keys below.
        QVERIFY(waitFor([&] { return replies.none(); }));
        QCOMPARE(QApplication::activeWindow(), host);

        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(!focus || !platform::ui::isTabStop(focus, host), qPrintable(describe(focus)));

        platform::ui::Navigator *navigator = host->findChild<platform::ui::Navigator *>();
        QVERIFY(navigator);
        const qsizetype sent = f.fake.requests().size();
        const auto atFocus = [host] { return QApplication::focusWidget() ? QApplication::focusWidget() : host; };
        QTest::keyClick(atFocus(), Qt::Key_Return);
        settle();
        typeAtFocus(host, QStringLiteral(" "));
        // What a key pressed has started is in flight at once, and reaches the service
        // before it is answered and handled.
        QVERIFY(waitFor([&] { return replies.none(); }));
        QCOMPARE(navigator->pageCount(), 1);
        QCOMPARE(navigator->topOverlay(), nullptr);
        QCOMPARE(f.fake.requests().size(), sent);
        if (auto *feed = host->findChild<MemoryFeedScreen *>()) QVERIFY(!isShown(feed->searchField()));
        focus = QApplication::focusWidget();
        QVERIFY2(!focus || !platform::ui::isTabStop(focus, host), qPrintable(describe(focus)));

        const QList<QWidget *> stops = stopsInReadingOrder(host);
        QVERIFY(!stops.isEmpty());
        QTest::keyClick(atFocus(), Qt::Key_Tab);
        settle();
        QVERIFY2(QApplication::focusWidget() == stops.constFirst(),
                 qPrintable(QStringLiteral("Tab went to %1, not to %2")
                                .arg(describe(QApplication::focusWidget()), describe(stops.constFirst()))));
        rootview::reset();
        window.reset();
    }
};

QTEST_MAIN(StartKeyboardTest)
#include "tst_start_keyboard.moc"
