// Start-up against a bare Qt Widgets window, side by side in one run. Each round starts
// the application the way the launcher starts it (the same window, the engine loading
// the application file, the window shown on the application's first frame; a private
// home) and a bare program (one QMainWindow with a QLabel, the same size), under the
// same display. Each stops its clock when its first frame is done: on the first paint
// of its window (an event filter on the window and its children, not a timer) it waits
// for the rest of that frame (the other widgets' paints and the hand-over to the window
// system, which happen before the event loop takes its next posted event), timed from
// just before the process was started; then it stays idle on its first screen for a
// while and reports its resident memory.
//
// Each round runs both twice: once with an in-memory secret store and no session bus,
// and once as a desktop user runs them: a session bus of the benchmark's own (never the
// user's) with a Secret Service on it (gnome-keyring, its login keyring unlocked), and
// the secure store chosen as for that user. A piece that cannot run here is named in
// the output: without dbus-daemon the second half is left out; without
// gnome-keyring-daemon it runs with the bus alone (the store then keeps its secrets in
// the user-only file).
//
//   bench_startup [rounds] [idle seconds]      (defaults 5 and 5)
//
// Without $DISPLAY it starts its own Xvfb (when installed) so that every program runs
// under a real X server; with neither, they run on the offscreen platform. Prints the
// medians and `RATIO first_frame <x>` and `RATIO idle_rss <x>` (ours divided by the
// bare one), and with the session bus `RATIO first_frame_session_bus`,
// `RATIO idle_rss_session_bus` (both under the bus) and `RATIO idle_rss_session_bus_vs_bare`
// (ours under the bus against the bare window without it).
//
// Then it closes the application while the service hangs, in as many rounds: the
// launcher as it ships, started as scripts/run starts it (the launcher test's probe
// preloaded) with a person of the memories product signed in, saves a memory while the
// web service (a fake one over https, see tests/host/launcher/launcher_run.h) takes no
// request and never answers, and its window is closed once the service holds the
// request. It prints the median time from the close to the launcher's end as
// `close_while_service_hangs_ms <ms>`, and fails (status 1) past kCloseLimitMs: the
// close waits for this device's writes, never for the service.
//
// Last it starts the launcher after a run that ended without closing, in as many
// rounds: in a fresh home of a signed-in person, the launcher as it ships opens its window
// (the first start), is killed (SIGKILL) once its window listens, which leaves its
// socket behind, and is started again on the same data. Each start is timed from just
// before its process starts until the probe says its window shows. It prints the medians
// as `start_after_unclean_end_ms <ms> first_start_ms <ms>`, and fails (status 1) when
// the start after the kill passes kUncleanStartLimitMs: it opens as quickly as the
// first, never waiting out its patience (3 s) on the dead run's socket.
//
// The application child (BENCH_STARTUP_CHILD=app, BENCH_STARTUP_IDLE=<seconds>) serves
// other benchmarks too (bench/capsules). It hands its own command line to the
// application as the launcher does (`--product kestrune`), and prints "frame <ns>" (on
// CLOCK_MONOTONIC) when its first frame is done, then "rss <KiB>" (with "media" and
// "secrets") after the idle. With BENCH_STARTUP_LIST_CAPSULES=1 it first lists the
// capsules of the memories product it started, after that frame (so the frame's time
// stays that of a plain start) and before the idle: it taps the shell's "Capsules" tab
// and waits until the tab shows what it read from the capsules box, its list or its
// empty view, then prints "capsules <rows>". Instead it prints "capsules signed-out"
// when the sign-in screen shows (the start found no signed-in person), or "capsules
// failed <why>" when the study's first-run screen shows, or the tab's list could not be
// read or did not show within a minute, and ends with status 1.

