/*
 * Finds widgets, rows and texts as a person would name them, sends real input events to them, and
 * tells where things show in the window on screen. The finders search one root or, given null, the
 * visible top-level widgets, and return null or an empty value when nothing matches; the input
 * helpers do nothing on null, so a test has to check the find itself. Positions are worked out by
 * climbing from a widget through its parents and through graphics views that embed it. Screens
 * change by posted events and animations, so waitFor runs the event loop until a predicate holds.
 */
#include "support/ui_helpers.h"

#include "platform/ui/page.h"
#include "platform/ui/text_field.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>

namespace testsupport::ui {

// The text as a button draws it. A doubled "&&" is parked as \x01 while the single mnemonic marks
// are removed, or it would be removed with them: "Save && &Close" becomes "Save \x01 &Close", then
// "Save \x01 Close", then "Save & Close".
QString shownButtonText(const QString &text) {
    QString out = text;
    out.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    out.remove(QLatin1Char('&'));
    out.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return out;
}

// A doubled ampersand is a literal one and gives no shortcut: "&Save" makes one, "Save && close"
// does not.
bool makesShortcut(const QString &text) { return !QKeySequence::mnemonic(text).isEmpty(); }

namespace {

// A root that is given is taken as it is, even a hidden one; only the search from null leaves out
// hidden windows.
QList<QWidget *> roots(QWidget *root) {
    if (root) return {root};
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible()) out << w;
    return out;
}

} // namespace

// Visible in Qt's sense: a widget that is scrolled out of view or covered by another still counts.
// notWhollyShown looks at the position as well.
bool isShown(const QWidget *w) { return w && w->isVisible(); }

namespace {

// The graphics view that shows `top` (a widget embedded in its scene, with `proxy`
// there); null when `top` is no such widget.
QGraphicsView *viewShowing(const QWidget *top, QGraphicsProxyWidget **proxy) {
    QGraphicsProxyWidget *embedded = top->graphicsProxyWidget();
    // A scene that no view shows yet counts as no holder, so a climb ends at the embedded widget.
    if (!embedded || !embedded->scene() || embedded->scene()->views().isEmpty()) return nullptr;
    *proxy = embedded;
    // Where several views show one scene, all positions are those in the first.
    return embedded->scene()->views().first();
}

// `rect`, in the coordinates of `top` (a widget embedded in a graphics scene), in those
// of the viewport of `view` that shows it.
QRect inViewport(const QGraphicsView *view, const QGraphicsProxyWidget *proxy, const QRect &rect) {
    // Goes through the scene because both the proxy's place and the view's scrolling and zoom
    // count. With the proxy at the origin, no scrolling and a zoom of 2, a rect at 10,10 of 20x20
    // becomes 20,20 of 40x40.
    return view->viewportTransform().mapRect(proxy->mapRectToScene(QRectF(rect))).toRect();
}

// What holds `w` on screen: its parent, or for a widget embedded in a graphics scene the
// viewport of the view that shows it (`rect` then mapped into it); null at the window.
const QWidget *holderOf(const QWidget *w, QRect *rect = nullptr) {
    // A window is not followed to its parent widget, since its position is not given in the
    // parent's coordinates. Only a window embedded in a scene leads further up.
    if (!w->isWindow()) {
        if (rect) rect->translate(w->pos());
        return w->parentWidget();
    }
    QGraphicsProxyWidget *proxy = nullptr;
    const QGraphicsView *view = viewShowing(w, &proxy);
    if (!view) return nullptr;
    if (rect) *rect = inViewport(view, proxy, *rect);
    return view->viewport();
}

// The part of `rect` (in `w`'s coordinates) that shows inside every widget and view that
// holds `w`, in the coordinates of the window it shows in.
QRect shownPart(const QWidget *w, QRect rect) {
    // Each step first clips in the coordinates of `at`, then holderOf moves the rest into those of
    // the holder. A button of 100x30 placed at y 80 in a viewport 100 high keeps 100x20. A part
    // that became empty stays empty.
    for (const QWidget *at = w; at; at = holderOf(at, &rect)) rect &= at->rect();
    return rect;
}

} // namespace

