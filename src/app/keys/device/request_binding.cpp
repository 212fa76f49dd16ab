/*
 * Signs and checks request bindings with the tss functions, using this device's identity; a
 * binding that fails becomes a StateError, so callers of verifyRequestBinding never handle an
 * empty result.
 */
#include "keys/device/request_binding.h"

#include "core/failures.h"
#include "keys/device/device_identity.h"

QJsonObject requestBinding(const DeviceIdentity &identity, const QString &keyset, const QByteArray &ephemeralPub) {
    return tss::signRequestBinding(identity.ed, identity.x.pub, keyset, ephemeralPub);
}

BoundRequester verifyRequestBinding(const QJsonObject &binding, const QString &keyset) {
    std::optional<BoundRequester> who = tss::checkRequestBinding(binding, keyset);
    if (!who) throw StateError(QStringLiteral("This request is not signed by the device that made it."));
    return std::move(*who);
}
