#pragma once
// A label cut to a number of lines (a tile's title and hint).

#include "platform/ui/text_measure.h"

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace platform::ui {

// `text` laid out at `width` as a word-wrapping label does (long words broken), at most
// `maxLines` lines (0: all), the last one elided when the text goes on.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines);

// A label that wraps its text over at most `maxLines` lines; what does not fit ends
// with an ellipsis on the last line. text() stays the whole text. With
// setToolTipWhenCut(true) the whole text is the tooltip while the label cuts it (and
// there is none while it all shows); a caller that changes the text afterwards calls
// refreshToolTip(). The lines at a width are laid out once for a text and font
// (TextMeasure).
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClampedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    void setToolTipWhenCut(bool on);
    void refreshToolTip();
    // True when the text does not wholly show at `width`.
    bool isCutAt(int width) const;
    // The lines drawn at `width` (the last one elided when the text is longer).
    QStringList linesFor(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList layOutLines(int width) const;

    int m_maxLines;
    bool m_toolTipWhenCut = false;
    mutable TextMeasure<QStringList> m_lines;
};

} // namespace platform::ui
