// The edwards25519 arithmetic, threshold sharing and possession proofs.

#include "test_util.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace tss;
using cryptotest::failureOf;
using cryptotest::H;

namespace {

// A short name for the formulas below. Scalars count modulo this value, while point coordinates
// count modulo fieldPrime(); the two must not be mixed.
const BigInt &L() { return groupOrder(); }

BigInt fieldPrime() { return BigInt::pow2(255) - BigInt(19); }

// The neutral point is x = 0, y = 1. An encoding is y in little-endian with the sign of x in the
// top bit, so it is a 1 followed by 31 zero bytes.
QByteArray identityEncoding() {
    QByteArray e(32, '\0');
    e[0] = 1;
    return e;
}

// Takes the list by value, so the caller's shares keep their order and can be drawn from again.
QList<Share> shuffled(QList<Share> shares) {
    std::shuffle(shares.begin(), shares.end(), *QRandomGenerator::global());
    return shares;
}

} // namespace

// Tests in layers, each resting on the one before: point and scalar arithmetic, polynomials over
// the scalars, splitting and reconstruction, and finally possession proofs. Most slots draw random
// secrets and check relations that hold for any value, while fixed numbers pin encodings and
// limits. Many compare the exact message, since that shows which check refused the input and so
// fixes the order of the checks. The decoded commitments are kept between calls in the code under
// test, so one slot switches between sets on purpose.
class SharingTest : public QObject {
    Q_OBJECT

private slots:
    // ---- the group -------------------------------------------------------------

    void constants() {
        QCOMPARE(L().toDecimal(),
                 QStringLiteral("7237005577332262213973186563042994240857116359379907606001950938285454250989"));
        // The y of the base point is 4/5 modulo the field prime, which in little-endian gives 0x58
        // and then 0x66 throughout.
        QCOMPARE(ptEncode(basePoint()), H("5866666666666666666666666666666666666666666666666666666666666666"));
        QCOMPARE(ptEncode(identity()), identityEncoding());
    }

    void baseMulSpecialScalars() {
        QCOMPARE(baseMul(BigInt(1)), H("5866666666666666666666666666666666666666666666666666666666666666"));
        QCOMPARE(baseMul(BigInt(0)), identityEncoding());
        // baseMul takes any integer and reduces it modulo L: L acts as 0, L + 1 as 1 and -1 as L -
        // 1.
        QCOMPARE(baseMul(L()), baseMul(BigInt(0)));
        QCOMPARE(baseMul(L() + BigInt(1)), baseMul(BigInt(1)));
        QCOMPARE(baseMul(BigInt(-1)), baseMul(L() - BigInt(1)));
        QCOMPARE(ptEncode(ptMul(L(), basePoint())), identityEncoding());
        QCOMPARE(ptEncode(ptMul(BigInt(0), basePoint())), identityEncoding());
        // ptMul differs from baseMul here: a negative factor gives the identity and is not reduced
        // to L - 5. Callers with a possibly negative scalar have to reduce it first.
        QCOMPARE(ptEncode(ptMul(BigInt(-5), basePoint())), identityEncoding());
    }