// For an embedded widget, window() is the top of the embedded tree and not the window on screen,
// so the search goes on from the view that shows it. The recursion also copes with a view inside
// an embedded widget.
QWidget *shownWindow(const QWidget *w) {
    QWidget *top = w->window();
    QGraphicsProxyWidget *proxy = nullptr;
    const QGraphicsView *view = viewShowing(top, &proxy);
    return view ? shownWindow(view) : top;
}

QRect rectInWindow(const QWidget *w) { return rectInWindow(w, w->rect()); }

QRect rectInWindow(const QWidget *w, const QRect &rect) {
    // Nothing is clipped on the way up, unlike in shownPart: the result may have negative
    // coordinates or lie outside the window, which is what notWhollyShownAt tests for.
    QRect at = rect;
    for (const QWidget *up = holderOf(w, &at); up;) up = holderOf(up, &at);
    return at;
}

namespace {
QString describe(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
QString nameOf(const QWidget *w) {
    // A button without text, such as one with only an icon, is named by its accessible name, as
    // are all other widgets.
    const auto *button = qobject_cast<const QAbstractButton *>(w);
    const QString text = button && !button->text().isEmpty() ? button->text() : w->accessibleName();
    return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + text + QLatin1Char('"');
}
QString nameOf(const RowRef &row) { return QStringLiteral("row \"%1\"").arg(row.data().title); }
QString nameOf(const QAbstractItemView *view, const QModelIndex &index) {
    return QString::fromLatin1(view->metaObject()->className()) + QStringLiteral(" item \"") + index.data().toString() +
           QLatin1Char('"');
}

// What keeps `rect` of `w` (in its coordinates; `what` names it) from showing whole:
// its window's edge, the view of a scroll area or graphics view that holds it, the
// snack bar on screen.
QString notWhollyShownAt(const QWidget *w, const QRect &rect, const QString &what) {
    // An empty result means that the rect shows whole; otherwise the first obstacle found is
    // described, for use as a test's failure message.
    if (!isShown(w)) return what + QStringLiteral(" is not shown");
    const QRect at = rectInWindow(w, rect);
    if (!shownWindow(w)->rect().contains(at))
        return QStringLiteral("%1 at %2 leaves the window").arg(what, describe(at));
    // Starts at the holder, so `w` is not tested against its own viewport: the overload for item
    // views, which passes the viewport as `w`, makes that test first.
    for (const QWidget *up = holderOf(w); up; up = holderOf(up)) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(up->parentWidget());
        const bool view = qobject_cast<const QScrollArea *>(area) || qobject_cast<const QGraphicsView *>(area);
        // Other children of the area, such as its scroll bars, are not clipped by the viewport and
        // are passed over.
        if (!view || area->viewport() != up) continue;
        // Both rects are in the coordinates of the window on screen by now, so they can be
        // compared directly.
        const QRect shown = rectInWindow(up);
        if (!shown.contains(at))
            return QStringLiteral("%1 at %2 is not wholly in the view at %3").arg(what, describe(at), describe(shown));
    }
    return notClearOfSnackBar(at, w, what);
}
} // namespace

// `rect` has to be in the coordinates of the window on screen, as rectInWindow and shownPart give
// it. Empty when no bar shows. Merely touching is allowed: a rect at y 520 and 40 high ends at row
// 559 and is clear of a bar that starts at 560.
QString notClearOfSnackBar(const QRect &rect, const QWidget *inWindow, const QString &what) {
    platform::ui::SnackBarHost *host = shownWindow(inWindow)->findChild<platform::ui::SnackBarHost *>();
    if (!host || !host->isShowing() || !host->currentBar()) return {};
    const QRect bar = rectInWindow(host->currentBar());
    if (!bar.intersects(rect)) return {};
    return QStringLiteral("%1 at %2 lies under the snack bar \"%3\" at %4")
        .arg(what, describe(rect), host->currentText(), describe(bar));
}

