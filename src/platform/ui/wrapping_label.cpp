/*
 * Measures and draws text from people or the service so that a long word never stretches a layout.
 * The label compares its widest word with the room inside its margins: while it fits, QLabel
 * measures and paints; otherwise the label's own line layout does both, so height and drawing
 * agree. Buttons get a child event filter instead, which first measures the space beside the text
 * and then elides the text at each resize.
 */
#include "platform/ui/wrapping_label.h"

#include "platform/ui/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace platform::ui {

namespace {

// The widest a label asks to be when one of its words is longer (a comfortable line).
constexpr int kLongTextHintWidth = 360;

// Splits at whitespace only and gives 0 for empty or blank text, which therefore never counts as
// too wide.
int widestWord(const QString &text, const QFontMetrics &fm) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    int widest = 0;
    for (const QString &word : text.split(space, Qt::SkipEmptyParts))
        widest = std::max(widest, fm.horizontalAdvance(word));
    return widest;
}

// Lays `text` out at `width`, breaking inside words where needed; gives the height.
template <typename LineFn>
int layOut(const QString &text, const QFont &font, int width, LineFn &&onLine) {
    // The callback runs once, with the finished layout, not once per line. Three lines at a line
    // spacing of 20 sit at 0, 20 and 40 and give a height of 60.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics fm(font);
    int y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can leave a width of zero or less; a line still gets one pixel.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += fm.lineSpacing();
    }
    layout.endLayout();
    onLine(layout);
    return y;
}

} // namespace

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
    // Markup in a name is shown as typed, not interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

int WrappingLabel::contentWidth(int width) const {
    const QMargins m = contentsMargins();
    return width - m.left() - m.right() - 2 * margin();
}

QMargins WrappingLabel::measureMargins() const {
    const int extra = margin();
    return contentsMargins() + QMargins(extra, extra, extra, extra);
}

int WrappingLabel::widestWordWidth() const {
    // A word's width does not depend on the label's, so one fixed width of 0 serves as the key.
    return m_widestWord.get(text(), font(), measureMargins(), 0,
                            [&] { return widestWord(text(), QFontMetrics(font())); });
}

// A word exactly as wide as the room still fits: with 200 pixels and margins of 5 at each side,
// 190 stays with QLabel and 191 is broken.
bool WrappingLabel::breaksWordsAt(int width) const { return widestWordWidth() > contentWidth(width); }

int WrappingLabel::breakingHeight(int width) const {
    const QMargins m = contentsMargins();
    const int h = layOut(text(), font(), contentWidth(width), [](QTextLayout &) {});
    return h + m.top() + m.bottom() + 2 * margin();
}

QSize WrappingLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    // A widest word of 900 pixels gives a hint 360 wide plus margins, with the height its broken
    // lines need there.
    if (widestWordWidth() > kLongTextHintWidth) {
        const QMargins m = contentsMargins();
        hint.setWidth(kLongTextHintWidth + m.left() + m.right() + 2 * margin());
        hint.setHeight(heightForWidth(hint.width()));
    }
    return hint;
}

QSize WrappingLabel::minimumSizeHint() const {
    // A few characters wide: a long word is broken rather than widening the layout.
    QSize hint = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int few = QFontMetrics(font()).horizontalAdvance(QStringLiteral("MMMM")) + m.left() + m.right();
    hint.setWidth(std::min(hint.width(), few));
    hint.setHeight(std::min(hint.height(), QFontMetrics(font()).lineSpacing() + m.top() + m.bottom()));
    return hint;
}

int WrappingLabel::heightForWidth(int width) const {
    // Makes the same choice as paintEvent; if the two differed, the painted lines would not match
    // the height reserved for them.
    return m_heights.get(text(), font(), measureMargins(), width,
                         [&] { return breaksWordsAt(width) ? breakingHeight(width) : QLabel::heightForWidth(width); });
}

void WrappingLabel::paintEvent(QPaintEvent *event) {
    if (!breaksWordsAt(width())) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // As wide as contentWidth(width()), so the lines break where breakingHeight counted them.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    layOut(text(), font(), area.width(),
           [&p, &area](QTextLayout &layout) { layout.draw(&p, QPointF(area.left(), area.top())); });
}

namespace {

// A button's text width as the button measures it for its size hint.
int textWidth(const QFontMetrics &fm, const QString &text) { return fm.size(Qt::TextShowMnemonic, text).width(); }

// Owned by its button and gone with it. m_full is the whole text, m_shown what the last fit put on
// the button.
class ButtonTextFitter : public QObject {
public:
    explicit ButtonTextFitter(QAbstractButton *button) : QObject(button), m_button(button), m_full(button->text()) {
        measure();
        button->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_button) return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::Resize:
            // The button already has its new width when this event arrives.
            fit();
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            // The theme's font and padding arrive when the style sheet polishes the
            // button: measure again with them.
            if (!m_fitting) {
                measure();
                fit();
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The room the button takes beside its text (padding, icon), measured with the
    // whole text in the button's polished font; the button may shrink to a few
    // characters beside it.
    void measure() {
        m_button->ensurePolished();
        const QString shown = m_button->text();
        m_fitting = true;
        if (shown != m_full) m_button->setText(m_full);
        const QFontMetrics fm(m_button->font());
        // A hint of 140 for a text 100 wide leaves 40 for padding and icon.
        m_extra = std::max(0, m_button->sizeHint().width() - textWidth(fm, m_full));
        // Puts the cut text back, or the next fit would compare the wrong text with m_shown.
        if (shown != m_full) m_button->setText(shown);
        m_fitting = false;
        m_button->setMinimumWidth(m_extra + fm.horizontalAdvance(QStringLiteral("MMMM")));
    }

    void fit() {
        if (m_fitting) return;
        const QString current = m_button->text();
        // A text differing from m_shown was not put there by the last fit. m_shown starts empty,
        // so the first fit takes the button's own text.
        if (current != m_shown) m_full = current; // set from outside: the new whole text
        m_button->setProperty(kFullTextProperty, m_full);
        const QFontMetrics fm(m_button->font());
        const int available = m_button->width() - m_extra;
        // With 40 beside the text, a button 110 wide leaves 70: a text 100 wide is elided to 70.
        const QString shown =
            textWidth(fm, m_full) <= available ? m_full : fm.elidedText(m_full, Qt::ElideRight, std::max(0, available));
        // Events set off by the changes below must not start another measure or fit.
        m_fitting = true;
        m_shown = shown;
        if (current != shown) m_button->setText(shown);
        // A button writes a literal ampersand as two; the tooltip shows one.
        m_button->setToolTip(shown == m_full
                                 ? QString()
                                 : plainToolTip(QString(m_full).replace(QStringLiteral("&&"), QStringLiteral("&"))));
        m_fitting = false;
    }

    QAbstractButton *m_button;
    QString m_full;
    QString m_shown;
    int m_extra = 0;
    bool m_fitting = false;
};

} // namespace

void fitButtonText(QAbstractButton *button) {
    // Call it once per button: a second fitter would take an already cut text as the whole one.
    if (button) new ButtonTextFitter(button);
}

} // namespace platform::ui
