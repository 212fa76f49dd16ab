// scripts/run as a person runs it, with stand-ins of its own for what it installs,
// builds and starts: the folder it finds beside itself holds a copy of the script and
// an install-deps that does nothing, `cmake` on the PATH does nothing, and the build
// folder (BUILD_DIR) holds a stand-in service that says it listens and an application
// that ends with a given status. The script ends with the application's status whether
// the service is still running when the application ends (it is stopped) or ended
// before it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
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
    QTest::addColumn<int>("applicationStatus");
    QTest::newRow("service ended first, application closed normally") << false << 0;
    QTest::newRow("service ended first, application failed") << false << 3;
    QTest::newRow("service running, application closed normally") << true << 0;
    QTest::newRow("service running, application failed") << true << 3;
}

void RunScriptTest::endsWithTheApplicationsStatus() {
    QFETCH(bool, serviceStays);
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
    // The service stays (until it is stopped) or ends as soon as it has said where it listens.
    QVERIFY(writeProgram(build + QStringLiteral("/tools/stand-in-service/stand-in-service"),
                         "#!/bin/sh\n"
                         "echo \"listening on http://127.0.0.1:4321\"\n"
                         "[ \"$TEST_SERVICE_STAYS\" = 1 ] || exit 0\n"
                         "echo $$ >\"$TEST_SERVICE_PID\"\n"
                         "exec sleep 60\n"));
    // Long enough for a service that ends at once to have ended.
    QVERIFY(writeProgram(build + QStringLiteral("/src/bequora"),
                         "#!/bin/sh\nsleep 0.5\nexit \"$TEST_APPLICATION_STATUS\"\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD_DIR"), build);
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));
    env.insert(QStringLiteral("TEST_SERVICE_STAYS"), serviceStays ? QStringLiteral("1") : QStringLiteral("0"));
    env.insert(QStringLiteral("TEST_SERVICE_PID"), pidFile);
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
        QTRY_VERIFY_WITH_TIMEOUT(::kill(service, 0) != 0, 10000);
    }
}

QTEST_GUILESS_MAIN(RunScriptTest)
#include "tst_run_script.moc"
