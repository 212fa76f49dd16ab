// The UI thread while time capsules are opened and sealed, with large capsules stored
// against none. Each measurement is a process of its own (this program started again
// with `--one <capsules> <MB>`), so that no memory or file of one run weighs on the
// next: N capsules, each holding <MB> of photos (files of 20 MB at most, as the wizard
// allows), are sealed into the local store as the wizard seals them; then a 1 ms timer
// on the UI thread notes the longest gap between two of its ticks
//  - "open": from pushing the Capsules screen until its list (or its empty view) shows;
//  - "seal": from "Seal Capsule" in the wizard, for one more capsule of the same size,
//    until the wizard closed and the Capsules screen lists it (the pause after a seal
//    included; it is idle time).
// A gap of a few milliseconds is the event loop's own pace; a long one is a frozen
// window.
//
//   bench_capsules [rounds] [MB] [capsules]      (defaults 3, 40 and 5)
//
// Prints the medians of both stalls with the capsules stored and with none (rounds
// interleaved), and `RATIO capsules_open_stall`, `RATIO capsules_seal_stall`: the stall
// with the capsules over the stall with none. Files go under the temporary folder.
//
// Then the start of the application on a store that holds the N capsules, sealed one
// after another as the wizard seals them, against a start on an empty store (rounds
// interleaved). Each side is a process with a home of its own (`--start-side <capsules>
// <MB>`, a test home, support/test_home.h), whose store in the home's documents folder
// is made by a process of its own (`--seal-into <capsules> <MB>`, the local store as the
// application opens it). That process signs a person in, seals as that person and
// keeps the keys in the secure store the start opens (the file secure store in the
// side's home), with the study's first-run screen seen: both sides start signed in as
// the sealer, straight into the memories product's shell (`--product kestrune`), with
// the capsules box of the sealer open. The start is bench_startup's application child
// (the launcher's window, the engine loading the application file), timed from just
// before its process starts until its first frame is done, a normal start's first
// frame; after that frame the child taps the shell's "Capsules" tab and waits until it
// lists what it read from the capsules box (its rows, or its empty view on the empty
// store), and its resident memory is taken after that listing and a short idle. Prints
// for each round what it measured, then `capsules listed at start: N` and the medians,
// and
//  - `RATIO capsules_start_frame`: the time to the first frame with the capsules over
//    the time with none;
//  - `RATIO capsules_start_rss`: the resident memory after the listing, the same way;
//  - `RATIO capsules_store_bytes`: the bytes of the store's folder on disk after the
//    seals over the bytes of what it holds (the photos' bytes and the stored records'
//    JSON text).
// It fails (status 1, the reason on standard error) when a start is not signed in, or
// lists another number of capsules than its side sealed (none on the empty store).

#include "../common/compare.h"
#include "beta_sdk/beta_storage.h"
#include "core/local_storage.h"
#include "kit/empty_view.h"
#include "kit/row_list.h"
#include "memories/capsule_seal.h"
#include "memories/screens/capsules_screen.h"
#include "platform/securestore/file_secure_store.h"
#include "platform/service_slot.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileBytes = 20 * kMiB; // the wizard takes files of up to 25 MB
constexpr int kPatienceMs = 600000;

// The photos of one capsule: `mb` MiB in files of 20 MiB at most.
QList<capsules::ContentEntry> photos(int mb) {
    QList<capsules::ContentEntry> out;
    for (qint64 left = mb * kMiB, i = 0; left > 0; left -= kFileBytes, ++i)
        out << capsules::mediaEntry(QStringLiteral("photo"), QStringLiteral("photo-%1.jpg").arg(i),
                                    QStringLiteral("image/jpeg"), QByteArray(std::min(left, kFileBytes), 'p'));
    return out;
}

