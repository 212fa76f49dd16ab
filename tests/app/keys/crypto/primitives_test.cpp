// Ed25519, X25519, HKDF and AES-256-GCM against published vectors; document signatures;
// sealing to a device.

#include "test_util.h"

#include <QJsonArray>
#include <QTest>

using namespace tss;
using cryptotest::H;

namespace {

// RFC 8032 section 7.1, TEST 1024: the 1023-byte message.
const char rfc8032Test1024Message[] =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
    "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
    "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
    "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
    "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
    "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
    "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
    "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
    "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
    "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
    "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
    "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
    "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
    "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
    "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
    "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
    "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
    "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
    "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
    "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
    "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
    "c60c905c15fc910840b94c00a0b9d0";

// A member that is absent or not a string reaches fromHex as an empty string, since
// QJsonValue::toString() gives one for any other type. A misspelt name therefore shows up as a
// failing vector and not as an error here.
QByteArray hexMember(const QJsonObject &o, const char *name) {
    return fromHex(o.value(QLatin1String(name)).toString());
}

// Every test case of the Wycheproof file, with its group.
template <typename F>
void forEachCase(const QJsonObject &file, F &&f) {
    // A missing or misspelt testGroups or tests member turns into an empty array, so f is not
    // called at all and nothing fails here. The callers guard against that with counters they
    // compare after the walk. A return inside f ends one case only, and the walk goes on with the
    // next.
    for (const QJsonValue &g : file.value(QStringLiteral("testGroups")).toArray()) {
        const QJsonObject group = g.toObject();
        for (const QJsonValue &t : group.value(QStringLiteral("tests")).toArray()) f(group, t.toObject());
    }
}

// Names the failing vector in the QVERIFY2 messages, because one slot runs through a whole file
// and Qt would otherwise report the same source line for every case.
QString caseName(const QJsonObject &t) {
    return QStringLiteral("tcId %1 (%2)")
        .arg(t.value(QStringLiteral("tcId")).toInt())
        .arg(t.value(QStringLiteral("comment")).toString());
}

// Gives an empty string when the member is absent. The callers compare with each result word they
// know and fail on anything else, so a new word in the vectors is noticed.
QString resultOf(const QJsonObject &t) { return t.value(QStringLiteral("result")).toString(); }

} // namespace

// Checks the primitives from the bottom up: signatures, key agreement, key derivation and
// authenticated encryption against fixed vectors first, then the document signatures and the
// sealing built from them. Qt Test runs the private slots in declaration order, and a slot named
// with _data fills the rows for the slot of the same name. The class has no fields and each
// sealing test makes its own keys, so a slot can be run alone. Failures are tested by type,
// because callers tell malformed input, wrong arguments and failed authentication apart.
class PrimitivesTest : public QObject {
    Q_OBJECT

private slots:
    // ---- Ed25519 ---------------------------------------------------------------

