#pragma once
// Navigation: a stack of routes shown in one host widget. A route is a page (fills the
// navigator), a dialog (a panel over a scrim, centred) or a bottom sheet (a panel that
// slides up from the bottom). Opening a route gives a task that completes with the value
// the route closes with; closing without a value gives an invalid QVariant.
//
// How a screen uses it:
//
//     QPointer<HubScreen> self(this);
//     const QVariant result = co_await platform::ui::push(this, new StoriesScreen);
//     if (!self) co_return;            // the screen was closed meanwhile
//     reload();
//
//     // inside the pushed page, closing it with a value:
//     platform::ui::pop(this, QVariant(true));
//
// Dialogs and sheets are awaited the same way (see dialogs.h for ready-made ones):
//
//     auto *content = new QWidget;  ... a button in it calls platform::ui::pop(button, 42)
//     DialogOptions options;
//     options.barrierDismissible = false;
//     const QVariant v = co_await platform::ui::showDialog(this, content, options);
//
// (GCC 12: build the arguments of an awaited call as named locals. A temporary with a
// destructor inside a co_await expression -- `x.trimmed()`, `DialogOptions{...}` -- can
// be destroyed twice.)
//
// The user's back action (a page's back button, Alt+Left, Escape on a page with no
// dialog open; Escape or a tap on the scrim for a dialog or sheet) goes through
// goBack(). A page (or the content of a dismissible dialog or sheet) that holds work not
// yet saved or sent is closed by the back action only after the person chose "Discard"
// ("Keep editing" keeps it as it is). One rule holds for every route: one with a text
// field the person edited holds typed work (typed_work.h) and asks "Discard your
// changes?", unless it says that its fields keep nothing (a search field, the sign-in
// page: ignoreTypedWork). A route whose work is more than its fields' text (a recording,
// chosen pictures), or that words the question its own way, sets a leave guard. The
// guard decides for what it counts, naming the fields it counts itself (a text that is
// being sent is no loss; blanks alone are none, by the kit's rule: typed_work.h,
// holdsText); the route's other fields still hold typed work, so that a field the guard
// leaves out is never lost without a question. The route asks the guard's question when the guard says it holds unsaved
// work, else "Discard your changes?" when one of those other fields holds typed work:
//
//     platform::ui::setLeaveGuard(this, {[this] { return platform::ui::holdsText(m_field); },
//                                        QStringLiteral("Discard your answer?"),
//                                        QStringLiteral("It has not been sent."),
//                                        {m_field}});
//
// The window's close asks every route the same way (AppRoot, mayLeaveAll). Closing by
// the screen's own code (pop after a save) and closing every route (signing out) do not
// ask.
//
// A dialog or sheet opens with its first field focused (else its first control). A page,
// the root page of a start included, starts in its first text field; a page without one
// holds the keyboard itself, no control chosen, so that Enter or Space right after it
// shows presses nothing. Tab from a page (or dialog) that holds the keyboard itself
// chooses its first control in reading order (focus.h, sortInReadingOrder), Shift+Tab
// its last. The keyboard never goes to a control the person did not choose (focus.h):
//  - a route that closes gives it back to the control that held it when the route
//    opened (the button that opened the dialog), when that control can still take it;
//    else to the first text field of what is now on top; else that page (or dialog)
//    holds it, so that a key typed presses nothing;
//  - a control that goes away while it holds it (hidden, disabled, or in a part of the
//    page that hides) leaves it with its page (or dialog), not with the next control of
//    the window (often the back arrow); the control gets it back when it can take it
//    again (a field enabled again after a request), unless it moved on meanwhile.
//
// A closed route's widget is taken out of the window at once and deleted later
// (deleteLater). After every co_await a screen checks its QPointer before touching
// itself; isMounted() also says whether it is still in a window that shows it. Results
// that arrive after close are dropped by that check.

#include "platform/ui/completion.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QStackedWidget;

