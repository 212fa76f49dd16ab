#pragma once
// The content of the application's window: a navigator filling it and a snack-bar host
// over its bottom. Making one installs the desktop behaviour of every widget
// (desktop_behaviour.h).
//
//     auto *root = new platform::ui::AppRoot;
//     root->navigator()->setRoot(new AuthGate);
//     root->navigator()->addObserver(observer);
//     root->resize(1280, 720);
//     root->show();
//
// The window it is in (its own, or the one a host made for it) closes as the person's
// back action leaves a page: when a route holds unsaved work (navigator.h), a close
// (the window manager's close button, or close() from code) is held while the routes
// ask, top one first; "Keep editing" keeps the window open and the application
// running, "Discard" on every question closes it. A close that comes while the
// questions show is ignored.

#include <QPointer>
#include <QWidget>

namespace platform::ui {

class Navigator;
class SnackBarHost;

class AppRoot : public QWidget {
    Q_OBJECT
public:
    explicit AppRoot(QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }
    SnackBarHost *snackBars() const { return m_snackBars; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Tab from a snack bar's action goes on in the round of the tab shell of the top page
    // (TabShell::stepFocus), so that the bar's action is one stop of that round and the
    // keyboard comes back into the page from it.
    bool focusNextPrevChild(bool next) override;

private:
    // Follows the close of the window that holds it now.
    void watchWindow();
    void closeAfterAsking();

    Navigator *m_navigator;
    SnackBarHost *m_snackBars;
    QPointer<QWidget> m_window;
    bool m_asking = false;   // the routes' questions are on screen
    bool m_mayClose = false; // every question was answered "Discard"
};

} // namespace platform::ui
