// scripts/run as a person runs it, with stand-ins of its own for what it installs,
// builds and starts: the folder it finds beside itself holds a copy of the script and
// an install-deps that does nothing, `cmake` on the PATH does nothing, and the build
// folder (BUILD_DIR) holds the real run supervisor the script becomes once it has built
// (tools/run-supervisor), a stand-in service that says it listens and an application
// that ends with a given status. The run ends with the application's status whether the
// service is still running when the application ends (it is stopped) or ended before
// it, also when it said where it listens and ended before the run first looked.
//
// Nothing here waits a fixed time: each stand-in waits for the state it needs (the
// service's word to speak, the service's end).
//
// One stand-in serves a state at a time: a run while another run's stand-in serves its
// state uses that one, starting no second service, changing no saved port and
// configuring or building nothing, and ends with its application's status; a stand-in
// that serves elsewhere, or has not said where, stops the run before it starts
// anything; a stand-in the run starts itself that finds the state served says so. For
// these, the folder's stand-ins record what they are asked (RunFolder): `cmake` its
// calls, the service its starts, holding the state's lock with util-linux `flock` and
// writing its address into the lock file as the real one does. The real
// stand-in-service, started on a state another one serves, ends at once and leaves
// every file of the folder as it was. And a run builds only what it must: with nothing
// to build it configures nothing and builds in one call; it configures once when the
// service's address changed.
//
// All the service says reaches the run's stderr: what it said as it started after the
// line naming its address, each later line while the application still runs, and its
// last words as it is stopped, nothing of it left on disk, and little of it kept in
// memory once shown however much it says; what a start on the saved port said before
// the run moved to a free one is shown too. A service that ended while the application
// ran is not signalled at the end, its id taken by another process or not (in a private
// process namespace where one can make a process take it), and the run says it ended,
// with its status, and does not end with 0 when that status was not 0. A service that
// does not end with 0 as the run stops it (it did not keep what the run changed, it
// failed, it did not stop and was killed) is said in a `run:` line, and the run's status
// is not 0.
//
// Ended by SIGTERM, SIGHUP, SIGINT or SIGQUIT while the application is open, the run asks
// the application to close (SIGTERM, its own signal passed on as the value), kills it
// when it has not closed within the bound (BEQUORA_RUN_CLOSE_SECONDS) and says so, stops
// its service and ends as the signal ends a process; its application and its service
// have both ended then (its children, seen in /proc before the signal). Sent to the run's
// whole process group (a closed terminal, SIGTERM to the group), the signal never
// reaches the service, which is the run's to stop once the application has ended, so
// that what the application saves as it closes reaches it; the run says once that the
// service stopped with it and whether it kept what the run changed, and bash adds no
// line of its own. Ctrl+C and Ctrl+\, SIGINT and SIGQUIT to the run's process group,
// reach the application itself. Killed outright, the run leaves nothing running: its
// application and its service are each asked to stop. Ended while the supervisor
// builds, the run stops the service it started; ended while the script itself builds,
// before any service, it ends at once. A service that refuses to start for a reason no
// port changes is not started again, and what it said is shown once. A signal no one
// asked of the run that ends its service or its application the run names itself, with
// no line of bash's about the job.

#include "support/file_bytes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::fileBytes;
using testsupport::writeFile;

namespace {

bool writeProgram(const QString &path, const QByteArray &text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The real run supervisor, which the script becomes once it has built, put where the
// script finds it in the build folder `build` (the folder's `cmake` builds nothing).
bool placeSupervisor(const QString &build) {
    QFile supervisor(QStringLiteral(RUN_SUPERVISOR_PROGRAM));
    return supervisor.open(QIODevice::ReadOnly) &&
           writeProgram(build + QStringLiteral("/tools/run-supervisor/run-supervisor"), supervisor.readAll());
}

// The lines of a text file; none when it does not exist.
QStringList linesOf(const QString &path) {
    return QString::fromUtf8(fileBytes(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether someone holds the flock(2) lock on the file at `path` (util-linux `flock`).
bool lockHeld(const QString &path) {
    QProcess probe;
    probe.start(QStringLiteral("flock"), {"-n", "-E", "75", path, "true"});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 75;
}

// The end of a stand-in service's double written for one test: it serves until the
// folder's stop file appears or the folder goes (a minute at most). Its `sleep` runs as a
// job the shell waits for, so that a trap runs at once; what the shell would say of it
// when a signal to the whole process group ends it ("Hangup") is not said: the real
// programs say no such thing, and the run's own lines are what a test reads.
constexpr char kServesUntilStopped[] =
    "n=0\n"
    "while [ ! -e \"$TEST_STOP\" ] && [ -d \"${TEST_STOP%/*}\" ] && [ $n -lt 6000 ]; do\n"
    "  sleep 0.05 & wait $! 2>/dev/null; n=$((n + 1))\n"
    "done\n";

// A folder laid out as scripts/run finds it, with stand-ins that record what they are
// asked, each run's records in files named after the run (environment()):
//  - scripts/run, a copy of the script, and scripts/install-deps, which notes its call;
//  - `cmake` on the PATH, which notes its arguments, a call a line, and for a configure
//    writes its -D values into the build folder's CMakeCache.txt and a build.ninja, as
//    CMake does; a build of the application (of the targets TEST_BUILD_HOLD_TARGETS
//    names, when set), when TEST_BUILD_HOLD is set, notes its id in TEST_BUILD_PID and
//    waits for that file;
//  - in the build folder, the real run supervisor (placeSupervisor()); a stand-in
//    service that notes its start, holds the state's lock as the real one does
//    (util-linux `flock`; refused it, it says so and ends with 3, as it does when
//    TEST_ANOTHER_WINS is 1), cannot listen on TEST_TAKEN_PORT, takes TEST_FREE_PORT for
//    port 0, and (unless TEST_SILENT is 1) writes its address into the lock file and
//    says it on its output; then serves until the folder's stop file appears or SIGTERM
//    stops it (with status 0, as the real one does once it kept all);
//  - and an application that notes its start, waits for TEST_HOLD when that is set,
//    and ends with TEST_APPLICATION_STATUS.
// Every stand-in ends by itself once the folder stops or goes: none is killed by the
// test.
class RunFolder {
public:
    static constexpr int kFreePort = 5555;

    RunFolder() {
        QFile script(QStringLiteral(BEQUORA_RUN_SCRIPT));
        m_valid =
            m_root.isValid() && script.open(QIODevice::ReadOnly) &&
            writeProgram(path("scripts/run"), script.readAll()) &&
            writeProgram(path("scripts/install-deps"), "#!/bin/sh\necho \"$TEST_RUN\" >>\"$TEST_INSTALLS\"\n") &&
            writeProgram(path("bin/cmake"),
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$*\" >>\"$TEST_CMAKE_LOG\"\n"
                         "if [ -n \"$TEST_BUILD_HOLD\" ]; then case \"$*\" in\n"
                         "*\"--target ${TEST_BUILD_HOLD_TARGETS:-bequora app}\")\n"
                         "  echo $$ >\"$TEST_BUILD_PID\"\n"
                         "  n=0; until [ -e \"$TEST_BUILD_HOLD\" ] || [ ! -d \"${TEST_BUILD_HOLD%/*}\" ] ||\n"
                         "    [ $n -ge 6000 ]; do sleep 0.05; n=$((n + 1)); done ;;\n"
                         "esac; fi\n"
                         "[ \"$1\" = --build ] && exit 0\n"
                         "build=; prev=\n"
                         "for a in \"$@\"; do [ \"$prev\" = -B ] && build=$a; prev=$a; done\n"
                         "mkdir -p \"$build\" && touch \"$build/CMakeCache.txt\" \"$build/build.ninja\"\n"
                         "for a in \"$@\"; do\n"
                         "  case \"$a\" in -D*=*)\n"
                         "    kv=${a#-D}; key=${kv%%=*}\n"
                         "    grep -v \"^$key:\" \"$build/CMakeCache.txt\" >\"$build/CMakeCache.new\"\n"
                         "    printf '%s:STRING=%s\\n' \"$key\" \"${kv#*=}\" >>\"$build/CMakeCache.new\"\n"
                         "    mv \"$build/CMakeCache.new\" \"$build/CMakeCache.txt\" ;;\n"
                         "  esac\n"
                         "done\n") &&
            writeProgram(build() + "/tools/stand-in-service/stand-in-service",
                         "#!/bin/sh\n"
                         "port=0; state=\n"
                         "while [ $# -gt 0 ]; do\n"
                         "  case \"$1\" in --port) port=$2; shift ;; --state) state=$2; shift ;; esac\n"
                         "  shift\n"
                         "done\n"
                         "echo \"start $$ $port\" >>\"$TEST_SERVICES\"\n"
                         "trap 'exit 0' TERM\n"
                         "refuse() { echo \"stand-in-service: another stand-in serves the state in "
                         "\\\"${state%/*}\\\"\" >&2; exit 3; }\n"
                         "[ \"$TEST_ANOTHER_WINS\" = 1 ] && refuse\n"
                         "lock=${state%.json}.lock\n"
                         "exec 9<>\"$lock\"\n"
                         "flock -n 9 || refuse\n"
                         ": >\"$lock\"\n"
                         "echo \"held $$\" >>\"$TEST_SERVICES\"\n"
                         "if [ \"$port\" = \"$TEST_TAKEN_PORT\" ]; then\n"
                         "  echo \"stand-in-service: cannot listen on 127.0.0.1:$port\" >&2; exit 1\n"
                         "fi\n"
                         "[ \"$port\" = 0 ] && port=$TEST_FREE_PORT\n"
                         "if [ \"$TEST_SILENT\" != 1 ]; then\n"
                         "  printf 'listening on http://127.0.0.1:%s\\n' \"$port\" >\"$lock\"\n"
                         "  echo \"listening on http://127.0.0.1:$port\"\n"
                         "fi\n"
                         // The lock is the shell's alone (not its `sleep`'s): it goes the moment the
                         // shell is stopped.
                         "n=0\n"
                         "while [ ! -e \"$TEST_STOP\" ] && [ -d \"${TEST_STOP%/*}\" ] && [ $n -lt 6000 ]; do\n"
                         "  sleep 0.05 9<&- & wait $! 2>/dev/null; n=$((n + 1))\n"
                         "done\n") &&
            placeSupervisor(build()) &&
            writeProgram(build() + "/src/bequora",
                         "#!/bin/sh\n"
                         "echo \"$TEST_RUN\" >>\"$TEST_APPLICATIONS\"\n"
                         "n=0\n"
                         "while [ -n \"$TEST_HOLD\" ] && [ ! -e \"$TEST_HOLD\" ] && [ -d \"${TEST_HOLD%/*}\" ] &&\n"
                         "  [ $n -lt 6000 ]; do sleep 0.05; n=$((n + 1)); done\n"
                         "exit \"$TEST_APPLICATION_STATUS\"\n") &&
            QDir().mkpath(state());
    }
    ~RunFolder() { stop(); }
    // Ends every stand-in service of the folder's (within a moment).
    void stop() const { writeFile(path("stop"), {}); }

    bool isValid() const { return m_valid; }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString build() const { return path("build"); }
    QString state() const { return path("build/stand-in"); }
    QString lockFile() const { return path("build/stand-in/state.lock"); }
    QString servicePath() const { return build() + "/tools/stand-in-service/stand-in-service"; }

    // The environment of the run `run`, its records in files named after it.
    QProcessEnvironment environment(const QString &run) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BUILD_DIR", build());
        env.insert("PATH", path("bin") + QLatin1Char(':') + env.value("PATH"));
        env.insert("TEST_RUN", run);
        env.insert("TEST_CMAKE_LOG", path(run + ".cmake"));
        env.insert("TEST_INSTALLS", path("installs"));
        env.insert("TEST_SERVICES", path("services"));
        env.insert("TEST_APPLICATIONS", path("applications"));
        env.insert("TEST_STOP", path("stop"));
        env.insert("TEST_FREE_PORT", QString::number(kFreePort));
        env.insert("TEST_APPLICATION_STATUS", "0");
        return env;
    }

    // The port the runs keep, and a build folder configured for the stand-in there.
    bool savePort(int port) const { return writeFile(path("build/stand-in/port"), QByteArray::number(port) + '\n'); }
    bool configureFor(int port) const {
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(port);
        return writeFile(path("build/CMakeCache.txt"), "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
                                                       "BEQUORA_API_BASE_URL:STRING=" +
                                                           url + "/v1\nBEQUORA_STUDY_BASE_URL:STRING=" + url + "\n") &&
               writeFile(path("build/build.ninja"), {});
    }
    QByteArray savedPort() const { return fileBytes(path("build/stand-in/port")); }

    // Every start of a stand-in service, by any run or by the test.
    QStringList serviceStarts() const { return linesOf(path("services")).filter(QRegularExpression("^start ")); }
    bool serviceHoldsTheLock() const {
        return !linesOf(path("services")).filter(QRegularExpression("^held ")).isEmpty();
    }
    QStringList applications() const { return linesOf(path("applications")); }
    QStringList installs() const { return linesOf(path("installs")); }

    // What the fake cmake was asked in the run `run`, a call an entry: "build TARGET..."
    // or "configure" (with "new" for a build folder's first, which names the generator)
    // and the stand-in's address the build is pointed at, if any.
    QStringList cmakeCalls(const QString &run) const {
        QStringList calls;
        for (const QString &line : linesOf(path(run + ".cmake"))) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.value(0) == "--build") {
                const qsizetype target = words.indexOf("--target");
                calls.append(
                    (QStringList{"build"} + (target < 0 ? QStringList{"all"} : words.mid(target + 1))).join(' '));
                continue;
            }
            QString call = QStringLiteral("configure");
            if (words.contains("Ninja")) call += " new";
            QString api, study;
            for (const QString &word : words) {
                if (word.startsWith("-DBEQUORA_API_BASE_URL=")) api = word.section('=', 1);
                if (word.startsWith("-DBEQUORA_STUDY_BASE_URL=")) study = word.section('=', 1);
            }
            if (!api.isEmpty() || !study.isEmpty())
                call += api == study + "/v1" ? " " + study : " api " + api + " study " + study;
            calls.append(call);
        }
        return calls;
    }

private:
    QTemporaryDir m_root;
    bool m_valid = false;
};

// A run of scripts/run in `folder` with `env` (a folder.environment() of the run's
// own); started, not awaited.
std::unique_ptr<QProcess> startRun(const RunFolder &folder, const QProcessEnvironment &env) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("bash"), {folder.path("scripts/run")});
    return process;
}

