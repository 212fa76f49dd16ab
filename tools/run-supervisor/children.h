#pragma once
// The programs a run starts, and how each ended. A child's process id stays the run's
// until the run itself reaps it (waitpid), so a child is signalled only while it is not
// reaped: no signal of the run's can reach a process that took an ended child's id.

#include <string>
#include <sys/types.h>
#include <vector>

namespace runsupervisor {

class EndSignals;
struct Spawn;

class Child {
public:
    Child() = default;

    // Whether it was started (and is the run's, ended or not).
    bool started() const { return m_pid > 0; }
    // Started and not reaped yet.
    bool running() const { return m_pid > 0 && !m_ended; }
    bool ended() const { return m_pid > 0 && m_ended; }

    // Reaps it when it has ended; true when it ended just now.
    bool reap();
    // Waits for its end (after SIGKILL, say).
    void reapWaiting();
    // Sends `signal` while it runs; once reaped, nothing.
    void signal(int signal) const;
    // Asks it to close (SIGTERM) on behalf of the end signal `cause` that the run got
    // itself, while it runs: queued with `cause` as its value (sigqueue), so that the
    // program can say why it closes (the launcher does).
    void passOn(int cause) const;

    // As a shell gives it: the exit status, or 128 + the signal's number.
    int shellStatus() const;
    // The signal that ended it; 0 when it exited.
    int endingSignal() const;

private:
    friend Child spawn(const Spawn &, const EndSignals &);
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

struct Spawn {
    std::vector<std::string> argv; // argv[0] is looked up on PATH when it holds no '/'
    // Descriptors the child gets as 0, 1 and 2; -1: the run's own.
    int input = -1;
    int output = -1;
    int errors = -1;
    // SIGINT and SIGQUIT ignored (a service that the run stops itself, as a shell's
    // background job has them); otherwise at their defaults, so that Ctrl+C (and the
    // terminal's quit key) reach the program as they reach one in the foreground.
    bool ignoreInterrupts = false;
    // In a process group of its own: no signal to the run's group (the terminal's keys,
    // its hang-up, `kill -- -PGID`) reaches it, only the run's own.
    bool ownProcessGroup = false;
    // Sent `endSignal` when the run is gone however it ended (SIGKILL, the out-of-memory
    // killer), so that nothing of a run is left running; 0: not. A run that died before
    // the child could ask for that is seen, and the program is not started.
    int endSignal = 0;
};

// Starts `what`. A program that cannot be run says why on stderr and ends with 127;
// a process that cannot be made gives a Child not started.
Child spawn(const Spawn &what, const EndSignals &signals);

} // namespace runsupervisor
