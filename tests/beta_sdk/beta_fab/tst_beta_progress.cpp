// The clock text of the status button and the reports a session calls for.

#include "beta_sdk/beta_progress.h"

#include <QTest>

// Checks the pure functions that turn a session's seconds into clock text, whole minutes and a
// number of reports due. Each test runs over a table of rows placed on both sides of a change in
// the result. The last one chains two functions: the minutes it checks are then passed on to
// reportsRequired().
class BetaProgressTest : public QObject {
    Q_OBJECT

private slots:
    void formatTimer_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("75 s") << qint64(75) << "01:15";
        QTest::newRow("last second before the hour") << qint64(3599) << "59:59";
        // From 3600 seconds the format changes: hours come first, unpadded, and minutes and
        // seconds keep two digits.
        QTest::newRow("one hour") << qint64(3600) << "1h 00m 00s";
        QTest::newRow("three hours") << qint64(10800) << "3h 00m 00s";
        QTest::newRow("ten hours, a minute, a second") << qint64(36061) << "10h 01m 01s";
        // Hours run on past 24 and do not turn into days.
        QTest::newRow("beyond a day") << qint64(100 * 3600 + 5) << "100h 00m 05s";
        QTest::newRow("negative reads as zero") << qint64(-5) << "00:00";
    }
    void formatTimer() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(betaprogress::formatTimer(seconds), text);
    }

    void pad_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("one digit") << qint64(7) << "07";
        QTest::newRow("two digits") << qint64(42) << "42";
        // Two is the least width; longer numbers are not cut.
        QTest::newRow("three digits stay") << qint64(123) << "123";
    }
    void pad() {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(betaprogress::pad(n), text);
    }

    void reportsRequired_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("required");
        QTest::newRow("none yet") << qint64(0) << 0 << 0;
        // Minutes round down: 899 / 60 gives 14, one short of the first report at 15.
        QTest::newRow("899 s") << qint64(899) << 14 << 0;
        QTest::newRow("900 s") << qint64(900) << 15 << 1;
        // 1799 seconds are 29 whole minutes, and 29 / 15 gives 1.
        QTest::newRow("29 min") << qint64(29 * 60 + 59) << 29 << 1;
        QTest::newRow("30 min") << qint64(30 * 60) << 30 << 2;
        QTest::newRow("45 min") << qint64(45 * 60) << 45 << 3;
        QTest::newRow("60 min") << qint64(60 * 60) << 60 << 4;
        // 180 / 15 would be 12, but the count stops at 4.
        QTest::newRow("three hours, capped") << qint64(3 * 3600) << 180 << 4;
    }
    void reportsRequired() {
        QFETCH(qint64, seconds);
        QFETCH(int, minutes);
        QFETCH(int, required);
        QCOMPARE(betaprogress::sessionMinutes(seconds), minutes);
        QCOMPARE(betaprogress::reportsRequired(minutes), required);
    }
};

QTEST_GUILESS_MAIN(BetaProgressTest)
#include "tst_beta_progress.moc"
