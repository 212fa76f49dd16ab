// The program the user starts on Linux: opens the window, starts the application
// file in it, shows and activates the window on the application's first frame and runs
// the loop. When a window of the application is open already on the same data, that
// window is brought forward instead and this program ends with status 0.
//
// SIGTERM and SIGHUP (a session's end, `kill`, scripts/run passing on its own, a
// terminal's hang-up) ask the application to close exactly as the window's close does
// (platform/end_signals.h): a page holding typed work asks first, as it does for the
// close button, and "Keep editing" keeps the window; otherwise the loop ends, the
// application's end finishes what it was writing and lets go of its store, and the
// program ends with the status the window's close gives (0; 1 after a failed start).
// Before the window shows (a start waiting for the store another run holds), the start
// ends there with status 0. Every such signal is one more request to close, never more:
// one that comes while the application ends changes nothing, so that its end is never
// cut short (SIGKILL ends it at once, and so does SIGINT, Ctrl+C in a terminal, as
// before). One ignored when the program started (as under nohup) stays ignored.
//
// Each close is said in one line on standard error. A request that the process which
// started this one passed on (scripts/run, told to end itself, queues SIGTERM with the
// signal it got as the value: sigqueue, end_signals.h) is said with its cause:
// "bequora: SIGINT, passed on by the process that started it: closing as the window's
// close does" (SIGINT, SIGQUIT, SIGHUP or SIGTERM; another as "signal N"); any other as
// "bequora: SIGTERM: closing as the window's close does" (or SIGHUP). One close, one
// line: a request that comes while the close an earlier one asked for is still before
// the person -- no key and no mouse button pressed in the application since that one was
// heard -- is the same close and says nothing (a signal to the run's whole process
// group, a closed terminal, reaches this program directly and through the run too, in
// either order). It still asks the close again, which changes nothing while the
// question shows, so that no request is lost should that guess be wrong. Once a key or
// a mouse button was pressed (the person answered "Keep editing", say), the next request
// is a new close and is said again.

#include "engine/engine.h"
#include "platform/end_signals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

// Whether a key or a mouse button was pressed anywhere in the application since a
// request to close was heard: the person has answered what the window showed (or gone
// on with it). It looks at the application's events only from a request to the first
// press after it, not for the program's whole life. A key that is a shortcut (Escape
// dismissing the question) reaches the application as its ShortcutOverride alone,
// which comes first for every key pressed.
class PressWatch : public QObject {
public:
    // Whether one was pressed since the last call (none before the first); from now on
    // the next press is watched for.
    bool takePressed() {
        if (!m_watching) qApp->installEventFilter(this);
        m_watching = true;
        return std::exchange(m_pressed, false);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
            m_pressed = true;
            // Seen: nothing more is to be learnt until the next request.
            qApp->removeEventFilter(this);
            m_watching = false;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_pressed = false;
    bool m_watching = false;
};

// The signal's name, as the line says it.
QByteArray nameOf(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGHUP:
        return "SIGHUP";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + QByteArray::number(signal);
    }
}

} // namespace

int main(int argc, char **argv) {
    // The process that started this one, as it was then: the one whose passed-on
    // requests are said with their cause.
    const pid_t starter = ::getppid();
    // Taken first, before the application's pieces could take them (the picture folder
    // would, to remove itself and end the program), and kept to the process's very end:
    // one that comes while the application's own teardown runs waits in its pipe.
    static platform::EndSignals endSignals;

    // Qt's GStreamer media backend: the other one crashes on this Qt version.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");

    // What the desktop gave this start to activate its window with, taken before the
    // toolkit reads it (under X11 it unsets the startup id as it connects): a window of the
    // application already open, brought forward in this one's place, is activated with it.
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    const QByteArray waylandToken = qgetenv("XDG_ACTIVATION_TOKEN");

    QApplication app(argc, argv);
    // Made before the application's pieces, kept past their end (which may turn the loop,
    // and so hear a request that waited).
    PressWatch presses;
    bool closeAsked = false; // by a request heard before
    const QByteArray activationToken =
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ? waylandToken : startupId;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Bequora \u2014 Calmera"));
    window.setGeometry(10, 10, 1280, 720);

    const QString appFile = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libapp.so"));
    engine::Engine engine(appFile);
    QString error;
    if (!engine.load(&error)) {
        std::fprintf(stderr, "bequora: cannot load the application: %s\n", qPrintable(error));
        return 1;
    }

    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();

    // Set once start-up ended before the loop's natural end: 1 when it failed, 0 when a
    // window of the application already open was brought forward in this one's place.
    std::optional<int> ended;
    // On the first frame the window shows and takes the keyboard, as a window its user
    // just opened does: the first screen's field gets the focus it was given (its text
    // cursor and ring show). A window manager would activate the window; a display
    // without one activates none by itself.
    engine.start(
        &window, args,
        [&window] {
            window.show();
            window.activateWindow();
        },
        [&ended](const QString &message) {
            std::fprintf(stderr, "bequora: start-up failed: %s\n", qPrintable(message));
            ended = 1;
            QCoreApplication::exit(1);
        },
        [&ended] {
            std::fprintf(stderr, "bequora: the application's window was already open; it was brought forward\n");
            ended = 0;
            QCoreApplication::exit(0);
        },
        activationToken);
    if (ended) return *ended; // ended before the loop started
    // Heard from the loop only, where a quit is not lost: those that came during the
    // start wait until then.
    endSignals.listen(&app, [&](const platform::EndRequest &request) {
        // The same close while nothing was pressed since the last request: said once.
        const bool pressed = presses.takePressed();
        const bool sameClose = closeAsked && !pressed;
        closeAsked = true;
        if (!sameClose) {
            const char *closing = "closing as the window's close does";
            if (request.passedOn != 0 && request.sender == starter)
                std::fprintf(stderr, "bequora: %s, passed on by the process that started it: %s\n",
                             nameOf(request.passedOn).constData(), closing);
            else std::fprintf(stderr, "bequora: %s: %s\n", request.signal == SIGHUP ? "SIGHUP" : "SIGTERM", closing);
        }
        QCoreApplication::quit(); // closes the windows first; a window that stays keeps it running
    });
    const int loopResult = app.exec();
    // The rest of the end (the application's, the window's, the toolkit's) is not cut
    // short, nor its status changed, by one more.
    endSignals.ignoreFromNowOn();
    return ended.value_or(loopResult);
}
