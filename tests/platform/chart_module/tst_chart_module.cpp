// The chart module (platform/ui/chart_module.h): the memories product's feed and the
// mood page without enough moods for a chart run without Qt Charts mapped into the
// process; the first mood chart loads the module, and with it Qt Charts.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "memories/screens/memory_feed_screen.h"
#include "memories/screens/mood_analytics_screen.h"
#include "platform/ui/chart_module.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using testsupport::runTask;
using testsupport::ScreenFixture;

namespace {

// The chart libraries mapped into this process (file names, without repeats).
QStringList mappedChartLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(/proc/self/maps unreadable)")};
    static const QRegularExpression charts(QStringLiteral("/(libQt6Charts[^/\\s]*|libbequora_charts[^/\\s]*)$"));
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QRegularExpressionMatch m = charts.match(QString::fromUtf8(line.trimmed()));
        if (m.hasMatch() && !found.contains(m.captured(1))) found << m.captured(1);
    }
    return found;
}

QJsonObject memory(const QString &id, const QDateTime &at, const QJsonValue &mood) {
    return QJsonObject{{"id", id},
                       {"user_id", "user-1"},
                       {"type", "text"},
                       {"content_text", QStringLiteral("Memory %1").arg(id)},
                       {"mood_score", mood},
                       {"tags", QJsonArray{"family"}},
                       {"created_at", at.toString(Qt::ISODateWithMs)},
                       {"synced", true}};
}

} // namespace

class TestChartModule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(mappedChartLibraries().isEmpty(), qPrintable(mappedChartLibraries().join(", "))); }

    // Runs before anything below loads the module (QtTest keeps the declared order).
    void feedAndPageWithoutAChartMapNoCharts() {
        ScreenFixture f(testsupport::kestruneOptions());
        f.signIn();
        const QDateTime now = QDateTime::currentDateTime();
        f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memory("a", now.addDays(-1), QJsonValue())});
        auto *feed = f.open(new MemoryFeedScreen);
        QTRY_COMPARE(feed->rows()->count(), 1);
        // One memory without a mood: the placeholder in place of the trend.
        auto *page = f.open(new MoodAnalyticsScreen);
        QVERIFY(!page->showsTrendChart());
        QVERIFY(!page->showsWeekdays());

        QVERIFY(!platform::ui::chartModuleLoaded());
        QCOMPARE(mappedChartLibraries(), QStringList{});
    }

    // Moods on two days: the trend and the weekdays are drawn, by the module.
    void moodChartsLoadTheModule() {
        ScreenFixture f(testsupport::kestruneOptions());
        const QDateTime now = QDateTime::currentDateTime();
        runTask(
            LocalStorage::saveMemories(QJsonArray{memory("a", now.addDays(-1), 5), memory("b", now.addDays(-2), 2)}));
        auto *page = f.open(new MoodAnalyticsScreen);
        QVERIFY(page->showsTrendChart());
        QVERIFY(page->showsWeekdays());
        QVERIFY(page->trendShowsDots());
        QVERIFY(platform::ui::chartModuleLoaded());
        const QStringList mapped = mappedChartLibraries();
        QVERIFY2(!mapped.filter(QStringLiteral("libQt6Charts")).isEmpty(), qPrintable(mapped.join(", ")));
        auto *trend = page->findChild<QWidget *>(QStringLiteral("trendChart"));
        auto *weekdays = page->findChild<QWidget *>(QStringLiteral("weekdayChart"));
        QVERIFY(trend && weekdays);
        QCOMPARE(trend->height(), 200);
        QCOMPARE(weekdays->height(), 160);
    }
};

QTEST_MAIN(TestChartModule)
#include "tst_chart_module.moc"
