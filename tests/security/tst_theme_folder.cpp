// The theme's pictures folder leaves nothing behind in the temporary folder, however
// the program ends: a normal exit, or SIGTERM, SIGINT or SIGHUP, which end a program
// without running its destructors. Each row starts this program again as a child with
// a temporary folder of its own, lets it apply the theme (which writes the pictures),
// ends it, and looks into that temporary folder.

#include "platform/ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The child: applies the theme, says "ready", and quits when told "quit" on its input.
int childMain(int argc, char **argv) {
    // As a program started from a desktop: these signals end it (a shell may have handed
    // on some of them ignored).
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
    QApplication app(argc, argv);
    platform::ui::Theme::apply(QColor(0x6750A4), platform::ui::Brightness::Light);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0 || QByteArray(line).startsWith("quit")) app.quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

QStringList entriesOf(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

} // namespace

class ThemeFolderTest : public QObject {
    Q_OBJECT

private slots:
    void removedOnEveryExit_data();
    void removedOnEveryExit();
};

void ThemeFolderTest::removedOnEveryExit_data() {
    QTest::addColumn<int>("signal"); // 0: a normal exit
    QTest::newRow("normal exit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void ThemeFolderTest::removedOnEveryExit() {
    QFETCH(int, signal);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temporary.path());
    env.insert(QStringLiteral("THEME_FOLDER_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    while (!said.contains("ready") && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        said += child.readAllStandardOutput();
    }
    QVERIFY2(said.contains("ready"), said.constData());

    // The pictures are there while the program runs.
    const QStringList during = entriesOf(temporary.path());
    QVERIFY2(!during.filter(QStringLiteral(".svg")).isEmpty(), qPrintable(during.join(u' ')));

    if (signal == 0) child.write("quit\n");
    else QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
    QVERIFY(child.waitForFinished(120000));
    if (signal == 0) {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit); // ended by the signal, as without the theme
    }
    QCOMPARE(entriesOf(temporary.path()), QStringList());
}

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet("THEME_FOLDER_CHILD")) return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    ThemeFolderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme_folder.moc"
