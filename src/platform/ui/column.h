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

// `column` in a frameless area that scrolls vertically and gives the column its own
// width (no horizontal scrolling).
QScrollArea *scrollingColumn(QWidget *column, QWidget *parent = nullptr);

} // namespace platform::ui
