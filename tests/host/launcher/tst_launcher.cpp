// The shipped launcher, started as scripts/run starts it, with a small probe preloaded
// into its process (module_probe.cpp):
//  - every module that ships beside it loads into its process: a module that leaves a
//    symbol to a library the launcher's process does not have ends the process at its
//    first use, which tests that link the libraries themselves never see;
//  - a window manager's close request ends it, promptly and with status 0, whoever
//    uses it: a first run (the tester-number screen), an untracked run, an enrolled
//    tester's run against the study routes of the stand-in, signed out and signed in;
//  - a capsule whose "Seal Capsule" was pressed right before the close is in the store
//    the next start opens;
//  - a memory saved while the service (the host the launcher was built for, played
//    over https by a fake service here) never answers: the close ends the launcher at
//    once, and the next start lists the memory once;
//  - SIGTERM or SIGHUP (also SIGTERM again as the launcher closes) sent while a memory is
//    being saved and the service never answers ends the launcher as the window's close
//    does: with status 0, its window's socket and its picture folder gone, said in one
//    line, and the next start opens the store at once and lists the memory once; sent
//    while a start waits for the store another run holds, it ends that start at once with
//    status 0, never showing a window; sent while a page holds typing, it asks first as
//    the close does;
//  - a signal that the process which started the launcher passed on (SIGTERM queued with
//    the signal it got, as scripts/run passes its own on) is said once, with its cause,
//    and the launcher ends with status 0; one sent with kill, queued by another process or
//    with a value that names no signal is said as a bare SIGTERM;
//  - SIGHUP and SIGTERM passing SIGHUP on (a closed terminal), in either order, while a
//    page holds typing: one close, said once and asked once; after the person's "Keep
//    editing" (a press of the mouse or of Escape) the next pair is a new close, said again;
//  - a second launcher started while the first still ends waits for the store and opens
//    its window; a store held for good, or one whose folder is a file, is said in the
//    window in the program's words, and its close ends the launcher with status 1;
//  - a second launcher started while the first has its window open brings that window
//    forward and ends at once with status 0, for either product;
//  - with typing in a page, the close asks first: "Keep editing" keeps the window and
//    the launcher running, "Discard" on the next close ends it with status 0;
//  - on an X server of its own without a window manager, the first screen's field has
//    the keyboard;
//  - a short clip records and plays back through its own media module. That part needs
//    the private sound server of with-pulse.sh and runs only as the CTest test
//    launcher_sound_tests (BEQUORA_LAUNCHER_SOUND set), which reports itself skipped
//    where no server can start; nothing else here is ever skipped.

#include "core/local_storage.h"
#include "launcher_run.h"
#include "platform/boxstore/box.h"
#include "platform/securestore/file_secure_store.h"
#include "platform/securestore/secure_store.h"
#include "platform/service_slot.h"
#include "support/run_task.h"
#include "support/tone_wav.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcherrun;
using testsupport::toneWav;

namespace {

// What a start says while it waits for the store that another run holds.
constexpr char kWaitingForTheStore[] = "is held by another run of the application; waiting for it";

// Why this machine gives the launcher no microphone, or empty.
QString soundProblem() {
    const QString noPulse = qEnvironmentVariable("BEQUORA_TEST_NO_PULSE");
    if (!noPulse.isEmpty()) return noPulse;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("BEQUORA_TEST_PULSE_SINK"))
        return QStringLiteral("no private PulseAudio server (run through tests/app/core/recorder/with-pulse.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
        return QStringLiteral("paplay is not installed");
    return {};
}

// A signed-in person's run in `home` (made here; the walkthrough seen, the file secure
// store) whose window the probe closes in its `close` mode; none when the home could
// not be set up (the test has failed then).
std::optional<Run> runSignedIn(const QString &home, const QString &close, const QStringList &args = {}) {
    const std::optional<QProcessEnvironment> env = signedInEnvironment(home, close);
    if (!env) return std::nullopt;
    Run run = runLauncher(*env, args);
    qInfo("launcher: exit %d, %lld ms after the close\n%s", run.exitCode, run.closeToEndMs,
          qPrintable(run.lines.join(u'\n')));
    return run;
}

// An X server of its own (Xvfb, without a window manager, as a bare display is) for as
// long as it lives, on a free display that it picks; `display` stays empty, with
// `problem` saying why, when it did not start. Its screen is larger than two launcher
// windows at their place, so that the pointer (at its middle) lies over neither.
struct OwnDisplay {
    explicit OwnDisplay(const QString &folder) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            problem = QStringLiteral("Xvfb is not installed");
            return;
        }
        // Xvfb writes the display's number once it takes connections.
        const QString displayFile = QDir(folder).filePath(QStringLiteral("display"));
        QFile::remove(displayFile); // an earlier server's
        xvfb.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("exec Xvfb -displayfd 3 -screen 0 2800x1800x24 -nolisten tcp 3>\"$1\""),
                    QStringLiteral("sh"), displayFile});
        if (!xvfb.waitForStarted(10000)) {
            problem = QStringLiteral("Xvfb did not start");
            return;
        }
        // Until it says which display it took (a minute at most: a loaded machine is slow to
        // start a server).
        const bool said = QTest::qWaitFor(
            [&] {
                QFile file(displayFile);
                if (file.open(QIODevice::ReadOnly)) display = QString::fromLatin1(file.readAll()).trimmed();
                return !display.isEmpty() || xvfb.state() != QProcess::Running;
            },
            60000);
        if (!said || display.isEmpty())
            problem =
                QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(xvfb.readAllStandardError()).left(300);
    }
    ~OwnDisplay() {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000)) {
            xvfb.kill();
            xvfb.waitForFinished(5000);
        }
    }
    // A launcher's environment `env` on this display, under Qt's X11 platform.
    void use(QProcessEnvironment &env) const {
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The launcher's leak check is the other runs': these use the X client libraries.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    }

    QProcess xvfb;
    QString display;
    QString problem;
};

// The lines a running launcher has said so far.
QStringList linesOf(const QByteArray &out) { return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts); }

// The lines in which the launcher said that it closes, in order.
QStringList closingLines(const QByteArray &errors) {
    return linesOf(errors).filter(QStringLiteral(": closing as the window's close does"));
}

// What the launcher says of a close that the process which started it passed on.
QString passedOnLine(const QString &signal) {
    return QStringLiteral("bequora: %1, passed on by the process that started it: closing as the window's close does")
        .arg(signal);
}

// Queues SIGTERM to `to` with `signal` as its value, as scripts/run passes an end signal
// it got on to the launcher it started; true when it was sent.
bool passOn(pid_t to, int signal) {
    sigval value{};
    value.sival_int = signal;
    return ::sigqueue(to, SIGTERM, value) == 0;
}