// Why this machine cannot give a test a private process namespace in which it can choose
// the next process's id (unshare(1) as an unprivileged user, then ns_last_pid); empty
// when it can.
QString pidNamespaceUnusable() {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "sh", "-c",
                                            "echo 100 >/proc/sys/kernel/ns_last_pid"});
    if (!probe.waitForFinished(60000)) return QStringLiteral("unshare did not run: ") + probe.errorString();
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    return {};
}

// Every file under `folder` by its path there, with its bytes (a folder: its name alone).
QMap<QString, QByteArray> filesUnder(const QString &folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path),
                     it.fileInfo().isDir() ? QByteArray("(folder)") : fileBytes(path));
    }
    return files;
}

// A process as /proc showed it: its id, when it started (a process that takes the id
// later is another one) and its command line.
struct SeenProcess {
    qint64 pid = 0;
    QByteArray started;
    QByteArray command;
};

// The fields of /proc/PID/stat after the process's name, its state first (then its
// parent's id; its start is the 20th); none when there is no such process.
QList<QByteArray> statFields(qint64 pid) {
    const QByteArray stat = fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype name = stat.lastIndexOf(')');
    return name < 0 ? QList<QByteArray>() : stat.mid(name + 2).trimmed().split(' ');
}

// The processes whose parent is `parent`, now.
QList<SeenProcess> childrenOf(qint64 parent) {
    QList<SeenProcess> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (!isProcess) continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() < 20 || fields[1].toLongLong() != parent) continue;
        QByteArray command = fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        command.replace('\0', ' ');
        children.append({pid, fields[19], command.trimmed()});
    }
    return children;
}

// Whether the process seen still runs: it is there, it is the one seen, and it has not
// ended (a zombie waits for its parent's look, nothing more).
bool stillRuns(const SeenProcess &process) {
    const QList<QByteArray> fields = statFields(process.pid);
    return fields.size() >= 20 && fields[19] == process.started && fields[0] != "Z";
}

// The command lines of those of `processes` that still run, a line each.
QByteArray stillRunning(const QList<SeenProcess> &processes) {
    QByteArray running;
    for (const SeenProcess &process : processes)
        if (stillRuns(process)) running += QByteArray::number(process.pid) + ' ' + process.command + '\n';
    return running;
}

// Whether one of `processes` runs `program` (a part of its command line).
bool oneRuns(const QList<SeenProcess> &processes, const QByteArray &program) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const SeenProcess &process) { return process.command.contains(program); });
}

// The status a shell gives a process that ended so: 128 + the signal's number for one a
// signal ended.
int shellStatus(const QProcess &process) {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
}

// A line of bash's own about a job that a signal ended ("scripts/run: line 304: 20165
// Killed  COMMAND"), or a foreground command's ("Killed", "Hangup").
const QRegularExpression
    kJobLine(QStringLiteral("line \\d+: +\\d+ |^(Killed|Segmentation fault|Aborted|Hangup|Terminated)$"),
             QRegularExpression::MultilineOption);

// A stand-in service that notes its id and each SIGTERM, and ends at one; and an
// application that notes its id and each SIGTERM, SIGINT and SIGQUIT it gets, ends at a
// SIGINT or SIGQUIT as one it does not catch ends it, and at a SIGTERM too when
// TEST_CLOSES is 1 (as a window close ends it); both serve until the folder's stop file
// appears.
bool writeSignalNotingDoubles(const RunFolder &folder) {
    return writeProgram(folder.servicePath(), QByteArray("#!/bin/sh\n"
                                                         "echo $$ >\"$TEST_SERVICE_PID\"\n"
                                                         "trap 'echo TERM >>\"$TEST_SERVICE_SIGNALS\"; exit 0' TERM\n"
                                                         "echo \"listening on http://127.0.0.1:4321\"\n") +
                                                  kServesUntilStopped) &&
           writeProgram(folder.build() + "/src/bequora",
                        QByteArray("#!/bin/sh\n"
                                   "ulimit -c 0\n"
                                   "echo \"$TEST_RUN\" >>\"$TEST_APPLICATIONS\"\n"
                                   "if [ \"$TEST_CLOSES\" = 1 ]; then\n"
                                   "  trap 'echo TERM >>\"$TEST_APPLICATION_SIGNALS\"; exit 0' TERM\n"
                                   "else\n"
                                   "  trap 'echo TERM >>\"$TEST_APPLICATION_SIGNALS\"' TERM\n"
                                   "fi\n"
                                   "trap 'echo INT >>\"$TEST_APPLICATION_SIGNALS\"; trap - INT; kill -INT $$' INT\n"
                                   "trap 'echo QUIT >>\"$TEST_APPLICATION_SIGNALS\"; trap - QUIT; kill -QUIT $$' QUIT\n"
                                   "echo $$ >\"$TEST_APPLICATION_PID\"\n") +
                            kServesUntilStopped);
}

// The environment of a run in `folder` with writeSignalNotingDoubles()'s doubles.
QProcessEnvironment signalNotingEnvironment(const RunFolder &folder) {
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_SERVICE_PID", folder.path("service.pid"));
    env.insert("TEST_SERVICE_SIGNALS", folder.path("service.signals"));
    env.insert("TEST_APPLICATION_PID", folder.path("application.pid"));
    env.insert("TEST_APPLICATION_SIGNALS", folder.path("application.signals"));
    return env;
}

