#pragma once
// "Mood & Insights": figures computed on the device from the memories kept here and the
// journalling counters of the local store, read again at every redraw (no request, no
// loading state): six stat cards, the mood trend over 7, 30 or 90 days (30 at first),
// mood by weekday and mood by topic.
//
// The trend has one point per day that has a mood, the mean of that day's scores, in
// date order (oldest left), whatever order the memories are kept in. Moods of a single
// day show as one large dot in the middle with the day under it ("Dec 15, 2026"). An entry whose
// time cannot be read counts for the average and the topics only; a score that is not
// a whole number (also as text) is left out everywhere.

#include "platform/ui/page.h"

#include <QColor>
#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;
namespace platform::ui {
class SegmentedButton;
}

class MoodAnalyticsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit MoodAnalyticsScreen(QWidget *parent = nullptr);
    ~MoodAnalyticsScreen() override;

    struct Figures {
        int entries = 0;
        double average = 0;                           // 0 without entries
        QList<std::pair<QDate, double>> trend;        // one point per day, oldest first
        std::array<std::optional<double>, 7> weekday; // Monday first; none without entries
        QList<std::pair<QString, double>> topics;     // in order of first appearance
    };
    // The figures of a mood history (LocalStorage::getMoodHistory's entries).
    static Figures figuresOf(const QJsonArray &history);
    // Green from 4, teal from 3, orange from 2, red below.
    static QColor moodColor(double mean);
    // The emoji of a left-axis value's whole part; empty outside 1 to 5.
    static QString axisEmoji(double value);

    int range() const { return m_range; }
    void setRange(int days);
    const Figures &figures() const { return m_figures; }
    // The value texts of the six cards, by label ("Day Streak", ..., "Day Range").
    QString statValue(const QString &label) const;
    bool showsTrendChart() const { return m_trendChart != nullptr; }
    bool showsWeekdays() const { return m_weekdays != nullptr; }
    int topicRows() const { return m_topicRows; }
    // The dots are drawn under 15 points.
    bool trendShowsDots() const { return m_dots; }

private:
    void rebuild();

    int m_range = 30;
    Figures m_figures;
    QVBoxLayout *m_box;
    QWidget *m_column;
    QWidget *m_trendChart = nullptr;
    QWidget *m_weekdays = nullptr;
    int m_topicRows = 0;
    QList<std::pair<QString, QString>> m_stats;
    bool m_dots = false;
};
