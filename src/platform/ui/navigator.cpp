#include "platform/ui/navigator.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/focus.h"
#include "platform/ui/page.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {
constexpr const char *kClosedProperty = "_platform_ui_closed";

bool isInside(const QWidget *ancestor, const QWidget *w) {
    return ancestor && w && (ancestor == w || ancestor->isAncestorOf(w));
}

// Where the keyboard starts on a page, pushed or the first root (the first page of a
// start): in its first text field, so that a page for typing starts where the typing
// goes, also when its body comes after a load (the field is focused once it is shown);
// until then, and on a page without fields, the page itself holds the focus, so that a
// key typed before the person picks a control presses none (a space would otherwise
// press the back arrow, or at a start the first control of the window, which take the
// focus first). The person's own choice wins: once the focus has left the page's hold,
// nothing is moved. A child of the page, gone with it.
class PageFocus : public QObject {
public:
    explicit PageFocus(QWidget *page) : QObject(page), m_page(page) {}

    void start() {
        if (place()) return;
        m_page->setFocus(Qt::OtherFocusReason);
        m_page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_page && event->type() == QEvent::LayoutRequest) {
            QWidget *focus = QApplication::focusWidget();
            if (focus && focus != m_page) deleteLater(); // the person chose
            else place();
        }
        return false;
    }

private:
    bool place() {
        QWidget *field = firstTextField(m_page);
        if (!field) return false;
        field->setFocus(Qt::OtherFocusReason);
        m_page->removeEventFilter(this);
        deleteLater();
        return true;
    }

    QWidget *m_page;
};

// Tab on a route's page (or dialog content, or layer) while it holds the keyboard itself,
// no control chosen: its first control in reading order, Shift+Tab its last. (The
// window's focus chain is no reading order, and from a page it would go on from the
// page's place in the chain, wherever that lies.) A child of the route's widget, gone
// with it.
class HolderTab : public QObject {
public:
    HolderTab(QWidget *widget, QWidget *content) : QObject(widget) {
        widget->installEventFilter(this);
        if (content && content != widget) content->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
        auto *holder = static_cast<QWidget *>(watched);
        if (QApplication::focusWidget() != holder) return false;
        QList<QWidget *> stops;
        for (QWidget *w : holder->findChildren<QWidget *>())
            if (isTabStop(w, holder)) stops << w;
        if (stops.isEmpty()) return false;
        sortInReadingOrder(stops, holder);
        const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        (next ? stops.constFirst() : stops.constLast())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
};

// The keyboard of a control that went away while it had it (hidden, disabled, or inside
// a part of the page that was), held by its route (`holder`: the page, or the dialog or
// sheet) in place of the next control of the window's chain that Qt picked. A key typed
// meanwhile presses nothing. When the control can take the focus again (enabled or
// shown again: a field given back after a request) and the holder still holds the
// keyboard, the control gets it back. Any other move of the focus ends the hold. A
// child of the holder, gone with it.
class HeldFocus : public QObject {
public:
    HeldFocus(QWidget *holder, QWidget *from) : QObject(holder), m_holder(holder), m_from(from) {
        from->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && now != m_holder) deleteLater();
        });
    }

    void start() { m_holder->setFocus(Qt::OtherFocusReason); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (watched == m_from && (type == QEvent::EnabledChange || type == QEvent::Show) && canTakeFocus(m_from) &&
            m_holder->hasFocus()) {
            m_from->setFocus(Qt::OtherFocusReason);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_holder;
    QPointer<QWidget> m_from;
};

// A page's leave guard, a child of the page (so that it goes with it), found by name.
constexpr const char *kLeaveGuardName = "_platform_ui_leave_guard";

class LeaveGuardHolder : public QObject {
public:
    LeaveGuardHolder(LeaveGuard g, QObject *page) : QObject(page), guard(std::move(g)) {
        setObjectName(QString::fromLatin1(kLeaveGuardName));
    }
    LeaveGuard guard;
};

LeaveGuardHolder *leaveGuardOf(const QWidget *page) {
    if (!page) return nullptr;
    for (QObject *child : page->children())
        if (child->objectName() == QLatin1String(kLeaveGuardName)) return static_cast<LeaveGuardHolder *>(child);
    return nullptr;
}

// What a route asks before it goes when it holds unsaved work: its own guard's question
// when the guard says so, else the kit's when a field the guard does not count holds
// typed work (typed_work.h). Nothing when it may go.
std::optional<LeaveGuard> questionOf(const QWidget *page) {
    if (!page) return std::nullopt;
    QList<const QWidget *> counted;
    if (const LeaveGuardHolder *holder = leaveGuardOf(page)) {
        if (holder->guard.hasUnsavedWork()) return holder->guard;
        for (const QPointer<QWidget> &part : holder->guard.counts)
            if (part) counted << part.data();
    }
    if (!holdsTypedWork(page, counted)) return std::nullopt;
    return LeaveGuard{{}, QString::fromLatin1(kDiscardChanges), QString::fromLatin1(kChangesNotSaved)};
}
} // namespace

