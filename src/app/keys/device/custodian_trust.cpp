/*
 * Compares the custodian keys the service lists with the pins kept for the API's origin, and
 * releases a time-lock key only when a trusted key signed it. custodianTrust does the comparison,
 * and the two coroutines after it build on its result, so each use makes a new request. That
 * request finishes before the store mutex is taken; reading, comparing and any writing of the pins
 * then happen under one lock.
 */
#include "keys/device/custodian_trust.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/keys.h"
#include "keys/device/device_store.h"
#include "keys/track_b_api.h"
#include "platform/log/log.h"

#include <QJsonArray>

#include <exception>
#include <optional>

const QString kCustodianKeyChangedText = QStringLiteral(
    "The service’s signing key changed since this device first saw it; nothing signed with the changed key is "
    "trusted.");

namespace {

// A reply whose "keys" is absent or not an array gives an empty map. If a key id is listed twice,
// the later entry replaces the earlier one.
QMap<QString, QByteArray> listedKeys(const QJsonObject &reply) {
    QMap<QString, QByteArray> out;
    for (const QJsonValue &v : reply.value("keys").toArray()) {
        const QJsonObject entry = v.toObject();
        const QJsonValue id = entry.value("key_id");
        const std::optional<QByteArray> pub = tss::key32Of(entry.value("ed25519_pub"));
        if (!id.isString() || id.toString().isEmpty() || !pub) {
            qCWarning(lcApp) << "Skipped a custodian key entry without a key id or a 32-byte public key";
            continue;
        }
        out.insert(id.toString(), *pub);
    }
    return out;
}

QString notSignedText() { return QStringLiteral("The time-lock key is not signed by your Bequora custodian."); }

} // namespace

// The default port is written out, so an https URL with port 443 shares its pins with one that
// names no port. The path is left out: two base paths on one host and port have the same pins.
QString apiOrigin(const QUrl &baseUrl) {
    const QString scheme = baseUrl.scheme().toLower();
    const int port = baseUrl.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, baseUrl.host().toLower()).arg(port);
}

QCoro::Task<CustodianTrust> custodianTrust(TrackBApi &api) {
    const QString origin = apiOrigin(api.baseUrl());
    const QJsonObject reply = co_await api.custodian();
    const QMap<QString, QByteArray> listed = listedKeys(reply);

    // The pins of all origins share one JSON entry that is rewritten whole, so the lock has to
    // span the read and the write; otherwise an overlapping call could drop another origin's new
    // pins.
    co_await devicekeys::storeMutex().lock();
    AsyncMutex::Holder held(devicekeys::storeMutex());
    QString storeKey = QString::fromLatin1(devicekeys::kCustodiansKey);
    QJsonObject pins = co_await devicekeys::readJsonEntry(storeKey);

    CustodianTrust trust;
    if (!pins.contains(origin)) {
        // Nothing is stored for an empty list: an empty entry would count as pinned, and every key
        // listed later would then be untrusted.
        if (listed.isEmpty()) co_return trust;
        QJsonObject mine;
        for (auto it = listed.cbegin(); it != listed.cend(); ++it) mine.insert(it.key(), tss::b64e(it.value()));
        pins.insert(origin, mine);
        co_await devicekeys::writeJsonEntry(storeKey, pins);
        trust.trusted = listed;
        co_return trust;
    }

    const QJsonObject mine = pins.value(origin).toObject();
    for (auto it = mine.constBegin(); it != mine.constEnd(); ++it) {
        const std::optional<QByteArray> pub = tss::key32Of(it.value());
        // Skipping a malformed pin would make its key id look newly added, so the whole call fails
        // instead.
        if (!pub) throw FormatError(QStringLiteral("A pinned custodian key in the secure store is malformed."));
        trust.trusted.insert(it.key(), *pub);
    }
    // With pins a=K1, b=K2 and a list a=K1, b=K3, c=K4, `trusted` stays a=K1, b=K2, while
    // `untrusted` names b as changed and c as new.
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        const auto pinned = trust.trusted.constFind(it.key());
        if (pinned == trust.trusted.cend()) {
            trust.untrusted.insert(it.key(),
                                   QStringLiteral("The service lists a new custodian key \"%1\" that this device "
                                                  "did not trust before; it is not trusted.")
                                       .arg(it.key()));
        } else if (pinned.value() != it.value()) {
            trust.untrusted.insert(it.key(), kCustodianKeyChangedText);
        }
    }
    if (!trust.untrusted.isEmpty()) qCWarning(lcApp) << "Custodian keys not trusted:" << trust.untrusted.keys();
    co_return trust;
}

QCoro::Task<QMap<QString, QByteArray>> trustedCustodians(TrackBApi &api) {
    const CustodianTrust trust = co_await custodianTrust(api);
    co_return trust.trusted;
}

QCoro::Task<QByteArray> setupTimelockKey(TrackBApi &api, QJsonObject setup) {
    const QJsonObject services = setup.value("services").toObject();
    const QJsonObject payload = services.value("payload").toObject();
    const QJsonValue sig = services.value("sig");
    if (!services.value("payload").isObject() || !sig.isString()) throw StateError(notSignedText());
    const CustodianTrust trust = co_await custodianTrust(api);
    const QJsonValue keyId = services.value("key_id");
    bool verified = false;
    if (keyId.isString()) {
        // This comes before the signature check so that the error names the change; it refuses a
        // changed key id even if the pinned key would verify the signature.
        if (trust.untrusted.contains(keyId.toString())) throw StateError(trust.untrusted.value(keyId.toString()));
        const QByteArray key = trust.trusted.value(keyId.toString());
        verified = !key.isEmpty() && tss::verifySig(key, payload, sig.toString());
    } else {
        // With no trusted keys the loop does not run and the block is refused.
        for (const QByteArray &key : trust.trusted)
            if (tss::verifySig(key, payload, sig.toString())) verified = true;
    }
    if (!verified) throw StateError(notSignedText());
    const std::optional<QByteArray> timelock = tss::key32Of(payload.value("timelock"));
    if (!timelock) throw TypeFailure(QStringLiteral("The key setup has no time-lock key."));
    co_return *timelock;
}
