/*
 * Paints three quarters of a ring and turns it with a timer that runs only between the show and
 * hide events, so a hidden spinner costs no repaints. Each tick moves the angle and asks for a
 * repaint; the angle outlives a hide, so the arc goes on from where it stopped.
 */
#include "platform/ui/spinner.h"

#include "platform/ui/theme.h"

#include <QPainter>
#include <QTimerEvent>

namespace platform::ui {

Spinner::Spinner(int diameter, QWidget *parent)
    : QWidget(parent), m_stroke(std::max(2.0, diameter / 9.0)), m_diameter(diameter) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::setColor(const QColor &color) {
    m_color = color;
    update();
}

void Spinner::setStrokeWidth(qreal width) {
    m_stroke = width;
    update();
}

void Spinner::setDiameter(int diameter) {
    m_diameter = diameter;
    setFixedSize(diameter, diameter);
    update();
}

QSize Spinner::sizeHint() const { return QSize(m_diameter, m_diameter); }

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color.isValid() ? m_color : Theme::current().primary, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // A pen is centred on its path, so half the stroke would fall outside the widget; the extra
    // pixel leaves room for the smoothed edge.
    const qreal inset = m_stroke / 2 + 1;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts in sixteenths of a degree, counterclockwise; the minus makes the arc turn
    // clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_timer.start(33, this);
}

void Spinner::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_timer.timerId()) return QWidget::timerEvent(event);
    // 12 degrees every 33 ms: 30 ticks, about a second, for a full turn.
    m_angle = (m_angle + 12) % 360;
    update();
}

} // namespace platform::ui