#include "../common/compare.h"
#include "../common/resident.h"
#include "engine/engine.h"
#include "launcher_run.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// CLOCK_MONOTONIC is one clock for every process of the machine, so a child's reading
// minus its parent's reading before the start is the child's time since start.
qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// How many libraries whose names start with one of `prefixes` this process maps.
int mappedLibraries(std::initializer_list<const char *> prefixes) {
    QFile f(QStringLiteral("/proc/self/maps"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QSet<QByteArray> libraries;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QByteArray file = line.mid(line.lastIndexOf('/') + 1);
        for (const char *prefix : prefixes)
            if (file.startsWith(prefix)) libraries.insert(file);
    }
    return int(libraries.size());
}

// Prints the resident memory after `idleMs` and ends the program.
void reportAfterIdle(int idleMs) {
    QTimer::singleShot(idleMs, qApp, [] {
        // The first screen needs no media libraries; libsecret and gio never (the Secret
        // Service module speaks D-Bus itself).
        std::printf("rss %ld\nmedia %d\nsecrets %d\n", bench::residentKiB(),
                    mappedLibraries({"libQt6Multimedia", "libgst"}), mappedLibraries({"libsecret", "libgio"}));
        std::fflush(stdout);
        QApplication::exit(0);
    });
}

// Notes the first paint of `window` or of any widget inside it, prints the time once
// that frame is done, then runs `afterFrame`.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *window, std::function<void()> afterFrame)
        : m_window(window), m_afterFrame(std::move(afterFrame)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!m_seen && event->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && (w == m_window || m_window->isAncestorOf(w))) {
                m_seen = true;
                // The window system's expose is delivered as one event that paints every
                // widget of the window and hands the picture over; a queued call runs
                // once that event is done.
                QMetaObject::invokeMethod(
                    qApp,
                    [afterFrame = m_afterFrame] {
                        std::printf("frame %lld\n", static_cast<long long>(monotonicNs()));
                        std::fflush(stdout);
                        afterFrame();
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_afterFrame;
    bool m_seen = false;
};

// The visible widgets inside `window` of the application's class `className` (the
// child knows the application's classes by their names only: it loads the application
// file, it does not link it).
QList<QWidget *> shownOfClass(QWidget *window, const char *className) {
    QList<QWidget *> out;
    for (QWidget *w : window->findChildren<QWidget *>())
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), className) == 0) out << w;
    return out;
}

// The capsules the started memories product lists, as its "Capsules" tab shows them
// (see the header): taps the tab once the shell shows, then looks at every turn of a
// 10 ms timer. Prints the "capsules" line and runs `then`, or ends the program.
class CapsuleLister : public QObject {
public:
    CapsuleLister(QWidget *window, std::function<void()> then) : m_window(window), m_then(std::move(then)) {
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start(10);
        look();
    }

private:
    static constexpr int kPatienceMs = 60000;

    void look() {
        if (!m_timer.isActive()) return;
        if (!shownOfClass(m_window, "AuthScreen").isEmpty()) return end(QStringLiteral("signed-out"));
        if (!shownOfClass(m_window, "BetaSetupGate").isEmpty())
            return end(QStringLiteral("failed the study's first-run screen shows in place of the shell"));
        if (!m_tapped) {
            if (QWidget *shell = shownOfClass(m_window, "KestruneShell").value(0))
                if (auto *bar = shell->findChild<QWidget *>(QStringLiteral("navigationBar")))
                    for (QAbstractButton *b : bar->findChildren<QAbstractButton *>())
                        if (b->isVisible() && b->text() == QLatin1String("Capsules")) {
                            m_tapped = true;
                            b->click();
                        }
        } else if (QWidget *screen = shownOfClass(m_window, "CapsulesScreen").value(0)) {
            // The tab's content shows once its read ended: the list with its rows, or the
            // empty view in its place; a failed read shows the failure instead.
            if (auto *failure = screen->findChild<QWidget *>(QStringLiteral("loadingBodyFailureIcon"));
                failure && failure->isVisible()) {
                QStringList said;
                for (QLabel *label : failure->parentWidget()->findChildren<QLabel *>())
                    if (label->isVisible() && !label->text().isEmpty()) said << label->text();
                return end(QStringLiteral("failed the Capsules tab could not read its list: ") +
                           said.join(QLatin1Char(' ')));
            }
            auto *list = screen->findChild<QAbstractItemView *>(QStringLiteral("madeCapsules"));
            if (list && list->isVisible() && list->model()) return listed(list->model()->rowCount());
            if (!shownOfClass(screen, "EmptyView").isEmpty()) return listed(0);
        }
        if (m_clock.elapsed() > kPatienceMs)
            end(m_tapped ? QStringLiteral("failed the Capsules tab showed no list within a minute")
                         : QStringLiteral("failed the memories product's shell with its Capsules tab did not show "
                                          "within a minute"));
    }

