#pragma once
// The platform's audio recorder: records the default microphone into a file.
//
// AudioRecorder is the interface the application uses; GstAudioRecorder records with a
// GStreamer pipeline of its own. Screens get theirs from AudioRecorder::create(), which
// asks the process-wide AudioRecorder::Factory (service_slot.h); tests install one of
// scripted recorders with ScopedTestAudioRecorder (tests/support/doubles).
//
// Every wait is bounded: a recorder that cannot start, hears nothing or cannot finish
// its file fails with a MediaFailure instead of hanging.

#include "platform/media/media_failure.h"
#include "platform/service_slot.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace platform::media {

enum class AudioCodec { aacLc };
enum class AudioContainer { mp4 };

struct AudioEncoderSettings {
    AudioCodec codec = AudioCodec::aacLc;
    AudioContainer container = AudioContainer::mp4;
    int bitRate = 96000;    // bit/s
    int sampleRate = 44100; // Hz
    int channels = 2;
    // Voice processing. The desktop capture applies none of these, so only "off" is
    // honoured; a backend refuses settings it cannot give.
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;

    bool operator==(const AudioEncoderSettings &) const = default;
};

class AudioRecorder {
public:
    // What create() asks: the process-wide one makes the media module's recorder (none
    // there: a recorder of a device without a microphone) unless a test replaced it.
    class Factory : public platform::ServiceFactory<AudioRecorder> {
    public:
        static std::shared_ptr<Factory> instance();
        // Replaces the process-wide factory; nullptr restores the real recorder's.
        static void setInstance(std::shared_ptr<Factory> factory);
    };

    virtual ~AudioRecorder() = default;
    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // Whether the microphone may be used. On the desktop there is no permission to
    // ask for: the answer is whether an input device exists.
    virtual QCoro::Task<bool> hasPermission() = 0;

    // Starts a recording whose finished file will be `filePath` (created or replaced
    // by stop(); meanwhile a backend may write files beside it whose names begin with
    // `filePath`). Completes once the recording runs and hears sound; throws
    // MediaFailure when it cannot (no microphone, no encoder, already recording,
    // nothing heard within the start limit).
    virtual QCoro::Task<void> start(QString filePath, AudioEncoderSettings settings) = 0;

    // Finishes the running recording and gives the path of the written file, or
    // nothing when no recording ran or no file was written. Throws MediaFailure when
    // the file could not be finished within the stop limit.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;

    // Stops the running recording and deletes its file.
    virtual QCoro::Task<void> cancel() = 0;

    virtual bool isRecording() const = 0;

    // Whether the device has a microphone at all; when it has none, hasPermission()
    // answers false too, and screens name the missing microphone rather than a
    // permission.
    virtual bool hasInputDevice() const { return true; }

    // A recorder of the kind the process uses (GstAudioRecorder unless a test replaced
    // the factory).
    static std::unique_ptr<AudioRecorder> create() { return Factory::instance()->make(); }

protected:
    AudioRecorder() = default;
};

// Records with GStreamer directly: the default microphone (pulsesrc, else
// autoaudiosrc) ! audioconvert ! audioresample ! raw audio at the asked rate and
// channel count ! voaacenc at the asked bit rate ! aacparse ! mp4mux ! filesink. The
// file is written straight to the path start() was given.
//
// The UI thread never waits on GStreamer: state changes run on GStreamer's own worker
// threads (gst_element_call_async) and the pipeline's bus is polled from the event
// loop. start() completes once encoded sound has reached the file; stop() sends
// end-of-stream and waits for it to come out of the muxer, so the file is complete.
class GstAudioRecorder final : public AudioRecorder {
public:
    GstAudioRecorder();
    ~GstAudioRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString filePath, AudioEncoderSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;
    QCoro::Task<void> cancel() override;
    bool isRecording() const override;
    bool hasInputDevice() const override;

    // Why this machine cannot record AAC in MP4 (GStreamer cannot start, or an element
    // of the pipeline is not installed), or empty when it can. Checked before every
    // start; exposed so that tests can skip with the reason.
    static QString encoderProblem();

private:
    struct Session;
    static void discard(std::unique_ptr<Session> session);

    std::unique_ptr<Session> m_session;
    int m_cancels = 0; // a start under way gives up when this changes
    std::shared_ptr<bool> m_alive;
};

} // namespace platform::media
