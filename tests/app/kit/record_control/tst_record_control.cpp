// RecordControl over a scripted recorder: a start and a stop hand over what was
// recorded, an empty recording keeps what the screen held, a refused microphone shows
// the screen's own text, a failed stop is shown and keeps or drops the recording as the
// screen chose, a tap while a start or stop runs is ignored, and a control whose screen
// closes mid-step touches nothing and releases the recorder.

#include "core/upload_blob.h"
#include "core/voice_recorder.h"
#include "kit/record_control.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace testsupport::ui;
using platform::media::AudioEncoderSettings;
using platform::media::ScopedTestAudioRecorder;
using platform::media::TestAudioRecorder;
using platform::media::TestAudioRecorderScript;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Drives a record button's control through its toggles inside a test window, with a scripted
// recorder in the platform's place. Each test passes the recorder's shared script to a
// RecordingScreen, makes that screen the navigator's root and runs toggle(): the first call starts
// a recording, the next one stops it. The script is the state both sides share: a test sets its
// answers before the toggle they are meant for and reads its counters and paths afterwards. Tests
// that must act while a step is still running ask for the delayed recorder.
const QString kRefused = QStringLiteral("Microphone permission is needed to record.");
const QString kNoMicrophone = QStringLiteral("No microphone was found on this device.");
const QString kStopFailed = QStringLiteral("The recording could not be finished.");

// The scripted recorder, answering a moment later (a permission check and a stop), as
// the platform's does; once released it answers nothing more.
class SlowRecorder final : public platform::media::AudioRecorder {
public:
    explicit SlowRecorder(std::shared_ptr<TestAudioRecorderScript> script) : m_inner(std::move(script)) {}

    QCoro::Task<bool> hasPermission() override {
        // Taken before the wait, because the recorder may be destroyed during it. The weak pointer
        // lives in the coroutine's own frame, so the check after the sleep reads no member of a
        // recorder that is gone.
        const std::weak_ptr<bool> alive = m_alive;
        co_await QCoro::sleepFor(20ms);
        if (alive.expired()) co_return false;
        co_return co_await m_inner.hasPermission();
    }
    // Adds no delay of its own: the time a test has to act during a start comes from
    // hasPermission(), which is asked first.
    QCoro::Task<void> start(QString filePath, AudioEncoderSettings settings) override {
        co_await m_inner.start(std::move(filePath), std::move(settings));
    }
    QCoro::Task<std::optional<QString>> stop() override {
        const std::weak_ptr<bool> alive = m_alive;
        co_await QCoro::sleepFor(20ms);
        // Has to come before m_inner is touched. A recorder released during the 20 ms answers with
        // no path, and the inner stop() is not called, so the script does not count it.
        if (alive.expired()) co_return std::nullopt;
        co_return co_await m_inner.stop();
    }
    QCoro::Task<void> cancel() override { co_await m_inner.cancel(); }
    bool isRecording() const override { return m_inner.isRecording(); }
    bool hasInputDevice() const override { return m_inner.hasInputDevice(); }

private:
    TestAudioRecorder m_inner;
    // Its lifetime is the signal, not its value: this is the one owning pointer, so destroying the
    // recorder expires the weak pointers that suspended calls hold.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A screen with a record button's control; what a stop hands over is held.
class RecordingScreen : public QWidget {
public:
    // The cast gives both branches of the conditional one type; two unique_ptrs to different
    // recorder classes have no common type and would not compile.
    RecordingScreen(RecordControl::Options options, const std::shared_ptr<TestAudioRecorderScript> &script,
                    bool slow = false)
        : control(
              this, std::move(options), [this] { ++changes; },
              std::make_unique<VoiceRecorder>(
                  slow ? std::unique_ptr<platform::media::AudioRecorder>(std::make_unique<SlowRecorder>(script))
                       : std::make_unique<TestAudioRecorder>(script))) {}

    // The callback gets the recording by reference and moves it out, replacing an earlier one. It
    // is not called when a stop yields nothing, which leaves held as it was.
    QCoro::Task<bool> toggle() {
        return control.toggle([this](UploadBlob &recording) { held = std::move(recording); });
    }

