#pragma once
// The control behind a screen's record button, the same on every screen that records.
// It owns the screen's voice recorder and turns a tap into a start or a stop; the
// screen draws its button (its own texts and look) from isRecording() and
// isToggling(), and says what a finished recording is for.
//
//  - toggle(): starts a recording, or stops the running one. One start or stop at a
//    time: a toggle asked for meanwhile is ignored.
//  - A start that may not use the microphone (permission refused) shows the screen's
//    text for it (`refused`), or `noMicrophone` when the screen has one and the device
//    has no microphone at all; the recorder stays idle.
//  - A stop hands a recording that holds something to `recorded` on the screen (a task
//    it returns is awaited); an empty one is dropped, so what the screen held before
//    stays.
//  - A failure of the recorder is shown in a snack bar, unless `reportFailures` is
//    off. A stop that failed leaves the recording running for another try, or, with
//    `discardFailedStop`, cancels it so that the button is ready to start afresh.
//  - `changed` runs on the screen when a start or stop begins and once it has ended
//    (after `recorded`): the screen redraws its button.
// Nothing touches the screen once it is gone. The recorder goes with the control, a
// recording still running discarded and its files deleted (VoiceRecorder::dispose).
//
//     RecordControl m_record{this, {QStringLiteral("Microphone permission is needed to record.")},
//                            [this] { refresh(); }};
//     QCoro::Task<bool> toggleRecord() {
//         if (m_saving) return ScreenState::skipped();
//         return m_record.toggle([this](UploadBlob recording) { m_recording = std::move(recording); });
//     }

#include "core/failures.h"
#include "core/upload_blob.h"
#include "core/voice_recorder.h"
#include "kit/feedback.h"
#include "kit/screen_state.h"
#include "platform/media/media_picker.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class RecordControl {
public:
    struct Options {
        QString refused;                     // shown when the microphone may not be used
        std::optional<QString> noMicrophone; // shown instead when the device has none
        bool reportFailures = true;
        bool discardFailedStop = false;
    };

    // `screen` owns the control (a member) and shows its snack bars. `recorder` is the
    // platform's unless given.
    RecordControl(QWidget *screen, Options options, std::function<void()> changed,
                  std::unique_ptr<VoiceRecorder> recorder = std::make_unique<VoiceRecorder>());
    ~RecordControl();
    RecordControl(const RecordControl &) = delete;
    RecordControl &operator=(const RecordControl &) = delete;

    VoiceRecorder *recorder() const { return m_recorder.get(); }
    bool isRecording() const { return m_recorder->isRecording(); }
    // A start or stop is under way.
    bool isToggling() const { return m_toggling; }

    // Starts a recording or stops the running one (see above). Completes with true when
    // the recorder did what was asked (a recording runs, or the running one ended);
    // false when the start was refused, the recorder failed, another toggle was under
    // way or the screen closed. Never throws.
    template <typename Recorded>
    QCoro::Task<bool> toggle(Recorded recorded) {
        if (m_toggling) co_return false;
        const QPointer<QWidget> screen(m_screen);
        const bool stopping = m_recorder->isRecording();
        m_toggling = true;
        m_changed();
        std::optional<UploadBlob> recording;
        bool started = false;
        std::exception_ptr failure;
        try {
            if (stopping) recording = co_await m_recorder->stop();
            else started = co_await m_recorder->start();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!screen) co_return false;
        if (failure) {
            if (m_options.reportFailures) showFailure(screen, failure);
            if (stopping && m_options.discardFailedStop) {
                co_await discard();
                if (!screen) co_return false;
            }
        } else if (!stopping && !started) {
            showFailure(screen, refusedText());
        }
        m_toggling = false;
        if (recording) {
            co_await screen_state_detail::runThen(recorded, *recording);
            if (!screen) co_return false;
        }
        m_changed();
        co_return !failure && (stopping || started);
    }

private:
    QString refusedText() const;
    // Cancels the recording whose stop failed; a failure of that is only logged.
    QCoro::Task<void> discard();

    QWidget *m_screen;
    Options m_options;
    std::function<void()> m_changed;
    std::unique_ptr<VoiceRecorder> m_recorder;
    bool m_toggling = false;
};

// The other way a screen records: a video from the picker (the camera or the gallery,
// at most `limit` long) as an upload (blobFromXFile); nothing when none was picked. A
// failure of the picker or of reading the file reaches the caller.
QCoro::Task<std::optional<UploadBlob>> pickVideoUpload(platform::media::PickSource source,
                                                       std::optional<std::chrono::seconds> limit);
