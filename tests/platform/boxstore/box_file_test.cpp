// Box files on disk: frames as written, reading back, torn and damaged files,
// compaction and its recovery, encryption and the lock.

#include "platform/boxstore/box.h"
#include "platform/private_files.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <openssl/evp.h>
#include <vector>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace platform::boxstore;
using boxtest::hex;
using boxtest::readBytes;
using boxtest::writeBytes;

// QTest::addColumn and QFETCH pass test data through QVariant, so BoxValue must be a known
// metatype before valuesSurviveReopening can use it as a column.
Q_DECLARE_METATYPE(platform::boxstore::BoxValue)

namespace {

// A frame built by hand: length, key, value part, CRC from `seed`.
QByteArray handFrame(const QByteArray &key, const QByteArray &valuePart, quint32 seed = 0) {
    // The length counts the whole frame, its own four bytes and the four of the CRC included: key
    // 1 4 "user" (6 bytes) and a 6-byte value give 4 + 6 + 6 + 4 = 20. The CRC is taken over
    // everything before it, the length field too, so it has to be appended last. For an encrypted
    // box the seed is the key's checksum; with seed 0 it is a plain CRC-32.
    QByteArray f;
    format::putU32(f, quint32(4 + key.size() + valuePart.size() + 4));
    f += key + valuePart;
    format::putU32(f, format::crc32(f, seed));
    return f;
}

// A text key is a type byte 1, a length byte and the characters, so a one-letter key takes 3
// bytes. Byte offsets used in the tests below rest on this.
QByteArray textKey(const char *k) { return format::encodeTextKey(QString::fromLatin1(k)); }

} // namespace

// Each test writes boxes into a temporary folder of its own and then checks two things: what a box
// returns through its interface, and the exact bytes in its files. Expected bytes come from
// handFrame instead of from a second box, so that a change of the format on disk shows up even
// when writing and reading would still agree with each other. A box holds a lock on its file while
// it is open, which is why so many tests close one in an inner scope before they open it again.
class BoxFileTest : public QObject {
    Q_OBJECT

    QString dataPath(const QString &name) const { return Box::dataFilePath(m_dir->path(), name); }
    // Names of the copies of cut-off bytes kept beside box `name`.
    QStringList damagedCopies(const QString &name) const {
        // The pattern begins with the box's name, so copies that belong to another box in the same
        // folder are not counted.
        return QDir(m_dir->path()).entryList({name + QStringLiteral(".box.damaged-*")}, QDir::Files);
    }
    // Used as a mask: the permissions of a private file ANDed with it must leave nothing.
    static constexpr QFileDevice::Permissions kAnyoneButOwner{QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                              QFileDevice::WriteOther | QFileDevice::ExeOther};

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files left by another.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    // Destroying the QTemporaryDir deletes the folder with all in it. The boxes are locals of the
    // test functions and are closed by then.
    void cleanup() { m_dir.reset(); }

    void textUnderUserIsTheTwentyByteFrame() {
        auto box = Box::open(m_dir->path(), QStringLiteral("plain"));
        // The file is read while the box is still open, so the test also requires that put has
        // handed the whole frame to the file by the time it returns.
        box->put(QStringLiteral("user"), BoxValue::text(QStringLiteral("x")));
        // 20, key 1 4 "user", value 4 1 "x", CRC-32 of the first 16 bytes (zlib: 0x374c4a18).
        QCOMPARE(readBytes(dataPath("plain")).toHex(), hex("14000000"
                                                           "010475736572"
                                                           "040100000078"
                                                           "184a4c37")
                                                           .toHex());
    }

    void integerSettingIsTypeOneWithADouble() {
        {
            // The inner scope closes the box, which frees its lock. Without that the open further
            // down would fail as already open.
            auto box = Box::open(m_dir->path(), QStringLiteral("settings"));
            box->put(QStringLiteral("app_open_count"), BoxValue::integer(3));
        }
        const QByteArray file = readBytes(dataPath("settings"));
        // Type byte 1, then 3.0 as a little-endian IEEE double: 0x4008000000000000 is stored as 00
        // 00 00 00 00 00 08 40.
        const QByteArray expected = handFrame(textKey("app_open_count"), hex("010000000000000840"));
        QCOMPARE(file.toHex(), expected.toHex());
        auto box = Box::open(m_dir->path(), QStringLiteral("settings"));
        const auto v = box->get(QStringLiteral("app_open_count"));
        QVERIFY(v.has_value());
        // The number lies in the file as a double, yet it must come back as an integer: the type
        // byte decides the kind, not the form of the payload.
        QCOMPARE(v->kind(), BoxValue::Kind::Integer);
        QCOMPARE(v->toInteger(), 3);
    }

    void valuesSurviveReopening_data() {
        QTest::addColumn<BoxValue>("value");
        QTest::newRow("null") << BoxValue::null();
        QTest::newRow("integer") << BoxValue::integer(-7);
        // 2^52 is far beyond 32 bits but still exact in a double, which holds whole numbers
        // without loss up to 2^53.
        QTest::newRow("large integer") << BoxValue::integer(qint64(1) << 52);
        // A real without a fraction must stay a real and not turn into the integer 3; the
        // comparison of kinds in the test catches that.
        QTest::newRow("whole real") << BoxValue::real(3.0);
        QTest::newRow("bool") << BoxValue::boolean(true);
        // The ü takes two bytes in UTF-8 but is one QString character, so a length counted in
        // characters where bytes are meant would break this row.
        QTest::newRow("text") << BoxValue::text(QString::fromUtf8("{\"a\":\"ü\"}"));
        QTest::newRow("empty text") << BoxValue::text(QString());
        QTest::newRow("bytes") << BoxValue::bytes(boxtest::countingKey());
        QTest::newRow("text list") << BoxValue::list({BoxValue::text("a"), BoxValue::text("b")});
        QTest::newRow("mixed list") << BoxValue::list(
            {BoxValue::boolean(false), BoxValue::null(), BoxValue::real(0.25)});
        // The inner list is empty, so this covers nesting and a zero element count at once.
        QTest::newRow("map") << BoxValue::map({{BoxValue::text("k"), BoxValue::list({})}});
    }

    void valuesSurviveReopening() {
        QFETCH(BoxValue, value);
        // Both forms run in the same folder under different names, so that the encrypted box does
        // not meet the plain one's file.
        for (const bool encrypted : {false, true}) {
            const QString name = encrypted ? QStringLiteral("secret") : QStringLiteral("open");
            const auto key = encrypted ? std::optional(boxtest::countingKey()) : std::nullopt;
            // The box is a temporary and is destroyed at the end of the statement. This releases
            // the lock, and the next line reads from disk and not from the memory of the box that
            // wrote.
            Box::open(m_dir->path(), name, key)->put(QStringLiteral("v"), value);
            const auto back = Box::open(m_dir->path(), name, key)->get(QStringLiteral("v"));
            QVERIFY(back.has_value());
            QCOMPARE(int(back->kind()), int(value.kind()));
            QVERIFY(*back == value);
        }
    }

