// The shipped launcher, started as scripts/run starts it, with every module that ships
// beside it loaded into its process (the probe, module_probe.cpp, preloaded into the
// launcher): a module that leaves a symbol to a library the launcher's process does not
// have ends the process at its first use, which tests that link the libraries
// themselves never see. Then a short clip recorded and played back through the
// launcher's own media module, under the private sound server of with-pulse.sh. And on
// a private X server without a window manager, where the keyboard is once the first
// screen shows.

#include "support/tone_wav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using testsupport::toneWav;

namespace {

// The environment of a launcher run with the probe preloaded (module_probe.cpp).
QProcessEnvironment probeEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(BEQUORA_PROBE));
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    env.remove(QStringLiteral("BEQUORA_TEST"));
    // The probe is preloaded before the sanitizer's runtime, which the sanitizer would
    // otherwise refuse.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    return env;
}

// What one launcher run said: its lines on standard output, its standard error, and its
// exit code (-1 after a crash); `ended` is false when it had to be killed.
struct LauncherRun {
    bool ended = false;
    QStringList lines;
    QByteArray errors;
    int exitCode = -1;
};

// Runs the built launcher in `env` until it ends by itself (two minutes at most).
LauncherRun runLauncher(const QProcessEnvironment &env) {
    LauncherRun run;
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(BEQUORA_LAUNCHER), {});
    if (!launcher.waitForStarted(10000)) return run;
    run.ended = launcher.waitForFinished(120000);
    if (!run.ended) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
    run.errors = launcher.readAllStandardError();
    run.lines = QString::fromLocal8Bit(launcher.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.exitCode = launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -1;
    return run;
}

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

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyShippedModuleLoads_data();
    void everyShippedModuleLoads();
    void recordsAndPlaysThroughTheModule();
    void theFirstScreensFieldHasTheKeyboardOnABareDisplay();

private:
    QTemporaryDir m_dir;
    QProcess m_tone;
    QString m_clip;
    QStringList m_lines;
    QByteArray m_errors;
    int m_exitCode = -1;
};

void LauncherTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(BEQUORA_LAUNCHER)).isExecutable(), BEQUORA_LAUNCHER);

    QProcessEnvironment env = probeEnvironment();

    // A tone into the private server's sink, which its default microphone hears.
    if (soundProblem().isEmpty()) {
        const QString wav = m_dir.filePath(QStringLiteral("tone.wav"));
        QFile f(wav);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(toneWav(30));
        f.close();
        m_tone.start(QStringLiteral("paplay"),
                     {QStringLiteral("--latency-msec=20"),
                      QStringLiteral("--device=") + qEnvironmentVariable("BEQUORA_TEST_PULSE_SINK"), wav});
        QVERIFY(m_tone.waitForStarted(10000));
        m_clip = m_dir.filePath(QStringLiteral("clip.m4a"));
        env.insert(QStringLiteral("BEQUORA_PROBE_RECORD_TO"), m_clip);
    }

    const LauncherRun run = runLauncher(env);
    if (!run.ended)
        QFAIL(qPrintable(QStringLiteral("the launcher did not start or end: %1").arg(run.lines.join(u'\n'))));
    m_errors = run.errors;
    m_lines = run.lines;
    m_exitCode = run.exitCode;
    qInfo("launcher: exit %d\n%s", m_exitCode, qPrintable(m_lines.join(u'\n')));
    // The process ended by itself after the probe's last step, not by a crash or a
    // symbol the dynamic linker could not find.
    QVERIFY2(m_lines.filter(QStringLiteral("probe: done")).size() == 1, m_errors.constData());
}

void LauncherTest::cleanupTestCase() {
    if (m_tone.state() != QProcess::NotRunning) {
        m_tone.kill();
        m_tone.waitForFinished(5000);
    }
}

void LauncherTest::everyShippedModuleLoads_data() {
    QTest::addColumn<QString>("file");
    for (const QString &file : QStringLiteral(BEQUORA_SHIPPED_MODULE_FILES).split(u';', Qt::SkipEmptyParts))
        QTest::newRow(qPrintable(file)) << file;
}

void LauncherTest::everyShippedModuleLoads() {
    QFETCH(QString, file);
    const QString prefix = QStringLiteral("module %1: ").arg(file);
    const QStringList lines = m_lines.filter(prefix);
    QVERIFY2(lines.size() == 1, qPrintable(file + QStringLiteral(" was not probed")));
    QCOMPARE(lines.first(), prefix + QStringLiteral("loaded"));
}

void LauncherTest::recordsAndPlaysThroughTheModule() {
    if (const QString problem = soundProblem(); !problem.isEmpty()) QSKIP(qPrintable(problem));
    const QStringList recorded = m_lines.filter(QStringLiteral("record: "));
    QVERIFY(recorded.size() == 1);
    QVERIFY2(!recorded.first().contains(QStringLiteral("FAILED")), qPrintable(recorded.first()));
    QVERIFY2(QFileInfo(m_clip).size() > 2000, qPrintable(QString::number(QFileInfo(m_clip).size())));
    const QStringList played = m_lines.filter(QStringLiteral("play: "));
    QVERIFY(played.size() == 1);
    QVERIFY2(!played.first().contains(QStringLiteral("FAILED")), qPrintable(played.first()));
    // The launcher itself ended well (a sanitizer's finding at exit would say otherwise).
    qsizetype finding = m_errors.indexOf("ERROR: ");
    if (finding < 0) finding = m_errors.indexOf("runtime error");
    QVERIFY2(m_exitCode == 0, m_errors.mid(std::max<qsizetype>(0, finding), 4000).constData());
}

// On an X server of its own (Xvfb, with no window manager, as a bare display is) the
// launcher's window takes the keyboard as it shows, so that the first screen of a first
// run (the study's tester-number screen) has its field focused for real, with its text
// cursor and ring, rather than only named as the window's focus. Skipped, with the
// reason, where no Xvfb can start.
void LauncherTest::theFirstScreensFieldHasTheKeyboardOnABareDisplay() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
    // Xvfb picks a free display and writes its number once it takes connections.
    const QString displayFile = m_dir.filePath(QStringLiteral("display"));
    QProcess xvfb;
    xvfb.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>\"$1\""),
                QStringLiteral("sh"), displayFile});
    QVERIFY(xvfb.waitForStarted(10000));
    const auto stop = qScopeGuard([&xvfb] {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000)) {
            xvfb.kill();
            xvfb.waitForFinished(5000);
        }
    });
    QString display;
    for (int i = 0; i < 100 && display.isEmpty() && xvfb.state() == QProcess::Running; ++i) {
        QFile file(displayFile);
        if (file.open(QIODevice::ReadOnly)) display = QString::fromLatin1(file.readAll()).trimmed();
        if (display.isEmpty()) QTest::qWait(100);
    }
    if (display.isEmpty())
        QSKIP(qPrintable(QStringLiteral("Xvfb did not start: ") +
                         QString::fromLocal8Bit(xvfb.readAllStandardError()).left(300)));

    QProcessEnvironment env = probeEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("BEQUORA_PROBE_FOCUS"), QStringLiteral("1"));
    // The launcher's leak check is the first run's: this one only asks where the
    // keyboard is, through the X client libraries.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    const LauncherRun run = runLauncher(env);
    QVERIFY2(run.ended, "the launcher did not start or end");
    QVERIFY2(run.lines.filter(QStringLiteral("probe: done")).size() == 1, run.errors.constData());
    QCOMPARE(run.lines.filter(QStringLiteral("focus: ")),
             QStringList{QStringLiteral("focus: QLineEdit#testerIdSuffix in the active window")});
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
