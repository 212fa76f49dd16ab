// The status button over a page: the timer chip's text, colour and icon for the
// session's active time, the status colours by the local hour (also as the hour turns),
// the stats panel, the counters it writes into today's record (and a new day after
// midnight), the report action, and its place at the bottom right.

#include "beta_sdk/view/beta_status_fab.h"
#include "platform/clock/clock.h"
#include "support/doubles/manual_clock.h"
#include "support/screen_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace testsupport::ui;
using testsupport::ScreenFixture;

namespace {

// Drives the status button as a tester would, by active seconds, clock changes, taps and keys, and
// checks both what it shows and what it writes. A Harness puts the button over a page; seconds
// published on the feed reach its chip and its stats panel and are also stored as counters in the
// submitter's record for today. The clock is a manual one, so status colours and the change of day
// follow the time a test sets. The colours below are the expected values the tests compare with.
const QColor kBlue700(0x19, 0x76, 0xD2);
const QColor kOrange700(0xF5, 0x7C, 0x00);
const QColor kGrey700(0x61, 0x61, 0x61);
const QColor kBlueGrey(0x60, 0x7D, 0x8B);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kRed(0xF4, 0x43, 0x36);
const QColor kAmber(0xFF, 0xC1, 0x07);
const QColor kGreenAccent(0x69, 0xF0, 0xAE);

const QDate kDay(2026, 3, 4);

// The references are bound in the order declared: the clock is created, then installed for the
// scope, and only then is the button built in the constructor body, so it never sees the real
// time.
struct Harness : ScreenFixture {
    platform::ManualClock &clock;
    platform::ScopedService<platform::Clock> scopedClock;
    ReportSubmitter &submitter;
    ActiveSecondsFeed &feed;
    int opened = 0;
    QPointer<BetaStatusFab> fab;

    // The time is local, since a QDateTime built without a zone is. Tests by the hour therefore
    // give the same result in any time zone.
    explicit Harness(QTime time = QTime(10, 0))
        : clock(hold<platform::ManualClock>(QDateTime(kDay, time))), scopedClock(clock),
          submitter(hold<ReportSubmitter>(QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("bequora"),
                                          QStringLiteral("tester-AB12"))),
          feed(hold<ActiveSecondsFeed>()) {
        fab = new BetaStatusFab(
            submitter, [this] { ++opened; }, feed, navigator());
        fab->show();
        testsupport::ui::settle();
    }
    // Gives null if no bar has that name. The tests use the result unchecked, so a renamed bar
    // would crash them.
    BetaProgressBar *bar(const char *name) const { return fab->findChild<BetaProgressBar *>(QLatin1String(name)); }
    QString footer() const { return fab->findChild<QLabel *>(QStringLiteral("statsFooter"))->text(); }
};

} // namespace

