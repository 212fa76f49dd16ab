#pragma once
// The enrolled tester's companion on screen, laid over the application at its bottom
// right (16 from the right, 24 from the bottom, above the application's own widgets):
// a timer chip with the session's active time, a round status button that opens the
// report page, and, while the chip is toggled on, a stats panel with the day's
// progress above them.
//
//     auto *fab = new BetaStatusFab(submitter, [this] { openReportPage(); }, feed, wrapper);
//
// It takes only its own area, so taps beside it reach the application. Each value of
// the feed (the session's active seconds, sent when an event is recorded) is kept and
// passed to the submitter as whole minutes; a one-second refresh re-reads the local
// hour (the status button's colour), starts a new day after midnight and writes the
// session minutes and the reports the session calls for into today's record, so that
// the report page sees them. Between events the clock stands still.
//
//   chip colour   grey at 0 s, orange below 15 active minutes, blue from 15 on
//   status        blue-grey with a beetle until 16:59, orange with a warning 17:00 to
//                 20:59, red with an error mark from 21:00 (local time)

#include "beta_sdk/active_seconds_feed.h"
#include "beta_sdk/report_submitter.h"

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace platform::ui {
class IconLabel;
}

namespace betafab {
// The colours the button and its panel use (Material shades).
QColor timerColor(qint64 activeSeconds);
QColor statusColor(int localHour);
QString statusIcon(int localHour); // "bug_report", "warning", "error"
} // namespace betafab

// A bar under a label, filled to value / maximum (0..1; empty for a maximum below 1).
class BetaProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit BetaProgressBar(const QString &label, QWidget *parent = nullptr);

    void set(const QColor &color, double value, double maximum, const QString &suffix = {});
    double fill() const;
    QColor color() const { return m_color; }
    QString suffix() const;

private:
    class Track;
    QLabel *m_label;
    QLabel *m_suffix;
    Track *m_track;
    QColor m_color;
};

class BetaStatusFab : public QWidget {
    Q_OBJECT
public:
    // The submitter and the feed must outlive the button (the tracker keeps them for
    // the life of the process). `openReport` pushes the report page.
    BetaStatusFab(ReportSubmitter &submitter, std::function<void()> openReport, ActiveSecondsFeed &feed,
                  QWidget *parent);

    // It keeps itself this far from its parent's right and bottom edges.
    static constexpr int kRightInset = 16;
    static constexpr int kBottomInset = 24;
    // The round status button's size, the tallest of the row that stays on screen.
    static constexpr int kStatusSize = 56;
    // The strip at the bottom of the window that the wrapper keeps free of the
    // application's pages: the row with its inset below it and a gap above it, so that
    // the button never covers a control of a page (a list's "+", a send arrow, a tab).
    // The stats panel, opened on request, lies over the page until closed (Esc too).
    static constexpr int kRoomBelowPages = kStatusSize + kBottomInset + 8;

    qint64 activeSeconds() const { return m_activeSeconds; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The chip's colour once its animation ends.
    QColor chipColor() const { return m_chipTarget; }
    QString chipIconName() const;
    QPushButton *chip() const { return m_chip; }
    QPushButton *statusButton() const { return m_status; }
    QColor statusColor() const;
    QString statusIconName() const;
    QWidget *statsPanel() const { return m_panel; }

    // One rebuild: the day's rollover, the derived counters, the texts and colours.
    void refresh();

public slots:
    void onActiveSeconds(qint64 seconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildStatsPanel();
    void place();
    void setChipColor(const QColor &color);

    ReportSubmitter &m_submitter;
    std::function<void()> m_openReport;
    QTimer m_refreshTimer;
    qint64 m_activeSeconds = 0;
    bool m_expanded = false;

    QPushButton *m_chip = nullptr;
    platform::ui::IconLabel *m_chipIcon = nullptr;
    QLabel *m_chipText = nullptr;
    QColor m_chipTarget;
    QVariantAnimation *m_chipAnimation = nullptr;
    QPushButton *m_status = nullptr;
    int m_statusHour = -1;

    QWidget *m_panel = nullptr;
    platform::ui::IconLabel *m_playIcon = nullptr;
    QLabel *m_sessionText = nullptr;
    BetaProgressBar *m_sessionBar = nullptr;
    BetaProgressBar *m_creditedBar = nullptr;
    BetaProgressBar *m_reportsBar = nullptr;
    QLabel *m_footer = nullptr;
};
