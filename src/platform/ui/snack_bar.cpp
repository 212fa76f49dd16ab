#include "platform/ui/snack_bar.h"

#include "platform/ui/floating_reserve.h"
#include "platform/ui/focus.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

// Tells of every widget of `host`'s window (the bars' own aside) that shows, hides,
// moves or changes size, except the content of a scroll area moving as it scrolls. On
// the application while a bar shows: what a bar keeps clear of may change anywhere in
// the page in front, and no widget there tells of it.
class WindowWatch : public QObject {
public:
    WindowWatch(QWidget *host, QWidget *bars, std::function<void()> changed)
        : QObject(bars), m_host(host), m_bars(bars), m_changed(std::move(changed)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize)
            return false;
        if (!watched->isWidgetType() || !m_host) return false;
        const auto *w = static_cast<const QWidget *>(watched);
        if (w->window() != m_host->window() || w == m_bars || m_bars->isAncestorOf(w)) return false;
        if (type == QEvent::Move && w->parentWidget()) {
            const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget()->parentWidget());
            if (area && area->viewport() == w->parentWidget()) return false; // scrolled
        }
        m_changed();
        return false;
    }

private:
    QPointer<QWidget> m_host;
    QWidget *m_bars;
    std::function<void()> m_changed;
};

// A control a bar must not cover: a button, or anything Tab stops at. Scroll bars and
// scroll areas are not (what they hold is), nor an area that ends its view above the
// bar (a page's column, a pan-and-zoom area, a list or grid that fills its page: what
// it holds scrolls clear of the bar).
bool isControl(const QWidget *w) {
    if (qobject_cast<const QScrollBar *>(w) || qobject_cast<const QScrollArea *>(w) || FloatingReserve::takesReserve(w))
        return false;
    return qobject_cast<const QAbstractButton *>(w) || (w->focusPolicy() & Qt::TabFocus);
}

// True when `w` lies in the content of an area that ends its view above the bar (below
// `top`), or is its view: it scrolls clear of a bar in the area's view.
bool inColumn(const QWidget *w, const QWidget *top) {
    for (const QWidget *p = w; p && p != top; p = p->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        if (area && area->viewport() == p && FloatingReserve::takesReserve(area)) return true;
    }
    return false;
}

// The part of `w` that shows inside its ancestors up to `top`, in `host`'s coordinates
// (`host` holds `top`).
QRect shownRect(const QWidget *w, const QWidget *top, const QWidget *host) {
    QRect r = w->rect();
    for (const QWidget *p = w; p != top && p->parentWidget(); p = p->parentWidget()) {
        r.translate(p->pos());
        r &= p->parentWidget()->rect();
    }
    return r.translated(top->mapTo(host, QPoint(0, 0)));
}

// The panel of the dialog or sheet (not a full-screen one) that shows `content`, or null.
QWidget *overlayPanelOf(QWidget *content) {
    for (QWidget *w = content; w; w = w->parentWidget()) {
        const QString overlay = w->property("overlay").toString();
        if (overlay.isEmpty()) continue;
        return overlay == QLatin1String("fullscreen") ? nullptr : w;
    }
    return nullptr;
}

// The lowest bottom, at most `bottom`, at which a bar of `bar`'s width and height lies
// clear of every rectangle of `keepClear`, `gap` above the ones it rises over.
int riseAbove(const QList<QRect> &keepClear, QRect bar, int bottom, int gap) {
    for (bool moved = true; moved;) {
        moved = false;
        bar.moveBottom(bottom - 1);
        for (const QRect &r : keepClear) {
            if (!r.intersects(bar)) continue;
            bottom = std::min(bottom, r.top() - gap);
            moved = true;
        }
    }
    return bottom;
}

} // namespace

SnackBarHost::SnackBarHost(QWidget *host) : QWidget(host), m_host(host) {
    setObjectName(QStringLiteral("platform_ui_snack_bar_host"));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBarHost::removeCurrent);
    m_placeTimer = new QTimer(this);
    m_placeTimer->setSingleShot(true);
    m_placeTimer->setInterval(0);
    connect(m_placeTimer, &QTimer::timeout, this, &SnackBarHost::place);
    if (host) host->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (now && isAncestorOf(now) && !(old && isAncestorOf(old))) m_focusBefore = old;
    });
    hide();
}

