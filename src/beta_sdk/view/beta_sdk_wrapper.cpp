/*
 * Turns what the person does in the application into tracker calls, and keeps the overlay in the
 * bottom-right corner. An event filter on the whole application stores a left press in m_press and
 * starts the long-press timer. If no control accepts that press it reaches mousePressEvent, which
 * marks it unclaimed. The release then becomes a tap, or, if the timer ran out first, is swapped
 * for a release outside the control. BetaNavObserver stands apart and passes route names to the
 * callback in a shared RouteReport.
 */
#include "beta_sdk/view/beta_sdk_wrapper.h"

#include "beta_sdk/engagement_tracker.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

namespace {

// Marks a scroll bar whose scrolls are already reported.
constexpr auto kWatchedProperty = "betaScrollWatched";

// The switch has no default, so a state outside these four falls through to nullopt and the caller
// reports nothing for it.
std::optional<AppLifecycleState> lifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    return std::nullopt;
}

} // namespace

BetaSdkWrapper::BetaSdkWrapper(EngagementTracker &tracker, QWidget *app, BetaWrapperParts parts, QWidget *parent)
    : QWidget(parent), m_tracker(&tracker), m_app(app), m_parts(std::move(parts)) {
    setObjectName(QStringLiteral("BetaSdkWrapper"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&m_longPress, &QTimer::timeout, this, [this] { onLongPressTimeout(); });

    // The predicate is static and holds no wrapper, so it can still be called after this widget is
    // gone.
    tracker.setPrivacyHold(&BetaSdkWrapper::passwordFieldHasFocus);
    // A filter on qApp sees events for objects in every window, which is why eventFilter tests the
    // widget type and inside().
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (const std::optional<AppLifecycleState> s = lifecycleOf(state); s && m_tracker)
            m_tracker->onAppLifecycle(*s);
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_tracker) m_tracker->onAppLifecycle(AppLifecycleState::detached);
    });
    // This covers the scroll areas that exist now. Those created later are picked up by
    // eventFilter at their Polish or Show event.
    for (auto *area : app->findChildren<QAbstractScrollArea *>()) watchScrollArea(area);

    if (m_parts.overlay) {
        // The callback holds a QPointer because the overlay may keep it. Once the wrapper is
        // destroyed, calling it does nothing.
        m_overlay = m_parts.overlay(this, tracker, [self = QPointer<BetaSdkWrapper>(this)] {
            if (self) self->openReportDialog();
        });
        if (m_overlay) {
            // The strip is reserved only when an overlay was really made; otherwise the
            // application keeps the full height.
            layout->setContentsMargins(0, 0, 0, m_parts.overlayRoom);
            m_overlay->setParent(this);
            m_overlay->installEventFilter(this);
            m_overlay->show();
            placeOverlay();
        }
    }
}

BetaSdkWrapper::~BetaSdkWrapper() {
    // qApp is null when the widget outlives the application object.
    if (qApp) qApp->removeEventFilter(this);
}

// Any echo mode other than Normal counts, including NoEcho. Only QLineEdit is recognised; no
// focus, or focus on another kind of widget, gives false.
bool BetaSdkWrapper::passwordFieldHasFocus() {
    const auto *edit = qobject_cast<const QLineEdit *>(QApplication::focusWidget());
    return edit && edit->echoMode() != QLineEdit::Normal;
}

// isAncestorOf stops at a window boundary, so a dialog or popup with its own window counts as
// outside even when its parent is in here.
bool BetaSdkWrapper::inside(const QWidget *w) const { return w && (w == this || isAncestorOf(w)); }

QPointF BetaSdkWrapper::contentPosition(QPointF global) const { return window()->mapFromGlobal(global); }

void BetaSdkWrapper::watchScrollArea(QWidget *w) {
    auto *area = qobject_cast<QAbstractScrollArea *>(w);
    if (!area) return;
    QScrollBar *bar = area->verticalScrollBar();
    // The mark stops a second connection, which would report each scroll twice, as an area comes
    // through here at every Show. It sits on the bar, so a bar swapped in later is still
    // connected.
    if (!bar || bar->property(kWatchedProperty).toBool()) return;
    bar->setProperty(kWatchedProperty, true);
    // An action is the person's scroll (wheel, keys, the bar); the slider position is
    // already the new one while the value is still the old.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar = QPointer<QScrollBar>(bar)](int) {
        if (!bar || !m_tracker) return;
        // With the value at 100 and the slider already at 140 this reports 40; scrolling back
        // gives a negative number. An action at the end of the range moves nothing, gives 0 and is
        // not reported.
        const int delta = bar->sliderPosition() - bar->value();
        if (delta != 0) m_tracker->onScroll(double(delta));
    });
}

