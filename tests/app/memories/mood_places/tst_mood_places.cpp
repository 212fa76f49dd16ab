// The mood figures and their page, the on-this-day page and the memory places, over
// memories kept in the local store.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "kit/widgets.h"
#include "memories/memory.h"
#include "memories/screens/memory_card.h"
#include "memories/screens/memory_detail_screen.h"
#include "memories/screens/mood_analytics_screen.h"
#include "memories/screens/on_this_day_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "support/doubles/manual_clock.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>

using testsupport::runTask;
using testsupport::ScopedTimeZone;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// Builds one item of a mood history for figuresOf, which takes its time under "date", not under
// the "created_at" that stored() writes. The score is a QJsonValue so that a test can pass text or
// a fraction as well as a whole number.
QJsonObject entry(const QString &date, const QJsonValue &score, const QStringList &tags = {}) {
    return QJsonObject{{"date", date}, {"mood_score", score}, {"tags", QJsonArray::fromStringList(tags)}};
}

// Builds a memory as the local store holds it. A local `at` is written without "Z" or an offset,
// so the text stands for local time.
QJsonObject stored(const QString &id, const QDateTime &at, const QJsonObject &more = {}) {
    QJsonObject m{{"id", id}, {"type", "text"}, {"created_at", at.toString(Qt::ISODateWithMs)}, {"synced", true}};
    // Inserted last, so a key in `more` replaces the default of the same name instead of adding to
    // it.
    for (auto it = more.begin(); it != more.end(); ++it) m.insert(it.key(), it.value());
    return m;
}

// Called before a screen is opened or told to read again, so that the screen finds these memories
// when it loads.
void storeMemories(const QJsonArray &memories) { runTask(LocalStorage::saveMemories(memories)); }

} // namespace

// Qt Test runs the private slots one by one, and a slot whose name ends in _data fills the rows
// for the slot it is named after. The class has no fields: each page test makes its own
// ScreenFixture, so no slot depends on what an earlier one stored.
class MoodPlacesTest : public QObject {
    Q_OBJECT

private slots:
    void twoEntriesOneDayAreOnePointAndTheTrendIsInDateOrder();
    void averageAndTopics();
    void unreadableEntries();
    void daysOfAUtcTextAreUtcDays_data();
    void daysOfAUtcTextAreUtcDays();
    void moodColour_data();
    void moodColour();
    void axisEmoji_data();
    void axisEmoji();
    void pageWithoutMoods();
    void pageWithMoodsAndRange();
    void switchingTheRangeLeavesOneSetOfCards();
    void dotsOnlyUnderFifteenPoints();
    void onlyTenTopics();
    void onThisDayYearsAgo();
    void onThisDayEmpty();
    void onThisDayAroundNewYear_data();
    void onThisDayAroundNewYear();
    void placesCountAndSpan();
    void placesAreExactTexts();
    void placeLineTitles();
    void placesEmpty();
    void tappedPlaceMemoryOpensIt();
    void placesOfAnUnreadableStoreShowTheFailure();
};

void MoodPlacesTest::twoEntriesOneDayAreOnePointAndTheTrendIsInDateOrder() {
    // Stored newest first, as memories made on this device are.
    const QJsonArray history{entry("2026-03-10T09:00:00", 4), entry("2026-03-02T20:00:00", 2),
                             entry("2026-03-02T08:00:00", 5), entry("2025-12-30T08:00:00", 1)};
    const auto figures = MoodAnalyticsScreen::figuresOf(history);
    QCOMPARE(figures.trend.size(), 3);
    // The December entry belongs to the year before, so it comes first only if whole dates are
    // compared; by month and day alone it would come last.
    QCOMPARE(figures.trend[0].first, QDate(2025, 12, 30));
    QCOMPARE(figures.trend[1].first, QDate(2026, 3, 2));
    // The two scores of March 2 become their mean: (2 + 5) / 2 = 3.5.
    QCOMPARE(figures.trend[1].second, 3.5);
    QCOMPARE(figures.trend[2].first, QDate(2026, 3, 10));
    // Counts scored entries, not points: four entries make three points here.
    QCOMPARE(figures.entries, 4);
}

