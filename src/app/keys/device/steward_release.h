#pragma once
// A steward's release of one key part, in the two halves around the steward's decision:
//
//     PreparedRelease r = co_await prepareRelease(*api, me, pending, request, heldParts); // refusals throw
//     ... show r.requester.safetyCode; the requester reads theirs aloud; the steward confirms ...
//     co_await completeRelease(*api, r);
//
// prepareRelease opens the held key part (held_share.h: the subject's pinned key) under
// the part's own version: the one the service lists for the request's "share_id"
// among the key parts this device holds, which must also be the version the part's
// signed document names; the authorisation's "key_version" is then held against it
// (never used to open the part, so it cannot vouch for itself). It verifies the
// request's binding to the requesting device (request_binding.h: its "requester"
// object), reads the pinned custodian keys (custodian_trust.h; the pending object's
// own "custodian" is never trusted, and a changed key is named in the refusal), the
// used nonces kept in the secure store, and runs checkAuthorization with the binding's
// ephemeral key. A refusal throws StateError with the refusal's text. The safety code
// to compare is the one computed here from the requester's public keys; the service's
// "requester_safety_code" is never used.
//
// completeRelease records the authorisation's nonce as used, then seals the share
// value to the bound ephemeral key and posts it. A failed post leaves the nonce usable
// again for that bound key only (a retry of the same release), and fails; once the
// post succeeded nothing is left that could fail, so a released share is never
// reported as failed.

#include "keys/device/held_share.h"
#include "keys/device/request_binding.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

class DeviceIdentity;
class TrackBApi;

struct PreparedRelease {
    QString requestId;
    QString shareId;
    QJsonObject payload; // the verified authorisation payload
    OpenedShare opened;
    BoundRequester requester; // its safetyCode is what the steward compares
};

// The pending object (TrackBApi::stewardPending) supplies the audit events under the
// request's "profile_id"; heldParts are the key parts this device holds as the service
// lists them (TrackBApi::stewardShares), one of which the request's "share_id" names.
// The api and identity must outlive the call.
QCoro::Task<PreparedRelease> prepareRelease(TrackBApi &api, const DeviceIdentity &identity, QJsonObject pending,
                                            QJsonObject request, QList<QJsonObject> heldParts);

// The refusal of a request for a key part that this device does not hold, or whose
// listed version differs from the version its signed document names.
extern const QString kNotHeldText;

// Records the nonce, seals and posts (TrackBApi::releaseShare with "confirmed_code"
// true). Call only after the steward confirmed the code. The api must outlive the call.
QCoro::Task<void> completeRelease(TrackBApi &api, PreparedRelease release);

// The text that says why the release is due, by the authorisation's "kind".
QString releaseReasonText(const QJsonObject &payload);
