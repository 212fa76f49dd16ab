/*
 * Builds a one-pixel divider and a frameless scroll area that keeps its column at the area's
 * width.
 */
#include "platform/ui/column.h"

#include "platform/ui/theme.h"

#include <QFrame>

namespace platform::ui {

QFrame *makeDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    // The colour is fixed at creation; a divider made earlier does not follow a later theme
    // change.
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::current().outlineVariant.name()));
    return line;
}

ScrollingColumn::ScrollingColumn(QWidget *column, QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (column) setWidget(column);
}

QScrollArea *scrollingColumn(QWidget *column, QWidget *parent) { return new ScrollingColumn(column, parent); }

} // namespace platform::ui
