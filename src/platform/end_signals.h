#pragma once
// The signals by which a session's end, `kill`, a supervisor or a terminal's hang-up ask
// a program to end -- SIGTERM and SIGHUP, and for a program with no window to close
// SIGINT too (Ctrl+C) -- taken as a request to end on the program's own path instead of
// on the spot, which would leave what it was writing unfinished and what it made
// (files, sockets) behind. The launcher takes SIGTERM and SIGHUP as a window close (its
// Ctrl+C still ends it at once); the stand-in service takes all three to write its
// state once more before it ends.
//
// Made first thing in the program, before anything else could take those signals, it
// takes each that is at its default: one ignored when the program started (SIG_IGN, as
// under nohup, or SIGINT in a shell's background job) stays ignored, and one that
// someone else handles already stays theirs. The picture folder (ui/picture_folder.h)
// takes only defaults too, so whichever comes first decides, and the folder's owner
// removes it at the end the close leads to.
//
// The handler only writes the signal's number to a pipe, all that a handler may safely
// do; what the program does about it runs on the event loop of the thread that called
// listen(), once for each signal that arrived, those that came before listen() first.
// One that arrives once nothing listens any more (the program already ending, its event
// loop gone) waits in the pipe and changes nothing: a request to end cannot cut an end
// short. One instance at a time takes the signals (a second one made meanwhile takes
// none); they go back to their defaults when it goes.
//
//     static platform::EndSignals endSignals; // the process's, before anything else
//     QApplication app(argc, argv);
//     ...
//     endSignals.listen(&app, [](int) { QCoreApplication::quit(); });
//     return app.exec();

#include <QList>
#include <QPointer>

#include <functional>
#include <span>

class QObject;
class QSocketNotifier;

namespace platform {

// Installs `handler` for `signal` when that signal is at its default (with SA_RESTART,
// the signals in `held` blocked while it runs); one ignored, or handled by someone else,
// stays theirs to decide. True when it was installed.
bool takeSignalAtDefault(int signal, void (*handler)(int), std::span<const int> held = {});
// Sets `signal` to `disposition` (SIG_DFL or SIG_IGN) when `handler` still handles it;
// what another took since stays theirs.
void releaseSignal(int signal, void (*handler)(int), void (*disposition)(int));

class EndSignals {
public:
    // Takes those of `which` that are at their defaults: SIGTERM and SIGHUP unless
    // told otherwise.
    explicit EndSignals(const QList<int> &which = defaultSignals());
    ~EndSignals();
    EndSignals(const EndSignals &) = delete;
    EndSignals &operator=(const EndSignals &) = delete;

    // SIGTERM and SIGHUP, in that order.
    static QList<int> defaultSignals();

    // The signals taken, in the order given.
    QList<int> taken() const { return m_taken; }

    // The program is past its end's last step that matters (what it writes is written, its
    // status known): from now on the signals taken are ignored, so that one that comes
    // while the process goes (its static objects, this one among them) does not change
    // the status it ends with.
    void ignoreFromNowOn();

    // From now on, `requested` runs with the signal's number for each signal taken that
    // arrives, from the event loop of the calling thread (never inside the handler, nor
    // inside this call), as long as `context` lives. Called again, it listens for the
    // new `context` and `requested` in place of the last ones.
    void listen(QObject *context, std::function<void(int signal)> requested);

private:
    void readPending();

    QList<int> m_taken;
    int m_readEnd = -1;
    int m_writeEnd = -1;
    QPointer<QSocketNotifier> m_notifier;
    std::function<void(int)> m_requested;
};

} // namespace platform
