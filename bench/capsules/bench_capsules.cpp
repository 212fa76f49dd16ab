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

#include "../common/compare.h"
#include "kit/empty_view.h"
#include "kit/row_list.h"
#include "memories/capsule_seal.h"
#include "memories/screens/capsules_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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

Stalls runChild(int stored, int mb) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--one"), QString::number(stored), QString::number(mb)});
    p.waitForFinished(-1);
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || parts.size() != 2) return {};
    return {parts[0].toDouble(), parts[1].toDouble()};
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

    bool ok = false;
    const int rounds = std::max(1, args.value(0).toInt(&ok));
    const int mb = args.size() > 1 ? std::max(1, args.value(1).toInt()) : 40;
    const int stored = args.size() > 2 ? std::max(1, args.value(2).toInt()) : 5;
    std::vector<double> fullOpen, fullSeal, emptyOpen, emptySeal;
    for (int r = 0; r < (ok ? rounds : 3); ++r) {
        const bool emptyFirst = r % 2 == 1;
        for (int side = 0; side < 2; ++side) {
            const bool empty = (side == 0) == emptyFirst;
            const Stalls s = runChild(empty ? 0 : stored, mb);
            if (s.open < 0) {
                std::fprintf(stderr, "a measurement failed\n");
                return 1;
            }
            std::printf("round %d, %d capsules: open %.1f ms, seal %.1f ms\n", r + 1, empty ? 0 : stored, s.open,
                        s.seal);
            std::fflush(stdout);
            (empty ? emptyOpen : fullOpen).push_back(s.open);
            (empty ? emptySeal : fullSeal).push_back(s.seal);
        }
    }
    const double fo = bench::median(fullOpen), eo = bench::median(emptyOpen);
    const double fs = bench::median(fullSeal), es = bench::median(emptySeal);
    std::printf("longest UI stall opening Capsules: %d capsules of %d MB %9.1f ms, none %7.1f ms (medians)\n", stored,
                mb, fo, eo);
    std::printf("longest UI stall sealing one more:  %d capsules of %d MB %9.1f ms, none %7.1f ms (medians)\n", stored,
                mb, fs, es);
    bench::printRatio("capsules_open_stall", fo, eo);
    bench::printRatio("capsules_seal_stall", fs, es);
    return 0;
}
