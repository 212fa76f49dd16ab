/*
 * Draws plain text with its lines set a chosen multiple of the font's height apart, in place of
 * QLabel's own painting. One routine, layoutText, both measures and paints: heightForWidth calls
 * it without a painter, paintEvent with one. Both must take the margins off the width alike, or
 * the text would wrap differently from the height reserved for it.
 */
#include "platform/ui/spaced_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform::ui {

SpacedLabel::SpacedLabel(const QString &text, qreal factor, QWidget *parent) : QLabel(text, parent), m_factor(factor) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SpacedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return int(std::ceil(layoutText(width - m.left() - m.right(), nullptr))) + m.top() + m.bottom();
}

QSize SpacedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    // The whole text measured as one line, capped at 60 average characters: at 8 px each, a 300 px
    // text asks for 300, a 900 px one for 480 and wraps.
    const int width = std::min(fm.horizontalAdvance(text()), fm.averageCharWidth() * 60) + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

QSize SpacedLabel::minimumSizeHint() const {
    // Small: the real height follows the width the layout gives.
    const int width = fontMetrics().averageCharWidth() * 12;
    return QSize(width, fontMetrics().height());
}

void SpacedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    p.translate(r.topLeft());
    layoutText(r.width(), &p);
}

qreal SpacedLabel::layoutText(int width, QPainter *painter) const {
    const QFontMetricsF fm(font());
    const qreal step = fm.height() * m_factor;
    qreal y = 0;
    for (const QString &paragraph : text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Margins wider than the label would make the width zero or negative; 1 is the least.
            line.setLineWidth(std::max(1, width));
            // Centres the line in its step: font and line height 20 with factor 1.5 give a step of
            // 30, so the line starts 5 below the step's top.
            line.setPosition(QPointF(0, y + (step - line.height()) / 2));
            y += step;
        }
        layout.endLayout();
        if (painter) layout.draw(painter, QPointF(0, 0));
    }
    return y;
}

} // namespace platform::ui
