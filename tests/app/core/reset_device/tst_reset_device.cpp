// scripts/reset-device on a home the application really wrote: the local store's
// boxes and an account's folder as LocalStorage makes them, an older version's boxes
// found beside them, a folder set aside, the file of keys and the study's buffer in the
// data folder; and beside all that, files and folders of the person's own whose names
// only look alike (a lock file, a folder in accounts/, a box's name with more after it).
// The script removes exactly the application's, so that a start afterwards finds
// nobody signed in and nothing kept, and leaves every one of the person's. It finds the
// documents and data folders by the application's own lookup (tools/device-folders),
// however the desktop's settings name them and whatever links lead to them, and
// follows no link inside them: a link by one of the application's names goes, what it
// leads to stays. It says "done" only when a look afterwards finds nothing of the
// application's left, and otherwise says what is left and why; it shows a name with a
// newline once, quoted. It has the Secret Service forget its entries when a session
// bus is there, refuses while a run holds the store (through a lock that is a link, too,
// as the application locks through one) or when it cannot open a lock to see, and
// removes nothing unconfirmed.
//
// The script runs from a copy laid out as it finds itself (ScriptFolder): its build
// step does nothing, and the real device-folders program stands where the build would
// leave it.

#include "core/local_storage.h"
#include "platform/boxstore/box.h"
#include "platform/device_folders.h"
#include "support/app_fixture.h"
#include "support/file_bytes.h"
#include "support/run_task.h"
#include "support/test_data.h"
#include "support/test_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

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

// An account's folder name of the application's kind that the store written here does
// not use.
const QString kOtherAccount = QStringLiteral("0123456789abcdef0123456789abcdef");

// Writes `bytes` at `path`, making the folders on the way.
void place(const QString &path, const QByteArray &bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(testsupport::writeFile(path, bytes));
}

QString home() { return testsupport::testHome(); }
QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
// The application's data folder in the test's own environment.
QString dataFolder() { return QDir(dataHome()).filePath(QStringLiteral(BEQUORA_LAUNCHER_NAME)); }
// The working folder every run of the script starts in.
QString workFolder() { return home() + QStringLiteral("/work"); }

// Every file and link under `folder`, relative to it, sorted.
QStringList filesUnder(const QString &folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// What `path` holds: each file under it (or the file itself, under "") with its bytes.
QMap<QString, QByteArray> contentsOf(const QString &path) {
    QMap<QString, QByteArray> found;
    if (!QFileInfo(path).isDir()) {
        found.insert(QString(), testsupport::fileBytes(path));
        return found;
    }
    for (const QString &name : filesUnder(path)) found.insert(name, testsupport::fileBytes(QDir(path).filePath(name)));
    return found;
}

bool isThere(const QString &path) { return QFileInfo(path).isSymLink() || QFileInfo::exists(path); }

// Whether a run holds the lock file `path` now: another open of it (through a link, of
// the file the link leads to) cannot take its lock.
bool isHeld(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The lock files under `folder` (relative to it) that a run holds now.
QStringList heldLocks(const QString &folder) {
    QStringList held;
    for (const QString &name : filesUnder(folder))
        if (name.endsWith(QLatin1String(".lock")) && isHeld(QDir(folder).filePath(name))) held << name;
    return held;
}

// Removes `path` (a link as a link, a folder with everything in it), which must lie in
// the test home.
void removeUnderTestHome(const QString &path) {
    if (!testsupport::isInTestHome(path)) qFatal("not in the test home: %s", qPrintable(path));
    if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile()) QFile::remove(path);
    else QDir(path).removeRecursively();
}

// What the application keeps in `documents` as it really writes it: a signed-in account
// with a setting, the device's boxes; then, as an older version leaves them, the
// person's boxes and capsule files beside them, and a folder set aside; and the file of
// keys and the study's buffer in its data folder `data`.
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
    place(QDir(data).filePath(QStringLiteral("secure/secrets.json")), "{}");
    place(QDir(data).filePath(QStringLiteral("secure/secrets.json.damaged-20260101T000000Z")), "x");
    place(QDir(data).filePath(QStringLiteral("beta_events.sqlite")), "db");
    place(QDir(data).filePath(QStringLiteral("beta_events.sqlite-wal")), "db");
}

// The person's own files in `documents`, less those under `except` (relative to it).
QStringList writeThePersonsOwn(const QString &documents, const QString &except = QString()) {
    QStringList written;
    for (const QString &name : kPersonsOwn) {
        if (!except.isEmpty() && (name == except || name.startsWith(except + QLatin1Char('/')))) continue;
        place(QDir(documents).filePath(name), name.toUtf8());
        written << name;
    }
    written.sort();
    return written;
}

// `files` and `file`, sorted.
QStringList withFile(QStringList files, const QString &file) {
    files << file;
    files.sort();
    return files;
}

void checkThePersonsOwn(const QString &documents, const QStringList &own) {
    QCOMPARE(filesUnder(documents), own);
    for (const QString &name : own) QCOMPARE(testsupport::fileBytes(QDir(documents).filePath(name)), name.toUtf8());
}

