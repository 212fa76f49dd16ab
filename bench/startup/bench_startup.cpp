// Start-up benchmark: starts the application file the way the launcher does, in a
// private folder with an in-memory secret store, and prints the time from process
// start to the first frame and the resident memory at that moment.
//
//   bench_startup [runs]     (each run is a fresh process; default 5)

#include "engine/engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

// Milliseconds since this process started, from /proc.
double msSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return (up - startTicks / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int child(int argc, char **argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QWidget window;
    window.setGeometry(10, 10, 1280, 720);
    engine::Engine engine(QStringLiteral(BEQUORA_APP_FILE));
    QString error;
    if (!engine.load(&error)) {
        std::fprintf(stderr, "cannot load: %s\n", qPrintable(error));
        return 1;
    }
    engine.start(
        &window, {},
        [&] {
            window.show();
            QApplication::processEvents();
            std::printf("%.1f %ld\n", msSinceProcessStart(), residentKiB());
            std::fflush(stdout);
            QApplication::exit(0);
        },
        [](const QString &m) {
            std::fprintf(stderr, "start-up failed: %s\n", qPrintable(m));
            QApplication::exit(1);
        });
    return app.exec();
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet("BENCH_STARTUP_CHILD")) return child(argc, argv);

    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    double total = 0, best = 1e9;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BENCH_STARTUP_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
        env.insert(QStringLiteral("HOME"), home.path());
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", i, p.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
        const double ms = out.value(0).toDouble();
        rss = out.value(1).toLong();
        total += ms;
        best = std::min(best, ms);
    }
    std::printf("start-up to first frame: mean %.1f ms, best %.1f ms over %d runs; resident memory %ld KiB\n",
                total / runs, best, runs, rss);
    return 0;
}