// The longest gap between ticks of a 1 ms timer on the UI thread, from begin().
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    void begin() {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    double longestMs() const { return double(m_longest) / 1e6; }

    // Runs the event loop until `done` holds, checked at every tick; false after the
    // patience ran out.
    bool runUntil(const std::function<bool()> &done) {
        QEventLoop loop;
        bool met = false;
        const QMetaObject::Connection check = QObject::connect(&m_timer, &QTimer::timeout, &loop, [&] {
            if (done()) {
                met = true;
                loop.quit();
            }
        });
        QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
        if (!done()) loop.exec();
        else met = true;
        QObject::disconnect(check);
        tick(); // a stall that ended the wait counts too
        return met;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The capsules screen shows `n` capsules (its empty view for none).
bool lists(CapsulesScreen *screen, int n) {
    if (n == 0) return screen->emptyView(0)->isVisible();
    return screen->madeList()->isVisible() && screen->madeList()->count() == n;
}

// One measurement in this process: prints "<open stall ms> <seal stall ms>".
int measureOne(int stored, int mb) {
    testsupport::ScreenFixture::Options options;
    options.windowSize = QSize(1280, 720);
    options.product = Product::kestrune;
    testsupport::ScreenFixture f(options);
    auto &picker = f.hold<platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>>();
    f.signIn();
    for (int i = 0; i < stored; ++i) {
        capsules::Draft draft;
        draft.title = QStringLiteral("Capsule %1").arg(i + 1);
        draft.contents = photos(mb);
        testsupport::runTask(capsules::seal(std::move(draft)));
    }
    StallProbe probe;
    testsupport::ui::settle(50);

    probe.begin();
    auto *screen = new CapsulesScreen;
    f.navigator()->push(screen);
    if (!probe.runUntil([&] { return lists(screen, stored); })) {
        std::fprintf(stderr, "the capsules did not show\n");
        return 1;
    }
    const double openStall = probe.longestMs();

    // The wizard, with the photos of one more capsule picked.
    screen->newCapsuleButton()->click();
    if (!probe.runUntil([&] { return f.top<CreateCapsuleScreen>() != nullptr; })) return 1;
    auto *wizard = f.top<CreateCapsuleScreen>();
    wizard->titleField()->setText(QStringLiteral("One more"));
    for (const capsules::ContentEntry &photo : photos(mb)) {
        platform::media::PickedFile file;
        file.name = photo.fileName;
        file.mimeType = photo.mimeType;
        file.content = photo.data;
        picker->enqueue(file);
        testsupport::runTask(wizard->pickMedia(1));
    }
    wizard->goTo(CreateCapsuleScreen::kSteps - 1);
    testsupport::ui::settle(50);

    probe.begin();
    wizard->continueButton(CreateCapsuleScreen::kSteps - 1)->click();
    if (!probe.runUntil([&] { return f.top<CapsulesScreen>() == screen && lists(screen, stored + 1); })) {
        std::fprintf(stderr, "the sealed capsule did not show\n");
        return 1;
    }
    const double sealStall = probe.longestMs();
    std::printf("%.3f %.3f\n", openStall, sealStall);
    std::fflush(stdout);
    return 0;
}

struct Stalls {
    double open = -1;
    double seal = -1;
};

// Runs this program with `args` (in `env` when given) to its end: the words it printed,
// or none when it failed.
QList<QByteArray> runSelf(const QStringList &args, const QProcessEnvironment &env = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), args);
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return p.readAllStandardOutput().trimmed().split(' ');
}

Stalls runChild(int stored, int mb) {
    const QList<QByteArray> parts = runSelf({QStringLiteral("--one"), QString::number(stored), QString::number(mb)});
    if (parts.size() != 2) return {};
    return {parts[0].toDouble(), parts[1].toDouble()};
}

// ---- the start on a store of sealed capsules

// The idle time after the first frame before the resident memory is read.
constexpr int kStartIdleSeconds = 2;

// CLOCK_MONOTONIC, the clock bench_startup's child prints its frame's time on.
qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The local store's folder as the application finds it in this home.
QString storeFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

// The folder of the secure store the start opens: with BEQUORA_SECURE_STORE=file the
// application keeps its secrets in the file of its data folder, which for the start
// child lies where its program's name and the test mode of the standard locations it
// turns on put it, in the same home.
QString startSecureStoreFolder() {
    const QString ownName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QFileInfo(QStringLiteral(BENCH_STARTUP_FILE)).baseName());
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = platform::FileSecureStore::defaultFolder();
    QStandardPaths::setTestModeEnabled(false);
    QCoreApplication::setApplicationName(ownName);
    return folder;
}

