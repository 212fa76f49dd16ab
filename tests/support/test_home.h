#pragma once
// Every program that links the test support runs in a home of its own. Before main()
// -- before Qt or the application reads any standard location -- HOME and the XDG
// folders (data, config, cache, state, runtime) are pointed into a new private folder
// under the temporary folder, made for this process and deleted when it exits. The
// documents, data, config and cache locations all resolve there, so no test writes
// into, or deletes from, the person's own folders; and no session bus is inherited, so
// no test reaches the person's secret store either. Programs a test starts inherit the
// home and share it (BEQUORA_TEST_HOME names it); only the program that made it
// deletes it.
//
// The guard: a program whose standard locations are not all inside its test home when
// it starts stops with exit code 1 before running any test, and one that leaves a
// location pointing into the person's real home fails with exit code 1 when it exits.
//
// Nothing needs to call this: the linker keeps it in every program that links
// test_support_core (tests/CMakeLists.txt).

#include <QString>
#include <QStringList>

namespace testsupport {

// The home of this process: an absolute path inside the temporary folder.
QString testHome();

// Whether `path` is the test home or lies inside it: a test checks this before it
// deletes a folder.
bool isInTestHome(const QString &path);

// The person's real home, as the system knows it (empty when it is "/" or unknown).
QString realHome();

// The standard locations ("Documents: /home/ann/Documents", ...) that lie in the real
// home and outside the test home; empty when none does.
QStringList locationsInTheRealHome();

// The standard locations ("Documents: ...") that do not lie inside the test home.
QStringList locationsOutsideTheTestHome();

} // namespace testsupport