    void listed(int rows) {
        m_timer.stop();
        std::printf("capsules %d\n", rows);
        std::fflush(stdout);
        m_then();
    }

    void end(const QString &what) {
        m_timer.stop();
        std::printf("capsules %s\n", qPrintable(what));
        std::fflush(stdout);
        QApplication::exit(1);
    }

    QPointer<QWidget> m_window;
    std::function<void()> m_then;
    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_tapped = false;
};

int bareChild(int argc, char **argv, int idleMs) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setCentralWidget(new QLabel(QStringLiteral("Hello"), &window));
    window.setGeometry(10, 10, 1280, 720);
    FirstPaint watch(&window, [idleMs] { reportAfterIdle(idleMs); });
    app.installEventFilter(&watch);
    window.show();
    return app.exec();
}

// As src/host/linux_main.cpp, with the watch on the window.
int appChild(int argc, char **argv, int idleMs) {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bequora"));
    window.setGeometry(10, 10, 1280, 720);
    std::unique_ptr<CapsuleLister> lister;
    std::function<void()> afterFrame = [idleMs] { reportAfterIdle(idleMs); };
    if (qEnvironmentVariableIntValue("BENCH_STARTUP_LIST_CAPSULES") == 1)
        afterFrame = [&lister, &window, idleMs] {
            lister = std::make_unique<CapsuleLister>(&window, [idleMs] { reportAfterIdle(idleMs); });
        };
    FirstPaint watch(&window, std::move(afterFrame));
    app.installEventFilter(&watch);
    engine::Engine engine(QStringLiteral(BEQUORA_APP_FILE));
    QString error;
    if (!engine.load(&error)) {
        std::fprintf(stderr, "cannot load: %s\n", qPrintable(error));
        return 1;
    }
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    int exitCode = 0;
    engine.start(
        &window, args, [&window] { window.show(); },
        [&exitCode](const QString &m) {
            std::fprintf(stderr, "start-up failed: %s\n", qPrintable(m));
            exitCode = 1;
            QApplication::exit(1);
        });
    if (exitCode) return exitCode;
    const int loop = app.exec();
    return exitCode ? exitCode : loop;
}

struct Run {
    double firstFrameMs = 0;
    long rssKiB = 0;
    int mediaLibraries = -1;
    int secretLibraries = -1;
};

bool runChild(const QString &mode, const QProcessEnvironment &base, int idleS, Run *out) {
    QProcess p;
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("BENCH_STARTUP_CHILD"), mode);
    env.insert(QStringLiteral("BENCH_STARTUP_IDLE"), QString::number(idleS));
    p.setProcessEnvironment(env);
    const qint64 started = monotonicNs();
    p.start(QCoreApplication::applicationFilePath(), {});
    if (!p.waitForFinished(60000 + idleS * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed: %s\n", qPrintable(mode), p.readAllStandardError().constData());
        return false;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.value(0) == "frame") out->firstFrameMs = double(f.value(1).toLongLong() - started) / 1e6;
        if (f.value(0) == "rss") out->rssKiB = f.value(1).toLong();
        if (f.value(0) == "media") out->mediaLibraries = f.value(1).toInt();
        if (f.value(0) == "secrets") out->secretLibraries = f.value(1).toInt();
    }
    return out->firstFrameMs > 0 && out->rssKiB > 0;
}

