// Running the tests never touches the person's own folders. Every test program runs in
// a home of its own under the temporary folder (support/test_home.h): the documents
// location, where the local store keeps its boxes, and the data, config, cache and
// runtime folders lie there; a program a test starts shares that home without deleting
// it, one started with another HOME makes its own and deletes it; and a program that
// leaves a location pointing into the real home fails.

#include "core/local_storage.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"
#include "support/test_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <memory>

using testsupport::realHome;
using testsupport::testHome;

namespace {

bool isInside(const QString &path, const QString &folder) {
    const QString p = QDir::cleanPath(path), f = QDir::cleanPath(folder);
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

// This program started again as a child in `mode` (see main()): its output, exit code
// and how it ended.
struct Child {
    QString output;
    int exitCode = -1;
    bool crashed = true;
};

Child runChild(const QByteArray &mode, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    QProcessEnvironment childEnv = env;
    childEnv.insert(QStringLiteral("TEST_HOME_CHILD"), QString::fromLatin1(mode));
    process.setProcessEnvironment(childEnv);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(), {});
    Child out;
    if (!process.waitForFinished(120000)) return out;
    out.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    out.exitCode = process.exitCode();
    out.crashed = process.exitStatus() != QProcess::NormalExit;
    return out;
}

// What a child does instead of running the tests.
int childMain(const QByteArray &mode) {
    if (mode == "report") {
        std::printf("%s\n", qPrintable(testHome()));
        return 0;
    }
    if (mode == "leave") {
        // A test that points a location into the real home and leaves it so.
        qputenv("XDG_DATA_HOME", QFile::encodeName(realHome() + QStringLiteral("/.local/share")));
        return 0;
    }
    return 2;
}

} // namespace

class TestHomeTest : public QObject {
    Q_OBJECT

private slots:
    void everyLocationIsInTheTestHome();
    void writingIntoDocumentsWritesIntoTheTestHome();
    void theLocalStoreKeepsItsBoxesInTheTestHome();
    void noSessionBusIsInherited();
    void theGuardSeesALocationInTheRealHome_data();
    void theGuardSeesALocationInTheRealHome();
    void aStartedProgramSharesTheHome();
    void aProgramWithAnotherHomeMakesItsOwn();
    void aProgramLeavingALocationInTheRealHomeFails();
};

void TestHomeTest::everyLocationIsInTheTestHome() {
    QVERIFY(!testHome().isEmpty());
    QVERIFY2(isInside(testHome(), QDir::tempPath()), qPrintable(testHome()));
    QVERIFY(QFileInfo(testHome()).isDir());
    QCOMPARE(QDir::homePath(), testHome());
    QCOMPARE(testsupport::locationsOutsideTheTestHome(), QStringList());
    QCOMPARE(testsupport::locationsInTheRealHome(), QStringList());
    for (const auto kind :
         {QStandardPaths::DocumentsLocation, QStandardPaths::AppDataLocation, QStandardPaths::AppConfigLocation,
          QStandardPaths::CacheLocation, QStandardPaths::GenericDataLocation, QStandardPaths::ConfigLocation,
          QStandardPaths::RuntimeLocation})
        QVERIFY2(testsupport::isInTestHome(QStandardPaths::writableLocation(kind)),
                 qPrintable(QStandardPaths::writableLocation(kind)));
}

void TestHomeTest::writingIntoDocumentsWritesIntoTheTestHome() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(documents, testHome() + QStringLiteral("/Documents"));
    const QString name = QStringLiteral("written-by-a-test-%1.txt").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(documents));
    QFile file(QDir(documents).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a test's own file");
    file.close();

    QVERIFY(QFileInfo::exists(testHome() + QStringLiteral("/Documents/") + name));
    if (!realHome().isEmpty()) QVERIFY(!QFileInfo::exists(realHome() + QStringLiteral("/Documents/") + name));
    // What the start-up tests do between runs: only the test's own folder goes.
    QVERIFY(QDir(documents).removeRecursively());
    QVERIFY(QFileInfo(testHome()).isDir());
}

void TestHomeTest::theLocalStoreKeepsItsBoxesInTheTestHome() {
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    LocalStorage::resetForTests();
    testsupport::runTask(LocalStorage::init());
    testsupport::runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u"}}));
    LocalStorage::resetForTests();
    platform::SecureStore::setInstance(nullptr);

    const QStringList boxes = QDir(testHome() + QStringLiteral("/Documents")).entryList({QStringLiteral("*.box")});
    QVERIFY2(boxes.contains(QStringLiteral("auth.box")), qPrintable(boxes.join(u' ')));
}

void TestHomeTest::noSessionBusIsInherited() {
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    QVERIFY(
        !QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/bus")));
}

void TestHomeTest::theGuardSeesALocationInTheRealHome_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("underRealHome");
    QTest::addColumn<QString>("location");
    QTest::newRow("home") << QByteArray("HOME") << QString() << "Documents";
    QTest::newRow("data") << QByteArray("XDG_DATA_HOME") << ".local/share"
                          << "GenericData";
    QTest::newRow("config") << QByteArray("XDG_CONFIG_HOME") << ".config"
                            << "GenericConfig";
    QTest::newRow("cache") << QByteArray("XDG_CACHE_HOME") << ".cache"
                           << "GenericCache";
}

void TestHomeTest::theGuardSeesALocationInTheRealHome() {
    QFETCH(QByteArray, variable);
    QFETCH(QString, underRealHome);
    QFETCH(QString, location);
    if (realHome().isEmpty()) QSKIP("this account has no home of its own");

    // Only the variable changes; nothing is written anywhere.
    const QByteArray before = qgetenv(variable.constData());
    qputenv(variable.constData(), QFile::encodeName(QDir(realHome()).filePath(underRealHome)));
    const QStringList reached = testsupport::locationsInTheRealHome();
    qputenv(variable.constData(), before);

    QVERIFY2(!reached.filter(QRegularExpression(QStringLiteral("^%1: ").arg(location))).isEmpty(),
             qPrintable(reached.join(QStringLiteral(", "))));
    QCOMPARE(testsupport::locationsInTheRealHome(), QStringList());
}

void TestHomeTest::aStartedProgramSharesTheHome() {
    const Child child = runChild("report");
    QVERIFY(!child.crashed);
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.output, testHome());
    QVERIFY(QFileInfo(testHome()).isDir()); // the child did not delete it
}

void TestHomeTest::aProgramWithAnotherHomeMakesItsOwn() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), realHome().isEmpty() ? QStringLiteral("/nonexistent") : realHome());
    const Child child = runChild("report", env);
    QVERIFY(!child.crashed);
    QCOMPARE(child.exitCode, 0);
    QVERIFY(child.output != testHome());
    QVERIFY2(isInside(child.output, QDir::tempPath()), qPrintable(child.output));
    QVERIFY(!QFileInfo::exists(child.output)); // deleted when the child exited
}

void TestHomeTest::aProgramLeavingALocationInTheRealHomeFails() {
    if (realHome().isEmpty()) QSKIP("this account has no home of its own");
    const Child child = runChild("leave");
    QVERIFY(!child.crashed);
    QCOMPARE(child.exitCode, 1);
    QVERIFY2(child.output.contains(QStringLiteral("a standard location points into the real home at exit")),
             qPrintable(child.output));
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (const QByteArray mode = qgetenv("TEST_HOME_CHILD"); !mode.isEmpty()) return childMain(mode);
    TestHomeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_test_home.moc"