void MoodPlacesTest::averageAndTopics() {
    // 2026-03-02 is a Monday, 2026-03-08 a Sunday.
    const QJsonArray history{entry("2026-03-02T09:00:00", 4, {"family", "food"}),
                             entry("2026-03-08T09:00:00", 3, {"food"}), entry("2026-03-02T10:00:00", 2)};
    const auto f = MoodAnalyticsScreen::figuresOf(history);
    // (4 + 3 + 2) / 3 = 3.0, taken over the entries and not over the days.
    QCOMPARE(f.average, 3.0);
    // Index 0 is Monday, which has two entries: (4 + 2) / 2 = 3.0. Index 6 is Sunday, with its
    // single 3.
    QCOMPARE(f.weekday[0], std::optional<double>(3.0));
    QCOMPARE(f.weekday[6], std::optional<double>(3.0));
    // A weekday without entries holds no value, which keeps it apart from a mean of 0.
    QVERIFY(!f.weekday[2]);
    QCOMPARE(f.topics.size(), 2);
    // Topics run from the highest mean down. An entry counts once for each of its tags, so "food"
    // gets (4 + 3) / 2 = 3.5, and the untagged entry adds to no topic.
    QCOMPARE(f.topics[0], (std::pair<QString, double>{"family", 4.0}));
    QCOMPARE(f.topics[1], (std::pair<QString, double>{"food", 3.5}));
}

void MoodPlacesTest::unreadableEntries() {
    const QJsonArray history{entry("not a time", 5, {"hopes"}), entry("2026-03-02T09:00:00", "3"),
                             entry("2026-03-02T09:00:00", 2.5), entry("2026-03-02T09:00:00", "four")};
    const auto f = MoodAnalyticsScreen::figuresOf(history);
    // The unreadable time counts for the average and topics; a score as text is read;
    // a score that is no whole number is left out.
    QCOMPARE(f.entries, 2);
    // (5 + 3) / 2 = 4.0. Had the 2.5 been counted too, the mean would be 3.5.
    QCOMPARE(f.average, 4.0);
    // The entry with the unreadable time has no day to stand on, so just the "3" of March 2 makes
    // a point.
    QCOMPARE(f.trend.size(), 1);
    QCOMPARE(f.trend[0].second, 3.0);
    // value(0) gives an empty pair when the list is empty, so a missing topic fails the comparison
    // instead of reading past the end.
    QCOMPARE(f.topics.value(0).first, QStringLiteral("hopes"));
}

// Each row picks a time whose day is easy to get wrong. In the first, 01:00 UTC on March 2 is
// still 20:00 on March 1 in New York, so a conversion to local time would move the entry from
// Monday to Sunday.
void MoodPlacesTest::daysOfAUtcTextAreUtcDays_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("weekday"); // 1 Monday .. 7 Sunday
    // 2026-03-02 is a Monday.
    QTest::newRow("UTC text, zone behind UTC")
        << QByteArray("America/New_York") << "2026-03-02T01:00:00Z" << QDate(2026, 3, 2) << 1;
    // 22:00 UTC on March 1 is 07:00 on March 2 in Tokyo; the expected day stays Sunday, March 1.
    QTest::newRow("UTC text, zone ahead of UTC")
        << QByteArray("Asia/Tokyo") << "2026-03-01T22:00:00.000Z" << QDate(2026, 3, 1) << 7;
    // A text with an offset also goes by its UTC day: 01:00 at +02:00 is 23:00 UTC the day before,
    // although both the written day and the day in Tokyo are March 2.
    QTest::newRow("offset text") << QByteArray("Asia/Tokyo") << "2026-03-02T01:00:00+02:00" << QDate(2026, 3, 1) << 7;
    // Without "Z" or an offset the text is local time and keeps the day it is written with.
    QTest::newRow("local text") << QByteArray("America/New_York") << "2026-03-02T01:00:00" << QDate(2026, 3, 2) << 1;
}

