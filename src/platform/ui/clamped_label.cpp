/*
 * Breaks text into a limited number of lines and paints those lines itself instead of leaving the
 * wrapping to QLabel. The same list of lines, kept per width, feeds the height, the painting and
 * the test for cut text, so what is measured is what is drawn. Resizing re-evaluates the tooltip,
 * since the width decides whether the text is cut.
 */
#include "platform/ui/clamped_label.h"

#include "platform/ui/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace platform::ui {

// `text` laid out at `width` as a word-wrapping label does (long words broken), at
// most `maxLines` lines (0: all), the last one elided when the text goes on.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines) {
    QStringList out;
    if (text.isEmpty() || width <= 0) return out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // This is the last line allowed. If text remains after it, everything from its start is
        // elided as one line: "one two three four" in two lines, the second starting at 8 and
        // ending at 14 of 18 characters, becomes "one two" and perhaps "three f…".
        if (maxLines > 0 && out.size() == maxLines - 1) {
            const int end = line.textStart() + line.textLength();
            if (end < text.size()) {
                QString rest = text.mid(line.textStart());
                rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
                out << QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, width);
                break;
            }
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

// ---- ClampedLabel

ClampedLabel::ClampedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(text, parent), m_maxLines(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop); // paintEvent honours a vertical alignment set later
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ClampedLabel::linesFor(int width) const {
    // Callers in this class have already taken the margins off `width`, hence the empty QMargins.
    return m_lines.get(text(), font(), QMargins(), width, [&] { return layOutLines(width); });
}

// The constructor keeps m_maxLines at 1 or more, so the unlimited case of 0 does not arise here.
QStringList ClampedLabel::layOutLines(int width) const { return wrappedLines(text(), font(), width, m_maxLines); }

void ClampedLabel::setToolTipWhenCut(bool on) {
    m_toolTipWhenCut = on;
    refreshToolTip();
}

bool ClampedLabel::isCutAt(int width) const {
    const QString all = text();
    if (all.isEmpty()) return false;
    if (width <= 0) return true;
    // Cut when the laid-out lines hold fewer characters than the text (the last one
    // elided), or when a single line must stop short of the text's width.
    QString shown = linesFor(width).join(QLatin1Char(' '));
    QString whole = all.simplified();
    shown = shown.simplified();
    // Spaces are ignored because wrapping trims them and the join adds them: "Wonderful" broken
    // into "Wonder" and "ful" still counts as whole, while "Wonderf…" does not.
    return shown.remove(QLatin1Char(' ')) != whole.remove(QLatin1Char(' '));
}

void ClampedLabel::refreshToolTip() {
    // With the option off, a tooltip set by other means is left alone.
    if (!m_toolTipWhenCut) return;
    const QMargins m = contentsMargins();
    setToolTip(isCutAt(width() - m.left() - m.right()) ? plainToolTip(text()) : QString());
}

void ClampedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    refreshToolTip();
}

int ClampedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int lines = int(linesFor(width - m.left() - m.right()).size());
    if (lines == 0) return m.top() + m.bottom();
    return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

QSize ClampedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // Asks for the text's one-line width up to 360 px: a 500 px text gets 360 plus margins, and a
    // height for the lines it then wraps into.
    const int width = std::min(QFontMetrics(font()).horizontalAdvance(text()), 360) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    const int w = QFontMetrics(font()).horizontalAdvance(QStringLiteral("MMMM"));
    return {w, QFontMetrics(font()).lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setFont(font());
    // Uses the Active group even in an inactive window, so the text keeps its colour when the
    // window loses focus.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetrics fm(font());
    const QStringList lines = linesFor(area.width());
    const int used = int(lines.size()) * fm.lineSpacing();
    int y = area.top();
    // 36 px of lines in a 60 px area start 12 px down. When the lines are taller than the area,
    // max() keeps the first one at the top.
    if (alignment() & Qt::AlignVCenter) y += std::max(0, (area.height() - used) / 2);
    else if (alignment() & Qt::AlignBottom) y += std::max(0, area.height() - used);
    for (const QString &line : lines) {
        p.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

} // namespace platform::ui
