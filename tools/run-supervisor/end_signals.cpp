#include "end_signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace runsupervisor {

namespace {

bool atDefault(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_DFL;
}

void setDisposition(int signal, void (*disposition)(int), struct sigaction *before) {
    struct sigaction action {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, before);
}

} // namespace

EndSignals::EndSignals() {
    sigset_t taken;
    sigemptyset(&taken);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        if (atDefault(signal)) sigaddset(&taken, signal);
    // At its default: an ignored SIGCHLD would have the kernel reap the run's children
    // before the run could learn how they ended.
    setDisposition(SIGCHLD, SIG_DFL, &m_childBefore);
    sigaddset(&taken, SIGCHLD);
    sigprocmask(SIG_BLOCK, &taken, &m_maskBefore);
    m_fd = signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        std::fprintf(stderr, "run: cannot hear signals (signalfd: %s)\n", std::strerror(errno));
        std::exit(1);
    }
    // A terminal or pipe that went away must not end the run before its service is
    // stopped: what cannot be written is let go.
    setDisposition(SIGPIPE, SIG_IGN, &m_pipeBefore);
}

EndSignals::~EndSignals() {
    if (m_fd >= 0) close(m_fd);
}

std::vector<int> EndSignals::takeArrived() {
    std::vector<int> arrived;
    signalfd_siginfo info{};
    while (read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        if (info.ssi_signo != SIGCHLD) arrived.push_back(int(info.ssi_signo));
    return arrived;
}

void EndSignals::childSetup() const {
    sigaction(SIGPIPE, &m_pipeBefore, nullptr);
    sigaction(SIGCHLD, &m_childBefore, nullptr);
    sigprocmask(SIG_SETMASK, &m_maskBefore, nullptr);
}

void EndSignals::endAs(int signal) const {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    setDisposition(signal, SIG_DFL, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + signal);
}

const char *signalName(int signal) {
    if (const char *name = sigabbrev_np(signal)) return name;
    static char number[16];
    std::snprintf(number, sizeof number, "%d", signal);
    return number;
}

} // namespace runsupervisor
