#include "platform/ui/pan_zoom_area.h"

#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
constexpr qreal kStep = 1.15; // one wheel notch or key press
} // namespace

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
    m_proxy = scene()->addWidget(content);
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
    const QRectF bounds = m_proxy->boundingRect().translated(m_proxy->pos());
    setSceneRect(bounds.adjusted(-m_margin, -m_margin, m_margin, m_margin));
}

} // namespace platform::ui
