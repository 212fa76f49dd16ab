// Fuzz target: every parser of the key system that takes bytes from outside (the
// service, a steward's device, a scanned code).
//
// Input: one selector byte (taken modulo 8), then the bytes for that parser:
//   0  text: base64url / base64 decoding and hex decoding
//   1  JSON text: canonical JSON of the parsed value
//   2  bytes: point decoding (32 bytes) and scalar decoding
//   3  binary: threshold k, shares (index + 32-byte value) and commitments
//   4  JSON text: a sealed item opened with this device's keys; the raw bytes as an
//      AES-256-GCM envelope
//   5  binary: a Merkle inclusion proof (index, tree size, leaf, root, path entries)
//   6  JSON text: {"root": ..., "leaf": ..., "media": ..., "text": ..., "events": [...],
//      "count": n, "head": ...}: a leaf against a signed root, and the audit chain
//   7  JSON text: a signed document ("sig" removed before the check), and the same
//      text as a subject's enrolment statement checked against the facts it names; the
//      raw bytes as public key, signature and message
//
// What must hold for any input: the documented failures (subclasses of AppFailure)
// and nothing else leave a parser; decoded values encode back to the same bytes
// (base64, hex, points, scalars); canonical JSON is a fixed point (its own text parses
// and writes back to the same text); a document and an enrolment statement signed here
// verify, and a statement is never taken under other facts. A failed property
// aborts, so that the driver or libFuzzer keeps the input.

#include "keys/crypto/enrolment.h"
#include "keys/crypto/tss.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace tss;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_crypto: %s\n", what);
    std::abort();
}

const QString kContext = QStringLiteral("fuzz-context");
const QString kCustodian = QStringLiteral("custodian-1");

// Fixed test keys (not secrets): the device this target plays.
const EdKeys &signingKeys() {
    static const EdKeys keys = EdKeys::fromSeed(QByteArray(32, '\x11'));
    return keys;
}
const XKeys &deviceKeys() {
    static const XKeys keys = XKeys::fromSeed(QByteArray(32, '\x22'));
    return keys;
}
const QByteArray &aeadKey() {
    static const QByteArray key(32, '\x33');
    return key;
}

std::optional<QJsonValue> parseJson(const QByteArray &bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (doc.isObject()) return QJsonValue(doc.object());
    if (doc.isArray()) return QJsonValue(doc.array());
    return std::nullopt;
}

QJsonObject parseObject(const QByteArray &bytes) {
    const auto v = parseJson(bytes);
    return v && v->isObject() ? v->toObject() : QJsonObject();
}

quint64 readU64(const QByteArray &b, qsizetype at) {
    quint64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | quint8(at + i < b.size() ? b[at + i] : 0);
    return v;
}

// 0: base64 and hex.
void textDecoders(const QByteArray &rest) {
    const QString text = QString::fromUtf8(rest);
    try {
        const QByteArray bytes = b64d(text);
        if (b64d(b64e(bytes)) != bytes) fail("b64d(b64e(x)) != x");
    } catch (const FormatError &) {}
    try {
        const QByteArray bytes = fromHex(text);
        if (fromHex(hexOf(bytes)) != bytes) fail("fromHex(hexOf(x)) != x");
        if (hexOf(bytes) != text.toLower()) fail("fromHex accepted text that is not two hex digits per byte");
    } catch (const FormatError &) {}
}

// 1: canonical JSON is a fixed point.
void canonicalJson(const QByteArray &rest) {
    const auto value = parseJson(rest);
    if (!value) return;
    const QString text = canonical(*value);
    if (canonicalBytes(*value) != utf8Bytes(text)) fail("canonicalBytes differs from the UTF-8 of canonical");
    const auto again = parseJson(text.toUtf8());
    if (!again) fail("the canonical text does not parse as JSON");
    if (canonical(*again) != text) {
        std::fprintf(stderr, "fuzz_crypto: canonical text %s\n", qPrintable(text.left(200)));
        std::fprintf(stderr, "fuzz_crypto: written again %s\n", qPrintable(canonical(*again).left(200)));
        fail("canonical JSON of its own text differs");
    }
}

// 2: points and scalars.
void pointsAndScalars(const QByteArray &rest) {
    const QByteArray point = rest.left(32);
    try {
        const Pt p = ptDecode(point);
        if (ptEncode(p) != point) fail("ptDecode accepted a non-canonical encoding");
    } catch (const FormatError &) {
        if (point.size() == 32 && point == ptEncode(basePoint())) fail("the base point does not decode");
    }
    const QByteArray scalarBytes = rest.left(64);
    try {
        const BigInt s = scalarDecode(scalarBytes);
        QByteArray expected = scalarBytes.left(32);
        expected.append(QByteArray(32 - expected.size(), '\0'));
        if (scalarEncode(s) != expected) fail("scalarEncode(scalarDecode(x)) != x");
    } catch (const FormatError &) {}
}

