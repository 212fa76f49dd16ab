#pragma once
// What this device keeps of the key system in the secure store
// (platform::SecureStore::instance()), under fixed keys, all values texts. Three are
// the owner's, the signed-in person's, not the device's (marked "person" below): they
// are kept under their account's name (core/local_storage.h: secretName), so that
// another account signed in on the device neither uses nor sees them; while nobody is
// signed in they throw StateError. The others belong to the device's registered
// identity and to the stewardship it holds, whoever is signed in:
//
//   "bequora.x25519"    b64e of the 32-byte X25519 seed         (DeviceIdentity::load)
//   "bequora.ed25519"   b64e of the 32-byte Ed25519 seed        (DeviceIdentity::load)
//   "bequora.device_id" the device id the web service assigned (DeviceIdentity::registerDevice)
//   "bequora.recovery"  person: b64e of the owner's 32-byte recovery secret (recoverySecret)
//   "bequora.secrets"   person: JSON object: key set id + ":" + version ->
//                       b64e(scalarEncode(secret))
//   "bequora.ephemeral" person: JSON object: request id -> b64e of the X25519 seed of
//                       that request's ephemeral key
//   "bequora.custodians" JSON object: API origin -> {key id -> b64e of the custodian's
//                       Ed25519 public key}, the keys pinned on first fetch
//                       (custodian_trust.h)
//   "bequora.keyset_subjects" JSON object: key set id -> b64e of the subject's
//                       Ed25519 key, pinned on the first key part of the key set a
//                       steward's device accepts (held_share.h)
//   "bequora.subjects"  JSON object: record id -> b64e of the subject's Ed25519 key,
//                       the pins of earlier versions (read only, held_share.h)
//   "bequora.release_nonces" JSON object: authorisation nonce -> its "expires_at"
//                       (released), or {"expires_at", "requester_pub"} (the post
//                       failed: usable again only for that requester's key), the
//                       releases this device made (release_authorisation.h)
//   "bequora.refresh_runs" JSON object: refresh protocol id -> {"round1", "round2":
//                       the key part numbers this device sent that round for}
//                       (refresh.h)
//
// Secrets live only there: never in a box, a log or a failure's text. Nothing here
// deletes an entry, except that a registration answer without an id removes the
// device id. The read-change-write of the JSON entries, the first making of the seeds
// and of the recovery secret are serialised (storeMutex()), so overlapping calls never
// lose one another's change nor make two different keys.
//
// Failures: the store's own (platform::SecureStoreFailure) propagate; a malformed
// stored text fails with FormatError (bad JSON, bad base64, a key of the wrong length)
// or, for a remembered secret that is not a scalar, FormatError "scalar out of range".

#include "keys/crypto/bigint.h"
#include "keys/crypto/keys.h"
#include "keys/device/async_mutex.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace devicekeys {

inline constexpr char kX25519Key[] = "bequora.x25519";
inline constexpr char kEd25519Key[] = "bequora.ed25519";
inline constexpr char kDeviceIdKey[] = "bequora.device_id";
inline constexpr char kRecoveryKey[] = "bequora.recovery";
inline constexpr char kSecretsKey[] = "bequora.secrets";
inline constexpr char kEphemeralKey[] = "bequora.ephemeral";
inline constexpr char kCustodiansKey[] = "bequora.custodians";

// The one lock over this device's read-change-write of the store's entries above.
AsyncMutex &storeMutex();

// A JSON entry of the store as an object (empty when absent; FormatError, without
// quoting the text, when it is not an object), and its writing. A caller that changes
// an entry holds storeMutex() from the read to the write.
QCoro::Task<QJsonObject> readJsonEntry(QString key);
QCoro::Task<void> writeJsonEntry(QString key, QJsonObject object);

// Remembers a key-set version's secret (the subject's device only).
QCoro::Task<void> rememberSecret(QString keysetId, int version, tss::BigInt secret);
// The secret remembered for that key set and version, or nothing.
QCoro::Task<std::optional<tss::BigInt>> recallSecret(QString keysetId, int version);

// Keeps the ephemeral key of a practice release's request.
QCoro::Task<void> saveEphemeral(QString requestId, tss::XKeys keys);
// The ephemeral key kept for that request, or nothing.
QCoro::Task<std::optional<tss::XKeys>> loadEphemeral(QString requestId);

// The owner's 32-byte recovery secret, made (and stored) on its first use.
QCoro::Task<QByteArray> recoverySecret();

// The recovery secret as the owner writes it down: the 32 bytes as a little-endian
// integer, five bits at a time from the least significant, each a symbol of
// "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; 52 symbols in 13 groups of four joined by "-"
// (64 characters; the last symbol carries only bit 255, so it is "A" or "B"). Another
// length than 32 bytes throws tss::ArgumentError.
QString recoveryPhrase(const QByteArray &recoverySecret);

} // namespace devicekeys
