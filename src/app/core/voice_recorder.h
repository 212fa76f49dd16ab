#pragma once
// The voice recorder every recording screen owns, and the maker of upload units from
// picked photos and videos.
//
// Recordings go into a folder of the recorder's own under the temporary folder,
// readable by the user alone (0700), each under a new name. A recording's file is
// deleted as soon as it has been read into its upload, when it is cancelled, and
// when the recorder is disposed (which removes the folder).

#include "core/upload_blob.h"
#include "platform/media/audio_recorder.h"
#include "platform/media/picked_file.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QTemporaryDir;

class VoiceRecorder {
public:
    // With the platform's recorder (platform::media::AudioRecorder::create()).
    VoiceRecorder();
    explicit VoiceRecorder(std::unique_ptr<platform::media::AudioRecorder> recorder);
    ~VoiceRecorder();
    VoiceRecorder(const VoiceRecorder &) = delete;
    VoiceRecorder &operator=(const VoiceRecorder &) = delete;

    // AAC-LC, 96 000 bit/s, 44 100 Hz, 2 channels, in MP4; no voice processing.
    static platform::media::AudioEncoderSettings settings();

    // Set while a recording runs.
    bool isRecording() const { return m_recording; }
    // Whether the device has a microphone (when start() gives false, this tells a
    // missing microphone from a refused permission).
    bool hasInputDevice() const { return m_recorder->hasInputDevice(); }
    // What to tell the person when start() gave false: that the device has no
    // microphone (kNoMicrophone), else `refusedText` (the screen's words for a refused
    // permission).
    QString startRefusal(const QString &refusedText) const { return hasInputDevice() ? refusedText : kNoMicrophone; }
    static inline const QString kNoMicrophone = QStringLiteral("No microphone was found on this device.");

    // True when a recording runs after the call (also when one already ran); false
    // when the microphone may not be used. A failure of the platform recorder reaches
    // the caller and leaves the recorder idle.
    QCoro::Task<bool> start();

    // The finished recording as "answer.m4a" of type "audio/mp4"; nothing when no
    // recording ran or the file is missing or empty. A failure of the platform
    // recorder reaches the caller and leaves the recording running (cancel() ends it).
    QCoro::Task<std::optional<UploadBlob>> stop();

    // Discards the running recording; idle afterwards in every case.
    QCoro::Task<void> cancel();

    // Time since the running recording started; zero when none runs.
    std::chrono::milliseconds elapsed() const;

    // Releases the platform recorder and deletes the recordings folder. Afterwards
    // start() fails and stop()/cancel() do nothing.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The recordings folder; empty until the first start.
    QString folderPath() const;

private:
    QString ensureFolder();
    void clearFolder() const;

    std::unique_ptr<platform::media::AudioRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_folder;
    bool m_recording = false;
    bool m_disposed = false;
    std::optional<QDateTime> m_startedAt;
    QString m_startingPath; // the file of a start under way
    std::shared_ptr<bool> m_alive;
};

// A picked photo or video as an upload unit: the file's bytes, its name (or
// "video.mp4" / "photo.jpg" when it has none) and the picker's MIME type, else one
// chosen by the name's ending. A failure reading the file reaches the caller.
QCoro::Task<UploadBlob> blobFromXFile(platform::media::PickedFile file, bool video);

// The MIME type blobFromXFile gives a file of this name when the picker gave none.
QString mimeTypeForPickedName(const QString &name, bool video);
