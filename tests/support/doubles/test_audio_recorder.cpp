/*
 * Plays an audio recorder from a script shared with the test, which holds both the answers and the
 * counts of what was asked. start() creates an empty file and remembers its path, stop() fills
 * that file and hands the path back, and cancel() ends the recording but leaves the file.
 */
#include "support/doubles/test_audio_recorder.h"

#include <QCoroTimer>
#include <QFile>

namespace platform::media {

TestAudioRecorder::TestAudioRecorder(std::shared_ptr<TestAudioRecorderScript> script) : m_script(std::move(script)) {
    ++m_script->created;
}

TestAudioRecorder::~TestAudioRecorder() {
    *m_alive = false;
    ++m_script->destroyed;
}

QCoro::Task<bool> TestAudioRecorder::hasPermission() {
    ++m_script->permissionChecks;
    co_return m_script->permission && m_script->inputDevice;
}

QCoro::Task<void> TestAudioRecorder::start(QString filePath, AudioEncoderSettings settings) {
    ++m_script->starts;
    m_script->startedPaths << filePath;
    m_script->lastSettings = settings;
    // The attempt is already counted by now, and m_path still names the running recording's file.
    if (m_recording) throw MediaFailure(QStringLiteral("A recording is already running."));
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw MediaFailure(QStringLiteral("Cannot create %1").arg(filePath));
    file.close();
    if (m_script->failStart) throw MediaFailure(*m_script->failStart);
    m_recording = true;
    m_path = filePath;
    co_return;
}

QCoro::Task<std::optional<QString>> TestAudioRecorder::stop() {
    if (m_script->stopDelay.count() > 0) {
        // The recorder may be destroyed during the sleep; this copy keeps the flag readable
        // afterwards without touching a member.
        const std::shared_ptr<bool> alive = m_alive;
        co_await QCoro::sleepFor(m_script->stopDelay);
        if (!*alive) co_return std::nullopt;
    }
    ++m_script->stops;
    if (!m_recording) co_return std::nullopt;
    // Thrown before m_recording is cleared, so a later stop() can still finish the recording once
    // failStop is reset.
    if (m_script->failStop) throw MediaFailure(*m_script->failStop);
    m_recording = false;
    if (m_script->stopGivesNoPath) co_return std::nullopt;
    if (m_script->writeOnStop) {
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(m_script->recording);
    }
    co_return m_path;
}

QCoro::Task<void> TestAudioRecorder::cancel() {
    ++m_script->cancels;
    if (m_script->failCancel) throw MediaFailure(*m_script->failCancel);
    m_recording = false;
    co_return;
}

} // namespace platform::media