// The run's children once its application (writeSignalNotingDoubles()'s double) is
// open: its application and its service, one of each running. Empty, with why in
// `why`, when the run ended first or one of them is not there.
QList<SeenProcess> childrenOnceOpen(QProcess &run, const RunFolder &folder, QByteArray *why) {
    if (!QTest::qWaitFor(
            [&] { return !fileBytes(folder.path("application.pid")).isEmpty() || run.state() == QProcess::NotRunning; },
            60000)) {
        *why = "no application within a minute";
        return {};
    }
    if (run.state() != QProcess::Running) {
        *why = "the run ended: " + run.readAllStandardError();
        return {};
    }
    const QList<SeenProcess> children = childrenOf(run.processId());
    if (oneRuns(children, "/src/bequora") && oneRuns(children, "stand-in-service")) return children;
    *why = stillRunning(children);
    return {};
}

// Starts `run` of scripts/run in `folder` with `env` in a process group of its own, as a
// terminal's foreground job has (a signal to the group reaches the run, its application
// and its service at once), and gives its children once its application is open
// (childrenOnceOpen()).
QList<SeenProcess> startInItsOwnGroupOnceOpen(QProcess &run, const RunFolder &folder, const QProcessEnvironment &env,
                                              QByteArray *why) {
    run.setProcessEnvironment(env);
    run.setChildProcessModifier([] { ::setpgid(0, 0); });
    run.start(QStringLiteral("bash"), {folder.path("scripts/run")});
    return childrenOnceOpen(run, folder, why);
}

// The value of `field` ("RssAnon", "VmHWM") in /proc/PID/status, in KiB; -1 when it is not
// there.
qint64 statusKiB(qint64 pid, const QByteArray &field) {
    for (const QByteArray &line : fileBytes(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The memory the in-memory file of process `pid` named `name` (memfd_create) holds, in
// bytes (its blocks, not its length); -1 when it has none such open.
qint64 memoryFileBytes(qint64 pid, const QString &name) {
    std::error_code error;
    for (const auto &fd :
         std::filesystem::directory_iterator(QStringLiteral("/proc/%1/fd").arg(pid).toStdString(), error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.find("memfd:" + name.toStdString()) == std::string::npos) continue;
        struct stat info {};
        if (::stat(fd.path().c_str(), &info) == 0) return qint64(info.st_blocks) * 512;
    }
    return -1;
}

} // namespace

class RunScriptTest : public QObject {
    Q_OBJECT

private slots:
    void endsWithTheApplicationsStatus_data();
    void endsWithTheApplicationsStatus();
    void usesTheStandInAnotherRunStarted_data();
    void usesTheStandInAnotherRunStarted();
    void startsNothingWhileAStandInServesElsewhere_data();
    void startsNothingWhileAStandInServesElsewhere();
    void saysSoWhenAnotherStandInTookTheState();
    void buildsOnlyWhatItMust_data();
    void buildsOnlyWhatItMust();
    void aStandInOnAServedStateChangesNothing_data();
    void aStandInOnAServedStateChangesNothing();
    void showsAllTheServiceSaysAsItSaysIt();
    void signalsOnlyAServiceOfItsOwn_data();
    void signalsOnlyAServiceOfItsOwn();
    void saysWhenTheServiceDidNotStopAsAsked_data();
    void saysWhenTheServiceDidNotStopAsAsked();
    void saysHowTheServiceStoppedWhenTheGroupIsSignalled_data();
    void saysHowTheServiceStoppedWhenTheGroupIsSignalled();
    void closesTheApplicationWhenEndedByASignal_data();
    void closesTheApplicationWhenEndedByASignal();
    void passesItsSignalOnToTheApplication_data();
    void passesItsSignalOnToTheApplication();
    void aTerminalKeyEndsEverything_data();
    void aTerminalKeyEndsEverything();
    void leavesNothingWhenKilledOutright();
    void aSaveAfterTheGroupsSignalReachesTheService_data();
    void aSaveAfterTheGroupsSignalReachesTheService();
    void keepsLittleOfWhatAChattyServiceSays();
    void stopsItsServiceWhenEndedWhileBuilding_data();
    void stopsItsServiceWhenEndedWhileBuilding();
    void doesNotStartARefusedServiceAgain();
    void saysItselfHowAProcessOfItsEnded_data();
    void saysItselfHowAProcessOfItsEnded();
};

void RunScriptTest::endsWithTheApplicationsStatus_data() {
    QTest::addColumn<bool>("serviceStays");
    // The service says where it listens and ends while the run cannot look (it holds the
    // run until then), so that the run's first look finds it ended, its word said.
    QTest::addColumn<bool>("endsBeforeTheRunLooks");
    QTest::addColumn<int>("applicationStatus");
    QTest::newRow("service ended first, application closed normally") << false << false << 0;
    QTest::newRow("service ended first, application failed") << false << false << 3;
    QTest::newRow("service ended before the run looked, application closed normally") << false << true << 0;
    QTest::newRow("service ended before the run looked, application failed") << false << true << 3;
    QTest::newRow("service running, application closed normally") << true << false << 0;
    QTest::newRow("service running, application failed") << true << false << 3;
}

void RunScriptTest::endsWithTheApplicationsStatus() {
    QFETCH(bool, serviceStays);
    QFETCH(bool, endsBeforeTheRunLooks);
    QFETCH(int, applicationStatus);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QFile script(QStringLiteral(BEQUORA_RUN_SCRIPT));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString build = root.filePath(QStringLiteral("build"));
    const QString pidFile = root.filePath(QStringLiteral("service.pid"));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("scripts/run")), script.readAll()));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("scripts/install-deps")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("bin/cmake")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(placeSupervisor(build));
    const QByteArray ended =
        // Whether process $1 has ended: gone, or a zombie its parent has yet to reap.
        "ended() { ! kill -0 \"$1\" 2>/dev/null || grep -qs '^[0-9]* ([^)]*) Z' \"/proc/$1/stat\"; }\n";
    // The service says where it listens, then stays (until it is stopped, ending with 0 as
    // the real one does once it kept all) or ends at once.
    // Before the run looks: it stops the run (its parent) first, and a process of its own
    // lets the run go on once the service has ended.
    QVERIFY(writeProgram(build + QStringLiteral("/tools/stand-in-service/stand-in-service"),
                         "#!/bin/sh\n" + ended +
                             "echo $$ >\"$TEST_SERVICE_PID\"\n"
                             "if [ \"$TEST_BEFORE_THE_RUN_LOOKS\" = 1 ]; then\n"
                             "  kill -STOP $PPID\n"
                             "  (n=0; until ended $$ || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
                             "   kill -CONT $PPID) >/dev/null 2>&1 &\n"
                             "fi\n"
                             "echo \"listening on http://127.0.0.1:4321\"\n"
                             "[ \"$TEST_SERVICE_STAYS\" = 1 ] || exit 0\n"
                             "trap 'exit 0' TERM\n"
                             "sleep 60 & wait $!\n"));
    // The application ends with its status; where the service ends at once, only after it.
    QVERIFY(writeProgram(
        build + QStringLiteral("/src/bequora"),
        "#!/bin/sh\n" + ended +
            "if [ \"$TEST_SERVICE_STAYS\" != 1 ]; then\n"
            "  n=0; until [ -s \"$TEST_SERVICE_PID\" ] || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
            "  pid=$(cat \"$TEST_SERVICE_PID\")\n"
            "  n=0; until ended \"$pid\" || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
            "fi\n"
            "exit \"$TEST_APPLICATION_STATUS\"\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD_DIR"), build);
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));
    env.insert(QStringLiteral("TEST_SERVICE_STAYS"), serviceStays ? QStringLiteral("1") : QStringLiteral("0"));
    env.insert(QStringLiteral("TEST_SERVICE_PID"), pidFile);
    env.insert(QStringLiteral("TEST_BEFORE_THE_RUN_LOOKS"), endsBeforeTheRunLooks ? "1" : "0");
    env.insert(QStringLiteral("TEST_APPLICATION_STATUS"), QString::number(applicationStatus));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"), {root.filePath(QStringLiteral("scripts/run"))});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAllStandardOutput() + run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == applicationStatus, said.constData());
    QVERIFY2(said.contains("run: stand-in service at http://127.0.0.1:4321"), said.constData());
    // A service that ended by itself is said once, as it ended.
    if (endsBeforeTheRunLooks)
        QVERIFY2(said.count("run: the stand-in service ended before the application started (status 0)\n") == 1,
                 said.constData());
    QVERIFY2(said.count("run: the stand-in service ended") == (serviceStays ? 0 : 1), said.constData());

    if (serviceStays) {
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t service = pid_t(pid.readAll().trimmed().toInt());
        QVERIFY(service > 0);
        // Stopped by the script (its parent reaps it): gone within a moment.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(service, 0) != 0, 60000);
    }
}

void RunScriptTest::usesTheStandInAnotherRunStarted_data() {
    QTest::addColumn<int>("applicationStatus");
    QTest::newRow("application closed normally") << 0;
    QTest::newRow("application failed") << 3;
}

