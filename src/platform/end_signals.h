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
// Each request says who asked (EndRequest): the signal, the process that sent it, and
// whether that process passed on an end signal of its own -- a supervisor that was told
// to end asks the program it started to close with sigqueue(pid, SIGTERM,
// {.sival_int = the signal it got}), so that the program can say why it closes (a
// SIGINT to the supervisor alone otherwise reaches it as a bare SIGTERM).
//
// The handler only writes that record to a pipe, in one write of a few bytes (whole, or
// not at all when the pipe is full: requests enough are waiting then), all that a
// handler may safely do; what the program does about it runs on the event loop of the
// thread that called listen(), once for each signal that arrived, those that came before
// listen() first. One that arrives once nothing listens any more (the program already
// ending, its event loop gone) waits in the pipe and changes nothing: a request to end
// cannot cut an end short. One instance at a time takes the signals (a second one made
// meanwhile takes none); they go back to their defaults when it goes.
//
//     static platform::EndSignals endSignals; // the process's, before anything else
//     QApplication app(argc, argv);
//     ...
//     endSignals.listen(&app, [](int) { QCoreApplication::quit(); });
//     // or, to say who asked:
//     endSignals.listen(&app, [](const platform::EndRequest &request) { ... });
//     return app.exec();

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <functional>
#include <signal.h>
#include <span>
#include <sys/types.h>

class QObject;
class QSocketNotifier;

namespace platform {

// A handler that is given what the kernel knows of the signal (SA_SIGINFO).
using SignalInfoHandler = void (*)(int signal, siginfo_t *info, void *context);

// Installs `handler` for `signal` when that signal is at its default (with SA_RESTART,
// the signals in `held` blocked while it runs); one ignored, or handled by someone else
// (with a plain handler or an SA_SIGINFO one), stays theirs to decide. True when it was
// installed. The second form installs an SA_SIGINFO handler.
bool takeSignalAtDefault(int signal, void (*handler)(int), std::span<const int> held = {});
bool takeSignalAtDefault(int signal, SignalInfoHandler handler, std::span<const int> held = {});
// Sets `signal` to `disposition` (SIG_DFL or SIG_IGN) when `handler` still handles it, as
// the same kind of handler it was installed as; what another took since stays theirs.
void releaseSignal(int signal, void (*handler)(int), void (*disposition)(int));
void releaseSignal(int signal, SignalInfoHandler handler, void (*disposition)(int));

// One request to end, as the handler found it.
struct EndRequest {
    int signal = 0; // the signal taken (SIGTERM, SIGHUP, ...)
    // The process that sent it (kill, sigqueue; this process's own id for raise); 0 when
    // no process did (the kernel: a terminal's hang-up; a timer).
    pid_t sender = 0;
    // For a signal queued with sigqueue whose value is a signal's number (1 to NSIG - 1):
    // that number, the end signal the sender got and passes on. 0 for any other: sent
    // with kill or raise, by the kernel, or queued with another value.
    int passedOn = 0;
};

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

    // From now on, `requested` runs with the request for each signal taken that arrives,
    // from the event loop of the calling thread (never inside the handler, nor inside this
    // call), as long as `context` lives. Called again (in either form), it listens for the
    // new `context` and `requested` in place of the last ones.
    void listen(QObject *context, std::function<void(const EndRequest &request)> requested);
    // The same, given the signal's number alone.
    void listen(QObject *context, std::function<void(int signal)> requested);

private:
    void readPending();

    QList<int> m_taken;
    int m_readEnd = -1;
    int m_writeEnd = -1;
    QPointer<QSocketNotifier> m_notifier;
    std::function<void(const EndRequest &)> m_requested;
    // The start of a record a read cut short, should one ever do (the pipe holds whole
    // records only: each is written in one write).
    QByteArray m_partial;
};

} // namespace platform
