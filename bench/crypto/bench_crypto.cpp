// Prints how long the threshold-key operations take: split with commitments and the
// check of every share, and reconstruction, for 3-of-5 and 5-of-9; plus the single
// operations they are made of. The threshold cases also run the same work on
// libsodium's edwards25519 operations in the same run and print `RATIO` lines (ours
// divided by libsodium's, medians of interleaved rounds). Before timing, libsodium
// checks our shares against our commitments and reconstructs our secret, so both sides
// are known to compute the same thing.
//
// libsodium has no product by a small factor. A share check multiplies commitments by
// the share index; ours does that by doublings and additions, so the peer does too, on
// libsodium's point addition (`RATIO <case>`). The peer's full-length variable-base
// multiplication by the index is timed beside it (`RATIO <case>_fullmul`), as the
// figure a caller of libsodium's ready-made operations would get.

#include "../common/compare.h"
#include "keys/crypto/tss.h"

#include <QElapsedTimer>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sodium.h>
#include <vector>

using namespace tss;

namespace {

// Runs f `runs` times and prints the mean time per run in milliseconds.
void measure(const char *name, int runs, const std::function<void()> &f) {
    f(); // warm up (first-use constants and tables)
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i) f();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6 / runs;
    std::printf("%-48s %9.3f ms  (mean of %d)\n", name, ms, runs);
}

// ---- the peer: the same sharing on libsodium -------------------------------------------

using Bytes32 = std::array<unsigned char, 32>;

Bytes32 smallScalar(int v) {
    Bytes32 s{};
    s[0] = static_cast<unsigned char>(v & 0xff);
    s[1] = static_cast<unsigned char>((v >> 8) & 0xff);
    return s;
}

Bytes32 toBytes(const QByteArray &b) {
    Bytes32 out{};
    std::memcpy(out.data(), b.constData(), 32);
    return out;
}

struct SodiumSplit {
    std::vector<Bytes32> ys;      // share i + 1
    std::vector<Bytes32> commits; // a_j · B
};

SodiumSplit sodiumSplit(const Bytes32 &secret, int k, int n) {
    std::vector<Bytes32> a(static_cast<size_t>(k));
    a[0] = secret;
    for (int j = 1; j < k; ++j) crypto_core_ed25519_scalar_random(a[static_cast<size_t>(j)].data());
    SodiumSplit out;
    for (int i = 1; i <= n; ++i) {
        const Bytes32 x = smallScalar(i);
        Bytes32 acc{};
        for (int j = k - 1; j >= 0; --j) {
            crypto_core_ed25519_scalar_mul(acc.data(), acc.data(), x.data());
            crypto_core_ed25519_scalar_add(acc.data(), acc.data(), a[static_cast<size_t>(j)].data());
        }
        out.ys.push_back(acc);
    }
    for (const Bytes32 &c : a) {
        Bytes32 point{};
        if (crypto_scalarmult_ed25519_base_noclamp(point.data(), c.data()) != 0) std::abort();
        out.commits.push_back(point);
    }
    return out;
}

// Every commitment a valid point of the prime-order group: the peer's decode.
bool sodiumCommitsValid(const std::vector<Bytes32> &commits) {
    for (const Bytes32 &c : commits)
        if (!crypto_core_ed25519_is_valid_point(c.data())) return false;
    return true;
}

// How the peer multiplies a commitment by a share index.
enum class IndexMul {
    Doublings, // double-and-add from the top bit on crypto_core_ed25519_add, as ours
    Full,      // crypto_scalarmult_ed25519_noclamp with the index as a 253-bit scalar
};

// index · p by double-and-add from the index's top bit; `index` is at least 1.
bool sodiumSmallMul(Bytes32 &out, int index, const Bytes32 &p) {
    int top = 15;
    while (top > 0 && !(index & (1 << top))) --top;
    Bytes32 acc = p;
    for (int bit = top - 1; bit >= 0; --bit) {
        if (crypto_core_ed25519_add(acc.data(), acc.data(), acc.data()) != 0) return false;
        if (index & (1 << bit))
            if (crypto_core_ed25519_add(acc.data(), acc.data(), p.data()) != 0) return false;
    }
    out = acc;
    return true;
}