bool BetaSdkWrapper::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_overlay && event->type() == QEvent::LayoutRequest) {
        // Once the status button's layout has taken the change and its size hint is new.
        QMetaObject::invokeMethod(
            this, [this] { placeOverlay(); }, Qt::QueuedConnection);
        return false;
    }
    // Qt also delivers input to window objects that are not widgets, and the cast below needs a
    // widget. While endLongPress sends its own release, events pass straight through so that it is
    // not taken for the person's.
    if (!watched->isWidgetType() || m_sendingCancel) return false;
    auto *w = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Polish:
        if (inside(w)) watchScrollArea(w);
        return false;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keys are not limited to inside(), so typing in a separate window counts too.
        if (key->isAutoRepeat() || !m_tracker) return false;
        // Once per press: the focus widget hears it first, its parents after it.
        QWidget *first = QApplication::focusWidget() ? QApplication::focusWidget() : w->window();
        if (w == first) m_tracker->onTextInput();
        return false;
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !inside(w)) return false;
        // The same press on its way up to the parents of the widget it went to.
        if (m_press && m_press->timestamp == mouse->timestamp() && m_press->startGlobal == mouse->globalPosition())
            return false;
        // A new press replaces one whose release never arrived, and start() restarts the running
        // timer.
        m_press = Press{w, mouse->globalPosition(), mouse->timestamp()};
        m_longPress.start();
        return false;
    }
    case QEvent::MouseMove: {
        if (!m_press) return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPointF travelled = mouse->globalPosition() - m_press->startGlobal;
        // The flag stays set even if the pointer comes back. With a drag distance of 10, moving 6
        // across and 5 down makes 11 and ends the tap, while exactly 10 still counts as in place.
        if (!m_press->moved && travelled.manhattanLength() > QGuiApplication::styleHints()->startDragDistance()) {
            m_press->moved = true;
            m_longPress.stop();
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_press || mouse->button() != Qt::LeftButton) return false;
        // The press is copied and cleared first, because the release sent by endLongPress can run
        // application code that brings new events into this filter.
        const Press press = *m_press;
        m_press.reset();
        m_longPress.stop();
        // This comes before the tap test, so a long press on bare background does not also count
        // as a tap. Returning true keeps the real release from the control.
        if (press.longPressed) return w == press.target && endLongPress(press);
        if (press.unclaimed && !press.moved && m_tracker) m_tracker->onTap(contentPosition(mouse->globalPosition()));
        return false;
    }
    default:
        return false;
    }
}

// The filter saw this press at its first widget before it travelled up here, so m_press already
// describes it.
void BetaSdkWrapper::mousePressEvent(QMouseEvent *event) {
    // The press travelled up to here: no control of the application took it.
    if (m_press && event->button() == Qt::LeftButton) m_press->unclaimed = true;
    // Accepting stops the press from going on to the wrapper's own parents.
    event->accept();
}

void BetaSdkWrapper::onLongPressTimeout() {
    if (!m_press || m_press->moved) return;
    m_press->longPressed = true;
    if (m_tracker) m_tracker->onLongPress(contentPosition(m_press->startGlobal));
    // The control keeps the press: a drag that follows still moves a scroll bar or
    // selects text. Only its release is changed (endLongPress).
}

bool BetaSdkWrapper::endLongPress(const Press &press) {
    // A release outside itself is how a Qt control (a button, a list) lets a press go
    // without acting on it; a drag the control followed ends where it is.
    QWidget *target = press.target;
    // The control may have been destroyed during the hold, and an unclaimed press has no control
    // to cancel. Both cases let the real release through.
    if (!target || press.unclaimed) return false;
    const QPointF outside(-1e4, -1e4);
    QMouseEvent cancel(QEvent::MouseButtonRelease, outside, target->mapToGlobal(outside), Qt::LeftButton, Qt::NoButton,
                       QGuiApplication::keyboardModifiers());
    // sendEvent returns only after delivery, so the flag covers exactly the time in which the
    // made-up release is handled.
    m_sendingCancel = true;
    QCoreApplication::sendEvent(target, &cancel);
    m_sendingCancel = false;
    return true;
}

void BetaSdkWrapper::openReportDialog() {
    if (!m_parts.reportPage || !m_tracker) return;
    auto *navigator = m_app->findChild<platform::ui::Navigator *>();
    if (!navigator) return;
    // The page is built only after a navigator is found, so no page is made without a stack to
    // take it.
    QWidget *page = m_parts.reportPage(this, *m_tracker);
    if (!page) return;
    QCoro::Task<QVariant> shown = navigator->push(page); // its result is not used
}

void BetaSdkWrapper::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void BetaSdkWrapper::placeOverlay() {
    if (!m_overlay) return;
    // The bounds apply in order, so the wrapper's size has the last word. In a 400 by 800 wrapper,
    // a 56 by 56 overlay with insets of 16 lands at 328, 728.
    const QSize size = m_overlay->sizeHint()
                           .expandedTo(m_overlay->minimumSize())
                           .boundedTo(m_overlay->maximumSize())
                           .boundedTo(this->size());
    const QMargins inset = m_parts.overlayInset;
    m_overlay->setGeometry(
        QRect(QPoint(width() - size.width() - inset.right(), height() - size.height() - inset.bottom()), size));
    m_overlay->raise();
}

// ---- the route observer

std::optional<QString> BetaNavObserver::nameOf(const platform::ui::RouteInfo &route) {
    if (!route.widget) return std::nullopt;
    // The root test comes before the property, so the bottom page is "/" even if it sets a
    // routeName.
    if (platform::ui::Navigator *navigator = platform::ui::Navigator::of(route.widget);
        navigator && navigator->root() == route.widget)
        return QStringLiteral("/");
    const QString named = route.widget->property("routeName").toString();
    if (named.isEmpty()) return std::nullopt;
    return named;
}

void BetaNavObserver::report(std::optional<QString> name) const {
    // An absent name is still passed on. The callback is read at each report, so one set after
    // this observer was made is used.
    if (m_report && m_report->callback) m_report->callback(std::move(name));
}

void BetaNavObserver::didPush(const platform::ui::RouteInfo &route, const platform::ui::RouteInfo &previous) {
    Q_UNUSED(previous);
    report(nameOf(route));
}

void BetaNavObserver::didPop(const platform::ui::RouteInfo &route, const platform::ui::RouteInfo &previous) {
    Q_UNUSED(route);
    report(previous.isNull() ? std::nullopt : nameOf(previous));
}

void BetaNavObserver::didReplace(const platform::ui::RouteInfo &newRoute, const platform::ui::RouteInfo &oldRoute) {
    Q_UNUSED(oldRoute);
    report(nameOf(newRoute));
}
