#pragma once
// The requesting device's side of a release: the key parts that stewards released to
// the request's ephemeral key, opened, checked against the key set's commitments and
// put back together into the key set's secret.
//
//     const std::optional<tss::XKeys> ephemeral = co_await devicekeys::loadEphemeral(requestId);
//     const QJsonObject request = co_await api.request(requestId);
//     const tss::BigInt secret = reconstructFrom(*ephemeral, requestId, request);
//
// A release request (TrackBApi::request) carries "k", "commitments" (base64url points)
// and "shares", a list of {"index", "sealed", "context"}. Each part is opened only
// under the context computed here from the request id this device asked for and the
// part's index (releaseContext); the entry's own "context" is never read, so a part
// that the service moves from another request or another index does not open.

#include "keys/crypto/bigint.h"
#include "keys/crypto/keys.h"
#include "keys/crypto/sharing.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The seal context of the key part with that index released for the request:
// "release|" + requestId + "|" + index. A steward's device seals under it; the
// requester opens under it.
QString releaseContext(const QString &requestId, int index);

// The share in one entry of a request's "shares": the entry's "sealed" item opened with
// the ephemeral keys under releaseContext(requestId, its "index"), the plaintext read
// as UTF-8 base64url text of a little-endian integer below the group order L. Nothing
// when any of that fails (the value is not checked against the commitments here).
std::optional<tss::Share> openReleasedPart(const tss::XKeys &ephemeral, const QString &requestId,
                                           const QJsonObject &entry);

// The request's "commitments" decoded from base64url. FormatError when the member is
// not a list of base64 texts.
QList<QByteArray> releaseCommitments(const QJsonObject &request);

// The key set's secret from the released parts: every entry of "shares" opened with
// openReleasedPart (one that does not open is skipped), then tss::reconstruct with the
// request's "k" and commitments. StateError "need <k> valid shares, have <m>" when
// fewer than k parts open and verify, StateError "reconstructed key does not match
// commitment" when the result is not commitment 0's secret; FormatError for a request
// whose "k" is not the number of its commitments (one per coefficient) or is 0.
tss::BigInt reconstructFrom(const tss::XKeys &ephemeral, const QString &requestId, const QJsonObject &request);