void setLeaveGuard(QWidget *page, LeaveGuard guard) {
    if (!page) return;
    delete leaveGuardOf(page);
    if (guard.hasUnsavedWork) new LeaveGuardHolder(std::move(guard), page);
}

// The scrim and panel of one dialog or bottom sheet.
class ModalLayer : public QWidget {
public:
    ModalLayer(Navigator *nav, RouteKind kind, QWidget *content, bool dismissible, bool fullScreen, bool fullHeight,
               int maxWidth)
        : QWidget(nav), m_nav(nav), m_kind(kind), m_content(content), m_dismissible(dismissible),
          m_fullScreen(fullScreen), m_fullHeight(fullHeight), m_maxWidth(maxWidth) {
        setObjectName(QStringLiteral("platform_ui_modal_layer"));
        setAttribute(Qt::WA_NoMousePropagation);
        m_panel = new QFrame(this);
        m_panel->setProperty("overlay", fullScreen                 ? QStringLiteral("fullscreen")
                                        : kind == RouteKind::Sheet ? QStringLiteral("sheet")
                                                                   : QStringLiteral("dialog"));
        m_panel->setAttribute(Qt::WA_NoMousePropagation);
        auto *box = new QVBoxLayout(m_panel);
        box->setContentsMargins(0, kind == RouteKind::Sheet && !fullScreen ? 8 : 0, 0, 0);
        if (fullScreen || content->property("scrollsItself").toBool()) {
            // Fills the panel: the content lays itself out (pages, full-screen dialogs,
            // dialogs that scroll their own body and keep their buttons in view).
            box->addWidget(content);
        } else {
            // A panel sized to its content; taller content scrolls.
            auto *scroll = new QScrollArea(m_panel);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidget(content);
            content->setAutoFillBackground(false);
            box->addWidget(scroll);
        }
        content->installEventFilter(this);
        // Escape is the navigator's (one window-wide action for the top dialog or
        // sheet), so that it works also when nothing inside the layer has focus.
    }

    QWidget *content() const { return m_content; }
    QFrame *panel() const { return m_panel; }
    bool isFullScreen() const { return m_fullScreen; }

    void open() {
        setGeometry(m_nav->rect());
        layoutPanel();
        show();
        raise();
        if (m_kind == RouteKind::Sheet && !m_fullScreen) {
            const QPoint end = m_panel->pos();
            auto *anim = new QPropertyAnimation(m_panel, "pos", this);
            anim->setDuration(220);
            anim->setEasingCurve(QEasingCurve::OutCubic);
            anim->setStartValue(QPoint(end.x(), height()));
            anim->setEndValue(end);
            m_anim = anim;
            anim->start(QAbstractAnimation::DeleteWhenStopped);
        }
        focusContent();
    }

    void focusContent() {
        QWidget *focus = QApplication::focusWidget();
        if (isInside(m_content, focus)) return;
        if (QWidget *w = firstFocusable(m_content)) w->setFocus(Qt::OtherFocusReason);
        else setFocus(Qt::OtherFocusReason);
    }

