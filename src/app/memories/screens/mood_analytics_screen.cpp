/*
 * Turns the mood history of the local store into averages and shows them as stat cards, a trend
 * chart, weekday bars and topic rows. Each change of range goes through setRange to rebuild, which
 * clears the page, reads the store again, lets figuresOf reduce the entries to plain numbers, and
 * then makes the widgets from those numbers. figuresOf touches neither the store nor a widget, so
 * the arithmetic stands apart from the drawing. The chosen range, the figures and the stat texts
 * stay in members between rebuilds, while the widgets last until the next one.
 */
#include "memories/screens/mood_analytics_screen.h"

#include "core/json_read.h"
#include "core/local_storage.h"
#include "kit/widgets.h"
#include "memories/memory.h"
#include "memories/mood_scale.h"
#include "platform/ui/buttons.h"
#include "platform/ui/chart_module.h"
#include "platform/ui/column.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

using namespace platform::ui;

namespace {

// A mood score as a whole number: a JSON number without a fraction or a text holding
// one; anything else gives none.
std::optional<qint64> scoreOf(const QJsonValue &value) {
    // Examples: 4 and 4.0 give 4, the text " 4 " gives 4, while 3.5, the text "4.0", true and null
    // give none.
    double d = 0;
    if (value.isDouble()) d = value.toDouble();
    else if (value.isString()) {
        bool ok = false;
        const qlonglong n = value.toString().trimmed().toLongLong(&ok);
        if (!ok) return std::nullopt;
        return n;
    } else return std::nullopt;
    // Infinity equals its own floor, so it needs the isfinite test. The limit of 1e9 keeps the
    // cast below within the range of qint64.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 1e9) return std::nullopt;
    return qint64(d);
}

// An empty list gives 0; dividing by its size would give NaN, which the "Avg Mood" card would then
// print.
double mean(const QList<double> &values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.isEmpty() ? 0 : sum / double(values.size());
}

// The order is shared: rebuild pairs these labels by index with their values, icons and colours. A
// label moved or added here has to be moved or added in those lists too.
const QStringList kStatLabels{QStringLiteral("Day Streak"),  QStringLiteral("Memories"),  QStringLiteral("Avg Mood"),
                              QStringLiteral("Best Streak"), QStringLiteral("This Week"), QStringLiteral("Day Range")};

// A stored text is shown as it stands; a missing key, null or another kind of value shows "0".
QString storedNumber(const QJsonObject &streaks, const QString &key) {
    const QJsonValue v = streaks.value(key);
    if (v.isDouble()) return QString::number(v.toDouble());
    if (v.isString()) return v.toString();
    return QStringLiteral("0");
}

} // namespace

// Gathers the scores by day, weekday and topic in one pass, then takes the mean of each group.
// With 2 and 4 on one Monday and 5 on the Tuesday after it, the trend is 3 then 5 and Monday's
// mean is 3, but the average is 11 / 3, about 3.7, because it weighs entries, not days.
MoodAnalyticsScreen::Figures MoodAnalyticsScreen::figuresOf(const QJsonArray &history) {
    Figures out;
    QMap<QDate, QList<double>> byDay; // ordered by date
    std::array<QList<double>, 7> byWeekday;
    // A list instead of a map keeps the topics in the order they first appear in the history.
    // rebuild shows the first ten, so this order decides which topics are seen.
    QList<std::pair<QString, QList<double>>> byTopic;
    QList<double> all;
    for (const QJsonValue &v : history) {
        const QJsonObject entry = v.toObject();
        const std::optional<qint64> score = scoreOf(entry.value(QStringLiteral("mood_score")));
        // An entry without a usable score counts nowhere, not even in `entries`, which decides
        // whether the trend chart is shown.
        if (!score) continue;
        const double s = double(*score);
        all << s;
        const QDateTime time = QDateTime::fromString(entry.value(QStringLiteral("date")).toString(), Qt::ISODateWithMs);
        // An entry whose date is missing or unreadable still counts in the average and under its
        // topics; it is left out of the trend and the weekdays.
        if (time.isValid()) {
            const QDate day = memoryDay(time);
            byDay[day] << s;
            // dayOfWeek runs from 1 for Monday to 7 for Sunday, so the index runs from 0 to 6, in
            // the order of the bar chart's categories.
            byWeekday[size_t(day.dayOfWeek() - 1)] << s;
        }
        for (const QJsonValue &tag : entry.value(QStringLiteral("tags")).toArray()) {
            // A tag that is not text is turned into text, so the number 7 and the text "7" fall
            // under one topic.
            const QString topic = tag.isString() ? tag.toString() : tag.toVariant().toString();
            auto it = std::find_if(byTopic.begin(), byTopic.end(), [&](const auto &t) { return t.first == topic; });
            if (it == byTopic.end()) byTopic.append({topic, {s}});
            else it->second << s;
        }
    }
    out.entries = int(all.size());
    out.average = mean(all);
    // The map is ordered by date, so the trend runs from the oldest day to the newest. A day
    // without a score gets no point.
    for (auto it = byDay.cbegin(); it != byDay.cend(); ++it) out.trend.append({it.key(), mean(it.value())});
    // A weekday without scores stays empty instead of 0, which lets rebuild tell "no entries" from
    // a low mean.
    for (size_t d = 0; d < 7; ++d)
        if (!byWeekday[d].isEmpty()) out.weekday[d] = mean(byWeekday[d]);
    for (const auto &[topic, scores] : byTopic) out.topics.append({topic, mean(scores)});
    return out;
}

