#pragma once
// Small helpers of the crypto tests: hex literals and the published vector files
// under tests/data.

#include "keys/crypto/tss.h"
#include "support/test_data.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

namespace cryptotest {

inline QByteArray H(const char *hex) { return tss::fromHex(QString::fromLatin1(hex)); }

// The path of a published vector file or folder under tests/data.
inline QString vectorPath(const QString &relative) { return testsupport::testDataPath(relative); }

// Reads the JSON object of a vector file. False, with `why` naming the file and the
// reason, when the file is missing, unreadable or not one JSON object; the test then
// fails through LOAD_VECTOR_FILE rather than aborting the whole program.
inline bool readVectorFile(const QString &relative, QJsonObject *out, QString *why) {
    QFile f(vectorPath(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot open vector file %1: %2").arg(f.fileName(), f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *why = QStringLiteral("cannot read vector file %1: %2").arg(f.fileName(), f.errorString());
        return false;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = QStringLiteral("bad vector file %1: %2")
                   .arg(f.fileName(), err.error != QJsonParseError::NoError ? err.errorString()
                                                                            : QStringLiteral("not a JSON object"));
        return false;
    }
    *out = doc.object();
    return true;
}

} // namespace cryptotest

// Declares `QJsonObject var` holding the vector file `relative` (a path under
// tests/data); fails the running test function, naming the file, when it cannot be read.
//
//   LOAD_VECTOR_FILE(file, QStringLiteral("wycheproof/x25519_test.json"));
#define LOAD_VECTOR_FILE(var, relative)                                                                                \
    QJsonObject var;                                                                                                   \
    if (QString vectorFileFailure_; !cryptotest::readVectorFile((relative), &var, &vectorFileFailure_))                \
    QFAIL(qPrintable(vectorFileFailure_))

namespace cryptotest {

// Runs f and returns the failure's message when it throws E; fails when it does not.
template <typename E, typename F>
QString failureOf(F &&f) {
    try {
        f();
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace cryptotest
