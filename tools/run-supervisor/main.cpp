// run-supervisor --source DIR --build DIR --state DIR --service PROGRAM --port N
//                [--configured-for URL] [--built 0|1] -- APPLICATION [ARGUMENT...]
// What scripts/run runs, in its own place (exec), once it has built: see run.h. How long
// the application has to close once a signal asked it to is BEQUORA_RUN_CLOSE_SECONDS
// (a whole number of at most five digits; 10 otherwise).
//
// Its status: the application's (128 + the signal's number when one ended it); 1 when
// the service did not start or a program could not be started; a build's when it
// failed; run.h's kServiceDidNotKeep (4) when the application ended with 0 but the
// service did not end with 0, as asked or on its own; and, ended by SIGTERM, SIGHUP,
// SIGINT or SIGQUIT, it ends as that signal ends a process. 2 for arguments it does not
// take.

#include "end_signals.h"
#include "run.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// `text` as a whole number of at most five digits; `otherwise` when it is not one.
int smallNumber(const char *text, int otherwise) {
    if (!text || !*text || std::strlen(text) > 5) return otherwise;
    for (const char *c = text; *c; ++c)
        if (*c < '0' || *c > '9') return otherwise;
    return std::atoi(text);
}

int usage(const std::string &why) {
    runsupervisor::writeErrors("run-supervisor: " + why +
                               "\nusage: run-supervisor --source DIR --build DIR --state DIR --service PROGRAM "
                               "--port N [--configured-for URL] [--built 0|1] -- APPLICATION [ARGUMENT...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // First, before anything could be started: no signal is lost from here on.
    runsupervisor::EndSignals signals;

    runsupervisor::RunOptions options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) return usage("\"" + option + "\" wants a value");
        const std::string value = argv[++i];
        if (option == "--source") options.source = value;
        else if (option == "--build") options.build = value;
        else if (option == "--state") options.state = value;
        else if (option == "--service") options.service = value;
        else if (option == "--port") options.port = smallNumber(value.c_str(), -1);
        else if (option == "--configured-for") options.configuredFor = value;
        else if (option == "--built") options.built = value == "1";
        else return usage("unknown option \"" + option + "\"");
    }
    for (; i < argc; ++i) options.application.emplace_back(argv[i]);
    if (options.source.empty() || options.build.empty() || options.state.empty() || options.service.empty())
        return usage("--source, --build, --state and --service are needed");
    if (options.port < 0 || options.port > 65535) return usage("--port wants a port");
    if (options.application.empty()) return usage("no application after \"--\"");
    options.closeSeconds = smallNumber(std::getenv("BEQUORA_RUN_CLOSE_SECONDS"), 10);

    return runsupervisor::Run(std::move(options), signals).run();
}
