#pragma once
// Snack bars: short messages at the bottom of the window, one at a time. A message
// shown while another is up waits in a queue behind it; each stays for its duration
// (4 s unless given), then the next one comes up.
//
//     platform::ui::showSnackBar(this, QStringLiteral("Draft saved."));
//
// showSnackBar finds the host of the window that `context` is in; when `context` is
// null or belongs to a closed page, nothing is shown. A window gets a host by creating
// one over its content (AppRoot does it).
//
// A bar is about what its context shows, so it is never shown where that cannot be
// seen: while a full-screen dialog (a walkthrough, the sign-in page), or a page opened
// above a dialog, lies over the context's page, its bar waits (one already on screen
// goes back to the head of the queue) and comes up once the dialog has closed;
// meanwhile other bars may show. A bar whose context closed while it waited is
// dropped. A bar that is only about what its context shows while the person works
// there (SnackBar::onlyOnTop: a tab's tip) waits also while its context is not shown
// (another tab is) and while any page, dialog or sheet lies above the context's route.
//
// A bar about the window itself (SnackBar::aboutWindow: what a later start of the
// program says, about no page and no person) shows at once: one on screen that is not
// about the window goes back to the head of the queue and comes up after it (a bar that
// stays until removed, such as a tab's tip, is not dismissed by it; a timed one comes
// back with its whole time). One arriving while another about the window shows waits
// right behind that one and those before it, ahead of every other bar, so that they
// come up in the order they came. One saying what a bar about the window on screen or
// waiting already says (the same text: a program started again and again) adds no copy,
// so that repeats never keep the other bars waiting: the one on screen stays its whole
// time again, counted from the repeat; one that waits keeps its place. A bar about what
// the window shows is never taken for one about the window, whatever its text.
// clearSnackBars() removes every bar about what the window shows (a new tab's tip
// replacing the last one's, a sign-in starting over) and leaves those about the window:
// what it says stays true whatever the window shows.
//
// Where a bar stands: a full-width bar at the window's bottom, a floating one at its
// margins, and each rises above what it would cover in front (the navigator's top
// route), so that it covers none of the controls there: the tab bar of a shell on
// screen (TabShell); the panel of a dialog or sheet (the bar stands beside it: below a
// dialog, above a sheet); the controls of a page that do not scroll with its content (a
// row of buttons at its bottom, a composer, a floating button). A page's scrolling
// areas (its column, column.h: ScrollingColumn; a pan-and-zoom area, pan_zoom_area.h;
// a list, grid or table view), also one that fills its page, end their views and
// scroll bars above the bar instead (their floating reserve, floating_reserve.h), so
// that all they hold scrolls clear of the bar and a control the keyboard reaches in
// them shows clear of it too. A dialog or sheet
// without room beside it (a sheet of the window's height) is taken as a page: the bar
// rises above its buttons and its form's column ends above the bar. Where no place is clear (a page of
// controls from top to bottom), the bar lies where it would without them. It is placed
// again whenever something in its window shows, hides, moves or changes size (a page
// pushed, a tab shown, a row laid out), once that turn's events have run.
//
// The keyboard never stays behind in a bar that goes. A bar that goes while its action
// holds the keyboard (the action pressed, by a click or from the keyboard; its time up;
// the bar removed) gives it back to the control that held it before it went into the
// bar, when that control can still take it; else to the top route of the window's
// navigator (its first field, else the page: Navigator::focusTopRoute), never to the
// next control of the window that Qt would pick (the back arrow). It does so before the
// action runs, so that a dialog the action opens gives the keyboard back there too.

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace platform::ui {

class FloatingReserve;

struct SnackBar {
    QString text;
    // How long it stays; nullopt: the host's default (4 s); zero: until removed.
    std::optional<std::chrono::milliseconds> duration;
    // An optional action button (its label shown as it is, see buttonText); pressing it
    // removes this bar, runs onAction, and then the next queued one comes up: a bar that
    // the action removes (clearing the bars) never shows.
    QString actionLabel;
    std::function<void()> onAction;
    QColor actionColor;
    // An optional leading icon by name.
    QString iconName;
    QColor iconColor;
    // A floating bar with these margins from the window's edges (it keeps Spacing::item
    // from what it rises above); a full-width bar at the very bottom when not set. Either
    // rises above what it would cover (see above).
    std::optional<QMargins> floatingMargins;
    // Given with a context: shown only while the context is shown and nothing is opened
    // above the route that shows it (see above).
    bool onlyOnTop = false;
    // About the window itself, not what it shows: shown at once, ahead of every other bar,
    // and kept by clearSnackBars() (see above). It is about no page: a context given with
    // it only finds the host.
    bool aboutWindow = false;
};

class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    // Lies over the bottom of `host` (normally the window's root widget).
    explicit SnackBarHost(QWidget *host);

    // The host of the window that shows `context`, or null.
    static SnackBarHost *of(const QWidget *context);

    void showSnackBar(SnackBar bar);
    void showSnackBar(const QString &text);
    // A bar about what `context` shows (see above).
    void showSnackBar(SnackBar bar, const QWidget *context);
    // Removes the bar on screen; the next queued one comes up.
    void removeCurrent();
    // Removes the bar on screen and every queued one, except those about the window
    // (SnackBar::aboutWindow, see above).
    void clearSnackBars();

    // The default time a bar stays (tests shorten it).
    void setDefaultDuration(std::chrono::milliseconds duration) { m_defaultDuration = duration; }
    std::chrono::milliseconds defaultDuration() const { return m_defaultDuration; }

    // What is on screen (empty when nothing), what waits, and every text shown so far.
    QString currentText() const;
    bool isShowing() const { return m_current.has_value(); }
    QStringList queuedTexts() const;
    // How long the bar on screen stays yet; nullopt when none shows or it stays until removed.
    std::optional<std::chrono::milliseconds> remainingTime() const;
    QStringList shownTexts() const { return m_shown; }
    QFrame *currentBar() const { return m_bar; }

signals:
    void snackBarShown(const QString &text);
    void snackBarHidden(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        SnackBar bar;
        bool hasContext = false;
        QPointer<const QWidget> context;
    };
    // Puts `entry` in the queue behind the bars about the window, ahead of all others.
    void queueBehindWindowBars(Entry entry);
    // Whether `entry` may show now; `gone` tells whether it never will.
    static bool canShow(const Entry &entry, bool *gone);
    void showNext();
    // Starts the time of the bar on screen, its whole duration from now.
    void startCurrentsTime();
    void hideCurrent();
    // The keyboard of the bar that goes, back where it was (see above).
    void giveFocusBack();
    void place();
    // place() once the events of this turn have run.
    void placeSoon();
    // Gives the scrolling areas of `front` (a page: columns, pan-and-zoom areas, lists)
    // that the bar at `bar` lies over their floating reserve, and takes it back from the others; none when
    // `front` is null.
    void reserveColumns(QWidget *front, const QRect &bar);
    // The routes of a context's navigator changed, or a context was shown or hidden: a
    // bar whose context is now covered goes back to the queue, and a waiting one may
    // come up.
    void routesChanged();

    QPointer<QWidget> m_host;
    std::deque<Entry> m_queue;
    std::optional<Entry> m_current;
    QStringList m_shown;
    std::chrono::milliseconds m_defaultDuration = kDefaultDuration;
    QTimer *m_timer;
    QFrame *m_bar = nullptr;
    // What held the keyboard before it went into a bar.
    QPointer<QWidget> m_focusBefore;
    // While a bar shows: what tells of every change in the window that may move it.
    QObject *m_watch = nullptr;
    QTimer *m_placeTimer;
    // The reserves given to areas (floating_reserve.h).
    QList<QPointer<FloatingReserve>> m_reserved;
};

void showSnackBar(const QWidget *context, const QString &text);
void showSnackBar(const QWidget *context, SnackBar bar);

} // namespace platform::ui