    // The encoding of (clamped SHA-512 of a seed) · B is the Ed25519 public key of the
    // seed as the cryptography library computes it.
    void publicKeysAgreeWithTheLibrary() {
        QList<QByteArray> seeds{H("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
                                H("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
                                QByteArray(32, '\0'), QByteArray(32, '\xff')};
        for (int i = 0; i < 20; ++i) seeds.append(randomBytes(32));
        for (const QByteArray &seed : seeds) {
            // Ed25519 hashes the seed and uses the first 32 bytes as the secret scalar. The & 248
            // clears the three lowest bits, & 127 clears bit 255 and | 64 sets bit 254. The scalar
            // is therefore at least 2^254 and larger than L, so the two multiplications are also
            // tested above the group order.
            QByteArray a = sha512(seed).left(32);
            a[0] = static_cast<char>(static_cast<unsigned char>(a[0]) & 248);
            a[31] = static_cast<char>((static_cast<unsigned char>(a[31]) & 127) | 64);
            const BigInt scalar = BigInt::fromLe(a);
            const QByteArray pub = EdKeys::fromSeed(seed).pub;
            QCOMPARE(baseMul(scalar), pub);
            QCOMPARE(ptEncode(ptMul(scalar, basePoint())), pub);
            // Decoding the library's key and comparing points also covers the recovery of x from y
            // and the sign bit.
            QVERIFY(ptEq(ptDecode(pub), ptMul(scalar, basePoint())));
        }
    }

    void groupLaws() {
        for (int i = 0; i < 5; ++i) {
            const BigInt a = randomScalar(), b = randomScalar();
            const Pt A = ptMul(a, basePoint()), Bp = ptMul(b, basePoint());
            QCOMPARE(ptEncode(ptAdd(A, Bp)), baseMul(a + b));
            // Adding a point to itself is a special case in many addition formulas. ptAdd has to
            // handle it without the caller choosing a doubling.
            QCOMPARE(ptEncode(ptAdd(A, A)), baseMul(a + a));
            // The product a * b is far above L, so this also relies on baseMul reducing its
            // scalar.
            QCOMPARE(ptEncode(ptMul(b, A)), baseMul(a * b));
            QVERIFY(ptEq(ptAdd(A, identity()), A));
            QVERIFY(!ptEq(A, Bp));
            // Small factors take the other multiplication path.
            QCOMPARE(ptEncode(ptMul(BigInt(255), A)), baseMul(a * BigInt(255)));
            // 65537 is 2^16 + 1, a single bit at each end with a run of zeros between; 255 above
            // is eight set bits in a row.
            QCOMPARE(ptEncode(ptMul(BigInt(65537), A)), baseMul(a * BigInt(65537)));
        }
    }

    void decodeRoundTrip() {
        for (int i = 0; i < 5; ++i) {
            const QByteArray enc = baseMul(randomScalar());
            QCOMPARE(ptEncode(ptDecode(enc)), enc);
        }
        QVERIFY(ptEq(ptDecode(identityEncoding()), identity()));
    }

    void decodeFailures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // p encodes the same field element as 0. Reducing it would give one point two encodings,
        // so it has to be refused.
        const QByteArray p = intLe(fieldPrime());
        QByteArray yIsPPlus1 = intLe(fieldPrime() + BigInt(1));
        // x = 0 has no negative, so the sign bit has nothing to select and the encoding is
        // invalid.
        QByteArray identityWithSign = identityEncoding();
        identityWithSign[31] = static_cast<char>(0x80);
        QTest::newRow("32 zero bytes (order 4)")
            << QByteArray(32, '\0') << QStringLiteral("point not in prime-order subgroup");
        QTest::newRow("a point of order 8") << H("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")
                                            << QStringLiteral("point not in prime-order subgroup");
        // The point (0, -1) is on the curve, and doubling it gives the identity. It passes the
        // curve check and is stopped by the subgroup check only.
        QTest::newRow("y = -1 (order 2)")
            << intLe(fieldPrime() - BigInt(1)) << QStringLiteral("point not in prime-order subgroup");
        QTest::newRow("31 bytes") << QByteArray(31, '\x01') << QStringLiteral("point must be 32 bytes");
        // The first 32 bytes are a good point, so nothing but the length check can refuse this
        // row.
        QTest::newRow("33 bytes") << (baseMul(BigInt(7)) + QByteArray(1, '\0'))
                                  << QStringLiteral("point must be 32 bytes");
        QTest::newRow("y = p") << p << QStringLiteral("not a curve point");
        // Modulo p this is 1, the identity. It must fail as non-canonical, although the 32-byte
        // form of 1 itself decodes.
        QTest::newRow("y = p + 1 (non-canonical 1)") << yIsPPlus1 << QStringLiteral("not a curve point");
        QTest::newRow("x = 0 with sign 1") << identityWithSign << QStringLiteral("not a curve point");
        QTest::newRow("y = 2 (no x)") << intLe(BigInt(2)) << QStringLiteral("not a curve point");
    }

    void decodeFailures() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QCOMPARE(failureOf<FormatError>([&] { ptDecode(bytes); }), message);
    }

