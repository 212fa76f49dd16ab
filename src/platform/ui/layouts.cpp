/*
 * Provides two layouts whose height depends on their width: one flows items into rows at their own
 * widths, the other puts them into equal columns. In both, a single arrange() routine does the
 * placing and returns the total height with margins. heightForWidth() calls it as a trial run that
 * moves nothing, and setGeometry() calls it to apply the result, so the height promised and the
 * height used come from the same arithmetic. Both own the items in their lists until takeAt()
 * hands one out, and both pass over items that report themselves empty.
 */
#include "platform/ui/layouts.h"

#include <QWidget>

namespace platform::ui {

// ---- WrapLayout

WrapLayout::WrapLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *WrapLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int WrapLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The preferred size is all items in one row: widths of 40 and 60 with a spacing of 8 give 108,
// plus the margins.
QSize WrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        width += (width ? m_hSpacing : 0) + s.width();
        height = std::max(height, s.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// Wide enough for the widest single item, since each can have a row to itself.
QSize WrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Fills rows from the left and returns the height used, margins included. Items are collected per
// row first, because their vertical place depends on the tallest item in it.
int WrapLayout::arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    // Items of the current row, to centre them vertically once the row is complete.
    QList<QPair<QLayoutItem *, QRect>> row;
    auto flush = [&] {
        if (apply)
            for (auto &[item, r] : row) {
                QRect placed = r;
                // Centres the item in its row: a height of 20 in a row of 30 moves down by 5.
                placed.moveTop(r.top() + (rowHeight - r.height()) / 2);
                item->setGeometry(placed);
            }
        row.clear();
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        QSize s = item->sizeHint();
        // An item wider than the whole area is cut to the area's width.
        s.setWidth(std::min(s.width(), area.width()));
        // QRect::right() is one less than the true edge, hence the + 1. In a width of 100 with a
        // spacing of 8, items 40 wide start at 0 and 48; the third would run from 96 to 136 and
        // wraps. The first test keeps a row's first item from wrapping and leaving an empty row.
        if (x > area.x() && x + s.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += rowHeight + m_vSpacing;
            rowHeight = 0;
        }
        row.append({item, QRect(QPoint(x, y), s)});
        x += s.width() + m_hSpacing;
        rowHeight = std::max(rowHeight, s.height());
    }
    // The last row has no following item to trigger its flush.
    flush();
    const QMargins m = contentsMargins();
    return y + rowHeight - rect.y() + m.bottom();
}

// ---- ColumnGridLayout

ColumnGridLayout::ColumnGridLayout(std::function<int(int)> columnsFor, QWidget *parent, int spacing)
    : QLayout(parent), m_columnsFor(std::move(columnsFor)), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

ColumnGridLayout::~ColumnGridLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void ColumnGridLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *ColumnGridLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *ColumnGridLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int ColumnGridLayout::heightForWidth(int width) const { return arrangeConst(QRect(0, 0, width, 0)); }

QSize ColumnGridLayout::sizeHint() const {
    // The height needs some width to be worked out for, so the hint assumes this one.
    const int width = 480;
    return {width, heightForWidth(width)};
}

QSize ColumnGridLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom()};
}

void ColumnGridLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int ColumnGridLayout::arrangeConst(const QRect &rect) const {
    // Dropping const is harmless here: with `apply` false, arrange() changes neither m_columns nor
    // any item.
    return const_cast<ColumnGridLayout *>(this)->arrange(rect, false);
}

int ColumnGridLayout::arrange(const QRect &rect, bool apply) {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int columns = columnsFor(area.width());
    if (apply) m_columns = columns;
    // The gaps come off before dividing, and `columns` must be at least 1. A width of 322 with 3
    // columns and a spacing of 10 gives 302 / 3 = 100; the 2 pixels left over stay free at the
    // right.
    const int columnWidth = std::max(0, (area.width() - (columns - 1) * m_spacing) / columns);
    QList<QLayoutItem *> shown;
    // Empty items are dropped before columns are assigned, so a hidden widget leaves no hole in
    // the grid.
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty()) shown << item;
    int y = area.y();
    for (int start = 0; start < shown.size(); start += columns) {
        int rowHeight = 0;
        const int end = std::min(int(shown.size()), start + columns);
        for (int i = start; i < end; ++i) {
            QLayoutItem *item = shown[i];
            // Text that wraps is measured at the real column width; its size hint would assume
            // another. The tallest item sets the height that the whole row then gets.
            const int h = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply)
            for (int i = start; i < end; ++i) {
                const int column = i - start;
                shown[i]->setGeometry(QRect(area.x() + column * (columnWidth + m_spacing), y, columnWidth, rowHeight));
            }
        // Spacing goes between rows only, not after the last one.
        y += rowHeight + (end < shown.size() ? m_spacing : 0);
    }
    const QMargins m = contentsMargins();
    return y - rect.y() + m.bottom();
}

} // namespace platform::ui
