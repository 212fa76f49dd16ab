#pragma once
// The pieces of a screen's scrolling content that every screen makes the same way.
//
//     auto *list = new QWidget;
//     auto *column = new QVBoxLayout(list);
//     ...
//     column->addWidget(platform::ui::makeDivider());
//     setBody(platform::ui::scrollingColumn(list));

#include <QFrame>
#include <QScrollArea>

namespace platform::ui {

// A one-pixel horizontal line in the outline-variant colour, between groups of a list.
QFrame *makeDivider(QWidget *parent = nullptr);

// A page's content that scrolls vertically in a frameless area, at the area's width (no
// horizontal scrolling).
//
// What floats over the window's bottom (a snack bar, a tab's tip: snack_bar.h) never
// lies over the column: it ends its view above it (its floating reserve,
// floating_reserve.h). So the column's end scrolls clear of the bar, and a control the
// keyboard reaches in it is scrolled into the part that shows (the view), never under
// the bar.
class ScrollingColumn : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollingColumn(QWidget *column = nullptr, QWidget *parent = nullptr);
};

// `column` in a ScrollingColumn.
QScrollArea *scrollingColumn(QWidget *column, QWidget *parent = nullptr);

} // namespace platform::ui
