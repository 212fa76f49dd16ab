// The launcher on an X server of its own (Xvfb, with no window manager, as a bare
// display is), started as scripts/run starts it on a first run: its window takes the
// keyboard as it shows, so that the first screen (the study's tester-number screen) has
// its field focused for real, with its text cursor and ring, rather than only named as
// the window's focus. Skipped, with the reason, where no Xvfb can start.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class LauncherFocusTest : public QObject {
    Q_OBJECT

private slots:
    void theFirstScreensFieldHasTheKeyboard();
};

void LauncherFocusTest::theFirstScreensFieldHasTheKeyboard() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Xvfb picks a free display and writes its number once it takes connections.
    const QString displayFile = dir.filePath(QStringLiteral("display"));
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(BEQUORA_PROBE));
    env.insert(QStringLiteral("BEQUORA_PROBE_FOCUS"), QStringLiteral("1"));
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("memory"));
    env.remove(QStringLiteral("BEQUORA_TEST"));
    // The probe is preloaded before the sanitizer's runtime, which the sanitizer would
    // otherwise refuse. The launcher's own leak check is the other launcher test's: this
    // run only asks where the keyboard is, through the X client libraries.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0:detect_leaks=0"));

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(BEQUORA_LAUNCHER), {});
    QVERIFY(launcher.waitForStarted(10000));
    if (!launcher.waitForFinished(120000)) {
        launcher.kill();
        launcher.waitForFinished(5000);
        QFAIL("the launcher did not end");
    }
    const QStringList lines = QString::fromLocal8Bit(launcher.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QByteArray errors = launcher.readAllStandardError();
    QVERIFY2(lines.filter(QStringLiteral("probe: done")).size() == 1, errors.constData());
    QCOMPARE(lines.filter(QStringLiteral("focus: ")),
             QStringList{QStringLiteral("focus: QLineEdit#testerIdSuffix in the active window")});
}

QTEST_GUILESS_MAIN(LauncherFocusTest)
#include "tst_launcher_focus.moc"