// The lower bound belongs to its band: 4.0 is green and 3.9 is teal. Anything under 2 is red,
// including the 0 that stands for an empty weekday.
QColor MoodAnalyticsScreen::moodColor(double m) {
    if (m >= 4) return QColor(0x4C, 0xAF, 0x50); // green
    if (m >= 3) return QColor(0x00, 0x96, 0x88); // teal
    if (m >= 2) return QColor(0xFF, 0x98, 0x00); // orange
    return QColor(0xF4, 0x43, 0x36);             // red
}

QString MoodAnalyticsScreen::axisEmoji(double value) {
    // Rounds down, so 4.7 gets the emoji of 4. Values below 1, or of 6 and more, give an empty
    // text.
    const double whole = std::floor(value);
    if (whole < 1 || whole > 5) return QString();
    return mood_scale::emoji(qint64(whole));
}

MoodAnalyticsScreen::MoodAnalyticsScreen(QWidget *parent) : Page(QStringLiteral("Mood & Insights"), parent) {
    m_column = new QWidget;
    m_box = new QVBoxLayout(m_column);
    m_box->setContentsMargins(pageMargins());
    m_box->setSpacing(Spacing::item);
    setBody(scrollingColumn(m_column));
    // Comes last, because rebuild fills m_box and gives m_column as parent to the widgets it
    // makes.
    rebuild();
}

MoodAnalyticsScreen::~MoodAnalyticsScreen() = default;

void MoodAnalyticsScreen::setRange(int days) {
    // Accepts just the ranges that have a segment; another value leaves the range and the page as
    // they are. Setting the current range again still reloads the data.
    if (days != 7 && days != 30 && days != 90) return;
    m_range = days;
    rebuild();
}

// Looks through the texts of the last rebuild; a label that is not there gives a null string.
QString MoodAnalyticsScreen::statValue(const QString &label) const {
    for (const auto &[name, value] : m_stats)
        if (name == label) return value;
    return QString();
}

