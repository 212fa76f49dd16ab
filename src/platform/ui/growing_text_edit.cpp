/*
 * Keeps the height of a plain-text field equal to the lines it has to show. fit() does the work:
 * it takes the wrapped line count from the document's layout, holds it between the two limits, and
 * fixes the widget's height to those lines plus what surrounds the viewport. It runs from the
 * constructor, on each change of the document's size, and after a resize, a show or a font or
 * style change. Fixing the height causes a resize, and so another fit(), which ends once the
 * height matches.
 */
#include "platform/ui/growing_text_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace platform::ui {

GrowingTextEdit::GrowingTextEdit(int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent), m_minLines(std::max(1, minLines)), m_maxLines(maxLines) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fit(); });
    fit();
}

int GrowingTextEdit::textLines() const {
    // The plain-text layout measures the document in lines.
    return std::max(1, int(std::ceil(document()->documentLayout()->documentSize().height())));
}

int GrowingTextEdit::visibleLines() const {
    const int line = std::max(1, fontMetrics().lineSpacing());
    // The document margin lies above and below the text, so it comes off before dividing: a
    // viewport of 68 with a margin of 4 and a line spacing of 20 gives (68 - 8) / 20 = 3 lines.
    const qreal margin = 2 * document()->documentMargin();
    return int(std::lround((viewport()->height() - margin) / line));
}

void GrowingTextEdit::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier, which is masked out here; with Shift held as
    // well the test fails and the base class takes the key.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        if (isSignalConnected(QMetaMethod::fromSignal(&GrowingTextEdit::submitted))) {
            event->accept();
            // A held key is swallowed while it repeats, so one press submits once.
            if (!event->isAutoRepeat()) emit submitted();
        } else {
            event->ignore();
        }
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextEdit::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

void GrowingTextEdit::showEvent(QShowEvent *event) {
    QPlainTextEdit::showEvent(event);
    fit();
}

void GrowingTextEdit::changeEvent(QEvent *event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void GrowingTextEdit::fit() {
    const int lines = textLines();
    int shown = std::max(m_minLines, lines);
    // A maximum below the minimum gives way to it: limits of 4 and 2 show 4 lines.
    if (m_maxLines > 0) shown = std::min(shown, std::max(m_maxLines, m_minLines));
    setVerticalScrollBarPolicy(m_maxLines > 0 && lines > shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int text = shown * fontMetrics().lineSpacing() + int(std::ceil(2 * document()->documentMargin()));
    // What the frame and padding take around the text area (the same at any height once
    // laid out; an estimate until then).
    const int chrome =
        isVisible() && viewport()->height() > 0 ? height() - viewport()->height() : 2 * frameWidth() + 20;
    const int wanted = text + chrome;
    // Without this test the resize that setFixedHeight() causes would keep calling back into
    // fit().
    if (height() != wanted || minimumHeight() != wanted || maximumHeight() != wanted) setFixedHeight(wanted);
}

} // namespace platform::ui
