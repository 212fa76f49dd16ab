// Canonical JSON, base64url, hex, UTF-8, digests, the fixed constants and the safety code.

#include "test_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace tss;
using cryptotest::H;

namespace {
// Makes a string of one UTF-16 unit taken as it is. Decoding UTF-8 could not give an unpaired
// surrogate, because QString::fromUtf8 replaces invalid input, so the tests build such strings
// from QChar.
QString lone(char16_t unit) { return QString(QChar(unit)); }
} // namespace

// Pins the exact output of the encoding helpers, mostly by comparing with literal text or bytes.
// Qt Test runs the private slots as tests; a slot whose name ends in _data fills a table, and the
// slot of the same name without the suffix runs once per row, reading its columns with QFETCH.
// Column names and types must therefore agree between the two. The helpers report malformed input
// by throwing FormatError, except key32Of, which returns an empty optional. No state is shared
// between the tests.
class EncodingTest : public QObject {
    Q_OBJECT

private slots:
    // Keys are sorted inside nested objects and inside objects held by arrays, while array
    // elements keep their order: [3,2,1] stays as it is. A default QJsonValue is null and must be
    // written, not dropped.
    void canonicalSortsKeysAtEveryDepth() {
        QJsonObject inner;
        inner.insert(QStringLiteral("z"), 1);
        inner.insert(QStringLiteral("y"), QJsonArray{3, 2, 1});
        QJsonObject o;
        o.insert(QStringLiteral("b"), inner);
        o.insert(QStringLiteral("a"),
                 QJsonArray{QJsonObject{{QStringLiteral("d"), 1}, {QStringLiteral("c"), 2}}, QJsonValue()});
        QCOMPARE(canonical(o), QStringLiteral(R"({"a":[{"c":2,"d":1},null],"b":{"y":[3,2,1],"z":1}})"));
    }

    // The order is by plain unit value, with no locale or case folding: B is 0x42, _ is 0x5F and a
    // is 0x61. A key that is a prefix of another comes first, so a precedes aa.
    void canonicalKeyOrderIsUtf16CodeUnits() {
        QJsonObject o;
        o.insert(QStringLiteral("aa"), 4);
        o.insert(QStringLiteral("a"), 3);
        o.insert(QStringLiteral("_x"), 2);
        o.insert(QStringLiteral("B"), 1);
        QCOMPARE(canonical(o), QStringLiteral(R"({"B":1,"_x":2,"a":3,"aa":4})"));

        // A supplementary character (surrogates 0xD83D 0xDE00) sorts by its code units,
        // before U+FFFD, though its code point is larger.
        QJsonObject wide;
        wide.insert(QString(QChar(0xFFFD)), 1);
        wide.insert(QString::fromUtf8("\xF0\x9F\x98\x80"), 2);
        wide.insert(QString::fromUtf8("\xC3\xA9"), 3);
        // The first units are 0x00E9, 0xD83D and 0xFFFD, which gives the values 3, 2, 1. Sorting
        // the UTF-8 bytes instead would put EF BF BD before F0 9F 98 80 and swap the last two.
        QCOMPARE(canonicalBytes(wide), QByteArray("{\"\xC3\xA9\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBF\xBD\":1}"));
    }

    void canonicalStrings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected"); // UTF-8 of the canonical text

