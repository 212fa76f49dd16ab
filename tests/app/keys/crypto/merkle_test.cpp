// Inclusion proofs, leaves against signed roots, and the audit chain.

#include "test_util.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QTest>

#include <limits>

using namespace tss;
using cryptotest::failureOf;

namespace {

// A reference log of RFC 9162 section 2.1: root and inclusion path by the recursive
// definitions, independent of the iterative check under test.
struct Log {
    QList<QByteArray> leaves; // leaf hashes

    // Gives the largest power of two strictly below n, for n of at least 2: 5 and 7 give 4, and so
    // does 8. The strict comparison matters, since a result equal to n would leave the right half
    // empty.
    static qsizetype split(qsizetype n) {
        qsizetype k = 1;
        while (k * 2 < n) k *= 2;
        return k;
    }
    // Hashes the left part before the right one; swapping them would give another root. The list
    // needs at least one leaf, because the recursion ends only at size one, where the leaf hash is
    // itself the root.
    static QByteArray root(const QList<QByteArray> &d) {
        if (d.size() == 1) return d[0];
        const qsizetype k = split(d.size());
        return nodeHash(root(d.mid(0, k)), root(d.mid(k)));
    }
    // Each sibling hash is appended after the recursive call returns, so the path runs from the
    // leaf up to the root. For leaf 6 of 7, the split at 4 leads to leaf 2 of the last three, and
    // the split at 2 leads to a single leaf. The path is the root of leaves 4 and 5, then the root
    // of leaves 0 to 3.
    static QList<QByteArray> path(qsizetype m, const QList<QByteArray> &d) {
        if (d.size() == 1) return {};
        const qsizetype k = split(d.size());
        if (m < k) return path(m, d.mid(0, k)) << root(d.mid(k));
        return path(m - k, d.mid(k)) << root(d.mid(0, k));
    }
};

// The files hold unsigned 64-bit numbers; one beyond the signed range (an index that
// wrapped below zero) cannot name a leaf of any log and is read as the largest index.
qint64 indexOf(const QJsonValue &v) {
    // Qt keeps a JSON integer that fits as a 64-bit integer, and only this branch preserves all
    // its digits.
    if (v.toVariant().typeId() == QMetaType::LongLong) return v.toInteger();
    // A number too large for qint64 arrives as a double. The limit lies just below 2^63, about
    // 9.22e18, so 2^64 - 1 becomes the largest index. Anything else, such as a fraction or a
    // missing value, becomes -1, which is no valid index.
    return v.toDouble() >= 9.2e18 ? std::numeric_limits<qint64>::max() : -1;
}

// The payload depends only on i, so trees can be rebuilt at will, and its sha256 member is the
// digest of the text media- followed by i. A test can therefore present media-0 as the matching
// content of leaf 0.
QJsonObject payloadOf(int i) {
    return QJsonObject{{QStringLiteral("t"), QStringLiteral("recording")},
                       {QStringLiteral("sha256"), sha256Hex(QByteArray("media-") + QByteArray::number(i))},
                       {QStringLiteral("n"), i}};
}

} // namespace

// Checks inclusion proofs against vector files and against trees built by Log, then signed roots
// with leaf documents, then the hash chain of audit events. The helpers build documents that are
// consistent, and the tests change one thing at a time and expect the result to turn. A mismatch
// is an ordinary negative result, while a document of the wrong shape throws FormatError.
class MerkleTest : public QObject {
    Q_OBJECT

    EdKeys custodian = EdKeys::fromSeed(QByteArray(32, '\x07'));
    // Must stay below custodian: members are initialised in the order of declaration, and this one
    // reads its public key.
    QMap<QString, QByteArray> trusted{{QStringLiteral("cust-1"), custodian.pub}};

