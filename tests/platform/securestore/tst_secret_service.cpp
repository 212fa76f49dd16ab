// The Secret Service store against a real Secret Service: gnome-keyring on a session
// bus of the test's own (never the person's), its login keyring unlocked as after a
// desktop login. Values go in and come back, per application; they never cross the
// bus in the clear; and items are those libsecret reads and writes, so secrets kept by
// earlier versions of the application are found. Skipped where dbus-daemon or
// gnome-keyring-daemon is not installed.

#include "platform/securestore/secret_service_store.h"
#include "platform/securestore/secure_store.h"
#include "private_bus.h"
#include "support/run_task.h"

#ifdef BEQUORA_TEST_LIBSECRET
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#endif

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using testsupport::runTask;

namespace {

// The resident part of OpenSSL's code in this process, in KiB (-1: not mapped).
long residentCryptoCodeKiB() {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return -1;
    long kib = -1;
    bool inCode = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (!f.isEmpty() && f[0].contains('-') && f.size() >= 5) {
            inCode = f.size() >= 6 && f[1] == "r-xp" && f[5].contains("/libcrypto.so");
        } else if (inCode && f.value(0) == "Rss:") {
            kib = std::max(kib, 0L) + f.value(1).toLong();
        }
    }
    return kib;
}

} // namespace

