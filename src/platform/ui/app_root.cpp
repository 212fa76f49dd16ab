/*
 * Fills a window with the navigator and filters that window's close events. A close that meets
 * unsaved work is refused at once, because the answers come later; when they allow leaving, the
 * code closes the window a second time and a one-time flag lets that close through.
 */
#include "platform/ui/app_root.h"

#include "platform/ui/desktop_behaviour.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/tab_shell.h"

#include <QCloseEvent>
#include <QCoroTask>
#include <QVBoxLayout>

namespace platform::ui {

AppRoot::AppRoot(QWidget *parent) : QWidget(parent) {
    installDesktopBehaviour(); // the wheel and keyboard rules of every widget
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    box->addWidget(m_navigator);
    m_snackBars = new SnackBarHost(this);
    watchWindow();
}

void AppRoot::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    watchWindow(); // (it may have been put into another window since it was made)
}

void AppRoot::watchWindow() {
    QWidget *now = window();
    if (now == m_window) return;
    // The old window must lose the filter, or its close would still reach this object.
    if (m_window) m_window->removeEventFilter(this);
    m_window = now;
    now->installEventFilter(this);
}

bool AppRoot::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_window || event->type() != QEvent::Close) return QWidget::eventFilter(watched, event);
    if (m_mayClose) {
        m_mayClose = false; // (asked again should the window come back)
        return false;
    }
    // While the questions show, a further close is held without starting a second round of them.
    if (!m_asking && !m_navigator->holdsUnsavedWork()) return false;
    event->ignore(); // held: the window stays
    if (!m_asking) closeAfterAsking();
    return true;
}

bool AppRoot::focusNextPrevChild(bool next) {
    const QWidget *focus = window()->focusWidget();
    if (focus && m_snackBars->isAncestorOf(focus))
        for (TabShell *shell : m_navigator->findChildren<TabShell *>())
            if (shell->isVisible() && m_navigator->isOnTop(shell) && shell->stepFocus(next)) return true;
    return QWidget::focusNextPrevChild(next);
}

void AppRoot::closeAfterAsking() {
    m_asking = true;
    QCoro::connect(m_navigator->mayLeaveAll(), this, [this](bool leave) {
        m_asking = false;
        // The window may have been destroyed while the questions were open.
        if (!leave || !m_window) return;
        // Set before close(), which sends its event to the filter before it returns.
        m_mayClose = true;
        m_window->close();
    });
}

} // namespace platform::ui