// The same from a process of its own, which did not start the launcher; true when it was
// sent.
bool passOnFromAnotherProcess(pid_t to, int signal) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) _exit(passOn(to, signal) ? 0 : 1); // signal-safe calls only, in the copy
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyShippedModuleLoads_data();
    void everyShippedModuleLoads();
    void aCloseRequestEndsTheLauncher_data();
    void aCloseRequestEndsTheLauncher();
    void aCapsuleSealedRightBeforeTheCloseIsKept();
    void aCloseWithTypedWorkAsksFirst();
    void aCloseWhileTheServiceHangsEndsAtOnce_data();
    void aCloseWhileTheServiceHangsEndsAtOnce();
    void anEndSignalClosesTheLauncherAsTheWindowsCloseDoes_data();
    void anEndSignalClosesTheLauncherAsTheWindowsCloseDoes();
    void anEndSignalDuringTheStartEndsIt_data();
    void anEndSignalDuringTheStartEndsIt();
    void anEndSignalWithTypedWorkAsksFirst();
    void aSignalPassedOnIsSaidWithItsCause_data();
    void aSignalPassedOnIsSaidWithItsCause();
    void aCloseIsSaidOnceUntilThePersonAnswers_data();
    void aCloseIsSaidOnceUntilThePersonAnswers();
    void aSecondLauncherStartedWhileTheFirstEndsOpensItsWindow();
    void aSecondLauncherBringsTheOpenWindowForward_data();
    void aSecondLauncherBringsTheOpenWindowForward();
    void twoLaunchersStartedTogetherOpenOneWindow();
    void aStartAfterAnUncleanEndOpensAtOnce_data();
    void aStartAfterAnUncleanEndOpensAtOnce();
    void theWindowBroughtForwardTakesTheKeyboardWithTheStartsStartupId_data();
    void theWindowBroughtForwardTakesTheKeyboardWithTheStartsStartupId();
    void aStoreThatCannotBeOpenedIsSaidInAWindow_data();
    void aStoreThatCannotBeOpenedIsSaidInAWindow();
    void theFirstScreensFieldHasTheKeyboardOnABareDisplay();
    void recordsAndPlaysThroughTheModule();

private:
    QTemporaryDir m_dir;
    std::optional<Run> m_modules; // the run that loads every module, made once
};

void LauncherTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(BEQUORA_LAUNCHER)).isExecutable(), BEQUORA_LAUNCHER);
}

void LauncherTest::everyShippedModuleLoads_data() {
    QTest::addColumn<QString>("file");
    for (const QString &file : QStringLiteral(BEQUORA_SHIPPED_MODULE_FILES).split(u';', Qt::SkipEmptyParts))
        QTest::newRow(qPrintable(file)) << file;
}

void LauncherTest::everyShippedModuleLoads() {
    QFETCH(QString, file);
    if (!m_modules) {
        QProcessEnvironment env = launcherEnvironment(m_dir.filePath(QStringLiteral("modules")));
        env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
        m_modules = runLauncher(env);
        qInfo("launcher: exit %d\n%s", m_modules->exitCode, qPrintable(m_modules->lines.join(u'\n')));
    }
    // The process ended by itself after the probe's last step, not by a crash or a
    // symbol the dynamic linker could not find.
    QVERIFY2(m_modules->lines.filter(QStringLiteral("probe: done")).size() == 1, m_modules->finding().constData());
    const QString prefix = QStringLiteral("module %1: ").arg(file);
    const QStringList lines = m_modules->lines.filter(prefix);
    QVERIFY2(lines.size() == 1, qPrintable(file + QStringLiteral(" was not probed")));
    QCOMPARE(lines.first(), prefix + QStringLiteral("loaded"));
    QVERIFY2(m_modules->exitCode == 0, m_modules->finding().constData());
}

void LauncherTest::aCloseRequestEndsTheLauncher_data() {
    QTest::addColumn<QString>("who");
    QTest::newRow("a first run: the tester-number screen") << "first run";
    QTest::newRow("an untracked run") << "untracked";
    QTest::newRow("an enrolled tester, signed out") << "tester";
    QTest::newRow("an enrolled tester, signed in") << "tester signed in";
}

void LauncherTest::aCloseRequestEndsTheLauncher() {
    QFETCH(QString, who);
    const QString home = m_dir.filePath(who).replace(u' ', u'-');
    QVERIFY(QDir().mkpath(home));
    standin::FakeService study; // the stand-in, with its study routes
    const bool tester = who.startsWith(QLatin1String("tester"));
    if (who != QLatin1String("first run")) {
        QJsonObject secrets{{"beta_prompt_seen", "true"}};
        if (tester) {
            secrets.insert("beta_tester_id", "JOZ-BTA-AB12");
            secrets.insert("beta_api_base_url", study.origin());
        }
        QVERIFY(writeSecrets(home, secrets));
    }
    if (who.endsWith(QLatin1String("signed in"))) signIn(home);

    QProcessEnvironment env = launcherEnvironment(home);
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), tester ? QStringLiteral("tracker") : QStringLiteral("window"));
    const Run run = runLauncher(env);
    qInfo("launcher: exit %d, %lld ms after the close\n%s", run.exitCode, run.closeToEndMs,
          qPrintable(run.lines.join(u'\n')));

    QVERIFY2(run.lines.contains(QStringLiteral("close: requested")), run.finding().constData());
    QVERIFY2(run.ended, "the launcher did not end after its window was closed");
    QVERIFY2(run.closeToEndMs <= kEndWithinMs, qPrintable(QString::number(run.closeToEndMs)));
    QVERIFY2(run.exitCode == 0, run.finding().constData());
    if (tester) QCOMPARE(study.count("GET", QStringLiteral("/api/v1/beta/testers/check")), 1);
}

// A person signed in to the memories product seals a capsule and closes the window at
// once: the launcher ends promptly, and the next start finds the capsule whole.
void LauncherTest::aCapsuleSealedRightBeforeTheCloseIsKept() {
    const QString home = m_dir.filePath(QStringLiteral("seal-then-close"));
    const std::optional<Run> ran =
        runSignedIn(home, QStringLiteral("seal"), {QStringLiteral("--product"), QStringLiteral("kestrune")});
    QVERIFY(ran);
    const Run &run = *ran;
    QVERIFY2(run.lines.contains(QStringLiteral("seal: pressed")), qPrintable(run.lines.join(u'\n')));
    QVERIFY2(run.lines.contains(QStringLiteral("close: requested")), run.finding().constData());
    QVERIFY2(run.ended, "the launcher did not end after its window was closed");
    QVERIFY2(run.closeToEndMs <= kEndWithinMs, qPrintable(QString::number(run.closeToEndMs)));
    QVERIFY2(run.exitCode == 0, run.finding().constData());

    auto store =
        std::make_shared<platform::FileSecureStore>(QDir(home).filePath(QStringLiteral(".local/share/bequora/secure")));
    platform::ScopedService<platform::SecureStore> scoped(store);
    testsupport::runTask(LocalStorage::init(QDir(home).filePath(QStringLiteral("Documents"))));
    const auto closeStore = qScopeGuard([] { LocalStorage::resetForTests(); });
    const QJsonArray capsules = LocalStorage::getCapsules().toArray();
    QCOMPARE(capsules.size(), 1);
    const QJsonObject capsule = capsules.first().toObject();
    QCOMPARE(capsule.value(QStringLiteral("title")), QJsonValue(QStringLiteral("Sealed at the close")));
    const QString id = capsule.value(QStringLiteral("id")).toString();
    QVERIFY(!testsupport::runTask(LocalStorage::readCapsuleFile(id)).isEmpty());
    // The capsule's key is an entry of the signed-in person's.
    QVERIFY(
        testsupport::runTask(store->read(LocalStorage::secretName(QStringLiteral("capsule_key.") + id))).has_value());
}

