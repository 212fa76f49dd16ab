// The box store tests: file format, box files, secure store and LocalStorage.
// Started as "--open-box <folder> <name>" the executable only tries to open that box
// and exits 0 when it could, 3 when the box is locked, 4 on any other failure; the
// lock tests use it as a second process.

#include "platform/boxstore/box.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

std::unique_ptr<QObject> makeBoxFormatTest();
std::unique_ptr<QObject> makeBoxFileTest();
std::unique_ptr<QObject> makeSecureStoreTest();
std::unique_ptr<QObject> makeLocalStorageTest();

namespace {

// Test function names given on the command line ("name" or "name:tag").
QStringList requestedFunctions(int argc, char **argv) {
    static const QList<QByteArray> withValue = {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay",
                                                "-seed", "-platform"};
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a.startsWith('-')) {
            if (withValue.contains(a)) ++i;
            continue;
        }
        out << QString::fromLocal8Bit(a).section(QLatin1Char(':'), 0, 0);
    }
    return out;
}

bool hasAnyOf(const QObject &test, const QStringList &functions) {
    const QMetaObject *mo = test.metaObject();
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        if (functions.contains(QString::fromLatin1(mo->method(i).name()))) return true;
    return false;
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

    QCoreApplication app(argc, argv);
    const QStringList functions = requestedFunctions(argc, argv);
    int failed = 0;
    for (const auto &make : {makeBoxFormatTest, makeBoxFileTest, makeSecureStoreTest, makeLocalStorageTest}) {
        const auto test = make();
        // With function names given, run only the classes that have one of them.
        if (!functions.isEmpty() && !hasAnyOf(*test, functions)) continue;
        failed += QTest::qExec(test.get(), argc, argv) != 0;
    }
    return failed;
}
