#pragma once
// A word-wrapped plain-text label whose lines are drawn `factor` times the font's
// height apart (1.5 gives airy lines for a numbered list of rules, 1.35 for the
// interviewer's questions). text() stays the plain text, line breaks included; the
// height follows the width the layout gives (heightForWidth).
//
//     auto *rules = new platform::ui::SpacedLabel(rulesText, 1.5, card);

#include <QLabel>
#include <QString>

class QPainter;

namespace platform::ui {

class SpacedLabel : public QLabel {
    Q_OBJECT
public:
    SpacedLabel(const QString &text, qreal factor, QWidget *parent = nullptr);

    qreal factor() const { return m_factor; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out at `width`; draws it when `painter` is given. Gives the height.
    qreal layoutText(int width, QPainter *painter) const;

    qreal m_factor;
};

} // namespace platform::ui
