// The verified-original badge against the fake service, with Merkle logs and signed
// roots built here (an RFC 9162 tree written out in the test): a story text that
// matches every recorded passage is verified and one changed character is not; a root
// signed by a key the device did not pin is not verified, and the badge says when the
// key changed; media bytes against their
// recording leaf or a migration; the run's cache; a network failure that shows "Not
// checked" and is checked again next time; closing mid-request.

#include "keys/crypto/bytes.h"
#include "keys/crypto/keys.h"
#include "keys/crypto/merkle.h"
#include "keys/device/custodian_trust.h"
#include "keys/screens/verified_original_badge.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"
#include "story/bequora_api.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"

#include <QJsonArray>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace std::chrono_literals;
using Status = VerifiedOriginalBadge::Status;

namespace {

const QString kCustodian = QStringLiteral("/v1/bequora/trust/custodian");
const QString kStoryText = QStringLiteral("We swam every day.\nThe lake was cold.");

// Ids unique within the run: the badge's cache lives as long as the process.
QString uniqueId(const char *prefix) {
    static int next = 0;
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++next);
}

tss::EdKeys keyPair(char fill) { return tss::EdKeys::fromSeed(QByteArray(32, fill)); }

QJsonObject custodianList(const QList<std::pair<QString, tss::EdKeys>> &keys) {
    QJsonArray list;
    for (const auto &[id, pair] : keys) list.append(QJsonObject{{"key_id", id}, {"ed25519_pub", tss::b64e(pair.pub)}});
    return QJsonObject{{"keys", list}};
}

// A record's log: leaf payloads in order, with the tree hash and inclusion paths of
// RFC 9162 section 2.1 computed from them.
struct Log {
    QList<QJsonObject> payloads;

    int add(const QJsonObject &payload) {
        payloads.append(payload);
        return int(payloads.size()) - 1;
    }
    QByteArray treeHash(int begin, int end) const {
        if (end - begin == 1) return tss::leafHash(payloads.at(begin));
        const int k = split(end - begin);
        return tss::nodeHash(treeHash(begin, begin + k), treeHash(begin + k, end));
    }
    QList<QByteArray> path(int m, int begin, int end) const {
        if (end - begin == 1) return {};
        const int k = split(end - begin);
        if (m < k) return path(m, begin, begin + k) << treeHash(begin + k, end);
        return path(m - k, begin + k, end) << treeHash(begin, begin + k);
    }
    static int split(int n) {
        int k = 1;
        while (k * 2 < n) k *= 2;
        return k;
    }
    QJsonObject leaf(int index) const {
        QJsonArray hexPath;
        for (const QByteArray &h : path(index, 0, int(payloads.size()))) hexPath.append(tss::hexOf(h));
        return QJsonObject{{"payload", payloads.at(index)},
                           {"leaf_hash", tss::hexOf(tss::leafHash(payloads.at(index)))},
                           {"index", index},
                           {"path", hexPath}};
    }
    QJsonObject root(const tss::EdKeys &key, const QString &keyId) const {
        const QJsonObject payload{{"custodian", keyId},
                                  {"tree_size", int(payloads.size())},
                                  {"root", tss::hexOf(treeHash(0, int(payloads.size())))},
                                  {"signed_at", "2026-12-14T10:00:00Z"}};
        return QJsonObject{{"payload", payload}, {"sig", key.sign(payload)}};
    }
};

QJsonObject passage(const QString &text, int offset, int length) {
    return QJsonObject{{"t", "passage"},
                       {"text_sha256", tss::sha256Hex(text.mid(offset, length).toUtf8())},
                       {"body_offset", offset},
                       {"char_start", offset},
                       {"char_end", offset + length}};
}

// A story proof of the two passages of kStoryText (18 characters each) as they stand in
// `text` at the two offsets, in a log that also holds a recording.
QJsonObject storyProof(const tss::EdKeys &key, const QString &keyId, const QString &text = kStoryText,
                       int firstOffset = 0, int secondOffset = 19) {
    Log log;
    const int first = log.add(passage(text, firstOffset, 18));
    log.add(QJsonObject{{"t", "recording"}, {"sha256", tss::sha256Hex("other")}});
    const int second = log.add(passage(text, secondOffset, 18));
    return QJsonObject{{"root", log.root(key, keyId)}, {"leaves", QJsonArray{log.leaf(first), log.leaf(second)}}};
}

