#pragma once
// The Bequora product's home for a signed-in user: the hub, the journal and the account
// tab, all three built at once and kept alive while the shell lives (each keeps its
// state when the user switches away and back), with a bottom navigation bar. The
// selected tab starts at the hub each time the shell is created.

#include <QList>
#include <QWidget>

class BequoraHubScreen;
class QToolButton;
namespace platform::ui {
class TabShell;
}

class BequoraShell : public QWidget {
    Q_OBJECT
public:
    enum Tab { HubTab = 0, JournalTab = 1, AccountTab = 2 };

    explicit BequoraShell(QWidget *parent = nullptr);

    int selectedTab() const;
    // Shows that tab; nothing else happens (no reload, no navigation).
    void selectTab(int index);

    BequoraHubScreen *hub() const { return m_hub; }
    QWidget *journal() const { return m_journal; }
    QWidget *account() const { return m_account; }
    // The navigation bar's destinations, in order: "Bequora", "Journal", "Account".
    QList<QToolButton *> destinations() const;

private:
    platform::ui::TabShell *m_tabs;
    BequoraHubScreen *m_hub;
    QWidget *m_journal;
    QWidget *m_account;
};
