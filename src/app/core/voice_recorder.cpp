/*
 * Records a voice answer to a file in a private temporary folder and hands it back as an upload
 * held in memory. start() makes the folder when first needed and gives each recording a fresh
 * name; stop() reads the file and cancel() drops it, and both then empty the folder. The object
 * may be disposed or destroyed while one of these coroutines waits, so each checks for that after
 * its wait before touching members. Two functions at the end build uploads from picked files.
 */
#include "core/voice_recorder.h"

#include "core/failures.h"
#include "platform/clock/clock.h"
#include "platform/media/media_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

using platform::media::AudioEncoderSettings;
using platform::media::AudioRecorder;

VoiceRecorder::VoiceRecorder() : VoiceRecorder(AudioRecorder::create()) {}

VoiceRecorder::VoiceRecorder(std::unique_ptr<AudioRecorder> recorder)
    : m_recorder(std::move(recorder)), m_alive(std::make_shared<bool>(true)) {}

VoiceRecorder::~VoiceRecorder() { dispose(); }

AudioEncoderSettings VoiceRecorder::settings() {
    AudioEncoderSettings s;
    s.codec = platform::media::AudioCodec::aacLc;
    s.container = platform::media::AudioContainer::mp4;
    // At 96,000 bits a second, a minute comes to about 720 kB, which stop() reads whole into
    // memory.
    s.bitRate = 96000;
    s.sampleRate = 44100;
    s.channels = 2;
    s.autoGain = false;
    s.echoCancel = false;
    s.noiseSuppress = false;
    return s;
}

QString VoiceRecorder::folderPath() const { return m_folder ? m_folder->path() : QString(); }

QString VoiceRecorder::ensureFolder() {
    if (!m_folder) {
        // QTemporaryDir makes the folder with mode 0700 under a name nobody can guess.
        auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bequora-recordings-XXXXXX"));
        // The folder becomes the member only once valid, so after a failure the next start tries
        // again.
        if (!folder->isValid())
            throw platform::media::MediaFailure(
                QStringLiteral("Could not make a folder for recordings: %1").arg(folder->errorString()));
        m_folder = std::move(folder);
    }
    return m_folder->path();
}

// Deletes every file in the recordings folder (a recorder may leave a file under a
// name of its own beside the one it was given), except those of a start under way.
void VoiceRecorder::clearFolder() const {
    if (!m_folder) return;
    QDir dir(m_folder->path());
    // Hidden and system files are listed too, or they would stay behind. The prefix test below
    // spares the starting path and longer names built on it, such as that path with ".tmp" added;
    // this matters when cancel() runs while start() is still waiting.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries)
        if (m_startingPath.isEmpty() || !entry.filePath().startsWith(m_startingPath)) QFile::remove(entry.filePath());
}

QCoro::Task<bool> VoiceRecorder::start() {
    if (m_disposed) throw StateError(QStringLiteral("The voice recorder was disposed."));
    if (m_recording) co_return true;
    // Expires when the recorder object is destroyed. In the checks after each wait it is tested
    // first, so that m_disposed is not read from an object that is gone.
    std::weak_ptr<bool> alive = m_alive;

    const bool allowed = co_await m_recorder->hasPermission();
    if (alive.expired() || m_disposed) co_return false;
    if (!allowed) co_return false;
    if (m_recording) co_return true; // another start got there first

    const QString path = ensureFolder() + QStringLiteral("/bequora_") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a");
    // Set before the wait so that a clearFolder() during it leaves the new file alone.
    m_startingPath = path;
    std::exception_ptr failure;
    try {
        co_await m_recorder->start(path, settings());
    } catch (...) {
        failure = std::current_exception();
    }
    // Released meanwhile: nobody is waiting for this recording any more.
    if (alive.expired() || m_disposed) co_return false;
    // Cleared on failure as well as success, otherwise later clean-ups would keep sparing this
    // file.
    m_startingPath.clear();
    if (failure) {
        QFile::remove(path);
        std::rethrow_exception(failure);
    }
    m_recording = true;
    // Taken after the recorder has started, so elapsed() does not count the wait for permission.
    m_startedAt = platform::Clock::instance().now();
    co_return true;
}

