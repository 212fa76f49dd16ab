/*
 * Starts programs with fork() and exec and follows each by its process id. spawn() hands out a
 * Child, which holds the raw wait status once reap() or reapWaiting() has collected it; the
 * accessors at the end decode that status, so they tell something only after the child has ended.
 */
#include "children.h"

#include "end_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace runsupervisor {

bool Child::reap() {
    if (!running()) return false;
    int status = 0;
    // WNOHANG gives 0 while the child still runs and -1 on an error; both leave it counted as
    // running.
    const pid_t got = waitpid(m_pid, &status, WNOHANG);
    if (got != m_pid) return false;
    m_status = status;
    m_ended = true;
    return true;
}

void Child::reapWaiting() {
    if (!running()) return;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    // A wait that failed counts as an end with status 0, so nothing signals or awaits this id
    // again.
    m_status = got == m_pid ? status : 0;
    m_ended = true;
}

void Child::signal(int signal) const {
    if (running()) ::kill(m_pid, signal);
}

void Child::passOn(int cause) const {
    if (!running()) return;
    sigval value{};
    value.sival_int = cause;
    ::sigqueue(m_pid, SIGTERM, value);
}

// Ended by SIGKILL (9) it gives 137; after exit(3), 3.
int Child::shellStatus() const {
    if (WIFSIGNALED(m_status)) return 128 + WTERMSIG(m_status);
    return WEXITSTATUS(m_status);
}

int Child::endingSignal() const { return WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

Child spawn(const Spawn &what, const EndSignals &signals) {
    // Built before fork(), so the child need not allocate; the pointers borrow from `what.argv`.
    std::vector<char *> argv;
    for (const std::string &word : what.argv) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    Child child;
    const pid_t run = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "run: cannot start %s: %s\n", what.argv.front().c_str(), std::strerror(errno));
        return child;
    }
    if (pid == 0) {
        // This program is single-threaded: all it calls here is safe after fork().
        if (what.endSignal != 0) {
            prctl(PR_SET_PDEATHSIG, what.endSignal);
            // Gone before that took hold: nobody is left to stop this program.
            if (getppid() != run) _exit(127);
        }
        if (what.ownProcessGroup) setpgid(0, 0);
        signals.childSetup();
        struct sigaction interrupts {};
        // An ignored signal stays ignored across exec, so the default is set outright.
        interrupts.sa_handler = what.ignoreInterrupts ? SIG_IGN : SIG_DFL;
        sigemptyset(&interrupts.sa_mask);
        sigaction(SIGINT, &interrupts, nullptr);
        sigaction(SIGQUIT, &interrupts, nullptr);
        // dup2() copies lack close-on-exec, so they outlive exec even where the original was
        // opened with O_CLOEXEC.
        const int wanted[3] = {what.input, what.output, what.errors};
        for (int target = 0; target < 3; ++target)
            if (wanted[target] >= 0 && dup2(wanted[target], target) < 0) _exit(127);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "run: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    // Here too: whichever of the two comes first moves it, the sooner the better.
    if (what.ownProcessGroup) setpgid(pid, pid);
    child.m_pid = pid;
    return child;
}

} // namespace runsupervisor
