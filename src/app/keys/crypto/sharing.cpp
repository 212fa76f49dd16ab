#include "sharing.h"

#include "bytes.h"
#include "constants.h"
#include "errors.h"

#include <QSet>

#include <optional>

namespace tss {

QString Share::encode() const { return b64e(scalarEncode(y)); }

BigInt evalPoly(const QList<BigInt> &coefficients, const BigInt &x) {
    const BigInt &L = groupOrder();
    BigInt acc(0);
    for (qsizetype j = coefficients.size() - 1; j >= 0; --j) acc = (acc * x + coefficients[j]).mod(L);
    return acc;
}

Split split(const BigInt &secret, int k, int n) {
    if (!(2 <= k && k <= n && n <= 255)) throw ArgumentError(QStringLiteral("need 2 <= k <= n <= 255"));
    const BigInt &L = groupOrder();
    QList<BigInt> a;
    a.reserve(k);
    a.append(secret.mod(L));
    for (int j = 1; j < k; ++j) a.append(BigInt::fromLe(randomBytes(64)).mod(L));
    Split out;
    out.shares.reserve(n);
    for (int i = 1; i <= n; ++i) out.shares.append(Share{i, evalPoly(a, BigInt(i))});
    out.commitments.reserve(k);
    for (const BigInt &c : a) out.commitments.append(baseMul(c));
    return out;
}

QString commitmentsHash(const QList<QByteArray> &commitments) { return sha256Hex(concat(commitments)); }

BigInt lagrangeAt(const QList<int> &xs, int i, const BigInt &x) {
    const BigInt &L = groupOrder();
    BigInt num(1), den(1);
    for (int j : xs) {
        if (j == i) continue;
        num = (num * (x - BigInt(j))).mod(L);
        den = (den * BigInt(i - j)).mod(L);
    }
    return (num * modInverse(den, L)).mod(L);
}

namespace {

// The decoded points of one set of commitments, or the FormatError text of the first
// that does not decode.
struct DecodedSet {
    QList<QByteArray> encodings;
    QList<Pt> points;
    QString failure; // empty when every commitment decoded
};

// Decodes a set of commitments, each with its full subgroup check. Checking the shares
// of one split calls this once per share with the same set, and the decoding is most
// of that work, so the last set decoded on this thread is kept and reused while the
// encodings are byte for byte the same: the result is exactly that of decoding again.
const DecodedSet &decodeOnce(const QList<QByteArray> &commitments) {
    thread_local std::optional<DecodedSet> last;
    if (last && last->encodings == commitments) return *last;
    DecodedSet set;
    set.encodings = commitments;
    set.points.reserve(commitments.size());
    try {
        for (const QByteArray &c : commitments) set.points.append(ptDecode(c));
    } catch (const FormatError &e) {
        set.points.clear();
        set.failure = e.message();
    }
    last = std::move(set);
    return *last;
}

// Σ_j (index^j mod L) · C_j by Horner's rule: C_0 + i·(C_1 + i·(C_2 + ...)), with i the
// index mod L. The points lie in the group of order L, so reducing there is exact.
Pt expectedFromPoints(int index, const QList<Pt> &points) {
    Pt acc;
    const BigInt i = BigInt(index).mod(groupOrder());
    for (qsizetype j = points.size() - 1; j >= 0; --j) acc = ptAdd(ptMul(i, acc), points[j]);
    return acc;
}

bool shareMatches(const Share &share, const QList<Pt> &points) {
    return baseMul(share.y) == ptEncode(expectedFromPoints(share.index, points));
}

} // namespace

Pt expectedSharePoint(int index, const QList<QByteArray> &commitments) {
    const DecodedSet &set = decodeOnce(commitments);
    if (!set.failure.isEmpty()) throw FormatError(set.failure);
    return expectedFromPoints(index, set.points);
}

bool verifyShare(const Share &share, const QList<QByteArray> &commitments) {
    const DecodedSet &set = decodeOnce(commitments);
    return set.failure.isEmpty() && shareMatches(share, set.points);
}

BigInt reconstruct(const QList<Share> &shares, int k, const QList<QByteArray> &commitments) {
    // The commitments are decoded once; a malformed one makes every share fail its check.
    const DecodedSet &set = decodeOnce(commitments);
    QList<Share> taken;
    QSet<int> takenIndexes;
    for (const Share &s : shares) {
        if (static_cast<int>(taken.size()) >= k) break;
        if (s.index < 1 || s.index > 255 || takenIndexes.contains(s.index)) continue;
        if (set.failure.isEmpty() && shareMatches(s, set.points)) {
            taken.append(s);
            takenIndexes.insert(s.index);
        }
    }
    if (taken.size() < k) throw StateError(QStringLiteral("need %1 valid shares, have %2").arg(k).arg(taken.size()));
    const BigInt &L = groupOrder();
    QList<int> xs;
    for (const Share &s : taken) xs.append(s.index);
    BigInt secret(0);
    for (const Share &s : taken) secret = (secret + s.y * lagrangeAt(xs, s.index)).mod(L);
    if (commitments.isEmpty() || hexOf(baseMul(secret)) != hexOf(commitments.first()))
        throw StateError(QStringLiteral("reconstructed key does not match commitment"));
    return secret;
}

QList<BigInt> zeroPoly(int k, const BigInt &zeroAt) {
    const BigInt &L = groupOrder();
    QList<BigInt> coefficients;
    coefficients.append(BigInt(0));
    for (int j = 1; j < k; ++j) coefficients.append(BigInt::fromLe(randomBytes(64)).mod(L));
    if (!zeroAt.isZero()) coefficients[0] = (-evalPoly(coefficients, zeroAt)).mod(L);
    return coefficients;
}

BigInt possessionChallenge(const QByteArray &r, const QByteArray &y, const QString &message, const QString &context) {
    const QByteArray digest = sha512(
        concat({QByteArray(possessionChallengePrefix), r, y, utf8Bytes(message), QByteArray("|"), utf8Bytes(context)}));
    return BigInt::fromLe(digest).mod(groupOrder());
}

QJsonObject provePossession(const Share &share, const QString &message, const QString &context) {
    const BigInt &L = groupOrder();
    const BigInt r = randomScalar();
    const QByteArray R = baseMul(r);
    const QByteArray Y = baseMul(share.y);
    const BigInt c = possessionChallenge(R, Y, message, context);
    const BigInt z = (r + c * share.y).mod(L);
    return QJsonObject{{QStringLiteral("R"), b64e(R)}, {QStringLiteral("z"), b64e(scalarEncode(z))}};
}

} // namespace tss