void MoodPlacesTest::daysOfAUtcTextAreUtcDays() {
    QFETCH(QByteArray, tz);
    QFETCH(QString, date);
    QFETCH(QDate, day);
    QFETCH(int, weekday);
    // Has to be in place before figuresOf runs, since the rows differ in how a time reads in this
    // zone.
    ScopedTimeZone zone(tz);
    const auto f = MoodAnalyticsScreen::figuresOf(QJsonArray{entry(date, 4)});
    QCOMPARE(f.trend.size(), 1);
    QCOMPARE(f.trend[0].first, day);
    // Checks all seven weekdays, so an entry counted on a second day fails as well. QDate numbers
    // Monday to Sunday 1 to 7, the array 0 to 6.
    for (int d = 1; d <= 7; ++d)
        QCOMPARE(f.weekday[size_t(d - 1)], d == weekday ? std::optional<double>(4.0) : std::nullopt);
}

// The whole numbers sit on the lower edge of their bands: 2.0 is still orange, while 1.9 already
// falls to red.
void MoodPlacesTest::moodColour_data() {
    QTest::addColumn<double>("mean");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("4.0 green") << 4.0 << QColor(0x4C, 0xAF, 0x50);
    QTest::newRow("3.0 teal") << 3.0 << QColor(0x00, 0x96, 0x88);
    QTest::newRow("2.0 orange") << 2.0 << QColor(0xFF, 0x98, 0x00);
    QTest::newRow("1.9 red") << 1.9 << QColor(0xF4, 0x43, 0x36);
    // The average is 0.0 when there are no scores, and it gets the lowest band's colour, not one
    // of its own.
    QTest::newRow("no entries red") << 0.0 << QColor(0xF4, 0x43, 0x36);
}

void MoodPlacesTest::moodColour() {
    QFETCH(double, mean);
    QFETCH(QColor, colour);
    QCOMPARE(MoodAnalyticsScreen::moodColor(mean), colour);
}

void MoodPlacesTest::axisEmoji_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("emoji");
    QTest::newRow("1") << 1.0 << "\U0001F622";
    // 4.7 does not get the face of 5, so the value is not rounded to the nearest whole number.
    QTest::newRow("4.7") << 4.7 << "\U0001F60A";
    QTest::newRow("5") << 5.0 << "\U0001F929";
    // Values outside 1 to 5 give an empty text, so an axis mark below or above the scale carries
    // no face.
    QTest::newRow("0.5") << 0.5 << "";
    QTest::newRow("6") << 6.0 << "";
}

void MoodPlacesTest::axisEmoji() {
    QFETCH(double, value);
    QFETCH(QString, emoji);
    QCOMPARE(MoodAnalyticsScreen::axisEmoji(value), emoji);
}

void MoodPlacesTest::pageWithoutMoods() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // A memory of today without a "mood_score": it counts for the memories, the streaks and the
    // week, but leaves the average at 0.0 and the trend, weekdays and topics without data.
    runTask(LocalStorage::addMemory(stored("m-1", QDateTime::currentDateTime())));
    auto *s = f.open(new MoodAnalyticsScreen);
    QCOMPARE(s->statValue("Avg Mood"), QStringLiteral("0.0"));
    QCOMPARE(s->statValue("Day Streak"), QStringLiteral("1"));
    QCOMPARE(s->statValue("Memories"), QStringLiteral("1"));
    QCOMPARE(s->statValue("Best Streak"), QStringLiteral("1"));
    QCOMPARE(s->statValue("This Week"), QStringLiteral("1"));
    // The range a newly opened page starts with.
    QCOMPARE(s->statValue("Day Range"), QStringLiteral("30"));
    QVERIFY(findLabel("Log 2+ entries with mood to see your trend chart", s));
    QVERIFY(!s->showsTrendChart());
    QVERIFY(!s->showsWeekdays());
    QCOMPARE(s->topicRows(), 0);
}

