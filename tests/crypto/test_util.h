#pragma once
// Small helpers of the crypto tests: hex literals and the shared vector files.

#include "modules/bequora/track_b/crypto/tss.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

namespace cryptotest {

inline QByteArray H(const char *hex) { return tss::fromHex(QString::fromLatin1(hex)); }

inline QString vectorPath(const QString &relative) {
    return QStringLiteral(BEQUORA_SHARED_DIR "/vectors/") + relative;
}

// The JSON object of a vector file; fails the test when it cannot be read.
inline QJsonObject loadVectorFile(const QString &relative) {
    QFile f(vectorPath(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        qFatal("cannot open vector file %s", qPrintable(f.fileName()));
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad vector file %s: %s", qPrintable(f.fileName()), qPrintable(err.errorString()));
    return doc.object();
}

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
