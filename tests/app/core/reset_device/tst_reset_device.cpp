// scripts/reset-device on a home the application really wrote: the local store's
// boxes and an account's folder as LocalStorage makes them, an older version's boxes
// found beside them, a folder set aside, the file of keys and the study's buffer in the
// data folder; and beside all that, files and folders of the person's own whose names
// only look alike (a lock file, a folder in accounts/, a box's name with more after it).
// The script removes exactly the application's, so that a start afterwards finds
// nobody signed in and nothing kept, and leaves every one of the person's. It finds the
// documents and data folders as the application does (user-dirs.dirs, XDG_DATA_HOME),
// has the Secret Service forget its entries when a session bus is there, refuses while
// a run holds the store, and removes nothing unconfirmed.

#include "core/local_storage.h"
#include "platform/boxstore/box.h"
#include "support/app_fixture.h"
#include "support/file_bytes.h"
#include "support/run_task.h"
#include "support/test_data.h"
#include "support/test_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

using testsupport::runTask;

namespace {

// The person's own files, relative to the documents folder: each one's name looks like
// one of the application's, and none is the application's.
const QStringList kPersonsOwn = {
    QStringLiteral("notes.lock"),
    QStringLiteral("auth.box.bak"),
    QStringLiteral("Settings.lock"), // the boxes' names are in lower case
    QStringLiteral("memories.box.damaged-yesterday"),
    QStringLiteral("accounts/letters/to-ada.txt"),
    QStringLiteral("accounts/todo.txt"),
    QStringLiteral("accounts/0123456789abcdef0123456789abcdeg/x.txt"),
    QStringLiteral("set_aside/old photos/x.jpg"),
    QStringLiteral("capsule_files/mine.txt"),
};

// Writes `bytes` at `path`, making the folders on the way.
void place(const QString &path, const QByteArray &bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(testsupport::writeFile(path, bytes));
}

QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

// Every file and link under `folder`, relative to it, sorted.
QStringList filesUnder(const QString &folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

void removeUnderTestHome(const QString &path) {
    if (!testsupport::isInTestHome(path)) qFatal("not in the test home: %s", qPrintable(path));
    QDir(path).removeRecursively();
}

// What the application keeps in `documents` as it really writes it: a signed-in account
// with a setting, the device's boxes; then, as an older version leaves them, the
// person's boxes and capsule files beside them, and a folder set aside; and the file of
// keys and the study's buffer in the data folder `data`.
void writeTheApplicationsFiles(const QString &documents, const QString &data) {
    {
        testsupport::AppFixture app;
        LocalStorage::resetForTests();
        runTask(LocalStorage::init(documents));
        app.signIn();
        runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 3));
        QVERIFY(QFileInfo(LocalStorage::accountFolder()).isDir());
        LocalStorage::resetForTests();
    }
    const QString older = testsupport::testDataPath(QStringLiteral("accounts/store_before_accounts"));
    for (const QString &name : QDir(older).entryList(QDir::Files))
        if (!name.startsWith(QLatin1String("auth.")) && !name.startsWith(QLatin1String("_enc_keys.")))
            QVERIFY(QFile::copy(QDir(older).filePath(name), QDir(documents).filePath(name)));
    QDir().mkpath(QDir(documents).filePath(QStringLiteral("capsule_files")));
    for (const QString &name : QDir(older + QStringLiteral("/capsule_files")).entryList(QDir::Files))
        QVERIFY(QFile::copy(older + QStringLiteral("/capsule_files/") + name,
                            QDir(documents).filePath(QStringLiteral("capsule_files/") + name)));
    place(QDir(documents).filePath(QStringLiteral("auth.box.damaged-20260101T000000Z")), "torn");
    place(QDir(documents).filePath(QStringLiteral("memories.box.damaged-20260101T000000Z-2")), "torn");
    place(QDir(documents).filePath(QStringLiteral("set_aside/20260102T030405Z/memories.box")), "older");
    place(QDir(data).filePath(QStringLiteral("bequora/secure/secrets.json")), "{}");
    place(QDir(data).filePath(QStringLiteral("bequora/secure/secrets.json.damaged-20260101T000000Z")), "x");
    place(QDir(data).filePath(QStringLiteral("bequora/beta_events.sqlite")), "db");
    place(QDir(data).filePath(QStringLiteral("bequora/beta_events.sqlite-wal")), "db");
}