// A signed-in person's typing in the journal: the window's close asks first, and the
// launcher goes on after "Keep editing" with the window open and the typing in place;
// the next close, answered "Discard", ends it with status 0.
void LauncherTest::aCloseWithTypedWorkAsksFirst() {
    const std::optional<Run> ran = runSignedIn(m_dir.filePath(QStringLiteral("typed")), QStringLiteral("typed"));
    QVERIFY(ran);
    const Run &run = *ran;
    QCOMPARE(run.lines.filter(QStringLiteral("close: ")),
             (QStringList{"close: asked", "close: kept", "close: requested"}));
    QVERIFY2(run.ended, "the launcher did not end after its window was closed");
    QVERIFY2(run.closeToEndMs <= kEndWithinMs, qPrintable(QString::number(run.closeToEndMs)));
    QVERIFY2(run.exitCode == 0, run.finding().constData());
}

void LauncherTest::aCloseWhileTheServiceHangsEndsAtOnce_data() {
    QTest::addColumn<bool>("taken");
    QTest::newRow("the service never takes it") << false;
    QTest::newRow("the service takes it, its answer never comes") << true;
}

// A person of the memories product saves a memory while the service accepts the request
// and never answers, and closes the window: the launcher ends at once, not after the
// request's time-outs, and the next start lists the memory once, whether the service
// took it (its copy then comes from the service) or not (kept on this device).
void LauncherTest::aCloseWhileTheServiceHangsEndsAtOnce() {
    QFETCH(bool, taken);
    const QString home = m_dir.filePath(taken ? QStringLiteral("hang-taken") : QStringLiteral("hang"));
    QVERIFY(QDir().mkpath(home));
    HttpsService service(home);
    standin::FakeService &fake = service.fake;
    const QString memories = QStringLiteral("/v1/memories/");
    QProcessEnvironment env = launcherEnvironment(home);
    const Run run = runClosingWhileTheServiceHangs(home, service, taken, env);
    qInfo("launcher: exit %d, %lld ms after the close\n%s", run.exitCode, run.closeToEndMs,
          qPrintable(run.lines.join(u'\n')));
    QVERIFY2(run.lines.contains(QStringLiteral("memory: saving")), qPrintable(run.lines.join(u'\n')));
    QCOMPARE(fake.count("POST", memories), 1);
    QVERIFY2(run.lines.contains(QStringLiteral("close: requested")), run.finding().constData());
    QVERIFY2(run.ended, "the launcher did not end after its window was closed");
    // Far from the request's own time-outs (10 s to connect, 30 s to answer): the end
    // waited for the device, not the service. How long it takes is bench_startup's
    // figure (close_while_service_hangs_ms, held under 2 s), not a bound of this test.
    QVERIFY2(run.closeToEndMs <= kEndWithinMs, qPrintable(QString::number(run.closeToEndMs)));
    QVERIFY2(run.exitCode == 0, run.finding().constData());

    // The next start, the service answering again.
    fake.clearScripts();
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("memories"));
    const Run next = runLauncher(env, {QStringLiteral("--product"), QStringLiteral("kestrune")});
    qInfo("next start: exit %d\n%s", next.exitCode, qPrintable(next.lines.join(u'\n')));
    QVERIFY2(next.exitCode == 0, next.finding().constData());
    QCOMPARE(next.lines.filter(QStringLiteral("memories: ")), QStringList{QStringLiteral("memories: 1")});
    const QStringList listed = next.lines.filter(QStringLiteral("memory: "));
    QCOMPARE(listed.size(), 1);
    QVERIFY2(listed.first().contains(QStringLiteral("Kept at the close")), qPrintable(listed.first()));
    // The service's copy where it took it; else the one kept here.
    QCOMPARE(listed.first().contains(QStringLiteral("On this device only")), !taken);
}

void LauncherTest::anEndSignalClosesTheLauncherAsTheWindowsCloseDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("again");     // once the launcher said it closes
    QTest::addColumn<QString>("folder"); // short, as the socket's path in it must be
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << "sig-term";
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << "sig-hup";
    QTest::newRow("SIGTERM, and again as it closes") << int(SIGTERM) << true << "sig-term-2";
}

// SIGTERM or SIGHUP (as scripts/run passes on its own, a session's end or a terminal's
// hang-up sends it) sent to the launcher while a memory is being saved, the service
// never answering: the launcher ends as when its window is closed, with status 0, after
// its end ran -- its window's socket for later starts removed, its picture folder
// removed by its owner, the memory written -- and the next start opens the store at once
// and lists the memory once, kept on this device. A second signal while the first one's
// close runs does not cut it short, and is the same close: the launcher says it closes
// once.
void LauncherTest::anEndSignalClosesTheLauncherAsTheWindowsCloseDoes() {
    QFETCH(int, signal);
    QFETCH(bool, again);
    QFETCH(QString, folder);
    const QString home = m_dir.filePath(folder);
    const QDir temporary(QDir(home).filePath(QStringLiteral("tmp")));
    QVERIFY(temporary.mkpath(QStringLiteral(".")));
    HttpsService service(home);
    QProcessEnvironment env = launcherEnvironment(home);
    env.insert(QStringLiteral("TMPDIR"), temporary.path()); // where its picture folder is made
    const QDir runtime(env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    const auto sockets = [&runtime] {
        return runtime.entryList({QStringLiteral("bequora-window-*")}, QDir::System | QDir::Files | QDir::Hidden);
    };
    const auto folders = [&temporary] { return temporary.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden); };
    // What the running launcher had made when the signal went.
    QStringList socketsBefore;
    QStringList foldersBefore;
    bool sent = false;
    bool sentAgain = false;
    const Run run = runClosingWhileTheServiceHangs(home, service, false, env, [&](QProcess &launcher) {
        socketsBefore = sockets();
        foldersBefore = folders();
        const auto pid = pid_t(launcher.processId());
        sent = ::kill(pid, signal) == 0;
        if (!again) return;
        // The second once the launcher has taken the first and closes, while it still runs.
        const auto closing = [&launcher] {
            return errorsSoFar(launcher).contains(": closing as the window's close does");
        };
        if (!QTest::qWaitFor([&] { return closing() || launcher.state() != QProcess::Running; }, 60000)) return;
        sentAgain = closing() && launcher.state() == QProcess::Running && ::kill(pid, signal) == 0;
    });
    qInfo("launcher: exit %d\n%s\n%s", run.exitCode, qPrintable(run.lines.join(u'\n')), run.errors.constData());
    QVERIFY2(run.lines.contains(QStringLiteral("memory: saving")), qPrintable(run.lines.join(u'\n')));
    QCOMPARE(service.fake.count("POST", QStringLiteral("/v1/memories/")), 1);
    QVERIFY(sent);
    QCOMPARE(sentAgain, again);
    QCOMPARE(socketsBefore.size(), 1);
    QCOMPARE(foldersBefore.size(), 1);
    QVERIFY2(run.ended, "the launcher did not end after the signal");
    QVERIFY2(run.exitCode == 0, run.finding().constData()); // ended by itself, as a close ends it
    QVERIFY2(!run.lines.contains(QStringLiteral("close: requested")), "the probe closed the window, not the signal");
    QVERIFY2(run.errors.contains(signal == SIGHUP ? "bequora: SIGHUP: closing" : "bequora: SIGTERM: closing"),
             run.errors.constData());
    QCOMPARE(closingLines(run.errors).size(), 1); // one close, one line
    QCOMPARE(sockets(), QStringList{});
    QCOMPARE(folders(), QStringList{});

    // The next start, the service answering again.
    service.fake.clearScripts();
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("memories"));
    const Run next = runLauncher(env, {QStringLiteral("--product"), QStringLiteral("kestrune")});
    qInfo("next start: exit %d\n%s", next.exitCode, qPrintable(next.lines.join(u'\n')));
    QVERIFY2(next.exitCode == 0, next.finding().constData());
    QVERIFY2(!next.errors.contains("waiting for it"), next.errors.constData()); // the store was let go of
    QCOMPARE(next.lines.filter(QStringLiteral("memories: ")), QStringList{QStringLiteral("memories: 1")});
    const QStringList listed = next.lines.filter(QStringLiteral("memory: "));
    QCOMPARE(listed.size(), 1);
    QVERIFY2(listed.first().contains(QStringLiteral("Kept at the close")), qPrintable(listed.first()));
    QVERIFY2(listed.first().contains(QStringLiteral("On this device only")), qPrintable(listed.first()));
}

