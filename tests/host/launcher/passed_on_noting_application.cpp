// An application double for scripts/run's tests that shows how the run asked it to
// close: started by the run, it notes its start and its id, then waits; at SIGTERM it
// notes the request in TEST_APPLICATION_SIGNALS ("TERM", then for one passed on by the
// process that started it with a signal number as its value -- sigqueue, as the run
// passes its own signal on -- " passed on: " and that signal's name) and ends with 0, as
// a window's close ends the launcher. It ends by itself once the folder's stop file
// (TEST_STOP) appears or its folder goes, so that no test has to kill it.
//
// Plain C++ and POSIX: a shell cannot see a signal's value.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_asked = 0;
volatile sig_atomic_t g_passedOn = 0;

void onTerm(int, siginfo_t *info, void *) {
    if (info->si_code == SI_QUEUE && info->si_pid == getppid()) g_passedOn = info->si_value.sival_int;
    g_asked = 1;
}

bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void append(const char *variable, const std::string &line) {
    const char *path = std::getenv(variable);
    if (!path) return;
    if (FILE *file = std::fopen(path, "a")) {
        std::fputs((line + '\n').c_str(), file);
        std::fclose(file);
    }
}

} // namespace

int main() {
    struct sigaction action {};
    action.sa_sigaction = onTerm;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    const char *run = std::getenv("TEST_RUN");
    append("TEST_APPLICATIONS", run ? run : "");
    append("TEST_APPLICATION_PID", std::to_string(getpid()));
    const char *stopVariable = std::getenv("TEST_STOP");
    const std::string stop = stopVariable ? stopVariable : "";
    const std::string folder = stop.substr(0, stop.rfind('/'));
    for (int looks = 0; !g_asked && looks < 6000 && !exists(stop) && exists(folder); ++looks) usleep(50000);
    if (!g_asked) return 0;
    std::string line = "TERM";
    if (g_passedOn > 0 && g_passedOn < NSIG) {
        const char *name = sigabbrev_np(g_passedOn);
        line += " passed on: SIG" + std::string(name ? name : std::to_string(int(g_passedOn)).c_str());
    }
    append("TEST_APPLICATION_SIGNALS", line);
    return 0;
}
