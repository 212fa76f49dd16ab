#include "platform/ui/focus.h"

#include "platform/ui/navigator.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace platform::ui {

namespace {

bool takesTabFocus(const QWidget *w, const QWidget *root) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root);
}

bool isValueField(const QWidget *w) {
    return qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w);
}

// Where a widget lies for a reader (sortInReadingOrder): at each level, from `within`
// inwards, the rectangle of what holds it there (the scroll area it lies in, or the
// widget itself), in the coordinates of the level's part (`within`, or the content of
// the scroll area of the level before, unscrolled).
struct Level {
    const QWidget *item;
    QRect rect;
};
struct Placed {
    QWidget *widget;
    QList<Level> levels;
};

QList<Level> placeOf(const QWidget *w, const QWidget *within) {
    QList<Level> levels;
    const QWidget *item = w;
    for (const QWidget *x = w; x != within;) {
        const QWidget *up = x->parentWidget();
        if (!up) break;
        const auto *area = qobject_cast<const QAbstractScrollArea *>(up->parentWidget());
        if (area && area->viewport() == up) {
            const QPoint scrolled(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
            levels.prepend({item, QRect(item->mapTo(up, QPoint(0, 0)) + scrolled, item->size())});
            item = x = area;
        } else {
            x = up;
        }
    }
    levels.prepend({item, item == within ? within->rect() : QRect(item->mapTo(within, QPoint(0, 0)), item->size())});
    return levels;
}

// Side by side: they share half the height of the lower one or more.
bool sharesRow(const QRect &a, const QRect &b) {
    const int shared = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
    return shared > 0 && 2 * shared >= std::min(a.height(), b.height());
}

// Appends `placed` to `out` in reading order, from its `level` on: what the level's items
// (shared by the widgets they hold) are read in, row by row, each item followed by what
// it holds.
void appendInReadingOrder(const QList<Placed> &placed, qsizetype level, bool rightToLeft, QList<QWidget *> &out) {
    struct Item {
        const QWidget *item;
        QRect rect;
        QList<Placed> held;
    };
    QList<Item> items;
    for (const Placed &p : placed) {
        const Level &at = p.levels.at(level);
        auto it = std::find_if(items.begin(), items.end(), [&at](const Item &i) { return i.item == at.item; });
        if (it == items.end()) it = items.insert(items.end(), Item{at.item, at.rect, {}});
        it->held << p;
    }
    const auto inRow = [rightToLeft](const Item &a, const Item &b) {
        return rightToLeft ? a.rect.right() > b.rect.right() : a.rect.left() < b.rect.left();
    };
    std::stable_sort(items.begin(), items.end(),
                     [](const Item &a, const Item &b) { return a.rect.top() < b.rect.top(); });
    for (auto row = items.begin(); row != items.end();) {
        const QRect first = row->rect;
        const auto end =
            std::find_if(row + 1, items.end(), [&first](const Item &i) { return !sharesRow(i.rect, first); });
        std::stable_sort(row, end, inRow);
        row = end;
    }
    for (const Item &item : std::as_const(items)) {
        QList<Placed> inside;
        for (const Placed &p : item.held) {
            if (p.levels.size() == level + 1) out << p.widget; // the item itself, before what it holds
            else inside << p;
        }
        if (!inside.isEmpty()) appendInReadingOrder(inside, level + 1, rightToLeft, out);
    }
}

} // namespace

bool isTextField(const QWidget *w) {
    // The line edit of a spin box or drop-down is part of that value control.
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly() && !isValueField(line->parentWidget());
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w)) return !plain->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(w)) return !rich->isReadOnly();
    return false;
}

bool canTakeFocus(const QWidget *w) {
    return w && w->focusPolicy() != Qt::NoFocus && w->isEnabled() && w->isVisibleTo(w->window()) && isMounted(w);
}

bool isTabStop(const QWidget *w, const QWidget *within) { return !w->focusProxy() && takesTabFocus(w, within); }

QWidget *firstTextField(QWidget *root) {
    if (!root) return nullptr;
    const auto children = root->findChildren<QWidget *>();
    for (QWidget *w : children)
        if (takesTabFocus(w, root) && isTextField(w)) return w;
    return nullptr;
}

QWidget *firstFocusable(QWidget *root) {
    if (!root) return nullptr;
    const auto children = root->findChildren<QWidget *>();
    QWidget *control = nullptr;
    for (QWidget *w : children) {
        if (!takesTabFocus(w, root) || qobject_cast<QScrollArea *>(w)) continue;
        if (isTextField(w) || isValueField(w)) return w;
        if (!control) control = w;
    }
    return control;
}

void focusStep(QWidget *step, QWidget *mainButton) {
    if (!step) return;
    QWidget *target = isTextField(step) && takesTabFocus(step, step->window()) ? step : firstTextField(step);
    if (!target && mainButton && step->isAncestorOf(mainButton) && takesTabFocus(mainButton, step)) target = mainButton;
    if (!target) target = firstFocusable(step);
    if (target) target->setFocus(Qt::OtherFocusReason);
}

void sortInReadingOrder(QList<QWidget *> &widgets, const QWidget *within) {
    if (!within || widgets.size() < 2) return;
    QList<Placed> placed;
    for (QWidget *w : std::as_const(widgets)) placed << Placed{w, placeOf(w, within)};
    QList<QWidget *> ordered;
    appendInReadingOrder(placed, 0, within->layoutDirection() == Qt::RightToLeft, ordered);
    widgets = ordered;
}

} // namespace platform::ui
