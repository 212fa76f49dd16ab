#pragma once
// Small views that the Bequora screens share: list tiles, a label cut to a number of
// lines, a button that shows a spinner in place of its icon, and two layouts (a row
// that wraps, and a grid whose number of columns follows its width).

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPushButton>
#include <QString>

#include <functional>

namespace platform::ui {
class IconLabel;
class Spinner;
} // namespace platform::ui

// Empties a layout that is about to be filled again: its widgets are hidden at once and
// deleted later, since a tap in one of them may be what is running.
void clearLayout(QLayout *layout);

// A word-wrapped label showing `text` as plain text.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

// `text` as a button's text: shown as it is, with no '&' taken as a mnemonic.
QString buttonText(const QString &text);

// A tappable card: a rounded, outlined surface that shows hover, focus and press, and
// sizes itself by the layout the subclass puts in it. Its button text is `text` (see
// buttonText); clicked() fires on a tap.
class CardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

// A list row: a leading icon, a title, an optional subtitle under it and an optional
// trailing chevron. Its button text is the title (see buttonText); clicked() fires on
// a tap.
class ListTile : public QAbstractButton {
    Q_OBJECT
public:
    ListTile(const QString &iconName, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    void setIconColor(const QColor &color);
    void setSubtitle(const QString &subtitle);
    void setChevron(bool shown);
    // A tile that does nothing when tapped draws no hover or press feedback.
    void setTappable(bool tappable);

    platform::ui::IconLabel *leading() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    platform::ui::IconLabel *chevron() const { return m_chevron; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    platform::ui::IconLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    platform::ui::IconLabel *m_chevron;
    bool m_tappable = true;
    bool m_hovered = false;
};

// A label that wraps its text over at most `maxLines` lines; what does not fit ends
// with an ellipsis on the last line. text() stays the whole text.
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClampedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // The lines drawn at `width` (the last one elided when the text is longer).
    QStringList linesFor(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maxLines;
};

// A push button whose leading icon gives way to a small spinner while busy (and is
// disabled then); its text stays.
class SpinnerIconButton : public QPushButton {
    Q_OBJECT
public:
    SpinnerIconButton(const QString &text, const QIcon &icon, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    platform::ui::Spinner *spinner() const { return m_spinner; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeSpinner();
    QIcon m_icon;
    bool m_busy = false;
    platform::ui::Spinner *m_spinner;
};

// Items left to right, wrapping onto a new row when the next one does not fit.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget *parent = nullptr, int hSpacing = 8, int vSpacing = 8);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

// Items in a grid of equal columns, row by row; the number of columns comes from the
// width the layout gets (columnsFor). Every item of a row gets the row's height.
class ColumnGridLayout : public QLayout {
public:
    ColumnGridLayout(std::function<int(int width)> columnsFor, QWidget *parent = nullptr, int spacing = 12);
    ~ColumnGridLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    // The columns used at the current width.
    int columns() const { return m_columns; }
    int columnsFor(int width) const { return std::max(1, m_columnsFor(width)); }

private:
    int arrange(const QRect &rect, bool apply);
    int arrangeConst(const QRect &rect) const;
    std::function<int(int)> m_columnsFor;
    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_columns = 1;
};