void LauncherTest::anEndSignalDuringTheStartEndsIt_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A start waiting for the store that another run holds (its window not shown yet) is
// sent SIGTERM or SIGHUP: it ends there, with status 0, without waiting the store's wait
// out and showing that the store is in use (its probe would then close that window, and
// it would end with status 1).
void LauncherTest::anEndSignalDuringTheStartEndsIt() {
    QFETCH(int, signal);
    const QString home = m_dir.filePath(signal == SIGHUP ? QStringLiteral("start-hup") : QStringLiteral("start-term"));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(writeSecrets(home, QJsonObject{{"beta_prompt_seen", "true"}}));
    const std::unique_ptr<platform::boxstore::Box> held =
        platform::boxstore::Box::open(QDir(home).filePath(QStringLiteral("Documents")), QStringLiteral("adoption"));
    QProcessEnvironment env = launcherEnvironment(home);
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("window"));

    RunningLauncher starting(env);
    QVERIFY(starting.started());
    const auto said = [&starting] { return errorsSoFar(starting.process); };
    QVERIFY2(QTest::qWaitFor(
                 [&] { return said().contains(kWaitingForTheStore) || starting.process.state() != QProcess::Running; },
                 120000),
             said().constData());
    QVERIFY2(starting.process.state() == QProcess::Running, said().constData());
    QCOMPARE(::kill(pid_t(starting.process.processId()), signal), 0);
    QVERIFY(QTest::qWaitFor([&] { return starting.process.state() == QProcess::NotRunning; }, 60000));
    const QByteArray errors = said();
    qInfo("launcher: exit %d\n%s%s", starting.process.exitCode(), starting.out.constData(), errors.constData());
    QCOMPARE(starting.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(starting.process.exitCode(), 0);
    QVERIFY2(!starting.out.contains("close: "), starting.out.constData()); // no window showed
    QVERIFY2(!errors.contains("start-up failed"), errors.constData());
}

// A signed-in person's typing in the journal, and SIGTERM sent while the page holds it
// (right after the probe's first close was answered "Keep editing"): the signal's close
// asks first, as the window's close does, and the window stays with the typing in place;
// the probe's next close, answered "Discard", ends the launcher with status 0.
void LauncherTest::anEndSignalWithTypedWorkAsksFirst() {
    const std::optional<QProcessEnvironment> env =
        signedInEnvironment(m_dir.filePath(QStringLiteral("typed-term")), QStringLiteral("typed"));
    QVERIFY(env);
    RunningLauncher typing(*env);
    QVERIFY(typing.started());
    QProcess &launcher = typing.process;
    QVERIFY2(QTest::qWaitFor([&] { return typing.out.contains("close: ") || launcher.state() != QProcess::Running; },
                             120000),
             typing.out.constData());
    QVERIFY2(typing.out.contains("close: asked"), typing.out.constData());
    QCOMPARE(::kill(pid_t(launcher.processId()), SIGTERM), 0);
    QVERIFY(QTest::qWaitFor([&] { return launcher.state() == QProcess::NotRunning; }, 60000));
    const QByteArray errors = launcher.readAllStandardError();
    qInfo("launcher: exit %d\n%s\n%s", launcher.exitCode(), typing.out.constData(), errors.constData());
    QVERIFY2(errors.contains("bequora: SIGTERM: closing"), errors.constData());
    // Kept after the signal: the launcher went on to the probe's next close.
    QCOMPARE(linesOf(typing.out).filter(QStringLiteral("close: ")),
             (QStringList{"close: asked", "close: kept", "close: requested"}));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
}

void LauncherTest::aSignalPassedOnIsSaidWithItsCause_data() {
    QTest::addColumn<QString>("how"); // "passed on": queued by the test, the launcher's parent;
                                      // "kill": sent by the test with kill; "another process":
                                      // queued by a process that did not start the launcher
    QTest::addColumn<int>("value");   // the value queued with SIGTERM
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("folder"); // short, as the socket's path in it must be
    const QString bare = QStringLiteral("bequora: SIGTERM: closing as the window's close does");
    QTest::newRow("SIGINT passed on") << "passed on" << int(SIGINT) << passedOnLine(QStringLiteral("SIGINT"))
                                      << "pass-int";
    QTest::newRow("SIGQUIT passed on") << "passed on" << int(SIGQUIT) << passedOnLine(QStringLiteral("SIGQUIT"))
                                       << "pass-quit";
    QTest::newRow("another signal passed on, by its number")
        << "passed on" << int(SIGUSR1) << passedOnLine(QStringLiteral("signal %1").arg(SIGUSR1)) << "pass-usr1";
    QTest::newRow("sent with kill by the process that started it") << "kill" << 0 << bare << "pass-kill";
    QTest::newRow("queued by another process") << "another process" << int(SIGINT) << bare << "pass-other";
    QTest::newRow("queued with a value that names no signal") << "passed on" << 0 << bare << "pass-none";
}

