#pragma once
// A plain-text field of several lines that grows with its text (wrapped lines count):
// at least `minLines` high and at most `maxLines` (0: no limit). Beyond the limit the
// field scrolls; below it no scroll bar shows. It fits itself again whenever its text,
// width, font or style changes.
//
//     auto *answer = new platform::ui::GrowingTextEdit(1, 5, composer);   // 1 to 5 lines
//     auto *wishes = new platform::ui::GrowingTextEdit(4, 0, list);       // from 4 lines up
//
// Enter starts a new line; Ctrl+Enter sends what was written: the field emits
// submitted() when something is connected to it, and otherwise leaves the key to what
// holds it (a dialog presses its default button).

#include <QPlainTextEdit>

namespace platform::ui {

class GrowingTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit GrowingTextEdit(int minLines, int maxLines = 0, QWidget *parent = nullptr);

    int minLines() const { return m_minLines; }
    int maxLines() const { return m_maxLines; }
    // The lines the text takes at the current width (at least 1).
    int textLines() const;
    // The number of text lines the field is high.
    int visibleLines() const;

signals:
    // Ctrl+Enter.
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    int m_minLines;
    int m_maxLines;
};

} // namespace platform::ui
