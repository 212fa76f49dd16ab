// Rebuilding a key set's secret from the parts released to a request: each part opens
// only under the context computed from the request id and its own index, must be a
// scalar below L and verify against the commitments; k such parts rebuild the secret
// whatever else the request holds, k - 1 do not.

#include "core/failures.h"
#include "keys/crypto/tss.h"
#include "keys/device/share_release.h"

#include <QJsonArray>
#include <QTest>

Q_DECLARE_METATYPE(tss::BigInt)

namespace {

const QString kRequest = QStringLiteral("req-1");

// A release request for a fresh 3-of-5 split, sealed to the ephemeral key.
struct Released {
    tss::XKeys ephemeral = tss::XKeys::generate();
    tss::BigInt secret = tss::randomScalar();
    tss::Split split = tss::split(secret, 3, 5);

    QJsonObject entry(int index, const QByteArray &plain, const QString &context) const {
        return QJsonObject{
            {"index", index}, {"sealed", tss::seal(ephemeral.pub, plain, context)}, {"context", context}};
    }
    // Part `index` as a steward's device releases it.
    QJsonObject good(int index) const {
        return entry(index, split.shares.at(index - 1).encode().toUtf8(), releaseContext(kRequest, index));
    }
    QJsonObject request(const QJsonArray &shares) const {
        QJsonArray commitments;
        for (const QByteArray &c : split.commitments) commitments.append(tss::b64e(c));
        return QJsonObject{{"k", 3}, {"commitments", commitments}, {"shares", shares}};
    }
};

QString stateFailureOf(const Released &r, const QJsonObject &request) {
    try {
        reconstructFrom(r.ephemeral, kRequest, request);
    } catch (const StateError &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class ShareReleaseTest : public QObject {
    Q_OBJECT
private slots:
    void contextNamesRequestAndIndex();
    void badPartIsSkipped_data();
    void badPartIsSkipped();
    void partNotBelowTheGroupOrderIsNotValid_data();
    void partNotBelowTheGroupOrderIsNotValid();
    void thresholdMustMatchTheCommitments();
};

void ShareReleaseTest::contextNamesRequestAndIndex() {
    QCOMPARE(releaseContext(QStringLiteral("req-9"), 12), QStringLiteral("release|req-9|12"));
}

void ShareReleaseTest::badPartIsSkipped_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("sealed under another request's context") << "other request";
    QTest::newRow("entry names the context it was sealed under") << "named context";
    QTest::newRow("part of index 5 listed as index 1") << "moved";
    QTest::newRow("sealed to another key") << "other key";
    QTest::newRow("value that is not the share") << "wrong value";
    QTest::newRow("plaintext not base64") << "not base64";
    QTest::newRow("index out of range") << "index 0";
    QTest::newRow("sealed item missing") << "no sealed";
}

// One bad entry first, then k good ones: the secret. One bad entry and k - 1 good
// ones: too few valid parts.
void ShareReleaseTest::badPartIsSkipped() {
    QFETCH(QString, kind);
    const Released r;
    const QString good1 = releaseContext(kRequest, 1);
    QJsonObject bad;
    if (kind == "other request") {
        bad = r.entry(1, r.split.shares.at(0).encode().toUtf8(), releaseContext("req-2", 1));
        bad.insert("context", good1); // what the entry says is not what it was sealed under
    } else if (kind == "named context") {
        // The entry's own "context" is not read: a part sealed for another request
        // does not open although the entry names that request's context.
        bad = r.entry(1, r.split.shares.at(0).encode().toUtf8(), releaseContext("req-2", 1));
    } else if (kind == "moved") {
        bad = r.good(5);
        bad.insert("index", 1);
    } else if (kind == "other key") {
        bad = QJsonObject{
            {"index", 1},
            {"sealed", tss::seal(tss::XKeys::generate().pub, r.split.shares.at(0).encode().toUtf8(), good1)}};
    } else if (kind == "wrong value") {
        bad = r.entry(1, tss::Share{1, tss::randomScalar()}.encode().toUtf8(), good1);
    } else if (kind == "not base64") {
        bad = r.entry(1, "not base64 at all!", good1);
    } else if (kind == "index 0") {
        bad = r.good(1);
        bad.insert("index", 0);
    } else if (kind == "no sealed") {
        bad = r.good(1);
        bad.remove("sealed");
    }
    QVERIFY(!openReleasedPart(r.ephemeral, kRequest, bad) ||
            !tss::verifyShare(*openReleasedPart(r.ephemeral, kRequest, bad), r.split.commitments));

    QCOMPARE(reconstructFrom(r.ephemeral, kRequest, r.request({bad, r.good(2), r.good(3), r.good(4)})), r.secret);
    QCOMPARE(stateFailureOf(r, r.request({bad, r.good(2), r.good(3)})), QStringLiteral("need 3 valid shares, have 2"));
}

void ShareReleaseTest::partNotBelowTheGroupOrderIsNotValid_data() {
    QTest::addColumn<tss::BigInt>("value");
    QTest::addColumn<bool>("opens");
    const tss::BigInt &L = tss::groupOrder();
    QTest::newRow("L - 1") << L - 1 << true;
    QTest::newRow("L") << L << false;
    QTest::newRow("L + 5") << L + 5 << false;
    QTest::newRow("2^256 - 1") << tss::BigInt::pow2(256) - 1 << false;
}

void ShareReleaseTest::partNotBelowTheGroupOrderIsNotValid() {
    QFETCH(tss::BigInt, value);
    QFETCH(bool, opens);
    const Released r;
    const QJsonObject entry = r.entry(2, tss::b64e(value.toLe(32)).toUtf8(), releaseContext(kRequest, 2));
    const std::optional<tss::Share> part = openReleasedPart(r.ephemeral, kRequest, entry);
    QCOMPARE(part.has_value(), opens);
    if (part) QCOMPARE(part->y, value);
    // The share's value plus L is the same value mod L, yet it is refused.
    const tss::BigInt wrapped = r.split.shares.at(1).y + tss::groupOrder();
    const QJsonObject aliased = r.entry(2, tss::b64e(wrapped.toLe(32)).toUtf8(), releaseContext(kRequest, 2));
    QVERIFY(!openReleasedPart(r.ephemeral, kRequest, aliased));
    QCOMPARE(stateFailureOf(r, r.request({aliased, r.good(1), r.good(3)})),
             QStringLiteral("need 3 valid shares, have 2"));
}

void ShareReleaseTest::thresholdMustMatchTheCommitments() {
    const Released r;
    QJsonObject request = r.request({r.good(1), r.good(2), r.good(3)});
    request.insert("k", 2);
    QVERIFY_THROWS_EXCEPTION(FormatError, reconstructFrom(r.ephemeral, kRequest, request));
    request.remove("k");
    QVERIFY_THROWS_EXCEPTION(FormatError, reconstructFrom(r.ephemeral, kRequest, request));
    request.insert("k", 3);
    request.insert("commitments", QJsonArray{"*not base64*", "x", "y"});
    QVERIFY_THROWS_EXCEPTION(FormatError, reconstructFrom(r.ephemeral, kRequest, request));
}

QTEST_GUILESS_MAIN(ShareReleaseTest)
#include "tst_share_release.moc"
