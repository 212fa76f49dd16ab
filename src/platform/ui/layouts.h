#pragma once
// Two layouts the screens share: a row that wraps onto new rows, and a grid whose number
// of columns follows its width.

#include <QLayout>
#include <QList>

#include <algorithm>
#include <functional>

namespace platform::ui {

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

} // namespace platform::ui