// y · B == Σ_j i^j · C_j, by Horner's rule as ours does.
bool sodiumShareMatches(int index, const Bytes32 &y, const std::vector<Bytes32> &commits, IndexMul mul) {
    Bytes32 yB{};
    if (crypto_scalarmult_ed25519_base_noclamp(yB.data(), y.data()) != 0) return false;
    const Bytes32 x = smallScalar(index);
    Bytes32 acc = commits.back();
    for (size_t j = commits.size() - 1; j-- > 0;) {
        const bool ok = mul == IndexMul::Doublings
                            ? sodiumSmallMul(acc, index, acc)
                            : crypto_scalarmult_ed25519_noclamp(acc.data(), x.data(), acc.data()) == 0;
        if (!ok) return false;
        crypto_core_ed25519_add(acc.data(), acc.data(), commits[j].data());
    }
    return std::memcmp(acc.data(), yB.data(), 32) == 0;
}

// The secret from the first k shares (indexes in `indexes`), after checking them.
Bytes32 sodiumReconstruct(const std::vector<int> &indexes, const std::vector<Bytes32> &ys,
                          const std::vector<Bytes32> &commits, IndexMul mul) {
    if (!sodiumCommitsValid(commits)) std::abort();
    for (size_t m = 0; m < indexes.size(); ++m)
        if (!sodiumShareMatches(indexes[m], ys[m], commits, mul)) std::abort();
    Bytes32 secret{};
    for (size_t m = 0; m < indexes.size(); ++m) {
        Bytes32 num = smallScalar(1), den = smallScalar(1);
        for (size_t o = 0; o < indexes.size(); ++o) {
            if (o == m) continue;
            Bytes32 minusJ{}, diff{};
            const Bytes32 j = smallScalar(indexes[o]);
            const Bytes32 i = smallScalar(indexes[m]);
            crypto_core_ed25519_scalar_negate(minusJ.data(), j.data());
            crypto_core_ed25519_scalar_mul(num.data(), num.data(), minusJ.data());
            crypto_core_ed25519_scalar_sub(diff.data(), i.data(), j.data());
            crypto_core_ed25519_scalar_mul(den.data(), den.data(), diff.data());
        }
        Bytes32 inv{}, lambda{}, term{};
        if (crypto_core_ed25519_scalar_invert(inv.data(), den.data()) != 0) std::abort();
        crypto_core_ed25519_scalar_mul(lambda.data(), num.data(), inv.data());
        crypto_core_ed25519_scalar_mul(term.data(), ys[m].data(), lambda.data());
        crypto_core_ed25519_scalar_add(secret.data(), secret.data(), term.data());
    }
    Bytes32 check{};
    if (crypto_scalarmult_ed25519_base_noclamp(check.data(), secret.data()) != 0 ||
        std::memcmp(check.data(), commits[0].data(), 32) != 0)
        std::abort();
    return secret;
}

// libsodium checks our split and reconstructs our secret: both sides do the same work.
void crossCheck(int k, int n) {
    const BigInt secret = randomScalar();
    const Split s = split(secret, k, n);
    std::vector<Bytes32> commits, ys;
    std::vector<int> indexes;
    for (const QByteArray &c : s.commitments) commits.push_back(toBytes(c));
    if (!sodiumCommitsValid(commits)) std::abort();
    for (const IndexMul mul : {IndexMul::Doublings, IndexMul::Full})
        for (const Share &share : s.shares)
            if (!sodiumShareMatches(share.index, toBytes(scalarEncode(share.y)), commits, mul)) std::abort();
    for (int i = 0; i < k; ++i) {
        indexes.push_back(s.shares[i].index);
        ys.push_back(toBytes(scalarEncode(s.shares[i].y)));
    }
    for (const IndexMul mul : {IndexMul::Doublings, IndexMul::Full}) {
        const Bytes32 back = sodiumReconstruct(indexes, ys, commits, mul);
        if (QByteArray(reinterpret_cast<const char *>(back.data()), 32) != scalarEncode(secret)) std::abort();
    }
}

