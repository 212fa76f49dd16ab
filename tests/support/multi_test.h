#pragma once
// Runs several QtTest classes in one executable. With test function names on the
// command line ("name" or "name:tag"), only the classes that have one of them run.

#include <QObject>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>

namespace testsupport {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// Returns the number of classes that failed. Needs a Q(Core)Application.
int runTestClasses(int argc, char **argv, std::initializer_list<TestFactory> factories);

} // namespace testsupport
