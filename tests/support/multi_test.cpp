/*
 * Runs each test class through QTest::qExec() with the full command line, after leaving out
 * classes that have none of the functions named there. With no names given, every class runs.
 */
#include "support/multi_test.h"

#include <QMetaMethod>
#include <QTest>

namespace testsupport {

namespace {

// Test function names given on the command line.
QStringList requestedFunctions(int argc, char **argv) {
    static const QList<QByteArray> withValue = {"-o",          "-maxwarnings", "-eventdelay", "-keydelay",
                                                "-mousedelay", "-seed",        "-platform"};
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a.startsWith('-')) {
            // Skips the option's value too, so "-o out.txt testA" yields only "testA".
            if (withValue.contains(a)) ++i;
            continue;
        }
        out << QString::fromLocal8Bit(a).section(QLatin1Char(':'), 0, 0);
    }
    return out;
}

bool hasAnyOf(const QObject &test, const QStringList &functions) {
    const QMetaObject *mo = test.metaObject();
    // Starts past the inherited methods, so QObject's own slots never match.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        if (functions.contains(QString::fromLatin1(mo->method(i).name()))) return true;
    return false;
}

} // namespace

int runTestClasses(int argc, char **argv, std::initializer_list<TestFactory> factories) {
    const QStringList functions = requestedFunctions(argc, argv);
    int failed = 0;
    for (const auto &make : factories) {
        const auto test = make();
        if (!functions.isEmpty() && !hasAnyOf(*test, functions)) continue;
        // qExec() may return more than 1; the comparison counts a failing class once.
        failed += QTest::qExec(test.get(), argc, argv) != 0;
    }
    return failed;
}

} // namespace testsupport
