#include "merkle.h"

#include "bytes.h"
#include "canonical_json.h"
#include "constants.h"
#include "core/json_read.h"
#include "errors.h"
#include "keys.h"

#include <QVariant>

#include <cmath>

namespace tss {

QString verificationText(Verification v) {
    return v == Verification::verified ? QStringLiteral("Verification.verified")
                                       : QStringLiteral("Verification.unverified");
}

QByteArray leafHash(const QJsonObject &payload) { return sha256(QByteArray(1, '\0') + canonicalBytes(payload)); }

QByteArray nodeHash(const QByteArray &left, const QByteArray &right) {
    return sha256(QByteArray(1, '\x01') + left + right);
}

bool verifyInclusion(qint64 index, qint64 treeSize, const QByteArray &leafHash, const QList<QByteArray> &path,
                     const QByteArray &rootHash) {
    if (index < 0 || index >= treeSize) return false;
    // Every hash of the log is a SHA-256 digest; anything else proves nothing (an empty
    // leaf and an empty root would otherwise "match" in a tree of one leaf).
    if (leafHash.size() != 32 || rootHash.size() != 32) return false;
    for (const QByteArray &p : path)
        if (p.size() != 32) return false;
    quint64 fn = static_cast<quint64>(index);
    quint64 sn = static_cast<quint64>(treeSize - 1);
    QByteArray r = leafHash;
    for (const QByteArray &p : path) {
        if (sn == 0) return false; // the path is too long
        if ((fn & 1) || fn == sn) {
            r = nodeHash(p, r);
            if (!(fn & 1)) {
                while (!((fn & 1) || fn == 0)) {
                    fn >>= 1;
                    sn >>= 1;
                }
            }
        } else {
            r = nodeHash(r, p);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return sn == 0 && hexOf(r) == hexOf(rootHash);
}

namespace {

[[noreturn]] void malformed(const QString &what) { throw FormatError(what); }

const QString kRoot = QStringLiteral("The signed root");
const QString kLeaf = QStringLiteral("The proof leaf");

// A member as the text that the audit chain hashes.
QString memberText(const QJsonObject &event, const char *name) {
    const QJsonValue v = event.value(QLatin1String(name));
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        return canonical(v);
    }
}

} // namespace

Verification verifyLeaf(const QJsonObject &rootDoc, const QJsonObject &leafDoc,
                        const QMap<QString, QByteArray> &trusted, const std::optional<QByteArray> &mediaBytes,
                        const std::optional<QString> &passageText) {
    // 1-2: the root is signed by a trusted custodian key.
    const QJsonObject rootPayload = requiredObject(rootDoc, "payload", kRoot);
    const auto key = trusted.constFind(requiredText(rootPayload, "custodian", kRoot));
    if (key == trusted.constEnd()) return Verification::unverified;
    if (!verifySig(*key, rootPayload, requiredText(rootDoc, "sig", kRoot))) return Verification::unverified;

    // 3: the leaf hash is the hash of the payload, written in lower case.
    const QJsonObject leafPayload = requiredObject(leafDoc, "payload", kLeaf);
    const QByteArray h = leafHash(leafPayload);
    if (hexOf(h) != requiredText(leafDoc, "leaf_hash", kLeaf)) return Verification::unverified;

    // 4-5: the path leads from the leaf to the signed root.
    const QJsonValue pathValue = leafDoc.value(QLatin1String("path"));
    if (!pathValue.isArray()) malformed(QStringLiteral("\"path\" is not a list"));
    QList<QByteArray> path;
    for (const QJsonValue &p : pathValue.toArray()) {
        if (!p.isString()) malformed(QStringLiteral("a path entry is not a text"));
        path.append(fromHex(p.toString()));
    }
    const qint64 index = requiredInteger(leafDoc, "index", kLeaf);
    const qint64 treeSize = requiredInteger(rootPayload, "tree_size", kRoot);
    const QByteArray root = fromHex(requiredText(rootPayload, "root", kRoot));
    if (!verifyInclusion(index, treeSize, h, path, root)) return Verification::unverified;

    // 6: the passage text.
    if (passageText && sha256Hex(utf8Bytes(*passageText)) != requiredText(leafPayload, "text_sha256", kLeaf))
        return Verification::unverified;

    // 7: the media bytes.
    if (mediaBytes) {
        const QJsonValue t = leafPayload.value(QLatin1String("t"));
        const char *member = t == QJsonValue(QStringLiteral("recording"))   ? "sha256"
                             : t == QJsonValue(QStringLiteral("migration")) ? "target_sha256"
                                                                            : "recording";
        if (sha256Hex(*mediaBytes) != requiredText(leafPayload, QLatin1String(member), kLeaf))
            return Verification::unverified;
    }
    return Verification::verified;
}

QString auditEventHash(const QString &previous, const QJsonObject &event) {
    const QString head = previous + QLatin1Char('|') + memberText(event, "at") + QLatin1Char('|') +
                         memberText(event, "actor") + QLatin1Char('|') + memberText(event, "action") + QLatin1Char('|');
    const QJsonValue detail = event.value(QLatin1String("detail"));
    const QJsonValue detailOrEmpty = (detail.isUndefined() || detail.isNull()) ? QJsonValue(QJsonObject()) : detail;
    return sha256Hex(utf8Bytes(head) + canonicalBytes(detailOrEmpty));
}

bool verifyAuditChain(const QJsonArray &events, qint64 count, const QString &head) {
    // A count of 0 vouches for an empty chain only: a chain that holds events cannot
    // pass as one whose head is still the start value.
    if (count < 0 || (count == 0 && !events.isEmpty())) return false;
    if (events.size() < count) return false;
    QString h = QString::fromLatin1(auditChainStart);
    for (qint64 i = 0; i < count; ++i) {
        const QJsonValue e = events.at(static_cast<qsizetype>(i));
        if (!e.isObject()) malformed(QStringLiteral("an audit event is not an object"));
        h = auditEventHash(h, e.toObject());
    }
    return h == head;
}

} // namespace tss