// scripts/run, told to end itself (a SIGINT sent to it alone, say), passes its signal on
// to the launcher it started: the launcher closes as the window's close does, ends with
// status 0 as at a close, and says so once, with the cause. A request that is not such
// -- sent with kill, queued by a process that did not start the launcher, or queued with
// a value that names no signal -- is said as the bare SIGTERM it is.
void LauncherTest::aSignalPassedOnIsSaidWithItsCause() {
    QFETCH(QString, how);
    QFETCH(int, value);
    QFETCH(QString, said);
    QFETCH(QString, folder);
    const std::optional<QProcessEnvironment> env =
        signedInEnvironment(m_dir.filePath(folder), QStringLiteral("keyboard"));
    QVERIFY(env);
    RunningLauncher running(*env);
    QVERIFY(running.started());
    QProcess &launcher = running.process;
    // Its window is open (the probe then says where the keyboard is).
    QVERIFY2(QTest::qWaitFor(
                 [&] { return running.out.contains("keyboard: ") || launcher.state() != QProcess::Running; }, 120000),
             running.out.constData());
    QVERIFY2(launcher.state() == QProcess::Running, running.out.constData());
    const auto pid = pid_t(launcher.processId());
    if (how == QLatin1String("kill")) QCOMPARE(::kill(pid, SIGTERM), 0);
    else if (how == QLatin1String("another process")) QVERIFY(passOnFromAnotherProcess(pid, value));
    else QVERIFY(passOn(pid, value));
    QVERIFY(QTest::qWaitFor([&] { return launcher.state() == QProcess::NotRunning; }, 60000));
    const QByteArray errors = launcher.readAllStandardError();
    qInfo("launcher: exit %d\n%s\n%s", launcher.exitCode(), running.out.constData(), errors.constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY2(!running.out.contains("close: "), "the probe closed the window, not the signal");
    QCOMPARE(closingLines(errors), QStringList{said});
}

void LauncherTest::aCloseIsSaidOnceUntilThePersonAnswers_data() {
    QTest::addColumn<bool>("passedOnFirst"); // SIGTERM passing SIGHUP on comes first, then SIGHUP
    QTest::addColumn<QString>("answer");     // the probe's word for "Keep editing"
    QTest::addColumn<QString>("folder");     // short, as the socket's path in it must be
    QTest::newRow("SIGHUP, then SIGHUP passed on; kept with the mouse") << false << "keep with the mouse"
                                                                        << "once-hm";
    QTest::newRow("SIGHUP passed on, then SIGHUP; kept with the mouse") << true << "keep with the mouse"
                                                                        << "once-pm";
    QTest::newRow("SIGHUP, then SIGHUP passed on; kept with Escape") << false << "keep with Escape"
                                                                     << "once-he";
    QTest::newRow("SIGHUP passed on, then SIGHUP; kept with Escape") << true << "keep with Escape"
                                                                     << "once-pe";
}

// A closed terminal, or a signal to the run's whole process group, while a page holds
// typing: the launcher gets SIGHUP itself and, from scripts/run, SIGTERM passing the
// run's SIGHUP on, in either order. The first is said and asks first, as the window's
// close does; the second comes while that question is before the person and is the same
// close: it says nothing, and asks the close again, which the question holds. Once the
// person has answered "Keep editing" (a press of the mouse on it, or of Escape, as the
// window system delivers a person's press), the next pair is a new close: its first is
// said again and asks again, its second says nothing. "Discard" then ends the launcher
// with status 0.
void LauncherTest::aCloseIsSaidOnceUntilThePersonAnswers() {
    QFETCH(bool, passedOnFirst);
    QFETCH(QString, answer);
    QFETCH(QString, folder);
    const std::optional<QProcessEnvironment> env =
        signedInEnvironment(m_dir.filePath(folder), QStringLiteral("answer"));
    QVERIFY(env);
    RunningLauncher typing(*env);
    QVERIFY(typing.started());
    QProcess &launcher = typing.process;
    const auto pid = pid_t(launcher.processId());
    const auto running = [&launcher] { return launcher.state() == QProcess::Running; };
    const auto said = [&typing](const char *line) { return linesOf(typing.out).count(QString::fromLatin1(line)); };
    const auto send = [pid](bool passedOn) { return passedOn ? passOn(pid, SIGHUP) : ::kill(pid, SIGHUP) == 0; };
    const QString first = passedOnFirst ? passedOnLine(QStringLiteral("SIGHUP"))
                                        : QStringLiteral("bequora: SIGHUP: closing as the window's close does");
    QVERIFY2(QTest::qWaitFor([&] { return typing.out.contains("typing: done") || !running(); }, 120000),
             typing.out.constData());
    QVERIFY2(running(), typing.out.constData());

    for (int close = 1; close <= 2; ++close) {
        // The first of the pair: said, and the question shows.
        QVERIFY(send(passedOnFirst));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (said("close: asked") == close &&
                                 closingLines(errorsSoFar(launcher)).size() == close) ||
                                !running();
                     },
                     60000),
                 qPrintable(typing.out + errorsSoFar(launcher)));
        QCOMPARE(closingLines(errorsSoFar(launcher)).constLast(), first);
        // The second while it shows: the close is asked again (it reaches the window, which
        // the question holds), and nothing more is said.
        const qsizetype closes = said("window: close");
        QVERIFY(send(!passedOnFirst));
        QVERIFY2(QTest::qWaitFor([&] { return said("window: close") > closes || !running(); }, 60000),
                 qPrintable(typing.out + errorsSoFar(launcher)));
        QVERIFY2(running(), errorsSoFar(launcher).constData());
        QCOMPARE(said("close: asked"), close); // the same question
        QCOMPARE(closingLines(errorsSoFar(launcher)).size(), close);
        if (close == 2) break;
        // The person's answer.
        launcher.write(answer.toUtf8() + '\n');
        QVERIFY2(QTest::qWaitFor([&] { return said("close: kept") == 1 || !running(); }, 60000),
                 typing.out.constData());
    }
    launcher.write("discard\n");
    QVERIFY(QTest::qWaitFor([&] { return !running(); }, 60000));
    const QByteArray errors = launcher.readAllStandardError();
    qInfo("launcher: exit %d\n%s\n%s", launcher.exitCode(), typing.out.constData(), errors.constData());
    QCOMPARE(closingLines(errors), (QStringList{first, first}));
    QCOMPARE(linesOf(typing.out).filter(QStringLiteral("close: ")),
             (QStringList{"close: asked", "close: kept", "close: asked", "close: requested"}));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
}

// A second launcher started while the first is still ending (it holds the store until
// the test has seen the second wait for it, as an end with writes to finish does) waits
// for the store and opens its window, rather than fail.
void LauncherTest::aSecondLauncherStartedWhileTheFirstEndsOpensItsWindow() {
    const std::optional<QProcessEnvironment> signedIn =
        signedInEnvironment(m_dir.filePath(QStringLiteral("overlap")), QStringLiteral("window"));
    QVERIFY(signedIn);
    QProcessEnvironment env = *signedIn;
    QProcessEnvironment holdingEnd = env;
    holdingEnd.insert(QStringLiteral("BEQUORA_PROBE_HOLD_END"), QStringLiteral("1"));

    RunningLauncher running(holdingEnd);
    QVERIFY(running.started());
    QProcess &first = running.process;
    const QByteArray &firstOut = running.out;
    QVERIFY2(QTest::qWaitFor([&] { return firstOut.contains("close: requested"); }, 120000), firstOut.constData());

    // The first lets go of the store once the second waits for it.
    bool released = false;
    const Run second = runLauncher(env, {}, 120000, [&](QProcess &launcher) {
        if (released) return;
        if (!errorsSoFar(launcher).contains(kWaitingForTheStore)) return;
        released = true;
        first.write("go\n");
    });
    QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 60000));
    qInfo("second launcher: exit %d\n%s", second.exitCode, qPrintable(second.lines.join(u'\n')));
    QVERIFY2(released, second.errors.constData()); // it met the first still ending, and waited
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(second.lines.contains(QStringLiteral("close: requested")), second.finding().constData());
    QVERIFY2(second.exitCode == 0, second.finding().constData());
}

