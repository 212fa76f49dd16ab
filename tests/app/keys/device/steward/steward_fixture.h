#pragma once
// Small helpers of the steward-side key tests: identities made from fresh seeds, share
// and terms documents signed by a test subject, sealed refresh updates, and reading a
// coroutine's failure.

#include "keys/crypto/tss.h"
#include "keys/device/device_identity.h"
#include "keys/device/held_share.h"
#include "keys/device/keysets.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonObject>

namespace stewardtest {

inline DeviceIdentity makeIdentity() {
    DeviceIdentity id;
    id.x = tss::XKeys::generate();
    id.ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
    return id;
}

inline QString scalarText(const tss::BigInt &v) { return tss::b64e(tss::scalarEncode(v)); }

// A share document signed by the subject, "sig" included, in document order.
inline QJsonObject shareDocument(const DeviceIdentity &subject, const QString &record, const QString &keyset,
                                 int version, int index, const tss::BigInt &y, const QJsonObject &terms, int k = 2,
                                 int n = 3) {
    QJsonObject doc{{"typ", "bequora-share"},
                    {"record", record},
                    {"keyset", keyset},
                    {"version", version},
                    {"index", index},
                    {"y", scalarText(y)},
                    {"k", k},
                    {"n", n},
                    {"commitments_hash", QString(64, QLatin1Char('0'))},
                    {"terms", terms},
                    {"subject_pub", tss::b64e(subject.ed.pub)}};
    doc.insert("sig", subject.ed.sign(doc));
    return doc;
}

// The document sealed to the holder under the share context.
inline QJsonObject sealDocument(const QJsonObject &document, const QByteArray &holderX, const QString &keyset,
                                int version, int index) {
    return tss::seal(holderX, keysets::shareDocumentText(document), shareContext(keyset, version, index));
}

// A scalar sealed as refresh updates are: b64e text of its 32 bytes, under `context`.
inline QJsonObject sealScalar(const QByteArray &holderX, const tss::BigInt &v, const QString &context) {
    return tss::seal(holderX, scalarText(v).toUtf8(), context);
}

// The terms document of a key set, signed by the subject: {"terms doc", "sig"}.
inline QJsonObject termsDocument(const QString &record, const QString &keyset, int version, const QJsonObject &terms) {
    return QJsonObject{{"typ", "bequora-terms"},
                       {"record", record},
                       {"keyset", keyset},
                       {"version", version},
                       {"k", 2},
                       {"n", 3},
                       {"commitments_hash", QString(64, QLatin1Char('0'))},
                       {"terms", terms}};
}

inline QJsonObject releaseTerms() { return QJsonObject{{"purpose", "release"}}; }

template <typename E, typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        testsupport::runTask(std::move(task));
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("<no such failure>");
}

} // namespace stewardtest