    void layoutPanel() {
        if (m_anim) m_anim->stop();
        const QRect area = rect();
        if (m_fullScreen) {
            m_panel->setGeometry(area);
            return;
        }
        const QMargins panelMargins = m_panel->layout()->contentsMargins();
        auto contentHeight = [this](int width) {
            return m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
        };
        if (m_kind == RouteKind::Dialog) {
            const QRect avail = area.adjusted(40, 24, -40, -24);
            const int width =
                std::clamp(std::max(m_content->sizeHint().width(), m_content->minimumSizeHint().width()),
                           std::min(280, avail.width()), std::max(0, std::min(m_maxWidth, avail.width())));
            const int height =
                std::min(contentHeight(width) + panelMargins.top() + panelMargins.bottom(), avail.height());
            m_panel->setGeometry(QRect(area.center().x() - width / 2, area.center().y() - height / 2, width, height));
        } else {
            const int width = std::min(m_maxWidth, area.width());
            const int maxHeight = m_fullHeight ? area.height() : area.height() * 9 / 16;
            // Never below the content's own minimum (a sheet that sets one keeps its
            // buttons in view), yet never above the limit.
            const int wanted =
                std::max({contentHeight(width), m_content->minimumHeight(), m_content->minimumSizeHint().height()});
            const int height = std::min(wanted + panelMargins.top() + panelMargins.bottom(), maxHeight);
            m_panel->setGeometry(QRect(area.center().x() - width / 2, area.bottom() + 1 - height, width, height));
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (m_fullScreen) return;
        QPainter p(this);
        p.fillRect(rect(), withOpacity(Theme::current().scrim, 0.32));
    }

    void mousePressEvent(QMouseEvent *event) override {
        event->accept();
        if (m_panel->geometry().contains(event->position().toPoint())) return;
        if (m_dismissible) m_nav->goBack(m_content);
    }

    void resizeEvent(QResizeEvent *) override { layoutPanel(); }

    // Tab goes round the panel's controls in the window's order: from the last on to the
    // first, and Shift+Tab from the first back to the last. (Out of the panel, the
    // keyboard would come back to its first control, and Shift+Tab from that control
    // would reach no other.)
    bool focusNextPrevChild(bool next) override {
        QWidget *top = window();
        QList<QWidget *> stops;
        for (QWidget *w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain())
            if (m_panel->isAncestorOf(w) && isTabStop(w, m_panel)) stops << w;
        const qsizetype at = stops.indexOf(top->focusWidget());
        if (at >= 0 && next && at == stops.size() - 1) {
            stops.constFirst()->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (at == 0 && !next) {
            stops.constLast()->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        return QWidget::focusNextPrevChild(next);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_content && event->type() == QEvent::LayoutRequest && isVisible())
            QMetaObject::invokeMethod(
                this, [this] { layoutPanel(); }, Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    }

private:
    Navigator *m_nav;
    RouteKind m_kind;
    QWidget *m_content;
    bool m_dismissible;
    bool m_fullScreen;
    bool m_fullHeight;
    int m_maxWidth;
    QFrame *m_panel;
    QPointer<QPropertyAnimation> m_anim;
};

Navigator::Navigator(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    box->addWidget(m_stack);
    connect(qApp, &QApplication::focusChanged, this, &Navigator::followFocus);
    watchTypedWork(); // the default leave guard of every route

    // Escape is the back action of the top route, wherever the focus is in the window
    // (also when no widget has it): it closes the top dialog or sheet when it may be
    // dismissed, else the top page as Alt+Left does (asking first when the page holds
    // unsaved work). One action for the whole window: actions of each layer would be
    // ambiguous with several layers open.
    auto *escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WindowShortcut);
    connect(escape, &QAction::triggered, this, [this] { maybePop(); });
    addAction(escape);
}

Navigator::~Navigator() {
    disconnect(qApp, nullptr, this, nullptr);
    for (auto &r : m_routes)
        if (r.widget) disconnect(r.widget, nullptr, this, nullptr);
    // Whoever still waits for a route hears that it closed without a value.
    for (auto &r : m_routes) r.done->complete(QVariant());
}

void Navigator::addRoute(Route route) {
    QWidget *key = route.widget;
    new HolderTab(route.widget, route.content);
    m_routes.push_back(std::move(route));
    connect(key, &QObject::destroyed, this, [this, key] {
        for (int i = 0; i < int(m_routes.size()); ++i)
            if (m_routes[i].key == key) closeAt(i, {}, true);
    });
}

void Navigator::setHeader(QWidget *header) {
    if (header == m_header) return;
    auto *box = static_cast<QVBoxLayout *>(layout());
    if (m_header) {
        box->removeWidget(m_header);
        m_header->hide();
        m_header->setParent(nullptr);
    }
    m_header = header;
    if (!header) return;
    box->insertWidget(0, header);
    // Under the layers of dialogs and sheets, which are children of the navigator too.
    header->lower();
}

Navigator *Navigator::of(const QWidget *context) {
    if (!context) return nullptr;
    const QWidget *top = nullptr;
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (w->property(kClosedProperty).toBool()) return nullptr;
        if (auto *nav = qobject_cast<Navigator *>(const_cast<QWidget *>(w))) return nav;
        top = w;
    }
    return top->findChild<Navigator *>();
}

QString Navigator::routeNameOf(const QWidget *widget) {
    if (!widget) return {};
    const QString named = widget->property("routeName").toString();
    if (!named.isEmpty()) return named;
    if (!widget->objectName().isEmpty()) return widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className());
}

