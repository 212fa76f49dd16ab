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
// above a dialog, lies over the context's page, its bar waits (one already on screen goes back to the head of the
// queue) and comes up once the dialog has closed; meanwhile other bars may show. A bar
// whose context closed while it waited is dropped. A bar that is only about what its
// context shows while the person works there (SnackBar::onlyOnTop: a tab's tip) waits
// also while its context is not shown (another tab is) and while any page, dialog or
// sheet lies above the context's route.
//
// The keyboard never stays behind in a bar that goes. A bar that goes while its action
// holds the keyboard (the action pressed, by a click or from the keyboard; its time up;
// the bar removed) gives it back to the control that held it before it went into the
// bar, when that control can still take it; else to the top route of the window's
// navigator (its first field, else the page: Navigator::focusTopRoute), never to the
// next control of the window that Qt would pick (the back arrow). It does so before the
// action runs, so that a dialog the action opens gives the keyboard back there too.

#include <QColor>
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

struct SnackBar {
    QString text;
    // How long it stays; nullopt: the host's default (4 s); zero: until removed.
    std::optional<std::chrono::milliseconds> duration;
    // An optional action button (its label shown as it is, see buttonText); pressing it
    // runs onAction and removes the bar.
    QString actionLabel;
    std::function<void()> onAction;
    QColor actionColor;
    // An optional leading icon by name.
    QString iconName;
    QColor iconColor;
    // A floating bar with these margins from the window's edges; a full-width bar at the
    // very bottom when not set. A floating bar never covers a floating button on screen
    // (FloatingButton, a page's main action): it rises above the button instead. No bar
    // covers the tab bar of a shell on screen (TabShell): each stands above it.
    std::optional<QMargins> floatingMargins;
    // Given with a context: shown only while the context is shown and nothing is opened
    // above the route that shows it (see above).
    bool onlyOnTop = false;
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
    // Removes the bar on screen and every queued one.
    void clearSnackBars();

    // Places the bar again once what it keeps clear of (a floating button, a shell's
    // tab bar) showed, hid or moved (they call it).
    void keepClearChanged();

    // The default time a bar stays (tests shorten it).
    void setDefaultDuration(std::chrono::milliseconds duration) { m_defaultDuration = duration; }
    std::chrono::milliseconds defaultDuration() const { return m_defaultDuration; }

    // What is on screen (empty when nothing), what waits, and every text shown so far.
    QString currentText() const;
    bool isShowing() const { return m_current.has_value(); }
    QStringList queuedTexts() const;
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
    // Whether `entry` may show now; `gone` tells whether it never will.
    static bool canShow(const Entry &entry, bool *gone);
    void showNext();
    void hideCurrent();
    // The keyboard of the bar that goes, back where it was (see above).
    void giveFocusBack();
    void place();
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
};

void showSnackBar(const QWidget *context, const QString &text);
void showSnackBar(const QWidget *context, SnackBar bar);
// For what the bars keep clear of (a floating button, a shell's tab bar), from its own
// events: when `event` shows that `w` showed, hid, moved or changed size, the bar of
// its window is placed again.
void keepClearOf(const QWidget *w, const QEvent *event);

} // namespace platform::ui