void LauncherTest::aSecondLauncherBringsTheOpenWindowForward_data() {
    QTest::addColumn<QStringList>("firstArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said"); // the snack bar of the first's window
    // The home's folder: short, as the socket's path in it must be.
    QTest::addColumn<QString>("folder");
    const QStringList kestrune{QStringLiteral("--product"), QStringLiteral("kestrune")};
    QTest::newRow("Bequora") << QStringList{} << QStringList{} << "none"
                             << "forward-Bequora";
    QTest::newRow("Kestrune") << kestrune << kestrune << "none"
                              << "forward-Kestrune";
    QTest::newRow("Kestrune asked while Bequora is open")
        << QStringList{} << kestrune << "Bequora \u2014 Calmera is open. Kestrune can be started once you close it."
        << "forward-kb";
    QTest::newRow("Bequora asked while Kestrune is open")
        << kestrune << QStringList{} << "Kestrune is open. Bequora \u2014 Calmera can be started once you close it."
        << "forward-bk";
}

// A second launcher started while the first has its window open (minimised behind
// another window): the first's window is shown and active again, and the second ends
// with status 0, without a window of its own and without waiting for the store the first
// holds (well under the start's 8 s wait for it; the bound leaves a slow machine its
// few seconds to start a launcher). The two products keep their data in the same
// folder and cannot run on it at once: a start of the other product brings the open
// one forward too, whose window then says which product is open and that the other can
// be started once it is closed.
void LauncherTest::aSecondLauncherBringsTheOpenWindowForward() {
    QFETCH(QStringList, firstArgs);
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QFETCH(QString, folder);
    const QString home = m_dir.filePath(folder);
    QVERIFY(QDir().mkpath(home));
    QVERIFY(writeSecrets(home, QJsonObject{{"beta_prompt_seen", "true"}}));
    if (QTest::currentTestFailed()) return;
    QProcessEnvironment env = launcherEnvironment(home);
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    QProcessEnvironment raising = env;
    raising.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("raise"));
    // Should the second open a window of its own, its probe closes it (and says so).
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("window"));

    RunningLauncher running(raising, firstArgs);
    QVERIFY(running.started());
    QProcess &first = running.process;
    const QByteArray &firstOut = running.out;
    QVERIFY2(QTest::qWaitFor([&] { return firstOut.contains("window: "); }, 120000), firstOut.constData());
    QVERIFY2(firstOut.contains("window: minimised"), firstOut.constData());

    QElapsedTimer clock;
    clock.start();
    const Run second = runLauncher(env, args, 60000);
    const qint64 secondMs = clock.elapsed();
    qInfo("second launcher: exit %d after %lld ms\n%s%s", second.exitCode, secondMs,
          qPrintable(second.lines.join(u'\n')), second.errors.constData());
    QVERIFY2(QTest::qWaitFor([&] { return firstOut.contains("snack bar: "); }, 120000), firstOut.constData());
    QVERIFY2(firstOut.contains("window: brought forward"), firstOut.constData());
    QCOMPARE(linesOf(firstOut).filter(QStringLiteral("snack bar: ")),
             QStringList{QStringLiteral("snack bar: ") + said});
    QVERIFY2(second.ended, "the second launcher did not end");
    QVERIFY2(second.exitCode == 0, second.finding().constData());
    QVERIFY2(second.errors.contains("was already open; it was brought forward"), second.errors.constData());
    QVERIFY2(!second.lines.contains(QStringLiteral("close: requested")), "the second opened a window of its own");
    QVERIFY2(!second.errors.contains("waiting for it"), second.errors.constData()); // not for the store
    QVERIFY2(secondMs < 6000, qPrintable(QString::number(secondMs)));

    // The first goes on, and ends as usual on its close.
    first.write("close\n");
    QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 60000));
    QVERIFY2(firstOut.contains("close: requested"), firstOut.constData());
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

// Two launchers started together on the same data (a double-click): one takes the store
// before the other, and its window does not listen yet when the other first asks for it
// (the first is held right before it listens until the other has been seen waiting for
// the store), so that the other waits for the store; while it waits it asks again, and
// once the first's window listens, that window comes forward and the other ends with
// status 0, without a window of its own (rather than show, 8 s later, that the store is
// in use).
void LauncherTest::twoLaunchersStartedTogetherOpenOneWindow() {
    const std::optional<QProcessEnvironment> signedIn =
        signedInEnvironment(m_dir.filePath(QStringLiteral("double-start")), QStringLiteral("keyboard"));
    QVERIFY(signedIn);
    // Either says where the keyboard is once it has a window, until the test's "close".
    QProcessEnvironment env = *signedIn;
    QProcessEnvironment holding = env;
    holding.insert(QStringLiteral("BEQUORA_PROBE_HOLD_LISTEN"), QStringLiteral("1"));

    RunningLauncher one(holding);
    QVERIFY(one.started());
    QVERIFY2(QTest::qWaitFor(
                 [&] { return one.out.contains("listen: held") || one.process.state() != QProcess::Running; }, 120000),
             one.out.constData());
    QVERIFY2(one.out.contains("listen: held"), one.out.constData());
    RunningLauncher other(env);
    QVERIFY(other.started());
    // The first goes on to listen once the other waits for the store it holds.
    const auto otherSaid = [&other] { return errorsSoFar(other.process); };
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return otherSaid().contains(kWaitingForTheStore) || other.process.state() != QProcess::Running; },
            120000),
        otherSaid().constData());
    QVERIFY2(otherSaid().contains("waiting for it"), otherSaid().constData());
    one.process.write("go\n");
    const auto shows = [](const RunningLauncher &l) { return l.out.contains("keyboard: "); };
    const auto ended = [](const RunningLauncher &l) { return l.process.state() == QProcess::NotRunning; };
    // One window, and the other launcher gone; a second window fails at once.
    const bool settled = QTest::qWaitFor(
        [&] {
            return (shows(one) && shows(other)) || (shows(one) && ended(other)) || (shows(other) && ended(one)) ||
                   (ended(one) && ended(other));
        },
        120000);
    Q_UNUSED(settled); // what it came to is checked below
    RunningLauncher &opened = shows(one) ? one : other;
    RunningLauncher &gaveWay = shows(one) ? other : one;
    const QByteArray gaveWayErrors = gaveWay.process.readAllStandardError();
    qInfo("the launcher with the window:\n%s\nthe other:\n%s%s", opened.out.constData(), gaveWay.out.constData(),
          gaveWayErrors.constData());
    QVERIFY2(shows(opened), "no window opened");
    QVERIFY2(!shows(gaveWay), "both launchers opened a window");
    QVERIFY2(ended(gaveWay), "the second launcher did not end");
    QCOMPARE(gaveWay.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(gaveWay.process.exitCode() == 0, gaveWayErrors.constData());
    QVERIFY2(gaveWayErrors.contains("was already open; it was brought forward"), gaveWayErrors.constData());
    QVERIFY2(!gaveWay.out.contains("close: "), gaveWay.out.constData()); // no window of its own, nor a failure's

    opened.process.write("close\n");
    QVERIFY(QTest::qWaitFor([&] { return ended(opened); }, 60000));
    QVERIFY2(opened.out.contains("close: requested"), opened.out.constData());
    QCOMPARE(opened.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(opened.process.exitCode(), 0);
}

void LauncherTest::aStartAfterAnUncleanEndOpensAtOnce_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("folder"); // short, as the socket's path in it must be
    QTest::newRow("killed") << int(SIGKILL) << "unclean-kill";
    QTest::newRow("interrupted") << int(SIGINT) << "unclean-int";
}