bool writeProgram(const QString &path, const QByteArray &text) {
    return QDir().mkpath(QFileInfo(path).absolutePath()) && testsupport::writeFile(path, text) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The script as it finds itself beside the repository's other scripts, with a build
// step that does nothing: scripts/install-deps and `cmake` (first on PATH) stand-ins
// that note their calls (in TEST_INSTALLS, TEST_CMAKE_LOG) and end with status 0 (cmake
// with TEST_CMAKE_STATUS when set), and the build folder (BUILD_DIR) configured, the real
// device-folders program where the build leaves it.
class ScriptFolder {
public:
    ScriptFolder() : m_root(home() + QStringLiteral("/reset-run")) {
        QFile script(QStringLiteral(BEQUORA_RESET_SCRIPT));
        QFile program(QStringLiteral(BEQUORA_DEVICE_FOLDERS));
        m_valid = script.open(QIODevice::ReadOnly) && program.open(QIODevice::ReadOnly) &&
                  writeProgram(path("scripts/reset-device"), script.readAll()) &&
                  writeProgram(path("scripts/install-deps"),
                               "#!/bin/sh\n[ -z \"$TEST_INSTALLS\" ] || echo install >>\"$TEST_INSTALLS\"\n") &&
                  writeProgram(path("bin/cmake"),
                               "#!/bin/sh\n"
                               "[ -z \"$TEST_CMAKE_LOG\" ] || printf '%s\\n' \"$*\" >>\"$TEST_CMAKE_LOG\"\n"
                               "exit \"${TEST_CMAKE_STATUS:-0}\"\n") &&
                  writeProgram(path("build/tools/device-folders/device-folders"), program.readAll()) &&
                  testsupport::writeFile(path("build/CMakeCache.txt"), {}) &&
                  testsupport::writeFile(path("build/build.ninja"), {});
    }

    bool isValid() const { return m_valid; }
    QString root() const { return m_root; }
    QString path(const char *relative) const { return m_root + QLatin1Char('/') + QLatin1String(relative); }

    // `env` as a run of the script from here has it.
    QProcessEnvironment environment(QProcessEnvironment env) const {
        env.insert(QStringLiteral("BUILD_DIR"), path("build"));
        env.insert(QStringLiteral("PATH"), path("bin") + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        return env;
    }

private:
    QString m_root;
    bool m_valid = false;
};

struct Run {
    int status = -1;
    QString err;
};

Run runScript(const ScriptFolder &folder, const QStringList &args,
              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess script;
    script.setProcessEnvironment(folder.environment(env));
    script.setWorkingDirectory(workFolder());
    script.setStandardInputFile(QProcess::nullDevice());
    script.start(folder.path("scripts/reset-device"), args);
    if (!script.waitForFinished(120000)) return {};
    return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
            QString::fromUtf8(script.readAllStandardError())};
}

// The folders the application itself finds ({documents, data}, platform/
// device_folders.h), as the launcher started in the working folder finds them in `env`:
// its application name, HOME and the XDG settings of `env`, and a relative folder taken
// in the working folder.
QStringList applicationsFolders(const QProcessEnvironment &env) {
    const char *const names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    QList<std::optional<QByteArray>> before;
    for (const char *name : names) {
        before << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (env.contains(QLatin1String(name))) qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
        else qunsetenv(name);
    }
    const QString name = QCoreApplication::applicationName();
    const QString cwd = QDir::currentPath();
    QCoreApplication::setApplicationName(QStringLiteral(BEQUORA_LAUNCHER_NAME));
    QDir::setCurrent(workFolder());
    const QString here = QDir::currentPath();
    QStringList found = {platform::documentsFolder(), platform::applicationDataFolder()};
    QDir::setCurrent(cwd);
    QCoreApplication::setApplicationName(name);
    for (int i = 0; i < before.size(); ++i) {
        if (before[i]) qputenv(names[i], *before[i]);
        else qunsetenv(names[i]);
    }
    for (QString &folder : found)
        if (QDir::isRelativePath(folder)) folder = here + QLatin1Char('/') + folder;
    return found;
}

// What the script's first line says of `folders` ({documents, data}).
QString foldersLine(const QStringList &folders) {
    return QStringLiteral("reset-device: looks in the documents folder %1 and the data folder %2\n")
        .arg(folders.value(0), folders.value(1));
}

// `path` as bash's printf %q quotes a path that holds a newline and no quote or
// backslash: $'...\n...'.
QString quoted(QString path) {
    return QStringLiteral("$'") + path.replace(QLatin1Char('\n'), QLatin1String("\\n")) + QLatin1Char('\'');
}

} // namespace

class ResetDeviceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptFolder> m_script;

    Run run(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
        return runScript(*m_script, args, env);
    }

