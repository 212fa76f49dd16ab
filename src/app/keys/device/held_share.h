#pragma once
// Opening a key part that this steward's device holds. The web service keeps each
// holder's sealed key part and hands it back whenever the device must prove that it
// still has it, take part in a refresh or release it; openShare turns it into the share
// value and the facts that the release check needs (record, key set, version, terms,
// the subject's public key). A held key part comes in one of three forms:
//
//   plain     a sealed item whose plaintext is the share document the subject's device
//             signed (keysets.h), sealed under shareContext(keyset, version, index);
//   base      {"base": such a sealed item, "base_version"?: the version it was sealed
//             for, "deltas"?: [sealed refresh deltas], "protocols"?: see below};
//   enrolled  {"enrol": [sealed enrolment parts], "deltas": [sealed deltas],
//             "signed_terms": the subject's terms document, "subject_sig",
//             "subject_pub", "base_version", "protocols"?}: a holder that joined in a
//             refresh (refresh.h).
//
// Guarantees beyond opening:
// - The subject's signing key is pinned per key set in the secure store on the first
//   key part of that key set this device accepts (kKeysetSubjectsKey); a share
//   document or terms document whose "subject_pub" differs from the pin is refused
//   (kSubjectChangedText), also in the enrolled form whose members all come from the
//   service, and also when the service names another record for the key set: the
//   record id is the service's to choose, the key set's subject is not. A key set
//   first seen after this device kept pins per record (kSubjectsKey) takes its
//   record's pin as its own.
// - The version a key part belongs to is the one its subject signed: the share
//   document's "version" (plain and base form) or the signed terms' "version"
//   (enrolled form) must be the version the part was sealed for ("base_version" when
//   given), and OpenedShare::sealedVersion reports it, so a caller can hold it against
//   the version the service lists for the part.
// - A refresh delta or enrolment part opens only under a context computed here:
//   "refresh-delta|" + protocol + "|" + sender + "|" + this key part's index, or
//   "refresh-enrol|" + protocol + "|" + sender. The item's own "ctx" only names the
//   protocol and the sender; it must name this index, and one sender counts once per
//   protocol. When the service gives a "protocols" block, the protocol must be in it and
//   the sender among its participants (held "protocols"[protocol]["participants"]);
//   a held part without the block opens under the computed context and the
//   once-per-sender rule alone. When the sender's round-1 commitments are given
//   ("protocols"[protocol]["commitments"][sender]), a delta must pass the Feldman check
//   at this index and commitment 0 must be the identity (a delta never moves the secret).
//
//     const OpenedShare opened = co_await openShare(me, held, keyset, version, index);
//     const QJsonObject terms = opened.metadata.value("terms").toObject();

#include "keys/crypto/sharing.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

class DeviceIdentity;

// Secure-store entry of the pinned subject keys: JSON object key set id -> b64e of the
// subject's 32-byte Ed25519 public key.
inline constexpr char kKeysetSubjectsKey[] = "bequora.keyset_subjects";
// The entry in which earlier versions pinned them per record id (same values); read
// only, for a key set that has no pin of its own yet.
inline constexpr char kSubjectsKey[] = "bequora.subjects";

// The refusal of a document signed under another key than the key set's pinned one.
extern const QString kSubjectChangedText;
// The refusal of a key part whose signed document names another version than the one
// it was sealed for.
extern const QString kOtherVersionText;

struct OpenedShare {
    // plain and base form: the share document without "sig", its "version" replaced by
    // the version asked for; enrolled form: {"record", "keyset", "version" (the held
    // "base_version"), "terms", "subject_pub"}.
    QJsonObject metadata;
    tss::Share share; // index: always the index asked for
    // The version the subject signed the part for: the share document's "version", or
    // the signed terms' "version" of the enrolled form.
    int sealedVersion = 0;
};

// "share|" + keyset + "|" + version + "|" + index: the seal context of a share document
// and the context of possession proofs.
QString shareContext(const QString &keyset, int version, int index);

// Opens a held key part (see above). Fails with tss::AuthenticationError when it was
// sealed for another device, key set, version or index or was changed; StateError
// "Share signature does not verify" / "The subject signature over these terms does not
// verify" / kSubjectChangedText / kOtherVersionText / a refused delta; FormatError
// "scalar out of range";
// TypeFailure for a missing member. The identity must outlive the call.
QCoro::Task<OpenedShare> openShare(const DeviceIdentity &identity, QJsonObject held, QString keyset, int version,
                                   int index);
