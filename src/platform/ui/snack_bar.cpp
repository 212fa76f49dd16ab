#include "platform/ui/snack_bar.h"

#include "platform/ui/floating_button.h"
#include "platform/ui/focus.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace platform::ui {

SnackBarHost::SnackBarHost(QWidget *host) : QWidget(host), m_host(host) {
    setObjectName(QStringLiteral("platform_ui_snack_bar_host"));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBarHost::removeCurrent);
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
    m_queue.push_back(Entry{std::move(bar), false, {}});
    if (!m_current) showNext();
}

void SnackBarHost::showSnackBar(SnackBar bar, const QWidget *context) {
    if (!context) return;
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
}

void SnackBarHost::removeCurrent() {
    if (!m_current) return;
    hideCurrent();
    showNext();
}

void SnackBarHost::clearSnackBars() {
    m_queue.clear();
    if (m_current) hideCurrent();
}

QString SnackBarHost::currentText() const { return m_current ? m_current->bar.text : QString(); }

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
            removeCurrent();
            if (onAction) onAction();
        });
        row->addWidget(action);
    }
    // A bar without an action lets clicks through to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, bar.actionLabel.isEmpty());
    place();
    m_bar->show();
    show();
    raise();
    m_shown << bar.text;
    const auto duration = bar.duration.value_or(m_defaultDuration);
    if (duration.count() > 0) m_timer->start(duration);
    emit snackBarShown(bar.text);
}

void SnackBarHost::place() {
    if (!m_host || !m_bar || !m_current) return;
    const QRect area = m_host->rect();
    const QMargins margins = m_current->bar.floatingMargins.value_or(QMargins());
    const int width = std::max(0, area.width() - margins.left() - margins.right());
    const int height =
        std::max(48, m_bar->hasHeightForWidth() ? m_bar->heightForWidth(width) : m_bar->sizeHint().height());
    const bool floating = m_current->bar.floatingMargins.has_value();
    int bottom = area.height() - margins.bottom();
    // No bar covers the tab bar of a shell on screen: it stands above it.
    for (const TabShell *shell : m_host->findChildren<TabShell *>()) {
        const QWidget *tabs = shell->navigationBar();
        if (!tabs->isVisible()) continue;
        bottom = std::min(bottom, tabs->mapTo(m_host, QPoint(0, 0)).y() - (floating ? Spacing::item : 0));
    }
    if (floating) {
        // A floating bar never lies over a floating button on screen (the page's main
        // action): it rises above it, as high as the buttons it would cover ask.
        for (bool moved = true; moved;) {
            moved = false;
            const QRect bar(margins.left(), bottom - height, width, height);
            for (const FloatingButton *button : m_host->findChildren<FloatingButton *>()) {
                if (!button->isVisible()) continue;
                const QRect at(button->mapTo(m_host, QPoint(0, 0)), button->size());
                if (!at.intersects(bar)) continue;
                bottom = at.top() - Spacing::item;
                moved = true;
                break;
            }
        }
    }
    setGeometry(margins.left(), bottom - height, width, height);
    m_bar->setGeometry(0, 0, width, height);
}

void SnackBarHost::keepClearChanged() { place(); }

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

void keepClearOf(const QWidget *w, const QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize) return;
    if (SnackBarHost *host = w->window()->findChild<SnackBarHost *>()) host->keepClearChanged();
}

} // namespace platform::ui