RouteInfo Navigator::infoOf(const Route &r) const { return RouteInfo{r.kind, r.name, r.content}; }

void Navigator::setRoot(QWidget *page) {
    if (!page) return;
    if (m_routes.empty()) {
        m_stack->addWidget(page);
        addRoute(
            Route{RouteKind::Page, routeNameOf(page), page, page, std::make_shared<detail::Completion>(), false, page});
        updatePages();
        (new PageFocus(page))->start();
        const auto observers = m_observers;
        for (const auto &o : observers) o->didPush(infoOf(m_routes.front()), RouteInfo{});
        emit routesChanged();
        return;
    }
    if (m_routes.front().widget == page) return;
    Route old = m_routes.front();
    m_routes.erase(m_routes.begin());
    if (old.widget) disconnect(old.widget, nullptr, this, nullptr);
    m_stack->insertWidget(0, page);
    addRoute(
        Route{RouteKind::Page, routeNameOf(page), page, page, std::make_shared<detail::Completion>(), false, page});
    std::rotate(m_routes.begin(), m_routes.end() - 1, m_routes.end());
    updatePages();
    if (old.widget) {
        m_stack->removeWidget(old.widget);
        dispose(old.widget);
    }
    const auto observers = m_observers;
    for (const auto &o : observers) o->didReplace(infoOf(m_routes.front()), infoOf(old));
    old.done->complete(QVariant());
    emit routesChanged();
}

QWidget *Navigator::root() const { return m_routes.empty() ? nullptr : m_routes.front().widget.data(); }

QCoro::Task<QVariant> Navigator::push(QWidget *page) {
    if (!page) co_return QVariant();
    if (m_routes.empty()) {
        setRoot(page);
        co_return QVariant();
    }
    const RouteInfo previous = topRoute();
    auto done = std::make_shared<detail::Completion>();
    QWidget *opener = openerOnTop();
    if (isLayer(m_routes.back())) {
        // A dialog or sheet is open: the page goes above it, in a layer of its own.
        auto *layer = new ModalLayer(this, RouteKind::Page, page, false, true, false, 0);
        addRoute(Route{RouteKind::Page, routeNameOf(page), layer, page, done, true, layer, opener});
        layer->open();
    } else {
        m_stack->addWidget(page);
        addRoute(Route{RouteKind::Page, routeNameOf(page), page, page, done, true, page, opener});
    }
    updatePages();
    (new PageFocus(page))->start();
    const auto observers = m_observers;
    for (const auto &o : observers) o->didPush(infoOf(m_routes.back()), previous);
    emit routesChanged();
    co_return co_await done->wait();
}

