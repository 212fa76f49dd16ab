#pragma once
// Driving screens from tests (under QT_QPA_PLATFORM=offscreen): find widgets by the text
// a user sees, tap, type, wait for the event loop, read snack bars.
//
//   testsupport::ui::TestWindow window;                 // navigator + snack bars, shown
//   window.navigator()->setRoot(new AuthScreen);
//   typeInto(findField("Email"), "ann@example.com");
//   tap(findButton("Sign In"));
//   QVERIFY(waitFor([&] { return window.snackBarText() == "..."; }));
//
// The finders look at visible widgets only (pages under the top one and hidden fields
// do not count), in every top-level window unless a root is given. Texts are compared
// exactly, with '&' mnemonics removed from button texts.

#include "kit/row_list.h"
#include "platform/ui/app_root.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace testsupport::ui {

// True when `w` is on screen (its window shown, itself and its ancestors visible).
bool isShown(const QWidget *w);
// The window `w` shows in: its own, or for a widget shown in a graphics view (a
// pan-and-zoom area's content, embedded in the view's scene) the view's.
QWidget *shownWindow(const QWidget *w);
// Where `w` lies in the window it shows in, in the window's coordinates (through the
// graphics view that shows it, for a widget shown in one).
QRect rectInWindow(const QWidget *w);
// The same for `rect`, given in `w`'s coordinates.
QRect rectInWindow(const QWidget *w, const QRect &rect);

// What keeps `w` from showing whole (its focus ring included, which the theme draws
// inside its rectangle), for failure messages: the snack bar on screen in its window
// lying over it, the view of a scroll area or graphics view that holds it not showing
// all of it, or its window's edge; empty when it shows whole.
QString notWhollyShown(const QWidget *w);
// The same for a rectangle in the window of `inWindow` (a control that the test knows
// by its place); `what` names it.
QString notClearOfSnackBar(const QRect &rect, const QWidget *inWindow, const QString &what);

// The controls under `root` (buttons, fields: what Tab stops at; scroll bars; of a
// list of rows, each row that opens; of any other list, grid or table view, each item;
// also those in what a graphics view under `root` shows, such as the member cards of the
// family tree) whose part that shows (inside every widget and view that holds them) the
// snack bar on screen lies over, each described as notClearOfSnackBar does; empty when
// none.
QStringList controlsUnderSnackBar(QWidget *root);

// Every shown widget of type T under `root` (or in every top-level window).
template <typename T>
QList<T *> shownWidgets(QWidget *root = nullptr);

// A shown button (push, tool, check or radio button, or a segment) whose text, or
// whose tooltip / accessible name when it has no text, equals `text`. Null when none.
QAbstractButton *findButton(const QString &text, QWidget *root = nullptr);
// What a button (or a tab) whose text is `text` shows: the '&' that mark an Alt
// shortcut taken out, "&&" shown as "&".
QString shownButtonText(const QString &text);
// True when a button (or a tab) whose text is `text` takes an Alt shortcut from it.
bool makesShortcut(const QString &text);
// A shown label whose text equals `text`.
QLabel *findLabel(const QString &text, QWidget *root = nullptr);
// A shown line edit whose label (a TextField's label, its buddy label or its
// accessible name) or placeholder equals `labelOrHint`.
QLineEdit *findField(const QString &labelOrHint, QWidget *root = nullptr);
// The rows of the kit's lists (RowList) are painted, not widgets: these find them.
struct RowRef {
    RowList *list = nullptr;
    int row = -1;
    explicit operator bool() const { return list && row >= 0; }
    const ListRow &data() const;
};
// The first row titled `title` of a shown list under `root`; empty when none.
RowRef findRow(const QString &title, QWidget *root = nullptr);
// The titles of the rows named `name` (all rows when empty) of the shown lists under
// `root`, top to bottom.
QStringList rowTitles(QWidget *root, const QString &name = {});
// A left click in the middle of the row, once scrolled into view (nothing for none).
void tapRow(const RowRef &row);
// Makes the row current with the list focused, then presses Enter there.
void pressEnterOnRow(const RowRef &row);
// What keeps the row (its card or tile) from showing whole, as notWhollyShown says it
// for a widget.
QString notWhollyShown(const RowRef &row);
// What keeps the item at `index` of `view` (a list, grid or table view) from showing
// whole: its cell reaching out of the view's viewport, or as notWhollyShown says it
// for a widget.
QString notWhollyShown(const QAbstractItemView *view, const QModelIndex &index);

// True when a shown label, button or line edit, or the title or subtitle of a row of a
// shown list, shows exactly `text`.
bool hasText(const QString &text, QWidget *root = nullptr);
// The texts of every shown label, in widget order (for failure messages).
QStringList shownTexts(QWidget *root = nullptr);

