#pragma once
// The Bequora hub: checks the person in whenever it is created, shows the protection
// status with the one-tap check-in "I'm still here", the interview chapters the service
// lists, and leads to every other screen of the product and to the track hubs.
//
// It holds the profile as the service sends it and reloads it after every check-in and
// whenever a screen that it opened closes. Every screen it opens comes from
// bequora_screens.h.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class ColumnGridLayout;
class RefreshArea;
class SegmentedButton;
class TextField;
} // namespace platform::ui

// What the interview set-up sheet gives: whether a helper takes part and the helper's
// name (none when the field was left empty).
struct InterviewSetup {
    bool assisted = false;
    std::optional<QString> helperName;
};
Q_DECLARE_METATYPE(InterviewSetup)

// The chapter grid: one tile per chapter, in columns that follow the grid's width.
class ChapterGrid : public QWidget {
    Q_OBJECT
public:
    explicit ChapterGrid(QWidget *parent = nullptr);
    // More than 900 gives 4 columns, more than 560 gives 3, otherwise 2.
    static int columnsFor(int width);
    // The columns at the grid's current width.
    int columns() const;
    platform::ui::ColumnGridLayout *gridLayout() const { return m_layout; }

private:
    platform::ui::ColumnGridLayout *m_layout;
};

// The bottom sheet that starts a chapter: on one's own or with a helper who reads the
// questions aloud. "Begin" closes it with an InterviewSetup; any other way out gives
// no value.
class InterviewSetupSheet : public QWidget {
    Q_OBJECT
public:
    explicit InterviewSetupSheet(const QJsonObject &chapter, QWidget *parent = nullptr);

    bool withHelper() const;

private:
    void refresh();
    platform::ui::SegmentedButton *m_choice;
    QWidget *m_helperPart;
    platform::ui::TextField *m_helperName;
};

class BequoraHubScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit BequoraHubScreen(QWidget *parent = nullptr);
    ~BequoraHubScreen() override;

    // The state.
    const std::optional<QJsonObject> &profile() const { return m_profile; }
    bool isBusy() const { return m_state.isBusy(); }

    // While the content is shown: the chapter grid.
    ChapterGrid *chapterGrid() const { return m_grid; }
    QToolButton *settingsAction() const { return m_settings; }

    // The load: with `checkin` the check-in first (when created and from "Try again"),
    // without from pull-to-refresh, after "I'm still here" and after an opened screen
    // closed. Its failure is held and shown in place of the content; it never throws.
    QCoro::Task<bool> load(bool checkin = false);
    // "I'm still here": the check-in, its confirmation, then the load without check-in.
    QCoro::Task<bool> checkin();

private:
    // Opens `screen` as a page, awaits its closing, then starts the load.
    QCoro::Task<void> open(QWidget *screen);
    QCoro::Task<void> startChapter(QJsonObject chapter);

    // Redraws what depends on the state (run by the state after each change).
    void rebuild() override;
    void createContent();
    void refreshContent() override;
    // Gives the focus back to the control of the list that had it before a rebuild.
    void restoreFocus();
    void fillContent();
    QWidget *buildStatusCard(int acceptedStewards);
    QWidget *buildChapterTile(const QJsonObject &chapter);

    std::optional<QJsonObject> m_profile;

    QToolButton *m_settings;
    // The content view: it stays for the screen's life, and with it its scroll position.
    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
    QPointer<ChapterGrid> m_grid;
    QString m_focusedButton; // the text of the list's focused button across rebuilds
};
