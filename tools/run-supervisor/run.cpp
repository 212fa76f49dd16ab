#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace runsupervisor {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a service has to come up, and to stop once asked to.
constexpr auto kServiceStartBound = 10s;
constexpr auto kServiceStopSeconds = 5;
// How long an application open at the run's SIGINT or SIGQUIT has to end by itself
// before the run asks it to close: Ctrl+C and Ctrl+\ reach it too (see endBySignal()).
constexpr auto kInterruptReachesItFirst = 200ms;
// How many of the service log's chunks one look shows at most.
constexpr int kChunksALook = 16;

// The statuses the service ends with when it refuses to start for a reason no port
// changes: a lock or key file it cannot use, and another serving the state.
constexpr int kServiceRefused = 2;
constexpr int kStateServedByAnother = 3;
// The service's status when it stopped without keeping what this run changed.
constexpr int kServiceStoppedWithoutKeeping = 4;

std::string withFinalNewline(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

} // namespace

void writeErrors(const std::string &text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t got = write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return; // a terminal gone: nobody to tell
        written += size_t(got);
    }
}

Run::Run(RunOptions options, EndSignals &signals) : m_options(std::move(options)), m_signals(signals) {}

void Run::say(const std::string &line) const { writeErrors(line + '\n'); }

Run::Woke Run::waitFor(const std::function<bool()> &done, std::optional<Duration> bound, Duration tick) {
    const auto deadline = bound ? Clock::now() + *bound : Clock::time_point::max();
    for (;;) {
        for (const int signal : m_signals.takeArrived())
            if (m_phase != Phase::Ending && m_signal == 0) m_signal = signal;
        reapChildren();
        const bool saysMore = showWhatTheServiceSaid(false);
        if (m_signal != 0 && m_phase != Phase::Ending) return Woke::Signal;
        if (done()) return Woke::Done;
        const auto now = Clock::now();
        if (now >= deadline) return Woke::TimedOut;
        // A service that says more than one look shows is read on at once.
        const auto wait = saysMore ? Duration::zero() : std::min<Duration>(tick, deadline - now);
        pollfd heard{m_signals.fd(), POLLIN, 0};
        poll(&heard, 1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    }
}

void Run::reapChildren() {
    if (m_service.reap()) serviceEnded();
    m_build.reap();
    m_application.reap();
}

bool Run::showWhatTheServiceSaid(bool all) {
    if (!m_log) return false;
    if (!m_showing) {
        // Kept until the start shows it (bounded by the start's own bound).
        m_log->read();
        return false;
    }
    // A chunk at a time, each shown before the next is read, so that what the run holds
    // stays small; a few at most, so that a flood still leaves the run its signals and
    // its children (the rest is read at the next look, at once). All when the service
    // has ended: there is no more to come.
    bool more = false;
    for (int chunks = 0;; ++chunks) {
        if (!all && chunks == kChunksALook) {
            more = true;
            break;
        }
        const size_t got = m_log->read(ServiceLog::kChunk);
        writeErrors(m_log->takeNew(false));
        if (got < ServiceLog::kChunk) break;
    }
    if (all) writeErrors(withFinalNewline(m_log->takeNew(true)));
    return more;
}

// The service ended on its own: said at once, with its last words before, unless the
// run is starting it (the start tells) or ending (the end tells). Ended with a status
// other than 0 (killed, crashed, or its own 4), what the application changes from then
// on reaches no service, and the run does not end with 0.
void Run::serviceEnded() {
    showWhatTheServiceSaid(true);
    if (m_phase == Phase::Starting || m_phase == Phase::Ending || m_signal != 0) return;
    const int status = m_service.shellStatus();
    std::string line = "run: the stand-in service ended ";
    line += m_phase == Phase::ApplicationOpen ? "while the application ran" : "before the application started";
    line += " (status " + std::to_string(status) + ")";
    if (status == kServiceStoppedWithoutKeeping) line += ", without keeping what this run changed";
    else if (status != 0) line += ": nothing the application changes from now on can be kept";
    m_serviceLost = status != 0;
    say(line);
    m_serviceEndSaid = true;
}

bool Run::startService(int port) {
    m_log = std::make_unique<ServiceLog>();
    m_showing = false;
    m_url.clear();
    if (!m_log->isValid()) return false;
    Spawn service;
    service.argv = {m_options.service,
                    "--host",
                    "127.0.0.1",
                    "--port",
                    std::to_string(port),
                    "--custodian-key",
                    m_options.state + "/custodian-key",
                    "--state",
                    m_options.state + "/state.json"};
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    service.input = nothing;
    service.output = m_log->fd();
    service.errors = m_log->fd();
    service.ignoreInterrupts = true;
    // The run's to stop, once its application has ended: never the terminal's (a closed
    // one, its keys), so that what the application saves while it closes reaches it.
    service.ownProcessGroup = true;
    service.endSignal = SIGTERM; // its last write, also when the run is killed outright
    m_service = spawn(service, m_signals);
    if (nothing >= 0) close(nothing);
    if (!m_service.started()) return false;

    // Looked at often: it takes about a tenth of a second. Once it has ended, all it
    // wrote is in the file, so what is read after that has the last word.
    const auto up = [&] {
        m_log->read();
        m_url = listeningUrl(m_log->pending(), m_service.ended());
        return !m_url.empty() || m_service.ended();
    };
    const Woke woke = waitFor(up, kServiceStartBound, 20ms);
    if (woke == Woke::Signal) endBySignal();
    if (!m_url.empty()) return true;
    // Not up within the bound: stopped, and tried no more.
    if (woke == Woke::TimedOut) stopService();
    return false;
}

bool Run::stopService() {
    if (!m_service.running()) return false;
    m_service.signal(SIGTERM);
    waitFor([&] { return !m_service.running(); }, std::chrono::seconds(kServiceStopSeconds), 50ms);
    if (!m_service.running()) return false;
    // One that does not stop must not hold the terminal.
    m_service.signal(SIGKILL);
    m_service.reapWaiting();
    return true;
}

bool Run::stopAndSayHowTheServiceEnded(int signal) {
    if (!m_service.started()) return true;
    if (m_serviceEndSaid) return !m_serviceLost;
    const bool killed = stopService();
    showWhatTheServiceSaid(true);
    // One that never came up kept nothing of this run's: its start said what it said.
    if (m_url.empty()) return true;
    const int status = m_service.shellStatus();
    const std::string number = std::to_string(status);
    if (killed) {
        say("run: the stand-in service did not stop within " + std::to_string(kServiceStopSeconds) +
            " s of being asked to (SIGTERM): it was killed, and what this run changed may not be kept");
        return false;
    }
    if (signal == 0) {
        if (status == 0) return true;
        if (status == kServiceStoppedWithoutKeeping)
            say("run: the stand-in service stopped without keeping what this run changed (status " + number +
                "; it said why above)");
        else
            say("run: the stand-in service ended with status " + number +
                " as it was stopped: what this run changed may not be kept");
        return false;
    }
    const std::string with =
        "run: the stand-in service stopped with the run (SIG" + std::string(signalName(signal)) + ")";
    if (status == 0) say(with + " and kept what this run changed");
    else if (status == kServiceStoppedWithoutKeeping)
        say(with + " without keeping what this run changed (status " + number + "; it said why above)");
    else say(with + " with status " + number + ": what this run changed may not be kept");
    return status == 0;
}

int Run::runToEnd(std::vector<std::string> argv, bool quiet) {
    Spawn command;
    command.argv = std::move(argv);
    const int nowhere = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    command.output = nowhere;
    m_build = spawn(command, m_signals);
    if (nowhere >= 0) close(nowhere);
    if (!m_build.started()) return 1;
    // A signal ends the run at once; the build goes on to its end.
    if (waitFor([&] { return m_build.ended(); }, std::nullopt, 100ms) == Woke::Signal) endBySignal();
    return m_build.shellStatus();
}

int Run::finish(int status) {
    m_phase = Phase::Ending;
    const bool kept = stopAndSayHowTheServiceEnded(0);
    if (status != 0) return status;
    return kept ? 0 : kServiceDidNotKeep;
}

void Run::endBySignal() {
    m_phase = Phase::Ending;
    // Ctrl+C (and Ctrl+\) gives the whole process group SIGINT (SIGQUIT), and the
    // application ends at it by itself; but the kernel signals the group's members one
    // after another, and the run, woken by its own, could ask the application to close
    // before the terminal's signal has reached it. So at those two the application has
    // a moment to end first, and is asked only when it is still open then (the signal
    // sent to the run alone). It is asked with the run's signal passed on, so that it
    // can say why it closes; one that got the same signal itself (sent to the whole
    // group) takes the two for one close.
    if (m_signal == SIGINT || m_signal == SIGQUIT)
        waitFor([&] { return !m_application.running(); }, kInterruptReachesItFirst, 20ms);
    if (m_application.running()) {
        m_application.passOn(m_signal);
        waitFor([&] { return !m_application.running(); }, std::chrono::seconds(m_options.closeSeconds), 100ms);
        if (m_application.running()) {
            m_application.signal(SIGKILL);
            m_application.reapWaiting();
            say("run: the application did not close within " + std::to_string(m_options.closeSeconds) +
                " s of being asked to (SIGTERM): it was killed");
        }
    }
    stopAndSayHowTheServiceEnded(m_signal);
    m_signals.endAs(m_signal);
}

int Run::run() {
    int status = 0;
    bool started = startService(m_options.port);
    if (!started && m_service.ended()) status = m_service.shellStatus();
    // The saved port is taken: any free one will do. Not when the service refused to
    // start for a reason no port changes: what it said is shown once, below.
    if (!started && m_options.port != 0 &&
        (!m_service.ended() || (status != kServiceRefused && status != kStateServedByAnother))) {
        const std::string said = m_log ? m_log->pending() : std::string();
        say("run: the stand-in service did not come up on the saved port " + std::to_string(m_options.port) +
            " (trying a free one)" + (said.empty() ? "" : "; it said:"));
        writeErrors(withFinalNewline(said));
        status = 0;
        started = startService(0);
        if (!started && m_service.ended()) status = m_service.shellStatus();
    }
    if (!started) {
        if (m_log) writeErrors(withFinalNewline(m_log->pending()));
        if (m_service.ended() && status == kStateServedByAnother)
            say("run: another run started a stand-in on the state in " + m_options.state +
                " at the same time, and it serves it: run again to use that one");
        else say("run: the stand-in service did not start");
        return 1;
    }

    // Where it came up is where the next run tries first.
    const std::string port = m_url.substr(m_url.rfind(':') + 1);
    {
        std::ofstream saved(m_options.state + "/port", std::ios::trunc);
        saved << port << '\n';
        if (!saved.flush()) say("run: cannot save the port in " + m_options.state + "/port");
    }
    say("run: stand-in service at " + m_url);
    // What it said as it started (a damaged state file put aside, say), then all it says.
    m_log->read();
    writeErrors(withoutListeningLines(m_log->takeNew(m_service.ended())));
    m_showing = true;
    m_phase = Phase::BeforeApplication;
    if (m_service.ended()) serviceEnded();

    // The application's service address is a setting of the build: pointed at the
    // service where it came up, when that is not where the build points already.
    bool built = m_options.built;
    if (m_url != m_options.configuredFor) {
        status = runToEnd({"cmake", "-S", m_options.source, "-B", m_options.build,
                           "-DBEQUORA_API_BASE_URL=" + m_url + "/v1", "-DBEQUORA_STUDY_BASE_URL=" + m_url},
                          true);
        if (status != 0) return finish(status);
        built = false;
    }
    if (!built) {
        status = runToEnd({"cmake", "--build", m_options.build, "--target", "bequora", "app"}, false);
        if (status != 0) return finish(status);
    }

    Spawn application;
    application.argv = m_options.application;
    application.endSignal = SIGTERM; // closes as at its window's close when the run is gone
    m_application = spawn(application, m_signals);
    if (!m_application.started()) return finish(1);
    m_phase = Phase::ApplicationOpen;
    if (waitFor([&] { return m_application.ended(); }, std::nullopt, 100ms) == Woke::Signal) endBySignal();
    status = m_application.shellStatus();
    // Ctrl+C, a close asked by SIGTERM and a closed pipe are ends a person asked for.
    const int signal = m_application.endingSignal();
    if (signal != 0 && signal != SIGINT && signal != SIGTERM && signal != SIGPIPE)
        say("run: the application ended by signal " + std::string(signalName(signal)) + " (status " +
            std::to_string(status) + ")");
    return finish(status);
}

} // namespace runsupervisor