class TestSecretService : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
    QByteArray m_address;
    bool m_ready = false;

    platform::SecretServiceStore store(const QString &application = QStringLiteral("bequora-secret-test")) {
        return platform::SecretServiceStore(application);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            QSKIP("gnome-keyring-daemon is not installed");

        m_address = startPrivateBus(m_bus, m_home.path());
        QVERIFY2(!m_address.isEmpty(), "dbus-daemon gave no address");
        // Before anything in this process connects to a session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(m_address));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        m_keyring.setProcessEnvironment(env);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --unlock reads the login password from standard input and makes the login
        // keyring (the default collection) on the first start.
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY(m_keyring.waitForStarted(10000));
        m_keyring.write("test-login");
        m_keyring.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                                 60000);
        const auto defaultAlias = [&] {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
            m << QStringLiteral("default");
            QDBusReply<QDBusObjectPath> reply = QDBusConnection::sessionBus().call(m);
            return reply.isValid() ? reply.value().path() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(defaultAlias().contains(QStringLiteral("/collection/")), 60000);
        QVERIFY(runTask(platform::SecretServiceStore::isAvailable(), 20000));
        m_ready = true;
    }

    // The session's key exchange, key derivation and cipher use OpenSSL's primitives
    // directly: reading and writing set up none of its algorithm providers, whose
    // first use makes about 2 MB of its code resident (1.8 MB more when the session
    // went through EVP). Runs before anything else here uses a session.
    void aSessionSetsUpNoOpenSslProviders() {
        const long before = residentCryptoCodeKiB();
        if (before < 0) QSKIP("OpenSSL's code is not found in /proc/self/smaps");
        auto s = store();
        const QString key = QStringLiteral("provider-check");
        runTask(s.write(key, QStringLiteral("a token")), 20000);
        QCOMPARE(runTask(s.read(key), 20000), std::optional(QStringLiteral("a token")));
        runTask(s.remove(key), 20000);
        const long grown = residentCryptoCodeKiB() - before;
        qInfo("OpenSSL's resident code grew by %ld KiB", grown);
        QVERIFY2(grown < 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    }

    void valuesComeBack_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("a token");
        QTest::newRow("empty") << QString();
        QTest::newRow("not ascii") << QStringLiteral("Zoë ✓ 秘密");
        QTest::newRow("a block long") << QStringLiteral("0123456789abcdef"); // a whole padding block is added
        QTest::newRow("long") << QString(5000, QLatin1Char('x'));
    }
    void valuesComeBack() {
        QFETCH(QString, value);
        auto s = store();
        const QString key = QStringLiteral("round-trip");
        runTask(s.write(key, value), 20000);
        QCOMPARE(runTask(s.read(key), 20000), std::optional(value));
        runTask(s.remove(key), 20000);
        QCOMPARE(runTask(s.read(key), 20000), std::nullopt);
    }

    void aWriteReplacesAndRemovingNothingIsFine() {
        auto s = store();
        const QString key = QStringLiteral("replaced");
        runTask(s.write(key, QStringLiteral("first")), 20000);
        runTask(s.write(key, QStringLiteral("second")), 20000);
        QCOMPARE(runTask(s.read(key), 20000), std::optional(QStringLiteral("second")));
        runTask(s.remove(key), 20000);
        runTask(s.remove(key), 20000);
        QCOMPARE(runTask(s.read(QStringLiteral("never-written")), 20000), std::nullopt);
    }

    void applicationsAreApart() {
        auto mine = store(QStringLiteral("bequora-secret-test-a"));
        auto theirs = store(QStringLiteral("bequora-secret-test-b"));
        runTask(mine.write(QStringLiteral("k"), QStringLiteral("mine")), 20000);
        QCOMPARE(runTask(theirs.read(QStringLiteral("k")), 20000), std::nullopt);
        runTask(theirs.remove(QStringLiteral("k")), 20000);
        QCOMPARE(runTask(mine.read(QStringLiteral("k")), 20000), std::optional(QStringLiteral("mine")));
        runTask(mine.remove(QStringLiteral("k")), 20000);
    }

    // A monitor on the bus sees the calls that store and read the value, but never the
    // value itself.
    void theValueNeverCrossesTheBusInTheClear() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("stdbuf")).isEmpty())
            QSKIP("dbus-monitor or stdbuf is not installed");
        QProcess monitor;
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        // Line by line: into a pipe, dbus-monitor would hold its output back.
        monitor.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("dbus-monitor"),
                                                 QStringLiteral("--address"), QString::fromLocal8Bit(m_address)});
        QVERIFY(monitor.waitForStarted(10000));
        QByteArray seen;
        // The monitor is watching once its connection has given up its own name.
        QTRY_VERIFY_WITH_TIMEOUT((seen += monitor.readAll()).contains("member=NameLost"), 60000);

        const QByteArray value = "plainly-secret-value-7f3a";
        auto s = store();
        runTask(s.write(QStringLiteral("watched"), QString::fromLatin1(value)), 20000);
        QCOMPARE(runTask(s.read(QStringLiteral("watched")), 20000), std::optional(QString::fromLatin1(value)));
        runTask(s.remove(QStringLiteral("watched")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT((seen += monitor.readAll()).contains("GetSecret"), 60000);
        monitor.terminate();
        monitor.waitForFinished(5000);
        seen += monitor.readAll();

        QVERIFY(seen.contains("CreateItem"));
        QVERIFY(seen.contains("dh-ietf1024-sha256-aes128-cbc-pkcs7"));
        QVERIFY(!seen.contains(value));
        // dbus-monitor shows byte arrays that are not text as hexadecimal bytes.
        QVERIFY(!seen.contains(value.left(8).toHex(' ')));
    }

#ifdef BEQUORA_TEST_LIBSECRET
    // Items written by libsecret (as earlier versions of the application wrote them)
    // are read, and the other way round.
    void itemsAreThoseLibsecretKeeps() {
        static const SecretSchema schema = {
            "org.freedesktop.Secret.Generic",
            SECRET_SCHEMA_NONE,
            {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
             {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        };
        auto s = store(QStringLiteral("bequora-secret-test-compat"));
        GError *error = nullptr;
        QVERIFY(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "compat", "written before", nullptr,
                                           &error, "application", "bequora-secret-test-compat", "key", "old", nullptr));
        QVERIFY(!error);
        QCOMPARE(runTask(s.read(QStringLiteral("old")), 20000), std::optional(QStringLiteral("written before")));

        runTask(s.write(QStringLiteral("new"), QStringLiteral("written now ✓")), 20000);
        gchar *found = secret_password_lookup_sync(&schema, nullptr, &error, "application",
                                                   "bequora-secret-test-compat", "key", "new", nullptr);
        QVERIFY(!error);
        QVERIFY(found);
        QCOMPARE(QString::fromUtf8(found), QStringLiteral("written now ✓"));
        secret_password_free(found);

        runTask(s.remove(QStringLiteral("old")), 20000);
        runTask(s.remove(QStringLiteral("new")), 20000);
        QVERIFY(!secret_password_lookup_sync(&schema, nullptr, &error, "application", "bequora-secret-test-compat",
                                             "key", "old", nullptr));
        QVERIFY(!error);
    }
#endif

    // With the service on the bus, the application's store is the Secret Service.
    void theSessionChoosesTheService() {
        qunsetenv("BEQUORA_SECURE_STORE");
        auto chosen = platform::createSecureStore();
        QCOMPARE(runTask(chosen->read(QStringLiteral("no-such-key-here")), 20000), std::nullopt);
        QCOMPARE(chosen->kind(), QStringLiteral("secret-service"));
    }

    void cleanupTestCase() {
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(1000);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secret_service.moc"
