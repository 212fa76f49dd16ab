// Start-up against a bare Qt Widgets window, side by side in one run. Each round starts
// two processes under the same display: the application the way the launcher starts it
// (the same window, the engine loading the application file, the window shown on the
// application's first frame; a private home and an in-memory secret store), and a bare
// program (one QMainWindow with a QLabel, the same size). Each stops its clock on the
// first paint of its window (an event filter on the window and its children, not a
// timer), timed from just before the process was started; then it stays idle on its
// first screen for a while and reports its resident memory.
//
//   bench_startup [rounds] [idle seconds]      (defaults 5 and 5)
//
// Without $DISPLAY it starts its own Xvfb (when installed) so that both run under a
// real X server; with neither, both run on the offscreen platform. Prints the medians
// and `RATIO first_paint <x>` and `RATIO idle_rss <x>` (ours divided by the bare one).

#include "../common/compare.h"
#include "../common/resident.h"
#include "engine/engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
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

// Notes the first paint of `window` or of any widget inside it, prints the time, then
// after `idleMs` the resident memory, and ends the program.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *window, int idleMs) : m_window(window), m_idleMs(idleMs) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!m_seen && event->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && (w == m_window || m_window->isAncestorOf(w))) {
                m_seen = true;
                std::printf("paint %lld\n", static_cast<long long>(monotonicNs()));
                std::fflush(stdout);
                QTimer::singleShot(m_idleMs, qApp, [] {
                    // The first screen needs neither the media libraries nor libsecret
                    // and gio (the bench's secure store is the memory one).
                    std::printf("rss %ld\nmedia %d\nsecrets %d\n", bench::residentKiB(),
                                mappedLibraries({"libQt6Multimedia", "libgst"}),
                                mappedLibraries({"libsecret", "libgio"}));
                    std::fflush(stdout);
                    QApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    int m_idleMs;
    bool m_seen = false;
};

int bareChild(int argc, char **argv, int idleMs) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setCentralWidget(new QLabel(QStringLiteral("Hello"), &window));
    window.setGeometry(10, 10, 1280, 720);
    FirstPaint watch(&window, idleMs);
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
    FirstPaint watch(&window, idleMs);
    app.installEventFilter(&watch);
    engine::Engine engine(QStringLiteral(BEQUORA_APP_FILE));
    QString error;
    if (!engine.load(&error)) {
        std::fprintf(stderr, "cannot load: %s\n", qPrintable(error));
        return 1;
    }
    int exitCode = 0;
    engine.start(
        &window, {}, [&window] { window.show(); },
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
    double firstPaintMs = 0;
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
        if (f.value(0) == "paint") out->firstPaintMs = double(f.value(1).toLongLong() - started) / 1e6;
        if (f.value(0) == "rss") out->rssKiB = f.value(1).toLong();
        if (f.value(0) == "media") out->mediaLibraries = f.value(1).toInt();
        if (f.value(0) == "secrets") out->secretLibraries = f.value(1).toInt();
    }
    return out->firstPaintMs > 0 && out->rssKiB > 0;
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

} // namespace

int main(int argc, char **argv) {
    const QByteArray mode = qgetenv("BENCH_STARTUP_CHILD");
    const int idleMs = qEnvironmentVariableIntValue("BENCH_STARTUP_IDLE") * 1000;
    if (mode == "bare") return bareChild(argc, argv, idleMs);
    if (mode == "app") return appChild(argc, argv, idleMs);

    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int idleS = argc > 2 ? std::atoi(argv[2]) : 5;
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    // Both programs run in a home of their own: nothing they write lands in the person's.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".local/state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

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
    std::printf("running under %s; %d rounds, %d s idle\n", qPrintable(where), rounds, idleS);
    std::fflush(stdout);

    std::vector<double> oursMs, bareMs, oursKiB, bareKiB;
    for (int r = 0; r < rounds; ++r) {
        Run ours, bare;
        // Alternating order, so that neither side always starts with warmer caches.
        const bool oursFirst = r % 2 == 0;
        if (!runChild(QString::fromLatin1(oursFirst ? "app" : "bare"), env, idleS, oursFirst ? &ours : &bare)) return 1;
        if (!runChild(QString::fromLatin1(oursFirst ? "bare" : "app"), env, idleS, oursFirst ? &bare : &ours)) return 1;
        std::printf("round %d: first paint %.1f ms (bare %.1f ms), idle memory %ld KiB (bare %ld KiB), "
                    "multimedia libraries mapped %d, Secret Service libraries mapped %d\n",
                    r + 1, ours.firstPaintMs, bare.firstPaintMs, ours.rssKiB, bare.rssKiB, ours.mediaLibraries,
                    ours.secretLibraries);
        std::fflush(stdout);
        oursMs.push_back(ours.firstPaintMs);
        bareMs.push_back(bare.firstPaintMs);
        oursKiB.push_back(double(ours.rssKiB));
        bareKiB.push_back(double(bare.rssKiB));
    }
    std::printf("first paint: ours %.1f ms, bare window %.1f ms (medians)\n", bench::median(oursMs),
                bench::median(bareMs));
    std::printf("idle memory: ours %.0f KiB, bare window %.0f KiB (medians)\n", bench::median(oursKiB),
                bench::median(bareKiB));
    bench::printRatio("first_paint", bench::median(oursMs), bench::median(bareMs));
    bench::printRatio("idle_rss", bench::median(oursKiB), bench::median(bareKiB));
    return 0;
}
