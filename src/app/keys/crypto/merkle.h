#pragma once
// The record's Merkle log (leaf and node hashes, inclusion proofs, a leaf against a
// signed root) and the audit chain over the record's audit events.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tss {

enum class Verification { unverified, verified };

// "Verification.unverified" / "Verification.verified".
QString verificationText(Verification v);

// SHA-256 of 0x00 || canonicalBytes(payload).
QByteArray leafHash(const QJsonObject &payload);

// SHA-256 of 0x01 || left || right.
QByteArray nodeHash(const QByteArray &left, const QByteArray &right);

// Whether the path proves the leaf hash at index in a tree of treeSize leaves with the
// given root (the inclusion check of an RFC 9162 log). The leaf hash, the root and
// every path entry must be 32 bytes, else false. Never throws.
bool verifyInclusion(qint64 index, qint64 treeSize, const QByteArray &leafHash, const QList<QByteArray> &path,
                     const QByteArray &rootHash);

// Checks a leaf document against a root document signed by a trusted custodian key
// (key id -> 32-byte Ed25519 public key), and, when given, the media bytes or the
// passage text against the digest that the leaf names. A malformed document (a missing
// member, a value of the wrong type, a path entry that is not hex) throws FormatError;
// callers count that as unverified.
Verification verifyLeaf(const QJsonObject &rootDoc, const QJsonObject &leafDoc,
                        const QMap<QString, QByteArray> &trusted,
                        const std::optional<QByteArray> &mediaBytes = std::nullopt,
                        const std::optional<QString> &passageText = std::nullopt);

// sha256Hex of UTF-8(previous | at | actor | action |) followed by canonicalBytes of
// the event's "detail" ({} when it has none). A member is written as its text; a
// missing or null member as "null".
QString auditEventHash(const QString &previous, const QJsonObject &event);

// Whether the first `count` events hash, from auditChainStart, to `head`. Fewer events
// than count give false; later events are ignored. A negative count gives false, and
// so does a count of 0 with events (only an empty chain has the start value as its
// head). An event that is not an object throws FormatError.
bool verifyAuditChain(const QJsonArray &events, qint64 count, const QString &head);

} // namespace tss
