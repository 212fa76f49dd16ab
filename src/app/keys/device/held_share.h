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
// - The subject's signing key is pinned per record in the secure store on the first
//   key part this device accepts (kSubjectsKey); a share document or terms document
//   whose "subject_pub" differs from the pin is refused (kSubjectChangedText), also in
//   the enrolled form whose members all come from the service.
// - A refresh delta or enrolment part opens only under a context computed here:
//   "refresh-delta|" + protocol + "|" + sender + "|" + this key part's index, or
//   "refresh-enrol|" + protocol + "|" + sender. The item's own "ctx" only names the
//   protocol and the sender; it must name this index, the sender must be among the
//   protocol's participants (held "protocols"[protocol]["participants"]), and one sender
//   counts once per protocol. When the sender's round-1 commitments are given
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

// Secure-store entry of the pinned subject keys: JSON object record id -> b64e of the
// subject's 32-byte Ed25519 public key.
inline constexpr char kSubjectsKey[] = "bequora.subjects";

// The refusal of a document signed under another key than the record's pinned one.
extern const QString kSubjectChangedText;

struct OpenedShare {
    // plain and base form: the share document without "sig", its "version" replaced by
    // the version asked for; enrolled form: {"record", "keyset", "version" (the held
    // "base_version"), "terms", "subject_pub"}.
    QJsonObject metadata;
    tss::Share share; // index: always the index asked for
};

// "share|" + keyset + "|" + version + "|" + index: the seal context of a share document
// and the context of possession proofs.
QString shareContext(const QString &keyset, int version, int index);

// Opens a held key part (see above). Fails with tss::AuthenticationError when it was
// sealed for another device, key set, version or index or was changed; StateError
// "Share signature does not verify" / "The subject signature over these terms does not
// verify" / kSubjectChangedText / a refused delta; FormatError "scalar out of range";
// TypeFailure for a missing member. The identity must outlive the call.
QCoro::Task<OpenedShare> openShare(const DeviceIdentity &identity, QJsonObject held, QString keyset, int version,
                                   int index);