QString notWhollyShown(const QWidget *w) {
    // A missing widget gives a text too, so a test that expects an empty result fails when its
    // find failed.
    if (!w) return QStringLiteral("no widget");
    return notWhollyShownAt(w, w->rect(), nameOf(w));
}

QString notWhollyShown(const RowRef &row) {
    if (!row) return QStringLiteral("no row");
    return notWhollyShownAt(row.list, row.list->rowRect(row.row), nameOf(row));
}

QString notWhollyShown(const QAbstractItemView *view, const QModelIndex &index) {
    if (!view || !index.isValid()) return QStringLiteral("no item");
    // visualRect is in the viewport's coordinates, so the viewport and not the view is passed on
    // as the widget that holds the cell.
    const QRect cell = view->visualRect(index);
    const QString what = nameOf(view, index);
    if (!view->viewport()->rect().contains(cell))
        return QStringLiteral("%1 at %2 is not wholly in the view at %3")
            .arg(what, describe(rectInWindow(view->viewport(), cell)), describe(rectInWindow(view->viewport())));
    return notWhollyShownAt(view->viewport(), cell, what);
}

// Lists a reason for each control of which some showing part lies under the snack bar. `root` must
// not be null, and is not itself looked at, only what it holds.
QStringList controlsUnderSnackBar(QWidget *root) {
    QStringList out;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // Also what the graphics views among them show (a pan-and-zoom area's content).
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        // Embedded widgets are no children of the view, so findChildren does not reach them. The
        // list grows during this loop, which therefore goes by index and reads the size anew; that
        // way views inside embedded widgets are searched too.
        const auto *view = qobject_cast<const QGraphicsView *>(widgets.at(i));
        if (!view || !view->scene()) continue;
        for (QGraphicsItem *item : view->scene()->items())
            if (auto *proxy = qgraphicsitem_cast<QGraphicsProxyWidget *>(item); proxy && proxy->widget())
                widgets << proxy->widget() << proxy->widget()->findChildren<QWidget *>();
    }
    // Only the showing part counts: a control scrolled out of its view may have a rect that
    // reaches under the bar without anything of it being covered.
    const auto check = [&out](const QWidget *w, const QRect &rect, const QString &what) {
        const QRect part = shownPart(w, rect);
        if (part.isEmpty()) return;
        if (const QString why = notClearOfSnackBar(part, w, what); !why.isEmpty()) out << why;
    };
    for (QWidget *w : std::as_const(widgets)) {
        // (A graphics view and its viewport are no control: what the view shows is.)
        const auto *view = qobject_cast<const QGraphicsView *>(w->parentWidget());
        // (A scroll bar is one: it is dragged.)
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QScrollBar *>(w) ||
                             ((w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QScrollArea *>(w) &&
                              !qobject_cast<QGraphicsView *>(w) && !(view && view->viewport() == w));
        // Controls are buttons, scroll bars and whatever else takes the Tab focus, apart from the
        // scrolling containers, whose content is checked instead.
        if (!control || !isShown(w)) continue;
        // A list of rows: each row that opens is a control of its own.
        if (auto *list = qobject_cast<RowList *>(w)) {
            // The list as a whole is not reported, since a long list may well run on under the
            // bar. Rows that neither open nor have a trailing button are left out.
            for (int i = 0; i < list->count(); ++i)
                if (list->isTappable(i) || list->hasTrailingButton(i))
                    check(list, list->rowRect(i), nameOf(RowRef{list, i}));
            continue;
        }
        // Any other list, grid or table view: each of its items, where it shows in the
        // view's viewport.
        if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model()) {
            // Rows and columns are counted under the view's own root, which need not be the
            // model's. Children of these items are not visited.
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                for (int column = 0; column < view->model()->columnCount(root); ++column) {
                    const QModelIndex index = view->model()->index(row, column, root);
                    check(view->viewport(), view->visualRect(index), nameOf(view, index));
                }
            continue;
        }
        check(w, w->rect(), nameOf(w));
    }
    return out;
}

