/*
 * Builds the bar at the top of a screen and the screen frame that puts it above a replaceable
 * body. The bar closes nothing itself: its back button only emits a signal, which
 * connectBackAction, together with the back shortcut, turns into Navigator::goBack for the route.
 * Whether back works at all hangs on the button's visibility, which starts off and is switched
 * through setBackVisible.
 */
#include "platform/ui/page.h"

#include "platform/ui/buttons.h"
#include "platform/ui/clamped_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace platform::ui {

AppBar::AppBar(QWidget *parent) : QWidget(parent) {
    // A QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(64);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 8, 8);
    row->setSpacing(4);

    m_back = makeIconButton(QStringLiteral("arrow_back"), tr("Back"), false, this);
    m_back->setIcon(icon(QStringLiteral("arrow_back"), Theme::current().onSurface));
    m_back->setVisible(false);
    connect(m_back, &QToolButton::clicked, this, &AppBar::backRequested);
    row->addWidget(m_back);

    // Titles often come from people or the service (a story's title, a steward's name):
    // one line, elided to the room left beside the actions, the whole title as the
    // tooltip while it is cut; the bar never asks for the title's width.
    m_title = new ClampedLabel(QString(), 1, this);
    setTextStyle(m_title, TextStyle::TitleLarge);
    m_title->setContentsMargins(12, 0, 0, 0);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setToolTipWhenCut(true);
    row->addWidget(m_title, 1);

    // Actions get a layout of their own, so that clearActions can empty it without touching the
    // back button or the title.
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    row->addLayout(m_actions);
}

void AppBar::setTitle(const QString &title) {
    m_title->setText(title);
    m_title->refreshToolTip();
}

QString AppBar::title() const { return m_title->text(); }

// The title's inset shrinks from 12 to 4 beside the button. Both changes alter the room for the
// text, so whether it is cut is checked again.
void AppBar::setBackVisible(bool visible) {
    m_back->setVisible(visible);
    m_title->setContentsMargins(visible ? 4 : 12, 0, 0, 0);
    m_title->refreshToolTip();
}

// Asks for the button's own hidden flag, since isVisible() would also be false while a parent is
// not shown.
bool AppBar::isBackVisible() const { return !m_back->isHidden(); }

QToolButton *AppBar::addIconAction(const QString &iconName, const QString &tooltip, std::function<void()> onTriggered) {
    auto *b = makeIconButton(iconName, tooltip, false, this);
    if (onTriggered) connect(b, &QToolButton::clicked, this, [f = std::move(onTriggered)] { f(); });
    m_actions->addWidget(b);
    return b;
}

QPushButton *AppBar::addTextAction(const QString &text, std::function<void()> onTriggered) {
    auto *b = new FittingButton(buttonText(text), ButtonKind::Text, this); // never widens the bar past the window
    if (onTriggered) connect(b, &QPushButton::clicked, this, [f = std::move(onTriggered)] { f(); });
    m_actions->addWidget(b);
    return b;
}

void AppBar::addActionWidget(QWidget *widget) { m_actions->addWidget(widget); }

void AppBar::clearActions() {
    // takeAt hands over the layout item, deleted here; its widget waits for deleteLater, as an
    // action's own click may have led here.
    while (QLayoutItem *item = m_actions->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
}

Page::Page(const QString &title, QWidget *parent) : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_appBar = new AppBar(this);
    m_appBar->setTitle(title);
    m_layout->addWidget(m_appBar);

    connectBackAction(this, m_appBar);
}

void connectBackAction(QWidget *route, AppBar *bar) {
    // The back action; a route with unsaved work asks first (Navigator::goBack).
    auto closeThis = [route, bar] {
        // The shortcut fires even while the button is hidden, so the check must be here. The
        // navigator is looked up at each use because a page under construction is in none yet.
        if (!bar->isBackVisible()) return;
        if (Navigator *nav = Navigator::of(route)) nav->goBack(route);
    };
    QObject::connect(bar, &AppBar::backRequested, route, closeThis);
    auto *back = new QAction(route);
    back->setShortcut(QKeySequence::Back);
    back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(back, &QAction::triggered, route, closeThis);
    route->addAction(back);
}

void Page::setTitle(const QString &title) { m_appBar->setTitle(title); }

QString Page::title() const { return m_appBar->title(); }

void Page::setAppBarVisible(bool visible) { m_appBar->setVisible(visible); }

void Page::setBody(QWidget *body) {
    // Without this, setting the same body again would schedule it for deletion while still in use.
    if (m_body == body) return;
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    if (body) m_layout->addWidget(body, 1);
}

} // namespace platform::ui
