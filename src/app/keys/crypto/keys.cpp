/*
 * Wraps OpenSSL's raw-key calls for Ed25519 signatures and X25519 agreement, and derives the
 * spoken safety code. Key pairs are plain byte arrays; each operation builds its OpenSSL objects
 * from those bytes and frees them on return, so no state is shared between calls. Documents are
 * signed and verified over their canonical bytes, which both sides must reproduce exactly. Making
 * keys, signing and agreeing report failure by throwing, while verification answers false.
 */
#include "keys.h"

#include "bytes.h"
#include "canonical_json.h"
#include "constants.h"
#include "errors.h"

#include <memory>
#include <openssl/evp.h>

namespace tss {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on each way out, the throwing ones
// included.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Pkey privateKey(int type, const QByteArray &seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, u8(seed), static_cast<size_t>(seed.size())));
    if (!key) throw CryptoError(QStringLiteral("the private key could not be made"));
    return key;
}

QByteArray rawPublic(EVP_PKEY *key) {
    QByteArray pub(32, '\0');
    size_t len = 32;
    // len goes in as the room in pub and comes back as the bytes written, hence the second check.
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(pub.data()), &len) != 1 || len != 32)
        throw CryptoError(QStringLiteral("the public key could not be read"));
    return pub;
}

} // namespace

EdKeys EdKeys::fromSeed(const QByteArray &seed) {
    if (seed.size() != 32) throw ArgumentError(QStringLiteral("an Ed25519 seed must be 32 bytes"));
    Pkey key = privateKey(EVP_PKEY_ED25519, seed);
    return EdKeys{seed, rawPublic(key.get())};
}

QByteArray EdKeys::signBytes(const QByteArray &message) const {
    // The members are public, so a pair may not have come from fromSeed; the length is checked
    // again. Only the seed is used here: pub is not read, and the signature verifies under the
    // public key that belongs to the seed.
    if (seed.size() != 32) throw ArgumentError(QStringLiteral("an Ed25519 seed must be 32 bytes"));
    Pkey key = privateKey(EVP_PKEY_ED25519, seed);
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
    // message is passed whole in one EVP_DigestSign call, not fed in through updates.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw CryptoError(QStringLiteral("signing failed"));
    QByteArray sig(64, '\0');
    size_t len = 64;
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len, u8(message),
                       static_cast<size_t>(message.size())) != 1 ||
        len != 64)
        throw CryptoError(QStringLiteral("signing failed"));
    return sig;
}

QString EdKeys::sign(const QJsonObject &document) const { return b64e(signBytes(canonicalBytes(document))); }

XKeys XKeys::fromSeed(const QByteArray &seed) {
    if (seed.size() != 32) throw ArgumentError(QStringLiteral("an X25519 seed must be 32 bytes"));
    Pkey key = privateKey(EVP_PKEY_X25519, seed);
    return XKeys{seed, rawPublic(key.get())};
}

XKeys XKeys::generate() { return fromSeed(randomBytes(32)); }

bool edVerify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature) noexcept {
    // Checked before the OpenSSL calls below, which are given the fixed lengths 32 and 64 and
    // would read past a shorter array.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(publicKey), 32));
    if (!key) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL returns 1 for a valid signature, and 0 or a negative number otherwise, so a plain
    // test for non-zero would accept errors.
    return EVP_DigestVerify(ctx.get(), u8(signature), 64, u8(message), static_cast<size_t>(message.size())) == 1;
}

bool verifySig(const QByteArray &publicKey, const QJsonObject &document, const QString &sigText) noexcept {
    // canonicalBytes and b64d may throw, and an exception leaving a noexcept function would end
    // the program.
    try {
        return edVerify(publicKey, canonicalBytes(document), b64d(sigText));
    } catch (...) {
        return false;
    }
}

QByteArray x25519(const QByteArray &seed, const QByteArray &peerPublic) {
    if (seed.size() != 32) throw FormatError(QStringLiteral("an X25519 private key must be 32 bytes"));
    if (peerPublic.size() != 32) throw FormatError(QStringLiteral("an X25519 public key must be 32 bytes"));
    Pkey own = privateKey(EVP_PKEY_X25519, seed);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peerPublic), 32));
    if (!peer) throw CryptoError(QStringLiteral("X25519 key agreement failed"));
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        throw CryptoError(QStringLiteral("X25519 key agreement failed"));
    QByteArray shared(32, '\0');
    size_t len = 32;
    // OpenSSL's derivation fails when the shared secret is all zeros, which is how a small-order
    // peer key ends up here. unseal relies on this being a CryptoError.
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(shared.data()), &len) != 1 || len != 32)
        throw CryptoError(QStringLiteral("X25519 key agreement failed"));
    return shared;
}

QString safetyCode(const QByteArray &bytes) {
    const QByteArray h = sha256(QByteArray(safetyCodePrefix) + bytes);
    // n = the first 10 bytes as a big-endian integer; divide it by 1000 six times,
    // byte by byte, keeping each remainder as a group of three digits.
    unsigned char n[10];
    for (int i = 0; i < 10; ++i) n[i] = static_cast<unsigned char>(h[i]);
    QStringList groups;
    for (int g = 0; g < 6; ++g) {
        unsigned rem = 0;
        for (unsigned char &byte : n) {
            // rem is at most 999, so cur is at most 999 * 256 + 255 = 255999 and the quotient, at
            // most 255, fits the byte. Example: for 1234567 the last bytes are 18, 214, 135. The
            // steps give cur 18, 4822 and 210567, leaving the bytes 0, 4, 210 (which is 1234) and
            // the remainder 567 as the first group; the next group is 234.
            const unsigned cur = (rem << 8) | byte;
            byte = static_cast<unsigned char>(cur / 1000);
            rem = cur % 1000;
        }
        // Padding keeps each group at three digits, so a remainder of 7 reads "007". What is left
        // of n after six groups is dropped.
        groups.append(QStringLiteral("%1").arg(rem, 3, 10, QLatin1Char('0')));
    }
    return groups.join(QLatin1Char(' '));
}

} // namespace tss
