#pragma once
// The web service's custodian keys as this device trusts them. The keys the service
// lists (GET /bequora/trust/custodian) are pinned in the secure store, per API origin,
// on the first fetch that lists any; every later fetch can only confirm them. A key id
// that the service lists later with another key, or a key id it adds later, is not
// trusted: it is reported with a text that names the change, and the action that
// needs that key fails with that text. A pinned key the service no longer lists stays
// trusted (dropping it is not a change that could let a forged signature in).
//
//     const CustodianTrust trust = co_await custodianTrust(api);
//     if (auto key = trust.trusted.value(keyId); !key.isEmpty()) ... verify with key ...
//     else if (trust.untrusted.contains(keyId)) throw StateError(trust.untrusted.value(keyId));
//
// Also the services block of the key setup (its time-lock key) is accepted only with
// a signature by a pinned key (setupTimelockKey). Every check that refuses because of
// a changed key says so (kCustodianKeyChangedText): the time-lock key, the release
// check (release_authorisation.h) and the verified-original badge.

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

class TrackBApi;

// The text naming a pinned key id that the service now lists with another key.
extern const QString kCustodianKeyChangedText;

struct CustodianTrust {
    // key id -> 32-byte Ed25519 public key: exactly the pinned keys. A key id whose
    // listed key changed keeps its pinned key here (a signature by the changed key
    // does not verify with it) and is also named in `untrusted`.
    QMap<QString, QByteArray> trusted;
    // key id -> the text naming the change, for every listed key that is new or differs
    // from its pin. Callers that need such a key fail with this text.
    QMap<QString, QString> untrusted;
};

// "scheme://host:port" of the API base URL: the scope of one set of pins.
QString apiOrigin(const QUrl &baseUrl);

// Fetches the service's custodian keys and compares them with the pins of the API's
// origin, pinning them when that origin has none yet. Entries without a text "key_id"
// or a 32-byte "ed25519_pub" are skipped (with a warning). Failures of the request
// propagate as ApiError; the store's own failures propagate.
QCoro::Task<CustodianTrust> custodianTrust(TrackBApi &api);

// The trusted keys alone: what release checks verify authorisations against.
QCoro::Task<QMap<QString, QByteArray>> trustedCustodians(TrackBApi &api);

// The 32-byte time-lock key of the key setup, taken only from a "services" block
// {"payload": {"timelock", ...}, "key_id"?, "sig"} whose "sig" over "payload" verifies
// with a trusted custodian key ("key_id" names it; without one any trusted key will
// do). Throws StateError when the block is unsigned, signed by an unknown or changed
// key (naming the change) or the signature fails; TypeFailure when the payload has no
// 32-byte "timelock" key in base64url.
QCoro::Task<QByteArray> setupTimelockKey(TrackBApi &api, QJsonObject setup);