// A second run while the first run's application is open and its stand-in serves: the
// second starts no service, keeps the saved port, installs, configures and builds
// nothing, runs the application and ends with its status; the first run's service
// still serves afterwards, and the first run ends as usual.
void RunScriptTest::usesTheStandInAnotherRunStarted() {
    QFETCH(int, applicationStatus);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment firstEnv = folder.environment("first");
    firstEnv.insert("TEST_HOLD", folder.path("close-first"));
    const auto first = startRun(folder, firstEnv);
    QTRY_VERIFY_WITH_TIMEOUT(folder.applications().contains("first") || first->state() == QProcess::NotRunning, 60000);
    QVERIFY2(first->state() == QProcess::Running, first->readAllStandardError().constData());
    const QByteArray port = folder.savedPort();
    QCOMPARE(port, QByteArray::number(RunFolder::kFreePort) + '\n');
    const QByteArray address = "http://127.0.0.1:" + port.trimmed();

    QProcessEnvironment secondEnv = folder.environment("second");
    secondEnv.insert("TEST_APPLICATION_STATUS", QString::number(applicationStatus));
    const auto second = startRun(folder, secondEnv);
    QVERIFY(second->waitForFinished(60000));
    const QByteArray said = second->readAllStandardOutput() + second->readAllStandardError();
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QVERIFY2(second->exitCode() == applicationStatus, said.constData());
    QVERIFY2(said.contains("run: stand-in service at " + address), said.constData());
    QCOMPARE(folder.applications(), (QStringList{"first", "second"}));
    QCOMPARE(folder.serviceStarts().size(), 1);
    QCOMPARE(folder.savedPort(), port);
    QCOMPARE(folder.cmakeCalls("second"), QStringList());
    QCOMPARE(folder.installs(), QStringList{"first"});

    QCOMPARE(fileBytes(folder.lockFile()), "listening on " + address + '\n');
    QVERIFY(lockHeld(folder.lockFile()));
    QVERIFY(writeFile(folder.path("close-first"), {}));
    QVERIFY(first->waitForFinished(60000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
}

void RunScriptTest::startsNothingWhileAStandInServesElsewhere_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("serving on another port") << false << QByteArray("not on the saved port (4321)");
    QTest::newRow("not saying where it serves") << true << QByteArray("has not said where it listens");
}

// A stand-in (started by hand, say) holds the state's lock but serves on another port
// than the saved one, or never says where: the run ends non-zero with a message that
// names the state, and installs, configures, builds and starts nothing.
void RunScriptTest::startsNothingWhileAStandInServesElsewhere() {
    QFETCH(bool, silent);
    QFETCH(QByteArray, message);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QProcess holder;
    QProcessEnvironment env = folder.environment("holder");
    if (silent) env.insert("TEST_SILENT", "1");
    holder.setProcessEnvironment(env);
    holder.start(folder.servicePath(), {"--port", "5555", "--state", folder.state() + "/state.json"});
    auto stop = qScopeGuard([&] {
        folder.stop();
        holder.waitForFinished(60000);
    });
    // Running once Qt has seen it start (it may hold the lock before that, on a loaded
    // machine).
    QVERIFY(holder.waitForStarted(60000));
    QTRY_VERIFY_WITH_TIMEOUT(folder.serviceHoldsTheLock() || holder.state() == QProcess::NotRunning, 60000);
    if (!silent) QTRY_VERIFY_WITH_TIMEOUT(!fileBytes(folder.lockFile()).isEmpty(), 60000);
    QCOMPARE(holder.state(), QProcess::Running);

    const auto run = startRun(folder, folder.environment("run"));
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardOutput() + run->readAllStandardError();
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() != 0, said.constData());
    QVERIFY2(said.contains(message) && said.contains(folder.state().toUtf8()), said.constData());
    QCOMPARE(folder.serviceStarts().size(), 1);
    QCOMPARE(folder.applications(), QStringList());
    QCOMPARE(folder.cmakeCalls("run"), QStringList());
    QCOMPARE(folder.installs(), QStringList());
    QCOMPARE(folder.savedPort(), QByteArray("4321\n"));
    QCOMPARE(holder.state(), QProcess::Running);
}

// The stand-in this run starts finds the state served already (another run started one
// between this run's look and its start): the run says so and ends, trying no other
// port and starting no application.
void RunScriptTest::saysSoWhenAnotherStandInTookTheState() {
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_ANOTHER_WINS", "1");
    const auto run = startRun(folder, env);
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardOutput() + run->readAllStandardError();
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() != 0, said.constData());
    QVERIFY2(said.contains("another run started a stand-in on the state in " + folder.state().toUtf8()),
             said.constData());
    QVERIFY2(said.contains("stand-in-service: another stand-in serves the state"), said.constData());
    QCOMPARE(folder.serviceStarts().size(), 1);
    QCOMPARE(folder.applications(), QStringList());
    QCOMPARE(folder.savedPort(), QByteArray("4321\n"));
}

void RunScriptTest::buildsOnlyWhatItMust_data() {
    QTest::addColumn<int>("configuredPort"); // 0: the build folder is not configured
    QTest::addColumn<int>("savedPort");      // 0: none saved
    QTest::addColumn<int>("takenPort");      // where the service cannot listen; 0: none
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("servedPort");
    QTest::addColumn<QByteArray>("shown"); // besides the address, on the run's stderr
    const QString all = QStringLiteral("build run-supervisor stand-in-service bequora app");
    QTest::newRow("nothing to build") << 4321 << 4321 << 0 << QStringList{all} << 4321 << QByteArray();
    QTest::newRow("the address changed") << 5555 << 4321 << 0 << QStringList{"configure http://127.0.0.1:4321", all}
                                         << 4321 << QByteArray();
    QTest::newRow("not configured yet") << 0 << 4321 << 0 << QStringList{"configure new http://127.0.0.1:4321", all}
                                        << 4321 << QByteArray();
    // What the start on the saved port said is not lost with its log.
    QTest::newRow("the saved port taken")
        << 4321 << 4321 << 4321 << QStringList{all, "configure http://127.0.0.1:5555", "build bequora app"} << 5555
        << QByteArray("run: the stand-in service did not come up on the saved port 4321 (trying a free one); it said:\n"
                      "stand-in-service: cannot listen on 127.0.0.1:4321\n");
    QTest::newRow("the first run") << 0 << 0 << 0
                                   << QStringList{"configure new", "build run-supervisor stand-in-service",
                                                  "configure http://127.0.0.1:5555", "build bequora app"}
                                   << 5555 << QByteArray();
    // One the service would refuse (2) instead of failing to listen there: as none.
    QTest::newRow("a saved port that is no port")
        << 0 << 99999 << 0
        << QStringList{"configure new", "build run-supervisor stand-in-service", "configure http://127.0.0.1:5555",
                       "build bequora app"}
        << 5555 << QByteArray();
}

// What the run asks CMake: a configure only where the build folder is not configured or
// not for the service's address, and the builds in as few calls as the port allows.
void RunScriptTest::buildsOnlyWhatItMust() {
    QFETCH(int, configuredPort);
    QFETCH(int, savedPort);
    QFETCH(int, takenPort);
    QFETCH(QStringList, calls);
    QFETCH(int, servedPort);
    QFETCH(QByteArray, shown);
    RunFolder folder;
    QVERIFY(folder.isValid());
    if (configuredPort != 0) QVERIFY(folder.configureFor(configuredPort));
    if (savedPort != 0) QVERIFY(folder.savePort(savedPort));
    QProcessEnvironment env = folder.environment("run");
    if (takenPort != 0) env.insert("TEST_TAKEN_PORT", QString::number(takenPort));
    const auto run = startRun(folder, env);
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardOutput() + run->readAllStandardError();
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() == 0, said.constData());
    QCOMPARE(folder.cmakeCalls("run"), calls);
    QVERIFY2(said.contains("run: stand-in service at http://127.0.0.1:" + QByteArray::number(servedPort)),
             said.constData());
    QCOMPARE(folder.savedPort(), QByteArray::number(servedPort) + '\n');
    QCOMPARE(folder.applications(), QStringList{"run"});
    QVERIFY2(said.contains(shown), said.constData());
}

void RunScriptTest::aStandInOnAServedStateChangesNothing_data() {
    QTest::addColumn<bool>("holderKeepsTheKey");
    QTest::addColumn<bool>("onTheHoldersPort");
    QTest::newRow("started as the first was") << true << false;
    QTest::newRow("on the first's port") << true << true;
    QTest::newRow("asked to make a key file the first has not") << false << false;
}

// The real stand-in-service, started on a state that another serves: it ends at once,
// non-zero with the status that says so and a message naming the folder, and every
// file of the folder is as it was, byte for byte; the first serves on.
void RunScriptTest::aStandInOnAServedStateChangesNothing() {
    QFETCH(bool, holderKeepsTheKey);
    QFETCH(bool, onTheHoldersPort);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath("state.json");
    const QStringList keyOption{"--custodian-key", dir.filePath("custodian-key")};
    QProcess holder;
    holder.setProgram(QStringLiteral(STAND_IN_SERVICE_PROGRAM));
    holder.setArguments(QStringList{"--port", "0", "--state", state} + (holderKeepsTheKey ? keyOption : QStringList()));
    holder.start();
    auto stop = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(60000);
    });
    QByteArray line;
    while (!line.contains('\n') && holder.waitForReadyRead(60000)) line += holder.readAllStandardOutput();
    const auto listening = QRegularExpression("^listening on (http://127\\.0\\.0\\.1:(\\d+))\n$").match(line);
    QVERIFY2(listening.hasMatch(), (line + holder.readAllStandardError()).constData());

    // An account, so that the state file holds something.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(listening.captured(1) + "/v1/auth/register"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(network.post(
        request,
        QJsonDocument(QJsonObject{{"name", "Ada"}, {"email", "ada@example.com"}, {"password", "correct horse"}})
            .toJson()));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    const QMap<QString, QByteArray> before = filesUnder(dir.path());
    QVERIFY2(before.contains("state.json") && before.contains("state.lock") &&
                 before.contains("custodian-key") == holderKeepsTheKey,
             qPrintable(QStringList(before.keys()).join(' ')));

    QProcess second;
    second.setProgram(QStringLiteral(STAND_IN_SERVICE_PROGRAM));
    second.setArguments(QStringList{"--port", onTheHoldersPort ? listening.captured(2) : "0", "--state", state} +
                        keyOption);
    second.start();
    QVERIFY(second.waitForFinished(60000));
    const QByteArray said = second.readAllStandardError();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 3, said.constData());
    QVERIFY2(said.contains("another stand-in serves the state in \"" + dir.path().toUtf8() + "\""), said.constData());
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(filesUnder(dir.path()), before);
    QCOMPARE(holder.state(), QProcess::Running);
}

