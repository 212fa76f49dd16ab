// The byte form of values and checksums, against vectors computed independently.

#include "platform/boxstore/box_format.h"
#include "test_files.h"

#include <QTest>

using namespace platform::boxstore;
using boxtest::hex;

// Lets a BoxValue travel as a column of test data. The macro specialises a Qt template, so it has
// to stand at global scope and name the type in full.
Q_DECLARE_METATYPE(platform::boxstore::BoxValue)

class BoxFormatTest : public QObject {
    Q_OBJECT

private slots:
    void crcCheckValue() {
        QCOMPARE(format::crc32("123456789"), 0xCBF43926u);
        // With no input the register keeps its starting 0xFFFFFFFF, and the closing XOR with the
        // same number turns that into 0.
        QCOMPARE(format::crc32(""), 0u);
    }

    void crcWithStartingValue() {
        // zlib's crc32(b"hello", 0x12345678): the register starts as start ^ 0xFFFFFFFF.
        QCOMPARE(format::crc32("hello", 0x12345678u), 0x4a426069u);
        // Continuing an earlier result gives the checksum of both parts together.
        QCOMPARE(format::crc32("456789", format::crc32("123")), format::crc32("123456789"));
    }

    // The checksum folds eight bytes at a time and the rest one by one: every length
    // around those steps, every starting offset (alignment) and every split point of
    // a continued checksum must give what the bit-by-bit definition gives.
    void crcMatchesBitwiseDefinitionAtEveryLengthAndOffset() {
        // The reference works on the reflected form of the polynomial, lowest bit first, and
        // treats the start value as crc32 does, so results can be compared for a nonzero start
        // too.
        const auto bitwise = [](QByteArrayView data, quint32 start) {
            quint32 c = start ^ 0xFFFFFFFFu;
            for (char ch : data) {
                // Where char is signed, a byte of 0x80 or more would be sign-extended and flip the
                // upper 24 bits of the register as well; the cast prevents that.
                c ^= quint8(ch);
                for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            }
            return c ^ 0xFFFFFFFFu;
        };
        QByteArray bytes;
        // The factor 131 is odd, so the first 256 bytes (7, 138, 13, ...) are all different, and a
        // byte read from the wrong place changes the checksum.
        for (int i = 0; i < 300; ++i) bytes.append(char((i * 131 + 7) & 0xFF));
        for (qsizetype offset = 0; offset < 8; ++offset) {
            // Lengths up to 40 cover no to five steps of eight with each possible remainder. The
            // furthest slice ends at 7 + 40 = 47, well inside the 300 bytes.
            for (qsizetype length = 0; length <= 40; ++length) {
                const QByteArrayView part = QByteArrayView(bytes).sliced(offset, length);
                QCOMPARE(format::crc32(part, 0x5A5A5A5Au), bitwise(part, 0x5A5A5A5Au));
            }
        }
        const QByteArrayView all(bytes);
        QCOMPARE(format::crc32(all), bitwise(all, 0));
        // Thirteen shares no factor with eight, so the cuts 0, 13, ... 299 leave the first part
        // with every remainder modulo eight.
        for (qsizetype cut = 0; cut <= all.size(); cut += 13)
            QCOMPARE(format::crc32(all.sliced(cut), format::crc32(all.first(cut))), format::crc32(all));
    }

    void keyChecksumIsCrcOfSha256() {
        // CRC-32 of SHA-256 of the bytes 0..31.
        QCOMPARE(format::keyChecksum(boxtest::countingKey()), 0xbe1d6680u);
    }