void MoodAnalyticsScreen::rebuild() {
    clearLayout(m_box);
    // These pointed to widgets of the page just cleared. They must not keep the old addresses,
    // since a chart is not made again when there are too few entries or the chart module is
    // absent.
    m_trendChart = nullptr;
    m_weekdays = nullptr;
    m_topicRows = 0;
    m_dots = false;
    const ColorScheme &c = Theme::current();
    // The history follows the chosen range. The streak figures and the weekly count are read
    // without it, so they do not depend on the segment chosen.
    const QJsonArray history = LocalStorage::getMoodHistory(m_range);
    const QJsonObject streaks = LocalStorage::getStreakData();
    m_figures = figuresOf(history);

    m_stats = {{kStatLabels[0], storedNumber(streaks, QStringLiteral("current_streak"))},
               {kStatLabels[1], storedNumber(streaks, QStringLiteral("total_memories"))},
               {kStatLabels[2], QString::number(m_figures.average, 'f', 1)},
               {kStatLabels[3], storedNumber(streaks, QStringLiteral("longest_streak"))},
               {kStatLabels[4], QString::number(LocalStorage::getWeeklyCount())},
               {kStatLabels[5], QString::number(m_range)}};
    const QStringList icons{
        QStringLiteral("local_fire_department"), QStringLiteral("auto_stories"), QStringLiteral("mood"),
        QStringLiteral("emoji_events"),          QStringLiteral("date_range"),   QStringLiteral("calendar_today")};
    const QList<QColor> colors{QColor(0xFF, 0x98, 0x00), c.primary,  QColor(0x4C, 0xAF, 0x50),
                               QColor(0xFF, 0xC1, 0x07), c.tertiary, c.secondary};
    for (int r = 0; r < 2; ++r) {
        auto *row = new QHBoxLayout;
        // Three cards to a row: indexes 0 to 2 in the first, 3 to 5 in the second.
        for (int i = r * 3; i < r * 3 + 3; ++i) {
            auto *card = new Card(CardKind::Filled, m_column);
            card->setObjectName(QStringLiteral("statCard"));
            auto *cardBox = new QVBoxLayout(card);
            cardBox->setContentsMargins(12, 12, 12, 12);
            cardBox->addWidget(new IconLabel(icons[i], 24, colors[i], card), 0, Qt::AlignHCenter);
            auto *value = new QLabel(m_stats[i].second, card);
            value->setObjectName(QStringLiteral("statValue"));
            setTextStyle(value, TextStyle::TitleLarge, true);
            cardBox->addWidget(value, 0, Qt::AlignHCenter);
            auto *label = new QLabel(m_stats[i].first, card);
            setTextStyle(label, TextStyle::BodySmall);
            setTextTone(label, TextTone::Secondary);
            cardBox->addWidget(label, 0, Qt::AlignHCenter);
            row->addWidget(card, 1);
        }
        m_box->addLayout(row);
    }

    auto *trendHeader = new QHBoxLayout;
    auto *trendTitle = new QLabel(QStringLiteral("Mood Trend"), m_column);
    setTextStyle(trendTitle, TextStyle::TitleMedium);
    trendHeader->addWidget(trendTitle, 1);
    auto *ranges = new SegmentedButton(m_column);
    ranges->setObjectName(QStringLiteral("rangeChoice"));
    ranges->addSegment(QStringLiteral("7d"));
    ranges->addSegment(QStringLiteral("30d"));
    ranges->addSegment(QStringLiteral("90d"));
    // Selected before the signal is connected, so marking the current range cannot start another
    // rebuild.
    ranges->setSelected(m_range == 7 ? 0 : m_range == 30 ? 1 : 2);
    connect(ranges, &SegmentedButton::selectedChanged, this, [this](int index) {
        // The reverse of the mapping above; the two must change together, along with the values
        // setRange accepts.
        const int days = index == 0 ? 7 : index == 1 ? 30 : 90;
        // Out of the segment's own signal before its row is replaced.
        QMetaObject::invokeMethod(
            this, [this, days] { setRange(days); }, Qt::QueuedConnection);
    });
    trendHeader->addWidget(ranges);
    m_box->addLayout(trendHeader);

    // Counts scored entries, not days: two moods on one day pass this test and give a trend of a
    // single point.
    if (m_figures.entries < 2) {
        auto *card = new Card(CardKind::Outlined, m_column);
        card->setObjectName(QStringLiteral("trendPlaceholder"));
        auto *cardBox = new QVBoxLayout(card);
        cardBox->setContentsMargins(16, 32, 16, 32);
        auto *text = plainLabel(QStringLiteral("Log 2+ entries with mood to see your trend chart"), card);
        text->setAlignment(Qt::AlignCenter);
        cardBox->addWidget(text);
        m_box->addWidget(card);
    } else {
        TrendChartSpec trend;
        for (const auto &point : std::as_const(m_figures.trend)) trend.values << point.second;
        trend.low = 1;
        trend.high = 5;
        trend.color = c.primary;
        // Depends on the days that have a score, not on the range: 14 such days in a 90 day range
        // are drawn with dots, 15 without.
        m_dots = m_figures.trend.size() < 15;
        trend.dots = m_dots;
        for (int v = 1; v <= 5; ++v) trend.labels.append({axisEmoji(v), v});
        trend.labelFont = QFont(QString::fromLatin1(kEmojiFontFamily));
        trend.labelFont.setPixelSize(12);
        trend.height = 200;
        // Moods of one day only: no line can be drawn, so the day's mark says which day.
        if (m_figures.trend.size() == 1)
            trend.pointLabels = {{friendlyDate(m_figures.trend.first().first.toString(Qt::ISODate)), 0}};
        trend.textColor = c.onSurfaceVariant;
        trend.ringColor = c.surface;
        // Qt Charts is mapped only now (platform/ui/chart_module.h); without the
        // module the page goes on without its charts.
        if (const ChartModule *charts = chartModule()) {
            QWidget *view = charts->makeTrendChart(trend);
            view->setObjectName(QStringLiteral("trendChart"));
            m_trendChart = view;
            // The view is made without a parent; adding it to the layout puts it under m_column,
            // so the next clearing finds it there.
            m_box->addWidget(view);
        }
    }

    const bool anyWeekday =
        std::any_of(m_figures.weekday.begin(), m_figures.weekday.end(), [](const auto &d) { return d.has_value(); });
    if (anyWeekday) {
        m_box->addWidget(sectionHeading(QStringLiteral("Mood by Day of Week")));
        BarChartSpec bars;
        bars.categories = {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
                           QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};
        // Each bar in the colour of its own mean.
        for (const std::optional<double> &day : m_figures.weekday) {
            // An empty weekday becomes a bar of height 0 instead of being skipped, so values and
            // colours stay aligned with the seven categories. With Monday at 3 and no Tuesday, the
            // values start 3, 0.
            const double m = day.value_or(0);
            bars.values << m;
            bars.colors << moodColor(m);
        }
        bars.high = 5;
        bars.barWidth = 0.5;
        bars.height = 160;
        if (const ChartModule *charts = chartModule()) {
            QWidget *view = charts->makeBarChart(bars);
            view->setObjectName(QStringLiteral("weekdayChart"));
            m_weekdays = view;
            m_box->addWidget(view);
        }
    }

    if (!m_figures.topics.isEmpty()) {
        m_box->addWidget(sectionHeading(QStringLiteral("Mood by Topic")));
        for (const auto &[topic, m] : m_figures.topics.mid(0, 10)) {
            auto *row = new QWidget(m_column);
            row->setObjectName(QStringLiteral("topicRow"));
            auto *rowBox = new QHBoxLayout(row);
            rowBox->setContentsMargins(0, 0, 0, 0);
            auto *name = new QLabel(row);
            name->setObjectName(QStringLiteral("topicName"));
            // Topics come from the entries' tags, so the text must not be read as markup.
            name->setTextFormat(Qt::PlainText);
            name->setFixedWidth(80);
            // The width to shorten to is the fixed width set above; the tooltip keeps the whole
            // topic readable.
            name->setText(name->fontMetrics().elidedText(topic, Qt::ElideRight, 80));
            name->setToolTip(plainToolTip(topic));
            rowBox->addWidget(name);
            auto *bar = new QProgressBar(row);
            // The bar takes whole numbers, so a scale of 1000 keeps small differences visible: a
            // mean of 3.7 becomes 3.7 / 5 * 1000 = 740.
            bar->setRange(0, 1000);
            bar->setValue(int(std::lround(m / 5 * 1000)));
            bar->setTextVisible(false);
            bar->setFixedHeight(8);
            bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                                              " QProgressBar::chunk { background: %2; border-radius: 4px; }")
                                   .arg(c.surfaceContainerHighest.name(), moodColor(m).name()));
            rowBox->addWidget(bar, 1);
            auto *value = new QLabel(QString::number(m, 'f', 1), row);
            value->setObjectName(QStringLiteral("topicMean"));
            rowBox->addWidget(value);
            m_box->addWidget(row);
            ++m_topicRows;
        }
    }
    // Takes up the spare height, so a short page keeps its rows at the top instead of spreading
    // them.
    m_box->addStretch(1);
}
