#pragma once
// Refresh rounds of a key set, on a holder's device. The web service runs a refresh
// protocol: the holders' shares are re-randomised without changing the secret and,
// optionally, a new holder is enrolled with a share of its own, without any device
// seeing the secret or another holder's share. The service relays the sealed parts.
//
// Round 1 (per participating index i): a random polynomial δ zero at 0 gives every
// holder j the delta δ(j) ("refresh-delta|pid|i|j"), and, when a new holder is named,
// the new index its delta too; a random polynomial m zero at the new index gives every
// participant j the mask m(j) ("refresh-mask|pid|i|j"). Commitments δ_c·B go with it.
// Round 2 (once every participant sent round 1): the new holder gets
// λ_i(new) · (y_i + Σ masks received) ("refresh-enrol|pid|i"); the masks cancel in the
// new holder's sum, which is the key set's polynomial at the new index.
//
// Guarantees beyond the arithmetic:
// - Nothing is sealed to a new holder unless the subject vouched for its key in this
//   very refresh: the subject's signed statement (crypto/enrolment.h) naming the
//   record, key set, refreshed version, protocol id, new index and new key, signed by
//   the subject's key that this device pinned for the key set (held_share.h), relayed
//   by the service as the round's "enrolment" (or its state's). Without it neither
//   round is sent for that refresh and the step fails with kNotVouchedText; a statement
//   made for another protocol or version does not count.
// - Masks open only under contexts computed here, from senders among the participants.
// - Each round of a refresh is sent once per key part: the device remembers the rounds
//   it sent, by protocol id, in the secure store (kRefreshRunsKey), and refuses a
//   protocol id the service offers again for a round already sent (kRefreshRepeatedText),
//   so neither a reused id nor its subject's statement sets off a second run. The round
//   is recorded before its post; when the post fails it is withdrawn again, so the round
//   can be retried while the service's state does not list it.
//
//     co_await refreshStep(*api, me, round); // posts what this device owes, in order
//
// The subject's side: enrolmentsToVouch lists the new steward devices that the key
// setup's "enrolments" name for the person's key sets; vouchForEnrolment signs the
// statement for one of them and sends it to the service, which relays it to the
// refresh's participants (TrackBApi::sendEnrolment).

#include "core/web_client.h"
#include "keys/crypto/sharing.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class DeviceIdentity;
class TrackBApi;

// The refusal of a refresh that names a new holder the subject did not vouch for.
extern const QString kNotVouchedText;
// The refusal of a refresh round this device already sent under the same protocol id.
extern const QString kRefreshRepeatedText;

// Secure-store entry of the refresh rounds this device sent: JSON object protocol id ->
// {"round1": [key part numbers], "round2": [key part numbers]}.
inline constexpr char kRefreshRunsKey[] = "bequora.refresh_runs";

// A new steward device that a refresh protocol names for one of the person's key sets
// and that waits for the person to vouch for it: an entry of the key setup's
// "enrolments" ({"protocol_id", "keyset", "version", "new_index", "steward_id",
// "device": {"id", "label", "x25519_pub", "ed25519_pub"}}), checked.
struct PendingEnrolment {
    QString protocolId;
    QString keyset;
    int version = 0;
    int newIndex = 0;
    QString stewardId;
    QByteArray x25519Pub;
    QByteArray ed25519Pub;
    QString safetyCode; // computed here from the device's two keys, never taken from a text
};

// The setup's "enrolments" (none when it has no such list) whose key set is among
// `keysets` (entries of TrackBApi::keysets) at the version the entry names, and whose
// members are all of their form (two 32-byte keys, a key part number 1..255); the
// others are left out with a warning. Never throws.
QList<PendingEnrolment> enrolmentsToVouch(const QJsonObject &setup, const QList<QJsonObject> &keysets);

// Signs the subject's statement for the enrolment (the record is the setup's "record")
// with this device's key and sends it (TrackBApi::sendEnrolment). Call only after the
// person compared enrolment.safetyCode with the steward. The api and identity must
// outlive the call.
QCoro::Task<void> vouchForEnrolment(TrackBApi &api, const DeviceIdentity &subject, QString record,
                                    PendingEnrolment enrolment);

// This device's round-1 body for index myIndex: {"index", "commitments", "sealed_deltas",
// "sealed_masks"}. holders: index text -> {"x25519_pub"}; every participant must be a
// holder (TypeFailure otherwise); a holder key that is not 32 bytes throws TypeFailure.
QJsonObject refreshRound1(int myIndex, int k, const QJsonObject &holders, const QList<int> &participants,
                          std::optional<int> newIndex, std::optional<QByteArray> newPub, const QString &protocolId);

// This device's round-2 body: {"index", "sealed_for_new"}. round1: the state's "round1"
// (sender index text -> its entry with "masks"); each sender must be a participant and
// its mask for myIndex must open under the context computed here (AuthenticationError
// otherwise; FormatError "scalar out of range" for a value at or above L).
QJsonObject refreshRound2(const DeviceIdentity &identity, int myIndex, const tss::Share &share,
                          const QJsonObject &round1, const QList<int> &participants, int newIndex,
                          const QByteArray &newPub, const QString &protocolId);

// The round bodies as the rounds are posted: {"index", "commitments", "sealed_deltas",
// "sealed_masks"} and {"index", "sealed_for_new"} in this order (any other member after
// them), every sealed item as sealedItemBody writes it.
JsonBody round1Body(const QJsonObject &round1);
JsonBody round2Body(const QJsonObject &round2);

// Does this device's part of a refresh round (an entry of TrackBApi::protocols): for
// each of its indexes among the participants, round 1 when the state has none for it,
// else round 2 once a new holder is named, every participant sent round 1 and this
// index has not sent round 2. A round this device sent before under the protocol id
// fails with StateError kRefreshRepeatedText before anything is opened or posted. A
// failure stops the step (later indexes are not done).
// The api and identity must outlive the call.
QCoro::Task<void> refreshStep(TrackBApi &api, const DeviceIdentity &identity, QJsonObject round);

// 1 while some participant has not sent round 1, else 2.
int refreshStepNumber(const QJsonObject &round);
