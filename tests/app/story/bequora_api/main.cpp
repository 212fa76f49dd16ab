// The story web client tests and the stand-in routes' tests in one executable.
// Function names given on the command line select the classes that have them.

#include "support/multi_test.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeBequoraApiTest();
std::unique_ptr<QObject> makeBequoraRoutesTest();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return testsupport::runTestClasses(argc, argv, {makeBequoraApiTest, makeBequoraRoutesTest});
}