QCoro::Task<QVariant> Navigator::showDialog(QWidget *content, DialogOptions options) {
    if (!content) co_return QVariant();
    auto *layer = new ModalLayer(this, RouteKind::Dialog, content, options.barrierDismissible, options.fullScreen,
                                 false, options.maxWidth);
    // (No temporaries inside a co_await expression: GCC 12 may destroy them twice.)
    const QString name = options.name.isEmpty() ? routeNameOf(content) : options.name;
    co_return co_await pushOverlay(RouteKind::Dialog, content, name, options.barrierDismissible, layer);
}

QCoro::Task<QVariant> Navigator::showBottomSheet(QWidget *content, SheetOptions options) {
    if (!content) co_return QVariant();
    auto *layer = new ModalLayer(this, RouteKind::Sheet, content, options.dismissible, false, options.fullHeight,
                                 options.maxWidth);
    const QString name = options.name.isEmpty() ? routeNameOf(content) : options.name;
    co_return co_await pushOverlay(RouteKind::Sheet, content, name, options.dismissible, layer);
}

QCoro::Task<QVariant> Navigator::pushOverlay(RouteKind kind, QWidget *content, QString name, bool dismissible,
                                             QWidget *layer) {
    const RouteInfo previous = topRoute();
    auto done = std::make_shared<detail::Completion>();
    addRoute(Route{kind, name, layer, content, done, dismissible, layer, openerOnTop()});
    static_cast<ModalLayer *>(layer)->open();
    const auto observers = m_observers;
    for (const auto &o : observers) o->didPush(infoOf(m_routes.back()), previous);
    emit routesChanged();
    co_return co_await done->wait();
}

bool Navigator::canPop() const { return m_routes.size() > 1; }

void Navigator::pop(const QVariant &value) {
    if (canPop()) closeAt(int(m_routes.size()) - 1, value);
}

int Navigator::routeIndexOf(const QWidget *within) const {
    if (!within) return -1;
    for (int i = int(m_routes.size()) - 1; i >= 1; --i) {
        const Route &r = m_routes[i];
        if (isInside(r.widget, within) || isInside(r.content, within)) return i;
    }
    return -1;
}

bool Navigator::popRoute(const QWidget *within, const QVariant &value) {
    const int index = routeIndexOf(within);
    if (index < 0) return false;
    closeAt(index, value);
    return true;
}

void Navigator::maybePop() {
    if (!canPop() || !m_routes.back().content) return;
    goBack(m_routes.back().content);
}

QCoro::Task<bool> Navigator::goBack(const QWidget *within) {
    const int index = routeIndexOf(within);
    if (index < 0) co_return false;
    const Route route = m_routes[index];
    if (route.kind != RouteKind::Page && !route.dismissible) co_return false;
    const QPointer<QWidget> page(route.content);
    // The question is on screen (the back action on it, or a dialog without a guard,
    // goes on: that dismisses the question).
    if (m_askingToLeave && (route.kind == RouteKind::Page || leaveGuardOf(page) || holdsTypedWork(page)))
        co_return false;
    const QPointer<Navigator> self(this);
    QCoro::Task<bool> asked = mayLeave(page); // (a named task: see the note on GCC 12 in the header)
    const bool leave = co_await std::move(asked);
    if (!self || !leave) co_return false;
    co_return popRoute(page);
}

QCoro::Task<bool> Navigator::mayLeave(QPointer<QWidget> page) {
    const std::optional<LeaveGuard> question = questionOf(page);
    if (!question) co_return true;
    const QPointer<Navigator> self(this);
    const QString title = question->title;
    const QString text = question->text;
    const QList<AlertButton> buttons{{QString::fromLatin1(kKeepEditing), false},
                                     {QString::fromLatin1(kDiscard), true, ButtonKind::Filled}};
    m_askingToLeave = true;
    const QVariant answer = co_await showAlert(page, title, text, buttons);
    if (!self) co_return false;
    m_askingToLeave = false;
    co_return answer == QVariant(true) && page; // kept, or closed meanwhile
}