    RecordControl control;
    int changes = 0;
    // Optional, so that a test can tell "nothing was handed over" from a recording without bytes.
    std::optional<UploadBlob> held;
};

// Sets the first option alone; the others keep their defaults.
RecordControl::Options refusedOnly() { return {kRefused}; }

} // namespace

class RecordControlTest : public QObject {
    Q_OBJECT

private slots:
    void aStartAndAStopHandOverTheRecording() {
        TestWindow window;
        ScopedTestAudioRecorder recorder;
        auto *screen = new RecordingScreen(refusedOnly(), recorder.shared());
        window.navigator()->setRoot(screen);
        settle();

        QVERIFY(runTask(screen->toggle()));
        QVERIFY(screen->control.isRecording());
        QVERIFY(!screen->control.isToggling());
        QCOMPARE(screen->changes, 2); // when the start began and once it ended
        QVERIFY(!screen->held);

        QVERIFY(runTask(screen->toggle()));
        QVERIFY(!screen->control.isRecording());
        QVERIFY(screen->held);
        QCOMPARE(screen->held->bytes(), recorder.script().recording);
        QCOMPARE(screen->held->filename(), QStringLiteral("answer.m4a"));
        // The stop notifies twice as the start did: 2 + 2 = 4.
        QCOMPARE(screen->changes, 4);
        QCOMPARE(window.snackBarText(), QString());
    }

    void anEmptyRecordingKeepsWhatWasHeld() {
        TestWindow window;
        ScopedTestAudioRecorder recorder;
        auto *screen = new RecordingScreen(refusedOnly(), recorder.shared());
        window.navigator()->setRoot(screen);
        settle();
        runTask(screen->toggle());
        runTask(screen->toggle());
        // Copied before the second take, so the comparison at the end is against the first take's
        // bytes and not against whatever held contains by then.
        const QByteArray first = screen->held->bytes();

        recorder.script().writeOnStop = false; // the second take holds nothing
        runTask(screen->toggle());
        // A stop that recorded nothing still counts as done: toggle() gives true although no
        // recording is handed over.
        QVERIFY(runTask(screen->toggle()));
        QVERIFY(!screen->control.isRecording());
        QCOMPARE(screen->held->bytes(), first);
    }

    // Permission is refused in all three rows, so the other two columns decide the text. With a
    // device it is the refusal; without one it is the screen's noMicrophone text if set, else the
    // recorder's own.
    void aRefusedStartShowsTheScreensText_data() {
        QTest::addColumn<bool>("inputDevice");
        QTest::addColumn<bool>("withNoMicrophoneText");
        QTest::addColumn<QString>("shown");
        QTest::newRow("refused") << true << true << kRefused;
        QTest::newRow("no microphone") << false << true << kNoMicrophone;
        QTest::newRow("no microphone, the recorder's words") << false << false << VoiceRecorder::kNoMicrophone;
    }
    void aRefusedStartShowsTheScreensText() {
        QFETCH(bool, inputDevice);
        QFETCH(bool, withNoMicrophoneText);
        QFETCH(QString, shown);
        TestWindow window;
        ScopedTestAudioRecorder recorder;
        recorder.script().permission = false;
        recorder.script().inputDevice = inputDevice;
        RecordControl::Options options{kRefused};
        if (withNoMicrophoneText) options.noMicrophone = kNoMicrophone;
        auto *screen = new RecordingScreen(options, recorder.shared());
        window.navigator()->setRoot(screen);
        settle();

        QVERIFY(!runTask(screen->toggle()));
        QVERIFY(!screen->control.isRecording());
        QVERIFY(!screen->control.isToggling());
        // The refusal comes before the recorder's start() is reached, so no file is begun.
        QCOMPARE(recorder.script().starts, 0);
        QVERIFY(waitFor([&] { return window.snackBarText() == shown; }));
    }