void MoodPlacesTest::pageWithMoodsAndRange() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDateTime now = QDateTime::currentDateTime();
    storeMemories(QJsonArray{stored("a", now.addDays(-1), {{"mood_score", 5}, {"tags", QJsonArray{"travel"}}}),
                             stored("b", now.addDays(-2), {{"mood_score", 3}}),
                             stored("c", now.addDays(-20), {{"mood_score", 1}})});
    auto *s = f.open(new MoodAnalyticsScreen);
    // All three memories lie within the 30 days shown at first: (5 + 3 + 1) / 3 = 3.0.
    QCOMPARE(s->statValue("Avg Mood"), QStringLiteral("3.0"));
    QVERIFY(s->showsTrendChart());
    QVERIFY(s->showsWeekdays());
    QCOMPARE(s->topicRows(), 1);
    QCOMPARE(s->figures().trend.size(), 3);
    // The checks after this do not wait, so setRange must have brought the figures and the cards
    // up to date by the time it returns.
    s->setRange(7);
    QCOMPARE(s->statValue("Day Range"), QStringLiteral("7"));
    // The memory of 20 days ago drops out, which leaves (5 + 3) / 2 = 4.0 and two points.
    QCOMPARE(s->statValue("Avg Mood"), QStringLiteral("4.0"));
    QCOMPARE(s->figures().trend.size(), 2);
}

// Each choice of range rebuilds the page: what is on screen afterwards is one set of six
// stat cards and one range control, showing the range chosen last.
void MoodPlacesTest::switchingTheRangeLeavesOneSetOfCards() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDateTime now = QDateTime::currentDateTime();
    storeMemories(QJsonArray{stored("a", now.addDays(-1), {{"mood_score", 5}}),
                             stored("b", now.addDays(-20), {{"mood_score", 1}})});
    auto *s = f.open(new MoodAnalyticsScreen);
    // Goes by object name and takes only widgets that are shown, so a card left visible from an
    // earlier build would be counted as one too many.
    const auto shownNamed = [s](const QString &name) {
        QList<QWidget *> out;
        for (QWidget *w : shownWidgets<QWidget>(s))
            if (w->objectName() == name) out << w;
        return out;
    };
    const auto shownValues = [&shownNamed] {
        QStringList values;
        // The cast is unchecked: a widget named "statValue" has to be a QLabel.
        for (QWidget *w : shownNamed(QStringLiteral("statValue"))) values << static_cast<QLabel *>(w)->text();
        return values;
    };
    // Pairs of segment index and the days it stands for. The page starts at 30, so going 7, 90, 30
    // makes each tap a real change.
    const QList<std::pair<int, int>> choices{{0, 7}, {2, 90}, {1, 30}};
    for (const auto &[segment, days] : choices) {
        // Looked up afresh in each round, because the rebuild can replace the control tapped in
        // the round before.
        const QList<QWidget *> controls = shownNamed(QStringLiteral("rangeChoice"));
        QCOMPARE(controls.size(), 1);
        tap(static_cast<platform::ui::SegmentedButton *>(controls.first())->segment(segment));
        // Both comparisons are polled while the rebuild goes on. If no card is shown at that
        // moment, the index is -1 and value() gives an empty text, so the poll goes on instead of
        // failing.
        QTRY_COMPARE_WITH_TIMEOUT(s->range(), days, 60000);
        // The rebuilt cards are on screen once the last card shown, "Day Range", does.
        QTRY_COMPARE_WITH_TIMEOUT(shownValues().value(shownValues().size() - 1), QString::number(days), 60000);
        QCOMPARE(shownNamed(QStringLiteral("statCard")).size(), 6);
        QCOMPARE(shownNamed(QStringLiteral("rangeChoice")).size(), 1);
        const QStringList values = shownValues();
        QCOMPARE(values.size(), 6);
        // Seven days hold only the 5 of yesterday; 30 and 90 days also hold the 1 of 20 days ago,
        // so (5 + 1) / 2 = 3.0.
        QCOMPARE(values.at(2), days == 7 ? QStringLiteral("5.0") : QStringLiteral("3.0")); // "Avg Mood"
    }
}

