#pragma once
// A steward's device's duties that need no decision from the steward, done on every
// load of the steward duties screen (never on a timer):
//  1. every active key part not yet acknowledged is acknowledged with a proof that this
//     device can open it (message "ack|" + share id);
//  2. a retired key part is reported deleted once a rotation notice names its version,
//     signed by the subject's key as the active key part of the same key set names it
//     (and so under the subject key pinned for the record, held_share.h), for this key
//     set;
//  3. every possession check of the service is answered with a fresh proof (message:
//     the check's nonce).
// Proofs use the key part's context, shareContext(keyset, version, index). One key part
// or check that cannot be opened, proved or posted is skipped (with a warning in the
// log) and the others are still handled; only a failure to fetch the possession checks
// fails the whole run. Nothing carries over: the service's answers decide the next run.
//
//     co_await stewardHousekeeping(*api, me, heldKeyParts);

#include "core/web_client.h"

#include <QCoroTask>

class DeviceIdentity;
class TrackBApi;

// heldShares: the list of TrackBApi::stewardShares just loaded. The api and identity
// must outlive the call.
QCoro::Task<void> stewardHousekeeping(TrackBApi &api, const DeviceIdentity &identity, JsonList heldShares);