void thresholdCase(int k, int n) {
    char label[96];
    const BigInt secret = randomScalar();
    crossCheck(k, n);

    std::snprintf(label, sizeof label, "%d-of-%d split + commitments + verify all", k, n);
    measure(label, 20, [&] {
        const Split s = split(secret, k, n);
        for (const Share &share : s.shares)
            if (!verifyShare(share, s.commitments)) std::abort();
    });

    const Split s = split(secret, k, n);
    std::snprintf(label, sizeof label, "%d-of-%d reconstruct from k shares", k, n);
    measure(label, 20, [&] {
        if (!(reconstruct(s.shares.mid(n - k), k, s.commitments) == secret)) std::abort();
    });

    std::snprintf(label, sizeof label, "%d-of-%d reconstruct from all n shares", k, n);
    measure(label, 20, [&] {
        if (!(reconstruct(s.shares, k, s.commitments) == secret)) std::abort();
    });

    // Side by side, once against each way the peer multiplies by the share index. Each
    // reconstruction alternates between two splits, so neither side reuses the checked
    // commitments of the call before.
    const Bytes32 sodiumSecret = toBytes(scalarEncode(secret));
    const Split ours[2] = {split(secret, k, n), split(secret, k, n)};
    const SodiumSplit peer[2] = {sodiumSplit(sodiumSecret, k, n), sodiumSplit(sodiumSecret, k, n)};
    std::vector<int> indexes;
    for (int i = n - k + 1; i <= n; ++i) indexes.push_back(i);
    std::vector<Bytes32> peerYs[2];
    for (int w = 0; w < 2; ++w)
        for (int i : indexes) peerYs[w].push_back(peer[w].ys[static_cast<size_t>(i - 1)]);

    for (const IndexMul mul : {IndexMul::Doublings, IndexMul::Full}) {
        const char *suffix = mul == IndexMul::Doublings ? "" : "_fullmul";
        std::snprintf(label, sizeof label, "split_verify_%dof%d%s", k, n, suffix);
        bench::compare(
            label, 15, 10,
            [&] {
                const Split fresh = split(secret, k, n);
                for (const Share &share : fresh.shares)
                    if (!verifyShare(share, fresh.commitments)) std::abort();
            },
            [&] {
                const SodiumSplit fresh = sodiumSplit(sodiumSecret, k, n);
                if (!sodiumCommitsValid(fresh.commits)) std::abort();
                for (int i = 0; i < n; ++i)
                    if (!sodiumShareMatches(i + 1, fresh.ys[static_cast<size_t>(i)], fresh.commits, mul)) std::abort();
            });

        int turnOurs = 0, turnPeer = 0;
        std::snprintf(label, sizeof label, "reconstruct_%dof%d%s", k, n, suffix);
        bench::compare(
            label, 15, 10,
            [&] {
                const Split &use = ours[turnOurs++ % 2];
                if (!(reconstruct(use.shares.mid(n - k), k, use.commitments) == secret)) std::abort();
            },
            [&] {
                const int w = turnPeer++ % 2;
                if (sodiumReconstruct(indexes, peerYs[w], peer[w].commits, mul) != sodiumSecret) std::abort();
            });
    }
}

} // namespace

int main() {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium did not start\n");
        return 1;
    }
    const BigInt scalar = randomScalar();
    const QByteArray point = baseMul(scalar);
    const Pt decoded = ptDecode(point);

    measure("baseMul (fixed-base, table)", 200, [&] { baseMul(scalar); });
    measure("ptMul (variable base, 253-bit scalar)", 100, [&] { ptMul(scalar, decoded); });
    measure("ptDecode (with subgroup check)", 100, [&] { ptDecode(point); });
    measure("provePossession", 100, [&] {
        provePossession(Share{1, scalar}, QStringLiteral("m"), QStringLiteral("c"));
    });

    thresholdCase(3, 5);
    thresholdCase(5, 9);

    const XKeys holder = XKeys::generate();
    const QByteArray plaintext(43, 'y');
    measure("seal (43-byte share value)", 200, [&] { seal(holder.pub, plaintext, QStringLiteral("release|r|1")); });
    const QJsonObject item = seal(holder.pub, plaintext, QStringLiteral("release|r|1"));
    measure("unseal", 200, [&] { unseal(holder, item, QStringLiteral("release|r|1")); });
    return 0;
}
