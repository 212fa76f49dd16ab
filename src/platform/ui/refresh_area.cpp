/*
 * Wraps a scrolling column and reloads its content through a callback. The shortcut action and
 * wheel turns past the top both go through start() to refresh(), a coroutine that shows the
 * spinner until the callback's task ends. m_refreshing spans that wait and turns further requests
 * away.
 */
#include "platform/ui/refresh_area.h"

#include "platform/ui/column.h"
#include "platform/ui/spinner.h"

#include <QAction>
#include <QDateTime>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace platform::ui {

RefreshArea::RefreshArea(QWidget *content, QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_scroll = new ScrollingColumn(nullptr, this); // (a page's column: what floats over it is kept clear of)
    m_scroll->viewport()->installEventFilter(this);
    box->addWidget(m_scroll);

    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // Emptying the content shrinks the range and pulls the value down. With 500 held, a
        // maximum of 0 is passed over and a later 900 puts the view back at 500. setValue() does
        // not emit actionTriggered, so the hold survives it.
        if (m_heldPosition >= 0 && maximum >= m_heldPosition) bar->setValue(m_heldPosition);
    });
    // The user's own scrolling (wheel, keys, the bar) ends the hold.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_heldPosition = -1; });

    m_spinner = new Spinner(32, this);
    m_spinner->hide();

    m_action = new QAction(tr("Refresh"), this);
    m_action->setShortcut(QKeySequence::Refresh);
    // F5 anywhere in the window refreshes the area that is shown (hidden pages' and
    // tabs' areas do not take the key).
    m_action->setShortcutContext(Qt::WindowShortcut);
    connect(m_action, &QAction::triggered, this, [this] { start(); });
    addAction(m_action);

    if (content) setContent(content);
}

void RefreshArea::setContent(QWidget *content) {
    QWidget *old = m_scroll->takeWidget();
    // takeWidget() hands ownership back, so the old content must be deleted here, unless the same
    // widget is being set again.
    if (old && old != content) old->deleteLater();
    if (!content) return;
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false);
}

void RefreshArea::holdScrollPosition() { m_heldPosition = m_scroll->verticalScrollBar()->value(); }

QWidget *RefreshArea::content() const { return m_scroll->widget(); }

void RefreshArea::start() {
    if (m_refreshing) return;
    refresh(); // runs on by itself; the area keeps the state
}

QCoro::Task<void> RefreshArea::refresh() {
    if (m_refreshing || !m_onRefresh) co_return;
    // The area may be destroyed while the reload is suspended; after the wait no member may be
    // touched before this is checked.
    QPointer<RefreshArea> self(this);
    m_refreshing = true;
    m_spinner->move(width() / 2 - m_spinner->width() / 2, 12);
    m_spinner->show();
    m_spinner->raise();
    emit refreshStarted();
    // The copy lives in this coroutine's frame, so a lambda's captures outlast the wait even if
    // setOnRefresh() replaces the member.
    auto onRefresh = m_onRefresh;
    try {
        co_await onRefresh();
    } catch (...) {
        // The screen reports its own failures.
    }
    if (!self) co_return;
    m_refreshing = false;
    m_spinner->hide();
    emit refreshFinished();
}

bool RefreshArea::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QScrollBar *bar = m_scroll->verticalScrollBar();
        const int dy = wheel->angleDelta().y();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Two upward notches of 120 at the top reach 240 and start a refresh, unless more than 800
        // ms pass between them. Any other wheel event, even a sideways one, resets the sum.
        if (now - m_lastWheel > 800) m_overscroll = 0;
        m_lastWheel = now;
        if (dy > 0 && bar->value() == bar->minimum()) {
            m_overscroll += dy;
            if (m_overscroll >= kOverscrollThreshold) {
                m_overscroll = 0;
                start();
            }
        } else {
            m_overscroll = 0;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RefreshArea::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The spinner is in no layout, so it is centred again by hand.
    m_spinner->move(width() / 2 - m_spinner->width() / 2, 12);
}

} // namespace platform::ui