class BetaStatusFabTest : public QObject {
    Q_OBJECT

private slots:
    void activeTime_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("required");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("reports");
        QTest::addColumn<QColor>("reportsColor");
        // With no report due yet, the suffix shows a dash for the number and the bar is already
        // green.
        QTest::newRow("before the first event")
            << qint64(0) << "00:00" << kGrey700 << "av_timer" << 0 << "Start testing to earn credit"
            << "0/-" << kGreenAccent;
        // 899 seconds are 14 whole minutes, which leaves 1 of the 15 that qualify a session. One
        // second more changes the chip's colour, the footer and the reports due.
        QTest::newRow("899 s") << qint64(899) << "14:59" << kOrange700 << "timer" << 0 << "1 min to qualify session"
                               << "0/-" << kGreenAccent;
        QTest::newRow("900 s") << qint64(900) << "15:00" << kBlue700 << "timer" << 1
                               << "Session qualifies \u2014 keep going!"
                               << "0/1" << kAmber;
        QTest::newRow("three hours") << qint64(3 * 3600) << "3h 00m 00s" << kBlue700 << "timer" << 4
                                     << "Session qualifies \u2014 keep going!"
                                     << "0/4" << kAmber;
    }
    void activeTime() {
        QFETCH(qint64, seconds);
        QFETCH(QString, clock);
        QFETCH(QColor, color);
        QFETCH(QString, icon);
        QFETCH(int, required);
        QFETCH(QString, footer);
        QFETCH(QString, reports);
        QFETCH(QColor, reportsColor);
        Harness h;
        // The zero row publishes nothing, so it checks the button as it stands before any event.
        if (seconds > 0) h.feed.publish(seconds);
        QVERIFY(findLabel(clock, h.fab->chip()));
        QCOMPARE(h.fab->chipColor(), color);
        QCOMPARE(h.fab->chipIconName(), icon);
        // The button has written these itself; the test only published seconds. 899 / 60 is stored
        // as 14.
        QCOMPARE(h.submitter.today().activeMinutes, int(seconds / 60));
        QCOMPARE(h.submitter.today().sessionMinutes, int(seconds / 60));
        QCOMPARE(h.submitter.today().reportsRequired, required);

        QVERIFY(!isShown(h.fab->statsPanel()));
        tap(h.fab->chip());
        // Polled, because the panel need not be visible right after the tap.
        QVERIFY(h.waitUntil([&] { return isShown(h.fab->statsPanel()); }));
        QVERIFY(findLabel(QStringLiteral("Beta Testing Progress"), h.fab));
        QVERIFY(findLabel(QStringLiteral("Session: ") + clock, h.fab));
        // The session bar stays hidden until there is some active time.
        QCOMPARE(isShown(h.bar("sessionBar")), seconds > 0);
        QCOMPARE(h.footer(), footer);
        // Credited minutes stay at 0 even after three active hours: the session's time alone does
        // not raise them.
        QCOMPARE(h.bar("creditedBar")->suffix(), QStringLiteral("0/60 min"));
        QCOMPARE(h.bar("creditedBar")->fill(), 0.0);
        QCOMPARE(h.bar("reportsBar")->suffix(), reports);
        QCOMPARE(h.bar("reportsBar")->color(), reportsColor);
    }

    // The reports bar turns from amber to green once the session's report is in.
    void reportsCaughtUp() {
        Harness h;
        h.fab->setExpanded(true);
        // 1000 seconds are 16 whole minutes, enough for one report to be due.
        h.feed.publish(1000);
        QCOMPARE(h.bar("reportsBar")->color(), kAmber);
        h.submitter.today().reportsSubmitted = 1;
        // The count was changed directly in the record, so the button has to be told to read it
        // again.
        h.fab->refresh();
        QCOMPARE(h.bar("reportsBar")->suffix(), QStringLiteral("1/1"));
        QCOMPARE(h.bar("reportsBar")->color(), kGreenAccent);
        QCOMPARE(h.bar("reportsBar")->fill(), 1.0);
        QCOMPARE(h.bar("sessionBar")->color(), kGreenAccent);
    }

    // The rows sit on either side of the changes at 17:00 and 21:00. The last alert lasts up to
    // midnight, where the calm colour returns.
    void statusByHour_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("icon");
        QTest::newRow("midnight") << QTime(0, 0) << kBlueGrey << "bug_report";
        QTest::newRow("16:59") << QTime(16, 59) << kBlueGrey << "bug_report";
        QTest::newRow("17:00") << QTime(17, 0) << kOrange << "warning";
        QTest::newRow("20:59") << QTime(20, 59) << kOrange << "warning";
        QTest::newRow("21:00") << QTime(21, 0) << kRed << "error";
        QTest::newRow("23:59") << QTime(23, 59, 59) << kRed << "error";
    }
    void statusByHour() {
        QFETCH(QTime, time);
        QFETCH(QColor, color);
        QFETCH(QString, icon);
        Harness h(time);
        QCOMPARE(h.fab->statusColor(), color);
        QCOMPARE(h.fab->statusIconName(), icon);
    }

    // The one-second refresh follows the clock: the hour's colour, and a new day.
    void theRefreshFollowsTheClock() {
        Harness h(QTime(20, 59, 59));
        // A marker in today's record: it must survive the change of hour and be gone after the
        // change of day.
        h.submitter.today().reportsSubmitted = 2;
        QCOMPARE(h.fab->statusColor(), kOrange);
        h.clock.set(QDateTime(kDay, QTime(21, 0)));
        // Nothing calls refresh() here, so the wait passes only if the button's own timer picks up
        // the new time.
        QVERIFY(h.waitUntil([&] { return h.fab->statusColor() == kRed; }));
        QCOMPARE(h.fab->statusIconName(), QStringLiteral("error"));
        QCOMPARE(h.submitter.today().reportsSubmitted, 2);

        h.clock.set(QDateTime(kDay.addDays(1), QTime(0, 0, 1)));
        // Past midnight, today() gives a record with the next date and its counters at zero.
        QVERIFY(h.waitUntil([&] { return h.submitter.today().reportsSubmitted == 0; }));
        QCOMPARE(h.submitter.today().date.date(), kDay.addDays(1));
        QCOMPARE(h.submitter.today().creditedMinutes, 0);
        QCOMPARE(h.fab->statusColor(), kBlueGrey);
    }

    void theReportAction() {
        Harness h;
        tap(h.fab->statusButton());
        QCOMPARE(h.opened, 1);
        // Space presses a focused button, so the action must work from the keyboard as well as by
        // tap.
        h.fab->statusButton()->setFocus();
        pressKey(h.fab->statusButton(), Qt::Key_Space);
        QCOMPARE(h.opened, 2);
        QVERIFY(!isShown(h.fab->statsPanel())); // the status button does not toggle the panel
    }

    // Anchored 16 from the right and 24 from the bottom, also when the window changes
    // and when the panel opens above the row; taps beside it reach the page.
    void itsPlace() {
        Harness h;
        const auto anchored = [&] {
            const QRect g = h.fab->geometry();
            const QWidget *host = h.navigator();
            // QRect::right() and bottom() name the last pixel inside, hence the + 1 to get the
            // true edge.
            return g.right() + 1 == host->width() - 16 && g.bottom() + 1 == host->height() - 24;
        };
        QVERIFY(anchored());
        // Height with the panel closed, compared below once it has opened and closed again.
        const int rowHeight = h.fab->height();
        h.resizeWindow(QSize(700, 600));
        // The button may move only after the resize has been handled, so its place is polled.
        QVERIFY(h.waitUntil(anchored));
        tap(h.fab->chip());
        QVERIFY(h.waitUntil([&] { return h.fab->height() > rowHeight && anchored(); }));
        // The button must not span the page, or it would take taps meant for what lies beside it.
        QVERIFY(h.fab->width() < h.navigator()->width() / 2);
        tap(h.fab->chip());
        QVERIFY(h.waitUntil([&] { return h.fab->height() == rowHeight && anchored(); }));
    }
};

QTEST_MAIN(BetaStatusFabTest)
#include "tst_beta_status_fab.moc"