    // Signs whatever it is given, without checking that root and size belong together. A non-empty
    // rootText replaces the lower-case hex of the root before signing, so a test can get a valid
    // signature over a different spelling.
    QJsonObject signedRoot(const QByteArray &root, qint64 size, const QString &custodianId = QStringLiteral("cust-1"),
                           const QString &rootText = QString()) const {
        const QJsonObject payload{{QStringLiteral("custodian"), custodianId},
                                  {QStringLiteral("tree_size"), size},
                                  {QStringLiteral("root"), rootText.isEmpty() ? hexOf(root) : rootText},
                                  {QStringLiteral("signed_at"), QStringLiteral("2025-01-05T10:00:00Z")}};
        return QJsonObject{{QStringLiteral("payload"), payload}, {QStringLiteral("sig"), custodian.sign(payload)}};
    }

    // The leaf hash is computed from the payload, so the two agree at first. Tests then replace
    // single members of the returned object to break that agreement.
    static QJsonObject leafDoc(const QJsonObject &payload, qint64 index, const QList<QByteArray> &path) {
        QJsonArray p;
        for (const QByteArray &h : path) p.append(hexOf(h));
        return QJsonObject{{QStringLiteral("payload"), payload},
                           {QStringLiteral("leaf_hash"), hexOf(leafHash(payload))},
                           {QStringLiteral("index"), index},
                           {QStringLiteral("path"), p}};
    }

private slots:
    void publishedInclusionVectors_data() {
        QTest::addColumn<QString>("file");
        const QString dir = cryptotest::vectorPath(QStringLiteral("merkle-inclusion"));
        QDirIterator it(dir, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext()) files.append(it.next());
        // Directory iteration has no promised order; sorting keeps the order of the rows the same
        // between runs and machines.
        files.sort();
        // A missing or nearly empty directory would otherwise leave few or no rows, and the test
        // would seem to pass without having checked anything.
        QVERIFY2(files.size() > 50,
                 qPrintable(QStringLiteral("too few vector files in %1: %2").arg(dir).arg(files.size())));
        const QString root = cryptotest::vectorPath(QString());
        // The row name is relative to the merkle-inclusion directory, but the stored path is
        // relative to the root of the vectors. The added 1 skips the slash.
        for (const QString &f : files) QTest::newRow(qPrintable(f.mid(dir.size() + 1))) << f.mid(root.size() + 1);
    }

    void publishedInclusionVectors() {
        QFETCH(QString, file);
        LOAD_VECTOR_FILE(v, file);
        QList<QByteArray> proof;
        // Hashes in these files are base64, unlike the hex used in leaf documents.
        for (const QJsonValue &p : v.value(QStringLiteral("proof")).toArray()) proof.append(b64d(p.toString()));
        const bool ok =
            verifyInclusion(indexOf(v.value(QStringLiteral("leafIdx"))), indexOf(v.value(QStringLiteral("treeSize"))),
                            b64d(v.value(QStringLiteral("leafHash")).toString()), proof,
                            b64d(v.value(QStringLiteral("root")).toString()));
        // A file with wantErr set must be refused. Where the member is absent, toBool gives false,
        // so the proof must hold.
        QCOMPARE(!ok, v.value(QStringLiteral("wantErr")).toBool());
    }

