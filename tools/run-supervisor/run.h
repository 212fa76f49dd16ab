#pragma once
// What scripts/run does once it has built: it starts the stand-in service, points the
// application's build at it and builds it when it must, runs the application, and stops
// the service when the application ends. It is a program of its own, which the script
// replaces itself with (exec), because bash cannot wait for its children and hear
// signals at the same time without losing either: a SIGINT sent to the script alone
// while it waited for one of its own commands was dropped, and an application's status
// was lost once its process id was handed out again.
//
// The service: started on the saved port (or any free one, port 0) in a process group of
// its own, with SIGINT and SIGQUIT ignored: the run's to stop, once the application has
// ended, never the terminal's (Ctrl+C, Ctrl+\, a closed terminal reach the run and the
// application alone), so that what the application saves while it closes reaches it.
// What it says (stdout and stderr) goes into a file in memory (service_log.h), shown as
// it comes and then let go of. It has come up once it says
// "listening on http://HOST:PORT" (within ten seconds, else it is stopped). A start on
// the saved port that failed for a reason a port may change is tried once more on a
// free one, what the first said shown first; one refused for a reason no port changes
// (status 2: a lock or key file it cannot use; 3: another serves the state) is not.
// Once up, its port is saved, "run: stand-in service at URL" is said, then what it said
// as it started (but the line naming its address), then each line as it says it.
//
// The application: started with the run's input and output, SIGINT and SIGQUIT at their
// defaults; the run ends with its status (128 + the signal's number when a signal ended
// it, which the run says in a line of its own unless it was SIGINT, SIGTERM or SIGPIPE).
//
// The run killed outright (SIGKILL, the out-of-memory killer): each child learns that the
// run is gone (SIGTERM, the parent's death signal) and ends as at a stop, the service
// with its last write, the application as at its window's close.
//
// The service's end, as it happens: ending on its own before the application started or
// while it ran, the run says so with its status at once, and never signals it again (its
// id is not the run's once reaped); ended so with a status other than 0 (killed, crashed,
// its own 4), what the application changes from then on is kept nowhere, and the run
// ends with kServiceDidNotKeep where the application's status was 0. Stopped by the run (SIGTERM, then SIGKILL after
// five seconds), status 0 means it kept all this run changed and is said nothing of; any other end is said in one line,
// and the run then ends with kServiceDidNotKeep where the application's status was 0.
//
// A signal (end_signals.h): SIGTERM, SIGHUP, SIGINT or SIGQUIT, sent to the run alone or
// to its whole process group. While the application is open, the run asks it to close as
// a window close does (SIGTERM, with the run's signal passed on as its value: see
// Child::passOn) and waits for it, closeSeconds at most, then kills it and says so; at
// SIGINT and SIGQUIT, only once it is still open a fifth of a second later (Ctrl+C and
// Ctrl+\ give it the signal themselves, and the run's request must not come first). Only
// then does it stop the service, and say in one line that the service stopped with the
// run and whether it kept what this run changed, and it ends as the signal ends a process.
// Before the application started (while the service starts or the application builds),
// the same at once: a build under way is left to finish. A signal that comes while the
// run ends changes nothing.

#include "children.h"
#include "end_signals.h"
#include "service_log.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace runsupervisor {

// The run's status when the application's was 0 but the service did not end as asked
// with status 0: what this run changed may not be kept.
constexpr int kServiceDidNotKeep = 4;

struct RunOptions {
    std::string source;                   // the repository (cmake -S)
    std::string build;                    // the build folder (cmake -B)
    std::string state;                    // the service's folder: its state, key and saved port
    std::string service;                  // the stand-in service program
    int port = 0;                         // the saved port; 0: any free one
    std::string configuredFor;            // the address the build is configured for; empty: none
    bool built = false;                   // the application is built already
    int closeSeconds = 10;                // how long the application has to close once asked to
    std::vector<std::string> application; // the program and its arguments
};

class Run {
public:
    Run(RunOptions options, EndSignals &signals);
    // The run's status; a signal ends the process itself instead of returning.
    int run();

private:
    // Ending: on the way out, where a signal changes nothing.
    enum class Phase { Starting, BeforeApplication, ApplicationOpen, Ending };
    enum class Woke { Done, TimedOut, Signal };
    using Duration = std::chrono::steady_clock::duration;

    bool startService(int port);
    // Runs `argv` to its end (cmake); its status. Its stdout goes nowhere with `quiet`.
    int runToEnd(std::vector<std::string> argv, bool quiet);
    // Stops the service and waits for it (five seconds, then it is killed); true when
    // it had to be killed.
    bool stopService();
    // Stops the service at the run's end and says how it ended unless said already;
    // `signal` is the signal that ends the run, 0 for none. Whether it kept all.
    bool stopAndSayHowTheServiceEnded(int signal);
    int finish(int status);
    [[noreturn]] void endBySignal();

    // Waits until `done()` holds, `bound` has passed, or an end signal came: meanwhile
    // it reaps the run's children and shows what the service says, every `tick`.
    Woke waitFor(const std::function<bool()> &done, std::optional<Duration> bound, Duration tick);
    void reapChildren();
    void serviceEnded();
    // Shows what the service said since the last look; true when it said more than one
    // look shows (the next look is due at once).
    bool showWhatTheServiceSaid(bool all);
    void say(const std::string &line) const;

    RunOptions m_options;
    EndSignals &m_signals;
    Phase m_phase = Phase::Starting;
    std::unique_ptr<ServiceLog> m_log;
    bool m_showing = false;
    Child m_service;
    bool m_serviceEndSaid = false;
    bool m_serviceLost = false; // it said it did not keep what this run changed
    Child m_build;
    Child m_application;
    std::string m_url; // where the service listens; empty until it came up
    int m_signal = 0;  // the end signal that came, 0 while none did
};

// Writes `text` to stderr, all of it, whatever stderr is.
void writeErrors(const std::string &text);

} // namespace runsupervisor
