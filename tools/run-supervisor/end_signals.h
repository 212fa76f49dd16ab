#pragma once
// The signals that end a run of scripts/run -- SIGTERM (a process manager, `kill`),
// SIGHUP (its terminal closed), SIGINT (Ctrl+C, or sent to the run alone) and SIGQUIT
// (the terminal's quit key, Ctrl+\) -- heard
// through one file descriptor, together with SIGCHLD, instead of by handlers. So no wait
// of the run can lose one: each stays pending until it is read, whatever the run was
// doing when it came, and one that comes while the run already ends is read and set
// aside. (Bash could drop a SIGINT that came while it waited for a command of its own,
// and a status once that command's process id was handed out again: hence this
// program.)
//
// Made first thing, it takes those of the four that are at their default: one ignored
// when the run started (SIGINT and SIGQUIT in a shell's background job, or SIGHUP under
// nohup) stays ignored. A program the run starts gets back, before it runs, the signal mask
// the run started with and SIGPIPE's and SIGCHLD's dispositions (childSetup()).

#include <csignal>
#include <vector>

namespace runsupervisor {

class EndSignals {
public:
    EndSignals();
    ~EndSignals();
    EndSignals(const EndSignals &) = delete;
    EndSignals &operator=(const EndSignals &) = delete;

    // Readable when a signal taken has come (an end signal or SIGCHLD).
    int fd() const { return m_fd; }

    // The end signals that came since the last call, in the order they came; SIGCHLD
    // only wakes the caller (the children are reaped by their own waits).
    std::vector<int> takeArrived();

    // In a child between fork() and exec(): puts back what the run started with. Only
    // calls that are safe after fork().
    void childSetup() const;

    // Ends the process as `signal` ends one left at its default: a shell then sees
    // status 128 + its number. One whose default also dumps a core (SIGQUIT) dumps none:
    // the run did not fail, it was asked to end.
    [[noreturn]] void endAs(int signal) const;

private:
    int m_fd = -1;
    sigset_t m_maskBefore{};
    struct sigaction m_pipeBefore {};
    struct sigaction m_childBefore {};
};

// "TERM" for SIGTERM, and so on; the number for a signal without a name.
const char *signalName(int signal);

} // namespace runsupervisor
