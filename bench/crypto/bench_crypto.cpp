// Prints how long the threshold-key operations take: split with commitments and the
// check of every share, and reconstruction, for 3-of-5 and 5-of-9; plus the single
// operations they are made of.

#include "modules/bequora/track_b/crypto/tss.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>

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

void thresholdCase(int k, int n) {
    char label[96];
    const BigInt secret = randomScalar();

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
}

} // namespace

int main() {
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
