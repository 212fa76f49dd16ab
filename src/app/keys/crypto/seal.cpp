/*
 * Provides HKDF-SHA256, AES-256-GCM envelopes and sealing to an X25519 public key, the last built
 * from the other two. An envelope is the nonce, the ciphertext and the tag in one byte string,
 * carried as base64url text. seal makes a one-time key pair, agrees a secret with the recipient's
 * key, derives an AES key from it and encrypts; unseal repeats the agreement from the other side.
 * Both must feed hkdf the same bytes in the same order, or the tag will not match.
 */
#include "seal.h"

#include "bytes.h"
#include "constants.h"
#include "errors.h"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace tss {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The AES-256-GCM algorithm object, fetched once and shared.
const EVP_CIPHER *aes() {
    // Initialisation of a function's static runs once, even with several threads. A failed fetch
    // is not retried: the pointer stays null and each later call throws.
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) throw CryptoError(QStringLiteral("AES-256-GCM is not available"));
    return cipher;
}

// Together these give an envelope's fixed overhead of 28 bytes, which is also the shortest
// envelope accepted.
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

void checkKey(const QByteArray &key) {
    if (key.size() != 32) throw ArgumentError(QStringLiteral("an AES-256-GCM key must be 32 bytes"));
}

QString requireText(const QJsonObject &item, const char *member) {
    const QJsonValue v = item.value(QLatin1String(member));
    if (!v.isString()) throw FormatError(QStringLiteral("sealed item without \"%1\" text").arg(QLatin1String(member)));
    return v.toString();
}

} // namespace

QByteArray hkdf(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length) {
    // HKDF yields at most 255 blocks of one digest each, here 255 * 32 = 8160 bytes.
    if (length < 1 || length > 255 * 32) throw ArgumentError(QStringLiteral("HKDF output must be 1 to 8160 bytes"));
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) throw CryptoError(QStringLiteral("HKDF is not available"));
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go now. Releasing it
    // before the null check covers the failing path too.
    EVP_KDF_free(kdf);
    if (!ctx) throw CryptoError(QStringLiteral("HKDF is not available"));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> guard(ctx, &EVP_KDF_CTX_free);
    char digest[] = "SHA256";
    // OSSL_PARAM takes non-const pointers, so the inputs are copied. The params array stores only
    // addresses: digest and these copies have to outlive the derive call.
    QByteArray ikmCopy = ikm, saltCopy = salt, infoCopy = info;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikmCopy.data(), static_cast<size_t>(ikmCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), static_cast<size_t>(saltCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), static_cast<size_t>(infoCopy.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx, u8(out), static_cast<size_t>(length), params) != 1)
        throw CryptoError(QStringLiteral("HKDF failed"));
    return out;
}

QByteArray aeadEncryptBytes(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                            const QByteArray &aad) {
    checkKey(key);
    if (nonce.size() != nonceSize) throw ArgumentError(QStringLiteral("an AES-256-GCM nonce must be 12 bytes"));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes(), u8(key), u8(nonce), nullptr) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    int len = 0;
    // A null output pointer tells OpenSSL that the input is associated data, which has to go in
    // before any plaintext. Skipping an empty aad leaves the tag the same.
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    // The envelope starts as the nonce and grows to its full size at once: 5 bytes of plaintext
    // give 12 + 5 + 16 = 33. ct is taken only after the resize, which may move the buffer.
    QByteArray out = nonce;
    out.resize(nonceSize + plaintext.size() + tagSize);
    unsigned char *ct = u8(out) + nonceSize;
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), ct, &len, u8(plaintext), static_cast<int>(plaintext.size())) != 1)
            throw CryptoError(QStringLiteral("AES-256-GCM failed"));
        written = len;
    }
    // GCM adds no padding, so this writes no bytes, but it completes the tag that the next call
    // reads.
    if (EVP_EncryptFinal_ex(ctx.get(), ct + written, &len) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, ct + plaintext.size()) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    return out;
}

QString aeadEncrypt(const QByteArray &key, const QByteArray &plaintext, const QByteArray &aad) {
    // A nonce must not repeat under one key, or GCM loses both secrecy and authenticity. Each
    // envelope therefore draws a fresh one, and equal plaintexts give different envelopes.
    return b64e(aeadEncryptBytes(key, randomBytes(nonceSize), plaintext, aad));
}

