#pragma once
// A scripted audio recorder for tests. ScopedTestAudioRecorder installs, for the life
// of a scope, a factory of them as AudioRecorder's (service_slot.h); all recorders it
// makes share its script: the test sets the answers
// (permission, the bytes a recording holds, failures) and reads what was asked.
//
// Like a real recorder it creates the file when it starts and fills it when it stops;
// unlike a careful one it never deletes anything, so tests see exactly what the
// owner cleans up.

#include "platform/media/audio_recorder.h"
#include "platform/service_slot.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace platform::media {

struct TestAudioRecorderScript {
    // Answers.
    bool permission = true;
    bool inputDevice = true; // false: no microphone (and so no permission either)
    QByteArray recording = QByteArrayLiteral("\x00\x00\x00\x20"
                                             "ftypM4A test recording");
    bool writeOnStop = true;                // false: stop names a file that holds nothing
    bool stopGivesNoPath = false;           // stop gives nothing
    std::optional<QString> failStart;       // start creates the file, then fails with this text
    std::optional<QString> failStop;        // stop fails with this text and keeps recording
    std::optional<QString> failCancel;      // cancel fails with this text
    std::chrono::milliseconds stopDelay{0}; // stop answers this long after it was asked

    // What happened.
    int created = 0;
    int destroyed = 0;
    int permissionChecks = 0;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
    QStringList startedPaths;
    std::optional<AudioEncoderSettings> lastSettings;
};

class TestAudioRecorder final : public AudioRecorder {
public:
    explicit TestAudioRecorder(std::shared_ptr<TestAudioRecorderScript> script);
    ~TestAudioRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString filePath, AudioEncoderSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;
    QCoro::Task<void> cancel() override;
    bool isRecording() const override { return m_recording; }
    bool hasInputDevice() const override { return m_script->inputDevice; }

private:
    std::shared_ptr<TestAudioRecorderScript> m_script;
    bool m_recording = false;
    QString m_path;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // false once destroyed
};

// Makes TestAudioRecorders over one shared script.
class TestAudioRecorders final : public AudioRecorder::Factory {
public:
    std::unique_ptr<AudioRecorder> make() override { return std::make_unique<TestAudioRecorder>(m_script); }

    TestAudioRecorderScript &script() { return *m_script; }
    std::shared_ptr<TestAudioRecorderScript> shared() const { return m_script; }

private:
    std::shared_ptr<TestAudioRecorderScript> m_script = std::make_shared<TestAudioRecorderScript>();
};

// For the life of the scope, AudioRecorder::create() makes TestAudioRecorders over
// one shared script.
class ScopedTestAudioRecorder : public platform::ScopedService<AudioRecorder::Factory, TestAudioRecorders> {
public:
    TestAudioRecorderScript &script() { return service().script(); }
    std::shared_ptr<TestAudioRecorderScript> shared() const { return service().shared(); }
};

} // namespace platform::media