    void rfc8032_data() {
        // The column names and types here have to match the QFETCH lines of rfc8032(); Qt checks
        // them only when the test runs.
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        // The empty message is a vector of its own: signing and verifying must work on zero bytes.
        QTest::newRow("TEST 1") << H("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
                                << H("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a") << QByteArray()
                                << H("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc"
                                     "61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("TEST 2") << H("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
                                << H("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c") << H("72")
                                << H("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e4"
                                     "58f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QTest::newRow("TEST 3") << H("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7")
                                << H("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025") << H("af82")
                                << H("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290a"
                                     "e67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
        QTest::newRow("TEST 1024") << H("f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5")
                                   << H("278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e")
                                   << H(rfc8032Test1024Message)
                                   << H("0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f"
                                        "4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03");
        QTest::newRow("TEST SHA(abc)") << H("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42")
                                       << H("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf")
                                       << H("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a27"
                                            "4fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")
                                       << H("dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac"
                                            "90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704");
    }

    void rfc8032() {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        // The message is pasted in as many string pieces. 1023 bytes are 2046 hex digits, so a
        // lost or doubled piece is reported here as a wrong size and not as a puzzling signature
        // mismatch below.
        if (QByteArray(QTest::currentDataTag()) == "TEST 1024") QCOMPARE(message.size(), 1023);
        const EdKeys keys = EdKeys::fromSeed(secret);
        QCOMPARE(keys.pub, publicKey);
        // Ed25519 derives its nonce from the seed and the message, so the same input gives the
        // same 64 bytes each time and the signature can be compared exactly.
        QCOMPARE(keys.signBytes(message), signature);
        QVERIFY(edVerify(publicKey, message, signature));
        // A byte is appended, not flipped, because the message of TEST 1 is empty and has no byte
        // to change.
        QByteArray otherMessage = message + QByteArray(1, 'x');
        QVERIFY(!edVerify(publicKey, otherMessage, signature));
        QByteArray bent = signature;
        // Byte 10 lies in the first 32 bytes of the signature, the encoded point R; the scalar
        // half stays as it was.
        bent[10] = static_cast<char>(bent[10] ^ 0x01);
        QVERIFY(!edVerify(publicKey, message, bent));
    }

    // Runs each vector through edVerify and compares the answer with the listed result, then gives
    // the rejected ones to verifySig as well. A failing check inside the lambda returns from the
    // lambda only, so the remaining cases still run while the slot is already marked as failed.
    void wycheproofEd25519() {
        LOAD_VECTOR_FILE(file, QStringLiteral("wycheproof/ed25519_test.json"));
        int valid = 0, invalid = 0;
        // None of the vectors signs this document, so false is the right answer whatever else is
        // wrong with the key or the signature. What the check adds is malformed keys and
        // signatures passing through the base64url and document layer.
        const QJsonObject doc{{QStringLiteral("typ"), QStringLiteral("bequora-share")}, {QStringLiteral("k"), 2}};
        forEachCase(file, [&](const QJsonObject &group, const QJsonObject &t) {
            const QByteArray pk = hexMember(group.value(QStringLiteral("publicKey")).toObject(), "pk");
            const QByteArray msg = hexMember(t, "msg");
            const QByteArray sig = hexMember(t, "sig");
            const QString result = resultOf(t);
            // Only two words are accepted. Any other result would otherwise fall into the else
            // branch and be counted as invalid.
            QVERIFY2(result == QLatin1String("valid") || result == QLatin1String("invalid"), qPrintable(caseName(t)));
            const bool want = result == QLatin1String("valid");
            QVERIFY2(edVerify(pk, msg, sig) == want, qPrintable(caseName(t)));
            if (want) {
                ++valid;
            } else {
                ++invalid;
                // The document check gives false for the same key and signature and never throws.
                QVERIFY2(!verifySig(pk, doc, b64e(sig)), qPrintable(caseName(t)));
            }
        });
        // Shows that the walk reached each case: a misread group would leave the sum below the
        // number the file states.
        QCOMPARE(valid + invalid, file.value(QStringLiteral("numberOfTests")).toInt());
        // Without at least one rejected case, an edVerify that accepts everything could pass.
        QVERIFY(invalid > 0);
    }

    // ---- document signatures ---------------------------------------------------

    void signedDocumentVerifiesOnlyAsSigned() {
        const EdKeys keys = EdKeys::fromSeed(randomBytes(32));
        // The members cover the kinds of value the canonical form has to handle: strings,
        // integers, a nested object, an array, a non-ASCII letter and, at the end of note, a high
        // surrogate without its partner. That last one has no valid UTF-8 form, so signing and
        // verifying must agree on the bytes they use for it.
        QJsonObject doc{
            {QStringLiteral("typ"), QStringLiteral("bequora-share")},
            {QStringLiteral("version"), 1},
            {QStringLiteral("index"), 2},
            {QStringLiteral("terms"), QJsonObject{{QStringLiteral("purpose"), QStringLiteral("release")},
                                                  {QStringLiteral("reasons"), QJsonArray{QStringLiteral("death")}}}},
            {QStringLiteral("note"), QString::fromUtf8("caf\xC3\xA9 ") + QChar(0xD83D)},
        };
        const QString sig = keys.sign(doc);
        // 64 bytes in unpadded base64url: 63 bytes make 21 groups of four characters, 84 in all,
        // and the last byte takes two more, which gives 86.
        QCOMPARE(sig.size(), 86);
        QVERIFY(verifySig(keys.pub, doc, sig));
        // Ties sign() to its parts: it is signBytes() over canonicalBytes(), written as base64url.
        // A change to the canonical form would make signatures that already exist fail, even
        // though signing and verifying anew would still agree.
        QCOMPARE(b64d(sig), keys.signBytes(canonicalBytes(doc)));

        // Member order does not matter: the same members inserted the other way round.
        QJsonObject reordered;
        const QStringList keysInOrder = doc.keys();
        // Walks the names from last to first, so the copy is built in the opposite order while
        // holding equal members.
        for (auto it = keysInOrder.crbegin(); it != keysInOrder.crend(); ++it) reordered.insert(*it, doc.value(*it));
        QVERIFY(verifySig(keys.pub, reordered, sig));

        // Every member is covered.
        for (const QString &k : doc.keys()) {
            QJsonObject changed = doc;
            changed.insert(k, QStringLiteral("changed"));
            QVERIFY2(!verifySig(keys.pub, changed, sig), qPrintable(k));
            QJsonObject removed = doc;
            removed.remove(k);
            QVERIFY2(!verifySig(keys.pub, removed, sig), qPrintable(k));
        }
        // Changes only the length of an array two levels down and keeps purpose as it was, so the
        // signature has to cover nested values and not just the top level.
        QJsonObject nested = doc;
        nested.insert(QStringLiteral("terms"),
                      QJsonObject{{QStringLiteral("purpose"), QStringLiteral("release")},
                                  {QStringLiteral("reasons"),
                                   QJsonArray{QStringLiteral("death"), QStringLiteral("incapacity")}}});
        QVERIFY(!verifySig(keys.pub, nested, sig));
        // A member the signer never saw breaks the signature. It is not ignored, even with the
        // value 0.
        QJsonObject added = doc;
        added.insert(QStringLiteral("extra"), 0);
        QVERIFY(!verifySig(keys.pub, added, sig));
        // verifySig takes the document exactly as given and does not drop a sig member. A caller
        // that stores the signature inside the document has to remove it before the check.
        QJsonObject withSig = doc;
        withSig.insert(QStringLiteral("sig"), sig);
        QVERIFY(!verifySig(keys.pub, withSig, sig));
        // Another key.
        QVERIFY(!verifySig(EdKeys::fromSeed(randomBytes(32)).pub, doc, sig));
    }

    // Bad input of any kind here has to come back as false. An exception would fail the slot,
    // because nothing catches it, and callers could no longer treat verifySig as a plain yes or
    // no.
    void verifySigGivesFalseOnBadInput() {
        const EdKeys keys = EdKeys::fromSeed(randomBytes(32));
        const QJsonObject doc{{QStringLiteral("a"), 1}};
        const QString sig = keys.sign(doc);
        QVERIFY(!verifySig(keys.pub, doc, QStringLiteral("not base64url!")));
        QVERIFY(!verifySig(keys.pub.left(31), doc, sig));
        QVERIFY(!verifySig(QByteArray(), doc, sig));
        // 85 characters are 21 full groups and one left over, which no whole number of bytes
        // encodes to.
        QVERIFY(!verifySig(keys.pub, doc, sig.left(85)));
        // This is well-formed base64url of 65 bytes whose first 64 are the right signature, so
        // only an exact length check can refuse it.
        QVERIFY(!verifySig(keys.pub, doc, b64e(b64d(sig) + QByteArray(1, '\0'))));
        QVERIFY(!verifySig(keys.pub, doc, QString()));
        QJsonObject nan = doc;
        // JSON has no form for NaN. The document cannot match what was signed, and verifySig must
        // still answer false without letting a failure out.
        nan.insert(QStringLiteral("n"), std::numeric_limits<double>::quiet_NaN());
        QVERIFY(!verifySig(keys.pub, nan, sig));
    }

    void seedsOfTheWrongLengthAreRefused() {
        // One seed is a byte short and the other a byte long, so neither padding nor cutting to 32
        // bytes would pass.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, EdKeys::fromSeed(QByteArray(31, 'a')));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, XKeys::fromSeed(QByteArray(33, 'a')));
    }

    // ---- X25519 ----------------------------------------------------------------

    void rfc7748Section52() {
        // The scalar comes first and the u-coordinate second. This scalar is not clamped: its
        // first byte 0xa5 has low bits 101, which X25519 clears, so the expected result is reached
        // only if x25519 clamps by itself.
        QCOMPARE(x25519(H("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                        H("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")),
                 H("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
        // The last byte of this u is 0x93, so its top bit is set. X25519 ignores that bit, and an
        // implementation that kept it would give another result.
        QCOMPARE(x25519(H("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                        H("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")),
                 H("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"));
        // The iterated vectors: k = u = 9, then k, u = X25519(k, u), k.
        QByteArray k = H("0900000000000000000000000000000000000000000000000000000000000000");
        QByteArray u = k;
        for (int i = 1; i <= 1000; ++i) {
            const QByteArray next = x25519(k, u);
            // u has to take the old k before k is overwritten. Swapping these two lines would feed
            // the new value in twice.
            u = k;
            k = next;
            if (i == 1) QCOMPARE(k, H("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
        // After 1000 rounds an error in a single step has spread through the value, so rare carry
        // mistakes that the two vectors above miss can show up here.
        QCOMPARE(k, H("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
    }

    void rfc7748Section61() {
        // XKeys keeps the 32 seed bytes as the private key itself, with no hashing. That is why
        // seed can go straight into x25519 below, unlike an Ed25519 seed.
        const XKeys alice = XKeys::fromSeed(H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
        const XKeys bob = XKeys::fromSeed(H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
        QCOMPARE(alice.pub, H("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(bob.pub, H("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
        const QByteArray shared = H("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        // Both directions must meet in the same secret; sealing relies on this, since sender and
        // holder each compute it from their own private half.
        QCOMPARE(x25519(alice.seed, bob.pub), shared);
        QCOMPARE(x25519(bob.seed, alice.pub), shared);
    }

    // "valid" cases must give the listed secret. "acceptable" cases (twist points,
    // non-canonical or small-order public keys) give the listed secret too, except
    // those whose secret is all zeros: the key agreement refuses them (CryptoError),
    // so nothing is ever keyed from a secret that a small-order key forced.
    void wycheproofX25519() {
        LOAD_VECTOR_FILE(file, QStringLiteral("wycheproof/x25519_test.json"));
        const QByteArray zeros(32, '\0');
        int refused = 0, count = 0;
        forEachCase(file, [&](const QJsonObject &, const QJsonObject &t) {
            // Counted before any check that can return from the lambda, so a failing case does not
            // also upset the total below.
            ++count;
            const QByteArray priv = hexMember(t, "private");
            const QByteArray pub = hexMember(t, "public");
            const QByteArray shared = hexMember(t, "shared");
            const QString result = resultOf(t);
            if (result == QLatin1String("valid")) {
                QVERIFY2(x25519(priv, pub) == shared, qPrintable(caseName(t)));
            } else {
                QVERIFY2(result == QLatin1String("acceptable"), qPrintable(caseName(t)));
                if (shared == zeros) {
                    // failureOf gives the message of the failure, or "<no failure>" when the call
                    // went through. It is used here with QVERIFY2 so that the report names the
                    // case.
                    QVERIFY2(cryptotest::failureOf<CryptoError>([&] { x25519(priv, pub); }) !=
                                 QLatin1String("<no failure>"),
                             qPrintable(caseName(t)));
                    ++refused;
                } else {
                    QVERIFY2(x25519(priv, pub) == shared, qPrintable(caseName(t)));
                }
            }
        });
        QCOMPARE(count, file.value(QStringLiteral("numberOfTests")).toInt());
        // Makes sure that the branch for all-zero secrets was really taken.
        QVERIFY(refused > 0);
        // A public key of the wrong length is a FormatError, while a seed of the wrong length is
        // an ArgumentError: the one is data received from a peer, the other is given by the
        // caller.
        QVERIFY_THROWS_EXCEPTION(FormatError, x25519(QByteArray(32, 'a'), QByteArray(31, 'b')));
    }

    // ---- HKDF ------------------------------------------------------------------

    void rfc5869_data() {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        // The output is 42 bytes, so the expansion needs a second 32-byte block and uses 10 bytes
        // of it.
        QTest::newRow("test case 1")
            << H("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b") << H("000102030405060708090a0b0c")
            << H("f0f1f2f3f4f5f6f7f8f9")
            << H("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        // The output is 82 bytes: 32 + 32 + 18, three rounds of the expansion, each fed with the
        // block before it.
        QTest::newRow("test case 2")
            << H("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
                 "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f")
            << H("606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
                 "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf")
            << H("b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
                 "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
            << H("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
                 "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
        // Salt and info are both empty. HKDF then uses a salt of 32 zero bytes, which HMAC treats
        // the same as an empty key.
        QTest::newRow("test case 3")
            << H("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b") << QByteArray() << QByteArray()
            << H("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }

    void rfc5869() {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // With no size given, hkdf returns 32 bytes. HKDF output of a shorter length is a prefix
        // of the longer one, so the first 32 bytes of the listed output are the right answer.
        QCOMPARE(hkdf(ikm, salt, info), okm.left(32));
        QCOMPARE(hkdf(ikm, salt, info, static_cast<int>(okm.size())), okm);
    }

    // Valid cases must give the listed output and invalid ones must be refused with ArgumentError.
    // HKDF with SHA-256 yields at most 255 blocks of 32 bytes, 8160 in all, so a size above that
    // has to fail and must not be cut short.
    void wycheproofHkdf() {
        LOAD_VECTOR_FILE(file, QStringLiteral("wycheproof/hkdf_sha256_test.json"));
        int count = 0;
        forEachCase(file, [&](const QJsonObject &, const QJsonObject &t) {
            ++count;
            const QByteArray ikm = hexMember(t, "ikm"), salt = hexMember(t, "salt"), info = hexMember(t, "info");
            const int size = t.value(QStringLiteral("size")).toInt();
            if (resultOf(t) == QLatin1String("valid")) {
                QVERIFY2(hkdf(ikm, salt, info, size) == hexMember(t, "okm"), qPrintable(caseName(t)));
                // Pins the default size for each input as well, because the sealing code below
                // leaves the size out and needs a 32-byte key.
                QVERIFY2(hkdf(ikm, salt, info) == hkdf(ikm, salt, info, 32), qPrintable(caseName(t)));
            } else {
                QVERIFY2(resultOf(t) == QLatin1String("invalid"), qPrintable(caseName(t)));
                QVERIFY2(cryptotest::failureOf<ArgumentError>([&] { hkdf(ikm, salt, info, size); }) !=
                             QLatin1String("<no failure>"),
                         qPrintable(caseName(t)));
            }
        });
        QCOMPARE(count, file.value(QStringLiteral("numberOfTests")).toInt());
    }

    // ---- AES-256-GCM -----------------------------------------------------------

    void wycheproofAesGcm() {
        LOAD_VECTOR_FILE(file, QStringLiteral("wycheproof/aes_gcm_test.json"));
        int valid = 0, invalid = 0;
        forEachCase(file, [&](const QJsonObject &group, const QJsonObject &t) {
            // Keeps the groups with a 32-byte key, a 12-byte nonce and a 16-byte tag, the only
            // sizes the envelope has. The return skips just this case, and since skipped cases are
            // not counted, the totals are not compared with numberOfTests.
            if (group.value(QStringLiteral("keySize")).toInt() != 256 ||
                group.value(QStringLiteral("ivSize")).toInt() != 96 ||
                group.value(QStringLiteral("tagSize")).toInt() != 128)
                return;
            const QByteArray key = hexMember(t, "key"), iv = hexMember(t, "iv"), aad = hexMember(t, "aad");
            const QByteArray msg = hexMember(t, "msg");
            // The envelope is nonce, ciphertext and tag joined without lengths. It can be split
            // again because the first 12 and the last 16 bytes are fixed.
            const QByteArray envelope = iv + hexMember(t, "ct") + hexMember(t, "tag");
            if (resultOf(t) == QLatin1String("valid")) {
                ++valid;
                // aeadEncryptBytes takes the nonce from the caller, so its result can be compared
                // byte for byte. aeadEncrypt picks its own and can only be tested by opening the
                // result.
                QVERIFY2(aeadEncryptBytes(key, iv, msg, aad) == envelope, qPrintable(caseName(t)));
                QVERIFY2(aeadDecryptBytes(key, envelope, aad) == msg, qPrintable(caseName(t)));
                QVERIFY2(aeadDecrypt(key, b64e(envelope), aad) == msg, qPrintable(caseName(t)));
            } else {
                ++invalid;
                QVERIFY2(resultOf(t) == QLatin1String("invalid"), qPrintable(caseName(t)));
                QVERIFY2(cryptotest::failureOf<AuthenticationError>([&] { aeadDecryptBytes(key, envelope, aad); }) !=
                             QLatin1String("<no failure>"),
                         qPrintable(caseName(t)));
            }
        });
        // The filter above could leave nothing to test, so both kinds must have turned up at least
        // once.
        QVERIFY(valid > 0);
        QVERIFY(invalid > 0);
    }

    void aeadEnvelope() {
        const QByteArray key = randomBytes(32);
        const QString env = aeadEncrypt(key, "hello", "aad");
        // 33 bytes: a 12-byte nonce, the 5 bytes of "hello" and a 16-byte tag. GCM adds no
        // padding.
        QCOMPARE(b64d(env).size(), 12 + 5 + 16);
        QCOMPARE(aeadDecrypt(key, env, "aad"), QByteArray("hello"));
        QVERIFY(aeadEncrypt(key, "hello", "aad") != env); // a fresh nonce each time
        QVERIFY_THROWS_EXCEPTION(AuthenticationError, aeadDecrypt(key, env, "other"));
        QVERIFY_THROWS_EXCEPTION(AuthenticationError, aeadDecrypt(randomBytes(32), env, "aad"));
        QByteArray flipped = b64d(env);
        // The last byte belongs to the tag. The ciphertext is intact here, and the envelope must
        // be refused all the same.
        flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 0x01);
        QVERIFY_THROWS_EXCEPTION(AuthenticationError, aeadDecrypt(key, b64e(flipped), "aad"));
        // 27 is one byte below 12 + 16, the size of an envelope with empty plaintext. Such input
        // cannot be split, so it is a FormatError and not a failed authentication.
        QVERIFY_THROWS_EXCEPTION(FormatError, aeadDecryptBytes(key, QByteArray(27, '\0'), "aad"));
        // 16 bytes would be a proper AES-128 key. It has to be refused, or a short key would
        // silently select the weaker cipher.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, aeadEncrypt(QByteArray(16, 'k'), "x", "aad"));
    }

    // ---- sealing ---------------------------------------------------------------

    void sealOpensWithTheRightKeyAndContext() {
        const XKeys holder = XKeys::generate();
        const QString ctx = QStringLiteral("share|ks-1|1|2");
        const QByteArray plaintext = "{\"typ\":\"bequora-share\"}";
        const QJsonObject item = seal(holder.pub, plaintext, ctx);
        // The context travels with the item in clear text. It is there for the reader's
        // information; unseal gets the context from its caller.
        QCOMPARE(item.value(QStringLiteral("ctx")).toString(), ctx);
        QCOMPARE(b64d(item.value(QStringLiteral("epk")).toString()).size(), 32);
        QCOMPARE(unseal(holder, item, ctx), plaintext);

        // The key, salt, info and associated data are exactly the documented ones.
        const QByteArray e = b64d(item.value(QStringLiteral("epk")).toString());
        // Opens the item by hand: the holder's seed and epk give the shared secret, the salt is
        // epk followed by the holder's public key, and the info is the fixed prefix followed by
        // the context. A change to any of these on both sides would pass a plain round trip, yet
        // items sealed earlier would no longer open.
        const QByteArray k =
            hkdf(x25519(holder.seed, e), e + holder.pub, QByteArray("kestrune-seal-v1|") + utf8Bytes(ctx));
        QCOMPARE(aeadDecrypt(k, item.value(QStringLiteral("ct")).toString(), utf8Bytes(ctx)), plaintext);
    }

    // Each seal makes a new ephemeral key pair, so even equal plaintext, holder and context give
    // another epk, another derived key and another ciphertext. Both items still open, as
    // everything the holder needs is in the item.
    void sealTwiceGivesDifferentItems() {
        const XKeys holder = XKeys::generate();
        const QJsonObject a = seal(holder.pub, "same", QStringLiteral("c"));
        const QJsonObject b = seal(holder.pub, "same", QStringLiteral("c"));
        QVERIFY(a.value(QStringLiteral("epk")) != b.value(QStringLiteral("epk")));
        QVERIFY(a.value(QStringLiteral("ct")) != b.value(QStringLiteral("ct")));
        QCOMPARE(unseal(holder, a, QStringLiteral("c")), QByteArray("same"));
        QCOMPARE(unseal(holder, b, QStringLiteral("c")), QByteArray("same"));
    }

    void sealRefusesAnotherContextOrKey_data() {
        QTest::addColumn<QString>("openContext");
        QTest::addColumn<bool>("otherKey");
        // The item is sealed for share|ks-1|1|2. This row and the next each change one number, so
        // two contexts that differ in one digit must count as different.
        QTest::newRow("share context of index 3") << QStringLiteral("share|ks-1|1|3") << false;
        QTest::newRow("share context of version 2") << QStringLiteral("share|ks-1|2|2") << false;
        QTest::newRow("release context") << QStringLiteral("release|req-9|2") << false;
        // Leaving the context out is a mismatch like any other and does not switch the check off.
        QTest::newRow("empty context") << QString() << false;
        // The context is the right one in this row, so the refusal can only come from the key.
        QTest::newRow("another key") << QStringLiteral("share|ks-1|1|2") << true;
    }

    void sealRefusesAnotherContextOrKey() {
        QFETCH(QString, openContext);
        QFETCH(bool, otherKey);
        const XKeys holder = XKeys::generate();
        const QJsonObject item = seal(holder.pub, "secret", QStringLiteral("share|ks-1|1|2"));
        const XKeys opener = otherKey ? XKeys::generate() : holder;
        // A wrong key and a wrong context give the same kind of failure. The context goes into
        // both the derived key and the associated data, so the tag check fails and does not tell
        // which input was wrong.
        QVERIFY_THROWS_EXCEPTION(AuthenticationError, unseal(opener, item, openContext));
    }

    void sealCtxMemberIsNotRead() {
        const XKeys holder = XKeys::generate();
        QJsonObject item = seal(holder.pub, "v", QStringLiteral("release|r|1"));
        // Alters the copy of the context inside the item and leaves epk and ct alone.
        item.insert(QStringLiteral("ctx"), QStringLiteral("release|r|2"));
        // The item still opens with the context it was sealed for, so the altered member had no
        // influence.
        QCOMPARE(unseal(holder, item, QStringLiteral("release|r|1")), QByteArray("v"));
        // Taking the context from the item itself fails, since it now names another release.
        // Callers have to build the context from what they expect and not from what they received.
        QVERIFY_THROWS_EXCEPTION(AuthenticationError,
                                 unseal(holder, item, item.value(QStringLiteral("ctx")).toString()));
    }

    void sealRefusesEveryChangedByte() {
        const XKeys holder = XKeys::generate();
        const QString ctx = QStringLiteral("refresh-delta|p|1|2");
        const QJsonObject item = seal(holder.pub, "0123456789", ctx);
        const QByteArray ct = b64d(item.value(QStringLiteral("ct")).toString());
        // ct decodes to 12 + 10 + 16 = 38 bytes. Bytes 0 to 11 are the nonce, 12 to 21 the
        // ciphertext and 22 to 37 the tag, and a flipped bit in any of them must be noticed.
        for (int i = 0; i < ct.size(); ++i) {
            QByteArray changed = ct;
            changed[i] = static_cast<char>(changed[i] ^ 0x80);
            QJsonObject bad = item;
            bad.insert(QStringLiteral("ct"), b64e(changed));
            QVERIFY2(cryptotest::failureOf<AuthenticationError>([&] { unseal(holder, bad, ctx); }) !=
                         QLatin1String("<no failure>"),
                     qPrintable(QStringLiteral("byte %1").arg(i)));
        }
        QByteArray epk = b64d(item.value(QStringLiteral("epk")).toString());
        // A changed epk alters the shared secret and also the salt, which holds the raw epk bytes.
        // Even a bit that X25519 ignores would therefore lead to another key.
        epk[0] = static_cast<char>(epk[0] ^ 0x02);
        QJsonObject badEpk = item;
        badEpk.insert(QStringLiteral("epk"), b64e(epk));
        QVERIFY_THROWS_EXCEPTION(AuthenticationError, unseal(holder, badEpk, ctx));
    }

    // Items that cannot be taken apart are a FormatError, checked before any decryption result
    // matters. Each case starts from a good item and spoils one member, so the failure comes from
    // that member.
    void sealRefusesShortOrIncompleteItems() {
        const XKeys holder = XKeys::generate();
        QJsonObject item = seal(holder.pub, "v", QStringLiteral("c"));
        QJsonObject shortItem = item;
        shortItem.insert(QStringLiteral("ct"), b64e(QByteArray(27, 'x')));
        QCOMPARE(cryptotest::failureOf<FormatError>([&] { unseal(holder, shortItem, QStringLiteral("c")); }),
                 QStringLiteral("envelope shorter than 28 bytes"));
        QJsonObject noEpk = item;
        noEpk.remove(QStringLiteral("epk"));
        QVERIFY_THROWS_EXCEPTION(FormatError, unseal(holder, noEpk, QStringLiteral("c")));
        QJsonObject noCt = item;
        // The member is present but holds a number. A wrong JSON type is treated like a missing
        // member.
        noCt.insert(QStringLiteral("ct"), 5);
        QVERIFY_THROWS_EXCEPTION(FormatError, unseal(holder, noCt, QStringLiteral("c")));
        QJsonObject badEpk = item;
        // "AAAA" is proper base64url for three bytes, so the length check has to refuse it. An epk
        // of 32 wrong bytes gives an AuthenticationError instead.
        badEpk.insert(QStringLiteral("epk"), QStringLiteral("AAAA"));
        QVERIFY_THROWS_EXCEPTION(FormatError, unseal(holder, badEpk, QStringLiteral("c")));
    }

    // A peer key of small order leaves no key agreement: the item does not open, an
    // authentication failure like any changed item, not a failure of the library.
    void smallOrderEpkIsAnAuthenticationFailure_data() {
        QTest::addColumn<QByteArray>("epk");
        QTest::newRow("u = 0") << QByteArray(32, '\0');
        QByteArray one(32, '\0');
        // Little-endian, so the value 1 sits in the first byte.
        one[0] = 1;
        QTest::newRow("u = 1") << one;
        // u = p - 1 (order 2 on the twist side of the ladder), little-endian.
        QByteArray minusOne(32, '\xff');
        // p = 2^255 - 19 has the low byte 0xed, a top byte of 0x7f and 0xff in between, so p - 1
        // differs from it only in the low byte, 0xec.
        minusOne[0] = '\xec';
        minusOne[31] = '\x7f';
        QTest::newRow("u = p - 1") << minusOne;
    }
    void smallOrderEpkIsAnAuthenticationFailure() {
        QFETCH(QByteArray, epk);
        const XKeys holder = XKeys::generate();
        QJsonObject item = seal(holder.pub, "v", QStringLiteral("c"));
        // epk is swapped after sealing, while ct stays as the real sender made it.
        item.insert(QStringLiteral("epk"), b64e(epk));
        // x25519 reports an all-zero secret as a CryptoError, and unseal has to turn that into an
        // AuthenticationError. Callers can then treat a hostile epk like any other item that does
        // not open.
        QVERIFY_THROWS_EXCEPTION(AuthenticationError, unseal(holder, item, QStringLiteral("c")));
    }

    void sealOfEmptyPlaintext() {
        const XKeys holder = XKeys::generate();
        const QJsonObject item = seal(holder.pub, QByteArray(), QStringLiteral("c"));
        const QString ct = item.value(QStringLiteral("ct")).toString();
        // 12 + 0 + 16 = 28 bytes: 27 bytes make 36 characters and the last one takes two more,
        // which gives 38. This is the smallest envelope allowed, one byte above the 27 refused
        // earlier.
        QCOMPARE(ct.size(), 38);
        QCOMPARE(b64d(ct).size(), 28);
        QCOMPARE(unseal(holder, item, QStringLiteral("c")), QByteArray());
    }
};

QTEST_GUILESS_MAIN(PrimitivesTest)
#include "primitives_test.moc"