// Each root comes before its descendants. The typed finders of this file take the first match, so
// a search without a root depends on the order of the top-level widgets.
QList<QWidget *> allShownWidgets(QWidget *root) {
    QList<QWidget *> out;
    for (QWidget *r : roots(root)) {
        if (isShown(r)) out << r;
        for (QWidget *w : r->findChildren<QWidget *>())
            if (isShown(w)) out << w;
    }
    return out;
}

QAbstractButton *findButton(const QString &text, QWidget *root) {
    for (QAbstractButton *b : shownWidgets<QAbstractButton>(root)) {
        // Compared as drawn, so a test asks for "Save" and finds "&Save".
        const QString own = shownButtonText(b->text());
        if (own == text) return b;
        // The tooltip and the accessible name count only for a button without text; one that shows
        // text is found by that text alone.
        if (own.isEmpty() && (b->toolTip() == text || b->accessibleName() == text)) return b;
    }
    return nullptr;
}

// Compares the label's whole text as it was set: a label with markup is found only by a text that
// includes the markup.
QLabel *findLabel(const QString &text, QWidget *root) {
    for (QLabel *l : shownWidgets<QLabel>(root))
        if (l->text() == text) return l;
    return nullptr;
}

QLineEdit *findField(const QString &labelOrHint, QWidget *root) {
    for (QLineEdit *e : shownWidgets<QLineEdit>(root)) {
        if (e->placeholderText() == labelOrHint || e->accessibleName() == labelOrHint) return e;
        for (QWidget *p = e->parentWidget(); p; p = p->parentWidget()) {
            if (auto *field = qobject_cast<platform::ui::TextField *>(p)) {
                if (field->label() == labelOrHint) return e;
                // The nearest enclosing TextField decides; one further out would be labelling
                // something else.
                break;
            }
        }
    }
    // Labels tied to a field as its buddy come last, after every shown field has been tried by its
    // hint, its accessible name and its TextField label.
    for (QLabel *l : shownWidgets<QLabel>(root))
        if (l->text() == labelOrHint)
            if (auto *e = qobject_cast<QLineEdit *>(l->buddy()); e && isShown(e)) return e;
    return nullptr;
}

// Reads through `list`, so the row must be one that was found.
const ListRow &RowRef::data() const { return list->row(row); }

RowRef findRow(const QString &title, QWidget *root) {
    // 0 is a valid row, so only a negative index means that the list has no such title.
    for (RowList *list : shownWidgets<RowList>(root))
        if (const int i = list->rowTitled(title); i >= 0) return {list, i};
    return {};
}

QStringList rowTitles(QWidget *root, const QString &name) {
    QStringList out;
    for (RowList *list : shownWidgets<RowList>(root))
        for (int i : list->rowsNamed(name)) out << list->row(i).title;
    return out;
}