    // Sizes 1 to 17 include the full trees of 1, 2, 4, 8 and 16 leaves, the sizes just beside
    // them, and the uneven ones where leaves sit at different depths. For every index, the true
    // proof must pass and the altered ones must fail.
    void everyLeafOfSmallTrees() {
        for (int size = 1; size <= 17; ++size) {
            QList<QByteArray> leaves;
            for (int i = 0; i < size; ++i) leaves.append(leafHash(payloadOf(i)));
            const QByteArray root = Log::root(leaves);
            for (int i = 0; i < size; ++i) {
                const QList<QByteArray> path = Log::path(i, leaves);
                const QString where = QStringLiteral("size %1 index %2").arg(size).arg(i);
                QVERIFY2(verifyInclusion(i, size, leaves[i], path, root), qPrintable(where));
                // Uses the neighbouring leaf as the wrong one, wrapping round at the end. In a
                // tree of one leaf the neighbour is the leaf itself, so a byte is appended to make
                // it differ.
                QVERIFY2(!verifyInclusion(i, size, leaves[(i + 1) % size] + (size == 1 ? "x" : ""), path, root),
                         qPrintable(where));
                // A surplus hash at the end must not be ignored, even though the part before it is
                // a complete proof.
                QVERIFY2(!verifyInclusion(i, size, leaves[i], path + QList<QByteArray>{leaves[0]}, root),
                         qPrintable(where));
                // Only a tree of one leaf has an empty path, and there is nothing to cut from it.
                if (!path.isEmpty()) {
                    QVERIFY2(!verifyInclusion(i, size, leaves[i], path.mid(0, path.size() - 1), root),
                             qPrintable(where));
                }
            }
        }
    }

    void inclusionEdgeCases() {
        const QByteArray leaf = leafHash(payloadOf(0));
        // In a tree of one leaf, the leaf hash is the root and the path must be empty.
        QVERIFY(verifyInclusion(0, 1, leaf, {}, leaf));
        QVERIFY(!verifyInclusion(0, 1, leaf, {leaf}, leaf));
        // Indexes count from zero, so an index equal to the size is already outside. A negative
        // index and an empty tree are refused as well, although leaf and root are equal in these
        // calls.
        QVERIFY(!verifyInclusion(5, 5, leaf, {}, leaf));
        QVERIFY(!verifyInclusion(-1, 5, leaf, {}, leaf));
        QVERIFY(!verifyInclusion(0, 0, leaf, {}, leaf));

        QList<QByteArray> leaves;
        for (int i = 0; i < 7; ++i) leaves.append(leafHash(payloadOf(i)));
        const QList<QByteArray> path = Log::path(6, leaves);
        // Leaf 6 is alone at the lowest level and moves up without a sibling, so it needs two
        // hashes where leaf 0 needs three. The length of a path depends on the index as well as on
        // the size.
        QCOMPARE(path.size(), 2);
        QVERIFY(verifyInclusion(6, 7, leaves[6], path, Log::root(leaves)));
        QVERIFY(!verifyInclusion(6, 7, leaves[6], path + QList<QByteArray>{leaves[0]}, Log::root(leaves)));
    }

