// The box store tests: file format, box files, secure store and LocalStorage.
// Started as "--open-box <folder> <name>" the executable only tries to open that box
// and exits 0 when it could, 3 when the box is locked, 4 on any other failure; the
// lock tests use it as a second process. Started as "--add-capsule-and-quit <folder>
// <bytes>" it opens the local store in <folder>, starts adding a capsule whose contents
// are <bytes> characters, leaves its event loop at once as the application does when
// it quits, prints the size of the capsules box's file at that moment and ends.
// Started as "--write-and-quit <what> <folder>" it opens the local store in <folder>
// (with the file secure store in <folder>/secure), begins a write the person asked for
// ("seal": a capsule holding a photo of 2 MB; "member": a family member), leaves its
// event loop at once, prints how many writes begun were pending then and how many
// capsules or members the store held once the loop had ended, and ends.
// Started as "--worker-thread-at-exit" it starts a worker thread that, once main()
// returns, looks for a while whether a static object is still there, and returns from
// main() at once: it exits 7 when the thread ran on while static objects were destroyed.

#include "core/local_storage.h"
#include "memories/capsule_seal.h"
#include "memories/family_tree.h"
#include "platform/boxstore/box.h"
#include "platform/securestore/file_secure_store.h"
#include "platform/worker_queue.h"
#include "support/doubles/test_secure_store.h"
#include "support/multi_test.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

std::unique_ptr<QObject> makeBoxFormatTest();
std::unique_ptr<QObject> makeBoxFileTest();
std::unique_ptr<QObject> makeSecureStoreTest();
std::unique_ptr<QObject> makeLocalStorageTest();

namespace {

// Signs in the person of local_storage_test.cpp, whose boxes a person's writes go to.
QCoro::Task<void> signInThePerson() {
    return LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u-person"}, {"token", "tok-p"}});
}

int addCapsuleAndQuit(const QString &folder, qsizetype bytes) {
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    testsupport::runTask(LocalStorage::init(folder));
    // The test secure store keeps the auth box's key in this process's memory: the test
    // signs the person in again.
    testsupport::runTask(signInThePerson());
    const QString capsulesFile = platform::boxstore::Box::dataFilePath(LocalStorage::accountFolder(), "capsules");
    QCoro::Task<void> adding = LocalStorage::addCapsule(
        platform::http::JsonBody{{"id", "in-flight"}, {"contents", QString(bytes, QLatin1Char('c'))}});
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    std::printf("%lld\n", qlonglong(QFileInfo(capsulesFile).size()));
    std::fflush(stdout);
    // The application's coroutines stay suspended for good once its loop ended; this one
    // is let finish, so that the leak checker of the sanitizer build finds nothing.
    testsupport::runTask(std::move(adding));
    return 0;
}

QCoro::Task<void> beginWrite(const QString &what) {
    if (what == QLatin1String("seal")) {
        capsules::Draft draft;
        draft.title = QStringLiteral("Sealed at the close");
        draft.contents << capsules::mediaEntry(QStringLiteral("photo"), QStringLiteral("close.jpg"),
                                               QStringLiteral("image/jpeg"), QByteArray(2 * 1024 * 1024, 'p'));
        co_await capsules::seal(std::move(draft));
    } else {
        FamilyMember member;
        member.id = QStringLiteral("1700000000000");
        member.name = QStringLiteral("Added at the close");
        co_await family_tree::addMember(std::move(member));
    }
}

int writeAndQuit(const QString &what, const QString &folder) {
    platform::SecureStore::setInstance(std::make_shared<platform::FileSecureStore>(folder + QStringLiteral("/secure")));
    testsupport::runTask(LocalStorage::init(folder));
    testsupport::runTask(signInThePerson());
    QCoro::Task<void> writing = beginWrite(what);
    int pendingAtQuit = -1;
    QTimer::singleShot(0, QCoreApplication::instance(), [&pendingAtQuit] {
        pendingAtQuit = LocalStorage::pendingWrites();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // What the store holds as the loop ended, before anything below could go on with it.
    const qsizetype stored =
        what == QLatin1String("seal") ? LocalStorage::getCapsules().size() : LocalStorage::getFamilyMembers().size();
    std::printf("%d %lld\n", pendingAtQuit, qlonglong(stored));
    std::fflush(stdout);
    testsupport::runTask(std::move(writing)); // see addCapsuleAndQuit
    return 0;
}

// Set while the static object below lives.
std::atomic<bool> g_staticAlive{false};
// Set as workerThreadAtExit() returns, just before main() destroys the application object.
std::atomic<bool> g_leavingMain{false};
// Set once the worker thread has looked whether the static object is still there.
std::atomic<bool> g_workerLooked{false};

// Waits until `holds` gives true, at most `limit`; gives what it gives then.
bool waitUntil(const std::function<bool()> &holds, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct StaticObject {
    StaticObject() { g_staticAlive = true; }
    ~StaticObject() {
        g_staticAlive = false;
        // A thread still running while static objects go is let see it before the process
        // ends (one joined as it should be has looked already).
        waitUntil([] { return g_workerLooked.load(); }, std::chrono::seconds(60));
    }
};

int workerThreadAtExit() {
    platform::WorkerThreads::start([] {
        // Still running as main() returns, however late this thread got to run.
        waitUntil([] { return g_leavingMain.load(); }, std::chrono::seconds(60));
        // Nothing marks the thread's join, so this wait is bounded: a thread that outlives
        // the application sees the static object go within it, a joined one waits it out.
        waitUntil([] { return !g_staticAlive; }, std::chrono::seconds(1));
        if (!g_staticAlive) {
            std::fputs("a worker thread ran on while static objects were destroyed\n", stderr);
            std::_Exit(7);
        }
        g_workerLooked = true;
    });
    // Made after the thread's registry, so destroyed before it.
    static StaticObject object;
    g_leavingMain = true;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--open-box") {
        QCoreApplication app(argc, argv);
        try {
            auto box = platform::boxstore::Box::open(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
            return 0;
        } catch (const platform::boxstore::BoxError &e) {
            return e.kind() == platform::boxstore::BoxError::Kind::Locked ? 3 : 4;
        }
    }

    if (argc == 4 && QByteArray(argv[1]) == "--write-and-quit") {
        QCoreApplication app(argc, argv);
        return writeAndQuit(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }

    if (argc == 2 && QByteArray(argv[1]) == "--worker-thread-at-exit") {
        QCoreApplication app(argc, argv);
        return workerThreadAtExit();
    }

    if (argc == 4 && QByteArray(argv[1]) == "--add-capsule-and-quit") {
        QCoreApplication app(argc, argv);
        return addCapsuleAndQuit(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    }

    QCoreApplication app(argc, argv);
    return testsupport::runTestClasses(argc, argv,
                                       {makeBoxFormatTest, makeBoxFileTest, makeSecureStoreTest, makeLocalStorageTest});
}