// Markup as people or the service might send it (a huge span, a local image): every
// widget must show such text as written.
inline const QString kMarkup =
    QStringLiteral("<span style=\"font-size:200px\">big</span><img src=\"file:///tmp/markup-probe.png\">");
// The widgets under `root` (shown or not, `root` included) that would draw text
// holding `markup` as rich text: a label in rich or automatic format whose text looks
// like markup, or a tooltip that holds the markup unescaped (in any letter case). Each
// as "Class objectName:
// text"; empty when every one shows it as written.
QStringList richTextHolding(const QWidget *root, const QString &markup = kMarkup);

// A left click in the middle of `w` (nothing for a null widget).
void tap(QWidget *w);
// Clicks outside the top dialog or sheet of the navigator (on its scrim).
void tapOutsideOverlay(platform::ui::Navigator *navigator);
// Asks the window of `inWindow` to close as a window manager's close button does: a close
// event to its native window. True when the window went (it is no longer shown).
bool closeWindowAsTheSystemDoes(QWidget *inWindow);
// How a person lets the top page, dialog or sheet of `navigator` go, or its whole window:
// "escape", "alt left", "back arrow" (the top page's), "scrim" (a click beside the top
// dialog or sheet) or "window" (the window's close, as the system asks it).
void leaveBy(const QString &how, platform::ui::Navigator *navigator);
// True when the dialog on top of `navigator` is the question asked before typing is
// thrown away ("Discard your changes?", "What you typed has not been saved.").
bool asksToDiscardTyping(platform::ui::Navigator *navigator);
// Presses the button reading `answer` ("Keep editing", "Discard") on the dialog on top of
// `navigator` once it shows one; false when none showed.
bool answerOnTop(platform::ui::Navigator *navigator, const QString &answer);
// Leaves by `how` (leaveBy), waits for the question asked before typing is thrown away
// (asksToDiscardTyping) and presses `answer` on it; false when the question did not show.
bool leaveAndAnswer(const QString &how, platform::ui::Navigator *navigator, const QString &answer);
// Focuses `field`, optionally clears it, and types `text` key by key.
void typeInto(QWidget *field, const QString &text, bool clearFirst = true);
// Presses Enter in `w`.
void pressEnter(QWidget *w);
// Types `text` into a multi-line field, pressing Enter for each line break.
void typeLines(QWidget *field, const QString &text);
void pressKey(QWidget *w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types `text` as the keyboard does, into the window of `inWindow`: each key goes to
// whatever holds the focus there when it is pressed (also to nothing in particular).
void typeAtFocus(QWidget *inWindow, const QString &text);
// Turns the mouse wheel by `notches` (negative: down, towards the end of a page) over the
// middle of `w`, as the system does: the widget under that point receives it, and what
// it does not take goes on to its parents.
void wheelOver(QWidget *w, int notches);
// Scrolls `area` so that `w` (inside it) shows with room left to scroll both ways
// (neither at the top nor at the bottom). False when the content is too short for that.
bool scrollToShow(QScrollArea *area, QWidget *w);
// True once the dialog or bottom sheet holding `content` stands still at its place: its
// layer shows, none of the layer's animations runs (a sheet's slide), and a sheet's
// panel ends at the layer's bottom. What a test waits for instead of the slide's time.
bool overlaySettled(const QWidget *content);

// Runs the event loop until `predicate` holds (true) or `timeoutMs` passed (false).
// The predicate is read only once what the turns before posted has run (a screen's
// coalesced rebuild, the deferred showing of the widgets it added, deferred deletions):
// a state that became true is read together with the widgets it scheduled, so the test
// never acts on a control the next turn was about to enable, fill or show.
bool waitFor(const std::function<bool()> &predicate, int timeoutMs = kPatienceMs);
// Runs queued events, zero timers and deferred deletions for `ms` milliseconds.
void settle(int ms = 30);

// The snack bar on screen in the window of `context` (or the first host found).
QString currentSnackBarText(QWidget *context = nullptr);
platform::ui::SnackBarHost *snackBarHost(QWidget *context = nullptr);

// A shown application window: navigator and snack-bar host, 480x900 unless sized.
class TestWindow {
public:
    explicit TestWindow(QSize size = QSize(480, 900));
    ~TestWindow();
    platform::ui::AppRoot *root() const { return m_root.get(); }
    platform::ui::Navigator *navigator() const { return m_root->navigator(); }
    platform::ui::SnackBarHost *snackBars() const { return m_root->snackBars(); }
    QString snackBarText() const { return snackBars()->currentText(); }

private:
    std::unique_ptr<platform::ui::AppRoot> m_root;
};

// ---- template definitions

QList<QWidget *> allShownWidgets(QWidget *root);

template <typename T>
QList<T *> shownWidgets(QWidget *root) {
    QList<T *> out;
    for (QWidget *w : allShownWidgets(root))
        if (auto *t = qobject_cast<T *>(w)) out << t;
    return out;
}

} // namespace testsupport::ui
