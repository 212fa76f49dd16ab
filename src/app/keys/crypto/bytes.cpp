/*
 * Converts between texts and byte strings and wraps OpenSSL's digests and random source. The
 * decoders are strict: malformed text raises FormatError instead of giving partial bytes, and
 * key32Of turns that error into an empty result for callers that treat a bad key as absent.
 * Failures inside OpenSSL surface as CryptoError, so a returned digest or random string is
 * complete.
 */
#include "bytes.h"

#include "errors.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tss {

QByteArray utf8Bytes(const QString &text) {
    QByteArray out;
    // Three bytes per code unit is the upper bound: a single unit needs at most three, and a
    // surrogate pair needs four for its two units.
    out.reserve(text.size() * 3);
    const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = u[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits above 0x10000. For D83D DE00 this is 0x10000
            // + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.append(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.append(static_cast<char>(0xC0 | (cp >> 6)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(static_cast<char>(0xE0 | (cp >> 12)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (cp >> 18)));
            out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

QByteArray concat(const QList<QByteArray> &parts) {
    QByteArray out;
    qsizetype total = 0;
    for (const QByteArray &p : parts) total += p.size();
    out.reserve(total);
    for (const QByteArray &p : parts) out.append(p);
    return out;
}

QString b64e(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {
int b64Value(char16_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

[[noreturn]] void badBase64() { throw FormatError(QStringLiteral("Invalid base64 text")); }
} // namespace

std::optional<QByteArray> key32Of(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    try {
        QByteArray bytes = b64d(value.toString());
        // 32 bytes are 43 base64 characters without padding. Another length falls through to the
        // empty result, as does a FormatError from b64d; other exceptions pass on to the caller.
        if (bytes.size() == 32) return bytes;
    } catch (const FormatError &) {}
    return std::nullopt;
}

QByteArray b64d(const QString &text) {
    // Restore the padding that the encoder dropped, then decode strictly: "=" may only
    // stand at the end, at most two of them, completing the last group of four.
    QString padded = text;
    while (padded.size() % 4 != 0) padded.append(QLatin1Char('='));
    const qsizetype n = padded.size();
    // Counting stops at three, which is enough to tell too much padding from a valid amount. A
    // single character such as "A" becomes "A===" and is refused here.
    qsizetype pad = 0;
    while (pad < n && pad < 3 && padded.at(n - 1 - pad) == QLatin1Char('=')) ++pad;
    if (pad > 2) badBase64();
    QByteArray out;
    out.reserve(n / 4 * 3);
    quint32 acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < n - pad; ++i) {
        const int v = b64Value(padded.at(i).unicode());
        if (v < 0) badBase64();
        // Six bits enter per character and a byte leaves once eight are waiting. "TWE" gives 19,
        // 22, 4: after two characters acc is 1238 with 12 bits, and 1238 >> 4 = 77 is the first
        // byte; the third character completes 97. Older bits shifted out of the 32-bit acc have
        // already been written.
        acc = (acc << 6) | static_cast<quint32>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A group of one character before the padding carries no whole byte.
    if ((n - pad) % 4 == 1) badBase64();
    return out;
}

QString hexOf(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex()); }

namespace {
int hexValue(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

QByteArray fromHex(const QString &text) {
    if (text.size() % 2 != 0) throw FormatError(QStringLiteral("Hex text of odd length"));
    QByteArray out(text.size() / 2, '\0');
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text.at(i).unicode());
        const int lo = hexValue(text.at(i + 1).unicode());
        // Tested before the digits are combined, because -1 from hexValue would otherwise set
        // every bit of the byte. "0aFF" gives the bytes 0A and FF.
        if (hi < 0 || lo < 0) throw FormatError(QStringLiteral("Invalid hex text"));
        out[i / 2] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

namespace {
QByteArray digest(const EVP_MD *md, const QByteArray &bytes) {
    // Large enough for any OpenSSL digest; len then holds the actual size, 32 for SHA-256 and 64
    // for SHA-512.
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), buf, &len, md, nullptr))
        throw CryptoError(QStringLiteral("digest failed"));
    return QByteArray(reinterpret_cast<const char *>(buf), static_cast<qsizetype>(len));
}
} // namespace

QByteArray sha256(const QByteArray &bytes) { return digest(EVP_sha256(), bytes); }
QString sha256Hex(const QByteArray &bytes) { return hexOf(sha256(bytes)); }
QByteArray sha512(const QByteArray &bytes) { return digest(EVP_sha512(), bytes); }

QByteArray randomBytes(int n) {
    if (n < 0) throw ArgumentError(QStringLiteral("negative length"));
    QByteArray out(n, '\0');
    // RAND_bytes reports success only as 1 and can also return a negative value, so a plain truth
    // test would miss failures. A length of 0 returns an empty string without asking the source.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw CryptoError(QStringLiteral("the secure random source failed"));
    return out;
}

} // namespace tss