struct Harness : testsupport::ScreenFixture {
    // With `standIn`, signed in to the stand-in's own routes and answered by them;
    // otherwise the custodian key cust-1 is scripted and every other path is 404.
    explicit Harness(bool standIn = false)
        : ScreenFixture(Options{.fallback = standIn ? standin::FakeService::Fallback::StandIn
                                                    : standin::FakeService::Fallback::NotFound}) {
        if (standIn) signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        else signIn();
        page = open(new platform::ui::Page(QStringLiteral("Badges")));
        auto *body = new QWidget;
        column = new QVBoxLayout(body);
        column->addStretch(1);
        page->setBody(body);
        custodianKey = keyPair('a');
        if (!standIn) fake.replyJson("GET", kCustodian, 200, custodianList({{QStringLiteral("cust-1"), custodianKey}}));
    }

    VerifiedOriginalBadge *show(VerifiedOriginalBadge *badge) {
        column->insertWidget(column->count() - 1, badge);
        return badge;
    }
    VerifiedOriginalBadge *story(const QString &id, const QString &text) {
        return show(VerifiedOriginalBadge::forStory(id, text));
    }
    bool settled(VerifiedOriginalBadge *badge) {
        return waitUntil([&] { return badge->status() != Status::Checking; });
    }
    QString storyPath(const QString &id) const { return QStringLiteral("/v1/bequora/record/proof/story/") + id; }

    QPointer<platform::ui::Page> page;
    QVBoxLayout *column = nullptr;
    tss::EdKeys custodianKey;
};

} // namespace

class TestBadge : public QObject {
    Q_OBJECT

private slots:
    // ---- stories