void MoodPlacesTest::dotsOnlyUnderFifteenPoints() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray memories;
    // One memory a day on 15 different days gives 15 points, all within the 30 days the page opens
    // with.
    for (int d = 1; d <= 15; ++d) memories.append(stored(QString::number(d), now.addDays(-d), {{"mood_score", 3}}));
    storeMemories(memories);
    auto *s = f.open(new MoodAnalyticsScreen);
    QCOMPARE(s->figures().trend.size(), 15);
    // Fifteen points are already too many for dots; the 7-day range brings the count well below
    // that and the dots return.
    QVERIFY(!s->trendShowsDots());
    s->setRange(7);
    QVERIFY(s->trendShowsDots());
}

void MoodPlacesTest::onlyTenTopics() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    QStringList tags;
    for (int i = 0; i < 11; ++i) tags << QStringLiteral("topic%1").arg(i);
    storeMemories(QJsonArray{stored("a", QDateTime::currentDateTime().addSecs(-60),
                                    {{"mood_score", 4}, {"tags", QJsonArray::fromStringList(tags)}})});
    auto *s = f.open(new MoodAnalyticsScreen);
    // The figures keep all eleven topics; the cut to ten is made where the page lays out its rows.
    QCOMPARE(s->figures().topics.size(), 11);
    QCOMPARE(s->topicRows(), 10);
}

void MoodPlacesTest::onThisDayYearsAgo() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDate today = QDate::currentDate();
    // addYears turns February 29 into February 28 in a year that is not a leap year, so the
    // memories stored below would lie on another day than today.
    if (today.month() == 2 && today.day() == 29) QSKIP("needs a day that every year has");
    const QDateTime oneYear(today.addYears(-1), QTime(9, 0));
    const QDateTime twoYears(today.addYears(-2), QTime(9, 0));
    // The memory made just now shares today's month and day but is from no earlier year, so the
    // page must leave it out and list two.
    storeMemories(QJsonArray{stored("now", QDateTime::currentDateTime().addSecs(-5)),
                             stored("one", oneYear, {{"content_text", "Last year"}}),
                             stored("two", twoYears, {{"content_text", "Two back"}})});
    auto *s = f.open(new OnThisDayScreen);
    // The title is compared in US English, whatever the locale of the machine running the test.
    QCOMPARE(s->title(), QStringLiteral("On This Day - ") +
                             QLocale(QLocale::English, QLocale::UnitedStates).toString(today, "MMMM d"));
    QCOMPARE(s->memories().size(), 2);
    QCOMPARE(s->memories()[0].id, QStringLiteral("two")); // oldest first
    QVERIFY(findLabel("2 years ago", s));
    QVERIFY(findLabel("1 year ago", s));
    QVERIFY(findLabel(OnThisDayScreen::headerText(2, today), s));
    // The singular wording is asked of the static function directly, as the page here has two
    // memories.
    QVERIFY(OnThisDayScreen::headerText(1, today).startsWith("1 memory from previous years on "));
    // A card opens its memory.
    tap(s->findChildren<MemoryCard *>().value(0));
    // The detail page opens some time after the tap, so it is waited for. The first card must
    // belong to the first memory listed, "two".
    QVERIFY(f.waitUntil([&] { return f.top<MemoryDetailScreen>() != nullptr; }));
    QCOMPARE(f.top<MemoryDetailScreen>()->memory().id, QStringLiteral("two"));
}

void MoodPlacesTest::onThisDayEmpty() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The store is not empty: a memory of today alone must still give the empty page.
    storeMemories(QJsonArray{stored("now", QDateTime::currentDateTime().addSecs(-5))});
    auto *s = f.open(new OnThisDayScreen);
    QVERIFY(findLabel("No memories on this day yet", s));
    QVERIFY(findLabel("Keep journaling! Next year you'll see today's memories here.", s));
}

