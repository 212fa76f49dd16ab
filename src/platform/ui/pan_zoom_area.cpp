#include "platform/ui/pan_zoom_area.h"

#include "platform/ui/focus.h"
#include "platform/ui/theme.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

constexpr qreal kStep = 1.15; // one wheel notch or key press

// The controls of `content` that Tab stops at, in its focus chain's order (the content
// first, when it is one).
QList<QWidget *> tabStops(QWidget *content) {
    QList<QWidget *> stops;
    QWidget *w = content;
    do {
        if (isTabStop(w, content)) stops << w;
        w = w->nextInFocusChain();
    } while (w && w != content);
    return stops;
}

} // namespace

// The content's place in the scene. A Tab that reaches the content itself (the key given
// to the focused control inside it) goes the area's way too.
class PanZoomArea::ContentProxy : public QGraphicsProxyWidget {
public:
    explicit ContentProxy(PanZoomArea *area) : m_area(area) {}

protected:
    bool focusNextPrevChild(bool next) override {
        m_area->stepFocus(next);
        return true;
    }

private:
    PanZoomArea *m_area;
};

PanZoomArea::PanZoomArea(QWidget *parent) : QGraphicsView(parent) {
    setScene(new QGraphicsScene(this));
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setBackgroundBrush(Qt::NoBrush);
    setStyleSheet(QStringLiteral("QGraphicsView { background: transparent; }"));
}

PanZoomArea::~PanZoomArea() {
    // The content goes with the scene; it must not report its last resize to us then.
    if (QWidget *w = content()) w->removeEventFilter(this);
}

void PanZoomArea::setContent(QWidget *content) {
    if (m_proxy) {
        if (QWidget *old = m_proxy->widget()) old->removeEventFilter(this);
        scene()->removeItem(m_proxy);
        delete m_proxy;
        m_proxy = nullptr;
    }
    if (!content) return;
    m_proxy = new ContentProxy(this);
    m_proxy->setWidget(content);
    scene()->addItem(m_proxy);
    m_proxy->setPos(0, 0);
    content->installEventFilter(this);
    updateSceneRect();
}

QWidget *PanZoomArea::content() const { return m_proxy ? m_proxy->widget() : nullptr; }

void PanZoomArea::setMargin(int margin) {
    m_margin = margin;
    updateSceneRect();
}

qreal PanZoomArea::zoom() const { return transform().m11(); }

void PanZoomArea::setZoom(qreal zoom) {
    const qreal z = std::clamp(zoom, kMinZoom, kMaxZoom);
    setTransform(QTransform::fromScale(z, z));
}

bool PanZoomArea::event(QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            stepFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QGraphicsView::event(event);
}

void PanZoomArea::stepFocus(bool next) {
    if (QWidget *inside = content()) {
        const QList<QWidget *> stops = tabStops(inside);
        // From outside the content (the area itself holds the keyboard): its first or last.
        const qsizetype at = m_proxy->hasFocus() ? stops.indexOf(inside->focusWidget()) : -1;
        const qsizetype to = at < 0 ? (next ? 0 : stops.size() - 1) : at + (next ? 1 : -1);
        if (to >= 0 && to < stops.size()) {
            stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            showFocus();
            return;
        }
    }
    QGraphicsView::focusNextPrevChild(next); // on from the area, in the window's order
}

void PanZoomArea::focusInEvent(QFocusEvent *event) {
    QGraphicsView::focusInEvent(event); // (the scene hands the keyboard on into the content)
    // Not for a click (what was clicked shows), nor for the window coming back to the
    // front (the person may have panned away meanwhile).
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::OtherFocusReason) showFocus();
}

void PanZoomArea::showFocus() {
    QWidget *inside = content();
    QWidget *focus = inside ? inside->focusWidget() : nullptr;
    if (!focus || !focus->hasFocus()) return;
    // A list's current row (it has one once it holds the keyboard): the list brings it
    // into view, through the proxy's ensureVisible as in any other area it lies in.
    if (auto *list = qobject_cast<QAbstractItemView *>(focus); list && list->currentIndex().isValid()) {
        list->scrollTo(list->currentIndex());
        return;
    }
    const QRect inContent(focus->mapTo(inside, QPoint(0, 0)), focus->size());
    ensureVisible(m_proxy->mapRectToScene(QRectF(inContent)), Spacing::item, Spacing::item);
}

void PanZoomArea::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0) return;
    const ViewportAnchor anchor = transformationAnchor();
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setZoom(zoom() * std::pow(kStep, notches));
    setTransformationAnchor(anchor);
    event->accept();
}

void PanZoomArea::keyPressEvent(QKeyEvent *event) {
    if (event->modifiers() & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            setZoom(zoom() * kStep);
            return;
        case Qt::Key_Minus:
            setZoom(zoom() / kStep);
            return;
        case Qt::Key_0:
            setZoom(1.0);
            return;
        default:
            break;
        }
    }
    QGraphicsView::keyPressEvent(event);
}

bool PanZoomArea::eventFilter(QObject *watched, QEvent *event) {
    if (watched == content() && event->type() == QEvent::Resize) updateSceneRect();
    return QGraphicsView::eventFilter(watched, event);
}

void PanZoomArea::updateSceneRect() {
    if (!m_proxy) {
        setSceneRect(QRectF());
        return;
    }
    // The content's own size: the proxy takes it on from the same resize only after this
    // area has seen it (a content sized before it first showed left the scene at its
    // size of then, wider than the content and without its height).
    const QRectF bounds(m_proxy->pos(), QSizeF(content()->size()));
    setSceneRect(bounds.adjusted(-m_margin, -m_margin, m_margin, m_margin));
}

} // namespace platform::ui
