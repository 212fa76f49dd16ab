/*
 * Decides whether a signed release authorization fits the share this device holds, seals that
 * share to the requester, and keeps the store of spent nonces. checkAuthorization touches no
 * store: it gets the used nonces as an argument, which usedReleaseNonces can supply, and returns a
 * refusal text, or nothing when all checks pass; malformed fields throw instead. Afterwards the
 * nonce is recorded as released or held for one requester key. Both kinds share one store entry
 * under storeMutex: a text expiry means released, an object with a key means held.
 */
#include "keys/device/release_authorisation.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/keys.h"
#include "keys/crypto/merkle.h"
#include "keys/crypto/seal.h"
#include "keys/device/device_store.h"
#include "keys/device/share_release.h"

const QString kNoNonceText = QStringLiteral("The authorization has no single-use nonce.");

namespace {

// Tries the form with milliseconds first, then the one without. An absent or unreadable time
// throws, so no comparison runs on an invalid QDateTime.
QDateTime timeOf(const QJsonObject &payload, const char *key) {
    const QJsonValue v = payload.value(QLatin1String(key));
    if (!v.isString()) throw TypeFailure(QStringLiteral("The authorization has no text \"%1\".").arg(key));
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(v.toString(), Qt::ISODate);
    if (!t.isValid()) throw FormatError(QStringLiteral("The authorization's \"%1\" is not a time.").arg(key));
    return t;
}

// "The … was not allowed by the terms" for the kind, or nothing when the terms allow it.
std::optional<QString> termsRefusal(const QJsonObject &payload, const QJsonObject &terms) {
    const QString kind = payload.value("kind").toString();
    const QJsonValue purpose = terms.value("purpose");
    if (kind == QLatin1String("release")) {
        // Terms without "reasons" allow death and incapacity. A list that is present replaces that
        // default, so an empty one allows no reason at all.
        const QJsonArray reasons = terms.contains("reasons")
                                       ? terms.value("reasons").toArray()
                                       : QJsonArray{QStringLiteral("death"), QStringLiteral("incapacity")};
        if (purpose != QLatin1String("release") || !reasons.contains(payload.value("reason")))
            return QStringLiteral("The subject did not allow release for this reason.");
        // Both must be the JSON value true; a missing member or the text "true" counts as
        // outstanding.
        if (payload.value("no_objection") != QJsonValue(true) || payload.value("no_checkin") != QJsonValue(true))
            return QStringLiteral("An objection or check-in is outstanding.");
        return std::nullopt;
    }
    if (kind == QLatin1String("life_event")) {
        if (purpose != QLatin1String("life_event") || payload.value("life_event") != terms.value("life_event"))
            return QStringLiteral("A different life event was attested.");
        return std::nullopt;
    }
    if (kind == QLatin1String("date")) {
        const QJsonValue notBefore = terms.value("not_before");
        // The dates are compared as values, not as times, so the same moment written differently
        // is refused. The isString test keeps two absent dates from counting as equal.
        if (purpose != QLatin1String("date") || !notBefore.isString() || payload.value("not_before") != notBefore)
            return QStringLiteral("The date does not match the subject’s terms.");
        return std::nullopt;
    }
    if (kind == QLatin1String("stage")) {
        // The kind "stage" pairs with the purpose "policy_stage"; the two names differ, unlike in
        // the other kinds that check a purpose.
        if (purpose != QLatin1String("policy_stage") || payload.value("policy_hash") != terms.value("policy_hash") ||
            payload.value("stage") != terms.value("stage"))
            return QStringLiteral("The release policy does not match the one the subject locked into your share.");
        return std::nullopt;
    }
    if (kind == QLatin1String("rehearsal")) {
        if (purpose != QLatin1String("rehearsal"))
            return QStringLiteral("Only practice keys are released in a rehearsal.");
        return std::nullopt;
    }
    // Recovery is not matched against the terms, so only the other checks in checkAuthorization
    // apply to it.
    if (kind == QLatin1String("recovery")) return std::nullopt;
    // An unlisted kind is refused, so a new kind needs its own branch above.
    return QStringLiteral("Unknown authorization.");
}

} // namespace