    // Whether the recording lives on follows from discard alone: it is the opposite in each row.
    // The third row differs from the first just in report, which changes what is shown and not
    // what is kept.
    void aFailedStopIsShownAndKeepsOrDropsTheRecording_data() {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<bool>("report");
        QTest::addColumn<bool>("stillRecording");
        QTest::newRow("kept for another try") << false << true << true;
        QTest::newRow("dropped") << true << true << false;
        QTest::newRow("not reported") << false << false << true;
    }
    void aFailedStopIsShownAndKeepsOrDropsTheRecording() {
        QFETCH(bool, discard);
        QFETCH(bool, report);
        QFETCH(bool, stillRecording);
        TestWindow window;
        ScopedTestAudioRecorder recorder;
        RecordControl::Options options{kRefused};
        options.discardFailedStop = discard;
        options.reportFailures = report;
        auto *screen = new RecordingScreen(options, recorder.shared());
        window.navigator()->setRoot(screen);
        settle();
        runTask(screen->toggle());

        // Set after the start, so that the second toggle is the one that meets the failure.
        recorder.script().failStop = kStopFailed;
        QVERIFY(!runTask(screen->toggle()));
        QCOMPARE(screen->control.isRecording(), stillRecording);
        QCOMPARE(recorder.script().cancels, discard ? 1 : 0);
        QVERIFY(!screen->held);
        QVERIFY(!screen->control.isToggling());
        if (report) {
            QVERIFY(waitFor([&] { return window.snackBarText() == kStopFailed; }));
        } else {
            // There is no event to wait for when nothing should appear, so a late snack bar gets
            // time to show before its absence is checked.
            settle();
            QCOMPARE(window.snackBarText(), QString());
        }
    }

    void aTapWhileAStartOrStopRunsIsIgnored() {
        TestWindow window;
        ScopedTestAudioRecorder recorder;
        auto *screen = new RecordingScreen(refusedOnly(), recorder.shared(), true);
        window.navigator()->setRoot(screen);
        settle();

        // A QCoro task runs at once up to its first wait, so the control is already toggling when
        // the call returns, before anything awaits the task.
        QCoro::Task<bool> starting = screen->toggle();
        QVERIFY(screen->control.isToggling());
        // The second tap ends with false instead of waiting its turn; the single start counted
        // below shows that it was not kept for later.
        QVERIFY(!runTask(screen->toggle()));
        QVERIFY(runTask(std::move(starting)));
        QCOMPARE(recorder.script().starts, 1);

        QCoro::Task<bool> stopping = screen->toggle();
        QVERIFY(!runTask(screen->toggle()));
        QVERIFY(runTask(std::move(stopping)));
        QCOMPARE(recorder.script().stops, 1);
        QVERIFY(screen->held);
    }

    void closingMidStopTouchesNothingAndReleasesTheRecorder() {
        TestWindow window;
        ScopedTestAudioRecorder recorder;
        QPointer<RecordingScreen> screen = new RecordingScreen(refusedOnly(), recorder.shared(), true);
        window.navigator()->setRoot(screen);
        settle();
        runTask(screen->toggle());
        QVERIFY(screen->control.isRecording());
        // value(0) gives an empty path if no start was recorded, so the existence check below
        // fails the test instead of an index running out of range.
        const QString file = recorder.script().startedPaths.value(0);
        QVERIFY(QFileInfo::exists(file));

        QCoro::Task<bool> stopping = screen->toggle();
        // The stop is suspended in SlowRecorder's 20 ms wait here. Deleting the screen destroys
        // the control and with it the recorder, which expires the pointer that the waiting stop
        // checks.
        delete screen;
        QCOMPARE(recorder.script().destroyed, recorder.script().created); // released with the control
        QVERIFY(!QFileInfo::exists(file));                                // and its file deleted
        // The task outlives the screen and still has to run to its end: that is when a use of the
        // deleted control would show.
        QVERIFY(!runTask(std::move(stopping)));
        settle();
        QCOMPARE(window.snackBarText(), QString());
    }
};

QTEST_MAIN(RecordControlTest)
#include "tst_record_control.moc"