// 3: shares and commitments.
void sharesAndCommitments(const QByteArray &rest) {
    if (rest.size() < 2) return;
    const int k = 2 + quint8(rest[0]) % 3;
    const int shareCount = quint8(rest[1]) % 5;
    qsizetype at = 2;
    QList<Share> shares;
    for (int i = 0; i < shareCount && rest.size() - at >= 33; ++i, at += 33) {
        Share s;
        s.index = quint8(rest[at]);
        try {
            s.y = scalarDecode(rest.mid(at + 1, 32));
        } catch (const FormatError &) {
            continue;
        }
        // A share as it travels sealed: its text form decodes to the same value.
        if (scalarDecode(b64d(s.encode())) != s.y) fail("a share's text form does not decode to its value");
        shares.append(s);
    }
    QList<QByteArray> commitments;
    for (; at < rest.size() && commitments.size() < 4; at += 32) commitments.append(rest.mid(at, 32));
    if (commitments.isEmpty()) return;

    for (const Share &s : shares) {
        const bool ok = verifyShare(s, commitments);
        try {
            const bool expected = ptEq(expectedSharePoint(s.index, commitments), ptDecode(baseMul(s.y)));
            if (ok != expected) fail("verifyShare disagrees with expectedSharePoint");
        } catch (const FormatError &) {
            if (ok) fail("a share verified against a commitment that does not decode");
        }
    }
    try {
        (void)reconstruct(shares, k, commitments);
    } catch (const StateError &) {}
}

// 4: sealed items and AEAD envelopes.
void sealedData(const QByteArray &rest) {
    try {
        (void)unseal(deviceKeys(), parseObject(rest), kContext);
    } catch (const FormatError &) {
    } catch (const AuthenticationError &) {
    } catch (const CryptoError &) {
        // A peer key of small order (no shared secret) is refused here.
    }
    try {
        (void)aeadDecryptBytes(aeadKey(), rest, QByteArray("aad"));
    } catch (const FormatError &) {
    } catch (const AuthenticationError &) {}
    try {
        (void)aeadDecrypt(aeadKey(), QString::fromUtf8(rest), QByteArray());
    } catch (const FormatError &) {
    } catch (const AuthenticationError &) {}
}

// 5: a raw inclusion proof.
void inclusionProof(const QByteArray &rest) {
    const qint64 index = qint64(readU64(rest, 0));
    const qint64 treeSize = qint64(readU64(rest, 8));
    const QByteArray leaf = rest.mid(16, 32);
    const QByteArray root = rest.mid(48, 32);
    QList<QByteArray> path;
    for (qsizetype at = 80; at < rest.size(); at += 32) path.append(rest.mid(at, 32));
    (void)verifyInclusion(index, treeSize, leaf, path, root);
    // The same proof with small, plausible numbers, so that the walk itself is reached.
    (void)verifyInclusion(index & 0xFF, (treeSize & 0xFF) + 1, leaf, path, root);
}

// 6: leaf documents against signed roots, and the audit chain.
void merkleDocuments(const QByteArray &rest) {
    const QJsonObject doc = parseObject(rest);
    const QMap<QString, QByteArray> trusted{{kCustodian, signingKeys().pub}};
    std::optional<QByteArray> media;
    std::optional<QString> text;
    if (doc.value(QLatin1String("media")).isString()) media = doc.value(QLatin1String("media")).toString().toUtf8();
    if (doc.value(QLatin1String("text")).isString()) text = doc.value(QLatin1String("text")).toString();
    try {
        (void)verifyLeaf(doc.value(QLatin1String("root")).toObject(), doc.value(QLatin1String("leaf")).toObject(),
                         trusted, media, text);
    } catch (const FormatError &) {}
    try {
        (void)verifyAuditChain(doc.value(QLatin1String("events")).toArray(),
                               doc.value(QLatin1String("count")).toInteger(),
                               doc.value(QLatin1String("head")).toString());
    } catch (const FormatError &) {}
}

// 7: document signatures.
void signatures(const QByteArray &rest) {
    QJsonObject doc = parseObject(rest);
    const QString sigText = doc.value(QLatin1String("sig")).toString();
    doc.remove(QLatin1String("sig"));
    (void)verifySig(signingKeys().pub, doc, sigText); // noexcept: an escaping exception terminates
    const QString own = signingKeys().sign(doc);
    if (!verifySig(signingKeys().pub, doc, own)) fail("a document signed here does not verify");

    (void)edVerify(rest.left(32), rest.mid(96), rest.mid(32, 64));

    // The text as an enrolment statement, checked against the facts it names itself (so
    // that every member comparison is reached), then one signed here for those facts.
    const QJsonObject statement = parseObject(rest);
    EnrolmentFacts facts{
        statement.value(QLatin1String("record")).toString(), statement.value(QLatin1String("keyset")).toString(),
        statement.value(QLatin1String("version")).toInt(),   statement.value(QLatin1String("protocol")).toString(),
        statement.value(QLatin1String("new_index")).toInt(), rest.left(32)};
    (void)checkEnrolment(statement, facts, signingKeys().pub); // noexcept
    if (facts.record.isEmpty() || facts.keyset.isEmpty() || facts.protocol.isEmpty() || facts.newPub.size() != 32)
        return;
    const QJsonObject signedHere = signEnrolment(signingKeys(), facts);
    if (!checkEnrolment(signedHere, facts, signingKeys().pub))
        fail("an enrolment statement signed here does not verify");
    EnrolmentFacts later = facts;
    later.version += 1;
    if (checkEnrolment(signedHere, later, signingKeys().pub))
        fail("an enrolment statement is taken for another version");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 8) {
    case 0:
        textDecoders(rest);
        break;
    case 1:
        canonicalJson(rest);
        break;
    case 2:
        pointsAndScalars(rest);
        break;
    case 3:
        sharesAndCommitments(rest);
        break;
    case 4:
        sealedData(rest);
        break;
    case 5:
        inclusionProof(rest);
        break;
    case 6:
        merkleDocuments(rest);
        break;
    default:
        signatures(rest);
        break;
    }
    return 0;
}