    void hashes() {
        const QJsonObject payload{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x")}};
        // A leaf is hashed with a zero byte in front of the canonical payload, a node with a 0x01
        // byte in front of its children, so one cannot pass for the other. The zero byte is built
        // by count because a C string starting with it would be empty.
        QCOMPARE(leafHash(payload), sha256(QByteArray(1, '\0') + R"({"a":"x","b":1})"));
        QCOMPARE(nodeHash("L", "R"), sha256("\x01LR"));
        QCOMPARE(verificationText(Verification::verified), QStringLiteral("Verification.verified"));
        QCOMPARE(verificationText(Verification::unverified), QStringLiteral("Verification.unverified"));
    }

    void verifyLeafAgainstSignedRoot() {
        QList<QJsonObject> payloads;
        for (int i = 0; i < 5; ++i) payloads.append(payloadOf(i));
        // A migration names two digests, and content is compared with target_sha256: the new bytes
        // match and the old ones do not.
        payloads[2] = QJsonObject{{QStringLiteral("t"), QStringLiteral("migration")},
                                  {QStringLiteral("target_sha256"), sha256Hex("new bytes")},
                                  {QStringLiteral("sha256"), sha256Hex("old bytes")}};
        // A passage can be checked in two ways: media against the recording digest, and text
        // against the digest of its UTF-8 bytes.
        payloads[3] =
            QJsonObject{{QStringLiteral("t"), QStringLiteral("passage")},
                        {QStringLiteral("recording"), sha256Hex("the recording")},
                        {QStringLiteral("text_sha256"), sha256Hex(utf8Bytes(QString::fromUtf8("caf\xC3\xA9")))}};
        QList<QByteArray> leaves;
        for (const QJsonObject &p : payloads) leaves.append(leafHash(p));
        const QByteArray rootHash = Log::root(leaves);
        const QJsonObject root = signedRoot(rootHash, 5);
        auto leaf = [&](int i) { return leafDoc(payloads[i], i, Log::path(i, leaves)); };
        const auto V = Verification::verified, U = Verification::unverified;

        // Without media or text, only the signature, the leaf hash and the inclusion path decide,
        // so leaves of all three types pass.
        for (int i = 0; i < 5; ++i) QCOMPARE(verifyLeaf(root, leaf(i), trusted), V);
        QCOMPARE(verifyLeaf(root, leaf(0), trusted, QByteArray("media-0")), V);
        QCOMPARE(verifyLeaf(root, leaf(0), trusted, QByteArray("media-1")), U);
        QCOMPARE(verifyLeaf(root, leaf(2), trusted, QByteArray("new bytes")), V);
        QCOMPARE(verifyLeaf(root, leaf(2), trusted, QByteArray("old bytes")), U);
        QCOMPARE(verifyLeaf(root, leaf(3), trusted, QByteArray("the recording")), V);
        QCOMPARE(verifyLeaf(root, leaf(3), trusted, std::nullopt, QString::fromUtf8("caf\xC3\xA9")), V);
        // The missing accent changes the UTF-8 bytes and so the digest; the comparison does not
        // fold similar letters.
        QCOMPARE(verifyLeaf(root, leaf(3), trusted, std::nullopt, QStringLiteral("cafe")), U);

        // The root's hex may be in either case; the leaf hash must be lower case.
        QCOMPARE(
            verifyLeaf(signedRoot(rootHash, 5, QStringLiteral("cust-1"), hexOf(rootHash).toUpper()), leaf(1), trusted),
            V);
        QJsonObject upper = leaf(1);
        upper.insert(QStringLiteral("leaf_hash"), upper.value(QStringLiteral("leaf_hash")).toString().toUpper());
        QCOMPARE(verifyLeaf(root, upper, trusted), U);

        // A good signature by a key id that is not trusted.
        const QMap<QString, QByteArray> otherIds{{QStringLiteral("cust-2"), custodian.pub}};
        QCOMPARE(verifyLeaf(root, leaf(1), otherIds), U);
        // A trusted id whose key did not sign.
        const QMap<QString, QByteArray> otherKey{
            {QStringLiteral("cust-1"), EdKeys::fromSeed(QByteArray(32, '\x08')).pub}};
        QCOMPARE(verifyLeaf(root, leaf(1), otherKey), U);
        // A root payload changed after signing.
        QJsonObject changedRoot = root;
        QJsonObject changedPayload = root.value(QStringLiteral("payload")).toObject();
        // The size goes from 5 to 6 while the old signature stays, which shows that the signature
        // covers the size as well as the root.
        changedPayload.insert(QStringLiteral("tree_size"), 6);
        changedRoot.insert(QStringLiteral("payload"), changedPayload);
        QCOMPARE(verifyLeaf(changedRoot, leaf(1), trusted), U);
        // A leaf payload changed after logging.
        QJsonObject changedLeaf = leaf(1);
        QJsonObject lp = payloads[1];
        lp.insert(QStringLiteral("n"), 99);
        // The leaf_hash member still belongs to the old payload. It has to be recomputed from the
        // payload, not taken on its word, or this change would go unnoticed.
        changedLeaf.insert(QStringLiteral("payload"), lp);
        QCOMPARE(verifyLeaf(root, changedLeaf, trusted), U);
        // The right payload at the wrong index.
        QJsonObject moved = leaf(1);
        // Leaf 1 is a right child, hashed after leaf 0. At index 0 the same two hashes are joined
        // in the opposite order, which leads to another root.
        moved.insert(QStringLiteral("index"), 0);
        QCOMPARE(verifyLeaf(root, moved, trusted), U);
    }

    // Separates documents that cannot be read from those that merely fail to verify. Odd or
    // non-hex path entries, a missing payload, an index given as text and an empty root document
    // throw instead of returning unverified.
    void verifyLeafThrowsOnMalformedDocuments() {
        QList<QByteArray> leaves{leafHash(payloadOf(0)), leafHash(payloadOf(1))};
        const QJsonObject root = signedRoot(Log::root(leaves), 2);
        const QJsonObject good = leafDoc(payloadOf(0), 0, Log::path(0, leaves));

        QJsonObject oddPath = good;
        oddPath.insert(QStringLiteral("path"), QJsonArray{QStringLiteral("abc")});
        QVERIFY_THROWS_EXCEPTION(FormatError, verifyLeaf(root, oddPath, trusted));
        QJsonObject nonHex = good;
        nonHex.insert(QStringLiteral("path"), QJsonArray{QStringLiteral("zz")});
        QVERIFY_THROWS_EXCEPTION(FormatError, verifyLeaf(root, nonHex, trusted));
        QJsonObject noPayload = good;
        noPayload.remove(QStringLiteral("payload"));
        QVERIFY_THROWS_EXCEPTION(FormatError, verifyLeaf(root, noPayload, trusted));
        QJsonObject textIndex = good;
        textIndex.insert(QStringLiteral("index"), QStringLiteral("0"));
        QVERIFY_THROWS_EXCEPTION(FormatError, verifyLeaf(root, textIndex, trusted));
        QVERIFY_THROWS_EXCEPTION(FormatError, verifyLeaf(QJsonObject(), good, trusted));
    }

    // ---- audit chain -----------------------------------------------------------

    void auditEventHash() {
        const QJsonObject e{
            {QStringLiteral("at"), QStringLiteral("2025-01-05T10:00:00Z")},
            {QStringLiteral("actor"), QStringLiteral("subject")},
            {QStringLiteral("action"), QStringLiteral("checkin")},
            {QStringLiteral("detail"),
             QJsonObject{{QStringLiteral("b"), 2}, {QStringLiteral("a"), QString::fromUtf8("\xC3\xA9")}}}};
        const QString prev = QString::fromLatin1(auditChainStart);
        // The hashed text joins the previous hash, time, actor, action and canonical detail with
        // bars. The previous hash enters as its hex text, not as decoded bytes, and the detail's
        // keys are sorted, so a comes before b.
        QCOMPARE(tss::auditEventHash(prev, e),
                 sha256Hex(prev.toUtf8() + "|2025-01-05T10:00:00Z|subject|checkin|{\"a\":\"\xC3\xA9\",\"b\":2}"));
        // Missing members are written as null, a missing detail as {}.
        QCOMPARE(tss::auditEventHash(QStringLiteral("h"), QJsonObject{{QStringLiteral("action"), QStringLiteral("x")}}),
                 sha256Hex("h|null|null|x|{}"));
        // A null detail counts as none.
        QCOMPARE(tss::auditEventHash(QStringLiteral("h"), QJsonObject{{QStringLiteral("action"), QStringLiteral("x")},
                                                                      {QStringLiteral("detail"), QJsonValue()}}),
                 sha256Hex("h|null|null|x|{}"));
        // Members that are not texts are written as their text.
        QCOMPARE(tss::auditEventHash(QStringLiteral("h"), QJsonObject{{QStringLiteral("at"), 17},
                                                                      {QStringLiteral("actor"), true},
                                                                      {QStringLiteral("action"), QJsonValue()}}),
                 sha256Hex("h|17|true|null|{}"));
    }

    // Builds the expected hashes by hand, each taking the one before it, and then checks which
    // pairs of count and head hash are accepted.
    void auditChain() {
        QJsonArray events;
        for (int i = 0; i < 3; ++i)
            events.append(QJsonObject{{QStringLiteral("at"), QStringLiteral("2025-01-0%1T00:00:00Z").arg(i + 1)},
                                      {QStringLiteral("actor"), QStringLiteral("service")},
                                      {QStringLiteral("action"), QStringLiteral("event-%1").arg(i)},
                                      {QStringLiteral("detail"), QJsonObject{{QStringLiteral("i"), i}}}});
        const QString start = QString::fromLatin1(auditChainStart);
        const QString h1 = tss::auditEventHash(start, events[0].toObject());
        const QString h2 = tss::auditEventHash(h1, events[1].toObject());
        const QString h3 = tss::auditEventHash(h2, events[2].toObject());

        // With no events the head is the start value itself, and any other head is refused.
        QVERIFY(verifyAuditChain(QJsonArray(), 0, start));
        QVERIFY(!verifyAuditChain(QJsonArray(), 0, h1));
        QVERIFY(verifyAuditChain(events, 2, h2)); // the third event is ignored
        QVERIFY(verifyAuditChain(events, 3, h3));
        // The head must belong to exactly the given count: h2 is a true hash of this chain, but it
        // covers two events, not three.
        QVERIFY(!verifyAuditChain(events, 3, h2));
        // A count larger than the number of events is refused, even with the right hash of the
        // last event.
        QVERIFY(!verifyAuditChain(events, 4, h3));
        // The head is compared as text, so upper-case hex does not match.
        QVERIFY(!verifyAuditChain(events, 3, h3.toUpper()));
        QJsonArray changed = events;
        QJsonObject e1 = changed[1].toObject();
        e1.insert(QStringLiteral("detail"), QJsonObject{{QStringLiteral("i"), 7}});
        // toObject returned a copy, so the edited event has to be written back. Changing the
        // middle event alters its own hash and therefore the one after it, so h3 no longer fits,
        // though the third event is untouched.
        changed[1] = e1;
        QVERIFY(!verifyAuditChain(changed, 3, h3));
        QJsonArray notObjects{QStringLiteral("x")};
        QVERIFY_THROWS_EXCEPTION(FormatError, verifyAuditChain(notObjects, 1, start));
    }

    // A count that vouches for nothing must not let a chain of events pass on the
    // start value alone.
    void auditChainRefusesCountsThatCoverNothing_data() {
        QTest::addColumn<int>("events");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty chain, count 0") << 0 << qint64(0) << true;
        // Hashing no events leaves the start value, which equals the head passed in. Only a check
        // of the count against the events present can refuse this row.
        QTest::newRow("events, count 0") << 2 << qint64(0) << false;
        QTest::newRow("empty chain, count -1") << 0 << qint64(-1) << false;
        QTest::newRow("events, count -1") << 2 << qint64(-1) << false;
        // The lowest value has no positive counterpart in qint64, so this row also covers code
        // that would negate the count or subtract from it.
        QTest::newRow("events, most negative count") << 2 << std::numeric_limits<qint64>::min() << false;
    }
    void auditChainRefusesCountsThatCoverNothing() {
        QFETCH(int, events);
        QFETCH(qint64, count);
        QFETCH(bool, valid);
        QJsonArray chain;
        for (int i = 0; i < events; ++i)
            chain.append(QJsonObject{{QStringLiteral("actor"), QStringLiteral("service")},
                                     {QStringLiteral("action"), QStringLiteral("event-%1").arg(i)}});
        // The head is the start value in every row, so the outcome depends only on the count and
        // the number of events.
        QCOMPARE(verifyAuditChain(chain, count, QString::fromLatin1(auditChainStart)), valid);
    }
};

QTEST_GUILESS_MAIN(MerkleTest)
#include "merkle_test.moc"