    void scalars() {
        // L is the first value out of range and L - 1, on the next line, the last one allowed.
        // Decoding refuses a large value and does not reduce it.
        QCOMPARE(failureOf<FormatError>([] { scalarDecode(intLe(groupOrder())); }),
                 QStringLiteral("scalar out of range"));
        QCOMPARE(scalarDecode(intLe(L() - BigInt(1))), L() - BigInt(1));
        // Input shorter than 32 bytes is accepted and read as little-endian. The length is passed
        // explicitly because the literal contains zero bytes.
        QCOMPARE(scalarDecode(QByteArray("\x05\x00\x00", 3)), BigInt(5));
        // Encoding does reduce modulo L, unlike decoding.
        QCOMPARE(scalarEncode(L() + BigInt(5)), scalarEncode(BigInt(5)));
        // 258 is 0x0102, so the low byte 02 comes first, then 01.
        QCOMPARE(scalarEncode(BigInt(258)), QByteArray("\x02\x01", 2) + QByteArray(30, '\0'));
        // intLe keeps the lowest 32 bytes and drops the rest: 2^256 + 3 comes out as 3. It does
        // not reduce modulo L either.
        QCOMPARE(intLe(BigInt::pow2(256) + BigInt(3)), QByteArray(1, '\x03') + QByteArray(31, '\0'));
        const BigInt r = randomScalar();
        QVERIFY(r < L() && !r.isNegative());
        QCOMPARE(scalarDecode(scalarEncode(r)), r);
    }

    void lagrange() {
        // The weight of x = 1 at position 0 is (0 - 2) / (1 - 2) = 2, and that of x = 2 is (0 - 1)
        // / (2 - 1) = -1, which is L - 1. For f = 7 + 3x the shares are 10 and 13, and 2 * 10 - 13
        // gives back 7.
        QCOMPARE(lagrangeAt({1, 2}, 1), BigInt(2));
        QCOMPARE(lagrangeAt({1, 2}, 2), L() - BigInt(1));
        // Interpolating a polynomial through three points gives its value elsewhere.
        const QList<BigInt> poly{BigInt(7), BigInt(3), BigInt(11)};
        const QList<int> xs{2, 5, 9};
        // Position 0 is where the secret lies. At 4, which is not among the xs, the result has to
        // be 7 + 3 * 4 + 11 * 16 = 195.
        for (int at : {0, 4}) {
            BigInt sum(0);
            for (int x : xs) sum = (sum + evalPoly(poly, BigInt(x)) * lagrangeAt(xs, x, BigInt(at))).mod(L());
            QCOMPARE(sum, evalPoly(poly, BigInt(at)));
        }
    }

    void evalPolyHorner() {
        // Coefficients are listed from the constant term upwards, so the secret of a sharing is
        // element 0.
        QCOMPARE(evalPoly({BigInt(7), BigInt(3), BigInt(11)}, BigInt(2)), BigInt(7 + 6 + 44));
        QCOMPARE(evalPoly({L() + BigInt(1)}, BigInt(9)), BigInt(1));
        QCOMPARE(evalPoly({}, BigInt(9)), BigInt(0));
    }

    // ---- split and reconstruct -------------------------------------------------

