#pragma once
// The binding of a release request to the device that makes it, as a statement both
// sides read: the requesting device signs it (device/request_binding.h) and every
// steward's device, the stand-in's played ones included, checks it with this one
// function before it seals anything to the request's ephemeral key.
//
//     {"keyset", "ephemeral_pub", "nonce", "x25519_pub", "ed25519_pub", "sig"}
//
// Keys and nonce are base64url texts; "sig" is the requester's Ed25519 signature over
// the canonical JSON of the other five members.
//
//     const QJsonObject binding = tss::signRequestBinding(me.ed, me.x.pub, keysetId, ephemeral.pub);
//     if (const auto who = tss::checkRequestBinding(binding, keysetId)) seal to who->ephemeralPub;

#include "keys.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tss {

// Who a verified binding names.
struct BoundRequester {
    QByteArray x25519Pub; // the requester device's long-lived keys
    QByteArray ed25519Pub;
    QByteArray ephemeralPub; // the key the parts are sealed to
    QString nonce;
    QString safetyCode; // computed from the two long-lived keys, never taken from a text
};

// The statement for a request on the key set, with a fresh 16-byte nonce, signed with
// the device's Ed25519 pair; xPub is the same device's X25519 public key.
QJsonObject signRequestBinding(const EdKeys &ed, const QByteArray &xPub, const QString &keyset,
                               const QByteArray &ephemeralPub);

// The requester a binding names, when every member is a text of its form (the three
// keys 32 bytes, the nonce not empty), "keyset" is the expected key set and the
// signature verifies under "ed25519_pub"; nothing otherwise.
std::optional<BoundRequester> checkRequestBinding(const QJsonObject &binding, const QString &keyset);

} // namespace tss