void writeThePersonsOwn(const QString &documents) {
    for (const QString &name : kPersonsOwn) place(QDir(documents).filePath(name), name.toUtf8());
}

struct Run {
    int status = -1;
    QString err;
};

Run runScript(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess script;
    script.setProcessEnvironment(env);
    script.setStandardInputFile(QProcess::nullDevice());
    script.start(QStringLiteral(BEQUORA_RESET_SCRIPT), args);
    if (!script.waitForFinished(60000)) return {};
    return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
            QString::fromUtf8(script.readAllStandardError())};
}

} // namespace

class ResetDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        removeUnderTestHome(documentsFolder());
        removeUnderTestHome(QDir(dataHome()).filePath(QStringLiteral("bequora")));
        QVERIFY(QDir().mkpath(documentsFolder()));
    }
    void cleanup() { LocalStorage::resetForTests(); }

    // Everything the application kept goes; every file of the person's stays, byte for
    // byte; the next start finds nobody signed in and makes its boxes anew.
    void removesWhatTheApplicationKeptAndNothingElse() {
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataHome());
        writeThePersonsOwn(documents);
        QVERIFY(filesUnder(documents).size() > kPersonsOwn.size() + 20);

        const Run run = runScript({QStringLiteral("--yes")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains(QStringLiteral("done")), qPrintable(run.err));
        QStringList own = kPersonsOwn;
        own.sort();
        QCOMPARE(filesUnder(documents), own);
        for (const QString &name : kPersonsOwn)
            QCOMPARE(testsupport::fileBytes(QDir(documents).filePath(name)), name.toUtf8());
        QVERIFY(!QFileInfo::exists(QDir(dataHome()).filePath(QStringLiteral("bequora"))));
        // Folders the person's files share are said to be kept.
        QVERIFY2(run.err.contains(QStringLiteral("kept ") + QDir(documents).filePath(QStringLiteral("accounts"))),
                 qPrintable(run.err));

        // A start afresh: nobody signed in, and no store of an older version adopted.
        testsupport::AppFixture app;
        LocalStorage::resetForTests();
        runTask(LocalStorage::init(documents));
        QVERIFY(!LocalStorage::getAuth());
        QVERIFY(!LocalStorage::account());
        app.signIn();
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count")), QJsonValue());
        QVERIFY(LocalStorage::getMemories().isEmpty());
    }

    // With nothing of its own there, the folders stay as they are; a second run after a
    // reset finds nothing to remove.
    void removesNothingWhereItKeptNothing() {
        const QString documents = documentsFolder();
        writeThePersonsOwn(documents);
        const Run run = runScript({QStringLiteral("--yes")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains(QStringLiteral("nothing to remove")), qPrintable(run.err));
        QCOMPARE(filesUnder(documents).size(), kPersonsOwn.size());
    }

    // The documents folder that user-dirs.dirs names, and the data folder under
    // XDG_DATA_HOME, are the ones the application uses: those are emptied of its files,
    // and the default ones, holding the same names, are left alone.
    void findsTheFoldersAsTheApplicationDoes_data() {
        QTest::addColumn<bool>("userDirs");
        QTest::addColumn<bool>("dataHomeSet");
        QTest::newRow("documents named in user-dirs.dirs") << true << false;
        QTest::newRow("XDG_DATA_HOME set") << false << true;
        QTest::newRow("both") << true << true;
    }
    void findsTheFoldersAsTheApplicationDoes() {
        QFETCH(bool, userDirs);
        QFETCH(bool, dataHomeSet);
        const QString home = testsupport::testHome();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        const QString config = home + QStringLiteral("/other-config");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        removeUnderTestHome(config);
        const QString plainDocuments = home + QStringLiteral("/Documents");
        const QString namedDocuments = home + QStringLiteral("/My Papers");
        const QString plainData = home + QStringLiteral("/.local/share");
        const QString otherData = home + QStringLiteral("/other-data");
        for (const QString &folder : {plainDocuments, namedDocuments}) removeUnderTestHome(folder);
        for (const QString &folder : {plainData, otherData}) removeUnderTestHome(folder + QStringLiteral("/bequora"));
        if (userDirs)
            place(config + QStringLiteral("/user-dirs.dirs"),
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n");
        if (dataHomeSet) env.insert(QStringLiteral("XDG_DATA_HOME"), otherData);
        else env.remove(QStringLiteral("XDG_DATA_HOME"));
        const QString used = userDirs ? namedDocuments : plainDocuments;
        const QString unused = userDirs ? plainDocuments : namedDocuments;
        const QString usedData = dataHomeSet ? otherData : plainData;
        const QString unusedData = dataHomeSet ? plainData : otherData;
        for (const QString &folder : {used, unused}) {
            place(folder + QStringLiteral("/auth.box"), "box");
            place(folder + QStringLiteral("/auth.lock"), "");
        }
        for (const QString &folder : {usedData, unusedData})
            place(folder + QStringLiteral("/bequora/secure/secrets.json"), "{}");

        const Run run = runScript({QStringLiteral("--yes")}, env);
        QCOMPARE(run.status, 0);
        QCOMPARE(filesUnder(used), QStringList());
        QCOMPARE(filesUnder(unused), (QStringList{QStringLiteral("auth.box"), QStringLiteral("auth.lock")}));
        QVERIFY(!QFileInfo::exists(usedData + QStringLiteral("/bequora")));
        QVERIFY(QFileInfo::exists(unusedData + QStringLiteral("/bequora/secure/secrets.json")));
    }

    // The application's entries in the Secret Service go with the rest, by the one
    // attribute that names them, when a session bus is there; with none, it is not asked.
    void clearsTheSecretServiceEntries_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("a session bus") << true;
        QTest::newRow("no session bus") << false;
    }
    void clearsTheSecretServiceEntries() {
        QFETCH(bool, bus);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataHome());
        const QString bin = testsupport::testHome() + QStringLiteral("/fake-bin");
        removeUnderTestHome(bin);
        const QString asked = bin + QStringLiteral("/asked");
        place(bin + QStringLiteral("/secret-tool"),
              QStringLiteral("#!/bin/sh\necho \"$*\" >>'%1'\n").arg(asked).toUtf8());
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/secret-tool"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (bus) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        else env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        const Run run = runScript({QStringLiteral("--yes")}, env);
        QCOMPARE(run.status, 0);
        QCOMPARE(testsupport::fileBytes(asked), bus ? QByteArray("clear application bequora\n") : QByteArray());
        QVERIFY(!QFileInfo::exists(documents + QStringLiteral("/auth.box")));
    }

    // While a run of the application holds the store, nothing is removed.
    void refusesWhileARunHoldsTheStore() {
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataHome());
        const QStringList before = filesUnder(documents);
        testsupport::AppFixture app;
        LocalStorage::resetForTests();
        runTask(LocalStorage::init(documents));

        const Run run = runScript({QStringLiteral("--yes")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("close it first; nothing was removed")), qPrintable(run.err));
        QCOMPARE(filesUnder(documents), before);
        QVERIFY(QFileInfo::exists(QDir(dataHome()).filePath(QStringLiteral("bequora/secure/secrets.json"))));
    }

    // Not confirmed (no terminal to ask on, no --yes), or asked with an unknown
    // argument: nothing is removed.
    void removesNothingUnconfirmed_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("no terminal, no --yes") << QStringList() << 1 << QStringLiteral("run it with --yes");
        QTest::newRow("unknown argument")
            << QStringList{QStringLiteral("--all")} << 2 << QStringLiteral("unknown argument");
    }
    void removesNothingUnconfirmed() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataHome());
        const QStringList before = filesUnder(documents);

        const Run run = runScript(args);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
        QCOMPARE(filesUnder(documents), before);
    }
};

QTEST_GUILESS_MAIN(ResetDeviceTest)
#include "tst_reset_device.moc"
