/*
 * Carries a steward's release of one key part through two coroutines, with the steward's
 * confirmation between them. prepareRelease opens the held part, verifies who is asking and checks
 * the authorisation, and hands back everything the second half needs in a PreparedRelease.
 * completeRelease seals the share, records the nonce and posts, and on a failed post tries to make
 * the nonce usable again for the same requester key. Both read and write the used nonces in the
 * secure store, which is how a later attempt learns of an earlier one.
 */
#include "keys/device/steward_release.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/device/custodian_trust.h"
#include "keys/device/device_identity.h"
#include "keys/device/release_authorisation.h"
#include "keys/track_b_api.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

#include <QJsonArray>

#include <exception>
#include <optional>

const QString kNotHeldText = QStringLiteral("This device holds no key part of this key version for the request.");

namespace {

// The version the service lists for the key part `shareId` of this device, when it
// lists one for that key set and index.
std::optional<int> listedVersion(const QList<QJsonObject> &heldParts, const QString &shareId, const QString &keyset,
                                 int index) {
    // The first entry with this share id decides. If its key set or index differs, or its version
    // is not whole (2.5, say), the result is nothing and later entries are not tried. An empty
    // share id matches no entry.
    for (const QJsonObject &part : heldParts) {
        if (shareId.isEmpty() || part.value("share_id") != QJsonValue(shareId)) continue;
        const QJsonValue version = part.value("version");
        if (part.value("keyset") != QJsonValue(keyset) || part.value("index").toDouble() != index ||
            !version.isDouble() || version.toDouble() != version.toInt())
            return std::nullopt;
        return version.toInt();
    }
    return std::nullopt;
}

} // namespace

// The JSON arguments are taken by value because they are read again after co_await; a coroutine
// keeps its own copies of them, while api and identity are only referred to.
QCoro::Task<PreparedRelease> prepareRelease(TrackBApi &api, const DeviceIdentity &identity, QJsonObject pending,
                                            QJsonObject request, QList<QJsonObject> heldParts) {
    const QJsonValue tokenValue = request.value("token");
    if (!tokenValue.isObject()) throw TypeFailure(QStringLiteral("The release request has no authorization."));
    const QJsonObject token = tokenValue.toObject();
    const QJsonObject payload = token.value("payload").toObject();
    QString keyset = request.value("keyset").toString();
    const int index = request.value("share_index").toInt();
    const QString shareId = request.value("share_id").toString();

    // The part's own version, never the authorisation's: that is what the check holds
    // the authorisation's "key_version" against.
    const std::optional<int> version = listedVersion(heldParts, shareId, keyset, index);
    if (!version) throw StateError(kNotHeldText);
    QJsonObject held = request.value("sealed_share").toObject();
    OpenedShare opened = co_await openShare(identity, held, keyset, *version, index);
    // With version 3 listed and a document that names 2, the part is refused here, before any
    // authorisation is looked at.
    if (opened.sealedVersion != *version) throw StateError(kNotHeldText);
    // The payload is not verified yet at this point. It reaches the caller only if
    // checkAuthorization below accepts the token, since every refusal throws.
    PreparedRelease release{request.value("request_id").toString(), shareId, payload, opened, {}};

    // The requester's device, as it bound the ephemeral key with its own signature.
    const QJsonValue binding = request.value("requester");
    if (!binding.isObject()) throw StateError(QStringLiteral("This request is not signed by the device that made it."));
    release.requester = verifyRequestBinding(binding.toObject(), keyset);
    const QJsonValue listed = request.value("ephemeral_pub");
    // The separate "ephemeral_pub" may be absent or null, because sealing uses the key in the
    // binding. When it is present it must be the same key.
    if (!listed.isUndefined() && !listed.isNull() && tss::key32Of(listed) != release.requester.ephemeralPub)
        throw StateError(QStringLiteral("This request is not signed by the device that made it."));

    const CustodianTrust trust = co_await custodianTrust(api);
    const QJsonArray events = pending.value("audit").toObject().value(request.value("profile_id").toString()).toArray();
    const QDateTime now = platform::Clock::instance().now().toUTC();
    // Passing the bound key leaves out nonces held for that key, so a retry after a failed post
    // gets through, while a request with another key finds the nonce used.
    const QSet<QString> used = co_await usedReleaseNonces(now, release.requester.ephemeralPub);
    const std::optional<QString> requesterPub = tss::b64e(release.requester.ephemeralPub);
    if (const std::optional<QString> refusal =
            checkAuthorization(token, release.opened, trust.trusted, events, requesterPub, used, now, trust.untrusted))
        throw StateError(*refusal);
    co_return release;
}

QCoro::Task<void> completeRelease(TrackBApi &api, PreparedRelease release) {
    // Sealed before the nonce is recorded, so an exception from sealing leaves the nonce store as
    // it was.
    QJsonObject sealed = sealShareFor(release.opened, release.requestId, release.requester.ephemeralPub);
    QString requestId = release.requestId;
    QString shareId = release.shareId;
    QString nonce = release.payload.value("nonce").toString();
    QString expiresAt = release.payload.value("expires_at").toString();
    // Recorded first: nothing after the post can lose it.
    const bool firstRelease = co_await rememberReleaseNonce(nonce, expiresAt);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // nonce is dealt with after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await api.releaseShare(requestId, shareId, nonce, sealed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Not released: a retry may send the same share to the same key, nothing else. A
    // nonce an earlier post released stays used; when the hold cannot be recorded, so
    // does this one.
    if (firstRelease) {
        QByteArray bound = release.requester.ephemeralPub;
        bool held = false;
        try {
            co_await holdReleaseNonceFor(nonce, expiresAt, bound);
            held = true;
        } catch (...) {}
        // A failure to record the hold is only logged, so that the caller gets the post's own
        // exception from the rethrow below.
        if (!held) qCWarning(lcApp, "A release that was not sent keeps its authorization used; it cannot be retried.");
    }
    std::rethrow_exception(failure);
}

QString releaseReasonText(const QJsonObject &payload) {
    const QString kind = payload.value("kind").toString();
    if (kind == QLatin1String("release"))
        return QStringLiteral("The waiting period ended with no objection and no check-in. Reason attested: ") +
               payload.value("reason").toString() + QLatin1Char('.');
    if (kind == QLatin1String("life_event"))
        return QStringLiteral("Stewards confirmed: ") + payload.value("life_event").toString() + QLatin1Char('.');
    if (kind == QLatin1String("date")) return QStringLiteral("The date the subject chose has passed.");
    if (kind == QLatin1String("rehearsal")) return QStringLiteral("This is a practice run. Nothing real is opened.");
    if (kind == QLatin1String("recovery"))
        return QStringLiteral("The subject asked to recover their keys on a new device. Every steward was told.");
    if (kind == QLatin1String("stage")) return QStringLiteral("A stage of the subject’s release plan is due.");
    // An unknown or missing kind gets this neutral sentence instead of an error.
    return QStringLiteral("Release requested.");
}
