#include "platform/ui/column.h"

#include "platform/ui/theme.h"

#include <QFrame>
#include <QScrollArea>

namespace platform::ui {

QFrame *makeDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::current().outlineVariant.name()));
    return line;
}

QScrollArea *scrollingColumn(QWidget *column, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (column) scroll->setWidget(column);
    return scroll;
}

} // namespace platform::ui
