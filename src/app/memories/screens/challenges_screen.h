#pragma once
// The shell's Quests tab and the achievements page.
//  - ChallengesScreen: the family quests page (GroupActivitiesScreen) as it is, with one
//    more app-bar action after its own: a trophy ("Achievements") that pushes
//    AchievementsScreen. It loads nothing beyond what the quests page loads.
//  - AchievementsScreen ("Achievements"): a fixed display: three stat cards at zero and
//    the eight badges (module_settings::badges) in their not-earned look. It reads and
//    stores nothing.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

class GroupActivitiesScreen;
class QToolButton;

class ChallengesScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChallengesScreen(QWidget *parent = nullptr);

    GroupActivitiesScreen *quests() const { return m_quests; }
    QToolButton *achievementsButton() const { return m_trophy; }
    // Pushes AchievementsScreen; completes when it closed.
    QCoro::Task<void> openAchievements();

private:
    GroupActivitiesScreen *m_quests;
    QToolButton *m_trophy;
    ScreenState m_state{this, [] {}};
};

class AchievementsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit AchievementsScreen(QWidget *parent = nullptr);

    // The stat cards and the badge cards, in order.
    const QList<QWidget *> &statCards() const { return m_stats; }
    const QList<QWidget *> &badgeCards() const { return m_badges; }

private:
    QList<QWidget *> m_stats;
    QList<QWidget *> m_badges;
};
