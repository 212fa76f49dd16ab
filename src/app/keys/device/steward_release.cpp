#include "keys/device/steward_release.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/device/custodian_trust.h"
#include "keys/device/device_identity.h"
#include "keys/device/release_authorisation.h"
#include "keys/track_b_api.h"
#include "platform/clock/clock.h"

#include <QJsonArray>

#include <optional>

QCoro::Task<PreparedRelease> prepareRelease(TrackBApi &api, const DeviceIdentity &identity, QJsonObject pending,
                                            QJsonObject request) {
    const QJsonValue tokenValue = request.value("token");
    if (!tokenValue.isObject()) throw TypeFailure(QStringLiteral("The release request has no authorization."));
    const QJsonObject token = tokenValue.toObject();
    const QJsonObject payload = token.value("payload").toObject();
    QString keyset = request.value("keyset").toString();
    const int version = payload.value("key_version").toInt();
    const int index = request.value("share_index").toInt();

    QJsonObject held = request.value("sealed_share").toObject();
    OpenedShare opened = co_await openShare(identity, held, keyset, version, index);
    PreparedRelease release{
        request.value("request_id").toString(), request.value("share_id").toString(), payload, opened, {}};

    // The requester's device, as it bound the ephemeral key with its own signature.
    const QJsonValue binding = request.value("requester");
    if (!binding.isObject()) throw StateError(QStringLiteral("This request is not signed by the device that made it."));
    release.requester = verifyRequestBinding(binding.toObject(), keyset);
    const QJsonValue listed = request.value("ephemeral_pub");
    if (!listed.isUndefined() && !listed.isNull() && tss::key32Of(listed) != release.requester.ephemeralPub)
        throw StateError(QStringLiteral("This request is not signed by the device that made it."));

    const QMap<QString, QByteArray> trusted = co_await trustedCustodians(api);
    const QJsonArray events = pending.value("audit").toObject().value(request.value("profile_id").toString()).toArray();
    const QDateTime now = platform::Clock::instance().now().toUTC();
    const QSet<QString> used = co_await usedReleaseNonces(now);
    const std::optional<QString> requesterPub = tss::b64e(release.requester.ephemeralPub);
    if (const std::optional<QString> refusal =
            checkAuthorization(token, release.opened, trusted, events, requesterPub, used, now))
        throw StateError(*refusal);
    co_return release;
}

QCoro::Task<void> completeRelease(TrackBApi &api, PreparedRelease release) {
    QJsonObject sealed = sealShareFor(release.opened, release.requestId, release.requester.ephemeralPub);
    QString requestId = release.requestId;
    QString shareId = release.shareId;
    QString nonce = release.payload.value("nonce").toString();
    co_await api.releaseShare(requestId, shareId, nonce, sealed);
    QString expiresAt = release.payload.value("expires_at").toString();
    co_await rememberReleaseNonce(nonce, expiresAt);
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
    return QStringLiteral("Release requested.");
}
