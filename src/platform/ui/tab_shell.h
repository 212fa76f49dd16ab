#pragma once
// A product shell's frame: pages built at once in one stack, kept alive while the
// shell lives (each keeps its state when the user switches away and back), with a
// bottom navigation bar of destinations.
//
// The keyboard, as on a desktop tab bar: the bar is one stop of the Tab key, the chosen
// destination. A click on a destination, or Space or Enter on it, chooses it and leaves
// the keyboard on it (never on a control of the page that shows, which the person did
// not choose: a space would press it); Left and Right choose the destination beside
// it. Tab from the chosen destination goes into the page shown, through its controls in
// the order they are read (top to bottom, side by side left to right: focus.h,
// sortInReadingOrder), whenever they were made, and from its last control back to the bar
// (Shift+Tab the other way round); a control outside the shell (a snack bar's action)
// comes between the page's last control and the bar.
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
    // One step of the Tab key's round (the shown page's stops, the window's stops outside
    // the shell, the chosen destination) from the control that holds the keyboard, in
    // the shell or outside it (a snack bar's action: AppRoot hands its Tab here); false,
    // moving nothing, when that control is none of the round's.
    bool stepFocus(bool next);

signals:
    void tabSelected(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A destination chosen by a click or a key: it takes the keyboard, then its page shows.
    void choose(int index);
    void refreshDestinations();

    int m_selected = 0;
    QStackedWidget *m_stack;
    QFrame *m_bar;
    QHBoxLayout *m_row;
    QList<NavigationDestination> m_destinations;
    QList<QToolButton *> m_buttons;
};

} // namespace platform::ui