    void storyVerdicts_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("change"); // what the proof looks like
        QTest::addColumn<Status>("status");
        QTest::newRow("every passage matches") << kStoryText << "" << Status::Verified;
        QTest::newRow("one character changed")
            << QString(kStoryText).replace(3, 1, QLatin1Char('t')) << "" << Status::NotVerified;
        QTest::newRow("text ends inside a passage") << kStoryText.left(30) << "" << Status::NotVerified;
        QTest::newRow("no leaves") << kStoryText << "no leaves" << Status::NotVerified;
        QTest::newRow("no root") << kStoryText << "no root" << Status::NotVerified;
        QTest::newRow("upper-case leaf hash") << kStoryText << "upper-case leaf hash" << Status::NotVerified;
        QTest::newRow("negative offset") << kStoryText << "negative offset" << Status::NotVerified;
        QTest::newRow("path not hex") << kStoryText << "path not hex" << Status::NotVerified;
        QTest::newRow("root signed by another key") << kStoryText << "forged signature" << Status::NotVerified;
    }
    void storyVerdicts() {
        QFETCH(QString, shown);
        QFETCH(QString, change);
        QFETCH(Status, status);
        Harness h;
        QJsonObject proof = storyProof(h.custodianKey, QStringLiteral("cust-1"));
        QJsonArray leaves = proof.value("leaves").toArray();
        QJsonObject leaf = leaves.at(1).toObject();
        if (change == QLatin1String("no leaves")) proof.insert("leaves", QJsonArray{});
        if (change == QLatin1String("no root")) proof.remove("root");
        if (change == QLatin1String("upper-case leaf hash"))
            leaf.insert("leaf_hash", leaf.value("leaf_hash").toString().toUpper());
        if (change == QLatin1String("negative offset")) {
            QJsonObject payload = leaf.value("payload").toObject();
            payload.insert("body_offset", -1);
            leaf.insert("payload", payload);
        }
        if (change == QLatin1String("path not hex")) leaf.insert("path", QJsonArray{"zz"});
        if (change == QLatin1String("forged signature"))
            proof.insert("root", storyProof(keyPair('b'), QStringLiteral("cust-1")).value("root"));
        if (leaf != leaves.at(1).toObject()) {
            leaves.replace(1, leaf);
            proof.insert("leaves", leaves);
        }
        const QString id = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(id), 200, proof);

        VerifiedOriginalBadge *badge = h.story(id, shown);
        QCOMPARE(badge->status(), Status::Checking);
        QCOMPARE(badge->text(), QStringLiteral("Checking\u2026"));
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), status);
        QCOMPARE(badge->text(),
                 status == Status::Verified ? QStringLiteral("Verified original") : QStringLiteral("Not verified"));
        QCOMPARE(h.fake.count("GET", kCustodian), 1);
        QCOMPARE(h.fake.count("GET", h.storyPath(id)), 1);
        QVERIFY(
            VerifiedOriginalBadge::cached(badge->key()) ==
            std::optional(status == Status::Verified ? tss::Verification::verified : tss::Verification::unverified));
    }

    // Both recorded passages verify, but the text shown holds more: words outside every
    // recorded passage were never recorded, so the text is not the original. White
    // space around and between the passages is no words.
    void storyTextOutsideThePassages_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("firstOffset");
        QTest::addColumn<int>("secondOffset");
        QTest::addColumn<Status>("status");
        QTest::newRow("a sentence added after the last passage")
            << kStoryText + QStringLiteral(" We never went back.") << 0 << 19 << Status::NotVerified;
        QTest::newRow("a word before the first passage")
            << QStringLiteral("So: ") + kStoryText << 4 << 23 << Status::NotVerified;
        QTest::newRow("a word between the passages")
            << QStringLiteral("We swam every day. Then\nThe lake was cold.") << 0 << 24 << Status::NotVerified;
        QTest::newRow("white space around and between them")
            << QStringLiteral("  We swam every day.\n\n The lake was cold.\n") << 2 << 23 << Status::Verified;
    }
    void storyTextOutsideThePassages() {
        QFETCH(QString, shown);
        QFETCH(int, firstOffset);
        QFETCH(int, secondOffset);
        QFETCH(Status, status);
        QCOMPARE(shown.mid(firstOffset, 18), kStoryText.left(18)); // the passages are intact
        QCOMPARE(shown.mid(secondOffset, 18), kStoryText.mid(19, 18));
        Harness h;
        const QString id = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(id), 200,
                         storyProof(h.custodianKey, QStringLiteral("cust-1"), shown, firstOffset, secondOffset));
        VerifiedOriginalBadge *badge = h.story(id, shown);
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), status);
        QCOMPARE(badge->text(),
                 status == Status::Verified ? QStringLiteral("Verified original") : QStringLiteral("Not verified"));
        if (status == Status::NotVerified)
            QCOMPARE(badge->toolTipText(), QString::fromUtf8(VerifiedOriginalBadge::kNotVerifiedTip));
    }

    // One changed character gives a new badge another key, so it is checked again and
    // fails; the original text keeps its cached result and asks nothing.
    void changedCharacterIsCheckedAgain() {
        Harness h;
        const QString id = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(id), 200, storyProof(h.custodianKey, QStringLiteral("cust-1")));
        VerifiedOriginalBadge *original = h.story(id, kStoryText);
        QVERIFY(h.settled(original));
        QCOMPARE(original->status(), Status::Verified);
        QCOMPARE(original->toolTip(), QStringLiteral("Matches the signed record of their own recorded words"));

        QString changed = kStoryText;
        changed[25] = QLatin1Char('L');
        VerifiedOriginalBadge *edited = h.story(id, changed);
        QVERIFY(edited->key() != original->key());
        QVERIFY(h.settled(edited));
        QCOMPARE(edited->status(), Status::NotVerified);
        QCOMPARE(edited->toolTip(), QStringLiteral("Could not be matched to the signed record \u2014 it may have been "
                                                   "changed, or not yet recorded"));
        QCOMPARE(h.fake.count("GET", h.storyPath(id)), 2);

        const int before = h.fake.count();
        VerifiedOriginalBadge *again = h.story(id, kStoryText);
        QCOMPARE(again->status(), Status::Verified); // at once, before it is drawn
        VerifiedOriginalBadge *editedAgain = h.story(id, changed);
        QCOMPARE(editedAgain->status(), Status::NotVerified);
        // A badge for another story, made after them, checks through the same client: once
        // it has its verdict, a request of the two before would have reached the service.
        const QString other = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(other), 200, storyProof(h.custodianKey, QStringLiteral("cust-1")));
        VerifiedOriginalBadge *witness = h.story(other, kStoryText);
        QVERIFY(h.settled(witness));
        QCOMPARE(witness->status(), Status::Verified);
        QCOMPARE(h.fake.count("GET", h.storyPath(id)), 2);
        QCOMPARE(h.fake.count(), before + 2); // the other badge's custodian keys and proof only
    }

    void storyWithoutIdIsNotVerified() {
        Harness h;
        VerifiedOriginalBadge *badge =
            h.show(new VerifiedOriginalBadge(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("No id")));
        QCOMPARE(badge->key(), QStringLiteral("s:null:%1").arg(qHash(QStringLiteral("No id"), 0)));
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), Status::NotVerified);
        QCOMPARE(h.fake.count("GET", kCustodian), 1);
        QCOMPARE(h.fake.count(), 1);
    }

    // ---- trust: only keys this device pinned

    // Not verified; the tooltip says why the device refused: a changed key, or a new one.
    void rootSignedByAnUnpinnedKey_data() {
        QTest::addColumn<QString>("newKeyId");
        QTest::addColumn<QString>("tip");
        QTest::newRow("a new key id listed beside the root")
            << "cust-2"
            << "The service lists a new custodian key \"cust-2\" that this device did not trust before; it is not "
               "trusted.";
        QTest::newRow("the pinned key id with another key") << "cust-1" << kCustodianKeyChangedText;
    }
    void rootSignedByAnUnpinnedKey() {
        QFETCH(QString, newKeyId);
        QFETCH(QString, tip);
        Harness h;
        // The first check pins cust-1.
        const QString first = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(first), 200, storyProof(h.custodianKey, QStringLiteral("cust-1")));
        VerifiedOriginalBadge *pinned = h.story(first, kStoryText);
        QVERIFY(h.settled(pinned));
        QCOMPARE(pinned->status(), Status::Verified);

        // Now the service lists another key and signs the root with it.
        const tss::EdKeys other = keyPair('c');
        QList<std::pair<QString, tss::EdKeys>> listed{{newKeyId, other}};
        if (newKeyId != QLatin1String("cust-1")) listed.prepend({QStringLiteral("cust-1"), h.custodianKey});
        h.fake.replyJson("GET", kCustodian, 200, custodianList(listed));
        const QString second = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(second), 200, storyProof(other, newKeyId));
        VerifiedOriginalBadge *badge = h.story(second, kStoryText);
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), Status::NotVerified);
        QCOMPARE(badge->toolTipText(), tip);
        QCOMPARE(h.fake.count("GET", kCustodian), 2);
        // A later badge of the same text shows the cached result, with its reason.
        VerifiedOriginalBadge *again = h.story(second, kStoryText);
        QCOMPARE(again->status(), Status::NotVerified);
        QCOMPARE(again->toolTipText(), tip);
        QCOMPARE(h.fake.count("GET", kCustodian), 2);
    }

    // ---- media

    void media_data() {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<bool>("migrated"); // the recording leaf names other bytes; a migration names these
        QTest::addColumn<Status>("status");
        QTest::newRow("recording matches") << QByteArray("voice bytes") << false << Status::Verified;
        QTest::newRow("bytes changed") << QByteArray("voice bytez") << false << Status::NotVerified;
        QTest::newRow("a migration matches") << QByteArray("voice bytes") << true << Status::Verified;
        QTest::newRow("no migration matches") << QByteArray("voice bytez") << true << Status::NotVerified;
    }
    void media() {
        QFETCH(QByteArray, served);
        QFETCH(bool, migrated);
        QFETCH(Status, status);
        Harness h;
        const QString id = uniqueId("med");
        Log log;
        log.add(passage(kStoryText, 0, 18));
        const int recording =
            log.add(QJsonObject{{"t", "recording"},
                                {"sha256", tss::sha256Hex(migrated ? "original encoding" : "voice bytes")},
                                // read only for leaf types other than these two
                                {"recording", tss::sha256Hex("voice bytes")}});
        const int migration = log.add(QJsonObject{{"t", "migration"},
                                                  {"sha256", tss::sha256Hex("original encoding")},
                                                  {"target_sha256", tss::sha256Hex("voice bytes")}});
        QJsonObject proof{{"root", log.root(h.custodianKey, QStringLiteral("cust-1"))},
                          {"leaves", QJsonArray{log.leaf(recording)}}};
        if (migrated) proof.insert("migrations", QJsonArray{log.leaf(migration)});
        h.fake.replyJson("GET", QStringLiteral("/v1/bequora/record/proof/media/") + id, 200, proof);
        h.fake.reply("GET", QStringLiteral("/files/") + id, standin::Reply::text(200, served, "audio/mp4"));

        VerifiedOriginalBadge *badge =
            h.show(VerifiedOriginalBadge::forMedia(id, h.fake.origin() + QStringLiteral("/files/") + id));
        QCOMPARE(badge->key(), QStringLiteral("m:") + id);
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), status);
        QCOMPARE(h.fake.count("GET", QStringLiteral("/files/") + id), 1);
    }

    // An address the media view would not fetch is not fetched for the badge either.
    void mediaWithoutWebAddressIsNotFetched_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("relative") << "files/rec.m4a";
        QTest::newRow("file") << "file:///etc/passwd";
    }
    void mediaWithoutWebAddressIsNotFetched() {
        QFETCH(QString, address);
        Harness h;
        const QString id = uniqueId("med");
        Log log;
        const int leaf = log.add(QJsonObject{{"t", "recording"}, {"sha256", tss::sha256Hex("x")}});
        h.fake.replyJson("GET", QStringLiteral("/v1/bequora/record/proof/media/") + id, 200,
                         QJsonObject{{"root", log.root(h.custodianKey, QStringLiteral("cust-1"))},
                                     {"leaves", QJsonArray{log.leaf(leaf)}}});
        VerifiedOriginalBadge *badge = h.show(VerifiedOriginalBadge::forMedia(id, address));
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), Status::NotVerified);
        QCOMPARE(h.fake.count(), 2); // the keys and the proof, no bytes
    }

    // A media id without an address is a story badge without a story: not verified, and
    // cached under the media id.
    void mediaIdWithoutAddress() {
        Harness h;
        const QString id = uniqueId("med");
        VerifiedOriginalBadge *badge = h.show(new VerifiedOriginalBadge(id, std::nullopt, std::nullopt, std::nullopt));
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), Status::NotVerified);
        QCOMPARE(h.fake.count(), 1);
        QVERIFY(VerifiedOriginalBadge::cached(QStringLiteral("m:") + id) ==
                std::optional(tss::Verification::unverified));
    }

    // ---- the stand-in's record

    // A story recorded through the interviewer is in the stand-in's signed record: its
    // text, paragraph by paragraph, and its recording verify; an edited paragraph does not.
    void aStoryRecordedOnTheStandInIsVerified() {
        Harness h(true);
        const std::shared_ptr<BequoraApi> api = h.app->scope->read(bequoraApiProvider);
        const QJsonObject started = testsupport::runTask(api->startInterview(QStringLiteral("childhood"), false));
        const QString interviewId = started.value("id").toString();
        const QString text = QStringLiteral("We swam every day.\n\nThe lake was cold, and Dad rowed.");
        const UploadBlob voice(QByteArray("the recorded answer"), QStringLiteral("answer.m4a"),
                               QStringLiteral("audio/mp4"));
        testsupport::runTask(api->answerInterview(interviewId, voice, text));
        testsupport::runTask(api->finishInterview(interviewId));
        const QJsonObject story = testsupport::runTask(api->stories()).first();
        QCOMPARE(story.value("body_text").toString(), text);
        const QJsonObject recording = story.value("commentary").toObject();

        VerifiedOriginalBadge *told = h.story(story.value("id").toString(), text);
        VerifiedOriginalBadge *heard = h.show(
            VerifiedOriginalBadge::forMedia(recording.value("id").toString(), recording.value("url").toString()));
        QVERIFY(h.settled(told));
        QVERIFY(h.settled(heard));
        QCOMPARE(told->status(), Status::Verified);
        QCOMPARE(heard->status(), Status::Verified);

        QString edited = text;
        edited.replace(QStringLiteral("Dad"), QStringLiteral("Mum"));
        VerifiedOriginalBadge *changed = h.story(story.value("id").toString(), edited);
        QVERIFY(h.settled(changed));
        QCOMPARE(changed->status(), Status::NotVerified);

        VerifiedOriginalBadge *unknown = h.story(QStringLiteral("sto_unrecorded"), text);
        QVERIFY(h.settled(unknown));
        QCOMPARE(unknown->status(), Status::NotChecked); // 404: not in the record yet
    }

    // ---- failures

    // A network failure is no verdict: "Not checked", nothing cached, and the next badge
    // for the same text checks again.
    void networkFailureIsCheckedAgainNextTime_data() {
        QTest::addColumn<QString>("failing"); // "keys" or "proof"
        QTest::newRow("custodian keys unreachable") << "keys";
        QTest::newRow("proof unreachable") << "proof";
    }
    void networkFailureIsCheckedAgainNextTime() {
        QFETCH(QString, failing);
        Harness h;
        const QString id = uniqueId("sto");
        const QJsonObject proof = storyProof(h.custodianKey, QStringLiteral("cust-1"));
        // Every attempt fails (the HTTP layer may retry a dropped GET once by itself).
        if (failing == QLatin1String("keys")) {
            h.fake.clearScripts();
            h.fake.dropConnection("GET", kCustodian);
        } else {
            h.fake.dropConnection("GET", h.storyPath(id));
        }

        VerifiedOriginalBadge *offline = h.story(id, kStoryText);
        QVERIFY(h.settled(offline));
        QCOMPARE(offline->status(), Status::NotChecked);
        QCOMPARE(offline->text(), QStringLiteral("Not checked"));
        QVERIFY(VerifiedOriginalBadge::cached(offline->key()) == std::nullopt);

        // The network is back.
        h.fake.clearScripts();
        h.fake.replyJson("GET", kCustodian, 200, custodianList({{QStringLiteral("cust-1"), h.custodianKey}}));
        h.fake.replyJson("GET", h.storyPath(id), 200, proof);
        VerifiedOriginalBadge *online = h.story(id, kStoryText);
        QCOMPARE(online->status(), Status::Checking);
        QVERIFY(h.settled(online));
        QCOMPARE(online->status(), Status::Verified);
        QCOMPARE(offline->status(), Status::NotChecked); // the first badge stays as it was
    }

    // A reply of the wrong kind is a verdict: not verified, and cached.
    void proofOfTheWrongKindIsNotVerified() {
        Harness h;
        const QString id = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(id), 200, QJsonArray{});
        VerifiedOriginalBadge *badge = h.story(id, kStoryText);
        QVERIFY(h.settled(badge));
        QCOMPARE(badge->status(), Status::NotVerified);
        QVERIFY(VerifiedOriginalBadge::cached(badge->key()) == std::optional(tss::Verification::unverified));
    }

    // Closed while the proof is on its way: nothing shows or crashes, and the result
    // that comes later is still cached for the next badge.
    void closingMidRequest() {
        Harness h;
        const QString id = uniqueId("sto");
        h.fake.replyJson("GET", h.storyPath(id), 200, storyProof(h.custodianKey, QStringLiteral("cust-1")),
                         {.held = true});
        QPointer<VerifiedOriginalBadge> badge = h.story(id, kStoryText);
        const QString key = badge->key();
        QVERIFY(h.waitForRequests(2));
        h.closeScreens();
        QVERIFY(h.waitUntil([&] { return badge.isNull() && h.page.isNull(); }));
        h.fake.releaseHeld(); // the proof comes once the badge is gone
        QVERIFY(h.waitUntil([&] { return VerifiedOriginalBadge::cached(key).has_value(); }));
        QVERIFY(VerifiedOriginalBadge::cached(key) == std::optional(tss::Verification::verified));
        QCOMPARE(h.snackBars(), QStringList{});
    }

    // Closed while a request hangs: nothing is cached and nothing crashes.
    void closingWhileTheServiceHangs() {
        QString key;
        std::weak_ptr<TrackBApi> client; // the hung check's, not kept alive here
        {
            Harness h;
            const QString id = uniqueId("sto");
            h.fake.hang("GET", h.storyPath(id));
            QPointer<VerifiedOriginalBadge> badge = h.story(id, kStoryText);
            key = badge->key();
            QVERIFY(h.waitForRequests(2));
            client = readClient(trackBApiProvider);
            h.closeScreens();
            QVERIFY(h.waitUntil([&] { return badge.isNull(); }));
            // A check through the same client started after the close has its verdict:
            // whatever the close set going has been handled by then.
            const QString other = uniqueId("sto");
            h.fake.replyJson("GET", h.storyPath(other), 200, storyProof(h.custodianKey, QStringLiteral("cust-1")));
            const std::unique_ptr<VerifiedOriginalBadge> witness(VerifiedOriginalBadge::forStory(other, kStoryText));
            QVERIFY(h.settled(witness.get()));
            QCOMPARE(witness->status(), Status::Verified);
            QVERIFY(VerifiedOriginalBadge::cached(key) == std::nullopt);
            QCOMPARE(h.snackBars(), QStringList{});
        }
        // The service went with the harness and closed the hung connection: the client
        // takes that close while the event loop still turns, as it would in the running
        // application, not on its network thread while the test program ends. The hung
        // check holds the client until it has taken the close.
        QVERIFY(testsupport::ui::waitFor([&] { return client.expired(); }));
        QVERIFY(VerifiedOriginalBadge::cached(key) == std::nullopt);
    }
};

QTEST_MAIN(TestBadge)
#include "tst_badge.moc"
