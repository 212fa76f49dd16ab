#pragma once
// A file's bytes, read or written whole, for tests that compare what lies on disk
// before and after (a state left byte for byte as it was, a lock file's line).
//
//     QCOMPARE(testsupport::fileBytes(path), expected);

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// Everything in the file at `path`; empty when it cannot be read (or does not exist).
inline QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the file at `path` hold exactly `bytes`; false when it could not be written.
inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace testsupport