// A run ended without closing (killed, or interrupted as Ctrl+C in a terminal ends it)
// leaves its window's socket behind in the runtime folder. The next start on the same
// data finds that nothing listens there and opens its window at once, without spending
// the patience it keeps for a run that takes the question and says nothing; its window
// then listens in the dead run's place, so that a start after it brings it forward.
void LauncherTest::aStartAfterAnUncleanEndOpensAtOnce() {
    QFETCH(int, signal);
    QFETCH(QString, folder);
    const std::optional<QProcessEnvironment> signedIn =
        signedInEnvironment(m_dir.filePath(folder), QStringLiteral("keyboard"));
    QVERIFY(signedIn);
    QProcessEnvironment env = *signedIn;
    const QDir runtime(env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    const auto sockets = [&runtime] {
        return runtime.entryList({QStringLiteral("bequora-window-*")}, QDir::System | QDir::Files | QDir::Hidden);
    };
    const auto shows = [](const RunningLauncher &l) { return l.out.contains("keyboard: "); };

    {
        RunningLauncher dead(env);
        QVERIFY(dead.started());
        // Its window is open and listens.
        QVERIFY2(QTest::qWaitFor(
                     [&] { return (shows(dead) && !sockets().isEmpty()) || dead.process.state() != QProcess::Running; },
                     120000),
                 dead.out.constData());
        QVERIFY2(shows(dead) && sockets().size() == 1, dead.out.constData());
        QCOMPARE(::kill(pid_t(dead.process.processId()), signal), 0);
        QVERIFY(QTest::qWaitFor([&] { return dead.process.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(dead.process.exitStatus(), QProcess::CrashExit);
    }
    const QStringList left = sockets();
    QCOMPARE(left.size(), 1); // the dead run's, in place
    const QString socketPath = runtime.filePath(left.first());
    // Which socket file it is: its inode and when it was made (an inode may be reused).
    const auto made = [&socketPath] {
        struct stat status {};
        if (::stat(QFile::encodeName(socketPath).constData(), &status) != 0) return QString();
        return QStringLiteral("%1 %2.%3").arg(status.st_ino).arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
    };
    const QString deadOnes = made();
    QVERIFY(!deadOnes.isEmpty());

    RunningLauncher next(env);
    QVERIFY(next.started());
    const auto nextSaid = [&next] { return errorsSoFar(next.process); };
    QVERIFY2(QTest::qWaitFor([&] { return shows(next) || next.process.state() != QProcess::Running; }, 120000),
             nextSaid().constData());
    QVERIFY2(shows(next), nextSaid().constData());
    // It found nothing listening on the socket and went on at once, never waiting for an
    // answer from it.
    QVERIFY2(nextSaid().contains("Nothing listens on the socket of this data"), nextSaid().constData());
    QVERIFY2(!nextSaid().contains("did not answer"), nextSaid().constData());

    // Its window listens now: a later start brings it forward and ends.
    QProcessEnvironment later = env;
    later.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("window"));
    // (Once it listens, the socket is one of its own in the dead run's place.)
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QString now = made();
            return !now.isEmpty() && now != deadOnes;
        },
        60000));
    const Run third = runLauncher(later, {}, 60000);
    qInfo("a later start: exit %d\n%s%s", third.exitCode, qPrintable(third.lines.join(u'\n')),
          third.errors.constData());
    QVERIFY2(third.exitCode == 0, third.finding().constData());
    QVERIFY2(third.errors.contains("was already open; it was brought forward"), third.errors.constData());

    next.process.write("close\n");
    QVERIFY(QTest::qWaitFor([&] { return next.process.state() == QProcess::NotRunning; }, 60000));
    QVERIFY2(next.out.contains("close: requested"), next.out.constData());
    QCOMPARE(next.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(next.process.exitCode(), 0);
}

void LauncherTest::theWindowBroughtForwardTakesTheKeyboardWithTheStartsStartupId_data() {
    QTest::addColumn<bool>("startupId");
    QTest::newRow("the start's startup id, handed on") << true;
    QTest::newRow("no startup id: the X server keeps it with the other window") << false;
}

// On an X server without a window manager, where the keyboard goes only to an
// activation no older than its last move: a launcher's window open, another
// application's window then takes the keyboard, and a second start on the first's data
// brings the first's window forward. With the startup id the desktop gave that start
// (its "_TIME" the X server's time of the person's action, here the time of the start),
// the window takes the keyboard back; without one it cannot (its own last event is older
// than the other window's activation).
void LauncherTest::theWindowBroughtForwardTakesTheKeyboardWithTheStartsStartupId() {
    QFETCH(bool, startupId);
    const OwnDisplay x(m_dir.path());
    QVERIFY2(x.problem.isEmpty(), qPrintable(x.problem));
    const QString home = m_dir.filePath(startupId ? QStringLiteral("x-forward-id") : QStringLiteral("x-forward"));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(writeSecrets(home, QJsonObject{{"beta_prompt_seen", "true"}}));
    QProcessEnvironment env = launcherEnvironment(home);
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    x.use(env);
    QProcessEnvironment forward = env;
    forward.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("keyboard"));
    // Another application's window: a launcher on data of its own.
    QProcessEnvironment elsewhere = launcherEnvironment(home + QStringLiteral("-other"));
    elsewhere.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    x.use(elsewhere);
    elsewhere.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("keyboard"));
    // Where each launcher last said the keyboard is.
    const auto keyboard = [](const RunningLauncher &l) {
        const QStringList said = linesOf(l.out).filter(QStringLiteral("keyboard: "));
        return said.isEmpty() ? QString() : said.last();
    };
    const QString in = QStringLiteral("keyboard: in the window");
    const QString out = QStringLiteral("keyboard: elsewhere");

    RunningLauncher first(forward);
    QVERIFY(first.started());
    QVERIFY2(QTest::qWaitFor([&] { return keyboard(first) == in; }, 120000), first.out.constData());
    RunningLauncher other(elsewhere);
    QVERIFY(other.started());
    QVERIFY2(QTest::qWaitFor([&] { return keyboard(other) == in && keyboard(first) == out; }, 120000),
             qPrintable(first.out + "\n" + other.out));

    // The desktop's startup id for the second start, stamped with the X server's time of
    // the person's action (the X server's clock is the machine's monotonic one).
    QProcessEnvironment second = env;
    second.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("window"));
    if (startupId) {
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        second.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("launcher-test-%1_TIME%2")
                                                                .arg(QCoreApplication::applicationPid())
                                                                .arg(quint32(quint64(now.count()) & 0xFFFFFFFFu)));
    }
    const Run run = runLauncher(second, {}, 60000);
    qInfo("second start: exit %d\n%s%s", run.exitCode, qPrintable(run.lines.join(u'\n')), run.errors.constData());
    QVERIFY2(run.exitCode == 0, run.finding().constData());
    QVERIFY2(run.errors.contains("was already open; it was brought forward"), run.errors.constData());

    // The keyboard back in the first's window, or (without the startup id) still with the
    // other window a while later.
    // With the startup id that is waited for (a loaded machine is slow to pass the focus);
    // without it, nothing may happen within a while.
    const bool back =
        QTest::qWaitFor([&] { return keyboard(first) == in && keyboard(other) == out; }, startupId ? 120000 : 5000);
    qInfo("first:\n%s\nother:\n%s", first.out.constData(), other.out.constData());
    QCOMPARE(back, startupId);
    if (!startupId) {
        QCOMPARE(keyboard(first), out);
        QCOMPARE(keyboard(other), in);
    }

    for (RunningLauncher *l : {&first, &other}) {
        l->process.write("close\n");
        QVERIFY(QTest::qWaitFor([&] { return l->process.state() == QProcess::NotRunning; }, 60000));
        QVERIFY2(l->out.contains("close: requested"), l->out.constData());
        QCOMPARE(l->process.exitCode(), 0);
    }
}

