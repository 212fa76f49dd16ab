#include "platform/ui/floating_reserve.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>

namespace platform::ui {

namespace {

// QAbstractScrollArea leaves its viewport margins to its subclasses; the reserve reads
// and sets them for an area of any class, as the area's own class would.
struct ReserveMargins : QAbstractScrollArea {
    static QMargins of(const QAbstractScrollArea *area) {
        QMargins (QAbstractScrollArea::*margins)() const = &ReserveMargins::viewportMargins;
        return (area->*margins)();
    }
    static void set(QAbstractScrollArea *area, const QMargins &margins) {
        void (QAbstractScrollArea::*setMargins)(const QMargins &) = &ReserveMargins::setViewportMargins;
        (area->*setMargins)(margins);
    }
};

} // namespace

bool FloatingReserve::takesReserve(const QWidget *w) {
    const auto *area = qobject_cast<const QAbstractScrollArea *>(w);
    return area && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
           !qobject_cast<const QPlainTextEdit *>(w) && !qobject_cast<const QTextEdit *>(w);
}

FloatingReserve *FloatingReserve::of(QWidget *w) {
    if (!takesReserve(w)) return nullptr;
    auto *area = static_cast<QAbstractScrollArea *>(w);
    if (auto *reserve = area->findChild<FloatingReserve *>(QString(), Qt::FindDirectChildrenOnly)) return reserve;
    return new FloatingReserve(area);
}

FloatingReserve::FloatingReserve(QAbstractScrollArea *area)
    : QObject(area), m_area(area), m_ownBottom(ReserveMargins::of(area).bottom()), m_setBottom(m_ownBottom) {
    area->viewport()->installEventFilter(this);
    for (const QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        if (QWidget *container = bar->parentWidget(); container && container != area)
            container->installEventFilter(this);
}

void FloatingReserve::setFloatingReserve(int height) {
    height = std::max(0, height);
    if (height == m_reserve) return;
    m_reserve = height;
    apply();
}

void FloatingReserve::apply() {
    QMargins margins = ReserveMargins::of(m_area);
    if (margins.bottom() != m_setBottom) m_ownBottom = margins.bottom(); // the area set its own since
    m_setBottom = std::max(m_ownBottom, m_reserve);
    if (margins.bottom() != m_setBottom) {
        margins.setBottom(m_setBottom);
        ReserveMargins::set(m_area, margins);
    }
    placeScrollBars();
}

void FloatingReserve::placeScrollBars() {
    for (const QScrollBar *bar : {m_area->verticalScrollBar(), m_area->horizontalScrollBar()}) {
        QWidget *container = bar->parentWidget();
        if (!container || container == m_area) continue;
        Placement &at = bar->orientation() == Qt::Vertical ? m_vertical : m_horizontal;
        // A geometry other than the one set here is the layout's (the area laid itself
        // out again since).
        if (container->geometry() != at.placed) at.laid = container->geometry();
        at.placed = at.laid;
        if (bar->orientation() == Qt::Vertical) at.placed.setHeight(std::max(0, at.laid.height() - m_reserve));
        else at.placed.translate(0, -m_reserve);
        if (container->geometry() != at.placed) container->setGeometry(at.placed);
    }
}

bool FloatingReserve::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::Move) return QObject::eventFilter(watched, event);
    const auto *w = static_cast<QWidget *>(watched);
    if (w == m_area->viewport()) {
        // The area set its margins itself (a table's or tree's layout does, for its
        // headers): the reserve is kept, before what the area lays out next reads its view.
        if (ReserveMargins::of(m_area).bottom() != m_setBottom) apply();
    } else if (const bool vertical = w == m_area->verticalScrollBar()->parentWidget();
               w->geometry() != (vertical ? m_vertical : m_horizontal).placed) {
        placeScrollBars(); // the area laid its scroll bars out again
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform::ui