void tapRow(const RowRef &row) {
    if (!row) return;
    // The row has to be scrolled into view and the events run before its rect is read, or the
    // click would aim at the place it had before.
    row.list->scrollTo(row.list->model()->index(row.row, 0));
    QCoreApplication::processEvents();
    // rowRect is in the list's coordinates, while the click goes to the viewport, which may be
    // offset within the list.
    const QPoint at = row.list->viewport()->mapFrom(row.list, row.list->rowRect(row.row).center());
    QTest::mouseClick(row.list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
}

void pressEnterOnRow(const RowRef &row) {
    if (!row) return;
    row.list->setFocus(Qt::OtherFocusReason);
    // Enter acts on the list's current row, so that has to be set before the key is sent.
    row.list->setCurrentRow(row.row);
    pressEnter(row.list);
}

bool hasText(const QString &text, QWidget *root) {
    if (findLabel(text, root) || findButton(text, root)) return true;
    // All rows of a shown list count, also those scrolled out of view. The match is exact, on
    // title or subtitle.
    for (RowList *list : shownWidgets<RowList>(root))
        for (const ListRow &r : list->rows())
            if (r.title == text || r.subtitle == text) return true;
    const auto edits = shownWidgets<QLineEdit>(root);
    return std::any_of(edits.cbegin(), edits.cend(), [&text](const QLineEdit *e) { return e->text() == text; });
}

// Labels come first and then the buttons in brackets, whatever their order on screen: a label Name
// and a button Save give "Name" and "[Save]". Button texts keep their mnemonic marks.
QStringList shownTexts(QWidget *root) {
    QStringList out;
    for (QLabel *l : shownWidgets<QLabel>(root))
        if (!l->text().isEmpty()) out << l->text();
    for (QAbstractButton *b : shownWidgets<QAbstractButton>(root))
        if (!b->text().isEmpty()) out << QStringLiteral("[") + b->text() + QStringLiteral("]");
    return out;
}

// Finds markup that would be rendered and not shown literally. Hidden widgets are searched as
// well, unlike in the finders, and `root` must not be null.
QStringList richTextHolding(const QWidget *root, const QString &markup) {
    QStringList out;
    QList<const QWidget *> widgets{root};
    for (const QWidget *w : root->findChildren<QWidget *>()) widgets << w;
    const auto describe = [](const QWidget *w, const QString &text) {
        return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName() +
               QStringLiteral(": ") + text;
    };
    for (const QWidget *w : std::as_const(widgets)) {
        if (const auto *label = qobject_cast<const QLabel *>(w);
            label && label->text().contains(markup, Qt::CaseInsensitive)) {
            // A plain-text label shows its markup as characters and is passed over; with AutoText,
            // Qt decides by the content, so the same test is asked here.
            const Qt::TextFormat format = label->textFormat();
            if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text())))
                out << describe(w, label->text());
        }
        // A tooltip has no text format of its own, so its content alone decides.
        if (w->toolTip().contains(markup, Qt::CaseInsensitive) && Qt::mightBeRichText(w->toolTip()))
            out << describe(w, w->toolTip());
    }
    return out;
}

// The click is delivered to `w` itself, whatever lies over it, so a tap that works does not prove
// that a person could reach the widget.
void tap(QWidget *w) {
    if (!w) return;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    QCoreApplication::processEvents();
}

