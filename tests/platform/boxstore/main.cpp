// The box store tests: file format, box files, secure store and LocalStorage.
// Started as "--open-box <folder> <name>" the executable only tries to open that box
// and exits 0 when it could, 3 when the box is locked, 4 on any other failure; the
// lock tests use it as a second process.

#include "platform/boxstore/box.h"
#include "support/multi_test.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

std::unique_ptr<QObject> makeBoxFormatTest();
std::unique_ptr<QObject> makeBoxFileTest();
std::unique_ptr<QObject> makeSecureStoreTest();
std::unique_ptr<QObject> makeLocalStorageTest();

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

    QCoreApplication app(argc, argv);
    return testsupport::runTestClasses(argc, argv,
                                       {makeBoxFormatTest, makeBoxFileTest, makeSecureStoreTest, makeLocalStorageTest});
}