    // A torn last frame (shorter than its length field says, or a length field cut
    // short: an append cut by a crash) is simply cut; the cut bytes of a damaged whole
    // frame are kept aside, since intact frames may follow it.
    void damagedEndIsCutAndEarlierValuesKept_data() {
        // Each row names a way to spoil a third frame behind two whole ones, and says whether the
        // bytes cut off must be found in a copy beside the box.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("keptAside");
        QTest::newRow("last frame cut short") << "truncate" << false;
        QTest::newRow("only part of a length field") << "stub" << false;
        QTest::newRow("checksum of last frame wrong") << "crc" << true;
        QTest::newRow("length below 8") << "short-length" << true;
        // A length that runs past the end of the file looks just like an append that was cut
        // short, so it is treated as torn and leaves no copy.
        QTest::newRow("length past the end") << "long-length" << false;
    }

    void damagedEndIsCutAndEarlierValuesKept() {
        QFETCH(QString, damage);
        QFETCH(bool, keptAside);
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::text("one"));
            box->put(QStringLiteral("b"), BoxValue::integer(2));
        }
        // Two whole frames, a and b. Reading must stop exactly at this size, whatever follows.
        const QByteArray whole = readBytes(dataPath("b"));
        // The frame for c has 4 + 3 + 10 + 4 = 21 bytes. The damage is made from this valid frame,
        // so that each row differs from a good file in one respect only.
        const QByteArray last = handFrame(textKey("c"), format::encodeValue(BoxValue::text("three")));
        QByteArray damaged = whole;
        // The length field still says 21 but only 18 bytes are there.
        if (damage == "truncate") damaged += last.first(last.size() - 3);
        else if (damage == "stub") damaged += last.first(2);
        else if (damage == "crc") {
            // One flipped bit in the stored CRC: the frame has its full length and only the
            // checksum fails.
            QByteArray f = last;
            f[f.size() - 1] = char(f[f.size() - 1] ^ 0x01);
            damaged += f;
        } else if (damage == "short-length") damaged += hex("07000000") + last.sliced(4);
        else if (damage == "long-length") damaged += hex("ff000000") + last.sliced(4);
        QVERIFY(writeBytes(dataPath("b"), damaged));

        {
            // The repair happens during this open. The checks after it look at the values in
            // memory and at the file separately, since either could be right without the other.
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            QCOMPARE(box->get(QStringLiteral("a"))->toText(), QStringLiteral("one"));
            QCOMPARE(box->get(QStringLiteral("b"))->toInteger(), 2);
            QVERIFY(!box->containsKey(QStringLiteral("c")));
            QCOMPARE(readBytes(dataPath("b")), whole);              // shortened to the last whole frame
            // If the file were not shortened first, this frame would land behind the damaged bytes
            // and be lost at the next open, because reading stops at the damage.
            box->put(QStringLiteral("d"), BoxValue::boolean(true)); // writing continues there
        }
        const QStringList kept = damagedCopies("b");
        QCOMPARE(kept.size(), keptAside ? 1 : 0);
        // The copy holds exactly the bytes after the last whole frame, not the whole file.
        if (keptAside) QCOMPARE(readBytes(m_dir->filePath(kept.first())), damaged.sliced(whole.size()));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        // a, b and the d written after the repair; c never became an entry.
        QCOMPARE(box->length(), 3);
        QVERIFY(box->get(QStringLiteral("d"))->toBool());
    }

    void damagedMiddleFrameEndsTheReading() {
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::integer(1));
            box->put(QStringLiteral("b"), BoxValue::integer(2));
            box->put(QStringLiteral("c"), BoxValue::integer(3));
        }
        QByteArray bytes = readBytes(dataPath("b"));
        // The three frames have equal size, since each has a one-letter key and an integer value:
        // 4 + 3 + 9 + 4 = 20 bytes. So b's frame starts at offset 20.
        const qsizetype frameSize = bytes.size() / 3;
        bytes[frameSize + 8] = char(bytes[frameSize + 8] ^ 0x40); // inside b's value
        QVERIFY(writeBytes(dataPath("b"), bytes));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        // Reading does not skip over b to reach c, although c is intact: entries behind a damaged
        // frame are given up in the box and kept only in the copy.
        QCOMPARE(box->keys(), QStringList{QStringLiteral("a")});
        QCOMPARE(readBytes(dataPath("b")).size(), frameSize);

        // The cut bytes, with c's intact frame among them, lie beside the box.
        const QStringList kept = damagedCopies("b");
        QCOMPARE(kept.size(), 1);
        const QString keptPath = m_dir->filePath(kept.first());
        QCOMPARE(readBytes(keptPath), bytes.sliced(frameSize));
#if defined(Q_OS_UNIX)
        // The copy holds the user's data just as the box does, so it must be as private as the box
        // file.
        QCOMPARE(QFileInfo(keptPath).permissions() & kAnyoneButOwner, QFileDevice::Permissions());