        QTest::newRow("escapes and accent") << (QStringLiteral("a\nb\tc\"d\\e") + QString::fromUtf8("\xC3\xA9"))
                                            << QByteArray("\"a\\nb\\tc\\\"d\\\\e\xC3\xA9\"");
        QTest::newRow("short escapes") << QStringLiteral("\b\f\r") << QByteArray(R"("\b\f\r")");
        QTest::newRow("other controls") << (QString(QChar(0)) + QChar(0x01) + QChar(0x0B) + QChar(0x1F))
                                        << QByteArray(R"("\u0000\u0001\u000b\u001f")");
        QTest::newRow("solidus and DEL as they are")
            << (QStringLiteral("a/b") + QChar(0x7F)) << QByteArray("\"a/b\x7F\"");
        QTest::newRow("lone high surrogate") << lone(0xD83D) << QByteArray(R"("\ud83d")");
        QTest::newRow("lone low surrogate") << lone(0xDE00) << QByteArray(R"("\ude00")");
        // The last unit is a high surrogate with nothing after it, so looking for its partner must
        // not read past the end of the string.
        QTest::newRow("high surrogate at the end")
            << (QStringLiteral("x") + lone(0xDBFF)) << QByteArray(R"("x\udbff")");
        QTest::newRow("valid pair as it is")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("\"\xF0\x9F\x98\x80\"");
        QTest::newRow("pair in the wrong order") << (lone(0xDE00) + lone(0xD83D)) << QByteArray(R"("\ude00\ud83d")");
        // The first 0xD83D is followed by another high surrogate, so it is escaped alone. The
        // second one pairs with 0xDE00 and comes out as four UTF-8 bytes. Skipping two units after
        // the failed match would lose that pair.
        QTest::newRow("two high surrogates then low")
            << (lone(0xD83D) + lone(0xD83D) + lone(0xDE00)) << QByteArray("\"\\ud83d\xF0\x9F\x98\x80\"");
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
    }

    void canonicalStrings() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(canonicalBytes(QJsonValue(text)), expected);
        // The same text as a key.
        QJsonObject o;
        o.insert(text, true);
        // The expected bytes already contain the quotes, so they can stand directly as the key.
        // Keys and values must go through the same escaping rules, including for the empty string.
        QCOMPARE(canonicalBytes(o), QByteArray("{") + expected + QByteArray(":true}"));
    }

    void canonicalNumbers_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << QJsonValue(0) << QStringLiteral("0");
        QTest::newRow("negative") << QJsonValue(-42) << QStringLiteral("-42");
        // This is 2^53 + 1, which a double cannot hold; passing through one would give
        // 9007199254740992. Integers must be written from their 64-bit value.
        QTest::newRow("beyond 2^53") << QJsonValue(qint64(9007199254740993LL)) << QStringLiteral("9007199254740993");
        QTest::newRow("int64 max") << QJsonValue(std::numeric_limits<qint64>::max())
                                   << QStringLiteral("9223372036854775807");
        QTest::newRow("int64 min") << QJsonValue(std::numeric_limits<qint64>::min())
                                   << QStringLiteral("-9223372036854775808");
        QTest::newRow("whole double") << QJsonValue(3.0) << QStringLiteral("3");
        // The sign of a negative zero is dropped, so that 0 and -0.0 have the same canonical text.
        QTest::newRow("negative zero") << QJsonValue(-0.0) << QStringLiteral("0");
        // The value is whole but above the int64 maximum of about 9.22e18, so it cannot be
        // converted to qint64 for printing. It is still written out in plain digits.
        QTest::newRow("whole double above int64") << QJsonValue(1e20) << QStringLiteral("100000000000000000000");
        // Plain digits end here: from 1e21 on, the exponent form is used, with an explicit plus
        // sign. This is the same limit as in JavaScript's number to string conversion.
        QTest::newRow("1e21") << QJsonValue(1e21) << QStringLiteral("1e+21");
        QTest::newRow("fraction") << QJsonValue(1.5) << QStringLiteral("1.5");
        // The shortest digits that read back as the same double are expected, not the longer
        // expansion of the stored binary value.
        QTest::newRow("one tenth") << QJsonValue(0.1) << QStringLiteral("0.1");
        QTest::newRow("negative fraction") << QJsonValue(-2.25) << QStringLiteral("-2.25");
        QTest::newRow("small") << QJsonValue(0.000001) << QStringLiteral("0.000001");
        // The lower limit of plain notation lies between this row and the one before: 0.000001 is
        // written in full, 1e-7 with an exponent that has no leading zero.
        QTest::newRow("smaller") << QJsonValue(1e-7) << QStringLiteral("1e-7");
        QTest::newRow("huge") << QJsonValue(1.5e300) << QStringLiteral("1.5e+300");
    }

    void canonicalNumbers() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(canonical(value), expected);
    }

    void canonicalScalarsAndEmpties() {
        QCOMPARE(canonical(QJsonValue()), QStringLiteral("null"));
        QCOMPARE(canonical(QJsonValue(true)), QStringLiteral("true"));
        QCOMPARE(canonical(QJsonValue(false)), QStringLiteral("false"));
        QCOMPARE(canonical(QJsonObject()), QStringLiteral("{}"));
        QCOMPARE(canonical(QJsonArray()), QStringLiteral("[]"));
    }

    void canonicalOfParsedJsonText() {
        const QJsonDocument doc = QJsonDocument::fromJson(
            R"({ "version" : 2, "b" : [ 1, 2.5, { "y" : null, "x" : true } ], "a" : "\u00e9\ud83d" })");
        QVERIFY(doc.isObject());
        QCOMPARE(canonicalBytes(doc.object()),
                 QByteArray("{\"a\":\"\xC3\xA9\\ud83d\",\"b\":[1,2.5,{\"x\":true,\"y\":null}],\"version\":2}"));
    }

    // JSON has no text for NaN, infinity or an undefined value, so canonical throws rather than
    // writing a substitute such as null. The NaN sits inside an array to show that the refusal
    // also comes from nested values.
    void canonicalRefusesValuesWithoutJsonText() {
        const QJsonArray bad{QJsonValue(std::numeric_limits<double>::quiet_NaN())};
        QVERIFY_THROWS_EXCEPTION(FormatError, canonical(bad));
        QVERIFY_THROWS_EXCEPTION(FormatError, canonical(QJsonValue(std::numeric_limits<double>::infinity())));
        QVERIFY_THROWS_EXCEPTION(FormatError, canonical(QJsonValue(QJsonValue::Undefined)));
    }

    // Unlike the canonical form, plain UTF-8 has no escape to fall back on, so a lone surrogate
    // becomes U+FFFD, the bytes EF BF BD. Text after it is kept.
    void utf8BytesReplacesLoneSurrogates() {
        QCOMPARE(utf8Bytes(QString::fromUtf8("a\xC3\xA9\xF0\x9F\x98\x80")), QByteArray("a\xC3\xA9\xF0\x9F\x98\x80"));
        QCOMPARE(utf8Bytes(lone(0xD83D) + QStringLiteral("x")), QByteArray("\xEF\xBF\xBDx"));
        QCOMPARE(utf8Bytes(QString()), QByteArray());
    }

    // Without padding, n bytes take n * 4 / 3 characters, rounded up: 32 bytes give 43, 64 give 86
    // and 12 give exactly 16.
    void b64eLengthsAndAlphabet() {
        QCOMPARE(b64e(QByteArray()), QString());
        QCOMPARE(b64e(QByteArray(32, '\x11')).size(), 43);
        QCOMPARE(b64e(QByteArray(64, '\x11')).size(), 86);
        QCOMPARE(b64e(QByteArray(12, '\x11')).size(), 16);
        // The 16 bits of fbff split into 62, 63 and 60, the last filled up with two zero bits.
        // Values 62 and 63 are where the two alphabets differ, so this input shows that - and _
        // are used.
        QCOMPARE(b64e(H("fbff")), QStringLiteral("-_8"));
        QVERIFY(!b64e(H("fbffbf")).contains(QLatin1Char('=')));
    }

    void b64dAcceptsBothAlphabets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("url alphabet") << QStringLiteral("-_8") << H("fbff");
        QTest::newRow("standard alphabet") << QStringLiteral("+/8") << H("fbff");
        QTest::newRow("standard with padding") << QStringLiteral("+/8=") << H("fbff");
        QTest::newRow("two padding") << QStringLiteral("AA==") << H("00");
        QTest::newRow("no padding needed") << QStringLiteral("AAAA") << H("000000");
        // One byte needs two padding characters, but one alone is accepted too. QQ carries 16 and
        // 16, whose first eight bits are 0x41.
        QTest::newRow("padding partly given") << QStringLiteral("QQ=") << H("41");
    }

    void b64dAcceptsBothAlphabets() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(b64d(text), bytes);
    }

    void b64dRoundTripOf32Bytes() {
        const QByteArray k = randomBytes(32);
        const QString t = b64e(k);
        QCOMPARE(t.size(), 43);
        QCOMPARE(b64d(t), k);
    }

    // A single character left over carries six bits, too few for a byte, so lengths of 1 and 5 are
    // refused. Padding may only follow the data and may not exceed what the last group needs: QUJD
    // is complete and takes none, QQ takes at most two.
    void b64dRefusesNonBase64_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("one char") << QStringLiteral("A");
        QTest::newRow("five chars") << QStringLiteral("AAAAA");
        QTest::newRow("bad char") << QStringLiteral("ab$c");
        QTest::newRow("space") << QStringLiteral("ab c");
        QTest::newRow("padding inside") << QStringLiteral("a=bc");
        QTest::newRow("only padding") << QStringLiteral("====");
        QTest::newRow("three padding") << QStringLiteral("A===");
        QTest::newRow("padding after a whole group") << QStringLiteral("QUJD=");
        QTest::newRow("surplus padding") << QStringLiteral("QQ===");
        QTest::newRow("non-ascii") << QString::fromUtf8("ab\xC3\xA9");
    }

    void b64dRefusesNonBase64() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, b64d(text));
    }

    // Both alphabets are accepted, but the decoded length must be exactly 32. Wrong lengths, bad
    // text, other JSON types and the undefined value that a missing member yields all give an
    // empty result, not an exception.
    void key32TakesOnlyThirtyTwoBytes_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("taken");
        const QByteArray k(32, '\x5a');
        QTest::newRow("base64url of 32 bytes") << QJsonValue(b64e(k)) << true;
        QTest::newRow("standard base64 of 32 bytes") << QJsonValue(QString::fromLatin1(k.toBase64())) << true;
        QTest::newRow("31 bytes") << QJsonValue(b64e(k.left(31))) << false;
        QTest::newRow("33 bytes") << QJsonValue(b64e(k + 'x')) << false;
        QTest::newRow("not base64") << QJsonValue(QStringLiteral("ab$c")) << false;
        QTest::newRow("a number") << QJsonValue(32) << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void key32TakesOnlyThirtyTwoBytes() {
        QFETCH(QJsonValue, value);
        QFETCH(bool, taken);
        const std::optional<QByteArray> key = key32Of(value);
        // This must come before the key is dereferenced. QCOMPARE leaves the function on a
        // mismatch, so the line below never reads an empty optional.
        QCOMPARE(key.has_value(), taken);
        if (taken) QCOMPARE(*key, QByteArray(32, '\x5a'));
    }

    void hex() {
        // The length is given because the data starts with a zero byte, at which a C string would
        // end.
        QCOMPARE(hexOf(QByteArray("\x00\xAB\xff", 3)), QStringLiteral("00abff"));
        QCOMPARE(fromHex(QStringLiteral("0aFFc3")), QByteArray("\x0a\xff\xc3"));
        QCOMPARE(fromHex(QString()), QByteArray());
        QVERIFY_THROWS_EXCEPTION(FormatError, fromHex(QStringLiteral("abc")));
        QVERIFY_THROWS_EXCEPTION(FormatError, fromHex(QStringLiteral("zz")));
        // A sign or a blank is often accepted by number parsers. Here both characters of a pair
        // must be hex digits, so these inputs of even length are refused.
        QVERIFY_THROWS_EXCEPTION(FormatError, fromHex(QStringLiteral("+1")));
        QVERIFY_THROWS_EXCEPTION(FormatError, fromHex(QStringLiteral("0 ")));
    }

    // The three-letter message checks the digest values themselves. sha256Hex returns lower-case
    // hex text, while sha256 and sha512 return raw bytes, hence the hexOf around the latter.
    void digests() {
        QCOMPARE(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(sha256(QByteArray()).size(), 32);
        QCOMPARE(hexOf(sha512("abc")),
                 QStringLiteral("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
    }

    // Fixes the constants byte for byte, including the closing bar of the two prefixes. The start
    // of the audit chain is tied to the text it is the digest of, so neither can change alone.
    void constants() {
        QCOMPARE(QByteArray(possessionChallengePrefix), QByteArray("bequora-poss-1|"));
        QCOMPARE(QByteArray(possessionChallengePrefix).size(), 15);
        QCOMPARE(QByteArray(safetyCodePrefix), QByteArray("bequora-safe-1|"));
        QCOMPARE(QByteArray(safetyCodePrefix).size(), 15);
        QCOMPARE(QString::fromLatin1(auditChainStart), sha256Hex("bequora-audit-v1"));
    }

    void randomBytesDiffer() {
        QCOMPARE(randomBytes(0), QByteArray());
        QCOMPARE(randomBytes(17).size(), 17);
        // Two equal draws of 32 random bytes are possible in principle, but with a chance of 1 in
        // 2^256 this does not make the test unreliable.
        QVERIFY(randomBytes(32) != randomBytes(32));
    }

    void safetyCode_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("code");
        QByteArray counting;
        for (int i = 0; i < 64; ++i) counting.append(static_cast<char>(i));
        QTest::newRow("64 counting bytes") << counting << QStringLiteral("368 914 242 121 368 830");
        // Groups are padded to three digits: the fifth is 002, which would shrink to 2 if printed
        // as a bare number. Empty input is allowed and still gives a full code.
        QTest::newRow("empty, a group with leading zeros") << QByteArray() << QStringLiteral("810 718 100 825 002 143");
    }

    void safetyCode() {
        QFETCH(QByteArray, input);
        QFETCH(QString, code);
        // The namespace is needed: inside the class, the plain name finds this test slot and not
        // the function under test.
        QCOMPARE(tss::safetyCode(input), code);
    }

    // Checks the form only: six groups of three digits with single spaces between them. Many
    // random inputs are tried because a group below 100, where padding matters, does not turn up
    // in every code.
    void safetyCodeShape() {
        const QRegularExpression shape(QStringLiteral("^\\d{3}( \\d{3}){5}$"));
        for (int i = 0; i < 200; ++i) {
            const QString code = tss::safetyCode(randomBytes(64));
            QVERIFY2(shape.match(code).hasMatch(), qPrintable(code));
        }
    }
};

// Runs the tests with a core application, so no display is needed. The moc file included after it
// is required because a Q_OBJECT class declared in a .cpp file has its meta-object code generated
// there.
QTEST_GUILESS_MAIN(EncodingTest)
#include "encoding_test.moc"
