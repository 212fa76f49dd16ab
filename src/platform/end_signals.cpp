#include "platform/end_signals.h"

#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

// The pipe's writing end for the handler; -1 while no instance takes the signals.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
// Written in one write, whole or not at all.
static_assert(sizeof(EndRequest) <= PIPE_BUF, "one record is one atomic write to the pipe");

// The codes of a signal that a process sent, with its id in si_pid; for the others (the
// kernel's, a timer's) si_pid is not a process's id.
bool sentByAProcess(const siginfo_t &info) {
    return info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
}

void onEndSignal(int signal, siginfo_t *info, void *) {
    const int savedErrno = errno;
    const int writeEnd = g_writeEnd.load();
    if (writeEnd >= 0) {
        EndRequest request;
        request.signal = signal;
        if (info && sentByAProcess(*info)) request.sender = info->si_pid;
        if (info && info->si_code == SI_QUEUE && info->si_value.sival_int > 0 && info->si_value.sival_int < NSIG)
            request.passedOn = info->si_value.sival_int;
        // A full pipe drops it: requests enough are waiting already.
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &request, sizeof request);
    }
    errno = savedErrno;
}

// Installs `mine` (its handler and flags set) for `signal` when that signal is at its
// default, with SA_RESTART and `held` blocked while it runs.
bool installAtDefault(int signal, struct sigaction mine, std::span<const int> held) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0) return false;
    if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) return false;
    sigemptyset(&mine.sa_mask);
    for (const int other : held) sigaddset(&mine.sa_mask, other);
    // A system call the signal interrupts goes on: the program sees no EINTR because of it.
    mine.sa_flags |= SA_RESTART;
    return sigaction(signal, &mine, nullptr) == 0;
}

void setDisposition(int signal, void (*disposition)(int)) {
    struct sigaction plain {};
    plain.sa_handler = disposition;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
}

} // namespace

bool takeSignalAtDefault(int signal, void (*handler)(int), std::span<const int> held) {
    struct sigaction mine {};
    mine.sa_handler = handler;
    return installAtDefault(signal, mine, held);
}

bool takeSignalAtDefault(int signal, SignalInfoHandler handler, std::span<const int> held) {
    struct sigaction mine {};
    mine.sa_sigaction = handler;
    mine.sa_flags = SA_SIGINFO;
    return installAtDefault(signal, mine, held);
}

void releaseSignal(int signal, void (*handler)(int), void (*disposition)(int)) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != handler)
        return;
    setDisposition(signal, disposition);
}

void releaseSignal(int signal, SignalInfoHandler handler, void (*disposition)(int)) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
        current.sa_sigaction != handler)
        return;
    setDisposition(signal, disposition);
}

QList<int> EndSignals::defaultSignals() { return {SIGTERM, SIGHUP}; }

EndSignals::EndSignals(const QList<int> &which) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("EndSignals: no pipe for the signals (%s); they end the program at once", std::strerror(errno));
        return;
    }
    int none = -1;
    if (!g_writeEnd.compare_exchange_strong(none, ends[1])) { // another instance has them
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    for (const int signal : which)
        if (takeSignalAtDefault(signal, onEndSignal)) m_taken.append(signal);
}

EndSignals::~EndSignals() {
    delete m_notifier.data();
    for (const int signal : std::as_const(m_taken)) releaseSignal(signal, onEndSignal, SIG_DFL);
    if (m_writeEnd < 0) return;
    g_writeEnd.store(-1);
    ::close(m_writeEnd);
    ::close(m_readEnd);
}

void EndSignals::ignoreFromNowOn() {
    for (const int signal : std::as_const(m_taken)) releaseSignal(signal, onEndSignal, SIG_IGN);
}

void EndSignals::listen(QObject *context, std::function<void(const EndRequest &request)> requested) {
    m_requested = std::move(requested);
    delete m_notifier.data();
    if (m_readEnd < 0) return;
    // Those that came before are in the pipe already: the notifier sees them as the loop
    // turns (never here, which may be before the loop runs).
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, context);
    QObject::connect(m_notifier.data(), &QSocketNotifier::activated, m_notifier.data(), [this] { readPending(); });
}

void EndSignals::listen(QObject *context, std::function<void(int signal)> requested) {
    std::function<void(const EndRequest &)> asRequest;
    if (requested)
        asRequest = [requested = std::move(requested)](const EndRequest &request) { requested(request.signal); };
    listen(context, std::move(asRequest));
}

void EndSignals::readPending() {
    constexpr auto kRecord = qsizetype(sizeof(EndRequest));
    char bytes[64 * sizeof(EndRequest)];
    ssize_t count = 0;
    while ((count = ::read(m_readEnd, bytes, sizeof bytes)) > 0) {
        m_partial.append(bytes, qsizetype(count));
        // Taken out first: what a request does may turn the loop (and read more) or listen
        // anew.
        const QByteArray records = m_partial.left(m_partial.size() / kRecord * kRecord);
        m_partial.remove(0, records.size());
        for (qsizetype at = 0; at < records.size(); at += kRecord) {
            EndRequest request;
            std::memcpy(&request, records.constData() + at, sizeof request);
            if (const std::function<void(const EndRequest &)> requested = m_requested) requested(request);
        }
    }
}

} // namespace platform
