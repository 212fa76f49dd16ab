#pragma once
// A product shell's frame: pages built at once in one stack, kept alive while the
// shell lives (each keeps its state when the user switches away and back), with a
// bottom navigation bar of destinations.
//
//     auto *tabs = new platform::ui::TabShell(this);
//     tabs->addTab(new HubScreen, {"Home", "home_outlined", "home"});
//     tabs->selectTab(0);

#include <QList>
#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QStackedWidget;
class QToolButton;

namespace platform::ui {

struct NavigationDestination {
    QString label;        // shown as it is (see buttonText)
    QString icon;         // not selected
    QString selectedIcon; // selected
};

class TabShell : public QWidget {
    Q_OBJECT
public:
    explicit TabShell(QWidget *parent = nullptr);

    // Adds a page and its destination; the shell takes ownership of the page.
    void addTab(QWidget *page, const NavigationDestination &destination);

    int selectedTab() const { return m_selected; }
    // Shows that page; nothing else happens (no reload, no navigation).
    void selectTab(int index);
    int count() const;
    QWidget *page(int index) const;
    // The navigation bar's buttons, in order.
    QList<QToolButton *> destinations() const { return m_buttons; }
    // The navigation bar (at the bottom); snack bars stand above it (snack_bar.h).
    QWidget *navigationBar() const;

signals:
    void tabSelected(int index);

private:
    void refreshDestinations();

    int m_selected = 0;
    QStackedWidget *m_stack;
    QFrame *m_bar;
    QHBoxLayout *m_row;
    QList<NavigationDestination> m_destinations;
    QList<QToolButton *> m_buttons;
};

} // namespace platform::ui
