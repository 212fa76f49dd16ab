#pragma once
// The memories product's shell: seven tabs built at once in one stack (the memory
// feed, the journal, the Bequora hub, the family tree, the quests, the capsules and the
// "Me" dashboard), so the journal and the hub load as soon as the shell is built. It
// counts its openings in the setting "app_open_count" once it is first on screen (after
// that frame; a shell built before its window is shown waits for it) and shows the
// walkthrough (AppWalkthrough) on the first three, while it is still shown.
//
// Each tap on a tab of the bar (also on the one shown; a tab chosen from the keyboard
// is tapped as well, tab_shell.h) counts in "tab_visit_<index>"; the first three taps
// of each tab show its tip in a floating snack bar above the bar, which stays until
// "Got it" and gives way to the next tab's tip (the bars on screen or waiting are
// cleared for it, all but one about the window: a later start's message, which shows
// first and the tip after it). "Got it" removes every bar on screen or waiting as well,
// the tip and what the pages said behind it (none of which comes up meanwhile), all but
// those about the window, which stay or show. A bar about the window that comes while a
// tip shows shows at once, and the tip comes back after it. The Memories tab shown at
// the start has no tip of its own: tips follow taps. A tip belongs to its tab's page: it
// hides while another tab is shown, or while a page, dialog or sheet lies above the
// shell, and comes back once its page shows again.

#include "kit/screen_state.h"

#include <QCoroTask>
#include <QWidget>

namespace platform::ui {
class TabShell;
}

class KestruneShell : public QWidget {
    Q_OBJECT
public:
    explicit KestruneShell(QWidget *parent = nullptr);

    platform::ui::TabShell *tabs() const { return m_tabs; }

    // A tab's tip: its text and icon, in tab order.
    struct TabTip {
        QString text;
        QString icon;
    };
    static const QList<TabTip> &tabTips();

    // A tap on the bar's destination `index`: shows that tab, then maybe its tip.
    void onTabSelected(int index);
    // Shows the tab's tip on its first three taps; completes when that is settled.
    QCoro::Task<void> maybeShowTabTip(int index);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> countOpening();

    platform::ui::TabShell *m_tabs;
    bool m_openingCounted = false;
    ScreenState m_state{this, [] {}}; // nothing of the shell is redrawn from its state
};