SnackBarHost *SnackBarHost::of(const QWidget *context) {
    if (!isMounted(context)) return nullptr;
    const QWidget *top = nullptr;
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *host = w->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly)) return host;
        top = w;
    }
    return top ? top->findChild<SnackBarHost *>() : nullptr;
}

void SnackBarHost::showSnackBar(const QString &text) {
    SnackBar bar;
    bar.text = text;
    showSnackBar(std::move(bar));
}

void SnackBarHost::showSnackBar(SnackBar bar) {
    if (!bar.aboutWindow) {
        m_queue.push_back(Entry{std::move(bar), false, {}});
    } else {
        // A repeat adds no copy (see the header): the one on screen starts its time again.
        const auto saysIt = [&bar](const Entry &e) { return e.bar.aboutWindow && e.bar.text == bar.text; };
        if (m_current && saysIt(*m_current)) return startCurrentsTime();
        if (std::any_of(m_queue.begin(), m_queue.end(), saysIt)) return;
        queueBehindWindowBars(Entry{std::move(bar), false, {}});
        if (m_current && !m_current->bar.aboutWindow) {
            // The bar on screen waits at the head of the others, and shows again after it.
            Entry waiting = *m_current;
            hideCurrent();
            queueBehindWindowBars(std::move(waiting));
        }
    }
    if (!m_current) showNext();
}

void SnackBarHost::queueBehindWindowBars(Entry entry) {
    const auto others = std::find_if(m_queue.begin(), m_queue.end(), [](const Entry &e) { return !e.bar.aboutWindow; });
    m_queue.insert(others, std::move(entry));
}

void SnackBarHost::showSnackBar(SnackBar bar, const QWidget *context) {
    if (!context) return;
    if (bar.aboutWindow) return showSnackBar(std::move(bar)); // about no page
    if (Navigator *nav = Navigator::of(context))
        connect(nav, &Navigator::routesChanged, this, &SnackBarHost::routesChanged, Qt::UniqueConnection);
    // (Watched for its showing and hiding; installing the filter again changes nothing.)
    if (bar.onlyOnTop) const_cast<QWidget *>(context)->installEventFilter(this);
    m_queue.push_back(Entry{std::move(bar), true, context});
    if (!m_current) showNext();
}

bool SnackBarHost::canShow(const Entry &entry, bool *gone) {
    *gone = false;
    if (!entry.hasContext) return true;
    if (!entry.context || !isMounted(entry.context)) {
        *gone = true;
        return false;
    }
    const Navigator *nav = Navigator::of(entry.context);
    if (entry.bar.onlyOnTop) return entry.context->isVisible() && (!nav || nav->isOnTop(entry.context));
    return !nav || !nav->isCovered(entry.context);
}

void SnackBarHost::routesChanged() {
    if (m_current) {
        bool gone = false;
        if (canShow(*m_current, &gone) || gone) return; // (a closed page's bar runs out its time)
        Entry waiting = *m_current;
        hideCurrent();
        m_queue.push_front(std::move(waiting));
    }
    showNext();
    placeSoon(); // what is in front changed
}

void SnackBarHost::removeCurrent() {
    if (!m_current) return;
    hideCurrent();
    showNext();
}

void SnackBarHost::clearSnackBars() {
    std::erase_if(m_queue, [](const Entry &e) { return !e.bar.aboutWindow; });
    if (m_current && !m_current->bar.aboutWindow) {
        hideCurrent();
        showNext();
    }
}

QString SnackBarHost::currentText() const { return m_current ? m_current->bar.text : QString(); }

std::optional<std::chrono::milliseconds> SnackBarHost::remainingTime() const {
    if (!m_current || !m_timer->isActive()) return std::nullopt;
    return m_timer->remainingTimeAsDuration();
}