private slots:
    void initTestCase() {
        m_script = std::make_unique<ScriptFolder>();
        QVERIFY(m_script->isValid());
    }

    void init() {
        for (const char *name : {"Documents", "elsewhere", "My Papers", "First", "Second", "Papers", "other-data",
                                 "rel-data", "other-config", "work", "data\nhome"})
            removeUnderTestHome(home() + QLatin1Char('/') + QString::fromUtf8(name));
        removeUnderTestHome(dataFolder());
        QVERIFY(QDir().mkpath(documentsFolder()));
        QVERIFY(QDir().mkpath(workFolder()));
    }
    void cleanup() { LocalStorage::resetForTests(); }

    // Everything the application kept goes; every file of the person's stays, byte for
    // byte; the next start finds nobody signed in and makes its boxes anew.
    void removesWhatTheApplicationKeptAndNothingElse() {
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());
        const QStringList own = writeThePersonsOwn(documents);
        QVERIFY(filesUnder(documents).size() > kPersonsOwn.size() + 20);

        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.endsWith(QStringLiteral("reset-device: done; the next start begins afresh\n")),
                 qPrintable(run.err));
        checkThePersonsOwn(documents, own);
        QVERIFY(!QFileInfo::exists(dataFolder()));
        // Folders the person's files share are said to be kept; those left empty, removed.
        QVERIFY2(run.err.contains(QStringLiteral("kept ") + QDir(documents).filePath(QStringLiteral("accounts"))),
                 qPrintable(run.err));
        for (const QString &folder : {dataFolder() + QStringLiteral("/secure"), dataFolder()})
            QVERIFY2(run.err.contains(QStringLiteral("removed %1, left empty\n").arg(folder)), qPrintable(run.err));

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

    // Each folder of the application's that only its own files were in goes with them,
    // and is named.
    void namesTheFoldersItRemovedEmpty() {
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());

        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(run.status, 0);
        QCOMPARE(filesUnder(documents), QStringList());
        QCOMPARE(QDir(documents).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        for (const QString &folder :
             {documents + QStringLiteral("/capsule_files"), documents + QStringLiteral("/accounts"),
              documents + QStringLiteral("/set_aside"), dataFolder() + QStringLiteral("/secure"), dataFolder()})
            QVERIFY2(run.err.contains(QStringLiteral("removed %1, left empty\n").arg(folder)), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("kept ")), qPrintable(run.err));
    }

    // With nothing of its own there, the folders stay as they are; a second run after a
    // reset finds nothing to remove.
    void removesNothingWhereItKeptNothing() {
        const QString documents = documentsFolder();
        writeThePersonsOwn(documents);
        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains(QStringLiteral("nothing to remove")), qPrintable(run.err));
        QCOMPARE(filesUnder(documents).size(), kPersonsOwn.size());
    }

    // The folders it looks in are those the application's own lookup finds in the same
    // environment, however the desktop's settings name them: it says so in its first
    // line, empties them of the application's store (through the link that leads to
    // one), and leaves the store's look-alikes in every other folder those settings could
    // be read to name. `userDirs` is user-dirs.dirs in `config` (XDG_CONFIG_HOME; "~"
    // the home, else relative to the working folder), `dataHome` XDG_DATA_HOME (unset
    // when empty), `link` which folder a link leads to ("documents": ~/Documents, "data":
    // ~/.local/share/bequora), and `documentCandidates`, `dataCandidates` the folders it
    // could be taken to name.
    void findsTheFoldersAsTheApplicationDoes_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("documentCandidates");
        QTest::addColumn<QStringList>("dataCandidates");
        const QString config = QStringLiteral("~/other-config");
        const QStringList documents = {QStringLiteral("~/Documents"), QStringLiteral("~/My Papers")};
        const QStringList data = {QStringLiteral("~/.local/share/bequora"), QStringLiteral("~/other-data/bequora")};
        const QByteArray myPapers = "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                    "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n";
        QTest::newRow("documents named in user-dirs.dirs, relative to $HOME")
            << config << myPapers << QString() << QString() << documents << data;
        QTest::newRow("XDG_DATA_HOME set, absolute")
            << config << QByteArray() << QStringLiteral("~/other-data") << QString() << documents << data;
        QTest::newRow("both") << config << myPapers << QStringLiteral("~/other-data") << QString() << documents << data;
        QTest::newRow("two XDG_DOCUMENTS_DIR lines")
            << config << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n")
            << QString() << QString() << QStringList{QStringLiteral("~/First"), QStringLiteral("~/Second")} << data;
        QTest::newRow("an empty XDG_DOCUMENTS_DIR")
            << config << QByteArray("XDG_DOCUMENTS_DIR=\"\"\n") << QString() << QString()
            << QStringList{QStringLiteral("~/Documents"), QStringLiteral("\"\"")} << data;
        QTest::newRow("XDG_DOCUMENTS_DIR relative to the working folder")
            << config << QByteArray("XDG_DOCUMENTS_DIR=\"Papers\"\n") << QString() << QString()
            << QStringList{QStringLiteral("~/Documents"), QStringLiteral("Papers"), QStringLiteral("~/Papers")} << data;
        QTest::newRow("XDG_DATA_HOME relative")
            << config << QByteArray() << QStringLiteral("rel-data") << QString() << documents
            << QStringList{QStringLiteral("~/.local/share/bequora"), QStringLiteral("rel-data/bequora"),
                           QStringLiteral("~/rel-data/bequora")};
        QTest::newRow("XDG_CONFIG_HOME relative")
            << QStringLiteral("rel-config") << myPapers << QString() << QString() << documents << data;
        QTest::newRow("~/Documents a link to a folder elsewhere")
            << config << QByteArray() << QString() << QStringLiteral("documents") << documents << data;
        QTest::newRow("the data folder a link to a folder elsewhere")
            << config << QByteArray() << QString() << QStringLiteral("data") << documents << data;
    }
    void findsTheFoldersAsTheApplicationDoes() {
        QFETCH(QString, config);
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, dataHome);
        QFETCH(QString, link);
        QFETCH(QStringList, documentCandidates);
        QFETCH(QStringList, dataCandidates);
        // "~/x" in the home, "x" in the working folder (as a program there finds it).
        const QString here = QDir(workFolder()).canonicalPath();
        const auto at = [&here](const QString &path) {
            return path.startsWith(QLatin1Char('~')) ? home() + path.mid(1) : here + QLatin1Char('/') + path;
        };
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.startsWith(QLatin1Char('~')) ? at(config) : config);
        if (!userDirs.isEmpty()) place(at(config) + QStringLiteral("/user-dirs.dirs"), userDirs);
        if (dataHome.isEmpty()) env.remove(QStringLiteral("XDG_DATA_HOME"));
        else
            env.insert(QStringLiteral("XDG_DATA_HOME"),
                       dataHome.startsWith(QLatin1Char('~')) ? at(dataHome) : dataHome);
        QString target;
        if (link == QLatin1String("documents")) {
            removeUnderTestHome(home() + QStringLiteral("/Documents"));
            target = home() + QStringLiteral("/elsewhere/Papers");
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, home() + QStringLiteral("/Documents")));
        } else if (link == QLatin1String("data")) {
            target = home() + QStringLiteral("/elsewhere/data");
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QDir().mkpath(home() + QStringLiteral("/.local/share")));
            QVERIFY(QFile::link(target, home() + QStringLiteral("/.local/share/bequora")));
        }

        const QStringList used = applicationsFolders(env);
        QCOMPARE(used.size(), 2);
        writeTheApplicationsFiles(used[0], used[1]);
        const QStringList own = writeThePersonsOwn(used[0]);
        // The store's look-alikes wherever the settings could be read to name a folder.
        QStringList otherDocuments, otherData;
        for (const QString &candidate : documentCandidates) {
            if (at(candidate) == used[0]) continue;
            otherDocuments << at(candidate);
            place(at(candidate) + QStringLiteral("/auth.box"), "box");
            place(at(candidate) + QStringLiteral("/auth.lock"), "");
        }
        for (const QString &candidate : dataCandidates) {
            if (at(candidate) == used[1]) continue;
            otherData << at(candidate);
            place(at(candidate) + QStringLiteral("/secure/secrets.json"), "{}");
        }
        QVERIFY(link.isEmpty() ? !otherDocuments.isEmpty() && !otherData.isEmpty() : !target.isEmpty());

        const Run run = this->run({QStringLiteral("--yes")}, env);
        QCOMPARE(run.status, 0);
        checkThePersonsOwn(used[0], own);
        for (const QString &folder : otherDocuments)
            QCOMPARE(contentsOf(folder), (QMap<QString, QByteArray>{{QStringLiteral("auth.box"), "box"},
                                                                    {QStringLiteral("auth.lock"), ""}}));
        for (const QString &folder : otherData)
            QCOMPARE(contentsOf(folder), (QMap<QString, QByteArray>{{QStringLiteral("secure/secrets.json"), "{}"}}));
        if (link == QLatin1String("documents")) {
            QVERIFY(QFileInfo(home() + QStringLiteral("/Documents")).isSymLink());
            checkThePersonsOwn(target, own);
        } else if (link == QLatin1String("data")) {
            // Reached through a link, the data folder stays, empty, for the application to use.
            QVERIFY(QFileInfo(used[1]).isSymLink());
            QVERIFY(QFileInfo(target).isDir());
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            QVERIFY2(!run.err.contains(QStringLiteral("kept ") + used[1]), qPrintable(run.err));
        } else {
            QVERIFY(!isThere(used[1]));
        }
        QVERIFY2(run.err.startsWith(foldersLine(used)), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("done; the next start begins afresh")), qPrintable(run.err));
    }

    // Inside its folders nothing is followed: an entry by one of the application's names
    // that is a link goes as a link, what it leads to stays byte for byte (its own
    // look-alikes of the application's names too), and the rest of the store goes as
    // ever. `name` is relative to the data folder when `inData`, else to the documents
    // folder; the link leads to a folder when `toFolder`, else to a file.
    void removesALinkAsALink_data() {
        QTest::addColumn<bool>("inData");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("toFolder");
        QTest::newRow("secure/") << true << QStringLiteral("secure") << true;
        QTest::newRow("secure/secrets.json") << true << QStringLiteral("secure/secrets.json") << false;
        QTest::newRow("a damaged copy of secrets.json")
            << true << QStringLiteral("secure/secrets.json.damaged-20260101T000000Z") << false;
        QTest::newRow("beta_events.sqlite") << true << QStringLiteral("beta_events.sqlite") << false;
        QTest::newRow("memory-media/") << true << QStringLiteral("memory-media") << true;
        QTest::newRow("accounts/<32 hex digits>") << false << QStringLiteral("accounts/") + kOtherAccount << true;
        QTest::newRow("accounts/") << false << QStringLiteral("accounts") << true;
        QTest::newRow("a device box's file") << false << QStringLiteral("auth.box") << false;
        QTest::newRow("a device box's lock") << false << QStringLiteral("auth.lock") << false;
        QTest::newRow("a person's box's file") << false << QStringLiteral("memories.box") << false;
        QTest::newRow("a box's damaged copy") << false << QStringLiteral("auth.box.damaged-20260101T000000Z") << false;
        QTest::newRow("set_aside/") << false << QStringLiteral("set_aside") << true;
        QTest::newRow("set_aside/<time>") << false << QStringLiteral("set_aside/20260102T030405Z") << true;
        QTest::newRow("capsule_files/") << false << QStringLiteral("capsule_files") << true;
        QTest::newRow("a capsule's file")
            << false << QStringLiteral("capsule_files/") + QString(64, QLatin1Char('a')) + QStringLiteral(".sealed")
            << false;
    }
    void removesALinkAsALink() {
        QFETCH(bool, inData);
        QFETCH(QString, name);
        QFETCH(bool, toFolder);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());
        const QStringList own = writeThePersonsOwn(documents, inData ? QString() : name);
        const QString path = QDir(inData ? dataFolder() : documents).filePath(name);
        removeUnderTestHome(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // What the link leads to holds names of the application's wherever it would look
        // through a link of any of these names.
        const QString target = home() + QStringLiteral("/elsewhere/target");
        if (toFolder) {
            for (const QString &file :
                 {QStringLiteral("secrets.json"), QStringLiteral("auth.box"), QStringLiteral("auth.lock"),
                  QStringLiteral("beta_events.sqlite"), QStringLiteral("memories.box"), QStringLiteral("mine.txt"),
                  kOtherAccount + QStringLiteral("/memories.box"), QStringLiteral("20260102T030405Z/memories.box"),
                  QString(64, QLatin1Char('b')) + QStringLiteral(".sealed")})
                place(QDir(target).filePath(file), file.toUtf8());
        } else {
            place(target, "the person's own file");
        }
        const QMap<QString, QByteArray> before = contentsOf(target);
        QVERIFY(QFile::link(target, path));

        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(run.status, 0);
        QCOMPARE(contentsOf(target), before);
        QVERIFY(!isThere(path));
        checkThePersonsOwn(documents, own);
        QVERIFY(!isThere(dataFolder()));
        QVERIFY2(run.err.contains(QStringLiteral("\n  %1 (a link").arg(path)), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("done; the next start begins afresh")), qPrintable(run.err));
    }

    // An entry by the application's name of the other kind (a folder where it keeps a
    // file) is the person's to look at: it stays, with what it holds, and so does no
    // "done": the script says it is left and why, and ends with status 3, after removing
    // the rest as ever (`alone`: nothing else there, nothing asked).
    void saysWhatIsLeft_data() {
        QTest::addColumn<bool>("inData");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("alone");
        QTest::newRow("a folder named auth.box") << false << QStringLiteral("auth.box") << true << false;
        QTest::newRow("a folder named auth.box, alone") << false << QStringLiteral("auth.box") << true << true;
        QTest::newRow("a folder named beta_events.sqlite")
            << true << QStringLiteral("beta_events.sqlite") << true << false;
        QTest::newRow("a file named accounts/<32 hex digits>")
            << false << QStringLiteral("accounts/") + kOtherAccount << false << false;
    }
    void saysWhatIsLeft() {
        QFETCH(bool, inData);
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(bool, alone);
        const QString documents = documentsFolder();
        if (!alone) writeTheApplicationsFiles(documents, dataFolder());
        const QString path = QDir(inData ? dataFolder() : documents).filePath(name);
        removeUnderTestHome(path);
        const QString held = folder ? path + QStringLiteral("/mine.txt") : path;
        place(held, "the person's own");
        const QStringList own = writeThePersonsOwn(documents);

        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(testsupport::fileBytes(held), QByteArray("the person's own"));
        // The rest of the application's is gone all the same.
        if (inData) {
            QCOMPARE(filesUnder(dataFolder()), QStringList{QDir(dataFolder()).relativeFilePath(held)});
            checkThePersonsOwn(documents, own);
        } else {
            QCOMPARE(filesUnder(documents), withFile(own, QDir(documents).relativeFilePath(held)));
            QVERIFY(!isThere(dataFolder()));
        }
        QCOMPARE(run.status, 3);
        QVERIFY2(!run.err.contains(QStringLiteral("done")), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("nothing to remove")), qPrintable(run.err));
        const QString why = folder ? QStringLiteral("a folder by the name of a file of the application's")
                                   : QStringLiteral("a file by the name of a folder of the application's");
        QVERIFY2(run.err.contains(QStringLiteral("reset-device: left %1: %2").arg(path, why)), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("its next start does not begin afresh")), qPrintable(run.err));
    }

    // What rm cannot remove (a file made immutable: not even root's rm removes it) is
    // left, with what rm said of it, and the rest goes as ever. `name` is the file,
    // `listed` the entry of the application's said to be left (relative to the documents
    // folder; "ACCOUNT" the account's folder).
    void saysWhatRmSaidOfWhatItCouldNotRemove_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("listed");
        QTest::newRow("a box's file") << QStringLiteral("auth.box") << QStringLiteral("auth.box");
        QTest::newRow("a file in an account's folder")
            << QStringLiteral("ACCOUNT/settings.box") << QStringLiteral("ACCOUNT");
    }
    void saysWhatRmSaidOfWhatItCouldNotRemove() {
        QFETCH(QString, name);
        QFETCH(QString, listed);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());
        const QStringList accounts =
            QDir(documents + QStringLiteral("/accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(accounts.size(), 1);
        const QString account = QStringLiteral("accounts/") + accounts.first();
        const QString kept = QDir(documents).filePath(name.replace(QLatin1String("ACCOUNT"), account));
        QVERIFY2(QFileInfo(kept).isFile(), qPrintable(kept));
        const QByteArray bytes = testsupport::fileBytes(kept);
        const QStringList own = writeThePersonsOwn(documents);
        QProcess chattr;
        chattr.start(QStringLiteral("chattr"), {QStringLiteral("+i"), kept});
        if (!chattr.waitForFinished(60000) || chattr.exitStatus() != QProcess::NormalExit || chattr.exitCode() != 0)
            QSKIP("chattr +i is not allowed here (it needs root, on a file system that has the attribute)");
        const auto unlock = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), kept});
        });

        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(testsupport::fileBytes(kept), bytes);
        QVERIFY(!isThere(dataFolder()));
        QCOMPARE(filesUnder(documents), withFile(own, QDir(documents).relativeFilePath(kept)));
        QCOMPARE(run.status, 3);
        const QString path = QDir(documents).filePath(listed.replace(QLatin1String("ACCOUNT"), account));
        QVERIFY2(run.err.contains(QStringLiteral("reset-device: left %1: Operation not permitted\n").arg(path)),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("done")), qPrintable(run.err));
    }

    // A name with a newline is one name: the application's own (beside a person's whose
    // name begins like it and goes on after a newline) is listed once, and every path
    // that holds a newline (here the data folder's, from XDG_DATA_HOME) is shown quoted,
    // never across two lines; the person's files stay.
    void showsANameWithANewlineOnceQuoted() {
        const QString documents = documentsFolder();
        const QString dataHome = home() + QStringLiteral("/data\nhome");
        const QString data = dataHome + QStringLiteral("/") + QStringLiteral(BEQUORA_LAUNCHER_NAME);
        writeTheApplicationsFiles(documents, data);
        const QStringList persons = {QStringLiteral("auth.box.damaged-20260101T000000Z\nnot-the-app's"),
                                     QStringLiteral("notes\n.lock")};
        for (const QString &name : persons) place(QDir(documents).filePath(name), name.toUtf8());
        const QStringList own = writeThePersonsOwn(documents);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);

        const Run run = this->run({QStringLiteral("--yes")}, env);
        QCOMPARE(run.status, 0);
        QVERIFY(!isThere(data));
        QStringList expected = own + persons;
        expected.sort();
        checkThePersonsOwn(documents, expected);
        QVERIFY2(run.err.startsWith(foldersLine({documents, quoted(data)})), qPrintable(run.err));
        const QString damaged = QStringLiteral("  %1/auth.box.damaged-20260101T000000Z\n").arg(documents);
        QCOMPARE(run.err.count(damaged), 1);
        QCOMPARE(run.err.count(QStringLiteral("  %1\n").arg(quoted(data + QStringLiteral("/secure/secrets.json")))), 1);
        QVERIFY2(run.err.contains(QStringLiteral("removed %1, left empty\n").arg(quoted(data))), qPrintable(run.err));
        QVERIFY2(!run.err.contains(dataHome), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("not-the-app")), qPrintable(run.err));
    }

    // It finds its folders with the program it builds as scripts/run builds: it installs
    // what is missing, configures the build folder only when it is not configured, and
    // builds that one program; when the build fails it removes nothing.
    void buildsTheProgramThatFindsTheFolders_data() {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("cmakeStatus");
        QTest::addColumn<QStringList>("calls");
        const QString build = m_script->path("build");
        const QString configure =
            QStringLiteral("-S %1 -B %2 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo").arg(m_script->root(), build);
        const QString make = QStringLiteral("--build %1 --target device-folders").arg(build);
        QTest::newRow("configured") << true << 0 << QStringList{make};
        QTest::newRow("not configured yet") << false << 0 << QStringList{configure, make};
        QTest::newRow("the build fails") << true << 1 << QStringList{make};
    }
    void buildsTheProgramThatFindsTheFolders() {
        QFETCH(bool, configured);
        QFETCH(int, cmakeStatus);
        QFETCH(QStringList, calls);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());
        const QStringList own = writeThePersonsOwn(documents);
        const QStringList before = filesUnder(documents);
        const QString ninja = m_script->path("build/build.ninja");
        if (!configured) QVERIFY(QFile::remove(ninja));
        const auto restore = qScopeGuard([&] { testsupport::writeFile(ninja, {}); });
        const QString log = home() + QStringLiteral("/work/cmake.log");
        const QString installs = home() + QStringLiteral("/work/installs");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEST_CMAKE_LOG"), log);
        env.insert(QStringLiteral("TEST_INSTALLS"), installs);
        env.insert(QStringLiteral("TEST_CMAKE_STATUS"), QString::number(cmakeStatus));

        const Run run = this->run({QStringLiteral("--yes")}, env);
        QCOMPARE(QString::fromUtf8(testsupport::fileBytes(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts), calls);
        QCOMPARE(testsupport::fileBytes(installs), QByteArray("install\n"));
        if (cmakeStatus == 0) {
            QCOMPARE(run.status, 0);
            checkThePersonsOwn(documents, own);
        } else {
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.contains(QStringLiteral("nothing was removed")), qPrintable(run.err));
            QCOMPARE(filesUnder(documents), before);
        }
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
        writeTheApplicationsFiles(documents, dataFolder());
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

        const Run run = this->run({QStringLiteral("--yes")}, env);
        QCOMPARE(run.status, 0);
        QCOMPARE(testsupport::fileBytes(asked), bus ? QByteArray("clear application bequora\n") : QByteArray());
        QVERIFY(!QFileInfo::exists(documents + QStringLiteral("/auth.box")));
    }

    // While a run of the application holds the store, nothing is removed: no file, no
    // link, nothing a link leads to. The application locks a box through a link by the
    // name of its lock (it opens the path, following the link, and locks the file it
    // opened), and the run is seen through it; with the store closed, such a link goes as
    // a link and what it leads to stays. `links` are the locks (relative to the documents
    // folder; "ACCOUNT" the account's folder) made links to files of the same names in
    // another folder, files that are not there when `nowhere`; `hold` what a run holds:
    // "store" the store as LocalStorage opens it, the path of a box (relative the same
    // way) that box alone, opened as the store opens it; nothing when empty.
    void refusesWhileARunHoldsTheStore_data() {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<bool>("nowhere");
        QTest::addColumn<QString>("hold");
        const QStringList device = {QStringLiteral("auth.lock"), QStringLiteral("_enc_keys.lock"),
                                    QStringLiteral("adoption.lock")};
        const QString store = QStringLiteral("store");
        QTest::newRow("its locks plain files, the store open") << QStringList() << false << store;
        QTest::newRow("the device boxes' locks links, the store open") << device << false << store;
        QTest::newRow("a lock in an account's folder a link, its box open")
            << QStringList{QStringLiteral("ACCOUNT/settings.lock")} << false << QStringLiteral("ACCOUNT/settings");
        QTest::newRow("the device boxes' locks links, the store closed") << device << false << QString();
        QTest::newRow("the device boxes' locks links that lead nowhere, the store closed")
            << device << true << QString();
    }
    void refusesWhileARunHoldsTheStore() {
        QFETCH(QStringList, links);
        QFETCH(bool, nowhere);
        QFETCH(QString, hold);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());
        const QStringList accounts =
            QDir(documents + QStringLiteral("/accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(accounts.size(), 1);
        const QStringList own = writeThePersonsOwn(documents);
        const auto at = [&](QString name) {
            return QDir(documents).filePath(
                name.replace(QLatin1String("ACCOUNT"), QStringLiteral("accounts/") + accounts.first()));
        };
        const QString elsewhere = home() + QStringLiteral("/elsewhere/locks");
        QVERIFY(QDir().mkpath(elsewhere));
        QStringList linked;
        for (const QString &name : links) {
            const QString path = at(name);
            const QString target = QDir(elsewhere).filePath(QFileInfo(path).fileName());
            removeUnderTestHome(path);
            if (!nowhere) place(target, "the file a link leads to: " + target.toUtf8());
            QVERIFY(QFile::link(target, path));
            linked << QDir(documents).relativeFilePath(path);
        }
        std::optional<testsupport::AppFixture> app;
        std::unique_ptr<platform::boxstore::Box> box;
        if (hold == QLatin1String("store")) {
            app.emplace();
            LocalStorage::resetForTests();
            runTask(LocalStorage::init(documents));
            LocalStorage::finishWrites();
            LocalStorage::waitForCompactions();
        } else if (!hold.isEmpty()) {
            const QFileInfo held(at(hold));
            box = platform::boxstore::Box::open(held.path(), held.fileName());
        }
        // The run holds its boxes through the links, when there are any, and through
        // nothing else.
        const QStringList held = heldLocks(documents);
        QCOMPARE(held.isEmpty(), hold.isEmpty());
        for (const QString &name : held) QVERIFY2(links.isEmpty() || linked.contains(name), qPrintable(name));
        const QMap<QString, QByteArray> documentsBefore = contentsOf(documents);
        const QMap<QString, QByteArray> dataBefore = contentsOf(dataFolder());
        const QMap<QString, QByteArray> elsewhereBefore = contentsOf(elsewhere);

        const Run run = this->run({QStringLiteral("--yes")});
        QCOMPARE(contentsOf(elsewhere), elsewhereBefore);
        if (!hold.isEmpty()) {
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.contains(QStringLiteral("close it first; nothing was removed")), qPrintable(run.err));
            QCOMPARE(contentsOf(documents), documentsBefore);
            QCOMPARE(contentsOf(dataFolder()), dataBefore);
            for (const QString &name : linked) QVERIFY(QFileInfo(QDir(documents).filePath(name)).isSymLink());
        } else {
            QCOMPARE(run.status, 0);
            QVERIFY2(run.err.contains(QStringLiteral("done; the next start begins afresh")), qPrintable(run.err));
            checkThePersonsOwn(documents, own);
            QVERIFY(!isThere(dataFolder()));
            for (const QString &name : linked)
                QVERIFY2(run.err.contains(QStringLiteral("\n  %1 (a link").arg(QDir(documents).filePath(name))),
                         qPrintable(run.err));
        }
    }

    // A lock it cannot open to try may be held by a run all the same: it says which and
    // why, ends with status 1 and removes nothing (rather than ending on bash's own
    // error). `blocked` is how the lock auth.lock cannot be opened; a user whom no
    // permission keeps out (root) skips the rows that need one.
    void refusesWhenItCannotOpenALock_data() {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("a lock file it may not read") << QStringLiteral("unreadable");
        QTest::newRow("a link to a lock in a folder it may not enter") << QStringLiteral("closed folder");
        QTest::newRow("a link to a name too long to open") << QStringLiteral("long name");
    }
    void refusesWhenItCannotOpenALock() {
        QFETCH(QString, blocked);
        const QString documents = documentsFolder();
        writeTheApplicationsFiles(documents, dataFolder());
        writeThePersonsOwn(documents);
        const QString lock = documents + QStringLiteral("/auth.lock");
        const QString elsewhere = home() + QStringLiteral("/elsewhere");
        QString closed; // what is made unreadable
        if (blocked == QLatin1String("unreadable")) {
            closed = lock;
        } else {
            removeUnderTestHome(lock);
            const QString target = blocked == QLatin1String("closed folder")
                                       ? elsewhere + QStringLiteral("/closed/auth.lock")
                                       : elsewhere + QLatin1Char('/') + QString(300, QLatin1Char('x'));
            if (blocked == QLatin1String("closed folder")) {
                place(target, "the file a link leads to");
                closed = QFileInfo(target).path();
            }
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(target, lock));
        }
        const QMap<QString, QByteArray> documentsBefore = contentsOf(documents);
        const QMap<QString, QByteArray> dataBefore = contentsOf(dataFolder());
        const QFile::Permissions permissions = QFileInfo(closed).permissions();
        const auto reopen = [&] {
            if (!closed.isEmpty()) QFile::setPermissions(closed, permissions);
        };
        const auto reopenAtTheEnd = qScopeGuard(reopen);
        if (!closed.isEmpty()) QVERIFY(QFile::setPermissions(closed, {}));
        if (QFile probe(lock); probe.open(QIODevice::ReadOnly)) QSKIP("this user opens it all the same (as root does)");

        const Run run = this->run({QStringLiteral("--yes")});
        reopen();
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(
                     QStringLiteral("\nreset-device: cannot open %1 to see whether a run of the application holds it (")
                         .arg(lock)),
                 qPrintable(run.err));
        QVERIFY2(run.err.endsWith(QStringLiteral("); nothing was removed\n")), qPrintable(run.err));
        QCOMPARE(contentsOf(documents), documentsBefore);
        QCOMPARE(contentsOf(dataFolder()), dataBefore);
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
        writeTheApplicationsFiles(documents, dataFolder());
        const QStringList before = filesUnder(documents);

        const Run run = this->run(args);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
        QCOMPARE(filesUnder(documents), before);
    }
};

QTEST_GUILESS_MAIN(ResetDeviceTest)
#include "tst_reset_device.moc"
