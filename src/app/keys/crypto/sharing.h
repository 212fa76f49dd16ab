#pragma once
// Shamir sharing of a scalar modulo L with Feldman commitments, and the Schnorr proof
// that a holder still has its share.

#include "bigint.h"
#include "curve.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace tss {

// One share: the polynomial's value y (0 <= y < L) at x = index (1 to 255).
struct Share {
    int index = 0;
    BigInt y;

    // b64e(scalarEncode(y)), 43 characters: the plaintext whenever a share value is sealed.
    QString encode() const;
};

struct Split {
    QList<Share> shares;           // indexes 1 to n, in that order
    QList<QByteArray> commitments; // k encodings; entry j is a_j · B
};

// The polynomial's value at x mod L (Horner's rule; coefficient 0 is the constant term).
BigInt evalPoly(const QList<BigInt> &coefficients, const BigInt &x);

// Splits the secret into n shares of which any k reconstruct it. Unless
// 2 <= k <= n <= 255, throws ArgumentError "need 2 <= k <= n <= 255".
Split split(const BigInt &secret, int k, int n);

// sha256Hex of the commitments joined in order.
QString commitmentsHash(const QList<QByteArray> &commitments);

// The Lagrange coefficient of index i over the indexes xs at the point x, mod L.
BigInt lagrangeAt(const QList<int> &xs, int i, const BigInt &x = BigInt(0));

// Σ_j (i^j mod L) · C_j with C_j = ptDecode(commitment j): y_i · B for a correct share.
// Throws the FormatError of ptDecode for a malformed commitment.
Pt expectedSharePoint(int index, const QList<QByteArray> &commitments);

// Whether y · B equals expectedSharePoint(index, commitments). A commitment that does
// not decode gives false. The last set of commitments decoded on a thread is kept, so
// checking every share of one split decodes (and subgroup-checks) the set only once.
bool verifyShare(const Share &share, const QList<QByteArray> &commitments);

// The secret from the first k shares (in the order given) that verify against the
// commitments; shares with an index already taken or outside 1..255 are skipped.
// Throws StateError "need <k> valid shares, have <m>" when fewer than k verify, and
// StateError "reconstructed key does not match commitment" when the result is not
// the secret of commitment 0.
BigInt reconstruct(const QList<Share> &shares, int k, const QList<QByteArray> &commitments);

// k coefficients of a random polynomial that is zero at zeroAt.
QList<BigInt> zeroPoly(int k, const BigInt &zeroAt = BigInt(0));

// The challenge scalar of a possession proof: SHA-512 of possessionChallengePrefix, R,
// Y, UTF-8(message), "|", UTF-8(context), as a little-endian integer mod L.
BigInt possessionChallenge(const QByteArray &r, const QByteArray &y, const QString &message, const QString &context);

// A Schnorr proof that the prover knows the share's y: {"R": b64e(r·B), "z": b64e of
// scalarEncode(r + c·y)}, with c = possessionChallenge(R, y·B, message, context), so
// that z·B = R + c·Y.
QJsonObject provePossession(const Share &share, const QString &message, const QString &context);

} // namespace tss
