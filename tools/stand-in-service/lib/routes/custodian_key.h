#pragma once
// The stand-in custodian's signing key: one Ed25519 key pair and its key id for the
// whole stand-in process, made on first use. The keys area lists it at
// "/bequora/trust/custodian" and signs with it what a custodian signs there (release
// tokens, the key setup's services block); the record's proofs sign their tree roots
// with it, so a device that pinned the listed key can check them.
//
//     const CustodianKey &custodian = custodianKey();
//     QJsonObject root{{"payload", payload}, {"sig", custodian.keys.sign(payload)}};

#include "modules/bequora/track_b/crypto/keys.h"

#include <QString>

namespace standin {

struct CustodianKey {
    tss::EdKeys keys;
    QString keyId;
};

const CustodianKey &custodianKey();

} // namespace standin
