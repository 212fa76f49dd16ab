#pragma once
// A circular progress spinner (an arc that turns while the spinner is visible).

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

namespace platform::ui {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 36, QWidget *parent = nullptr);

    // Invalid (the default): the theme's primary colour.
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setStrokeWidth(qreal width);
    void setDiameter(int diameter);
    // True while the arc turns (the spinner is shown).
    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    QColor m_color;
    qreal m_stroke;
    int m_diameter;
    int m_angle = 0;
};

} // namespace platform::ui