std::optional<QString> checkAuthorization(const QJsonObject &token, const OpenedShare &opened,
                                          const QMap<QString, QByteArray> &trusted, const QJsonArray &auditEvents,
                                          const std::optional<QString> &requesterPub, const QSet<QString> &usedNonces,
                                          const QDateTime &now, const QMap<QString, QString> &untrusted) {
    const QJsonObject payload = token.value("payload").toObject();
    const QJsonObject &meta = opened.metadata;

    const QString custodian = payload.value("custodian").toString();
    // An unknown custodian gives an empty key, which the next test refuses. The signature is
    // checked before other payload fields are judged, so the later refusals speak about signed
    // content.
    const QByteArray key = trusted.value(custodian);
    if (key.isEmpty() || !token.value("payload").isObject() ||
        !tss::verifySig(key, payload, token.value("sig").toString())) {
        // A custodian listed as untrusted gets its own stored reason in place of the general text;
        // the result is still a refusal.
        if (token.value("payload").isObject() && untrusted.contains(custodian)) return untrusted.value(custodian);
        return QStringLiteral("The authorization is not signed by your Bequora custodian.");
    }

    if (payload.value("typ") != QLatin1String("bequora-release-auth") ||
        payload.value("record") != meta.value("record") || payload.value("keyset") != meta.value("keyset"))
        return QStringLiteral("The authorization is for a different bequora.");

    if (payload.value("key_version") != meta.value("version"))
        return QStringLiteral("The authorization names a different key version than the share you hold.");

    const QJsonValue nonce = payload.value("nonce");
    if (!nonce.isString() || nonce.toString().isEmpty()) return kNoNonceText;
    if (usedNonces.contains(nonce.toString())) return QStringLiteral("This authorization was already used.");

    const QDateTime utcNow = now.toUTC();
    // The end is exclusive and the start inclusive: at exactly 12:00:00 a token expiring at
    // 12:00:00 is refused, while one with not_before 12:00:00 passes.
    if (!(utcNow < timeOf(payload, "expires_at"))) return QStringLiteral("The authorization has expired.");
    if (utcNow < timeOf(payload, "not_before")) return QStringLiteral("The waiting period has not ended.");

    if (requesterPub) {
        // Compares the decoded keys and refuses when either is unusable, so two unreadable keys do
        // not count as a match. Without requesterPub this check is skipped.
        const std::optional<QByteArray> named = tss::key32Of(payload.value("requester_pub"));
        const std::optional<QByteArray> given = tss::key32Of(*requesterPub);
        if (!named || !given || *named != *given) return QStringLiteral("The authorization is for a different person.");
    }

    if (auto refusal = termsRefusal(payload, meta.value("terms").toObject())) return refusal;

    const QJsonObject audit = payload.value("audit").toObject();
    const QJsonValue count = audit.value("count");
    const QJsonValue head = audit.value("head");
    // toInteger gives 0 for a fraction, so a count of 2.5 differs from its integer form and
    // throws.
    if (!count.isDouble() || count.toDouble() != static_cast<double>(count.toInteger()) || !head.isString())
        throw TypeFailure(
            QStringLiteral("The authorization's \"audit\" needs an integer \"count\" and a text \"head\"."));
    if (!tss::verifyAuditChain(auditEvents, count.toInteger(), head.toString()))
        return QStringLiteral("The bequora’s history does not match what your device saw before.");
    return std::nullopt;
}

// The context ties the sealed part to this request and share index, so the receiver must rebuild
// it with the same two values to open it.
QJsonObject sealShareFor(const OpenedShare &opened, const QString &requestId, const QByteArray &ephemeralPub) {
    if (ephemeralPub.size() != 32) throw TypeFailure(QStringLiteral("The requester's key is missing."));
    return tss::seal(ephemeralPub, opened.share.encode().toUtf8(), releaseContext(requestId, opened.share.index));
}

// Returns the nonces that this caller may not use and prunes expired entries on the way. An empty
// boundKey matches no held entry, so held nonces then count as used too.
QCoro::Task<QSet<QString>> usedReleaseNonces(QDateTime now, QByteArray boundKey) {
    co_await devicekeys::storeMutex().lock();
    AsyncMutex::Holder held(devicekeys::storeMutex());
    QString storeKey = QString::fromLatin1(kUsedNoncesKey);
    QJsonObject entries = co_await devicekeys::readJsonEntry(storeKey);
    QSet<QString> used;
    bool dropped = false;
    const QDateTime utcNow = now.toUTC();
    const QString bound = boundKey.isEmpty() ? QString() : tss::b64e(boundKey);
    for (auto it = entries.begin(); it != entries.end();) {
        const QJsonValue entry = it.value();
        const QString expiresText =
            entry.isObject() ? entry.toObject().value("expires_at").toString() : entry.toString();
        const QDateTime expires = QDateTime::fromString(expiresText, Qt::ISODateWithMs);
        // An expired nonce can go because checkAuthorization refuses its token by expires_at at
        // the same boundary, provided that the same time was stored. An entry whose expiry does
        // not parse is kept and goes on blocking.
        if (expires.isValid() && !(utcNow < expires)) {
            // erase returns the next entry, so the loop must not advance again here.
            it = entries.erase(it);
            dropped = true;
            continue;
        }
        // Held after a failed post: usable again for the same requester key only.
        const bool heldForThis =
            entry.isObject() && !bound.isEmpty() && entry.toObject().value("requester_pub") == QJsonValue(bound);
        if (!heldForThis) used.insert(it.key());
        ++it;
    }
    if (dropped) co_await devicekeys::writeJsonEntry(storeKey, entries);
    co_return used;
}

namespace {

// Sets the nonce's entry; gives whether it was recorded as released (a text) before.
QCoro::Task<bool> writeNonceEntry(QString nonce, QJsonValue entry) {
    co_await devicekeys::storeMutex().lock();
    AsyncMutex::Holder held(devicekeys::storeMutex());
    QString storeKey = QString::fromLatin1(kUsedNoncesKey);
    QJsonObject entries = co_await devicekeys::readJsonEntry(storeKey);
    // Read before the insert below overwrites it. A held entry is an object and so gives false.
    const bool released = entries.value(nonce).isString();
    entries.insert(nonce, entry);
    co_await devicekeys::writeJsonEntry(storeKey, entries);
    co_return released;
}

} // namespace

// True means that the nonce had not been released before, which includes one that was only held
// until now.
QCoro::Task<bool> rememberReleaseNonce(QString nonce, QString expiresAt) {
    QJsonValue entry(expiresAt);
    const bool before = co_await writeNonceEntry(nonce, entry);
    co_return !before;
}

// Replaces whatever the entry held, including a text that marked it as released, so it belongs
// only after a post that failed.
QCoro::Task<void> holdReleaseNonceFor(QString nonce, QString expiresAt, QByteArray boundKey) {
    if (boundKey.size() != 32) throw TypeFailure(QStringLiteral("The requester's key is missing."));
    QJsonValue entry(QJsonObject{{"expires_at", expiresAt}, {"requester_pub", tss::b64e(boundKey)}});
    co_await writeNonceEntry(nonce, entry);
}