QByteArray aeadDecryptBytes(const QByteArray &key, const QByteArray &bytes, const QByteArray &aad) {
    checkKey(key);
    // Exactly 28 bytes is valid: ctLen is then 0 and the result is empty, though the tag is still
    // checked.
    if (bytes.size() < nonceSize + tagSize) throw FormatError(QStringLiteral("envelope shorter than 28 bytes"));
    const QByteArray nonce = bytes.left(nonceSize);
    QByteArray tag = bytes.right(tagSize);
    const qsizetype ctLen = bytes.size() - nonceSize - tagSize;
    const unsigned char *ct = u8(bytes) + nonceSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes(), u8(key), u8(nonce), nullptr) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    int len = 0;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    QByteArray out(ctLen, '\0');
    int written = 0;
    if (ctLen > 0) {
        if (EVP_DecryptUpdate(ctx.get(), u8(out), &len, ct, static_cast<int>(ctLen)) != 1)
            throw CryptoError(QStringLiteral("AES-256-GCM failed"));
        written = len;
    }
    // The expected tag must be set before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, u8(tag)) != 1)
        throw CryptoError(QStringLiteral("AES-256-GCM failed"));
    // Until this succeeds, out holds unverified plaintext, so it is overwritten before the
    // refusal. A mismatch of key, nonce, aad, ciphertext or tag ends here, without telling which.
    if (EVP_DecryptFinal_ex(ctx.get(), u8(out) + written, &len) != 1) {
        out.fill('\0');
        throw AuthenticationError();
    }
    return out;
}

QByteArray aeadDecrypt(const QByteArray &key, const QString &envelope, const QByteArray &aad) {
    return aeadDecryptBytes(key, b64d(envelope), aad);
}

QJsonObject seal(const QByteArray &recipientPublic, const QByteArray &plaintext, const QString &context) {
    // The pair serves this one call and its seed is not returned, so the sender's result alone
    // cannot open the item.
    const XKeys e = XKeys::generate();
    const QByteArray shared = x25519(e.seed, recipientPublic);
    // The salt joins both public keys, the one-time key first; unseal has to keep that order. The
    // context goes into the derivation here and into the associated data below.
    const QByteArray key = hkdf(shared, e.pub + recipientPublic, QByteArray(sealInfoPrefix) + utf8Bytes(context));
    return QJsonObject{
        {QStringLiteral("epk"), b64e(e.pub)},
        {QStringLiteral("ct"), aeadEncrypt(key, plaintext, utf8Bytes(context))},
        {QStringLiteral("ctx"), context},
    };
}

// The item's own "ctx" is not consulted: the caller states the context it expects, and an item
// sealed for another one fails with AuthenticationError.
QByteArray unseal(const XKeys &keys, const QJsonObject &item, const QString &context) {
    const QString epkText = requireText(item, "epk");
    const QString ctText = requireText(item, "ct");
    // x25519 would report a bad seed as FormatError, blaming the item; checked here, it counts as
    // the caller's fault.
    if (keys.seed.size() != 32) throw ArgumentError(QStringLiteral("an X25519 seed must be 32 bytes"));
    const QByteArray epk = b64d(epkText);
    if (epk.size() != 32) throw FormatError(QStringLiteral("sealed item whose \"epk\" is not a 32-byte key"));
    const QByteArray envelope = b64d(ctText);
    // aeadDecryptBytes has the same check, but making it before the key agreement reports a short
    // envelope as malformed even when "epk" is unusable as well.
    if (envelope.size() < nonceSize + tagSize) throw FormatError(QStringLiteral("envelope shorter than 28 bytes"));
    QByteArray shared;
    try {
        shared = x25519(keys.seed, epk);
    } catch (const CryptoError &) {
        // A small-order "epk" leaves no key agreement: the item does not open, as a
        // changed one does not.
        throw AuthenticationError();
    }
    const QByteArray key = hkdf(shared, epk + keys.pub, QByteArray(sealInfoPrefix) + utf8Bytes(context));
    return aeadDecryptBytes(key, envelope, utf8Bytes(context));
}

} // namespace tss
