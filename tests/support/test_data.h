#pragma once
// The repository's fixed test inputs: tests/data (published vectors and their licences,
// see tests/data/README.md).
//
//   QFile f(testsupport::testDataPath(QStringLiteral("wycheproof/x25519_test.json")));
//
// The folder's absolute path is written by the build into one generated source file
// (test_data_dir.cpp in the build folder), so that no other compile command names the
// checkout's folder and a checkout in another folder still hits the compiler cache.

#include <QString>

namespace testsupport {

// tests/data of the source tree this build was configured from, without a trailing '/'.
QString testDataDir();

// The path of `relative` (e.g. "merkle-inclusion/0/happy-path.json") under tests/data.
inline QString testDataPath(const QString &relative) {
    return relative.isEmpty() ? testDataDir() : testDataDir() + QLatin1Char('/') + relative;
}

} // namespace testsupport