#endif
    }

    // A whole frame whose checksum fails, with value `n`.
    static QByteArray badFrame(int n) {
        // The length is right and only the last CRC byte is changed, so the frame counts as
        // damaged and not as torn, and a copy is kept. The value n makes the copies
        // distinguishable.
        QByteArray f = handFrame(textKey("z"), format::encodeValue(BoxValue::integer(n)));
        f[f.size() - 1] = char(f[f.size() - 1] ^ 0x01);
        return f;
    }

    void everyCutKeepsItsOwnCopy() {
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::integer(1));
        }
        const QByteArray whole = readBytes(dataPath("b"));
        // The two opens follow each other at once, so the copies need different names even when
        // they are made within the same moment; otherwise the second would replace the first.
        for (int n : {1, 2}) {
            QVERIFY(writeBytes(dataPath("b"), whole + badFrame(n)));
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            QCOMPARE(box->length(), 1);
        }
        QStringList kept = damagedCopies("b");
        kept.sort();
        QCOMPARE(kept.size(), 2);
        // The contents are compared as a set, so the test does not depend on which name went to
        // which copy.
        QSet<QByteArray> contents;
        for (const QString &name : kept) contents.insert(readBytes(m_dir->filePath(name)));
        QCOMPARE(contents, (QSet<QByteArray>{badFrame(1), badFrame(2)}));
    }

    // Damage found again and again leaves the three newest copies of a box, not one
    // more file on every start; another box's copies are its own.
    void onlyTheThreeNewestCopiesAreKept() {
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::integer(1));
        }
        // Its name carries an old time, so it would be among the first to go if the limit were
        // counted over the whole folder and not per box.
        QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("other.box.damaged-20200101T000000Z")), "other's"));
        const QByteArray whole = readBytes(dataPath("b"));
        // Five cuts give five copies in turn; from the fourth on, each new one must push out the
        // oldest. Copies 1 and 2 go, 3 to 5 stay.
        for (int n = 1; n <= 5; ++n) {
            QVERIFY(writeBytes(dataPath("b"), whole + badFrame(n)));
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            QCOMPARE(box->length(), 1);
        }
        const QStringList kept = damagedCopies("b");
        QCOMPARE(kept.size(), 3);
        QSet<QByteArray> contents;
        for (const QString &name : kept) contents.insert(readBytes(m_dir->filePath(name)));
        QCOMPARE(contents, (QSet<QByteArray>{badFrame(3), badFrame(4), badFrame(5)}));
        QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("other.box.damaged-20200101T000000Z"))));
    }

    void intactBoxLeavesNoDamagedCopy() {
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::integer(1));
        }
        // This open reads only whole frames, so it has nothing to cut and must not leave an empty
        // copy either.
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QVERIFY(damagedCopies("b").isEmpty());
    }

    void deletedKeyStaysDeleted() {
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::text("x"));
            box->put(QStringLiteral("b"), BoxValue::text("y"));
            box->remove(QStringLiteral("a"));
            QVERIFY(!box->containsKey(QStringLiteral("a")));
        }
        // The delete is a frame of the key alone.
        QVERIFY(readBytes(dataPath("b")).endsWith(handFrame(textKey("a"), {})));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QVERIFY(!box->containsKey(QStringLiteral("a")));
        QVERIFY(!box->get(QStringLiteral("a")).has_value());
        // This overload returns the fallback for a missing key, so its result is a plain value and
        // not an optional.
        QCOMPARE(box->get(QStringLiteral("a"), BoxValue::integer(9)).toInteger(), 9);
        QCOMPARE(box->get(QStringLiteral("b"))->toText(), QStringLiteral("y"));
        // The count is rebuilt from the file on open. The put of a and its delete together count
        // as one superseded entry, not two.
        QCOMPARE(box->supersededCount(), 1);
    }

    // This is the rule by count: more than 60 superseded entries start a compaction. The frames
    // are 20 bytes each, so 61 of them stay far below the byte floor and the rule by bytes cannot
    // interfere.
    void compactsAtTheSixtySecondWriteOfOneKey() {
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        const qsizetype frameSize = handFrame(textKey("k"), format::encodeValue(BoxValue::integer(0))).size();
        // The first put supersedes nothing, so 61 puts leave 60 superseded frames, exactly the
        // limit and not past it.
        for (int i = 1; i <= 61; ++i) box->put(QStringLiteral("k"), BoxValue::integer(i));
        QCOMPARE(box->supersededCount(), 60);
        QCOMPARE(readBytes(dataPath("b")).size(), 61 * frameSize); // 60 superseded: nothing compacted
        box->put(QStringLiteral("k"), BoxValue::integer(62));
        box->waitForCompaction(); // it runs on a thread of its own
        QCOMPARE(box->supersededCount(), 0);
        // The bytes are compared exactly, so the compacted file may hold nothing but the one live
        // frame, not even a switch marker.
        QCOMPARE(readBytes(dataPath("b")).toHex(),
                 handFrame(textKey("k"), format::encodeValue(BoxValue::integer(62))).toHex());
        QVERIFY(!QFile::exists(Box::compactionFilePath(m_dir->path(), "b")));
        // Appends go on after the compacted data.
        box->put(QStringLiteral("k"), BoxValue::integer(63));
        box.reset();
        QCOMPARE(Box::open(m_dir->path(), QStringLiteral("b"))->get(QStringLiteral("k"))->toInteger(), 63);
    }

    // A box compacts once the bytes superseded are more than the bytes alive (and more
    // than the floor), whatever the number of superseded entries: a large list rewritten
    // whole under one key stays below about twice its size.
    void compactsOnceTheBytesSupersededPassTheBytesAlive_data() {
        QTest::addColumn<QList<int>>("sizes"); // of the text values put under one key, in order
        QTest::addColumn<bool>("compacted");
        constexpr int kKiB = 1024;
        // One superseded frame stands against an equal one that is alive plus the small entry
        // "other", so the superseded bytes are not more than the live ones.
        QTest::newRow("two writes: superseded as large as alive") << QList<int>{40 * kKiB, 40 * kKiB} << false;
        // About 80 KiB are superseded against 40 KiB alive, which is past both the live size and
        // the floor.
        QTest::newRow("three writes: superseded twice alive") << QList<int>{40 * kKiB, 40 * kKiB, 40 * kKiB} << true;
        QTest::newRow("a list that shrank") << QList<int>{200 * kKiB, 10 * kKiB} << true;
        QTest::newRow("a list that grew") << QList<int>{10 * kKiB, 60 * kKiB} << false;
        // 31 superseded frames of 2 KiB are under 64 KiB, 32 are past it (and under the
        // 60 entries of the count rule).
        QTest::newRow("small values: under the floor") << QList<int>(32, 2 * kKiB) << false;
        // One more write makes 32 superseded frames, 66048 bytes, which passes 65536.
        QTest::newRow("small values: past the floor") << QList<int>(33, 2 * kKiB) << true;
    }
    void compactsOnceTheBytesSupersededPassTheBytesAlive() {
        QFETCH(QList<int>, sizes);
        QFETCH(bool, compacted);
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        // A second live entry shows that a compaction also carries over keys that were not
        // rewritten.
        box->put(QStringLiteral("other"), BoxValue::text(QStringLiteral("kept")));
        // From here on this is the size the file would have if nothing were ever compacted.
        qint64 written = readBytes(dataPath("b")).size();
        for (const int size : sizes) {
            box->put(QStringLiteral("k"), BoxValue::text(QString(size, QLatin1Char('x'))));
            written +=
                handFrame(textKey("k"), format::encodeValue(BoxValue::text(QString(size, QLatin1Char('x'))))).size();
        }
        // In the rows that compact, the limit is passed only by the last write. So no append can
        // follow the start of the compaction, and the file must be exactly the live frames.
        box->waitForCompaction();
        // Alive are the frame of "other" and the last frame of k; each earlier frame of k is
        // superseded.
        const qint64 live =
            handFrame(textKey("other"), format::encodeValue(BoxValue::text(QStringLiteral("kept")))).size() +
            handFrame(textKey("k"), format::encodeValue(BoxValue::text(QString(sizes.last(), QLatin1Char('x')))))
                .size();
        QCOMPARE(box->liveBytes(), live);
        QCOMPARE(readBytes(dataPath("b")).size(), compacted ? live : written);
        // Without a compaction, live and superseded bytes together must make up the whole file.
        QCOMPARE(box->supersededBytes(), compacted ? 0 : written - live);
        box.reset();
        auto reopened = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(reopened->get(QStringLiteral("k"))->toText().size(), sizes.last());
        QCOMPARE(reopened->get(QStringLiteral("other"))->toText(), QStringLiteral("kept"));
    }

    void compactionKeepsLiveFramesInFileOrder() {
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        box->put(QStringLiteral("first"), BoxValue::text("1"));
        box->put(QStringLiteral("churn"), BoxValue::integer(0));
        box->put(QStringLiteral("second"), BoxValue::text("2"));
        const QByteArray before = readBytes(dataPath("b"));
        // The entry churn was written once before, so the 61st put here makes 61 superseded frames
        // and starts the compaction at the very end of the loop.
        for (int i = 1; i <= 61; ++i) box->put(QStringLiteral("churn"), BoxValue::integer(i));
        box->waitForCompaction();
        QCOMPARE(box->supersededCount(), 0);
        const QByteArray first = handFrame(textKey("first"), format::encodeValue(BoxValue::text("1")));
        const QByteArray second = handFrame(textKey("second"), format::encodeValue(BoxValue::text("2")));
        const QByteArray churn = handFrame(textKey("churn"), format::encodeValue(BoxValue::integer(61)));
        QVERIFY(before.startsWith(first));
        // In the file churn first stood between the other two. After the compaction it is last,
        // since the order follows where the live frame lies and not when the key was first put.
        QCOMPARE(readBytes(dataPath("b")).toHex(), (first + second + churn).toHex());
    }

    void compactionWaitsForTheRatio() {
        // 500 live entries: 75 superseded are exactly 0.15 of them (not more), 76 are more.
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        for (int i = 0; i < 500; ++i) box->put(QStringLiteral("k%1").arg(i), BoxValue::integer(i));
        // With 75 superseded entries the limit of 60 is already passed, so only the ratio to the
        // 500 live ones holds the compaction back. The byte rule plays no part, because the frames
        // are tiny.
        for (int i = 0; i < 75; ++i) box->put(QStringLiteral("k0"), BoxValue::integer(-i));
        QCOMPARE(box->supersededCount(), 75);
        // The file now has 575 frames. The next put would add one more, so a smaller size
        // afterwards can only come from a compaction.
        const qsizetype before = readBytes(dataPath("b")).size();
        box->put(QStringLiteral("k0"), BoxValue::integer(1000));
        box->waitForCompaction();
        QCOMPARE(box->supersededCount(), 0);
        QVERIFY(readBytes(dataPath("b")).size() < before);
        box.reset();
        auto reopened = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(reopened->length(), 500);
        QCOMPARE(reopened->get(QStringLiteral("k0"))->toInteger(), 1000);
        // An entry written once and never touched again must come through the compaction as well.
        QCOMPARE(reopened->get(QStringLiteral("k499"))->toInteger(), 499);
    }

    void deletesCountTowardsCompaction() {
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        for (int i = 0; i < 61; ++i) box->put(QStringLiteral("k%1").arg(i), BoxValue::integer(i));
        // Each delete supersedes one value. The 61st brings the count to 61 with no live entry
        // left, so the compaction starts there and leaves an empty file, without the delete
        // frames.
        for (int i = 0; i < 61; ++i) box->remove(QStringLiteral("k%1").arg(i));
        box->waitForCompaction();
        QCOMPARE(box->length(), 0);
        QCOMPARE(readBytes(dataPath("b")).size(), 0);
    }

    void onlyCompactionFileBecomesTheDataFile() {
        const QByteArray frame = handFrame(textKey("a"), format::encodeValue(BoxValue::text("kept")));
        // There is no data file at all here. In this case the compaction file is taken even though
        // it carries no switch marker.
        QVERIFY(writeBytes(Box::compactionFilePath(m_dir->path(), "b"), frame));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(box->get(QStringLiteral("a"))->toText(), QStringLiteral("kept"));
        QVERIFY(!QFile::exists(Box::compactionFilePath(m_dir->path(), "b")));
        // It is taken over as it is and not written anew, so the bytes stay the same.
        QCOMPARE(readBytes(dataPath("b")), frame);
    }

    void compactionFileBesideDataFileIsDeleted() {
        const QByteArray data = handFrame(textKey("a"), format::encodeValue(BoxValue::text("data")));
        const QByteArray partial = handFrame(textKey("a"), format::encodeValue(BoxValue::text("partial")));
        QVERIFY(writeBytes(dataPath("b"), data));
        // Seven bytes are the length field and the key, so the first frame is already torn and no
        // marker can be reached. The data file beside it wins.
        QVERIFY(writeBytes(Box::compactionFilePath(m_dir->path(), "b"), partial.first(7)));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(box->get(QStringLiteral("a"))->toText(), QStringLiteral("data"));
        QVERIFY(!QFile::exists(Box::compactionFilePath(m_dir->path(), "b")));
    }

    // A compaction file beside the data file, as a crash may leave it: it replaces the
    // data file only when its switch marker is reached through whole frames (writes
    // after the switch went to it alone); otherwise the data file is the box and the
    // compaction file goes.
    void compactionFileWithItsMarkerReplacesTheDataFile_data() {
        QTest::addColumn<QByteArray>("compaction");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("taken");
        const QByteArray copied = handFrame(textKey("a"), format::encodeValue(BoxValue::text("copied")));
        // The marker is a frame with a key and no value, the same form as a delete frame; its
        // reserved key sets it apart.
        const QByteArray marker = handFrame(QByteArray(format::kSwitchMarkerKey, format::kSwitchMarkerKeySize), {});
        const QByteArray after = handFrame(textKey("a"), format::encodeValue(BoxValue::text("after the switch")));
        // Offset 8 lies behind the length (4), the key (3) and the value's type byte (1), so the
        // length field stays right and only the checksum fails.
        QByteArray damaged = copied;
        damaged[8] = char(damaged[8] ^ 0x01);
        QTest::newRow("marker after whole frames")
            << copied + marker + after << QStringLiteral("after the switch") << true;
        // The marker was reached, so the file counts as the box. The torn write behind it is cut
        // like any other, and the value copied before the marker applies.
        QTest::newRow("marker, then a torn write")
            << copied + marker + after.first(9) << QStringLiteral("copied") << true;
        QTest::newRow("no marker") << copied + after << QStringLiteral("data") << false;
        // The marker is there, but it lies behind a damaged frame. Copied entries may be lost in
        // front of it, so the file must not replace the data.
        QTest::newRow("damaged frame before the marker") << damaged + marker + after << QStringLiteral("data") << false;
        QTest::newRow("torn marker") << copied + marker.first(10) << QStringLiteral("data") << false;
    }
    void compactionFileWithItsMarkerReplacesTheDataFile() {
        QFETCH(QByteArray, compaction);
        QFETCH(QString, expected);
        QFETCH(bool, taken);
        const QByteArray data = handFrame(textKey("a"), format::encodeValue(BoxValue::text("data")));
        QVERIFY(writeBytes(dataPath("b"), data));
        QVERIFY(writeBytes(Box::compactionFilePath(m_dir->path(), "b"), compaction));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(box->get(QStringLiteral("a"))->toText(), expected);
        // All rows use the one key a, so a length of 1 also shows that the marker does not count
        // as an entry.
        QCOMPARE(box->length(), 1);
        QVERIFY(!QFile::exists(Box::compactionFilePath(m_dir->path(), "b")));
        // The data file may be shorter than the compaction file was, because a torn write at its
        // end is cut. What is left must still be its beginning.
        if (taken) QVERIFY(compaction.startsWith(readBytes(dataPath("b"))));
        else QCOMPARE(readBytes(dataPath("b")), data);
    }

    // Under another key neither file of an encrypted box is touched; under its own the
    // marked compaction file is taken.
    void markedCompactionFileOfAnEncryptedBoxWaitsForItsKey() {
        const QByteArray key = boxtest::countingKey();
        QByteArray otherKey = key;
        otherKey[0] = char(otherKey[0] ^ 0x55);
        const BoxCipher cipher(key);
        // Each frame of an encrypted box, the marker included, continues its CRC from this
        // checksum. Under another key no frame checks, and so the marker cannot be recognised
        // either.
        const quint32 seed = cipher.keyChecksum();
        const QByteArray data =
            handFrame(textKey("a"), cipher.encrypt(format::encodeValue(BoxValue::text("data"))), seed);
        // The copied part is the same bytes as the data file, followed by the marker and one write
        // made after the switch. Only that last write tells which file was taken.
        const QByteArray compaction =
            data + handFrame(QByteArray(format::kSwitchMarkerKey, format::kSwitchMarkerKeySize), {}, seed) +
            handFrame(textKey("a"), cipher.encrypt(format::encodeValue(BoxValue::text("after"))), seed);
        const QString compactionPath = Box::compactionFilePath(m_dir->path(), "s");
        QVERIFY(writeBytes(dataPath("s"), data));
        QVERIFY(writeBytes(compactionPath, compaction));
        try {
            Box::open(m_dir->path(), QStringLiteral("s"), otherKey);
            QFAIL("opened under another key");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::WrongKey);
        }
        // Both files are compared: deleting the compaction file here would lose the write "after",
        // which is in no other place.
        QCOMPARE(readBytes(dataPath("s")), data);
        QCOMPARE(readBytes(compactionPath), compaction);
        // This also needs the failed open to have given back the lock.
        auto box = Box::open(m_dir->path(), QStringLiteral("s"), key);
        QCOMPARE(box->get(QStringLiteral("a"))->toText(), QStringLiteral("after"));
        QVERIFY(!QFile::exists(compactionPath));
    }

    void missingFolderAndFileAreCreated() {
        const QString folder = m_dir->filePath(QStringLiteral("deeper/still"));
        auto box = Box::open(folder, QStringLiteral("MixedCase"));
        // The name is lowered for the file names, so names that differ only in case mean the same
        // box. secondOpenInThisProcessFails relies on that too.
        QVERIFY(QFile::exists(folder + QStringLiteral("/mixedcase.box")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/mixedcase.lock")));
        QCOMPARE(box->length(), 0);
    }

    // Each folder the store makes has its name made durable in its parent before
    // anything goes into it, so that a file synced there before a crash is found after
    // it. A folder that was there already is not synced again.
    void madeFoldersAreSyncedIntoTheirParents() {
        QStringList synced;
        std::mutex guard;
        platform::setFolderSyncObserverForTests([&](const QString &folder) {
            const std::lock_guard<std::mutex> lock(guard);
            synced << folder;
        });
        // The observer refers to the locals above. The guard is declared after them and so runs
        // before they are destroyed, also when a check fails and returns early.
        const auto stop = qScopeGuard([] { platform::setFolderSyncObserverForTests({}); });
        // The paths reported are compared as strings, so the expected ones are built from an
        // absolute base.
        const QString base = QDir(m_dir->path()).absolutePath();
        QVERIFY(platform::makePrivateFolder(base + QStringLiteral("/accounts/0123/capsule_files")));
        // The parent is synced, not the new folder itself, and from the top down: base for
        // "accounts", "accounts" for "0123", "0123" for "capsule_files". The last folder is not in
        // the list, since nothing was made inside it.
        QCOMPARE(synced,
                 (QStringList{base, base + QStringLiteral("/accounts"), base + QStringLiteral("/accounts/0123")}));
        synced.clear();
        QVERIFY(platform::makePrivateFolder(base + QStringLiteral("/accounts")));
        QCOMPARE(synced, QStringList());
    }

#if defined(Q_OS_UNIX)
    // Box, lock and compaction files are the user's alone, and so are the folders the
    // store makes, even under a umask that would let everyone read and write.
    void filesAndFoldersAreUserOnly() {
        // With umask 0 nothing is masked out, so the permissions seen are those the store itself
        // asked for. The umask belongs to the whole process and must be restored on each way out.
        const mode_t old = ::umask(0);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        const QString folder = m_dir->filePath(QStringLiteral("made/by/store"));
        {
            auto box = Box::open(folder, QStringLiteral("b"));
            box->put(QStringLiteral("a"), BoxValue::integer(1));
            for (const QString &file : {Box::dataFilePath(folder, "b"), Box::lockFilePath(folder, "b")})
                QCOMPARE(QFileInfo(file).permissions() & kAnyoneButOwner, QFileDevice::Permissions());
            // A compaction puts a newly created file in the place of the data file. It does not
            // inherit the old permissions, so they are checked again.
            box->compact(); // the compaction file becomes the data file
            QCOMPARE(QFileInfo(Box::dataFilePath(folder, "b")).permissions() & kAnyoneButOwner,
                     QFileDevice::Permissions());
        }
        for (const QString &dir :
             {folder, m_dir->filePath(QStringLiteral("made/by")), m_dir->filePath(QStringLiteral("made"))}) {
            QFileDevice::Permissions perms = QFileInfo(dir).permissions();
            QCOMPARE(perms & kAnyoneButOwner, QFileDevice::Permissions());
            // On a folder the execute bit is the right to enter it. Without it the owner could not
            // reach the files inside.
            QVERIFY(perms.testFlag(QFileDevice::ExeOwner));
        }
    }

    // Files that an older version made readable by others are tightened on open.
    void olderWideFilesAreTightenedOnOpen() {
        { auto box = Box::open(m_dir->path(), QStringLiteral("b")); }
        const auto wide =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(dataPath("b"), wide));
        QVERIFY(QFile::setPermissions(Box::lockFilePath(m_dir->path(), "b"), wide));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(QFileInfo(dataPath("b")).permissions() & kAnyoneButOwner, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(Box::lockFilePath(m_dir->path(), "b")).permissions() & kAnyoneButOwner,
                 QFileDevice::Permissions());
    }
#endif

    void unusableNamesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        // A name becomes part of a path, so this one would lead out of the box folder.
        QTest::newRow("slash") << QStringLiteral("../x");
        QTest::newRow("dot") << QStringLiteral(".");
    }

    void unusableNamesAreRefused() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(BoxError, Box::open(m_dir->path(), name));
    }

    void encryptedFrameLayout() {
        const QByteArray key = boxtest::countingKey();
        Box::open(m_dir->path(), QStringLiteral("auth"), key)->put(QStringLiteral("user"), BoxValue::text("x"));
        // The total is 4 + 6 + 16 + 16 + 4 = 46: the 6-byte value is padded to one block of 16.
        const QByteArray file = readBytes(dataPath("auth"));
        // length 46: 4 + key (6) + IV (16) + one AES block + CRC.
        QCOMPARE(file.size(), 46);
        QCOMPARE(format::getU32(file.constData()), 46u);
        // Only the value part is encrypted; type, length and text of the key stay readable in the
        // file.
        QCOMPARE(file.sliced(4, 6).toHex(), hex("010475736572").toHex());
        // CRC-32 continued from the key checksum (CRC-32 of SHA-256 of the key).
        QCOMPARE(format::getU32(file.constData() + 42), format::crc32(file.first(42), 0xbe1d6680u));
        // A plain CRC must not match. This difference is what lets an open tell a foreign key from
        // a good one before it decrypts anything.
        QVERIFY(format::getU32(file.constData() + 42) != format::crc32(file.first(42)));

        // The value part decrypts with plain AES-256-CBC under that IV.
        const QByteArray iv = file.sliced(10, 16);
        const QByteArray ct = file.sliced(26, 16);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        // OpenSSL may write up to one block more than it is given, hence 32 bytes for 16 of
        // ciphertext.
        QByteArray plain(32, '\0');
        int n1 = 0, n2 = 0;
        QVERIFY(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char *>(key.constData()),
                                   reinterpret_cast<const unsigned char *>(iv.constData())) == 1);
        QVERIFY(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &n1,
                                  reinterpret_cast<const unsigned char *>(ct.constData()), 16) == 1);
        // With padding on, the update holds back the last block, here the only one. The final call
        // checks and strips the padding and delivers the 6 bytes, so n1 is 0 and n2 is 6.
        QVERIFY(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + n1, &n2) == 1);
        EVP_CIPHER_CTX_free(ctx);
        plain.resize(n1 + n2);
        QCOMPARE(plain.toHex(), hex("040100000078").toHex());
    }

    void everyFrameGetsAFreshIv() {
        auto box = Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey());
        box->put(QStringLiteral("user"), BoxValue::text("same"));
        box->put(QStringLiteral("user"), BoxValue::text("same"));
        const QByteArray file = readBytes(dataPath("auth"));
        // Both frames have the same key and the same plain text, so they are equally long and the
        // second starts exactly in the middle. Each IV lies 10 bytes into its frame.
        const qsizetype half = file.size() / 2;
        QVERIFY(file.sliced(10, 16) != file.sliced(half + 10, 16));
    }

    // A key that does not open the box must never destroy it: the open fails, the
    // file stays byte for byte, and the right key still reads everything.
    void otherKeyFailsAndLeavesTheFile_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("tornTail");
        // With a single frame there is no other frame to compare with, and its failed checksum
        // must still be reported as a wrong key and not cut as damage.
        QTest::newRow("one frame") << 1 << false;
        QTest::newRow("several frames") << 3 << false;
        QTest::newRow("several frames and a torn tail") << 3 << true;
    }
    void otherKeyFailsAndLeavesTheFile() {
        QFETCH(int, frames);
        QFETCH(bool, tornTail);
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey());
            // The same entry is written again each time, so the last value, t2 for three frames,
            // shows later that the last frame survived too.
            for (int i = 0; i < frames; ++i)
                box->put(QStringLiteral("user"), BoxValue::text(QStringLiteral("{\"token\":\"t%1\"}").arg(i)));
        }
        // Three bytes are not even a whole length field. Under the right key this tail is simply
        // cut, but under a wrong key even that must not happen.
        if (tornTail) QVERIFY(writeBytes(dataPath("auth"), readBytes(dataPath("auth")) + hex("ff0000")));
        const QByteArray before = readBytes(dataPath("auth"));

        QByteArray other = boxtest::countingKey();
        other[0] = char(0x55);
        try {
            auto box = Box::open(m_dir->path(), QStringLiteral("auth"), other);
            QFAIL("a key that does not match the box opened it");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::WrongKey);
        }
        QCOMPARE(readBytes(dataPath("auth")), before);
        // No copy may appear either: a copy would mean that the open took the frames for damaged.
        QVERIFY(damagedCopies("auth").isEmpty());

        auto box = Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey());
        QCOMPARE(box->get(QStringLiteral("user"))->toText(), QStringLiteral("{\"token\":\"t%1\"}").arg(frames - 1));
    }

    // The first write of an encrypted box torn by a crash is no sign of another key:
    // it is cut as for any box (a torn write has nothing worth keeping aside), so the
    // box works again.
    void tornFirstFrameOfEncryptedBoxIsCut() {
        Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey())
            ->put(QStringLiteral("a"), BoxValue::integer(1));
        const QByteArray frame = readBytes(dataPath("auth"));
        // The frame is 4 + 3 + 32 + 4 = 43 bytes long and 38 are left, so its own length field
        // shows that it is torn. The key is not in question.
        QVERIFY(writeBytes(dataPath("auth"), frame.first(frame.size() - 5)));
        auto box = Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey());
        QCOMPARE(box->length(), 0);
        QCOMPARE(readBytes(dataPath("auth")).size(), 0);
        QVERIFY(damagedCopies("auth").isEmpty());
    }

    // A damaged first frame of an encrypted box is damage, not a wrong key, when a
    // later frame checks under the key: the reading is cut there as for any box.
    void damagedFirstFrameWithRightKeyIsCut() {
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey());
            box->put(QStringLiteral("a"), BoxValue::integer(1));
            box->put(QStringLiteral("b"), BoxValue::integer(2));
        }
        QByteArray bytes = readBytes(dataPath("auth"));
        // Offset 10 lies inside the IV of the first frame, which starts at 7. The length field
        // stays whole, so b's frame still begins where the first one says it ends, and its
        // checksum proves the key.
        bytes[10] = char(bytes[10] ^ 0x01);
        QVERIFY(writeBytes(dataPath("auth"), bytes));
        auto box = Box::open(m_dir->path(), QStringLiteral("auth"), boxtest::countingKey());
        // The cut is at the first damaged frame, which is the very first one, so b is lost to the
        // box as well. The copy therefore holds the whole file.
        QCOMPARE(box->length(), 0);
        QCOMPARE(damagedCopies("auth").size(), 1);
        QCOMPARE(readBytes(m_dir->filePath(damagedCopies("auth").first())), bytes);
    }

    void badPaddingFailsTheOpen() {
        // A whole block of zeros encrypted without padding decrypts to a last byte of 0,
        // which is no PKCS#7 padding; the frame itself is whole (its CRC matches).
        const QByteArray key = boxtest::countingKey();
        const QByteArray iv(16, '\x11');
        QByteArray ct(16, '\0');
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        QVERIFY(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char *>(key.constData()),
                                   reinterpret_cast<const unsigned char *>(iv.constData())) == 1);
        // With padding off, the update call gives out the full 16 bytes at once and no final call
        // is needed. With padding on, a valid padding block would follow and the test would miss
        // its point.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        const QByteArray zeros(16, '\0');
        QVERIFY(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(ct.data()), &n,
                                  reinterpret_cast<const unsigned char *>(zeros.constData()), 16) == 1);
        EVP_CIPHER_CTX_free(ctx);
        // A good frame goes first, so that the key is plainly right and the failure can come only
        // from the second frame.
        const QByteArray good = handFrame(
            textKey("a"), BoxCipher(key).encrypt(format::encodeValue(BoxValue::integer(1))), format::keyChecksum(key));
        QVERIFY(writeBytes(dataPath("auth"), good + handFrame(textKey("user"), iv + ct, format::keyChecksum(key))));
        try {
            Box::open(m_dir->path(), QStringLiteral("auth"), key);
            QFAIL("opened");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::Corrupt);
        }
        // The bad frame has a 6-byte key and 32 bytes of IV and ciphertext. A frame whose checksum
        // fits was written like this, so the open refuses it and does not cut it as damage.
        QCOMPARE(readBytes(dataPath("auth")).size(), good.size() + 4 + 6 + 32 + 4); // nothing was cut
    }

    void undecodableWholeFrameFailsTheOpen_data() {
        QTest::addColumn<QByteArray>("frame");
        // All rows have a correct length and CRC, since handFrame computes them; only the content
        // cannot be decoded.
        QTest::newRow("unknown value type") << handFrame(textKey("a"), hex("0c00"));
        QTest::newRow("unknown key type") << handFrame(hex("0261"), hex("0301"));
        // The key says it has 9 characters, but only two more bytes stand before the CRC.
        QTest::newRow("key past its frame") << handFrame(hex("0109"), hex("6161"));
        // The smallest whole frame, 8 bytes, just long enough to pass the check on the length.
        QTest::newRow("no key") << handFrame({}, {});
    }

    void undecodableWholeFrameFailsTheOpen() {
        QFETCH(QByteArray, frame);
        const QByteArray good = handFrame(textKey("a"), hex("0301"));
        QVERIFY(writeBytes(dataPath("b"), good + frame));
        try {
            Box::open(m_dir->path(), QStringLiteral("b"));
            QFAIL("opened");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::Corrupt);
        }
        // Unlike a torn or damaged end, this must leave the file alone: the bytes are as they were
        // written, and cutting them would destroy data that some other reader may understand.
        QCOMPARE(readBytes(dataPath("b")), good + frame);
        // The failed open released the lock.
        QVERIFY(writeBytes(dataPath("b"), good));
        QCOMPARE(Box::open(m_dir->path(), QStringLiteral("b"))->length(), 1);
    }

    // A crash at any step of a background compaction, while writes go on: the files
    // are copied as they are at each step (writes are held back then), and around the
    // rename both states a crash may leave (the rename on disk or not yet) are kept.
    // Every write that had returned must be read back from each of them.
    void writesThatReturnedSurviveACrashAtEveryCompactionStep() {
        // One state of the files as a crash could leave it, with the number of puts that had
        // returned by then.
        struct Shot {
            QString folder;
            int returned;
        };
        std::vector<Shot> shots;
        std::mutex shotsMutex;
        std::atomic<int> returned{0};
        const QString oldInode = m_dir->filePath(QStringLiteral("old-data-file"));
        int copies = 0;
        std::atomic<bool> linkFailed{false};
        // An empty path stands for a file that does not exist in that state. Each state gets a new
        // folder, so that it can later be opened as a box of its own.
        const auto copyState = [&](const QString &data, const QString &compaction) {
            const QString folder = m_dir->filePath(QStringLiteral("crash-%1").arg(++copies));
            QDir().mkpath(folder);
            if (!data.isEmpty()) QFile::copy(data, Box::dataFilePath(folder, QStringLiteral("b")));
            if (!compaction.isEmpty()) QFile::copy(compaction, Box::compactionFilePath(folder, QStringLiteral("b")));
            // The count is read after the files are copied. Writes are held back during this, so
            // each put counted here is already in the copied files. A put that is written but not
            // yet counted may be in them as well.
            std::lock_guard guard(shotsMutex);
            shots.push_back({folder, returned.load()});
        };
        Box::setCompactionObserver([&](const Box &box, Box::CompactionStep step) {
            const QString data = box.dataFilePath();
            const QString compaction = Box::compactionFilePath(QFileInfo(data).path(), box.name());
            switch (step) {
            case Box::CompactionStep::copied:
                // A second name for the data file before the rename replaces it.
                QFile::remove(oldInode);
                // A hard link and not a copy: it keeps the old file reachable after the rename,
                // and also shows what is still appended to it before the switch. A failure is only
                // noted here, as a failing check would just leave the observer and let the test
                // run on.
                if (::link(QFile::encodeName(data).constData(), QFile::encodeName(oldInode).constData()) != 0)
                    linkFailed = true;
                copyState(data, compaction);
                break;
            case Box::CompactionStep::switched:
                // Both files are kept: the marker in the compaction file now decides which of them
                // is the box.
                copyState(data, compaction);
                break;
            case Box::CompactionStep::synced:
                // The second state has the compaction file alone, without any data file, which is
                // the case of onlyCompactionFileBecomesTheDataFile.
                copyState(data, compaction); // not renamed
                copyState({}, compaction);   // renamed and on disk
                break;
            case Box::CompactionStep::renamed:
            case Box::CompactionStep::finished:
                // The data path already names the new file here. To show the state before the
                // rename, the old file goes back to the data name through its link and the new one
                // to the compaction name.
                copyState(oldInode, data); // the rename not yet on disk
                copyState(data, {});       // on disk
                break;
            }
        });
        // The observer is set for all boxes and refers to locals of this test, so it has to go on
        // every way out. The box is declared later and is closed first.
        const auto observerOff = qScopeGuard([] { Box::setCompactionObserver({}); });

        // With 20 live entries the 81st write brings 61 superseded ones and starts the first
        // compaction, so 400 writes leave room for more while writing goes on.
        constexpr int kKeys = 20, kWrites = 400;
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        for (int i = 0; i < kWrites; ++i) {
            box->put(QStringLiteral("k%1").arg(i % kKeys), BoxValue::integer(i));
            // Raised only after put has returned, since the promise covers those writes alone.
            returned = i + 1;
        }
        box->waitForCompaction();
        box.reset();
        // Taken off before the saved states are opened, so that these boxes cannot add new ones to
        // the list being walked.
        Box::setCompactionObserver({});
        QVERIFY(!linkFailed);
        QVERIFY(shots.size() >= 8); // at least one compaction, seen at every step (8 states)

        for (const Shot &shot : shots) {
            auto crashed = Box::open(shot.folder, QStringLiteral("b"));
            // A key counts only if its first write had returned: key k is first written by put
            // number k + 1.
            for (int k = 0; k < kKeys && k < shot.returned; ++k) {
                // The newest write to key k among those returned. With 83 returned and k = 5: (82
                // - 5) / 20 = 3, and 3 * 20 + 5 = 65; the next write to that key, 85, was still to
                // come.
                const int lastReturned = (shot.returned - 1 - k) / kKeys * kKeys + k;
                const auto value = crashed->get(QStringLiteral("k%1").arg(k));
                // A newer value is accepted too, because a put may have reached the file before it
                // was counted.
                QVERIFY2(value && value->toInteger() >= lastReturned,
                         qPrintable(QStringLiteral("%1: k%2 lost the write of %3")
                                        .arg(QFileInfo(shot.folder).fileName())
                                        .arg(k)
                                        .arg(lastReturned)));
            }
        }
        auto reopened = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(reopened->length(), kKeys);
        for (int k = 0; k < kKeys; ++k)
            QCOMPARE(reopened->get(QStringLiteral("k%1").arg(k))->toInteger(), kWrites - kKeys + k);
    }

    // Closing a box while its compaction runs waits for it or abandons it before the
    // rename; either way the box opens with every write and no compaction file is left.
    void closingWhileACompactionRunsKeepsEveryWrite() {
        for (int round = 0; round < 5; ++round) {
            int written = 0;
            {
                auto box = Box::open(m_dir->path(), QStringLiteral("c"));
                // The loop ends as soon as a compaction is seen running, and the scope then closes
                // the box in the middle of it. In the first round this takes at least 71 writes,
                // 10 alive and 61 superseded.
                while (!box->isCompacting()) {
                    box->put(QStringLiteral("k%1").arg(written % 10), BoxValue::integer(round * 1000 + written));
                    ++written;
                    // A compaction may begin and end between two looks at isCompacting; the bound
                    // keeps the loop from running forever.
                    QVERIFY(written < 10000);
                }
            }
            QVERIFY(!QFile::exists(Box::compactionFilePath(m_dir->path(), QStringLiteral("c"))));
            auto reopened = Box::open(m_dir->path(), QStringLiteral("c"));
            const int last = written - 1;
            // The last write is the one most at risk, since it was made when the compaction
            // started or shortly before.
            QCOMPARE(reopened->get(QStringLiteral("k%1").arg(last % 10))->toInteger(), round * 1000 + last);
            // The first round alone writes all ten keys, and the same box is used in each round,
            // so the length holds even if a later round stops after a few writes.
            QCOMPARE(reopened->length(), 10);
        }
    }

    void integerKeysAreKeptThroughCompaction() {
        // A frame with an integer key (never written by us) stays a live entry.
        const QByteArray intKeyFrame = handFrame(hex("0007000000"), hex("0301"));
        QVERIFY(writeBytes(dataPath("b"), intKeyFrame));
        auto box = Box::open(m_dir->path(), QStringLiteral("b"));
        QCOMPARE(box->length(), 1);
        // The list of keys has only text keys, while the length counts each live entry, so the two
        // differ here.
        QVERIFY(box->keys().isEmpty());
        box->compact();
        // Copying only what keys() lists would lose this entry; the compaction has to carry over
        // the frame itself.
        QCOMPARE(readBytes(dataPath("b")), intKeyFrame);
    }

    void secondOpenInThisProcessFails() {
        auto first = Box::open(m_dir->path(), QStringLiteral("b"));
        try {
            // The capital letter is on purpose: the name is lowered, so this is the same file and
            // must meet the same lock.
            Box::open(m_dir->path(), QStringLiteral("B"));
            QFAIL("opened twice");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::Locked);
            QVERIFY(e.message().contains(QStringLiteral("already open")));
        }
        // Closing the first box must free the name within the process as well as the lock on disk.
        first.reset();
        QVERIFY(Box::open(m_dir->path(), QStringLiteral("b")) != nullptr);
    }

    void secondOpenInAnotherProcessFails() {
        const auto openElsewhere = [&] {
            // The test program starts itself again with a special argument, so that a second
            // process really opens the box. Exit code 3 is expected while the box is held here,
            // and 0 once it is free.
            return QProcess::execute(QCoreApplication::applicationFilePath(),
                                     {QStringLiteral("--open-box"), m_dir->path(), QStringLiteral("b")});
        };
        {
            auto box = Box::open(m_dir->path(), QStringLiteral("b"));
            QCOMPARE(openElsewhere(), 3);
        }
        QCOMPARE(openElsewhere(), 0);
    }

private:
    // A pointer, so that init can make a new folder and cleanup can delete it for each run of a
    // test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The class is defined in this source file only, so other code gets the test as a plain QObject.
std::unique_ptr<QObject> makeBoxFileTest() { return std::make_unique<BoxFileTest>(); }

#include "box_file_test.moc"