QCoro::Task<bool> Navigator::mayLeaveAll() {
    if (m_askingToLeave) co_return false; // a question is on screen
    const QPointer<Navigator> self(this);
    QList<QPointer<QWidget>> guarded;
    for (int i = int(m_routes.size()) - 1; i >= 0; --i) guarded << m_routes[i].content;
    for (const QPointer<QWidget> &route : guarded) {
        if (!route) continue;
        QCoro::Task<bool> asked = mayLeave(route);
        const bool leave = co_await std::move(asked);
        if (!self || !leave) co_return false;
    }
    co_return true;
}

bool Navigator::holdsUnsavedWork() const {
    return std::any_of(m_routes.begin(), m_routes.end(),
                       [](const Route &r) { return questionOf(r.content).has_value(); });
}

bool Navigator::isCovered(const QWidget *w) const {
    if (!w || !isAncestorOf(w)) return false;
    int index = routeIndexOf(w);
    if (index < 0) index = 0; // the root page's
    for (int i = index + 1; i < int(m_routes.size()); ++i) {
        const Route &r = m_routes[i];
        if (isLayer(r) && r.widget && static_cast<const ModalLayer *>(r.widget.data())->isFullScreen()) return true;
    }
    return false;
}

bool Navigator::isOnTop(const QWidget *w) const {
    if (!w || !isAncestorOf(w) || m_routes.empty()) return false;
    return std::max(routeIndexOf(w), 0) == int(m_routes.size()) - 1; // (-1: the root page's)
}

void Navigator::popToRoot() {
    while (canPop()) pop();
}

void Navigator::closeAt(int index, const QVariant &value, bool destroyed) {
    if (index < 0 || index >= int(m_routes.size())) return;
    Route r = m_routes[index];
    m_routes.erase(m_routes.begin() + index);
    if (r.widget && !destroyed) {
        disconnect(r.widget, nullptr, this, nullptr);
        if (!isLayer(r)) m_stack->removeWidget(r.widget);
        dispose(r.widget);
    }
    const bool wasTop = index == int(m_routes.size());
    updatePages();
    const RouteInfo below = topRoute();
    const auto observers = m_observers;
    for (const auto &o : observers) o->didPop(infoOf(r), below);
    r.done->complete(value);
    if (wasTop) giveFocusBack(r.opener);
    emit routesChanged();
}

QWidget *Navigator::openerOnTop() const {
    if (m_routes.empty()) return nullptr;
    QWidget *focus = window()->focusWidget();
    const Route &top = m_routes.back();
    return isInside(top.widget, focus) ? focus : nullptr;
}

// The keyboard after the top route closed: back to its opener when it can still take
// it, else to the first text field of what is now on top, else held by that route.
void Navigator::giveFocusBack(const QPointer<QWidget> &opener) {
    if (m_routes.empty()) return;
    const Route &top = m_routes.back();
    if (!top.widget) return;
    if (opener && isInside(top.widget, opener) && canTakeFocus(opener)) {
        opener->setFocus(Qt::OtherFocusReason);
        return;
    }
    focusTopRoute();
}

void Navigator::focusTopRoute() {
    if (m_routes.empty()) return;
    const Route &top = m_routes.back();
    if (!top.widget) return;
    if (isLayer(top) && top.kind != RouteKind::Page) {
        static_cast<ModalLayer *>(top.widget.data())->focusContent();
        return;
    }
    if (QWidget *field = firstTextField(top.content)) field->setFocus(Qt::OtherFocusReason);
    else if (top.content) top.content->setFocus(Qt::OtherFocusReason);
}