    // Each value is a type byte and then its payload, with numbers stored lowest byte first. The
    // integer 3 is the double 0x4008000000000000, hence 01 and then 00 00 00 00 00 00 08 40.
    void encodeValue_data() {
        QTest::addColumn<BoxValue>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("null") << BoxValue::null() << hex("00");
        QTest::newRow("integer") << BoxValue::integer(3) << hex("010000000000000840");
        QTest::newRow("negative integer") << BoxValue::integer(-42) << hex("0100000000000045c0");
        QTest::newRow("real") << BoxValue::real(2.5) << hex("020000000000000440");
        QTest::newRow("whole real stays real") << BoxValue::real(3.0) << hex("020000000000000840");
        QTest::newRow("true") << BoxValue::boolean(true) << hex("0301");
        QTest::newRow("false") << BoxValue::boolean(false) << hex("0300");
        QTest::newRow("text") << BoxValue::text(QStringLiteral("x")) << hex("040100000078");
        // The length counts UTF-8 bytes, not characters: these six characters take 2+2+2+1+1+3 =
        // 11 bytes, hence 0b.
        QTest::newRow("unicode text") << BoxValue::text(QString::fromUtf8("Żółw ✓"))
                                      << hex("040b000000c5bbc3b3c5827720e29c93");
        QTest::newRow("byte list") << BoxValue::bytes(hex("007fff")) << hex("0503000000007fff");
        // A list whose items share one kind names that kind once in its own type byte, so the
        // items follow the count without type bytes.
        QTest::newRow("integer list") << BoxValue::list({BoxValue::integer(1), BoxValue::integer(2)})
                                      << hex("0602000000000000000000f03f0000000000000040");
        QTest::newRow("real list") << BoxValue::list({BoxValue::real(0.5), BoxValue::real(1.0)})
                                   << hex("0702000000000000000000e03f000000000000f03f");
        QTest::newRow("bool list") << BoxValue::list({BoxValue::boolean(true), BoxValue::boolean(false)})
                                   << hex("08020000000100");
        QTest::newRow("text list") << BoxValue::list({BoxValue::text("a"), BoxValue::text("bc")})
                                   << hex("09020000000100000061020000006263");
        QTest::newRow("mixed list") << BoxValue::list({BoxValue::integer(1), BoxValue::text("a")})
                                    << hex("0a0200000001000000000000f03f040100000061");
        // Integers and reals together need the general form, with a type byte for each item: in a
        // list of reals the 1 would lose its kind.
        QTest::newRow("integers and reals") << BoxValue::list({BoxValue::integer(1), BoxValue::real(1.5)})
                                            << hex("0a0200000001000000000000f03f02000000000000f83f");
        QTest::newRow("list with null") << BoxValue::list({BoxValue::text("a"), BoxValue::null()})
                                        << hex("0a0200000004010000006100");
        // An empty list has no item to take a kind from, so it gets the general type 0a.
        QTest::newRow("empty list") << BoxValue::list({}) << hex("0a00000000");
        QTest::newRow("nested list") << BoxValue::list({BoxValue::list({BoxValue::integer(7)})})
                                     << hex("0a0100000006010000000000000000001c40");
        // A map holds the number of pairs, then key and value in turn. Its keys are encoded as
        // ordinary values, with a four-byte length for text, unlike the key of a frame.
        QTest::newRow("map") << BoxValue::map({{BoxValue::text("a"), BoxValue::integer(1)},
                                               {BoxValue::integer(2), BoxValue::list({BoxValue::text("z")})}})
                             << hex("0b0200000004010000006101000000000000f03f0100000000000000400901000000010000007a");
    }

    void encodeValue() {
        QFETCH(BoxValue, value);
        QFETCH(QByteArray, bytes);
        QCOMPARE(format::encodeValue(value).toHex(), bytes.toHex());
        // A frame encoded in place is the frame of the encoded value.
        const QByteArray key = format::encodeTextKey(QStringLiteral("key"));
        QCOMPARE(format::buildValueFrame(key, value, 0x1234u).toHex(), format::buildFrame(key, bytes, 0x1234u).toHex());
        // Decoding gives the same value of the same kind back.
        const BoxValue decoded = format::decodeValue(bytes);
        // The kind is compared on its own, so a whole real decoded as an integer fails whatever
        // operator== makes of 3 and 3.0.
        QCOMPARE(int(decoded.kind()), int(value.kind()));
        QVERIFY(decoded == value);
    }