// A private X server on a free display, ended with this object; empty when none starts.
struct Xvfb {
    QProcess process;
    QString display;
    Xvfb() {
        process.setProgram(QStringLiteral("Xvfb"));
        // -displayfd 1: Xvfb picks a free display and writes its number to stdout.
        process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        process.start();
        if (!process.waitForStarted(5000)) return;
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains('\n') && t.elapsed() < 10000 && process.waitForReadyRead(10000))
            got += process.readAllStandardOutput();
        if (got.contains('\n')) display = QStringLiteral(":") + QString::fromLatin1(got.trimmed());
    }
    ~Xvfb() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

// Runs `program` with `args` under `env` and gives what it printed; empty when it
// failed or took more than five seconds.
QByteArray output(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return p.readAllStandardOutput();
}

// Asks the session bus of `env` through dbus-send; empty when the call failed.
QByteArray busCall(const QProcessEnvironment &env, const QString &destination, const QString &path,
                   const QString &method, const QStringList &args) {
    QStringList all{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=") + destination, path, method};
    return output(QStringLiteral("dbus-send"), all + args, env);
}

// A desktop session of the benchmark's own: a session bus listening in `runtimeDir`
// and, where installed, gnome-keyring's Secret Service on it with its login keyring
// unlocked, as after a desktop login. Both end with this object. `environment()` is
// what a program of that session sees; `ready` is false when no bus could be started.
struct DesktopSession {
    QProcess bus;
    QProcess keyring;
    QProcessEnvironment env;
    bool ready = false;
    bool secretService = false;
    QString description;

    DesktopSession(QProcessEnvironment base, const QString &runtimeDir) : env(std::move(base)) {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            description = QStringLiteral("no dbus-daemon here: the session-bus runs are left out");
            return;
        }
        bus.setProcessEnvironment(env);
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                   QStringLiteral("--address=unix:path=") + QDir(runtimeDir).filePath(QStringLiteral("bus")),
                   QStringLiteral("--print-address=1")});
        QByteArray address;
        QElapsedTimer t;
        t.start();
        while (!address.contains('\n') && t.elapsed() < 10000 && bus.waitForReadyRead(10000))
            address += bus.readAllStandardOutput();
        if (!address.contains('\n')) {
            description = QStringLiteral("dbus-daemon did not start: the session-bus runs are left out");
            return;
        }
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(address.trimmed()));
        ready = true;

        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
            description = QStringLiteral("a session bus of its own without a Secret Service (gnome-keyring-daemon "
                                         "is not installed; the secure store keeps its secrets in the user-only file)");
            return;
        }
        keyring.setProcessEnvironment(env);
        keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        // --unlock reads the login password from standard input, creating the login
        // keyring (the default collection) on the first start.
        if (keyring.waitForStarted(5000)) {
            keyring.write("bench-login");
            keyring.waitForBytesWritten(5000);
            keyring.closeWriteChannel();
        }
        t.restart();
        while (!secretService && t.elapsed() < 10000 && keyring.state() == QProcess::Running) {
            // Asked of the bus first: a call to an unowned name would start one of the
            // bus's own (service activation).
            const QByteArray owned =
                busCall(env, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                        {QStringLiteral("string:org.freedesktop.secrets")});
            if (owned.contains("boolean true")) {
                const QByteArray alias = busCall(
                    env, QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), {QStringLiteral("string:default")});
                secretService = alias.contains("/collection/");
            }
            if (!secretService) QThread::msleep(100);
        }
        description = secretService
                          ? QStringLiteral("a session bus of its own with gnome-keyring's Secret Service (login "
                                           "keyring unlocked)")
                          : QStringLiteral("a session bus of its own; gnome-keyring-daemon did not come up with "
                                           "an unlocked keyring, so the secure store may fall back to its file");
    }

    // How many items the login keyring holds (-1: no Secret Service to ask).
    int keyringItems() const {
        if (!secretService) return -1;
        const QByteArray reply = busCall(
            env, QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/collection/login"),
            QStringLiteral("org.freedesktop.DBus.Properties.Get"),
            {QStringLiteral("string:org.freedesktop.Secret.Collection"), QStringLiteral("string:Items")});
        return int(reply.count("object path"));
    }

    ~DesktopSession() {
        for (QProcess *p : {&keyring, &bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(1000);
            }
        }
    }
};