// Seals `count` capsules of `mb` MiB of photos into the store of this home, one after
// another, signed in as the person the application then starts with: the auth box's
// key and the capsules' keys go into the secure store the start opens, and the study's
// first-run screen is noted as seen there, so that the start goes straight to that
// person's shell. Prints "held <bytes>": the photos' bytes and the stored records' JSON
// text.
int sealInto(int count, int mb) {
    platform::SecureStore::setInstance(std::make_shared<platform::FileSecureStore>(startSecureStoreFolder()));
    testsupport::runTask(BetaStorage::markBetaPromptSeen());
    testsupport::runTask(LocalStorage::init(storeFolder()));
    testsupport::runTask(LocalStorage::saveAuth(
        QJsonObject{{"isLoggedIn", true}, {"userId", "bench-person"}, {"userName", "Ada"}, {"token", "tok-bench"}}));
    qint64 held = 0;
    for (int i = 0; i < count; ++i) {
        capsules::Draft draft;
        draft.title = QStringLiteral("Capsule %1").arg(i + 1);
        draft.contents = photos(mb);
        held += capsules::mediaBytes(draft.contents);
        testsupport::runTask(capsules::seal(std::move(draft)));
    }
    const platform::http::JsonBodyList records = LocalStorage::getCapsules();
    for (const platform::http::JsonBodyValue &record : records.values()) held += record.toJson().size();
    LocalStorage::resetForTests();
    std::printf("held %lld\n", qlonglong(held));
    std::fflush(stdout);
    return 0;
}

// Every byte of the files under `folder`.
qint64 bytesUnder(const QString &folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
}

// One side, in this process's own home: the store made, then the start measured.
// Prints "<first frame ms> <resident KiB> <store bytes> <held bytes> <capsules listed>".
int startSide(int count, int mb) {
    // The secure store of both children is the file in this home: the application starts
    // signed in as the person who sealed, and opens their store.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    const QList<QByteArray> held =
        runSelf({QStringLiteral("--seal-into"), QString::number(count), QString::number(mb)}, env);
    if (held.value(0) != "held") {
        std::fprintf(stderr, "the capsules could not be sealed\n");
        return 1;
    }
    const qint64 storeBytes = bytesUnder(storeFolder());

    QProcess start;
    env.insert(QStringLiteral("BENCH_STARTUP_CHILD"), QStringLiteral("app"));
    env.insert(QStringLiteral("BENCH_STARTUP_IDLE"), QString::number(kStartIdleSeconds));
    env.insert(QStringLiteral("BENCH_STARTUP_LIST_CAPSULES"), QStringLiteral("1"));
    start.setProcessEnvironment(env);
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = monotonicNs();
    start.start(QStringLiteral(BENCH_STARTUP_FILE), {QStringLiteral("--product"), QStringLiteral("kestrune")});
    start.waitForFinished(kPatienceMs);
    double frameMs = -1;
    long rss = -1;
    QByteArray capsules; // what the child said after "capsules"
    for (const QByteArray &line : start.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.value(0) == "frame") frameMs = double(f.value(1).toLongLong() - started) / 1e6;
        if (f.value(0) == "rss") rss = f.value(1).toLong();
        if (f.value(0) == "capsules") capsules = line.trimmed().mid(9);
    }
    bool isCount = false;
    const int listed = capsules.toInt(&isCount);
    if (capsules == "signed-out") {
        std::fprintf(stderr, "the started application shows the sign-in screen: it started signed out, not as the "
                             "person who sealed the capsules\n");
        return 1;
    }
    if (capsules.startsWith("failed ")) {
        std::fprintf(stderr, "the started application listed no capsules: %s\n", capsules.mid(7).constData());
        return 1;
    }
    if (start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0 || frameMs < 0 || rss < 0 || !isCount) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    if (listed != count) {
        std::fprintf(stderr, "the started application listed %d capsules where %d were sealed\n", listed, count);
        return 1;
    }
    std::printf("%.3f %ld %lld %lld %d\n", frameMs, rss, qlonglong(storeBytes), held.value(1).toLongLong(), listed);
    std::fflush(stdout);
    return 0;
}

struct Start {
    double frameMs = -1;
    double rssKiB = -1;
    double storeBytes = -1;
    double heldBytes = -1;
    int listed = -1; // the capsules the started application listed
};

Start runStartSide(int count, int mb) {
    // A home of its own: the test home support gives one to a process that does not
    // inherit its parent's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("BEQUORA_TEST_HOME"));
    const QList<QByteArray> parts =
        runSelf({QStringLiteral("--start-side"), QString::number(count), QString::number(mb)}, env);
    if (parts.size() != 5) return {};
    return {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), parts[4].toInt()};
}

