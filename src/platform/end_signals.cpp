#include "platform/end_signals.h"

#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

// The pipe's writing end for the handler; -1 while no instance takes the signals.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void onEndSignal(int signal) {
    const int savedErrno = errno;
    const int writeEnd = g_writeEnd.load();
    if (writeEnd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        // A full pipe drops it: requests enough are waiting already.
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    }
    errno = savedErrno;
}

} // namespace

bool takeSignalAtDefault(int signal, void (*handler)(int), std::span<const int> held) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0) return false;
    if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) return false;
    struct sigaction mine {};
    mine.sa_handler = handler;
    sigemptyset(&mine.sa_mask);
    for (const int other : held) sigaddset(&mine.sa_mask, other);
    // A system call the signal interrupts goes on: the program sees no EINTR because of it.
    mine.sa_flags = SA_RESTART;
    return sigaction(signal, &mine, nullptr) == 0;
}

void releaseSignal(int signal, void (*handler)(int), void (*disposition)(int)) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != handler)
        return;
    struct sigaction plain {};
    plain.sa_handler = disposition;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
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

void EndSignals::listen(QObject *context, std::function<void(int signal)> requested) {
    m_requested = std::move(requested);
    delete m_notifier.data();
    if (m_readEnd < 0) return;
    // Those that came before are in the pipe already: the notifier sees them as the loop
    // turns (never here, which may be before the loop runs).
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, context);
    QObject::connect(m_notifier.data(), &QSocketNotifier::activated, m_notifier.data(), [this] { readPending(); });
}

void EndSignals::readPending() {
    unsigned char numbers[64];
    ssize_t count = 0;
    while ((count = ::read(m_readEnd, numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (m_requested) m_requested(numbers[i]);
}

} // namespace platform