namespace platform::ui {

enum class RouteKind { Page, Dialog, Sheet };

// What observers are told about a route. `name` is the widget's "routeName" property,
// else its objectName, else its class name (screens declare Q_OBJECT).
struct RouteInfo {
    RouteKind kind = RouteKind::Page;
    QString name;
    QPointer<QWidget> widget; // the page, or the dialog's / sheet's content
    bool isNull() const { return name.isEmpty() && widget.isNull(); }
};

// Told of every route change of a navigator it is added to. `previous` is the route
// below (null RouteInfo when none).
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const RouteInfo &route, const RouteInfo &previous) {
        Q_UNUSED(route);
        Q_UNUSED(previous);
    }
    virtual void didPop(const RouteInfo &route, const RouteInfo &previous) {
        Q_UNUSED(route);
        Q_UNUSED(previous);
    }
    virtual void didReplace(const RouteInfo &newRoute, const RouteInfo &oldRoute) {
        Q_UNUSED(newRoute);
        Q_UNUSED(oldRoute);
    }
};

struct DialogOptions {
    bool barrierDismissible = true; // a tap on the scrim or Escape closes with no value
    bool fullScreen = false;        // fills the navigator instead of a centred panel
    int maxWidth = 560;             // of the centred panel
    QString name;                   // route name for observers (default: the content's)
};

// What a page (or a dialog's or sheet's content) with unsaved work asks before the back
// action closes it. A route asks kDiscardChanges / kChangesNotSaved when it holds typed
// work (typed_work.h) in a field its guard does not count, also when it has no guard.
struct LeaveGuard {
    std::function<bool()> hasUnsavedWork; // asked at each back action
    QString title;                        // the question ("Discard your changes?")
    QString text;                         // what would be lost
    // The fields hasUnsavedWork counts (or widgets holding them, also fields added to
    // them later): it alone says whether their text is unsaved work. None: every field
    // of the route holds typed work by the kit's rule as well.
    QList<QPointer<QWidget>> counts;
};
// Sets (or, with an empty hasUnsavedWork, removes) the leave guard of `page` (a page, or
// the content given to showDialog or showBottomSheet). The guard lives with it.
void setLeaveGuard(QWidget *page, LeaveGuard guard);
// The buttons of the question, and its answer that lets the page go.
inline constexpr auto kKeepEditing = "Keep editing";
inline constexpr auto kDiscard = "Discard";
// The question of a route that holds typed work and sets no leave guard.
inline constexpr auto kDiscardChanges = "Discard your changes?";
inline constexpr auto kChangesNotSaved = "What you typed has not been saved.";

struct SheetOptions {
    bool dismissible = true; // a tap on the scrim or Escape closes with no value
    bool fullHeight = false; // may take the whole height; otherwise at most 9/16 of it
    int maxWidth = 640;
    QString name;
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator that shows `context`: its nearest ancestor navigator, else the
    // first navigator of its window. Null when `context` is null or not in a shown route
    // (for instance a page that was closed).
    static Navigator *of(const QWidget *context);

    // A widget over the pages, above each of them (the root and every page pushed on it):
    // a bar that concerns them all. What covers the pages covers it too (a dialog's
    // scrim, a sheet's, a full-screen dialog, a page pushed above a dialog). Null takes
    // it away (without deleting it); the navigator is its parent while it shows it.
    void setHeader(QWidget *header);
    QWidget *header() const { return m_header; }

    // Replaces the bottom page (or sets the first one). Pages pushed above it stay.
    // The old root is deleted later; observers are told with didReplace (didPush for
    // the first root).
    void setRoot(QWidget *page);
    QWidget *root() const;

    // Shows `page` above the current one; completes with the value it is popped with.
    // A Page gets a back button in its app bar. Pushed while a dialog or sheet is open,
    // the page covers them. On an empty navigator the page becomes the root and the
    // task completes at once.
    QCoro::Task<QVariant> push(QWidget *page);
    QCoro::Task<QVariant> showDialog(QWidget *content, DialogOptions options = {});
    QCoro::Task<QVariant> showBottomSheet(QWidget *content, SheetOptions options = {});