    void splitRefusesBadParameters_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("n");
        // With k = 1 the polynomial would be a constant and each share would be the secret itself.
        QTest::newRow("k = 1") << 1 << 3;
        QTest::newRow("k > n") << 4 << 3;
        // Share indices run from 1 to 255, so there is no index left for a 256th share.
        QTest::newRow("n = 256") << 2 << 256;
        // Here k <= n and n <= 255 both hold; only the lower limit on k refuses it.
        QTest::newRow("k = 0") << 0 << 0;
    }

    void splitRefusesBadParameters() {
        QFETCH(int, k);
        QFETCH(int, n);
        QCOMPARE(failureOf<ArgumentError>([&] { split(BigInt(5), k, n); }), QStringLiteral("need 2 <= k <= n <= 255"));
    }

    void splitShape() {
        const BigInt secret = randomScalar();
        const Split s = split(secret, 3, 5);
        QCOMPARE(s.shares.size(), 5);
        // One commitment for each coefficient, so their number is the threshold k and not the
        // number of shares.
        QCOMPARE(s.commitments.size(), 3);
        for (int i = 0; i < 5; ++i) {
            // Indices start at 1. Position 0 holds the secret, so a share there would give it
            // away.
            QCOMPARE(s.shares[i].index, i + 1);
            QVERIFY(s.shares[i].y < L());
            // 32 bytes in unpadded base64url: 30 bytes make 40 characters and the last two take
            // three more.
            QCOMPARE(s.shares[i].encode().size(), 43);
            QCOMPARE(b64d(s.shares[i].encode()), scalarEncode(s.shares[i].y));
            QVERIFY(verifyShare(s.shares[i], s.commitments));
        }
        QCOMPARE(s.commitments[0], baseMul(secret));
        // The hash covers the raw commitment bytes joined in coefficient order, so another order
        // gives another hash.
        QCOMPARE(commitmentsHash(s.commitments), sha256Hex(s.commitments[0] + s.commitments[1] + s.commitments[2]));
        QCOMPARE(commitmentsHash(s.commitments).size(), 64);
        // A secret at or above L is shared as its value mod L.
        QCOMPARE(split(secret + L(), 2, 2).commitments[0], baseMul(secret));
    }

    void splitOf255() {
        const Split s = split(randomScalar(), 255, 255);
        QCOMPARE(s.shares.size(), 255);
        QCOMPARE(s.commitments.size(), 255);
        QCOMPARE(s.shares.last().index, 255);
    }

    void roundTrip_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("n");
        QTest::newRow("2 of 2") << 2 << 2;
        QTest::newRow("2 of 3") << 2 << 3;
        QTest::newRow("3 of 5") << 3 << 5;
        QTest::newRow("4 of 4") << 4 << 4;
        QTest::newRow("5 of 9") << 5 << 9;
        QTest::newRow("7 of 12") << 7 << 12;
    }

    void roundTrip() {
        QFETCH(int, k);
        QFETCH(int, n);
        const BigInt secret = randomScalar();
        const Split s = split(secret, k, n);
        for (int round = 0; round < 4; ++round) {
            // Shuffling and then taking the first k gives a random subset in random order, so
            // neither the choice nor the order of the shares may matter.
            const QList<Share> some = shuffled(s.shares).mid(0, k);
            QCOMPARE(reconstruct(some, k, s.commitments), secret);
        }
        // More shares than needed, highest index first, must give the same secret.
        QList<Share> all = s.shares;
        std::reverse(all.begin(), all.end());
        QCOMPARE(reconstruct(all, k, s.commitments), secret);
    }

    void tooFewValidShares() {
        const Split s = split(randomScalar(), 3, 5);
        QCOMPARE(failureOf<StateError>([&] { reconstruct(s.shares.mid(1, 2), 3, s.commitments); }),
                 QStringLiteral("need 3 valid shares, have 2"));
        QCOMPARE(failureOf<StateError>([&] { reconstruct({}, 3, s.commitments); }),
                 QStringLiteral("need 3 valid shares, have 0"));
    }

    // In the first list below, four entries fail their check and four pass, but share 2 is there
    // twice. That leaves indices 2, 3 and 4, exactly the three needed. movedIndex claims index 4
    // ahead of the true share 4 and must not block it.
    void invalidSharesAreSkipped() {
        const BigInt secret = randomScalar();
        const Split s = split(secret, 3, 5);
        Share changed = s.shares[0];
        // Reduced modulo L, so y stays in range and only the comparison with the commitments can
        // refuse it.
        changed.y = (changed.y + BigInt(1)).mod(L());
        QVERIFY(!verifyShare(changed, s.commitments));
        Share indexZero = s.shares[1];
        indexZero.index = 0;
        Share index256 = s.shares[1];
        index256.index = 256;
        Share movedIndex = s.shares[1];
        movedIndex.index = 4; // the y of index 2 under index 4

        // A changed share is skipped; k valid remain.
        QCOMPARE(
            reconstruct({changed, indexZero, index256, movedIndex, s.shares[1], s.shares[1], s.shares[2], s.shares[3]},
                        3, s.commitments),
            secret);
        // A changed share leaves only k - 1 valid ones.
        QCOMPARE(failureOf<StateError>([&] {
                     reconstruct({changed, s.shares[1], s.shares[2]}, 3, s.commitments);
                 }),
                 QStringLiteral("need 3 valid shares, have 2"));
        // A duplicate index counts once.
        QCOMPARE(failureOf<StateError>([&] {
                     reconstruct({s.shares[1], s.shares[1], s.shares[2]}, 3, s.commitments);
                 }),
                 QStringLiteral("need 3 valid shares, have 2"));
        // A share that failed does not take its index: the true share of index 1 still counts.
        QCOMPARE(reconstruct({changed, s.shares[0], s.shares[1], s.shares[2]}, 3, s.commitments), secret);
    }

    void malformedCommitmentFailsEveryShare() {
        const Split s = split(randomScalar(), 3, 5);
        QList<QByteArray> bad = s.commitments;
        // 32 zero bytes encode a point of order 4, which ptDecode refuses. verifyShare turns that
        // into false, while expectedSharePoint lets the FormatError through.
        bad[2] = QByteArray(32, '\0');
        for (const Share &share : s.shares) QVERIFY(!verifyShare(share, bad));
        QCOMPARE(failureOf<StateError>([&] { reconstruct(s.shares, 3, bad); }),
                 QStringLiteral("need 3 valid shares, have 0"));
        QList<QByteArray> shortOne = s.commitments;
        shortOne[1].chop(1);
        QVERIFY(!verifyShare(s.shares[0], shortOne));
        QCOMPARE(failureOf<FormatError>([&] { expectedSharePoint(1, bad); }),
                 QStringLiteral("point not in prime-order subgroup"));
    }

    // The decoded set is kept between calls: a set that differs in one commitment, or a
    // share checked against another split's set, must be decided on its own bytes.
    void checksAlternatingBetweenSetsUseEachSetsOwnPoints() {
        const BigInt secret = randomScalar();
        const Split s = split(secret, 3, 5);
        const Split other = split(randomScalar(), 3, 5);
        QList<QByteArray> swapped = s.commitments;
        // Only the middle commitment differs, so a cache that compared just the first entry or the
        // number of entries would take this set for the right one.
        swapped[1] = other.commitments[1];
        QList<QByteArray> bad = s.commitments;
        bad[2] = QByteArray(32, '\0');
        // In the second round each set comes up again after others were decoded in between, so
        // leftovers of an earlier set would show.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(verifyShare(s.shares[0], s.commitments));
            QVERIFY(!verifyShare(s.shares[0], swapped));
            QVERIFY(!verifyShare(s.shares[0], other.commitments));
            QVERIFY(verifyShare(other.shares[0], other.commitments));
            QVERIFY(!verifyShare(s.shares[0], bad));
            QCOMPARE(failureOf<FormatError>([&] { expectedSharePoint(1, bad); }),
                     QStringLiteral("point not in prime-order subgroup"));
            QCOMPARE(failureOf<StateError>([&] { reconstruct(s.shares, 3, swapped); }),
                     QStringLiteral("need 3 valid shares, have 0"));
            QCOMPARE(reconstruct(s.shares.mid(2), 3, s.commitments), secret);
        }
    }

    // The point computed from the public commitments alone has to equal y * B. This is what lets a
    // share be checked without knowing the secret.
    void expectedSharePointIsYTimesB() {
        const Split s = split(randomScalar(), 4, 6);
        for (const Share &share : s.shares)
            QCOMPARE(ptEncode(expectedSharePoint(share.index, s.commitments)), baseMul(share.y));
    }

    void reconstructionMustMatchCommitmentZero() {
        // Shares of a degree-2 polynomial checked against its three commitments, but
        // reconstructed as if two were enough: both verify, the result is wrong.
        const Split s = split(randomScalar(), 3, 5);
        // A worked case: f = 7 + 3x + 11x^2 gives f(1) = 21 and f(2) = 57. Two-point interpolation
        // yields 2 * 21 - 57 = -15 and not 7, and comparing the result times B with commitment 0
        // catches this.
        QCOMPARE(failureOf<StateError>([&] { reconstruct(s.shares.mid(0, 2), 2, s.commitments); }),
                 QStringLiteral("reconstructed key does not match commitment"));
    }

    void zeroPolynomials() {
        for (int k : {2, 3, 5}) {
            const QList<BigInt> z = zeroPoly(k);
            QCOMPARE(z.size(), k);
            QCOMPARE(z[0], BigInt(0));
            // A zero here could leave a polynomial that changes nothing when added for k = 2.
            QVERIFY(!z[1].isZero());
            // The second argument moves the zero from position 0 to position 5: share 5 would stay
            // as it is, while the value at 0 changes.
            const QList<BigInt> z5 = zeroPoly(k, BigInt(5));
            QCOMPARE(z5.size(), k);
            QCOMPARE(evalPoly(z5, BigInt(5)), BigInt(0));
            QVERIFY(!evalPoly(z5, BigInt(0)).isZero());
        }
        // Adding a zero-at-0 polynomial to shares keeps the secret.
        const BigInt secret = randomScalar();
        const Split s = split(secret, 3, 4);
        // delta(0) = 0, so each share moves by delta(index) while the value at 0, the secret,
        // stays.
        const QList<BigInt> delta = zeroPoly(3);
        QList<Share> refreshed;
        for (const Share &sh : s.shares)
            refreshed.append(Share{sh.index, (sh.y + evalPoly(delta, BigInt(sh.index))).mod(L())});
        QList<QByteArray> commitments;
        // Commitments add up like the coefficients do: the new one is C_j + delta_j * B. delta_0
        // is 0, so commitment 0 stays the same, but the others must be updated or the refreshed
        // shares would fail their check.
        for (int j = 0; j < 3; ++j)
            commitments.append(ptEncode(ptAdd(ptDecode(s.commitments[j]), ptMul(delta[j], basePoint()))));
        QCOMPARE(commitments[0], s.commitments[0]);
        QCOMPARE(reconstruct(refreshed.mid(1, 3), 3, commitments), secret);
    }

    // ---- possession proofs -----------------------------------------------------

    void possessionProof() {
        const Split s = split(randomScalar(), 2, 3);
        const Share share = s.shares[1];
        const QString message = QStringLiteral("possession|check-7");
        const QString context = QStringLiteral("share|ks-1|1|2");
        const QJsonObject proof = provePossession(share, message, context);
        QCOMPARE(proof.keys(), (QStringList{QStringLiteral("R"), QStringLiteral("z")}));
        const QByteArray R = b64d(proof.value(QStringLiteral("R")).toString());
        // scalarDecode refuses values of L or more, so this also shows that z is written in
        // reduced form.
        const BigInt z = scalarDecode(b64d(proof.value(QStringLiteral("z")).toString()));
        QCOMPARE(R.size(), 32);
        const Pt Y = expectedSharePoint(share.index, s.commitments);
        const QByteArray Yenc = ptEncode(Y);
        QCOMPARE(Yenc, baseMul(share.y));

        // The challenge is SHA-512 over exactly these bytes, little-endian, mod L.
        const BigInt c = possessionChallenge(R, Yenc, message, context);
        QCOMPARE(c, BigInt::fromLe(
                        sha512(QByteArray("bequora-poss-1|") + R + Yenc + message.toUtf8() + "|" + context.toUtf8()))
                        .mod(L()));

        // The check a verifier makes, z * B = R + c * Y, using public values only. It holds
        // because z is the nonce plus c times y. The challenge is computed anew from the given
        // message and context, so a proof made for others does not fit.
        auto holds = [&](const QString &m, const QString &ctx) {
            const BigInt ch = possessionChallenge(R, Yenc, m, ctx);
            return baseMul(z) == ptEncode(ptAdd(ptDecode(R), ptMul(ch, Y)));
        };
        QVERIFY(holds(message, context));
        QVERIFY(!holds(QStringLiteral("possession|check-8"), context));
        QVERIFY(!holds(message, QStringLiteral("share|ks-1|1|3")));
        // Another holder's Y does not satisfy it either.
        const Pt otherY = expectedSharePoint(1, s.commitments);
        // The other holder's point goes into both the challenge and the equation, as it would for
        // a verifier who expects share 1.
        const BigInt c2 = possessionChallenge(R, ptEncode(otherY), message, context);
        QVERIFY(baseMul(z) != ptEncode(ptAdd(ptDecode(R), ptMul(c2, otherY))));
        // A fresh nonce every time.
        QVERIFY(provePossession(share, message, context) != proof);
    }
};

// The tests need no GUI, so the program starts with a QCoreApplication only.
QTEST_GUILESS_MAIN(SharingTest)
#include "sharing_test.moc"
