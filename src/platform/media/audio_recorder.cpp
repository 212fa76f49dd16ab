#include "platform/media/audio_recorder.h"

#include "platform/media/media_module.h"

// GstAudioRecorder itself is built into the media module (module/gst_audio_recorder.cpp).

namespace platform::media {

namespace {
// The recorder of a process without the media module: a device without a microphone.
class UnavailableRecorder final : public AudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override { co_return false; }
    QCoro::Task<void> start(QString, AudioEncoderSettings) override {
        throw MediaUnavailable(QStringLiteral("This device cannot record sound."));
        co_return;
    }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    QCoro::Task<void> cancel() override { co_return; }
    bool isRecording() const override { return false; }
    bool hasInputDevice() const override { return false; }
};

// The media module's recorder, or without the module one that cannot record.
class DeviceRecorders final : public AudioRecorder::Factory {
public:
    std::unique_ptr<AudioRecorder> make() override {
        if (const MediaModule *module = mediaModule()) return module->makeRecorder();
        return std::make_unique<UnavailableRecorder>();
    }
};

using RecorderSlot = platform::ServiceSlot<AudioRecorder::Factory, DeviceRecorders>;
} // namespace

std::shared_ptr<AudioRecorder::Factory> AudioRecorder::Factory::instance() { return RecorderSlot::instance(); }

void AudioRecorder::Factory::setInstance(std::shared_ptr<Factory> factory) {
    RecorderSlot::setInstance(std::move(factory));
}

} // namespace platform::media
