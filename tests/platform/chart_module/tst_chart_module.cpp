// The chart module (platform/ui/chart_module.h): the memories product's feed and the
// mood page without enough moods for a chart run without Qt Charts mapped into the
// process; the first mood chart loads the module, and with it Qt Charts.

#include "app/memories/kestrune_options.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "memories/screens/memory_feed_screen.h"
#include "memories/screens/mood_analytics_screen.h"
#include "platform/ui/chart_module.h"
#include "platform/ui/theme.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"

#include <QFile>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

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
        QTRY_COMPARE_WITH_TIMEOUT(feed->rows()->count(), 1, 60000);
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
        f.signIn();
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

    // Moods of one day only: no line, but a dot large enough to see, in the middle of the
    // chart and in the trend's colour, with the day written under it, in both schemes.
    void oneDayTrendShowsItsDotAndDay_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void oneDayTrendShowsItsDotAndDay() {
        QFETCH(bool, dark);
        using platform::ui::Theme;
        ScreenFixture f(testsupport::kestruneOptions());
        f.signIn();
        const auto restore =
            qScopeGuard([] { Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light); });
        Theme::apply(ProductConfig::seedColor(),
                     dark ? platform::ui::Brightness::Dark : platform::ui::Brightness::Light);
        const QDateTime morning(QDate::currentDate().addDays(-1), QTime(9, 0));
        runTask(LocalStorage::saveMemories(
            QJsonArray{memory("a", morning, 5), memory("b", morning.addSecs(3600), 3)})); // one day, mean 4
        auto *page = f.open(new MoodAnalyticsScreen);
        QCOMPARE(page->figures().trend.size(), 1);
        QVERIFY(page->showsTrendChart());
        auto *view = page->findChild<QGraphicsView *>(QStringLiteral("trendChart"));
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && view->width() > 100, 60000);

        const QString day = friendlyDate(morning.date().toString(Qt::ISODate));
        const QColor trend = Theme::current().primary;
        // The chart's texts that show.
        const auto shownTexts = [view] {
            QList<QGraphicsTextItem *> texts;
            for (QGraphicsItem *item : view->scene()->items()) {
                auto *text = dynamic_cast<QGraphicsTextItem *>(item);
                if (text && text->isVisible()) texts << text;
            }
            return texts;
        };
        // Where `picture` has pixels of the trend's colour.
        const auto dotIn = [&trend](const QImage &picture) {
            QRect dot;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor p = picture.pixelColor(x, y);
                    if (std::abs(p.red() - trend.red()) <= 4 && std::abs(p.green() - trend.green()) <= 4 &&
                        std::abs(p.blue() - trend.blue()) <= 4)
                        dot |= QRect(x, y, 1, 1);
                }
            return dot;
        };
        // The chart lays itself out: the day written and the dot drawn in its place (the
        // checks below say what is missing should that never come).
        QImage picture;
        QRect dot;
        testsupport::ui::waitFor([&] {
            const QList<QGraphicsTextItem *> texts = shownTexts();
            picture = view->grab().toImage();
            dot = dotIn(picture);
            return std::any_of(texts.begin(), texts.end(),
                               [&day](const QGraphicsTextItem *t) { return t->toPlainText() == day; }) &&
                   dot.width() >= 10 && dot.height() >= 10 &&
                   std::abs(dot.center().x() - picture.width() / 2) < picture.width() / 6;
        });

        // The day, in the page's text colour, under the dot.
        QStringList texts;
        for (QGraphicsTextItem *text : shownTexts()) {
            texts << text->toPlainText();
            if (text->toPlainText() == day)
                QVERIFY2(platform::ui::contrastRatio(text->defaultTextColor(), Theme::current().surface) >= 4.5,
                         qPrintable(text->defaultTextColor().name()));
        }
        QVERIFY2(texts.contains(day), qPrintable(texts.join(QStringLiteral(" | "))));

        // The dot: pixels of the trend's colour, at least 10 px across (inside its ring),
        // around the middle.
        QVERIFY2(dot.width() >= 10 && dot.height() >= 10,
                 qPrintable(QStringLiteral("%1x%2").arg(dot.width()).arg(dot.height())));
        QVERIFY2(std::abs(dot.center().x() - picture.width() / 2) < picture.width() / 6,
                 qPrintable(QStringLiteral("at %1 of %2").arg(dot.center().x()).arg(picture.width())));
    }
};

QTEST_MAIN(TestChartModule)
#include "tst_chart_module.moc"
