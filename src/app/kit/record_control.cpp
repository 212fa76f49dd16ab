/*
 * Holds the parts of recording that need no template: the text for a refused start, the discarding
 * of a recording, and the picking of a video as an upload. toggle() calls refusedText() and
 * discard(); pickVideoUpload() stands apart and shares no state with them.
 */
#include "kit/record_control.h"

#include "platform/log/log.h"

RecordControl::RecordControl(QWidget *screen, Options options, std::function<void()> changed,
                             std::unique_ptr<VoiceRecorder> recorder)
    : m_screen(screen), m_options(std::move(options)), m_changed(std::move(changed)), m_recorder(std::move(recorder)) {}

RecordControl::~RecordControl() {
    // A recording still running is discarded with the recorder, which removes its files.
    m_recorder->dispose();
}

QString RecordControl::refusedText() const {
    if (m_options.noMicrophone && !m_recorder->hasInputDevice()) return *m_options.noMicrophone;
    return m_options.refused;
}

QCoro::Task<void> RecordControl::discard() {
    try {
        co_await m_recorder->cancel();
    } catch (...) {
        // Caught here because toggle() awaits this outside its try block: an exception would leave
        // m_toggling set, and later toggles would be ignored.
        qCWarning(lcApp) << "A failed recording could not be discarded:" << failureText(std::current_exception());
    }
}

QCoro::Task<std::optional<UploadBlob>> pickVideoUpload(platform::media::PickSource source,
                                                       std::optional<std::chrono::seconds> limit) {
    std::optional<platform::media::PickedFile> picked =
        co_await platform::media::MediaPicker::instance().pickVideo(source, std::move(limit));
    if (!picked) co_return std::nullopt;
    co_return co_await blobFromXFile(std::move(*picked), true);
}
