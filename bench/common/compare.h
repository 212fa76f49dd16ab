#pragma once
// What the comparing benchmarks share: interleaved rounds of ours and the peer, the
// median of each side, and the `RATIO <name> <value>` line (ours divided by the
// peer's; below 1 means faster or smaller than the peer).

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

// The value at fraction q (0..1) of the sorted values, nearest rank.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t at = static_cast<size_t>(q * static_cast<double>(v.size()));
    if (at >= v.size()) at = v.size() - 1;
    return v[at];
}

inline void printRatio(const char *name, double ours, double peer) {
    std::printf("RATIO %s %.3f\n", name, peer > 0 ? ours / peer : 0.0);
    std::fflush(stdout);
}

// Milliseconds per call of f over `reps` calls.
inline double timeMs(int reps, const std::function<void()> &f) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < reps; ++i) f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6 / reps;
}

struct Compared {
    double ours = 0;
    double peer = 0;
};

// Runs ours and the peer in alternating rounds (ours first on even rounds, the peer
// first on odd ones), each `reps` calls a round after one warm-up call of each, and
// prints both medians and the RATIO line.
inline Compared compare(const char *name, int rounds, int reps, const std::function<void()> &ours,
                        const std::function<void()> &peer) {
    ours();
    peer();
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(timeMs(reps, ours));
            b.push_back(timeMs(reps, peer));
        } else {
            b.push_back(timeMs(reps, peer));
            a.push_back(timeMs(reps, ours));
        }
    }
    const Compared c{median(a), median(b)};
    std::printf("%-44s ours %9.3f ms  peer %9.3f ms  (medians of %d rounds)\n", name, c.ours, c.peer, rounds);
    printRatio(name, c.ours, c.peer);
    return c;
}

} // namespace bench
