// The Secret Service module (platform/securestore/secret_service_module.h): the file
// and memory stores, and a session without a bus, run without the module or Qt's D-Bus
// in the process; the first question to a session bus loads the module, which maps
// neither libsecret nor gio.

#include "platform/securestore/secret_service_module.h"
#include "platform/securestore/secret_service_store.h"
#include "platform/securestore/secure_store.h"
#include "private_bus.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using testsupport::runTask;

namespace {

// The libraries that only the module brings, as mapped into this process.
QStringList mappedSecretLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(/proc/self/maps unreadable)")};
    static const QRegularExpression only(
        QStringLiteral("/(libsecret-1[^/\\s]*|libgio-2[^/\\s]*|libQt6DBus[^/\\s]*|libbequora_secrets[^/\\s]*)$"));
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QRegularExpressionMatch m = only.match(QString::fromUtf8(line.trimmed()));
        if (m.hasMatch() && !found.contains(m.captured(1))) found << m.captured(1);
    }
    return found;
}

class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_old = qgetenv(name);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestSecretServiceModule : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_bus;

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        QVERIFY2(mappedSecretLibraries().isEmpty(), qPrintable(mappedSecretLibraries().join(", ")));
    }

    // Runs before anything below loads the module (QtTest keeps the declared order).
    void storesWithoutTheServiceLoadNothing_data() {
        QTest::addColumn<QByteArray>("forced");
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << QByteArray("file") << QStringLiteral("file");
        QTest::newRow("memory") << QByteArray("memory") << QStringLiteral("memory");
        // No store named, and no bus to ask: the session's choice falls to the file
        // without loading the module.
        QTest::newRow("session without a bus") << QByteArray() << QStringLiteral("file");
    }
    void storesWithoutTheServiceLoadNothing() {
        QFETCH(QByteArray, forced);
        QFETCH(QString, kind);
        ScopedEnv store("BEQUORA_SECURE_STORE", forced);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path()));

        auto chosen = platform::createSecureStore();
        QString key = QStringLiteral("module-test");
        QString value = QStringLiteral("value");
        runTask(chosen->write(key, value));
        QCOMPARE(runTask(chosen->read(key)), std::optional(value));
        runTask(chosen->remove(key));
        QCOMPARE(chosen->kind(), kind);
        QVERIFY(!runTask(platform::SecretServiceStore::isAvailable()));

        QVERIFY(!platform::secretServiceModuleLoaded());
        QCOMPARE(mappedSecretLibraries(), QStringList{});
    }

    // A session bus without a Secret Service on it: the module is loaded to ask, the
    // answer is no, and the session store keeps its secrets in the file.
    void aBusWithoutTheServiceLoadsTheModuleToAsk() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        const QByteArray address = startPrivateBus(m_bus, m_home.path());
        QVERIFY2(!address.isEmpty(), "dbus-daemon gave no address");

        ScopedEnv store("BEQUORA_SECURE_STORE", QByteArray());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(!runTask(platform::SecretServiceStore::isAvailable(), 20000));
        QVERIFY(platform::secretServiceModuleLoaded());
        const QStringList mapped = mappedSecretLibraries();
        QVERIFY2(!mapped.filter(QStringLiteral("libbequora_secrets")).isEmpty(), qPrintable(mapped.join(", ")));
        QVERIFY2(mapped.filter(QRegularExpression(QStringLiteral("libsecret|libgio"))).isEmpty(),
                 qPrintable(mapped.join(", ")));

        auto chosen = platform::createSecureStore();
        QString key = QStringLiteral("module-test");
        QString value = QStringLiteral("kept in the file");
        runTask(chosen->write(key, value), 20000);
        QCOMPARE(chosen->kind(), QStringLiteral("file"));
        QCOMPARE(runTask(chosen->read(key)), std::optional(value));
        runTask(chosen->remove(key));
    }

    void cleanupTestCase() {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceModule)
#include "tst_secret_service_module.moc"
