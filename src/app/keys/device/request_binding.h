#pragma once
// The binding of a release request to the device that makes it. A request's sealed key
// parts go to an ephemeral X25519 key; without a binding a steward's device could not
// tell whose key that is, and a service that swapped it would receive the parts. So the
// requesting device signs, with its long-lived Ed25519 key, a statement naming the key
// set, the ephemeral key and a fresh nonce, and sends it with its public keys:
//
//     {"keyset", "ephemeral_pub", "nonce", "x25519_pub", "ed25519_pub", "sig"}
//
// (base64url texts; "sig" is the Ed25519 signature over the canonical JSON of the other
// five members). A steward's device verifies the signature, computes the requester's
// safety code itself from the two public keys and has the steward compare it with the
// requester before it seals anything to "ephemeral_pub".
//
//     const QJsonObject binding = requestBinding(me, keysetId, ephemeral.pub);
//     ... sent with the request; on the steward's device:
//     const BoundRequester who = verifyRequestBinding(binding, keysetId);
//     // show who.safetyCode; seal to who.ephemeralPub

#include "keys/crypto/binding.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class DeviceIdentity;

// The signed binding of ephemeralPub to this device for a request on the key set,
// with a fresh 16-byte nonce.
QJsonObject requestBinding(const DeviceIdentity &identity, const QString &keyset, const QByteArray &ephemeralPub);

// Who a verified binding names: its keys, its nonce and the safety code computed here.
using BoundRequester = tss::BoundRequester;

// Checks a binding for a request on the key set: every member present and of its
// length, the key set the expected one, the signature valid under "ed25519_pub"
// (tss::checkRequestBinding, the one check that the stand-in's played stewards run too).
// Throws StateError "This request is not signed by the device that made it." when any
// check fails; never trusts a safety code given beside it.
BoundRequester verifyRequestBinding(const QJsonObject &binding, const QString &keyset);