// A service that speaks after it started, while the application runs and as it is
// stopped: what it said as it started follows the line naming its address, once; its
// later line is on the run's stderr while the application is still open (held until the
// test has read it); its last words are there when the run ends, and its log is gone.
void RunScriptTest::showsAllTheServiceSaysAsItSaysIt() {
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeProgram(
        folder.servicePath(),
        QByteArray("#!/bin/sh\n"
                   "trap 'echo \"stand-in-service: said as it stopped\" >&2; exit 0' TERM\n"
                   "echo \"stand-in-service: said as it started\" >&2\n"
                   "echo \"listening on http://127.0.0.1:4321\"\n"
                   // Once the application runs.
                   "n=0; until [ -s \"$TEST_APPLICATIONS\" ] || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
                   "echo \"state: the state is not kept: said while the application ran\" >&2\n") +
            kServesUntilStopped));
    const QString temporary = folder.path("tmp");
    QVERIFY(QDir().mkpath(temporary));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_HOLD", folder.path("close"));
    env.insert("TMPDIR", temporary);
    const auto run = startRun(folder, env);
    // However the test ends, the application closes and the run ends.
    auto close = qScopeGuard([&] {
        writeFile(folder.path("close"), {});
        run->waitForFinished(60000);
    });

    QByteArray said;
    const auto readOn = [&] {
        said += run->readAllStandardError();
        return said;
    };
    const QByteArray whileRunning = "state: the state is not kept: said while the application ran\n";
    QTRY_VERIFY2_WITH_TIMEOUT(readOn().contains(whileRunning) || run->state() == QProcess::NotRunning, said.constData(),
                              60000);
    QVERIFY2(said.contains(whileRunning), said.constData());
    QCOMPARE(run->state(), QProcess::Running);
    QCOMPARE(folder.applications(), QStringList{"run"});
    const qsizetype address = said.indexOf("run: stand-in service at http://127.0.0.1:4321\n");
    const qsizetype started = said.indexOf("stand-in-service: said as it started\n");
    QVERIFY2(address >= 0 && started > address && said.indexOf(whileRunning) > started, said.constData());

    close.dismiss();
    QVERIFY(writeFile(folder.path("close"), {}));
    QVERIFY(run->waitForFinished(60000));
    readOn();
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() == 0, said.constData());
    QVERIFY2(said.indexOf("stand-in-service: said as it stopped\n") > said.indexOf(whileRunning), said.constData());
    QVERIFY2(said.count("stand-in-service: said as it started") == 1 && said.count(whileRunning) == 1 &&
                 said.count("said as it stopped") == 1,
             said.constData());
    QVERIFY2(!said.contains("listening on") && !said.contains("ended while"), said.constData());
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void RunScriptTest::signalsOnlyAServiceOfItsOwn_data() {
    QTest::addColumn<bool>("serviceEnds");    // the application kills it, and it is gone
    QTest::addColumn<bool>("anotherTakesIt"); // then a process of no run's takes its id
    QTest::newRow("running at the end: stopped") << false << false;
    QTest::newRow("ended while the application ran: not signalled") << true << false;
    QTest::newRow("ended and its id taken by another process: that one not signalled") << true << true;
}

// The run stops its service at the end only while the service is its own running
// process. Once the service has ended, its process id is free, and another process may
// have it when the application closes: in a private process namespace the application
// makes one take it (a process that notes each SIGTERM it gets), which no signal of the
// run's may reach (this row failed now and then when bash ran the application: a child
// of bash's took the ended application's id before bash asked for its status). The run
// says the service ended, with its status, and ends with 4: what the application did
// after that reached no service.
void RunScriptTest::signalsOnlyAServiceOfItsOwn() {
    QFETCH(bool, serviceEnds);
    QFETCH(bool, anotherTakesIt);
    if (anotherTakesIt) {
        const QString unusable = pidNamespaceUnusable();
        if (!unusable.isEmpty())
            QSKIP(qPrintable("no private process namespace with a settable next id here: " + unusable));
    }
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeProgram(folder.servicePath(), QByteArray("#!/bin/sh\n"
                                                          "echo $$ >\"$TEST_SERVICE_PID\"\n"
                                                          "trap 'echo TERM >>\"$TEST_SERVICE_SIGNALS\"; exit 0' TERM\n"
                                                          "echo \"listening on http://127.0.0.1:4321\"\n") +
                                                   kServesUntilStopped));
    QVERIFY(writeProgram(
        folder.build() + "/src/bequora",
        "#!/bin/sh\n"
        "echo \"$TEST_RUN\" >>\"$TEST_APPLICATIONS\"\n"
        "[ \"$TEST_SERVICE_ENDS\" = 1 ] || exit 0\n"
        "pid=$(cat \"$TEST_SERVICE_PID\")\n"
        "kill -KILL \"$pid\"\n"
        // Gone once the run has reaped it, as bash does as soon as it ends; and its id is
        // free for another once its process group (its own, the id its name) is empty too:
        // the double's last `sleep` has ended.
        "n=0; while { kill -0 \"$pid\" || kill -0 -\"$pid\"; } 2>/dev/null && [ $n -lt 6000 ]; do\n"
        "  sleep 0.01; n=$((n + 1))\n"
        "done\n"
        "[ \"$TEST_ANOTHER_TAKES_IT\" = 1 ] || exit 0\n"
        // The next process made takes the service's id (nothing is made in between): it
        // notes each SIGTERM and ends once the test has asked for its report.
        "echo $((pid - 1)) >/proc/sys/kernel/ns_last_pid\n"
        "bash -c 'trap \"echo TERM >>\\\"\\$TEST_OTHER_SIGNALS\\\"\" TERM\n"
        "  echo $$ >\"$TEST_OTHER_PID\"\n"
        "  n=0; until [ -e \"$TEST_REPORT\" ] || [ $n -ge 6000 ]; do sleep 0.05 & wait $!; n=$((n + 1)); done\n"
        "  echo end >>\"$TEST_OTHER_SIGNALS\"' &\n"
        "n=0; until [ -s \"$TEST_OTHER_PID\" ] || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
        "exit 0\n"));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_SERVICE_PID", folder.path("service.pid"));
    env.insert("TEST_SERVICE_SIGNALS", folder.path("service.signals"));
    env.insert("TEST_SERVICE_ENDS", serviceEnds ? "1" : "0");
    env.insert("TEST_ANOTHER_TAKES_IT", anotherTakesIt ? "1" : "0");
    env.insert("TEST_OTHER_PID", folder.path("other.pid"));
    env.insert("TEST_OTHER_SIGNALS", folder.path("other.signals"));
    env.insert("TEST_REPORT", folder.path("report"));
    QProcess run;
    run.setProcessEnvironment(env);
    if (anotherTakesIt) {
        // The namespace's first process runs the script, then asks the other process for
        // its report and waits for it (the namespace's processes end with its first).
        run.start(
            QStringLiteral("unshare"),
            {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "sh", "-c",
             "bash \"$1\"; status=$?\n"
             ": >\"$TEST_REPORT\"\n"
             "n=0; until grep -qs end \"$TEST_OTHER_SIGNALS\" || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
             "exit $status\n",
             "first", folder.path("scripts/run")});
    } else {
        run.start(QStringLiteral("bash"), {folder.path("scripts/run")});
    }
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAllStandardOutput() + run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == (serviceEnds ? 4 : 0), said.constData());
    QCOMPARE(folder.applications(), QStringList{"run"});
    const QByteArray service = fileBytes(folder.path("service.pid")).trimmed();
    QVERIFY2(service.toInt() > 0, said.constData());

    if (!serviceEnds) {
        QCOMPARE(fileBytes(folder.path("service.signals")), QByteArray("TERM\n"));
        QVERIFY2(!said.contains("ended while"), said.constData());
        return;
    }
    if (anotherTakesIt) {
        QCOMPARE(fileBytes(folder.path("other.pid")).trimmed(), service);
        QCOMPARE(fileBytes(folder.path("other.signals")), QByteArray("end\n"));
    }
    QVERIFY2(said.contains("run: the stand-in service ended while the application ran (status 137): nothing the "
                           "application changes from now on can be kept\n"),
             said.constData());
}

void RunScriptTest::saysWhenTheServiceDidNotStopAsAsked_data() {
    QTest::addColumn<QByteArray>("stop"); // what the service does at SIGTERM: ends with it, or "ignore"
    QTest::addColumn<int>("applicationStatus");
    QTest::addColumn<int>("runStatus");
    QTest::addColumn<QByteArray>("sentence"); // the run's line about the service; empty: none
    const QByteArray notKept =
        "run: the stand-in service stopped without keeping what this run changed (status 4; it said why above)\n";
    QTest::newRow("kept all") << QByteArray("0") << 0 << 0 << QByteArray();
    QTest::newRow("kept all, the application failed") << QByteArray("0") << 3 << 3 << QByteArray();
    QTest::newRow("did not keep all") << QByteArray("4") << 0 << 4 << notKept;
    QTest::newRow("did not keep all, the application failed") << QByteArray("4") << 3 << 3 << notKept;
    QTest::newRow("failed")
        << QByteArray("1") << 0 << 4
        << QByteArray("run: the stand-in service ended with status 1 as it was stopped: what this run changed may "
                      "not be kept\n");
    QTest::newRow("did not stop: killed")
        << QByteArray("ignore") << 0 << 4
        << QByteArray("run: the stand-in service did not stop within 5 s of being asked to (SIGTERM): it was killed, "
                      "and what this run changed may not be kept\n");
}

