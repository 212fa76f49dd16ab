#pragma once
// "Your stories": the stories the web service made from the person's interviews,
// journal entries and media, and the interviews begun and not finished.
//
//     co_await platform::ui::push(this, bequora_screens::stories());
//
// The stories and the interviews are fetched at the same time; a failure of either
// shows the failed load with "Try again". An interview is offered for resuming only
// while it runs ("status" "active") and holds more than its first question (more than
// one turn); a tap resumes it in InterviewScreen. A tap on a story opens
// StoryDetailScreen. Whichever screen was opened, the list reloads when it closes.
// Nothing is kept on the device.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <exception>

class EmptyView;
using BequoraEmpty = EmptyView;
class QLabel;
class QStackedLayout;
class RowList;
class QVBoxLayout;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class StoriesScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit StoriesScreen(QWidget *parent = nullptr);
    ~StoriesScreen() override;

    static const QString kEmptyTitle;
    static const QString kEmptyMessage;
    static const QString kResumeHeading;

    // Whether an interview record is one to offer for resuming.
    static bool isInProgress(const QJsonObject &interview);
    // A story card's subtitle: the year (when present) and the summary (when not
    // empty), joined by " · ".
    static QString subtitleOf(const QJsonObject &story);

    // The state.
    const QList<QJsonObject> &stories() const { return m_stories; }
    const QList<QJsonObject> &interviewsInProgress() const { return m_interviews; }

    // The rows: the interviews in progress ("interviewCard"), then the stories
    // ("storyCard"), each keyed by its id.
    RowList *list() const { return m_rows; }

    // The list with pull-to-refresh while it is shown, else null.
    platform::ui::RefreshArea *refreshArea() const override;
    // The empty view while it is shown, else null.
    BequoraEmpty *emptyView() const;

    // Loads both lists (when created, from "Try again", on pull-to-refresh and when an
    // opened screen closes). Its failure is held and shown in place of the content; it
    // never throws.
    QCoro::Task<bool> load();

private:
    QCoro::Task<void> open(QWidget *screen);
    QWidget *createContent();
    void refreshContent() override;
    // Opens what row `row` of the list shows (an interview to resume or a story).
    void openRow(int row);

    QList<QJsonObject> m_stories;
    QList<QJsonObject> m_interviews; // those in progress, in the order received

    // The content view: the empty view or the list, one at a time; both stay for the
    // screen's life, and with the list its scroll position.
    QStackedLayout *m_pages;
    BequoraEmpty *m_empty;
    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
    QLabel *m_resumeHeading;
    RowList *m_rows; // the interviews in progress, then the stories
};
