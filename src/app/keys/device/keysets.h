#pragma once
// Key sets on the subject's device: the holders of a version's shares, the terms that
// say when a key set may be released, the version document this device publishes, and
// the flows that seal one message under a new key set (protectMessage) and publish a
// new version of a key set with its items rewrapped (rotateKeyset).
//
//     const std::shared_ptr<TrackBApi> api = scope.read(trackBApiProvider);
//     DeviceIdentity me = co_await DeviceIdentity::load();
//     const keysets::Outcome done = co_await keysets::protectMessage(*api, me, message, body);
//     showInfo(keysets::protectSuccessText(message)); // plus done.notices, when any
//
// Guarantees beyond the documents themselves:
// - A steward's device is sealed to only when the safety code computed here from its
//   "x25519_pub" and "ed25519_pub" equals the "safety_code" the service shows for it;
//   any other device is left out and named in Outcome::notices (or in the failure when
//   too few devices remain).
// - The time-lock key of date terms is used only when the key setup's "services" are
//   signed by a pinned custodian key (custodian_trust.h).
// - Secrets are kept only in the secure store (device_store.h), remembered before the
//   version that uses them is published; they never appear in a document, log or
//   failure text.
// - A message counts as sealed only when its item exists on the service. protectMessage
//   reuses a key set of the message that has no item yet (left by a failed earlier
//   run) instead of creating a second one; a message whose item exists is refused.
// - The item carries the message's text only: attachments are uploaded files that stay
//   readable on the service, and protectSuccessText says so for a message that has any.

#include "core/web_client.h"
#include "keys/crypto/bigint.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DeviceIdentity;
class TrackBApi;

namespace keysets {

// The receiver of one share: a steward's device or the time-lock service.
struct Holder {
    QString type; // "steward" or "timelock"
    std::optional<QString> stewardId;
    std::optional<QString> deviceId;
    QByteArray publicKey; // 32-byte X25519 key the share is sealed to
};

// The stewards who can hold a share, and why others cannot.
struct HolderChoice {
    QList<Holder> holders;
    QStringList refused; // one text per steward whose device is not sealed to
};

// What a flow did: the key set and version it published, and texts worth showing
// beside the success text (devices left out).
struct Outcome {
    QString keyset;
    int version = 0;
    QStringList notices;
};

// For each of the setup's "stewards" in order whose "devices" list is not empty: a
// steward holder with the first device's id and "x25519_pub", when that device's
// safety code checks (see above). Stewards without a device are left out silently.
HolderChoice stewardHolders(const QJsonObject &setup);

// stewardHolders(setup) when it gives at least k holders; StateError otherwise, saying
// how many of the k needed are ready and why the others are left out.
HolderChoice enoughHolders(const QJsonObject &setup, int k);

// The terms of a sealed message (see the .cpp for the rules); FormatError when a date
// that the trigger needs does not parse.
QJsonObject termsForMessage(const QJsonObject &message);

// The terms' "purpose" text (empty when it has none).
QString purposeOf(const QJsonObject &terms);

struct VersionExtras {
    QJsonArray items; // {"item_id", "wrapped_key"} per rewrapped item
    QString reason = QStringLiteral("initial");
    std::optional<QJsonObject> rotationNotice; // signed, "sig" included
};

// The key-set version document: the secret split among the holders (ArgumentError
// "need 2 <= k <= n <= 255" otherwise), one signed share document per holder sealed
// to it, the signed terms and the owner's recovery wrap of the secret. The identity
// must outlive the call.
QCoro::Task<QJsonObject> buildVersion(const DeviceIdentity &identity, QString record, QString keyset, int version,
                                      tss::BigInt secret, int k, QList<Holder> holders, QJsonObject terms,
                                      VersionExtras extras = {});

// The version document as publishVersion sends it: "version", "k", "n", "commitments",
// "terms", "subject_device_id", "subject_sig", "shares", "items",
// "owner_recovery_wrap", "reason", "rotation_notice" in this order (any other member
// after them), each shares entry as {"index", "holder_type", "steward_id", "device_id",
// "sealed"} with its sealed item as sealedItemBody writes it, the terms with "purpose"
// first and the rotation notice as {"typ", "record", "keyset", "retire_versions",
// "new_version", "sig"}.
JsonBody versionBody(const QJsonObject &document);

// The plaintext of one share document as it is sealed: its members in document order
// as JSON text. Exposed for the stewards' side and for tests.
QByteArray shareDocumentText(const QJsonObject &document);

// The secret of a key-set version: the one remembered here, else the one in the
// service's recovery wrap of the version, opened with this device's recovery secret
// (and then remembered). StateError when the service's wrap is for another version;
// AuthenticationError when it does not open.
QCoro::Task<tss::BigInt> keysetSecret(TrackBApi &api, QString keysetId, int version);

// Seals one message (an object of the story client) under its own key set. body is
// the message's "body_text" or the empty text. The api and identity must outlive it.
QCoro::Task<Outcome> protectMessage(TrackBApi &api, const DeviceIdentity &identity, QJsonObject message, QString body);

// Publishes version current + 1 of the key set (an entry of TrackBApi::keysets) with a
// new secret, every item's content key rewrapped under it, a time-lock holder for date
// terms as protectMessage adds one, and a signed notice that retires the current
// version. An item that does not open stops the rotation before anything is published.
QCoro::Task<Outcome> rotateKeyset(TrackBApi &api, const DeviceIdentity &identity, QJsonObject keyset, QString reason);

// The ids of the messages sealed under keys: those whose key set (an entry of
// TrackBApi::keysets with that "message_id") holds an item with the message id as its
// "client_ref". A key set without a version or without its item does not count, so a
// seal that failed half-way shows as not sealed.
QCoro::Task<QStringList> sealedMessageIds(TrackBApi &api);
// The same over key sets already fetched (a caller that lists them anyway asks once).
QCoro::Task<QStringList> sealedMessageIds(TrackBApi &api, QList<QJsonObject> keysets);

// The keys screen's text after protectMessage: its fixed text, plus a sentence that
// the attachments stay readable on the service when the message has any ("media").
QString protectSuccessText(const QJsonObject &message);

} // namespace keysets