void tapOutsideOverlay(platform::ui::Navigator *navigator) {
    if (!navigator) return;
    QWidget *content = navigator->topOverlay();
    if (!content) return;
    QWidget *layer = content;
    while (layer && layer->objectName() != QStringLiteral("platform_ui_modal_layer")) layer = layer->parentWidget();
    if (!layer) return;
    // The click goes to the layer, close to its top left corner, so it counts as outside only
    // while the panel leaves that corner free.
    QTest::mouseClick(layer, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QCoreApplication::processEvents();
}

bool closeWindowAsTheSystemDoes(QWidget *inWindow) {
    if (!inWindow) return false;
    QWidget *window = inWindow->window();
    // The event goes to the native window, the way a close from the system arrives, so the
    // application can still refuse it; the window then stays visible and the result is false.
    // Without a native window nothing is sent.
    if (QWindow *native = window->windowHandle()) {
        QCloseEvent close;
        QCoreApplication::sendEvent(native, &close);
    }
    QCoreApplication::processEvents();
    return !window->isVisible();
}

void leaveBy(const QString &how, platform::ui::Navigator *navigator) {
    if (!navigator) return;
    // Keys go to the window and not to a chosen widget, so that focus and shortcuts decide who
    // gets them. The window must have been shown, or there is no handle.
    QWindow *window = navigator->window()->windowHandle();
    if (how == QLatin1String("escape")) {
        QTest::keyClick(window, Qt::Key_Escape);
    } else if (how == QLatin1String("alt left")) {
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    } else if (how == QLatin1String("back arrow")) {
        if (auto *page = qobject_cast<platform::ui::Page *>(navigator->currentPage()))
            tap(page->appBar()->backButton());
    } else if (how == QLatin1String("scrim")) {
        tapOutsideOverlay(navigator);
    } else if (how == QLatin1String("window")) {
        closeWindowAsTheSystemDoes(navigator);
    } else {
        // Records a failure, so a misspelt name cannot pass for a way of leaving that had no
        // effect.
        QTest::qFail(qPrintable(QStringLiteral("no way of leaving called ") + how), __FILE__, __LINE__);
    }
    QCoreApplication::processEvents();
}

bool asksToDiscardTyping(platform::ui::Navigator *navigator) {
    // Both the question and its explanation must be in the topmost overlay; the same words on the
    // screen beneath do not count.
    QWidget *top = navigator ? navigator->topOverlay() : nullptr;
    return top && hasText(QString::fromLatin1(platform::ui::kDiscardChanges), top) &&
           hasText(QString::fromLatin1(platform::ui::kChangesNotSaved), top);
}

bool answerOnTop(platform::ui::Navigator *navigator, const QString &answer) {
    QAbstractButton *button = nullptr;
    // The overlay is looked up anew each round, since it may open or be replaced while waiting.
    // The result of the wait is not needed: `button` stays null when it failed.
    waitFor([&] {
        QWidget *top = navigator ? navigator->topOverlay() : nullptr;
        return top && (button = findButton(answer, top)) != nullptr;
    });
    if (!button) return false;
    tap(button);
    return true;
}

bool leaveAndAnswer(const QString &how, platform::ui::Navigator *navigator, const QString &answer) {
    leaveBy(how, navigator);
    // The question must be on top before the answer is looked for, or a button with the same text
    // in the overlay being left could be pressed instead.
    return waitFor([&] { return asksToDiscardTyping(navigator); }) && answerOnTop(navigator, answer);
}

void typeInto(QWidget *field, const QString &text, bool clearFirst) {
    if (!field) return;
    // A line edit selects all its text when focus comes by Tab, but not for this reason. With
    // `clearFirst` false the typing therefore adds to the text and does not replace it.
    field->setFocus(Qt::OtherFocusReason);
    if (clearFirst) {
        if (auto *e = qobject_cast<QLineEdit *>(field)) e->clear();
        else if (auto *p = qobject_cast<QPlainTextEdit *>(field)) p->clear();
        else if (auto *t = qobject_cast<QTextEdit *>(field)) t->clear();
    }
    QTest::keyClicks(field, text);
    QCoreApplication::processEvents();
}

void pressEnter(QWidget *w) { pressKey(w, Qt::Key_Return); }

void pressKey(QWidget *w, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (!w) return;
    QTest::keyClick(w, key, modifiers);
    QCoreApplication::processEvents();
}

void typeAtFocus(QWidget *inWindow, const QString &text) {
    if (!inWindow || !inWindow->window()->windowHandle()) return;
    QWindow *window = inWindow->window()->windowHandle();
    // Each key goes to whatever has the focus at that moment, and events run in between, so a key
    // that moves the focus sends the next one elsewhere. Characters beyond Latin-1 cannot be typed
    // this way.
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
        QCoreApplication::processEvents();
    }
}

void wheelOver(QWidget *w, int notches) {
    if (!w) return;
    const QPoint local = w->rect().center();
    // Real wheel input arrives at the innermost widget under the pointer, so the deepest child is
    // the target. One notch is 120 units: `notches` of -2 gives -240, which scrolls down.
    QWidget *target = w->childAt(local);
    if (!target) target = w;
    const QPointF at = target->mapFrom(w, QPointF(local));
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Marked as the system's and handed to notify() (sendEvent would clear the mark),
    // so that the application hands it on to the parents as it does real input.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
    QCoreApplication::processEvents();
}

