#pragma once
// "Your life timeline": every dated moment the service has taken from the person's
// stories and imported records, grouped by decade in the order received. Above the
// list, the number of questions where stories disagree (a tap opens ReconcileScreen)
// and up to five photos that now fit the story; the app bar opens CoverageScreen. A
// chip hides or shows the moments from imported records, without a reload.
//
// The timeline, the media changes and the pending questions are fetched together; a
// load keeps what is on screen until all three have answered, and holds nothing of a
// load in which one failed. The screen returns from a pushed screen with a reload.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class RowList;
struct ListRow;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class TimelineScreen : public LoadingPage {
    Q_OBJECT
public:
    using DecadeGroups = QList<QPair<QString, QList<QJsonObject>>>;

    explicit TimelineScreen(QWidget *parent = nullptr);
    ~TimelineScreen() override;

    // The decade label of a `year_start`: "Undated" when missing or null, otherwise the
    // multiple of 10 at or below the year followed by "s" (1987: "1980s", 7: "0s",
    // -5: "-10s").
    static QString decadeLabel(const QJsonValue &yearStart);
    // The events under their decade labels, labels in the order first met; with
    // `showImported` off, events whose provenance is exactly "external" are left out.
    static DecadeGroups byDecade(const QList<QJsonObject> &events, bool showImported);
    // The years of an event: "" without `year_start`, "<start>" when `year_end` is
    // missing or the same, else "<start>–<end>".
    static QString yearsOf(const QJsonObject &event);
    // The tile's subtitle: years, place, people and provenance label joined by " · ".
    static QString subtitleOf(const QJsonObject &event);

    const QList<QJsonObject> &events() const { return m_events; }
    const QList<QJsonObject> &mediaChanges() const { return m_media; }
    int pendingQuestions() const { return m_pending; }
    bool showsImported() const { return m_showImported; }
    QPushButton *importedChip() const { return m_chip; }
    // The moments under their decade headings ("decadeHeading", "eventTile").
    RowList *list() const { return m_rows; }

    // Loads the three lists; never throws.
    QCoro::Task<bool> load();

private:
    QCoro::Task<void> open(QWidget *screen);
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;
    QWidget *buildQuestionsCard();
    QWidget *buildMediaStrip();
    // A moment's row: a tile on a card, fainter for an imported record.
    static ListRow eventRow(const QJsonObject &event);

    QList<QJsonObject> m_events;
    QList<QJsonObject> m_media;
    int m_pending = 0;
    bool m_showImported = true;

    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
    QVBoxLayout *m_top;    // the questions card and the photo strip
    QVBoxLayout *m_groups; // the empty timeline's view
    RowList *m_rows;       // the decade headings, each followed by its moments
    QWidget *m_countRow;
    QLabel *m_count;
    QPushButton *m_chip;
};
