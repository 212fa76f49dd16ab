#include "platform/ui/tab_shell.h"

#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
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
    connect(button, &QToolButton::clicked, this, [this, index] { selectTab(index); });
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

void TabShell::refreshDestinations() {
    const ColorScheme &c = Theme::current();
    for (int i = 0; i < m_buttons.size(); ++i) {
        QToolButton *button = m_buttons[i];
        const bool selected = i == m_selected;
        button->setChecked(selected);
        button->setIcon(icon(selected ? m_destinations[i].selectedIcon : m_destinations[i].icon,
                             selected ? c.onSecondaryContainer : c.onSurfaceVariant, 24));
        button->setStyleSheet(selected ? QStringLiteral("QToolButton { background: %1; color: %2; font-weight: 600; "
                                                        "border-radius: 16px; }")
                                             .arg(c.secondaryContainer.name(), c.onSurface.name())
                                       : QStringLiteral("QToolButton { color: %1; }").arg(c.onSurfaceVariant.name()));
    }
}

} // namespace platform::ui