bool scrollToShow(QScrollArea *area, QWidget *w) {
    if (!area || !w || !area->widget()) return false;
    QScrollBar *bar = area->verticalScrollBar();
    const int top = w->mapTo(area->widget(), QPoint()).y();
    const int room = area->viewport()->height() - w->height();
    // Fewer than 2 steps leave no value strictly between the ends, and std::clamp needs its lower
    // bound not to exceed the upper one.
    if (bar->maximum() < 2 || room < 2) return false;
    // The control a third down the view, kept off both ends of the range.
    bar->setValue(std::clamp(top - room / 3, 1, bar->maximum() - 1));
    QCoreApplication::processEvents();
    // Read back because the clamp can win over the wanted place. With a view 300 high, a control
    // 60 high at 500 and a maximum of 700, `room` is 240, the bar goes to 420 and the control
    // shows at 80.
    const int shownAt = w->mapTo(area->viewport(), QPoint()).y();
    return shownAt >= 0 && shownAt <= room;
}

namespace {

// Sends what is posted, and what that posts in turn (a rebuild posts the showing of the
// widgets it adds), a few rounds deep: a chain that never ends is left to the loop.
void runPosted() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        // Deletions asked for by deleteLater() are named explicitly, since plain sending outside
        // an event loop can leave them pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

bool overlaySettled(const QWidget *content) {
    const QWidget *panel = content;
    while (panel && !panel->property("overlay").isValid()) panel = panel->parentWidget();
    // The panel is the nearest ancestor that carries the "overlay" property, and the layer is its
    // parent. Content that is null or in no panel counts as not settled.
    const QWidget *layer = panel ? panel->parentWidget() : nullptr;
    if (!layer || !layer->isVisible()) return false;
    const QList<QPropertyAnimation *> animations =
        layer->findChildren<QPropertyAnimation *>(Qt::FindDirectChildrenOnly);
    if (std::any_of(animations.begin(), animations.end(),
                    [](const QPropertyAnimation *a) { return a->state() == QAbstractAnimation::Running; }))
        return false;
    // A sheet whose animation has not started yet has none running either, so its place is checked
    // too: in a layer 800 high, both bottoms are 799.
    return panel->property("overlay").toString() != QLatin1String("sheet") ||
           panel->geometry().bottom() == layer->rect().bottom();
}

bool waitFor(const std::function<bool()> &predicate, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Runs before the first test, so that a state which only needs posted events is found without
    // waiting. The predicate is called many times and must bear that.
    runPosted();
    while (!predicate()) {
        // One last look after the time is up. A timeout only returns false; failing the test is
        // left to the caller.
        if (clock.elapsed() > timeoutMs) return predicate();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        runPosted();
    }
    return true;
}

// Always takes the whole time, unlike waitFor, which makes it fit for showing that something does
// not happen.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

platform::ui::SnackBarHost *snackBarHost(QWidget *context) {
    if (context) return platform::ui::SnackBarHost::of(context);
    // Without a context, the first host under any top-level widget is taken, whether that widget
    // is visible or not.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *host = w->findChild<platform::ui::SnackBarHost *>()) return host;
    return nullptr;
}

QString currentSnackBarText(QWidget *context) {
    auto *host = snackBarHost(context);
    return host ? host->currentText() : QString();
}

TestWindow::TestWindow(QSize size) : m_root(std::make_unique<platform::ui::AppRoot>()) {
    m_root->resize(size);
    m_root->show();
    m_root->activateWindow();
    // Focus and shortcuts depend on an active window. If it does not become active within 2000 ms
    // the test goes on with a warning, and tests that type may then fail.
    if (!QTest::qWaitForWindowActive(m_root.get(), 2000)) QWARN("the test window did not become active");
    QCoreApplication::processEvents();
}

TestWindow::~TestWindow() {
    // The tree is destroyed first and the pending deletions run after it, so that nothing of this
    // window is left over when the next one is built.
    m_root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void typeLines(QWidget *field, const QString &text) {
    // Typing an empty text only clears the field; the lines are then added without clearing.
    typeInto(field, QString());
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Enter goes between lines, and an empty line types nothing else: "a\n\nb" becomes a,
        // Enter, Enter, b.
        if (i > 0) pressEnter(field);
        if (!lines.at(i).isEmpty()) typeInto(field, lines.at(i), false);
    }
}

} // namespace testsupport::ui