// A UTC time keeps its UTC day and year here too. 23:30 UTC on December 31, 2025 is 08:30 on
// January 1 in Tokyo, yet belongs to December 31. 02:00 UTC on January 1, 2025 is 21:00 on
// December 31, 2024 in New York, yet counts as 2027 - 2025 = 2 years, not 3.
void MoodPlacesTest::onThisDayAroundNewYear_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QDateTime>("now"); // local time
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("ago");
    // Made late on New Year's Eve in UTC, which is already the next year in Tokyo.
    QTest::newRow("ahead of UTC, on Dec 31")
        << QByteArray("Asia/Tokyo") << QDateTime(QDate(2026, 12, 31), QTime(12, 0)) << "2025-12-31T23:30:00.000Z"
        << "1 year ago";
    // Made early on New Year's Day in UTC, which is still the old year in New York.
    QTest::newRow("behind UTC, on Jan 1")
        << QByteArray("America/New_York") << QDateTime(QDate(2027, 1, 1), QTime(12, 0)) << "2025-01-01T02:00:00.000Z"
        << "2 years ago";
    // Without "Z" the written local day counts: 00:10 in Tokyo is 15:10 UTC on December 31, and
    // going by UTC would lose the memory from this page.
    QTest::newRow("local time, on Jan 1")
        << QByteArray("Asia/Tokyo") << QDateTime(QDate(2026, 1, 1), QTime(0, 30)) << "2025-01-01T00:10:00.000"
        << "1 year ago";
}

void MoodPlacesTest::onThisDayAroundNewYear() {
    QFETCH(QByteArray, tz);
    QFETCH(QDateTime, now);
    QFETCH(QString, createdAt);
    QFETCH(QString, ago);
    ScopedTimeZone zone(tz);
    // The row's time was made before the zone was switched. Building it again from its date and
    // time gives the same wall-clock reading in the zone under test.
    platform::ManualClock clock(QDateTime(now.date(), now.time()));
    // Registered before the fixture and the screen are made, so that they find this clock. Being
    // declared earlier, it also outlives the fixture.
    platform::ScopedService<platform::Clock> scoped(clock);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // Written out by hand because stored() formats a QDateTime, and here the exact text, with or
    // without "Z", is what is tested.
    storeMemories(
        QJsonArray{QJsonObject{{"id", "eve"}, {"type", "text"}, {"created_at", createdAt}, {"synced", true}}});
    auto *s = f.open(new OnThisDayScreen);
    QCOMPARE(s->memories().size(), 1);
    QCOMPARE(OnThisDayScreen::agoText(s->memories().first(), now.date()), ago);
    QVERIFY(findLabel(ago, s));
    QVERIFY(s->title().endsWith(QLocale(QLocale::English, QLocale::UnitedStates).toString(now.date(), "MMMM d")));
}

void MoodPlacesTest::placesCountAndSpan() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDateTime at = QDateTime::currentDateTime().addDays(-1);
    storeMemories(QJsonArray{stored("a", at, {{"location", "Lisbon"}}), stored("b", at),
                             stored("c", at, {{"location", "Lisbon"}}), stored("d", at, {{"location", "Lisbon"}})});
    auto *s = f.open(new MemoryMapScreen);
    QCOMPARE(s->title(), QStringLiteral("Memory Map"));
    QStringList stats;
    // The figures are compared in the order findChildren returns the labels, so the order in which
    // the page builds them matters.
    for (QLabel *l : s->findChildren<QLabel *>("mapStatValue")) stats << l->text();
    QCOMPARE(stats, (QStringList{"1", "3", "1"}));
    // Three memories at Lisbon are one place, hence the singular; spansText(3) below covers the
    // plural.
    QVERIFY(findLabel("Your story spans 1 place", s));
    QVERIFY(findButton("Lisbon", s));
    QCOMPARE(MemoryMapScreen::spansText(3), QStringLiteral("Your story spans 3 places"));
}

void MoodPlacesTest::placesAreExactTexts() {
    const QDateTime at = QDateTime::currentDateTime();
    // Passing nullopt leaves the key out, while "" stores an empty text, so both forms of having
    // no place can be tried.
    auto memory = [&](const QString &id, const std::optional<QString> &place) {
        QJsonObject m = stored(id, at);
        if (place) m.insert("location", *place);
        return Memory::fromJson(m);
    };
    const auto places = MemoryMapScreen::group({memory("1", "Rome"), memory("2", "rome"), memory("3", " Rome"),
                                                memory("4", ""), memory("5", std::nullopt), memory("6", "rome")});
    // "Rome", "rome" and " Rome" stay three places, as neither case nor spaces are evened out.
    // Their 1 + 2 + 1 memories make four tagged; the empty and the missing location make two
    // untagged.
    QCOMPARE(places.places.size(), 3);
    QCOMPARE(places.places[0].first, QStringLiteral("rome")); // the most memories first
    QCOMPARE(places.places[0].second.size(), 2);
    QCOMPARE(places.tagged, 4);
    QCOMPARE(places.untagged, 2);
}