    // True when a route above the root is open.
    bool canPop() const;
    // Closes the top route (a dialog or sheet before the page under it) with `value`.
    // Does nothing when only the root is left.
    void pop(const QVariant &value = {});
    // Closes the route that holds `within` (a page, or the content of a dialog/sheet, or
    // any widget inside them) with `value`. False when no open route holds it; the root
    // page is never closed.
    bool popRoute(const QWidget *within, const QVariant &value = {});
    // The back action: closes the top route with no value unless it is a dialog or sheet
    // that is not dismissible (goBack on the top route).
    void maybePop();
    // The user's back action on the route that holds `within`: a page, or a dialog or
    // sheet that is dismissible, closes with no value, after asking when it holds unsaved
    // work: its leave guard's, or typed work in a field the guard does not count ("Keep
    // editing" keeps it, as does dismissing the question). Completes with true when the
    // route closed. The root page never closes; a second back action while the question
    // shows does nothing.
    QCoro::Task<bool> goBack(const QWidget *within);
    // Closes every route above the root, without values.
    void popToRoot();
    // Whether every route may go, the root page included (the window closes, or someone
    // else signs in): asks, top route first, each one that holds unsaved work (its leave
    // guard's, or typed work the guard does not count), the question the back action
    // asks. True when each such one was answered "Discard" (at once when none holds any);
    // false at the first that was kept, or while a question is on screen (nothing further
    // is asked). Closes nothing.
    QCoro::Task<bool> mayLeaveAll();
    // True when a route, the root page included, holds unsaved work: mayLeaveAll would
    // ask.
    bool holdsUnsavedWork() const;
    // True when a full-screen dialog, or a page in a layer, lies over the route that
    // shows `w` (a widget of this navigator), so that `w` cannot be seen.
    bool isCovered(const QWidget *w) const;
    // Puts the keyboard on the top route, as when the control that held it is gone: the
    // first control of a dialog or sheet (its first field first); the first text field
    // of a page, else the page itself, so that a key typed presses nothing. (A control
    // outside the routes, such as a snack bar's action, hands the keyboard back here.)
    void focusTopRoute();

    // True when nothing lies above the route that shows `w` (a widget of this
    // navigator): no page, dialog or sheet was opened over it.
    bool isOnTop(const QWidget *w) const;

    QWidget *currentPage() const; // the top page (dialogs and sheets not counted)
    int pageCount() const;
    QList<RouteInfo> routes() const; // bottom to top
    RouteInfo topRoute() const;
    // The content of the top dialog or sheet, or null.
    QWidget *topOverlay() const;

    void addObserver(std::shared_ptr<NavigatorObserver> observer);
    void removeObserver(const NavigatorObserver *observer);

    static QString routeNameOf(const QWidget *widget);

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Route {
        RouteKind kind;
        QString name;
        QPointer<QWidget> widget;  // the page, or the overlay layer
        QPointer<QWidget> content; // the page, or the overlay's content
        std::shared_ptr<detail::Completion> done;
        bool dismissible = true;
        const QObject *key = nullptr; // the route's widget, also after it is gone
        QPointer<QWidget> opener;     // what held the keyboard when the route opened
    };
    void addRoute(Route route);
    RouteInfo infoOf(const Route &r) const;
    // Dialogs, sheets and pages pushed above them live in layers over the page stack.
    static bool isLayer(const Route &r) { return r.widget != r.content; }
    QCoro::Task<QVariant> pushOverlay(RouteKind kind, QWidget *content, QString name, bool dismissible, QWidget *layer);
    // Asks the question of `page` (its leave guard's, else the typed work's) when it
    // holds unsaved work; true when it may go ("Discard", or nothing to ask).
    QCoro::Task<bool> mayLeave(QPointer<QWidget> page);
    void closeAt(int index, const QVariant &value, bool destroyed = false);
    void dispose(QWidget *widget);
    void updatePages();
    void followFocus(QWidget *old, QWidget *now);
    bool holdFocusOf(QWidget *old, QWidget *now);
    // The keyboard's control on the top route when a route above it opens.
    QWidget *openerOnTop() const;
    void giveFocusBack(const QPointer<QWidget> &opener);
    int routeIndexOf(const QWidget *within) const;
    friend class ModalLayer;

    QStackedWidget *m_stack;
    QPointer<QWidget> m_header;
    std::vector<Route> m_routes;
    std::vector<std::shared_ptr<NavigatorObserver>> m_observers;
    bool m_askingToLeave = false;
};

// Shorthands taking the widget a screen has at hand. Without a navigator for `context`
// (it was closed), push deletes `page` and completes at once with an invalid QVariant;
// the dialogs and sheets do the same with their content.
QCoro::Task<QVariant> push(QWidget *context, QWidget *page);
QCoro::Task<QVariant> showDialog(QWidget *context, QWidget *content, DialogOptions options = {});
QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, SheetOptions options = {});
// Closes the route that holds `context` (Navigator::popRoute).
void pop(const QWidget *context, const QVariant &value = {});
// True while `widget` exists and is not part of a closed route.
bool isMounted(const QWidget *widget);

} // namespace platform::ui