// A home of its own under `root` in `env`: nothing a program writes lands in the
// person's, and no session bus of theirs is seen.
QProcessEnvironment homeIn(QProcessEnvironment env, const QDir &root) {
    root.mkpath(QStringLiteral("run"));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral(".local/state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("BEQUORA_SECURE_STORE"));
    return env;
}

// The most the close while the service hangs may take (the median of its rounds).
constexpr double kCloseLimitMs = 2000;
// The most the start after a run that ended without closing may take (the median of its
// rounds): well under the 3 s a start would wait on the dead run's socket.
constexpr double kUncleanStartLimitMs = 1500;

// One round of the close while the service hangs, in a home of its own under `root`;
// the milliseconds from the close to the launcher's end, or -1 (said) when the round
// did not go as it should.
double closeWhileServiceHangs(const QProcessEnvironment &base, const QDir &root) {
    const QString home = root.path();
    if (!root.mkpath(QStringLiteral("."))) return -1;
    launcherrun::HttpsService service(home);
    QProcessEnvironment env = launcherrun::launcherEnvironment(home, base);
    const launcherrun::Run run = launcherrun::runClosingWhileTheServiceHangs(home, service, false, env);
    if (!run.ended || run.exitCode != 0 || run.closeToEndMs < 0 ||
        !run.lines.contains(QStringLiteral("memory: saving")) ||
        service.fake.count("POST", QStringLiteral("/v1/memories/")) != 1) {
        std::fprintf(stderr, "the close while the service hangs did not run as it should (exit %d):\n%s\n%s\n",
                     run.exitCode, qPrintable(run.lines.join(u'\n')), run.finding().constData());
        return -1;
    }
    return double(run.closeToEndMs);
}

// A launcher started in `env` (the probe in its "keyboard" mode) and the milliseconds
// from just before its process started until the probe said its window shows; -1 (said)
// when it did not show within a minute.
struct TimedStart {
    std::unique_ptr<launcherrun::RunningLauncher> launcher;
    double ms = -1;
};
TimedStart startTimed(const QProcessEnvironment &env) {
    TimedStart start;
    QElapsedTimer clock;
    clock.start();
    start.launcher = std::make_unique<launcherrun::RunningLauncher>(env);
    launcherrun::RunningLauncher &l = *start.launcher;
    const auto shows = [&l] { return l.out.contains("keyboard: "); };
    if (l.started() && QTest::qWaitFor([&] { return shows() || l.process.state() != QProcess::Running; }, 60000) &&
        shows())
        start.ms = double(clock.elapsed());
    else
        std::fprintf(stderr, "a launcher's window did not show:\n%s\n%s\n", l.out.constData(),
                     l.process.readAllStandardError().constData());
    return start;
}

// One round of the start after an unclean end, in a home of its own under `root`: the
// first start's time and the time of the start after the first was killed, or -1s (said)
// when the round did not go as it should.
std::pair<double, double> startAfterUncleanEnd(const QProcessEnvironment &base, const QDir &root) {
    const std::optional<QProcessEnvironment> signedIn =
        launcherrun::signedInEnvironment(root.path(), QStringLiteral("keyboard"), base);
    if (!signedIn) return {-1, -1};
    const QProcessEnvironment &env = *signedIn;
    const QDir runtime(env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    const auto listens = [&runtime] {
        return !runtime.entryList({QStringLiteral("bequora-window-*")}, QDir::System | QDir::Files).isEmpty();
    };

    TimedStart first = startTimed(env);
    if (first.ms < 0) return {-1, -1};
    if (!QTest::qWaitFor(listens, 60000)) {
        std::fprintf(stderr, "the first start's window did not listen for later starts\n");
        return {-1, -1};
    }
    first.launcher->process.kill(); // SIGKILL: its socket stays behind
    first.launcher->process.waitForFinished(60000);
    first.launcher.reset();
    if (!listens()) {
        std::fprintf(stderr, "the killed run left no socket behind\n");
        return {-1, -1};
    }

    TimedStart next = startTimed(env);
    if (next.ms < 0) return {-1, -1};
    QProcess &process = next.launcher->process;
    process.write("close\n");
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "the start after the unclean end did not close as it should:\n%s\n%s\n",
                     next.launcher->out.constData(), process.readAllStandardError().constData());
        return {-1, -1};
    }
    return {first.ms, next.ms};
}

