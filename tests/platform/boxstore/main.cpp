// The box store tests: file format, box files, secure store and LocalStorage.
// Started as "--open-box <folder> <name>" the executable only tries to open that box
// and exits 0 when it could, 3 when the box is locked, 4 on any other failure; the
// lock tests use it as a second process. Started as "--add-capsule-and-quit <folder>
// <bytes>" it opens the local store in <folder>, starts adding a capsule whose contents
// are <bytes> characters, leaves its event loop at once as the application does when
// it quits, prints the size of the capsules box's file at that moment and ends.

#include "core/local_storage.h"
#include "platform/boxstore/box.h"
#include "support/doubles/test_secure_store.h"
#include "support/multi_test.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

std::unique_ptr<QObject> makeBoxFormatTest();
std::unique_ptr<QObject> makeBoxFileTest();
std::unique_ptr<QObject> makeSecureStoreTest();
std::unique_ptr<QObject> makeLocalStorageTest();

namespace {

int addCapsuleAndQuit(const QString &folder, qsizetype bytes) {
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    testsupport::runTask(LocalStorage::init(folder));
    QCoro::Task<void> adding = LocalStorage::addCapsule(
        platform::http::JsonBody{{"id", "in-flight"}, {"contents", QString(bytes, QLatin1Char('c'))}});
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    std::printf("%lld\n", qlonglong(QFileInfo(platform::boxstore::Box::dataFilePath(folder, "capsules")).size()));
    std::fflush(stdout);
    // The application's coroutines stay suspended for good once its loop ended; this one
    // is let finish, so that the leak checker of the sanitizer build finds nothing.
    testsupport::runTask(std::move(adding));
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

    if (argc == 4 && QByteArray(argv[1]) == "--add-capsule-and-quit") {
        QCoreApplication app(argc, argv);
        return addCapsuleAndQuit(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    }

    QCoreApplication app(argc, argv);
    return testsupport::runTestClasses(argc, argv,
                                       {makeBoxFormatTest, makeBoxFileTest, makeSecureStoreTest, makeLocalStorageTest});
}
