/*
 * Builds and checks a signed statement that ties a keyset and an ephemeral key to a device's two
 * public keys. Both directions go through statementOf(), so signer and checker work on the same
 * five fields; each failed check raises the same StateError text.
 */
#include "modules/bequora/track_b/device/request_binding.h"

#include "core/failures.h"
#include "modules/bequora/track_b/crypto/bytes.h"
#include "modules/bequora/track_b/crypto/keys.h"
#include "modules/bequora/track_b/device/device_identity.h"

#include <optional>

namespace {

const QString kNotBound = QStringLiteral("This request is not signed by the device that made it.");

QJsonObject statementOf(const QString &keyset, const QString &ephemeral, const QString &nonce, const QString &x,
                        const QString &ed) {
    return QJsonObject{{QStringLiteral("keyset"), keyset},
                       {QStringLiteral("ephemeral_pub"), ephemeral},
                       {QStringLiteral("nonce"), nonce},
                       {QStringLiteral("x25519_pub"), x},
                       {QStringLiteral("ed25519_pub"), ed}};
}

QString textOf(const QJsonObject &binding, const char *key) {
    const QJsonValue value = binding.value(QLatin1String(key));
    if (!value.isString()) throw StateError(kNotBound);
    return value.toString();
}

} // namespace

QJsonObject requestBinding(const DeviceIdentity &identity, const QString &keyset, const QByteArray &ephemeralPub) {
    // The 16 fresh random bytes make two bindings differ even for the same keyset and ephemeral
    // key.
    QJsonObject statement = statementOf(keyset, tss::b64e(ephemeralPub), tss::b64e(tss::randomBytes(16)),
                                        tss::b64e(identity.x.pub), tss::b64e(identity.ed.pub));
    // Signed while the statement holds just its five fields; "sig" is added afterwards and is not
    // part of what it covers.
    statement.insert(QStringLiteral("sig"), identity.ed.sign(statement));
    return statement;
}

BoundRequester verifyRequestBinding(const QJsonObject &binding, const QString &keyset) {
    const QString boundKeyset = textOf(binding, "keyset");
    const QString ephemeral = textOf(binding, "ephemeral_pub");
    const QString nonce = textOf(binding, "nonce");
    const QString x = textOf(binding, "x25519_pub");
    const QString ed = textOf(binding, "ed25519_pub");
    const QString sig = textOf(binding, "sig");
    if (boundKeyset != keyset) throw StateError(kNotBound);
    const std::optional<QByteArray> xPub = tss::key32Of(x);
    const std::optional<QByteArray> edPub = tss::key32Of(ed);
    const std::optional<QByteArray> ephemeralPub = tss::key32Of(ephemeral);
    if (!xPub || !edPub || !ephemeralPub || nonce.isEmpty()) throw StateError(kNotBound);
    // The statement is rebuilt from the received texts, so extra fields in the binding are
    // ignored. The checking key comes from the binding itself: success ties the values to that
    // key's holder, not to a known person.
    if (!tss::verifySig(*edPub, statementOf(boundKeyset, ephemeral, nonce, x, ed), sig)) throw StateError(kNotBound);
    // The order is part of the code's input: the x25519 key first, then the ed25519 key.
    return BoundRequester{*xPub, *edPub, *ephemeralPub, nonce, tss::safetyCode(*xPub + *edPub)};
}
