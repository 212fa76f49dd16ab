#pragma once
// The stand-in's custodian key: the one Ed25519 key with which the stand-in signs as
// the service's custodian (release authorisations, key-set terms, the record's signed
// state and roots). It is made once per process, so every area that signs as the
// custodian signs with the same key, and "/v1/bequora/trust/custodian" publishes it.
// Its key id is made from the public key, so that the same key always has the same id.
// A stand-in that is started again for the same devices (scripts/run) is given the
// seed it used before (useCustodianSeed), so the devices' pins keep holding.
//
//     const QJsonObject state = standin::custodianSigned(payload); // {"payload", "key_id", "sig"}

#include "keys/crypto/keys.h"

#include <QJsonObject>
#include <QString>

namespace standin {

// The custodian's key pair and its key id (the "custodian" of signed payloads).
const tss::EdKeys &custodianKeys();
const QString &custodianKeyId();

// Makes the custodian's key from `seed` (32 bytes) instead of random bytes. Only
// before the key is first used; false when it was used already or the seed has
// another size.
bool useCustodianSeed(const QByteArray &seed);

// {"payload": payload, "key_id": the key id, "sig": the signature over the canonical
// text of payload}.
QJsonObject custodianSigned(const QJsonObject &payload);

} // namespace standin
