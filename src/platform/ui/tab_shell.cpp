#include "platform/ui/tab_shell.h"

#include "platform/ui/focus.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace platform::ui {

TabShell::TabShell(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    m_bar = new QFrame(this);
    m_bar->setObjectName(QStringLiteral("navigationBar"));
    m_bar->setStyleSheet(
        QStringLiteral("QFrame#navigationBar { background: %1; }").arg(Theme::current().surfaceContainer.name()));
    m_row = new QHBoxLayout(m_bar);
    m_row->setContentsMargins(8, 8, 8, 12);
    m_row->setSpacing(8);
    column->addWidget(m_bar);
}

QWidget *TabShell::navigationBar() const { return m_bar; }

bool TabShell::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const qsizetype at = m_buttons.indexOf(qobject_cast<QToolButton *>(watched));
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
        if (at >= 0 && arrow && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The destination beside it, if there is one; the arrow never leaves the bar
            // (a button hands an arrow on to the next control of the window otherwise).
            const bool forward = (key->key() == Qt::Key_Right) == (layoutDirection() == Qt::LeftToRight);
            const qsizetype to = at + (forward ? 1 : -1);
            if (to >= 0 && to < m_buttons.size()) m_buttons[to]->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The Tab key's round: the shown page's stops in the order they are read
// (sortInReadingOrder), then the window's stops outside the shell (those after it in the
// window's focus chain first), then the chosen destination, and round again to the page.
// The chain itself is no order for the page: widgets made after the shell (a page's body
// built once its data came, or built again) join it at its end, after the bar and after
// everything made at the start (a plain walk of it would stop at the bar in the middle of
// such a page, or go on from the bar into the middle of it).
bool TabShell::focusNextPrevChild(bool next) { return stepFocus(next) || QWidget::focusNextPrevChild(next); }

bool TabShell::stepFocus(bool next) {
    QWidget *top = window();
    QWidget *focus = top->focusWidget();
    QWidget *page = m_stack->currentWidget();
    QToolButton *chosen = m_buttons.value(m_selected);
    if (!focus || !page || !chosen || !isTabStop(chosen, top)) return false;
    QList<QWidget *> order;         // the page's stops first
    QList<QWidget *> before, after; // outside the shell, before and after it in the chain
    bool passedShell = false;
    for (QWidget *w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        if (w != this && !isAncestorOf(w)) {
            if (isTabStop(w, top)) (passedShell ? after : before) << w;
            continue;
        }
        passedShell = true;
        if (w != page && !page->isAncestorOf(w)) continue;
        if (isTabStop(w, top)) order << w;
    }
    // The page itself, or a part of it that is no stop (a scroll area clicked), holding
    // the keyboard: read among the stops, to find the stop after or before it.
    const bool inPage = (focus == page || page->isAncestorOf(focus)) && !order.contains(focus);
    if (inPage) order << focus;
    sortInReadingOrder(order, page);
    const qsizetype focusAt = inPage ? order.indexOf(focus) : -1;
    if (inPage) order.removeAt(focusAt);
    order << after << before << chosen;

    const qsizetype count = order.size();
    qsizetype at = order.indexOf(focus);
    if (at < 0 && m_bar->isAncestorOf(focus)) at = count - 1; // a destination given it by code
    QWidget *target = nullptr;
    if (at >= 0) target = order.at((at + (next ? 1 : count - 1)) % count);
    else if (focusAt >= 0) // the page itself, or a scroll area clicked: the stop after or before it
        target = order.at(next ? focusAt : (focusAt + count - 1) % count);
    else return false; // the keyboard is elsewhere (a control the round does not hold)
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TabShell::addTab(QWidget *page, const NavigationDestination &destination) {
    const int index = m_stack->addWidget(page);
    m_destinations << destination;
    auto *button = new QToolButton(m_bar);
    button->setText(buttonText(destination.label));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(24, 24));
    button->setCheckable(true);
    button->setAutoExclusive(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { choose(index); });
    m_row->addWidget(button);
    m_buttons << button;
    refreshDestinations();
}

int TabShell::count() const { return m_stack->count(); }

QWidget *TabShell::page(int index) const { return m_stack->widget(index); }

void TabShell::selectTab(int index) {
    if (index < 0 || index >= m_stack->count()) return;
    m_selected = index;
    m_stack->setCurrentIndex(index);
    refreshDestinations();
    emit tabSelected(index);
}

void TabShell::choose(int index) {
    // The destination takes the keyboard first (a click gave it already): the page that
    // gives way then holds none of it, so the stack does not hand it on to the first
    // control of the page that shows.
    if (QToolButton *button = m_buttons.value(index)) button->setFocus(Qt::OtherFocusReason);
    selectTab(index);
}

void TabShell::refreshDestinations() {
    const ColorScheme &c = Theme::current();
    for (int i = 0; i < m_buttons.size(); ++i) {
        QToolButton *button = m_buttons[i];
        const bool selected = i == m_selected;
        button->setChecked(selected);
        // The chosen destination is the bar's one Tab stop; a click still focuses any.
        button->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
        button->setIcon(icon(selected ? m_destinations[i].selectedIcon : m_destinations[i].icon,
                             selected ? c.onSecondaryContainer : c.onSurfaceVariant, 24));
        button->setStyleSheet(selected ? QStringLiteral("QToolButton { background: %1; color: %2; font-weight: 600; "
                                                        "border-radius: 16px; }")
                                             .arg(c.secondaryContainer.name(), c.onSurface.name())
                                       : QStringLiteral("QToolButton { color: %1; }").arg(c.onSurfaceVariant.name()));
    }
}

} // namespace platform::ui