void MoodPlacesTest::placeLineTitles() {
    const QDateTime at(QDate(2024, 3, 5), QTime(10, 0));
    // One character over the limit: the title is cut to 60 with no dots added.
    QJsonObject withText = stored("1", at, {{"content_text", QString(61, QLatin1Char('x'))}});
    QJsonObject photo = stored("2", at);
    // Replaces the "text" type set by stored(). With no "content_text" in the memory, its type
    // serves as the title.
    photo.insert("type", "photo");
    QCOMPARE(MemoryMapScreen::lineTitle(Memory::fromJson(withText)), QString(60, QLatin1Char('x')));
    QCOMPARE(MemoryMapScreen::lineTitle(Memory::fromJson(photo)), QStringLiteral("photo"));
    QCOMPARE(MemoryMapScreen::dateText(at), QStringLiteral("Mar 5, 2024"));
}

void MoodPlacesTest::placesEmpty() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // A memory without a location is stored, so the message is about missing places and not about
    // a missing store.
    storeMemories(QJsonArray{stored("a", QDateTime::currentDateTime())});
    auto *s = f.open(new MemoryMapScreen);
    QVERIFY(findLabel("No location-tagged memories yet", s));
    QVERIFY(findLabel("Add a location when creating memories to see them on your map.", s));
}

void MoodPlacesTest::tappedPlaceMemoryOpensIt() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    storeMemories(QJsonArray{stored("a", QDateTime(QDate(2024, 3, 5), QTime(10, 0)),
                                    {{"location", "Oslo"}, {"content_text", "Fjord walk"}})});
    auto *s = f.open(new MemoryMapScreen);
    QAbstractButton *place = findButton("Oslo", s);
    QVERIFY(place);
    tap(place);
    // Filled in by the polled lambda, so the row that ended the wait is the one tapped. The row is
    // looked for only after its place has been tapped.
    QAbstractButton *row = nullptr;
    QVERIFY(f.waitUntil([&] { return (row = findButton("Fjord walk", s)) != nullptr; }));
    tap(row);
    QVERIFY(f.waitUntil([&] { return f.top<MemoryDetailScreen>() != nullptr; }));
    QCOMPARE(f.top<MemoryDetailScreen>()->memory().id, QStringLiteral("a"));
}

// A stored list that holds something other than objects: the page says it cannot be
// read (and does not end the application); "Try again" reads it again.
void MoodPlacesTest::placesOfAnUnreadableStoreShowTheFailure() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The number 42 spoils the list. The first item alone would give a place, but the whole read
    // fails instead of skipping the bad item.
    storeMemories(QJsonArray{QJsonObject{{"id", "a"}, {"location", "Oslo"}}, 42});
    auto *s = f.open(new MemoryMapScreen);
    // The message has to name the box that could not be read; if it does not, all texts on screen
    // are printed.
    QVERIFY2(shownTexts(s).join(u'\n').contains(QStringLiteral("box \"memories\"")),
             qPrintable(shownTexts(s).join(u'|')));
    // A failed read must not pass for an empty map, which would tell the person that nothing is
    // stored.
    QVERIFY(!findLabel("No location-tagged memories yet", s));
    QAbstractButton *retry = findButton("Try again", s);
    QVERIFY(isShown(retry));

    // The readable list has to be stored before the tap, since "Try again" reads whatever the
    // store holds at that moment.
    storeMemories(QJsonArray{stored("a", QDateTime(QDate(2024, 3, 5), QTime(10, 0)), {{"location", "Oslo"}})});
    tap(retry);
    QVERIFY(f.waitUntil([&] { return findButton("Oslo", s) != nullptr; }));
}

// Supplies main() and the application object the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(MoodPlacesTest)
#include "tst_mood_places.moc"
