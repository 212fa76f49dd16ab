#pragma once
// "Family & memory": the entry to the family-and-memory track, opened from the story
// hub. Ten tiles, each pushing one screen of the track, with two live touches: the
// number of questions from family waiting for an answer, as a badge on the first tile
// (none while nothing waits), and a first card "Simple view" while the person's memory
// support is in its supported phase.
//
//   "Questions from family"        FamilyPromptsScreen (the badge)
//   "Family quests"                GroupActivitiesScreen
//   "Connections"                  the memories product's connections screen
//   "Family tree & shared stories" FamilyGraphScreen
//   "Look back"                    ReminiscenceScreen of the signed-in user, normal text
//   "Memory game"                  RecallScreen, normal text
//   "Family health history"        HealthHistoryScreen
//   "Wellbeing"                    WellbeingScreen
//   "People I care for"            CaringForScreen
//   "Memory support settings"      MemorySettingsScreen
//
// Both values load together when the screen is first shown, on pull-to-refresh and
// whenever a screen opened here closes (an answered question lowers the badge, a change
// of phase shows or hides "Simple view"). A failed load changes nothing and says
// nothing: the tiles work without it, each screen loading and reporting on its own.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class ListTile;
class QLabel;
class QVBoxLayout;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class TrackCHubScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit TrackCHubScreen(QWidget *parent = nullptr);
    ~TrackCHubScreen() override;

    // The badge of a waiting count: its decimal text from 1 on, else none.
    static std::optional<QString> badgeText(qsizetype waiting);

    int waitingCount() const { return m_waiting; }
    const QString &phase() const { return m_phase; }
    // The tile with this title, or null.
    ListTile *tile(const QString &title) const;
    // The badge on the questions tile while it shows, else null.
    QLabel *badge() const;
    // The tile of the "Simple view" card while it shows, else null.
    ListTile *simpleViewTile() const;
    platform::ui::RefreshArea *refreshArea() const { return m_refresh; }

    QCoro::Task<bool> load();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Pushes `screen` and starts a load once it closed.
    void open(QWidget *screen);
    void refresh();

    int m_waiting = 0;
    QString m_phase = QStringLiteral("active");
    bool m_started = false;
    QWidget *m_simpleCard;
    ListTile *m_simple;
    QLabel *m_badge;
    QVBoxLayout *m_tiles;
    platform::ui::RefreshArea *m_refresh;
    ScreenState m_state{this, [this] { refresh(); }};
};
