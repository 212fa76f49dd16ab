#pragma once
// A plain-text label for text that comes from people or the service (names, titles,
// messages): it wraps at word boundaries and, where one word is wider than the label
// (a 2,000-character name without spaces), inside that word, so that such text never
// widens a layout. The whole text is always shown; text() stays the whole text.
//
//   auto *name = new platform::ui::WrappingLabel(steward.name);
//   layout->addWidget(name); // never asks for more than a short line's width
//
// While every word fits, it draws as a word-wrapping QLabel does (text selection,
// if turned on, keeps working); only a line with a word too long for it is laid out
// by the label itself. Heights are measured once per width for a text, font and
// margins (TextMeasure).

#include "platform/ui/text_measure.h"

#include <QLabel>
#include <QString>

class QAbstractButton;

namespace platform::ui {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = {}, QWidget *parent = nullptr);

    // True when some word of the text is wider than `width` (then the label breaks it).
    bool breaksWordsAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int contentWidth(int width) const;
    int breakingHeight(int width) const;
    int widestWordWidth() const;
    QMargins measureMargins() const;

    mutable TextMeasure<int> m_heights;
    mutable TextMeasure<int> m_widestWord; // kept at width 0
};

// Keeps a button whose text holds people's or the service's words from widening its
// layout: the button may shrink to a few characters, its text is elided to the width
// it gets, and the whole text is its tooltip while it is cut. Text that fits is shown
// unchanged. Call it once the button has its text; later setText calls are taken as
// the new whole text.
void fitButtonText(QAbstractButton *button);
// The dynamic property that holds a fitted button's whole text.
inline constexpr char kFullTextProperty[] = "fullText";

} // namespace platform::ui