void LauncherTest::aStoreThatCannotBeOpenedIsSaidInAWindow_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("words"); // what the window says, among its texts
    QTest::newRow("held by another application past the wait")
        << "held" << QStringList{QStringLiteral("Bequora \u2014 Calmera could not start"), StoreInUse().message()};
    QTest::newRow("its folder is a file")
        << "file"
        << QStringList{QStringLiteral("Bequora \u2014 Calmera could not open its data folder"),
                       QStringLiteral("cannot be written"), QStringLiteral("Details: Cannot create the folder of box")};
}

// A store that another application holds past the start's wait, or whose folder is a
// file: the launcher's window says why in the program's words, and closing it ends the
// launcher with its failure status.
void LauncherTest::aStoreThatCannotBeOpenedIsSaidInAWindow() {
    QFETCH(QString, how);
    QFETCH(QStringList, words);
    const QString home = m_dir.filePath(QStringLiteral("unopened-") + how);
    QVERIFY(QDir().mkpath(home));
    QVERIFY(writeSecrets(home, QJsonObject{{"beta_prompt_seen", "true"}}));
    const QString documents = QDir(home).filePath(QStringLiteral("Documents"));
    std::unique_ptr<platform::boxstore::Box> held;
    if (how == QLatin1String("held")) {
        held = platform::boxstore::Box::open(documents, QStringLiteral("adoption"));
    } else {
        QFile file(documents);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment env = launcherEnvironment(home);
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("failure"));
    const Run run = runLauncher(env);
    qInfo("launcher: exit %d\n%s", run.exitCode, qPrintable(run.lines.join(u'\n')));
    const QStringList said = run.lines.filter(QStringLiteral("failure: "));
    QCOMPARE(said.size(), 1);
    for (const QString &word : words) QVERIFY2(said.first().contains(word), qPrintable(said.first()));
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("bequora: start-up failed"), run.errors.constData());
}

// On an X server of its own (Xvfb, with no window manager, as a bare display is) the
// launcher's window takes the keyboard as it shows, so that the first screen of a first
// run (the study's tester-number screen) has its field focused for real, with its text
// cursor and ring, rather than only named as the window's focus. Xvfb is one of the
// packages the project installs, so a machine without it fails here rather than skip.
void LauncherTest::theFirstScreensFieldHasTheKeyboardOnABareDisplay() {
    const OwnDisplay x(m_dir.path());
    QVERIFY2(x.problem.isEmpty(), qPrintable(x.problem));

    QProcessEnvironment env = launcherEnvironment(m_dir.filePath(QStringLiteral("bare-display")));
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    x.use(env);
    env.insert(QStringLiteral("BEQUORA_PROBE_FOCUS"), QStringLiteral("1"));
    const Run run = runLauncher(env);
    QVERIFY2(run.ended, "the launcher did not start or end");
    QVERIFY2(run.lines.filter(QStringLiteral("probe: done")).size() == 1, run.finding().constData());
    QCOMPARE(run.lines.filter(QStringLiteral("focus: ")),
             QStringList{QStringLiteral("focus: QLineEdit#testerIdSuffix in the active window")});
}

void LauncherTest::recordsAndPlaysThroughTheModule() {
    if (qEnvironmentVariableIsEmpty("BEQUORA_LAUNCHER_SOUND"))
        QSKIP("recorded by the CTest test launcher_sound_tests, under a private sound server");
    if (const QString problem = soundProblem(); !problem.isEmpty()) QSKIP(qPrintable(problem));

    // A tone into the private server's sink, which its default microphone hears.
    const QString wav = m_dir.filePath(QStringLiteral("tone.wav"));
    QFile f(wav);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(toneWav(30));
    f.close();
    QProcess tone;
    tone.start(QStringLiteral("paplay"),
               {QStringLiteral("--latency-msec=20"),
                QStringLiteral("--device=") + qEnvironmentVariable("BEQUORA_TEST_PULSE_SINK"), wav});
    QVERIFY(tone.waitForStarted(10000));
    const QString clip = m_dir.filePath(QStringLiteral("clip.m4a"));
    QProcessEnvironment env = launcherEnvironment(m_dir.filePath(QStringLiteral("sound")));
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    env.insert(QStringLiteral("BEQUORA_PROBE_RECORD_TO"), clip);
    const Run run = runLauncher(env);
    tone.kill();
    tone.waitForFinished(5000);
    qInfo("launcher: exit %d\n%s", run.exitCode, qPrintable(run.lines.join(u'\n')));

    QVERIFY2(run.lines.filter(QStringLiteral("probe: done")).size() == 1, run.finding().constData());
    const QStringList recorded = run.lines.filter(QStringLiteral("record: "));
    QVERIFY(recorded.size() == 1);
    QVERIFY2(!recorded.first().contains(QStringLiteral("FAILED")), qPrintable(recorded.first()));
    QVERIFY2(QFileInfo(clip).size() > 2000, qPrintable(QString::number(QFileInfo(clip).size())));
    const QStringList played = run.lines.filter(QStringLiteral("play: "));
    QVERIFY(played.size() == 1);
    QVERIFY2(!played.first().contains(QStringLiteral("FAILED")), qPrintable(played.first()));
    // The launcher itself ended well (a sanitizer's finding at exit would say otherwise).
    QVERIFY2(run.exitCode == 0, run.finding().constData());
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