// The medians of one side's rounds.
struct Side {
    std::vector<double> ms, kib;
    void add(const Run &r) {
        ms.push_back(r.firstFrameMs);
        kib.push_back(double(r.rssKiB));
    }
    double medianMs() const { return bench::median(ms); }
    double medianKiB() const { return bench::median(kib); }
};

} // namespace

int main(int argc, char **argv) {
    const QByteArray mode = qgetenv("BENCH_STARTUP_CHILD");
    const int idleMs = qEnvironmentVariableIntValue("BENCH_STARTUP_IDLE") * 1000;
    if (mode == "bare") return bareChild(argc, argv, idleMs);
    if (mode == "app") return appChild(argc, argv, idleMs);

    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int idleS = argc > 2 ? std::atoi(argv[2]) : 5;
    QCoreApplication app(argc, argv);
    QTemporaryDir homes;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    std::unique_ptr<Xvfb> xvfb;
    QString where;
    if (env.contains(QStringLiteral("DISPLAY")) && !env.value(QStringLiteral("DISPLAY")).isEmpty()) {
        where = QStringLiteral("X display %1").arg(env.value(QStringLiteral("DISPLAY")));
    } else {
        xvfb = std::make_unique<Xvfb>();
        if (!xvfb->display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), xvfb->display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            where = QStringLiteral("own Xvfb on %1").arg(xvfb->display);
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            where = QStringLiteral("offscreen platform (no X server)");
        }
    }

    // Without the bus: the secure store in memory. With it: a second home, whose
    // keyring and boxes last across the rounds as a desktop user's do.
    QProcessEnvironment plain = homeIn(env, QDir(homes.filePath(QStringLiteral("plain"))));
    plain.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    const QDir desktopHome(homes.filePath(QStringLiteral("desktop")));
    const QProcessEnvironment desktopBase = homeIn(env, desktopHome);
    DesktopSession session(desktopBase, desktopHome.filePath(QStringLiteral("run")));

    std::printf("running under %s; %d rounds, %d s idle\n", qPrintable(where), rounds, idleS);
    std::printf("desktop runs: %s\n", qPrintable(session.description));
    std::fflush(stdout);

    struct Task {
        const char *mode;
        const QProcessEnvironment *env;
        Side *side;
        Run *run;
    };
    Side ours, bare, oursBus, bareBus;
    for (int r = 0; r < rounds; ++r) {
        Run o, b, ob, bb;
        std::vector<Task> tasks{{"app", &plain, &ours, &o}, {"bare", &plain, &bare, &b}};
        if (session.ready)
            tasks.insert(tasks.end(), {{"app", &session.env, &oursBus, &ob}, {"bare", &session.env, &bareBus, &bb}});
        // Alternating order, so that neither side always starts with warmer caches.
        if (r % 2) std::reverse(tasks.begin(), tasks.end());
        for (const Task &t : tasks) {
            if (!runChild(QString::fromLatin1(t.mode), *t.env, idleS, t.run)) return 1;
            t.side->add(*t.run);
        }
        std::printf("round %d: first frame %.1f ms (bare %.1f ms), idle memory %ld KiB (bare %ld KiB), "
                    "multimedia libraries mapped %d, Secret Service libraries mapped %d\n",
                    r + 1, o.firstFrameMs, b.firstFrameMs, o.rssKiB, b.rssKiB, o.mediaLibraries, o.secretLibraries);
        if (session.ready)
            std::printf("round %d with the session bus: first frame %.1f ms (bare %.1f ms), idle memory %ld KiB "
                        "(bare %ld KiB), Secret Service libraries mapped %d\n",
                        r + 1, ob.firstFrameMs, bb.firstFrameMs, ob.rssKiB, bb.rssKiB, ob.secretLibraries);
        std::fflush(stdout);
    }
    std::printf("first frame: ours %.1f ms, bare window %.1f ms (medians)\n", ours.medianMs(), bare.medianMs());
    std::printf("idle memory: ours %.0f KiB, bare window %.0f KiB (medians)\n", ours.medianKiB(), bare.medianKiB());
    bench::printRatio("first_frame", ours.medianMs(), bare.medianMs());
    bench::printRatio("idle_rss", ours.medianKiB(), bare.medianKiB());
    if (session.ready) {
        if (session.secretService)
            std::printf("the login keyring holds %d item(s) after the runs\n", session.keyringItems());
        std::printf("with the session bus: first frame ours %.1f ms, bare window %.1f ms; idle memory ours %.0f KiB, "
                    "bare window %.0f KiB (medians)\n",
                    oursBus.medianMs(), bareBus.medianMs(), oursBus.medianKiB(), bareBus.medianKiB());
        bench::printRatio("first_frame_session_bus", oursBus.medianMs(), bareBus.medianMs());
        bench::printRatio("idle_rss_session_bus", oursBus.medianKiB(), bareBus.medianKiB());
        bench::printRatio("idle_rss_session_bus_vs_bare", oursBus.medianKiB(), bare.medianKiB());
    }

    std::vector<double> closes;
    for (int r = 0; r < rounds; ++r) {
        const double ms = closeWhileServiceHangs(plain, QDir(homes.filePath(QStringLiteral("hang-%1").arg(r))));
        if (ms < 0) return 1;
        closes.push_back(ms);
        std::printf("round %d: close while the service hangs %.0f ms\n", r + 1, ms);
        std::fflush(stdout);
    }
    const double close = bench::median(closes);
    std::printf("close_while_service_hangs_ms %.0f\n", close);
    std::fflush(stdout);
    if (close > kCloseLimitMs) {
        std::fprintf(stderr, "the close while the service hangs took %.0f ms, past %.0f ms\n", close, kCloseLimitMs);
        return 1;
    }

    std::vector<double> firstStarts, afterUncleanEnds;
    for (int r = 0; r < rounds; ++r) {
        const auto [firstMs, afterMs] =
            startAfterUncleanEnd(plain, QDir(homes.filePath(QStringLiteral("unclean-%1").arg(r))));
        if (firstMs < 0 || afterMs < 0) return 1;
        firstStarts.push_back(firstMs);
        afterUncleanEnds.push_back(afterMs);
        std::printf("round %d: first start %.0f ms, start after the unclean end %.0f ms\n", r + 1, firstMs, afterMs);
        std::fflush(stdout);
    }
    const double afterUncleanEnd = bench::median(afterUncleanEnds);
    std::printf("start_after_unclean_end_ms %.0f first_start_ms %.0f\n", afterUncleanEnd, bench::median(firstStarts));
    std::fflush(stdout);
    if (afterUncleanEnd > kUncleanStartLimitMs) {
        std::fprintf(stderr, "the start after a run that ended without closing took %.0f ms, past %.0f ms\n",
                     afterUncleanEnd, kUncleanStartLimitMs);
        return 1;
    }
    return 0;
}
