// A small stand-in for libFuzzer's main, so that every fuzz target builds and runs
// with the project's own compiler.
//
//     fuzz_box [--seconds N] [--seed S] [--max-len N] [--artifacts DIR] PATH...
//
// Each PATH is a corpus folder (every file in it is one input) or a single input file.
// The driver runs every input once, then, for N seconds (default 0: none), mutations of
// them: bit flips, random bytes, inserted and removed ranges, truncation, duplicated
// ranges, splices of two inputs and "interesting" integers. The mutations come from a
// seeded generator, and the seed is printed, so that a run is reproduced with --seed.
// There is no coverage feedback: this driver finds what is near the seeds; libFuzzer
// (scripts/fuzz) goes further.
//
// When an input crashes the target (a signal, an uncaught exception, a sanitizer
// report) or runs longer than 20 s, the input is written to
// <artifacts>/crash-<hash> (default: the current folder) and its path printed before
// the process dies, so that `fuzz_box <that file>` replays it.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kInputTimeLimitSeconds = 20;

// What the crash handlers write out. Kept outside the heap's reach of the target.
Bytes g_current;
std::string g_artifactDir = ".";
volatile std::sig_atomic_t g_dumped = 0;

// FNV-1a, for a stable artifact name.
uint64_t hashOf(const Bytes &b) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Async-signal-safe: only open/write/close and fixed buffers.
void dumpCurrentInput(const char *why) {
    if (g_dumped) return;
    g_dumped = 1;
    char name[64];
    std::snprintf(name, sizeof name, "/crash-%016llx", static_cast<unsigned long long>(hashOf(g_current)));
    const std::string path = g_artifactDir + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        size_t off = 0;
        while (off < g_current.size()) {
            const ssize_t n = ::write(fd, g_current.data() + off, g_current.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        ::close(fd);
    }
    std::fprintf(stderr, "\nfuzz driver: %s; input (%zu bytes) written to %s\n", why, g_current.size(), path.c_str());
    std::fflush(stderr);
}

void onSignal(int sig) {
    dumpCurrentInput(sig == SIGALRM ? "the input ran too long" : "the target crashed");
    std::signal(sig, SIG_DFL);
    if (sig == SIGALRM) std::abort();
    std::raise(sig);
}

void onSanitizerDeath() { dumpCurrentInput("a sanitizer reported an error"); }

void installHandlers() {
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) std::signal(sig, onSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(onSanitizerDeath);
    std::set_terminate([] {
        dumpCurrentInput("an exception left the target");
        std::abort();
    });
}

void runOne(const Bytes &input) {
    g_current = input;
    alarm(kInputTimeLimitSeconds);
    // A copy of exactly the input's size, so that a read past its end hits the
    // sanitizer's red zone rather than spare capacity.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    alarm(0);
}

bool readFile(const std::filesystem::path &path, Bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

class Mutator {
public:
    Mutator(uint64_t seed, size_t maxLen) : m_rng(seed), m_maxLen(maxLen) {}

    Bytes mutate(const std::vector<Bytes> &corpus) {
        Bytes b = corpus[pick(corpus.size())];
        const int rounds = 1 + int(pick(8));
        for (int i = 0; i < rounds; ++i) step(b, corpus);
        if (b.size() > m_maxLen) b.resize(m_maxLen);
        return b;
    }

private:
    size_t pick(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(m_rng) : 0; }
    uint8_t randomByte() { return uint8_t(m_rng()); }

    void step(Bytes &b, const std::vector<Bytes> &corpus) {
        switch (pick(9)) {
        case 0: // flip one bit
            if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << pick(8));
            break;
        case 1: // set a random byte
            if (!b.empty()) b[pick(b.size())] = randomByte();
            break;
        case 2: { // insert random bytes
            const size_t at = pick(b.size() + 1), n = 1 + pick(16);
            Bytes ins(n);
            for (auto &c : ins) c = randomByte();
            b.insert(b.begin() + std::ptrdiff_t(at), ins.begin(), ins.end());
            break;
        }
        case 3: { // remove a range
            if (b.empty()) break;
            const size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - at, 32));
            b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            break;
        }
        case 4: // truncate
            b.resize(pick(b.size() + 1));
            break;
        case 5: { // duplicate a range in place
            if (b.empty()) break;
            const size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - at, 64));
            const Bytes range(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            const size_t to = pick(b.size() + 1);
            b.insert(b.begin() + std::ptrdiff_t(to), range.begin(), range.end());
            break;
        }
        case 6: { // splice: a head of this input and a tail of another
            const Bytes &other = corpus[pick(corpus.size())];
            const size_t cut = pick(b.size() + 1), from = pick(other.size() + 1);
            b.resize(cut);
            b.insert(b.end(), other.begin() + std::ptrdiff_t(from), other.end());
            break;
        }
        case 7: { // an interesting little-endian integer over 1, 2, 4 or 8 bytes
            static const uint64_t values[] = {
                0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, ~0ull};
            const size_t width = size_t(1) << pick(4);
            if (b.size() < width) break;
            uint64_t v = values[pick(std::size(values))];
            const size_t at = pick(b.size() - width + 1);
            for (size_t k = 0; k < width; ++k, v >>= 8) b[at + k] = uint8_t(v);
            break;
        }
        default: { // overwrite with a run of one byte value
            if (b.empty()) break;
            const size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - at, 16));
            std::fill_n(b.begin() + std::ptrdiff_t(at), n, randomByte());
            break;
        }
        }
    }

    std::mt19937_64 m_rng;
    size_t m_maxLen;
};

[[noreturn]] void usage(const char *program) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [--max-len N] [--artifacts DIR] CORPUS_DIR_OR_FILE...\n",
                 program);
    std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    double seconds = 0;
    uint64_t seed = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    size_t maxLen = 4096;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue) seconds = std::strtod(argv[++i], nullptr);
        else if (a == "--seed" && hasValue) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--max-len" && hasValue) maxLen = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--artifacts" && hasValue) g_artifactDir = argv[++i];
        else if (a.rfind("--", 0) == 0) usage(argv[0]);
        else paths.emplace_back(a);
    }
    if (paths.empty()) usage(argv[0]);

    std::vector<Bytes> corpus;
    for (const auto &p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto &e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end()); // a stable order, for a reproducible run
            for (const auto &f : files) {
                Bytes b;
                if (readFile(f, b)) corpus.push_back(std::move(b));
            }
        } else {
            Bytes b;
            if (!readFile(p, b)) {
                std::fprintf(stderr, "fuzz driver: cannot read %s\n", p.c_str());
                return 2;
            }
            corpus.push_back(std::move(b));
        }
    }
    if (corpus.empty()) corpus.emplace_back(); // mutate from nothing

    installHandlers();
    std::fprintf(stderr, "fuzz driver: %zu inputs, %.1f s of mutations, seed %llu (rerun with --seed %llu)\n",
                 corpus.size(), seconds, static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));

    for (const Bytes &input : corpus) runOne(input);

    Mutator mutator(seed, maxLen);
    uint64_t runs = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (seconds > 0 && std::chrono::steady_clock::now() < deadline) {
        runOne(mutator.mutate(corpus));
        ++runs;
    }
    std::fprintf(stderr, "fuzz driver: done, %zu inputs and %llu mutations without a failure\n", corpus.size(),
                 static_cast<unsigned long long>(runs));
    return 0;
}
