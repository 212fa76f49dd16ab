#pragma once
// Buttons that many screens share: a full-width button that shows a spinner while busy,
// and a segmented choice of two or more segments.

#include "platform/ui/theme.h"

#include <QColor>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

namespace platform::ui {

class Spinner;

// A full-width button (52 high unless changed with setFixedHeight) showing `text` as it
// is (see buttonText). While busy it is disabled and shows a small spinner in place of
// its text and icon; text() stays.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString &text = {}, ButtonKind kind = ButtonKind::Filled, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The spinner's colour (invalid: the colour of the button's text).
    void setSpinnerColor(const QColor &color);
    Spinner *spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_busy = false;
    Spinner *m_spinner;
};

// A push button for a row of fixed width (a dialog's actions): it asks for the room of
// its whole text in the theme's font, and where the row gives it less it shows the
// text elided, with the whole text as its tooltip (fitButtonText); text() is then the
// shown text, fullText() the whole one.
class FittingButton : public QPushButton {
    Q_OBJECT
public:
    explicit FittingButton(const QString &text, ButtonKind kind = ButtonKind::Text, QWidget *parent = nullptr);
    QString fullText() const;
    QSize sizeHint() const override;
};

// Segments side by side; exactly one is selected. Choosing a segment emits
// selectedChanged (setSelected does not).
class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedButton(QWidget *parent = nullptr);

    // Adds a segment showing `text` as it is (see buttonText) and returns its index. With
    // no icon, the selected segment shows a check mark.
    int addSegment(const QString &text, const QString &iconName = {});
    int count() const { return int(m_segments.size()); }
    int selected() const;
    void setSelected(int index);
    QPushButton *segment(int index) const;

signals:
    void selectedChanged(int index);

private:
    void refresh();
    struct Segment {
        QPushButton *button;
        QString iconName;
    };
    QList<Segment> m_segments;
    QButtonGroup *m_group;
    QHBoxLayout *m_row;
};

} // namespace platform::ui