QStringList SnackBarHost::queuedTexts() const {
    QStringList out;
    for (const Entry &e : m_queue) out << e.bar.text;
    return out;
}

void SnackBarHost::hideCurrent() {
    m_timer->stop();
    const QString text = m_current ? m_current->bar.text : QString();
    m_current.reset();
    if (m_bar && m_bar->isAncestorOf(QApplication::focusWidget())) giveFocusBack();
    if (m_bar) {
        m_bar->hide();
        m_bar->deleteLater();
        m_bar = nullptr;
    }
    delete m_watch;
    m_watch = nullptr;
    m_placeTimer->stop();
    reserveColumns(nullptr, {});
    hide();
    emit snackBarHidden(text);
}

void SnackBarHost::giveFocusBack() {
    QWidget *before = m_focusBefore;
    if (canTakeFocus(before) && before->window() == window()) {
        before->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (Navigator *nav = Navigator::of(m_host)) nav->focusTopRoute();
    // No route to hold it: the window's content does, so that a key typed presses nothing.
    if (m_bar && m_bar->isAncestorOf(QApplication::focusWidget()) && m_host) m_host->setFocus(Qt::OtherFocusReason);
}

void SnackBarHost::showNext() {
    if (m_current) return;
    // The first bar that may show; those whose context closed are dropped.
    auto next = m_queue.begin();
    while (next != m_queue.end()) {
        bool gone = false;
        if (canShow(*next, &gone)) break;
        next = gone ? m_queue.erase(next) : next + 1;
    }
    if (next == m_queue.end()) return;
    m_current = std::move(*next);
    m_queue.erase(next);
    const SnackBar &bar = m_current->bar;
    const ColorScheme &c = Theme::current();

    m_bar = new QFrame(this);
    m_bar->setProperty("snackBar", true);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(12);
    if (!bar.iconName.isEmpty())
        row->addWidget(
            new IconLabel(bar.iconName, 20, bar.iconColor.isValid() ? bar.iconColor : c.inverseOnSurface, m_bar));
    auto *label = new QLabel(bar.text, m_bar);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumHeight(36);
    row->addWidget(label, 1);
    if (!bar.actionLabel.isEmpty()) {
        auto *action = new QPushButton(buttonText(bar.actionLabel), m_bar);
        if (bar.actionColor.isValid())
            action->setStyleSheet(QStringLiteral("color: %1;").arg(bar.actionColor.name(QColor::HexArgb)));
        connect(action, &QPushButton::clicked, this, [this] {
            if (!m_current) return;
            auto onAction = m_current->bar.onAction;
            // The next bar comes up once the action ran: one it removes never shows.
            const QPointer<SnackBarHost> self(this);
            hideCurrent();
            if (onAction) onAction();
            if (self) showNext(); // (unless the action closed the window)
        });
        row->addWidget(action);
    }
    // A bar without an action lets clicks through to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, bar.actionLabel.isEmpty());
    m_watch = new WindowWatch(m_host, this, [this] { placeSoon(); });
    place();
    m_bar->show();
    show();
    raise();
    m_shown << bar.text;
    startCurrentsTime();
    emit snackBarShown(bar.text);
}

void SnackBarHost::startCurrentsTime() {
    const auto duration = m_current->bar.duration.value_or(m_defaultDuration);
    if (duration.count() > 0) m_timer->start(duration);
}

void SnackBarHost::place() {
    m_placeTimer->stop();
    if (!m_host || !m_bar || !m_current) return;
    const QRect area = m_host->rect();
    const QMargins margins = m_current->bar.floatingMargins.value_or(QMargins());
    const int width = std::max(0, area.width() - margins.left() - margins.right());
    const int height =
        std::max(48, m_bar->hasHeightForWidth() ? m_bar->heightForWidth(width) : m_bar->sizeHint().height());
    const int gap = m_current->bar.floatingMargins ? Spacing::item : 0;
    int bottom = area.height() - margins.bottom();
    // No bar covers the tab bar of a shell on screen: it stands above it.
    for (const TabShell *shell : m_host->findChildren<TabShell *>()) {
        const QWidget *tabs = shell->navigationBar();
        if (!tabs->isVisible()) continue;
        bottom = std::min(bottom, tabs->mapTo(m_host, QPoint(0, 0)).y() - gap);
    }
    const QRect plain(margins.left(), bottom - height, width, height);
    // The lowest place clear of `keepClear` that lies inside the window, if any.
    const auto clearOf = [&](const QList<QRect> &keepClear) -> std::optional<QRect> {
        const int clear = riseAbove(keepClear, plain, bottom, gap);
        if (clear - height < area.top()) return std::nullopt;
        return QRect(margins.left(), clear - height, width, height);
    };
    // Nor what is in front: the panel of a dialog or sheet (the bar beside it), else the
    // controls of the page, or of the panel without room beside it, that do not scroll
    // with their columns.
    const Navigator *nav = Navigator::of(m_host);
    QWidget *front = nav ? nav->topRoute().widget.data() : nullptr;
    QWidget *panel = overlayPanelOf(front);
    if (panel) front = panel;
    if (front && !front->isVisible()) front = nullptr;
    std::optional<QRect> bar;
    if (front && panel) bar = clearOf({shownRect(panel, panel, m_host)});
    QWidget *columnsOf = bar ? nullptr : front; // (a bar beside a panel lies over no column)
    if (!bar && front) {
        QList<QRect> controls;
        for (const QWidget *w : front->findChildren<QWidget *>()) {
            if (!isControl(w) || !w->isVisible() || inColumn(w, front)) continue;
            if (const QRect at = shownRect(w, front, m_host); !at.isEmpty()) controls << at;
        }
        bar = clearOf(controls);
    }
    setGeometry(bar.value_or(plain));
    m_bar->setGeometry(0, 0, width, height);
    reserveColumns(columnsOf, geometry());
}

void SnackBarHost::placeSoon() {
    if (m_current && !m_placeTimer->isActive()) m_placeTimer->start();
}

void SnackBarHost::reserveColumns(QWidget *front, const QRect &bar) {
    QList<QPointer<FloatingReserve>> reserved;
    if (front && front->isVisible()) {
        const int clearTop = bar.top() - Spacing::item; // the view ends this far above the bar
        for (QAbstractScrollArea *area : front->findChildren<QAbstractScrollArea *>()) {
            // (Not one of a window of its own, such as a drop-down's open list.)
            if (!FloatingReserve::takesReserve(area) || !area->isVisible() || area->window() != front->window())
                continue;
            // The outermost areas: an inner one scrolls inside the outer one's view.
            bool inner = false;
            for (const QWidget *p = area->parentWidget(); p && p != front && !inner; p = p->parentWidget())
                inner = FloatingReserve::takesReserve(p);
            if (inner) continue;
            const QRect at(area->mapTo(m_host, QPoint(0, 0)), area->size());
            if (at.left() > bar.right() || at.right() < bar.left() || at.bottom() < clearTop || at.top() > bar.bottom())
                continue;
            FloatingReserve *reserve = FloatingReserve::of(area);
            reserve->setFloatingReserve(std::min(at.bottom() + 1 - clearTop, at.height()));
            reserved << reserve;
        }
    }
    for (const QPointer<FloatingReserve> &reserve : std::as_const(m_reserved))
        if (reserve && !reserved.contains(reserve)) reserve->setFloatingReserve(0);
    m_reserved = reserved;
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
    // A context shown or hidden (a bar waits while its context is hidden); nothing while
    // the window itself is hidden or closing, when no bar can be seen anyway.
    else if (watched != m_host && (event->type() == QEvent::Show || event->type() == QEvent::Hide) && m_host &&
             m_host->isVisible())
        routesChanged();
    return QWidget::eventFilter(watched, event);
}

void showSnackBar(const QWidget *context, const QString &text) {
    SnackBar bar;
    bar.text = text;
    showSnackBar(context, std::move(bar));
}

void showSnackBar(const QWidget *context, SnackBar bar) {
    if (SnackBarHost *host = SnackBarHost::of(context)) host->showSnackBar(std::move(bar), context);
}

} // namespace platform::ui
