#pragma once
// A steward's release of one key part, in the two halves around the steward's decision:
//
//     PreparedRelease r = co_await prepareRelease(*api, me, pending, request); // refusals throw
//     ... show r.requester.safetyCode; the requester reads theirs aloud; the steward confirms ...
//     co_await completeRelease(*api, r);
//
// prepareRelease opens the held key part (held_share.h: the subject's pinned key),
// verifies the request's binding to the requesting device (request_binding.h: its
// "requester" object), reads the pinned custodian keys (custodian_trust.h; the pending
// object's own "custodian" is never trusted), the used nonces kept in the secure store,
// and runs checkAuthorization with the binding's ephemeral key. A refusal throws
// StateError with the refusal's text. The safety code to compare is the one computed
// here from the requester's public keys; the service's "requester_safety_code" is
// never used.
//
// completeRelease seals the share value to the bound ephemeral key, posts it and then
// records the authorisation's nonce as used.

#include "keys/device/held_share.h"
#include "keys/device/request_binding.h"

#include <QCoroTask>
#include <QJsonObject>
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
// request's "profile_id". The api and identity must outlive the call.
QCoro::Task<PreparedRelease> prepareRelease(TrackBApi &api, const DeviceIdentity &identity, QJsonObject pending,
                                            QJsonObject request);

// Seals, posts (TrackBApi::releaseShare with "confirmed_code" true) and records the
// nonce. Call only after the steward confirmed the code. The api must outlive the call.
QCoro::Task<void> completeRelease(TrackBApi &api, PreparedRelease release);

// The text that says why the release is due, by the authorisation's "kind".
QString releaseReasonText(const QJsonObject &payload);