QCoro::Task<std::optional<UploadBlob>> VoiceRecorder::stop() {
    if (!m_recording || m_disposed) co_return std::nullopt;
    std::weak_ptr<bool> alive = m_alive;

    const std::optional<QString> written = co_await m_recorder->stop();
    if (alive.expired() || m_disposed) co_return std::nullopt;
    // Not reached when the recorder's stop() throws: the recording then still counts as running,
    // and cancel() can end it.
    m_recording = false;
    m_startedAt.reset();

    // Stays empty when the recorder names no file, or the file cannot be opened or holds no bytes.
    std::optional<UploadBlob> blob;
    if (written && !written->isEmpty()) {
        QFile file(*written);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            if (!bytes.isEmpty())
                blob.emplace(std::move(bytes), QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4"));
        }
    }
    // Read into the upload (or worthless): the file is not kept.
    clearFolder();
    co_return blob;
}

QCoro::Task<void> VoiceRecorder::cancel() {
    std::weak_ptr<bool> alive = m_alive;
    // Held back until the state is reset and the folder emptied, so a failing recorder does not
    // prevent either.
    std::exception_ptr failure;
    if (m_recording && m_recorder && !m_disposed) {
        try {
            co_await m_recorder->cancel();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // After dispose() this does no harm: the fields are already reset and clearFolder() returns
    // without a folder.
    if (!alive.expired()) {
        m_recording = false;
        m_startedAt.reset();
        clearFolder();
    }
    if (failure) std::rethrow_exception(failure);
}

std::chrono::milliseconds VoiceRecorder::elapsed() const {
    if (!m_recording || !m_startedAt) return std::chrono::milliseconds(0);
    const qint64 ms = m_startedAt->msecsTo(platform::Clock::instance().now());
    // A clock set back while recording would give a negative time: started at 10:00:05 and read at
    // 10:00:03 is -2000 ms, reported as 0.
    return std::chrono::milliseconds(ms > 0 ? ms : 0);
}

void VoiceRecorder::dispose() {
    if (m_disposed) return;
    // Set first, so that a start, stop or cancel resuming later finds it.
    m_disposed = true;
    m_recording = false;
    m_startedAt.reset();
    m_recorder.reset(); // a recorder released while recording discards its recording
    // The folder goes after the recorder, which may hold a file in it until released.
    if (m_folder) {
        m_folder->remove();
        m_folder.reset();
    }
}

// Goes by the ending in any letter case: "IMG.HEIC" gives image/heic. Other endings fall back to
// video/mp4 or image/jpeg.
QString mimeTypeForPickedName(const QString &name, bool video) {
    const QString lower = name.toLower();
    if (video) {
        if (lower.endsWith(QLatin1String(".mov"))) return QStringLiteral("video/quicktime");
        if (lower.endsWith(QLatin1String(".webm"))) return QStringLiteral("video/webm");
        return QStringLiteral("video/mp4");
    }
    if (lower.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
    if (lower.endsWith(QLatin1String(".heic"))) return QStringLiteral("image/heic");
    if (lower.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QCoro::Task<UploadBlob> blobFromXFile(platform::media::PickedFile file, bool video) {
    QByteArray bytes = file.readAll();
    const QString name =
        file.name.isEmpty() ? (video ? QStringLiteral("video.mp4") : QStringLiteral("photo.jpg")) : file.name;
    // Uses the name chosen above, so a nameless video without a type becomes "video.mp4" and then
    // video/mp4.
    const QString type = file.mimeType.isEmpty() ? mimeTypeForPickedName(name, video) : file.mimeType;
    co_return UploadBlob(std::move(bytes), name, type);
}
