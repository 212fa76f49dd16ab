// scripts/run as a person runs it, with stand-ins of its own for what it installs,
// builds and starts: the folder it finds beside itself holds a copy of the script and
// an install-deps that does nothing, `cmake` on the PATH does nothing, and the build
// folder (BUILD_DIR) holds a stand-in service that says it listens and an application
// that ends with a given status. The script ends with the application's status whether
// the service is still running when the application ends (it is stopped) or ended
// before it, also when the service said where it listens and ended between the script's
// read of its log and its look at whether it still runs (a `sed` on the PATH holds that
// read until the service has spoken and ended).
//
// Nothing here waits a fixed time: each stand-in waits for the state it needs (the
// service's word to speak, the service's end).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

bool writeProgram(const QString &path, const QByteArray &text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class RunScriptTest : public QObject {
    Q_OBJECT

private slots:
    void endsWithTheApplicationsStatus_data();
    void endsWithTheApplicationsStatus();
};

void RunScriptTest::endsWithTheApplicationsStatus_data() {
    QTest::addColumn<bool>("serviceStays");
    // The service speaks and ends while the script's first read of its log is under way
    // (that read finds nothing), so that the script finds it ended before it reads again.
    QTest::addColumn<bool>("endsWhileLogIsRead");
    QTest::addColumn<int>("applicationStatus");
    QTest::newRow("service ended first, application closed normally") << false << false << 0;
    QTest::newRow("service ended first, application failed") << false << false << 3;
    QTest::newRow("service ended as its log was read, application closed normally") << false << true << 0;
    QTest::newRow("service ended as its log was read, application failed") << false << true << 3;
    QTest::newRow("service running, application closed normally") << true << false << 0;
    QTest::newRow("service running, application failed") << true << false << 3;
}

void RunScriptTest::endsWithTheApplicationsStatus() {
    QFETCH(bool, serviceStays);
    QFETCH(bool, endsWhileLogIsRead);
    QFETCH(int, applicationStatus);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QFile script(QStringLiteral(BEQUORA_RUN_SCRIPT));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString build = root.filePath(QStringLiteral("build"));
    const QString pidFile = root.filePath(QStringLiteral("service.pid"));
    // Once it exists, the service says where it listens.
    const QString speak = root.filePath(QStringLiteral("speak"));
    const QString realSed = QStandardPaths::findExecutable(QStringLiteral("sed"));
    QVERIFY(!realSed.isEmpty());
    QVERIFY(writeProgram(root.filePath(QStringLiteral("scripts/run")), script.readAll()));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("scripts/install-deps")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("bin/cmake")), "#!/bin/sh\nexit 0\n"));
    const QByteArray ended =
        // Whether process $1 has ended: gone, or a zombie its parent has yet to reap.
        "ended() { ! kill -0 \"$1\" 2>/dev/null || grep -qs '^[0-9]* ([^)]*) Z' \"/proc/$1/stat\"; }\n"
        // Waits (a minute at most) until the service has said who it is, then until it has ended.
        "await_service_end() {\n"
        "  n=0; until [ -s \"$TEST_SERVICE_PID\" ] || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
        "  pid=$(cat \"$TEST_SERVICE_PID\")\n"
        "  n=0; until ended \"$pid\" || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
        "}\n";
    // The service says where it listens once told to, then stays (until it is stopped) or
    // ends at once.
    QVERIFY(writeProgram(build + QStringLiteral("/tools/stand-in-service/stand-in-service"),
                         "#!/bin/sh\n"
                         "echo $$ >\"$TEST_SERVICE_PID\"\n"
                         "n=0; until [ -e \"$TEST_SPEAK\" ] || [ $n -ge 6000 ]; do sleep 0.01; n=$((n + 1)); done\n"
                         "echo \"listening on http://127.0.0.1:4321\"\n"
                         "[ \"$TEST_SERVICE_STAYS\" = 1 ] || exit 0\n"
                         "exec sleep 60\n"));
    // The application ends with its status; where the service ends at once, only after it.
    QVERIFY(writeProgram(build + QStringLiteral("/src/bequora"),
                         "#!/bin/sh\n" + ended +
                             "[ \"$TEST_SERVICE_STAYS\" = 1 ] || await_service_end\n"
                             "exit \"$TEST_APPLICATION_STATUS\"\n"));
    if (endsWhileLogIsRead) {
        // The script's first read of the log: done before the service speaks, and handed
        // back only once the service has spoken and ended.
        QVERIFY(
            writeProgram(root.filePath(QStringLiteral("bin/sed")), "#!/bin/sh\n" + ended +
                                                                       "read=$(\"$TEST_REAL_SED\" \"$@\"); status=$?\n"
                                                                       "if [ ! -e \"$TEST_SPEAK\" ]; then\n"
                                                                       "  : >\"$TEST_SPEAK\"\n"
                                                                       "  await_service_end\n"
                                                                       "fi\n"
                                                                       "[ -n \"$read\" ] && printf '%s\\n' \"$read\"\n"
                                                                       "exit $status\n"));
    } else {
        QFile word(speak);
        QVERIFY(word.open(QIODevice::WriteOnly));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD_DIR"), build);
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));
    env.insert(QStringLiteral("TEST_SERVICE_STAYS"), serviceStays ? QStringLiteral("1") : QStringLiteral("0"));
    env.insert(QStringLiteral("TEST_SERVICE_PID"), pidFile);
    env.insert(QStringLiteral("TEST_SPEAK"), speak);
    env.insert(QStringLiteral("TEST_REAL_SED"), realSed);
    env.insert(QStringLiteral("TEST_APPLICATION_STATUS"), QString::number(applicationStatus));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"), {root.filePath(QStringLiteral("scripts/run"))});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAllStandardOutput() + run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == applicationStatus, said.constData());
    QVERIFY2(said.contains("run: stand-in service at http://127.0.0.1:4321"), said.constData());

    if (serviceStays) {
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t service = pid_t(pid.readAll().trimmed().toInt());
        QVERIFY(service > 0);
        // Stopped by the script (its parent reaps it): gone within a moment.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(service, 0) != 0, 60000);
    }
}

QTEST_GUILESS_MAIN(RunScriptTest)
#include "tst_run_script.moc"