// Runs `side` for both sides of each of `rounds` rounds, the empty store first in every
// other round, so that neither always runs with warmer caches; false once one failed.
bool interleaved(int rounds, const std::function<bool(int round, bool empty)> &side) {
    for (int r = 0; r < rounds; ++r) {
        const bool emptyFirst = r % 2 == 1;
        for (int s = 0; s < 2; ++s)
            if (!side(r, (s == 0) == emptyFirst)) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    if (args.value(0) == QLatin1String("--one")) {
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
        return measureOne(args.value(1).toInt(), args.value(2).toInt());
    }
    if (args.value(0) == QLatin1String("--seal-into")) return sealInto(args.value(1).toInt(), args.value(2).toInt());
    if (args.value(0) == QLatin1String("--start-side")) return startSide(args.value(1).toInt(), args.value(2).toInt());

    bool ok = false;
    const int rounds = std::max(1, args.value(0).toInt(&ok));
    const int mb = args.size() > 1 ? std::max(1, args.value(1).toInt()) : 40;
    const int stored = args.size() > 2 ? std::max(1, args.value(2).toInt()) : 5;
    const int roundCount = ok ? rounds : 3;
    std::vector<double> fullOpen, fullSeal, emptyOpen, emptySeal;
    const bool stallsMeasured = interleaved(roundCount, [&](int round, bool empty) {
        const Stalls s = runChild(empty ? 0 : stored, mb);
        if (s.open < 0) {
            std::fprintf(stderr, "a measurement failed\n");
            return false;
        }
        std::printf("round %d, %d capsules: open %.1f ms, seal %.1f ms\n", round + 1, empty ? 0 : stored, s.open,
                    s.seal);
        std::fflush(stdout);
        (empty ? emptyOpen : fullOpen).push_back(s.open);
        (empty ? emptySeal : fullSeal).push_back(s.seal);
        return true;
    });
    if (!stallsMeasured) return 1;
    const double fo = bench::median(fullOpen), eo = bench::median(emptyOpen);
    const double fs = bench::median(fullSeal), es = bench::median(emptySeal);
    std::printf("longest UI stall opening Capsules: %d capsules of %d MB %9.1f ms, none %7.1f ms (medians)\n", stored,
                mb, fo, eo);
    std::printf("longest UI stall sealing one more:  %d capsules of %d MB %9.1f ms, none %7.1f ms (medians)\n", stored,
                mb, fs, es);
    bench::printRatio("capsules_open_stall", fo, eo);
    bench::printRatio("capsules_seal_stall", fs, es);

    std::vector<double> fullFrame, fullRss, emptyFrame, emptyRss, storeRatio;
    int listedAtStart = -1;
    const bool startsMeasured = interleaved(roundCount, [&](int round, bool empty) {
        const Start s = runStartSide(empty ? 0 : stored, mb);
        if (s.frameMs < 0) {
            std::fprintf(stderr, "a start failed\n");
            return false;
        }
        std::printf("round %d, start with %d capsules: first frame %.1f ms, %.0f KiB resident, store %.1f MB "
                    "holding %.1f MB\n",
                    round + 1, empty ? 0 : stored, s.frameMs, s.rssKiB, s.storeBytes / 1e6, s.heldBytes / 1e6);
        std::fflush(stdout);
        (empty ? emptyFrame : fullFrame).push_back(s.frameMs);
        (empty ? emptyRss : fullRss).push_back(s.rssKiB);
        if (!empty) {
            storeRatio.push_back(s.storeBytes / s.heldBytes);
            listedAtStart = s.listed;
        }
        return true;
    });
    if (!startsMeasured) return 1;
    // Every round's start listed as many as were sealed (startSide checks it).
    std::printf("capsules listed at start: %d\n", listedAtStart);
    const double ff = bench::median(fullFrame), ef = bench::median(emptyFrame);
    const double fr = bench::median(fullRss), er = bench::median(emptyRss);
    std::printf("first frame of a start: %d capsules of %d MB %9.1f ms, none %7.1f ms (medians)\n", stored, mb, ff, ef);
    std::printf("resident after it:      %d capsules of %d MB %9.0f KiB, none %7.0f KiB (medians)\n", stored, mb, fr,
                er);
    bench::printRatio("capsules_start_frame", ff, ef);
    bench::printRatio("capsules_start_rss", fr, er);
    bench::printRatio("capsules_store_bytes", bench::median(storeRatio), 1.0);
    return 0;
}
