#pragma once
// The memories product's shell: seven tabs built at once in one stack (the memory
// feed, the journal, the Bequora hub, the family tree, the quests, the capsules and the
// "Me" dashboard), so the journal and the hub load as soon as the shell is built. It
// counts its openings in the setting "app_open_count" after its first frame and shows
// the walkthrough (AppWalkthrough) on the first three, while it is still shown.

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

private:
    QCoro::Task<void> countOpening();

    platform::ui::TabShell *m_tabs;
    ScreenState m_state{this, [] {}}; // nothing of the shell is redrawn from its state
};