void Navigator::dispose(QWidget *widget) {
    widget->setProperty(kClosedProperty, true);
    if (isInside(widget, QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void Navigator::updatePages() {
    QWidget *top = nullptr;
    bool first = true;
    for (const Route &r : m_routes) {
        if (r.kind != RouteKind::Page || !r.content) continue;
        if (auto *page = qobject_cast<Page *>(r.content.data())) page->appBar()->setBackVisible(!first);
        first = false;
        if (!isLayer(r)) top = r.widget;
    }
    if (top) m_stack->setCurrentWidget(top);
    // A page above dialogs covers everything below it.
    int cover = -1;
    for (int i = 0; i < int(m_routes.size()); ++i)
        if (m_routes[i].kind == RouteKind::Page && isLayer(m_routes[i])) cover = i;
    for (int i = 0; i < int(m_routes.size()); ++i)
        if (isLayer(m_routes[i]) && m_routes[i].widget) m_routes[i].widget->setVisible(i >= cover);
    m_stack->setVisible(cover < 0);
}

QWidget *Navigator::currentPage() const {
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it)
        if (it->kind == RouteKind::Page) return it->content;
    return nullptr;
}

int Navigator::pageCount() const {
    return int(
        std::count_if(m_routes.begin(), m_routes.end(), [](const Route &r) { return r.kind == RouteKind::Page; }));
}

QList<RouteInfo> Navigator::routes() const {
    QList<RouteInfo> out;
    for (const Route &r : m_routes) out << infoOf(r);
    return out;
}

RouteInfo Navigator::topRoute() const { return m_routes.empty() ? RouteInfo{} : infoOf(m_routes.back()); }

QWidget *Navigator::topOverlay() const {
    if (m_routes.empty() || m_routes.back().kind == RouteKind::Page) return nullptr;
    return m_routes.back().content;
}

void Navigator::addObserver(std::shared_ptr<NavigatorObserver> observer) {
    if (observer) m_observers.push_back(std::move(observer));
}

void Navigator::removeObserver(const NavigatorObserver *observer) {
    std::erase_if(m_observers, [observer](const auto &o) { return o.get() == observer; });
}

void Navigator::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    for (const Route &r : m_routes)
        if (isLayer(r) && r.widget) r.widget->setGeometry(rect());
}

// Where the keyboard may go: not from a control that went away to whatever Qt picked
// next (holdFocusOf), and, while a dialog or sheet is open, nowhere outside it.
void Navigator::followFocus(QWidget *old, QWidget *now) {
    if (holdFocusOf(old, now)) return;
    if (!now || m_routes.empty() || !isLayer(m_routes.back())) return;
    QWidget *layer = m_routes.back().widget;
    if (!layer || isInside(layer, now) || !isAncestorOf(now)) return;
    static_cast<ModalLayer *>(layer)->focusContent();
}

// Qt hands the keyboard of a control that is hidden or disabled while it has it (also
// through a hidden ancestor) to the next control of the window's chain, or to none when
// an ancestor was disabled. When that control is on the top route, the route holds the
// keyboard instead (HeldFocus).
bool Navigator::holdFocusOf(QWidget *old, QWidget *now) {
    // A focus cleared from a control still enabled is its own going (deleted, or its
    // route closing): nothing comes back to hold for.
    if (!old || (!now && old->isEnabled()) || m_routes.empty() || !isAncestorOf(old)) return false;
    if (old->isEnabled() && old->isVisibleTo(old->window())) return false; // it was a move, not a loss
    const Route &top = m_routes.back();
    if (!isInside(top.widget, old)) return false;
    QWidget *holder = top.content && top.content->isVisible() ? top.content.data() : top.widget.data();
    if (!holder || !holder->isVisible() || !holder->isEnabled() || isInside(old, holder)) return false;
    (new HeldFocus(holder, old))->start();
    return true;
}

QCoro::Task<QVariant> push(QWidget *context, QWidget *page) {
    Navigator *nav = Navigator::of(context);
    if (!nav) {
        delete page;
        co_return QVariant();
    }
    co_return co_await nav->push(page);
}

QCoro::Task<QVariant> showDialog(QWidget *context, QWidget *content, DialogOptions options) {
    Navigator *nav = Navigator::of(context);
    if (!nav) {
        delete content;
        co_return QVariant();
    }
    co_return co_await nav->showDialog(content, std::move(options));
}

QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, SheetOptions options) {
    Navigator *nav = Navigator::of(context);
    if (!nav) {
        delete content;
        co_return QVariant();
    }
    co_return co_await nav->showBottomSheet(content, std::move(options));
}

void pop(const QWidget *context, const QVariant &value) {
    if (Navigator *nav = Navigator::of(context)) nav->popRoute(context, value);
}

bool isMounted(const QWidget *widget) {
    if (!widget) return false;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->property(kClosedProperty).toBool()) return false;
    return true;
}

} // namespace platform::ui