// The run stops its service once the application has closed. A service that does not end
// with 0 may not have kept what the run changed: one that says so (status 4, as the
// stand-in does when it cannot write its state), one that fails otherwise, and one that
// does not stop at all (it ignores SIGTERM; it must not hold the terminal, so the run
// waits a moment for its last words, then kills it) are each said in one line of the
// run's after their own words, and the run's status is not 0: the application's, or 4
// when the application's was 0. A service that kept all is said nothing of.
void RunScriptTest::saysWhenTheServiceDidNotStopAsAsked() {
    QFETCH(QByteArray, stop);
    QFETCH(int, applicationStatus);
    QFETCH(int, runStatus);
    QFETCH(QByteArray, sentence);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    const QByteArray ownWords = "stand-in-service: stopped without keeping what this run changed: cannot make a new "
                                "file beside \"state.json\"\n";
    QVERIFY(writeProgram(folder.servicePath(), QByteArray("#!/bin/sh\n"
                                                          "echo $$ >\"$TEST_SERVICE_PID\"\n"
                                                          "if [ \"$TEST_STOP_STATUS\" = ignore ]; then\n"
                                                          "  trap 'echo \"stand-in-service: not stopping\" >&2' TERM\n"
                                                          "else\n"
                                                          "  trap '[ \"$TEST_STOP_STATUS\" = 4 ] && printf \"%s\" "
                                                          "\"$TEST_OWN_WORDS\" >&2; exit \"$TEST_STOP_STATUS\"' TERM\n"
                                                          "fi\n"
                                                          "echo \"listening on http://127.0.0.1:4321\"\n") +
                                                   kServesUntilStopped));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_SERVICE_PID", folder.path("service.pid"));
    env.insert("TEST_STOP_STATUS", QString::fromLatin1(stop));
    env.insert("TEST_OWN_WORDS", QString::fromUtf8(ownWords));
    env.insert("TEST_APPLICATION_STATUS", QString::number(applicationStatus));
    const auto run = startRun(folder, env);
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardError();
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() == runStatus, said.constData());
    QCOMPARE(folder.applications(), QStringList{"run"});
    if (sentence.isEmpty()) {
        QVERIFY2(!said.contains("run: the stand-in service"), said.constData());
    } else {
        QVERIFY2(said.count(sentence) == 1 && said.count("run: the stand-in service") == 1, said.constData());
    }
    if (stop == "4") QVERIFY2(said.contains(ownWords + sentence), said.constData());
    if (stop == "ignore") {
        QVERIFY2(said.indexOf("stand-in-service: not stopping\n") < said.indexOf(sentence), said.constData());
        // Gone: killed and reaped by the run (its id is no process of this test's user's
        // now, or another one's: a process of that id is not the service if it is there).
        const QByteArray service = fileBytes(folder.path("service.pid")).trimmed();
        QVERIFY2(service.toInt() > 0, said.constData());
        const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(service) + QStringLiteral("/cmdline");
        QVERIFY2(!fileBytes(proc).contains("stand-in-service"), said.constData());
    }
}

void RunScriptTest::saysHowTheServiceStoppedWhenTheGroupIsSignalled_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("stopStatus"); // the service's at the signal
    QTest::addColumn<QByteArray>("sentence");
    QTest::newRow("a closed terminal (SIGHUP), all kept")
        << SIGHUP << 0
        << QByteArray("run: the stand-in service stopped with the run (SIGHUP) and kept what this run changed\n");
    QTest::newRow("a closed terminal (SIGHUP), not all kept")
        << SIGHUP << 4
        << QByteArray("run: the stand-in service stopped with the run (SIGHUP) without keeping what this run changed "
                      "(status 4; it said why above)\n");
    QTest::newRow("SIGTERM to the group, all kept")
        << SIGTERM << 0
        << QByteArray("run: the stand-in service stopped with the run (SIGTERM) and kept what this run changed\n");
    QTest::newRow("SIGTERM to the group, not all kept")
        << SIGTERM << 4
        << QByteArray("run: the stand-in service stopped with the run (SIGTERM) without keeping what this run changed "
                      "(status 4; it said why above)\n");
}

// The whole process group gets the signal (its terminal closed, or SIGTERM to the
// group): the application and the run get it, the service (in a group of its own) only
// the run's SIGTERM once the application has closed; the double would stop at either
// (and did, when the group's reached it). The run says once that the service stopped
// with it and whether it kept what the run changed (never that it "ended while the
// application ran"), bash adds no line of its own ("Hangup", "Terminated"), nothing of
// the run is left, and the run ends as the signal ends a process.
void RunScriptTest::saysHowTheServiceStoppedWhenTheGroupIsSignalled() {
    QFETCH(int, signal);
    QFETCH(int, stopStatus);
    QFETCH(QByteArray, sentence);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeSignalNotingDoubles(folder));
    QVERIFY(writeProgram(
        folder.servicePath(),
        QByteArray("#!/bin/sh\n"
                   "echo $$ >\"$TEST_SERVICE_PID\"\n"
                   "stop() {\n"
                   "  echo \"$1\" >>\"$TEST_SERVICE_SIGNALS\"\n"
                   "  [ \"$TEST_STOP_STATUS\" = 4 ] && echo 'stand-in-service: stopped without keeping what this run "
                   "changed: cannot make a new file beside \"state.json\"' >&2\n"
                   "  exit \"$TEST_STOP_STATUS\"\n"
                   "}\n"
                   "trap 'stop TERM' TERM\n"
                   "trap 'stop HUP' HUP\n"
                   "echo \"listening on http://127.0.0.1:4321\"\n") +
            kServesUntilStopped));
    QProcessEnvironment env = signalNotingEnvironment(folder);
    env.insert("TEST_CLOSES", "1");
    env.insert("TEST_STOP_STATUS", QString::number(stopStatus));
    QProcess run;
    QByteArray why;
    const QList<SeenProcess> children = startInItsOwnGroupOnceOpen(run, folder, env, &why);
    QVERIFY2(!children.isEmpty(), why.constData());

    QCOMPARE(::kill(-pid_t(run.processId()), signal), 0);
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAllStandardError();
    QVERIFY2(shellStatus(run) == 128 + signal, said.constData());
    QVERIFY2(said.count(sentence) == 1 && said.count("run: the stand-in service") == 1, said.constData());
    if (stopStatus == 4)
        QVERIFY2(said.indexOf("stand-in-service: stopped without") < said.indexOf(sentence), said.constData());
    QVERIFY2(!said.contains("did not close") && !kJobLine.match(QString::fromUtf8(said)).hasMatch(), said.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
}

void RunScriptTest::closesTheApplicationWhenEndedByASignal_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("closes"); // the application ends at SIGTERM
    QTest::newRow("SIGTERM") << SIGTERM << true;
    QTest::newRow("SIGHUP") << SIGHUP << true;
    QTest::newRow("SIGINT to the run alone") << SIGINT << true;
    QTest::newRow("SIGQUIT to the run alone") << SIGQUIT << true;
    QTest::newRow("SIGTERM, the application does not close: killed") << SIGTERM << false;
    QTest::newRow("SIGHUP, the application does not close: killed") << SIGHUP << false;
}

// The run alone gets the signal while the application is open (from a process manager,
// say): the application is asked to close by one SIGTERM, and one that has not closed
// within the bound is killed, the run saying so; the service is stopped; the run ends as
// the signal ends a process; and its application, its service and its log's follower,
// all three seen among its children before the signal, have ended.
void RunScriptTest::closesTheApplicationWhenEndedByASignal() {
    QFETCH(int, signal);
    QFETCH(bool, closes);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeSignalNotingDoubles(folder));
    QProcessEnvironment env = signalNotingEnvironment(folder);
    env.insert("TEST_CLOSES", closes ? "1" : "0");
    // Long enough for one that closes, on a loaded machine too.
    env.insert("BEQUORA_RUN_CLOSE_SECONDS", closes ? "60" : "3");
    const auto run = startRun(folder, env);
    QByteArray why;
    const QList<SeenProcess> children = childrenOnceOpen(*run, folder, &why);
    QVERIFY2(!children.isEmpty(), why.constData());

    QCOMPARE(::kill(pid_t(run->processId()), signal), 0);
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardError();
    QVERIFY2(shellStatus(*run) == 128 + signal, said.constData());
    QCOMPARE(fileBytes(folder.path("application.signals")), QByteArray("TERM\n"));
    QCOMPARE(fileBytes(folder.path("service.signals")), QByteArray("TERM\n"));
    const QByteArray killed =
        "run: the application did not close within 3 s of being asked to (SIGTERM): it was killed\n";
    QVERIFY2(said.contains(killed) == !closes, said.constData());
    QVERIFY2(!said.contains("ended while") && !kJobLine.match(QString::fromUtf8(said)).hasMatch(), said.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
}

void RunScriptTest::passesItsSignalOnToTheApplication_data() {
    QTest::addColumn<int>("signal");
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        QTest::addRow("SIG%s to the run alone", sigabbrev_np(signal)) << signal;
}

// The run asks its application to close with its own signal passed on (SIGTERM, queued
// with that signal as its value), so that the application can say why it closes: a
// double that sees a signal's value notes one request, passed on with the run's signal.
void RunScriptTest::passesItsSignalOnToTheApplication() {
    QFETCH(int, signal);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeSignalNotingDoubles(folder));
    QFile noting(QStringLiteral(PASSED_ON_NOTING_APPLICATION));
    QVERIFY(noting.open(QIODevice::ReadOnly));
    QVERIFY(writeProgram(folder.build() + "/src/bequora", noting.readAll()));
    const auto run = startRun(folder, signalNotingEnvironment(folder));
    QByteArray why;
    const QList<SeenProcess> children = childrenOnceOpen(*run, folder, &why);
    QVERIFY2(!children.isEmpty(), why.constData());

    QCOMPARE(::kill(pid_t(run->processId()), signal), 0);
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardError();
    QVERIFY2(shellStatus(*run) == 128 + signal, said.constData());
    QCOMPARE(fileBytes(folder.path("application.signals")),
             "TERM passed on: SIG" + QByteArray(sigabbrev_np(signal)) + '\n');
    QCOMPARE(fileBytes(folder.path("service.signals")), QByteArray("TERM\n"));
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
}

