#pragma once
// The steward's side of a release: the device checks the release authorisation that the
// web service issued against what it holds itself, and only then seals its share value
// to the requester.
//
// A release authorisation is {"payload": {...}, "sig"}, "sig" a custodian key's
// signature over the canonical payload. checkAuthorization runs its checks in a fixed
// order and gives the first refusal text, or nothing when the release may go ahead:
//
//   1 signed by a trusted custodian key     6 not before "not_before"
//   2 this record and key set               7 for this requester's ephemeral key
//   3 this key version                      8 allowed by the subject's terms for its kind
//   4 nonce not used before                 9 the record's audit chain as reported
//   5 before "expires_at"
//
// Trust anchors come from this device, never from the request: the custodian keys are
// the pinned ones (custodian_trust.h; a key the service added or changed is not among
// them, and a refusal because of one names the change), the terms and record come from
// the held key part opened with the subject's pinned key (held_share.h), and used
// nonces are kept in the secure store with their expiry (kUsedNoncesKey), so a restart
// or a reopened screen cannot release twice against one authorisation. An
// authorisation without a nonce (missing, not text, empty) is refused: it could not be
// told apart from the next one.
//
// The nonce is recorded before the share leaves this device, so no failure after the
// post can lose it: rememberReleaseNonce records it as released, then the post; when the
// post fails, holdReleaseNonceFor keeps it usable again only for the same bound
// requester key (a retry of the same release), never for another.
//
//     const QSet<QString> used = co_await usedReleaseNonces(now, bound.ephemeralPub);
//     if (auto refusal = checkAuthorization(token, opened, trusted, events, pub, used, now, untrusted))
//         throw StateError(*refusal);
//     ... the steward confirms the safety code computed from the request binding ...
//     const QJsonObject sealed = sealShareFor(opened, requestId, bound.ephemeralPub);
//     co_await rememberReleaseNonce(nonce, expiresAt); // then post it

#include "keys/device/held_share.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// Secure-store entry of the used authorisation nonces: JSON object nonce -> the
// authorisation's "expires_at" text (released), or {"expires_at", "requester_pub":
// b64e of the bound ephemeral key} (its post failed; usable again for that key only).
inline constexpr char kUsedNoncesKey[] = "bequora.release_nonces";

// The refusal of an authorisation without a single-use nonce.
extern const QString kNoNonceText;

// Checks a release authorisation (see above). opened: the held key part; trusted: the
// pinned custodian keys (key id -> Ed25519 key); auditEvents: the record's audit events
// as the service reported them; requesterPub: b64e of the ephemeral key the share would
// be sealed to (nothing: the requester check is skipped); usedNonces: the nonces
// already released against; now: the device's time; untrusted: key id -> the text
// naming why a key the service lists is not trusted (CustodianTrust::untrusted), given
// as the refusal when the authorisation names such a key and does not verify with a
// pinned one. Times without a zone count as local time. A payload without text
// "expires_at" / "not_before", or an "audit" without integer "count" and text "head",
// throws TypeFailure; a time that does not parse throws FormatError.
std::optional<QString> checkAuthorization(const QJsonObject &token, const OpenedShare &opened,
                                          const QMap<QString, QByteArray> &trusted, const QJsonArray &auditEvents,
                                          const std::optional<QString> &requesterPub, const QSet<QString> &usedNonces,
                                          const QDateTime &now, const QMap<QString, QString> &untrusted = {});

// The share value sealed to the requester's 32-byte ephemeral X25519 key under the
// release context of the request and the share's index. Another key length throws
// TypeFailure.
QJsonObject sealShareFor(const OpenedShare &opened, const QString &requestId, const QByteArray &ephemeralPub);

// The nonces that may not be released against for the requester key `boundKey`, from
// the secure store: every released one, and every one held for another key. Entries
// whose "expires_at" has passed at `now` are dropped from the store (an expired
// authorisation is refused on its own), entries whose time does not parse are kept.
QCoro::Task<QSet<QString>> usedReleaseNonces(QDateTime now, QByteArray boundKey = {});

// Records a nonce as released, with its authorisation's "expires_at" text. Called
// before the post that releases the share. True unless it was recorded as released
// already.
QCoro::Task<bool> rememberReleaseNonce(QString nonce, QString expiresAt);

// After a failed post: the nonce is usable again, for the 32-byte requester key
// `boundKey` only. (Not for a nonce that an earlier post released.)
QCoro::Task<void> holdReleaseNonceFor(QString nonce, QString expiresAt, QByteArray boundKey);