    // Texts go into a box in pieces of 16,384 characters: the bytes are toUtf8's, also
    // for a surrogate pair or a lone surrogate where one piece ends.
    void utf8InPiecesIsToUtf8_data() {
        QTest::addColumn<QString>("text");
        // One character short of a piece: whatever is appended first takes the last place of the
        // first piece, and the next character begins the second.
        const QString filler(16383, QLatin1Char('a'));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("empty") << QString();
        QTest::newRow("unicode") << QString::fromUtf8("Żółw ✓ 秘密") + emoji;
        QTest::newRow("a pair across the first end") << filler + emoji + QStringLiteral("b");
        QTest::newRow("a lone high surrogate at the end") << filler + QChar(0xD800) + QStringLiteral("b");
        QTest::newRow("a lone low surrogate after the end") << filler + QStringLiteral("b") + QChar(0xDC00);
        // Here the text is exactly 16,384 characters long, so no second piece follows that could
        // complete the pair.
        QTest::newRow("text ending in a high surrogate") << filler + QChar(0xD83D);
        QString mixed;
        for (int i = 0; i < 20000; ++i) mixed += i % 7 == 0 ? emoji : QString::fromUtf8("żx");
        QTest::newRow("several pieces") << mixed;
    }
    void utf8InPiecesIsToUtf8() {
        QFETCH(QString, text);
        QCOMPARE(format::utf8Of(text), text.toUtf8());
        QByteArray framed = hex("04");
        format::putU32(framed, quint32(text.toUtf8().size()));
        QCOMPARE(format::encodeValue(BoxValue::text(text)), framed + text.toUtf8());
    }

    void decodeRefusesMalformedValues_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("type 12") << hex("0c");
        QTest::newRow("type 255") << hex("ff00");
        QTest::newRow("short integer") << hex("01000000");
        QTest::newRow("text longer than its frame") << hex("04050000007878");
        QTest::newRow("bytes left over") << hex("0301ff");
        // The count claims 4,294,967,295 numbers and none follow. This has to end in a BoxError,
        // not in a failed allocation of that size.
        QTest::newRow("huge list count") << hex("06ffffffff");
        QTest::newRow("unknown type inside a list") << hex("0a010000000d");
        // The eight bytes are the double 0x7FF0000000000000, positive infinity.
        QTest::newRow("integer that is not finite") << hex("01000000000000f07f");
    }

    void decodeRefusesMalformedValues() {
        QFETCH(QByteArray, bytes);
        try {
            format::decodeValue(bytes);
            QFAIL("decoding succeeded");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::Corrupt);
        }
    }

    void textKeyLimit() {
        QCOMPARE(format::encodeTextKey(QStringLiteral("user")).toHex(), hex("010475736572").toHex());
        // A text key is a type byte, a single length byte and the text: 1 + 1 + 255 = 257. A
        // length of 256 no longer fits into that byte.
        QCOMPARE(format::encodeTextKey(QString(255, QLatin1Char('k'))).size(), 257);
        QVERIFY_THROWS_EXCEPTION(BoxError, format::encodeTextKey(QString(256, QLatin1Char('k'))));
    }

    void cipherRefusesKeysOfOtherSizes_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("0") << 0;
        QTest::newRow("31") << 31;
        QTest::newRow("33") << 33;
    }

    void cipherRefusesKeysOfOtherSizes() {
        QFETCH(int, size);
        try {
            BoxCipher cipher(QByteArray(size, 'k'));
            QFAIL("key accepted");
        } catch (const BoxError &e) {
            QCOMPARE(e.kind(), BoxError::Kind::InvalidKey);
        }
    }

    void cipherRoundTripWithFreshIv() {
        BoxCipher cipher(boxtest::countingKey());
        const QByteArray plain = hex("040100000078");
        const QByteArray a = cipher.encrypt(plain);
        const QByteArray b = cipher.encrypt(plain);
        // The IV takes 16 bytes, and the six bytes of the value are padded to one block of 16.
        QCOMPARE(a.size(), 16 + 16);
        QVERIFY(a.first(16) != b.first(16));
        QCOMPARE(cipher.decrypt(a), plain);
        QCOMPARE(cipher.decrypt(b), plain);
        // Exactly one block of padding when the value fills whole blocks.
        QCOMPARE(cipher.encrypt(QByteArray(16, 'a')).size(), 16 + 32);
    }

    void cipherRefusesBadParts_data() {
        QTest::addColumn<QByteArray>("part");
        // Padding gives even an empty value one block, so a part that ends after the IV cannot
        // come from encrypt().
        QTest::newRow("IV only") << QByteArray(16, 'i');
        QTest::newRow("not whole blocks") << QByteArray(16 + 20, 'i');
    }

    void cipherRefusesBadParts() {
        QFETCH(QByteArray, part);
        BoxCipher cipher(boxtest::countingKey());
        QVERIFY_THROWS_EXCEPTION(BoxError, cipher.decrypt(part));
    }
};

// The class is defined in this .cpp alone, so a caller elsewhere obtains the test through this
// function.
std::unique_ptr<QObject> makeBoxFormatTest() { return std::make_unique<BoxFormatTest>(); }

#include "box_format_test.moc"