void RunScriptTest::aTerminalKeyEndsEverything_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Ctrl+C (SIGINT)") << SIGINT << QByteArray("INT");
    // The service once ignored it and was left running for good, holding the state.
    QTest::newRow("Ctrl+\\ (SIGQUIT)") << SIGQUIT << QByteArray("QUIT");
}

// Ctrl+C or Ctrl+\: SIGINT or SIGQUIT to the run's whole process group, as a terminal
// sends it. The application gets it itself (not a SIGTERM of the run's first) and ends at
// once; the service, which the terminal's keys never reach, is stopped by the run as
// asked (one SIGTERM), which says so once; nothing of the run is left, and it ends as the
// signal ends a process.
void RunScriptTest::aTerminalKeyEndsEverything() {
    QFETCH(int, signal);
    QFETCH(QByteArray, name);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeSignalNotingDoubles(folder));
    QProcessEnvironment env = signalNotingEnvironment(folder);
    env.insert("TEST_CLOSES", "0");
    QProcess run;
    QByteArray why;
    const QList<SeenProcess> children = startInItsOwnGroupOnceOpen(run, folder, env, &why);
    QVERIFY2(!children.isEmpty(), why.constData());

    QCOMPARE(::kill(-pid_t(run.processId()), signal), 0);
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAllStandardError();
    QVERIFY2(shellStatus(run) == 128 + signal, said.constData());
    QVERIFY2(fileBytes(folder.path("application.signals")).startsWith(name + '\n'),
             fileBytes(folder.path("application.signals")).constData());
    QCOMPARE(fileBytes(folder.path("service.signals")), QByteArray("TERM\n"));
    const QByteArray sentence =
        "run: the stand-in service stopped with the run (SIG" + name + ") and kept what this run changed\n";
    QVERIFY2(said.count(sentence) == 1 && said.count("run: the stand-in service") == 1, said.constData());
    QVERIFY2(!said.contains("did not close"), said.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
}

// The run killed outright (SIGKILL, as the out-of-memory killer ends a process): its
// application and its service learn that it is gone and end as at a stop -- each asked
// by one SIGTERM, the service's last write not cut short by a kill -- and nothing of the
// run is left. (Both were once left running, the service holding the state's lock for
// good, so that every later run found "another run's" service and built nothing.)
void RunScriptTest::leavesNothingWhenKilledOutright() {
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeSignalNotingDoubles(folder));
    QProcessEnvironment env = signalNotingEnvironment(folder);
    env.insert("TEST_CLOSES", "1");
    const auto run = startRun(folder, env);
    QByteArray why;
    const QList<SeenProcess> children = childrenOnceOpen(*run, folder, &why);
    QVERIFY2(!children.isEmpty(), why.constData());

    QCOMPARE(::kill(pid_t(run->processId()), SIGKILL), 0);
    QVERIFY(run->waitForFinished(60000));
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
    QCOMPARE(fileBytes(folder.path("service.signals")), QByteArray("TERM\n"));
    QCOMPARE(fileBytes(folder.path("application.signals")), QByteArray("TERM\n"));
}

void RunScriptTest::aSaveAfterTheGroupsSignalReachesTheService_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("a closed terminal (SIGHUP to the group)") << SIGHUP;
    QTest::newRow("SIGTERM to the group") << SIGTERM;
}

// A signal to the run's whole process group (its terminal closed) while the application
// is open: the application, asked to close, saves first (as a page with typed work does
// once its person answers "Keep editing" and saves), and that save reaches the service,
// which no signal of the group's reaches: the run stops it only once the application has
// ended, with one SIGTERM. (The service once got the group's signal too and stopped at
// once, so that the save failed and the typed work was lost.) The run says once that the
// service stopped with it and kept what the run changed, and ends as the signal ends a
// process, nothing of it left.
//
// The two record what happens in one file, in order: the application the signal it was
// asked to close by (the group's or the run's, whichever came first) and its close once
// saved, the service each save and each signal.
void RunScriptTest::aSaveAfterTheGroupsSignalReachesTheService() {
    QFETCH(int, signal);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(
        writeProgram(folder.servicePath(),
                     QByteArray("#!/bin/sh\n"
                                "trap 'echo \"service: TERM\" >>\"$TEST_EVENTS\"; exit 0' TERM\n"
                                "trap 'echo \"service: HUP\" >>\"$TEST_EVENTS\"; exit 0' HUP\n"
                                "echo \"listening on http://127.0.0.1:4321\"\n"
                                "n=0\n"
                                "while [ ! -e \"$TEST_STOP\" ] && [ -d \"${TEST_STOP%/*}\" ] && [ $n -lt 6000 ]; do\n"
                                "  if [ -e \"$TEST_SAVE\" ] && [ ! -e \"$TEST_SAVED\" ]; then\n"
                                "    echo \"service: saved\" >>\"$TEST_EVENTS\"; : >\"$TEST_SAVED\"\n"
                                "  fi\n"
                                "  sleep 0.05 & wait $! 2>/dev/null; n=$((n + 1))\n"
                                "done\n")));
    // Asked to close, it saves and waits for the service's answer (a minute at most),
    // then closes.
    QVERIFY(writeProgram(
        folder.build() + "/src/bequora",
        QByteArray("#!/bin/sh\n"
                   "echo \"$TEST_RUN\" >>\"$TEST_APPLICATIONS\"\n"
                   "close() {\n"
                   "  echo \"application: $1\" >>\"$TEST_EVENTS\"\n"
                   "  : >\"$TEST_SAVE\"\n"
                   "  n=0; until [ -e \"$TEST_SAVED\" ] || [ $n -ge 1200 ]; do sleep 0.05; n=$((n + 1)); done\n"
                   "  [ -e \"$TEST_SAVED\" ] && echo \"application: closed, saved\" >>\"$TEST_EVENTS\"\n"
                   "  exit 0\n"
                   "}\n"
                   "trap 'close HUP' HUP\n"
                   "trap 'close TERM' TERM\n"
                   "echo $$ >\"$TEST_APPLICATION_PID\"\n") +
            kServesUntilStopped));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_APPLICATION_PID", folder.path("application.pid"));
    env.insert("TEST_EVENTS", folder.path("events"));
    env.insert("TEST_SAVE", folder.path("save"));
    env.insert("TEST_SAVED", folder.path("saved"));
    env.insert("BEQUORA_RUN_CLOSE_SECONDS", "120"); // a loaded machine's save is not cut short
    QProcess run;
    QByteArray why;
    const QList<SeenProcess> children = startInItsOwnGroupOnceOpen(run, folder, env, &why);
    QVERIFY2(!children.isEmpty(), why.constData());

    QCOMPARE(::kill(-pid_t(run.processId()), signal), 0);
    QVERIFY(run.waitForFinished(180000));
    const QByteArray said = run.readAllStandardError();
    QVERIFY2(shellStatus(run) == 128 + signal, said.constData());
    const QStringList events = linesOf(folder.path("events"));
    QCOMPARE(events.filter(QRegularExpression("^service: ")), (QStringList{"service: saved", "service: TERM"}));
    QVERIFY2(events.indexOf("application: closed, saved") >= 0 &&
                 events.indexOf("application: closed, saved") < events.indexOf("service: TERM"),
             qPrintable(events.join('\n')));
    const QByteArray sentence = "run: the stand-in service stopped with the run (SIG" +
                                QByteArray(sigabbrev_np(signal)) + ") and kept what this run changed\n";
    QVERIFY2(said.count(sentence) == 1 && said.count("run: the stand-in service") == 1, said.constData());
    QVERIFY2(!said.contains("did not close") && !kJobLine.match(QString::fromUtf8(said)).hasMatch(), said.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
}

// A service that says 24 MiB while the application is open: the run shows all of it, and
// keeps little of it once shown -- what its own memory grew by (anonymous, and at its
// peak) and the memory of the in-memory file the service writes to stay far below what
// was said. (The run once kept all the service said, twice: in that file and in its own
// memory, for the run's whole life.)
void RunScriptTest::keepsLittleOfWhatAChattyServiceSays() {
    constexpr qint64 kSaid = 24 * 1024 * 1024;
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeProgram(
        folder.servicePath(),
        QByteArray("#!/bin/sh\n"
                   "trap 'exit 0' TERM\n"
                   "echo \"listening on http://127.0.0.1:4321\"\n"
                   "n=0; until [ -e \"$TEST_SPEAK\" ] || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
                   "yes 'stand-in-service: a line said again and again, which the run shows and lets go of' |\n"
                   "  head -c " +
                   QByteArray::number(kSaid) +
                   " >&2\n"
                   "echo 'stand-in-service: said it all' >&2\n") +
            kServesUntilStopped));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_HOLD", folder.path("close"));
    env.insert("TEST_SPEAK", folder.path("speak"));
    // A run built with AddressSanitizer would hold each chunk it let go of for a while,
    // to catch a use after its release: not here, where its memory is what is measured.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=0");
    const auto run = startRun(folder, env);
    auto close = qScopeGuard([&] {
        writeFile(folder.path("close"), {});
        run->waitForFinished(60000);
    });
    // What the run holds once its application is open, before the service speaks.
    QTRY_VERIFY_WITH_TIMEOUT(!folder.applications().isEmpty() || run->state() == QProcess::NotRunning, 60000);
    QVERIFY2(run->state() == QProcess::Running, run->readAllStandardError().constData());
    const qint64 pid = run->processId();
    const qint64 anonymousBefore = statusKiB(pid, "RssAnon");
    const qint64 residentBefore = statusKiB(pid, "VmRSS");
    QVERIFY2(anonymousBefore >= 0 && residentBefore >= 0, "the run's memory is not to be seen");
    QVERIFY(writeFile(folder.path("speak"), {}));

    qint64 shown = 0;
    QByteArray tail;
    const auto readOn = [&] {
        const QByteArray more = run->readAllStandardError();
        shown += more.size();
        tail = (tail + more).right(4096);
        return tail.contains("stand-in-service: said it all\n");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(readOn() || run->state() == QProcess::NotRunning, tail.constData(), 120000);
    QVERIFY2(readOn(), tail.constData());
    QVERIFY2(shown > kSaid, tail.constData());
    QCOMPARE(run->state(), QProcess::Running);

    const qint64 anonymous = statusKiB(pid, "RssAnon");
    const qint64 peak = statusKiB(pid, "VmHWM");
    const qint64 file = memoryFileBytes(pid, "stand-in-service");
    const QByteArray seen = QStringLiteral("the run: %1 KiB anonymous (%2 before), at its peak %3 KiB resident (%4 "
                                           "before); its service's file: %5 bytes")
                                .arg(anonymous)
                                .arg(anonymousBefore)
                                .arg(peak)
                                .arg(residentBefore)
                                .arg(file)
                                .toUtf8();
    qInfo("%s", seen.constData());
    QVERIFY2(anonymous >= 0 && peak >= 0 && file >= 0, seen.constData());
    QVERIFY2((anonymous - anonymousBefore) * 1024 < kSaid / 8, seen.constData());
    QVERIFY2((peak - residentBefore) * 1024 < kSaid / 4, seen.constData());
    QVERIFY2(file < kSaid / 8, seen.constData());

    close.dismiss();
    QVERIFY(writeFile(folder.path("close"), {}));
    QVERIFY(run->waitForFinished(60000));
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 0);
}

void RunScriptTest::stopsItsServiceWhenEndedWhileBuilding_data() {
    QTest::addColumn<int>("signal");
    // The build held: the application's, by the supervisor, once the service is up; or
    // the script's own first one, before any service.
    QTest::addColumn<bool>("scriptBuilds");
    for (const bool scriptBuilds : {false, true}) {
        const char *stage = scriptBuilds ? "the script's first build" : "the application's build";
        QTest::addRow("SIGTERM, %s", stage) << SIGTERM << scriptBuilds;
        QTest::addRow("SIGHUP, %s", stage) << SIGHUP << scriptBuilds;
        QTest::addRow("SIGINT to the run alone, %s", stage) << SIGINT << scriptBuilds;
        QTest::addRow("SIGQUIT to the run alone, %s", stage) << SIGQUIT << scriptBuilds;
    }
}

// The first run, ended by a signal while it builds: it ends at once as the signal ends
// a process, the service it started (if it had started one) ended with it, no
// application is started, and the build is left to finish. SIGINT sent to the script
// alone while it waited for its build was once lost: the run went on to start all.
void RunScriptTest::stopsItsServiceWhenEndedWhileBuilding() {
    QFETCH(int, signal);
    QFETCH(bool, scriptBuilds);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_BUILD_HOLD", folder.path("built"));
    env.insert("TEST_BUILD_PID", folder.path("build.pid"));
    if (scriptBuilds) env.insert("TEST_BUILD_HOLD_TARGETS", "run-supervisor stand-in-service");
    const auto run = startRun(folder, env);
    auto finishBuild = qScopeGuard([&] { writeFile(folder.path("built"), {}); });
    QTRY_VERIFY_WITH_TIMEOUT(!fileBytes(folder.path("build.pid")).isEmpty() || run->state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(run->state() == QProcess::Running, run->readAllStandardError().constData());
    QList<SeenProcess> children = childrenOf(run->processId());
    const QByteArray build = fileBytes(folder.path("build.pid")).trimmed();
    children.removeIf([&](const SeenProcess &process) { return QByteArray::number(process.pid) == build; });
    QVERIFY2(oneRuns(children, "stand-in-service") != scriptBuilds, stillRunning(children).constData());

    QCOMPARE(::kill(pid_t(run->processId()), signal), 0);
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardError();
    QVERIFY2(shellStatus(*run) == 128 + signal, said.constData());
    QVERIFY2(::kill(pid_t(build.toInt()), 0) == 0, "the build was ended with the run");
    QCOMPARE(folder.applications(), QStringList());
    QCOMPARE(folder.serviceStarts().size(), scriptBuilds ? 0 : 1);
    QVERIFY2(!said.contains("ended before") && !kJobLine.match(QString::fromUtf8(said)).hasMatch(), said.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(stillRunning(children).isEmpty(), stillRunning(children).constData(), 60000);
}

// A service that refuses to start for a reason no port changes (its key file cannot be
// read: status 2) is started once, not again on a free port; what it said is shown
// once, and the run ends non-zero without the application, the saved port kept.
void RunScriptTest::doesNotStartARefusedServiceAgain() {
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    QVERIFY(writeProgram(folder.servicePath(),
                         "#!/bin/sh\n"
                         "echo \"start $$\" >>\"$TEST_SERVICES\"\n"
                         "echo 'stand-in-service: cannot read or make the custodian key file \"key\"' >&2\n"
                         "exit 2\n"));
    const auto run = startRun(folder, folder.environment("run"));
    QVERIFY(run->waitForFinished(60000));
    const QByteArray said = run->readAllStandardOutput() + run->readAllStandardError();
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() != 0, said.constData());
    QCOMPARE(folder.serviceStarts().size(), 1);
    QVERIFY2(said.count("cannot read or make the custodian key file") == 1 &&
                 said.contains("run: the stand-in service did not start\n") && !said.contains("trying a free one"),
             said.constData());
    QCOMPARE(folder.applications(), QStringList());
    QCOMPARE(folder.savedPort(), QByteArray("4321\n"));
}

void RunScriptTest::saysItselfHowAProcessOfItsEnded_data() {
    QTest::addColumn<QByteArray>("ends");   // "service" or "application"
    QTest::addColumn<QByteArray>("signal"); // what ends it
    QTest::addColumn<int>("applicationStatus");
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<int>("status"); // the run's
    // Gone under the application, the service keeps nothing the application does after:
    // the run does not end with 0, and a failed application's status stays.
    const QByteArray lost = ": nothing the application changes from now on can be kept\n";
    QTest::newRow("the service killed while the application ran")
        << QByteArray("service") << QByteArray("KILL") << 0
        << "run: the stand-in service ended while the application ran (status 137)" + lost << 4;
    QTest::newRow("the service crashed while the application ran")
        << QByteArray("service") << QByteArray("SEGV") << 0
        << "run: the stand-in service ended while the application ran (status 139)" + lost << 4;
    QTest::newRow("the service crashed while the application ran, the application failed")
        << QByteArray("service") << QByteArray("SEGV") << 3
        << "run: the stand-in service ended while the application ran (status 139)" + lost << 3;
    // Stopped by someone else, it could not keep what the run changed (its status 4).
    QTest::newRow("the service stopped without keeping while the application ran")
        << QByteArray("service") << QByteArray("TERM") << 0
        << QByteArray("run: the stand-in service ended while the application ran (status 4), without keeping what "
                      "this run changed\n")
        << 4;
    QTest::newRow("the application killed")
        << QByteArray("application") << QByteArray("KILL") << 0
        << QByteArray("run: the application ended by signal KILL (status 137)\n") << 137;
    QTest::newRow("the application crashed")
        << QByteArray("application") << QByteArray("SEGV") << 0
        << QByteArray("run: the application ended by signal SEGV (status 139)\n") << 139;
}

// The service or the application ended by a signal no one asked of the run (the
// out-of-memory killer's, a fault's, another's SIGTERM): the run says so in its own
// sentence, once, and bash adds no line of its own about the job; the run ends with the
// application's status, or 4 when that was 0 and the service ended with another status.
void RunScriptTest::saysItselfHowAProcessOfItsEnded() {
    QFETCH(QByteArray, ends);
    QFETCH(QByteArray, signal);
    QFETCH(int, applicationStatus);
    QFETCH(QByteArray, sentence);
    QFETCH(int, status);
    RunFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.savePort(4321));
    QVERIFY(folder.configureFor(4321));
    // No core file of a crash.
    QVERIFY(
        writeProgram(folder.servicePath(),
                     QByteArray("#!/bin/sh\n"
                                "ulimit -c 0\n"
                                "echo $$ >\"$TEST_SERVICE_PID\"\n"
                                "if [ \"$TEST_SIGNAL\" = TERM ]; then trap 'exit 4' TERM; else trap 'exit 0' TERM; fi\n"
                                "echo \"listening on http://127.0.0.1:4321\"\n") +
                         kServesUntilStopped));
    QVERIFY(
        writeProgram(folder.build() + "/src/bequora",
                     "#!/bin/sh\n"
                     "ulimit -c 0\n"
                     "echo \"$TEST_RUN\" >>\"$TEST_APPLICATIONS\"\n"
                     "[ \"$TEST_ENDS\" = application ] && kill -\"$TEST_SIGNAL\" $$\n"
                     "pid=$(cat \"$TEST_SERVICE_PID\")\n"
                     "kill -\"$TEST_SIGNAL\" \"$pid\"\n"
                     // Gone once the run has reaped it, as bash does as soon as it ends.
                     "n=0; while kill -0 \"$pid\" 2>/dev/null && [ $n -lt 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
                     "exit \"$TEST_APPLICATION_STATUS\"\n"));
    QProcessEnvironment env = folder.environment("run");
    env.insert("TEST_APPLICATION_STATUS", QString::number(applicationStatus));
    env.insert("TEST_SERVICE_PID", folder.path("service.pid"));
    env.insert("TEST_ENDS", QString::fromLatin1(ends));
    env.insert("TEST_SIGNAL", QString::fromLatin1(signal));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(folder.path("."));
    run.start(QStringLiteral("bash"), {folder.path("scripts/run")});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAllStandardOutput() + run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == status, said.constData());
    QCOMPARE(folder.applications(), QStringList{"run"});
    QVERIFY2(said.count(sentence) == 1, said.constData());
    QVERIFY2(!kJobLine.match(QString::fromUtf8(said)).hasMatch(), said.constData());
}

QTEST_GUILESS_MAIN(RunScriptTest)
#include "tst_run_script.moc"
