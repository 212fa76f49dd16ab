#include "platform/media/audio_recorder.h"

#include "platform/media/media_backend.h"
#include "platform/media/wait_until.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>

namespace platform::media {

namespace {
AudioRecorder::Factory &factoryOverride()
{
    static AudioRecorder::Factory f;
    return f;
}
} // namespace

std::unique_ptr<AudioRecorder> AudioRecorder::create()
{
    if (factoryOverride()) return factoryOverride()();
    return std::make_unique<QtAudioRecorder>();
}

void AudioRecorder::setFactory(Factory factory) { factoryOverride() = std::move(factory); }

// One recording: a capture session from the default microphone into a file.
//
// A QMediaRecorder must not be destroyed (nor detached from its session) while it is
// still writing: Qt then spins a nested event loop until the file is finished, which
// never ends when the backend is stuck. Sessions are therefore destroyed only once
// stopped; see retire().
struct QtAudioRecorder::Session {
    QMediaCaptureSession capture;
    QAudioInput input;
    QMediaRecorder recorder;
    QString target; // where the finished recording goes
    QString output; // where this session writes
    QString error;
    qint64 duration = 0;

    explicit Session(const QAudioDevice &device) : input(device)
    {
        capture.setAudioInput(&input);
        capture.setRecorder(&recorder);
        QObject::connect(&recorder, &QMediaRecorder::errorOccurred, &recorder,
                         [this](QMediaRecorder::Error, const QString &text) {
                             error = text.isEmpty() ? QStringLiteral("unknown recorder failure") : text;
                         });
        QObject::connect(&recorder, &QMediaRecorder::durationChanged, &recorder,
                         [this](qint64 d) { duration = d; });
    }
    ~Session()
    {
        QObject::disconnect(&recorder, nullptr, nullptr, nullptr);
        capture.setRecorder(nullptr);
        capture.setAudioInput(nullptr);
    }
    bool stopped() const { return recorder.recorderState() == QMediaRecorder::StoppedState; }
    // The file the backend writes: where it says it writes, else where it was asked to
    // (the backend adds its own suffix to a name that does not end in it).
    QString writtenPath() const
    {
        const QUrl actual = recorder.actualLocation();
        if (actual.isLocalFile() && !actual.toLocalFile().isEmpty()) return actual.toLocalFile();
        return output;
    }
    // This session's own files (never the target: a session writes beside it).
    void removeFiles() const
    {
        QFile::remove(output);
        const QString written = writtenPath();
        if (written != output) QFile::remove(written);
    }
};

namespace {
// Stops a session that is no longer wanted and deletes it, with its files, once the
// backend has finished with them. A backend that never finishes leaks its session
// rather than blocking the event loop.
template <typename Session>
void retire(std::unique_ptr<Session> session)
{
    if (!session) return;
    if (session->stopped()) {
        session->removeFiles();
        return;
    }
    Session *s = session.release();
    auto done = std::make_shared<bool>(false);
    auto finish = [s, done] {
        if (*done) return;
        *done = true;
        QTimer::singleShot(0, [s] {
            s->removeFiles();
            delete s;
        });
    };
    QObject::connect(&s->recorder, &QMediaRecorder::recorderStateChanged, &s->recorder,
                     [finish](QMediaRecorder::RecorderState state) {
                         if (state == QMediaRecorder::StoppedState) finish();
                     });
    s->recorder.stop();
    if (s->stopped()) finish();
}
} // namespace

QtAudioRecorder::QtAudioRecorder() : m_alive(std::make_shared<bool>(true)) { selectMediaBackend(); }

QtAudioRecorder::~QtAudioRecorder()
{
    // A recording that was never collected by stop() is discarded.
    if (m_session) retire(std::move(m_session));
}

QString QtAudioRecorder::encoderProblem()
{
    selectMediaBackend();
    QMediaFormat format(QMediaFormat::MPEG4);
    if (!format.supportedFileFormats(QMediaFormat::Encode).contains(QMediaFormat::MPEG4))
        return QStringLiteral("This device cannot write MP4 files (no MP4 writer is installed).");
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    if (!format.isSupported(QMediaFormat::Encode))
        return QStringLiteral("This device cannot record AAC audio (no AAC encoder is installed).");
    return {};
}

QCoro::Task<bool> QtAudioRecorder::hasPermission()
{
    co_return !QMediaDevices::defaultAudioInput().isNull();
}

bool QtAudioRecorder::isRecording() const
{
    return m_session && !m_session->stopped();
}

QCoro::Task<void> QtAudioRecorder::start(QString filePath, AudioEncoderSettings settings)
{
    if (isRecording()) throw MediaFailure(QStringLiteral("A recording is already running."));
    if (settings.autoGain || settings.echoCancel || settings.noiseSuppress)
        throw MediaFailure(QStringLiteral("This device offers no voice processing while recording."));
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw MediaUnavailable(QStringLiteral("No microphone was found on this device."));
    if (const QString problem = encoderProblem(); !problem.isEmpty()) throw MediaUnavailable(problem);

    // Qt 6.4's GStreamer capture sometimes never delivers sound from a freshly made
    // session (the file stays empty). A session that hears nothing within one attempt
    // is discarded and a new one tried, until the start limit.
    std::weak_ptr<bool> alive = m_alive;
    const int cancels = m_cancels;
    QDeadlineTimer deadline(limits::startMs);
    QString why;
    for (int attemptNo = 1;; ++attemptNo) {
        m_session.reset();
        auto session = std::make_unique<Session>(device);
        session->target = filePath;
        // Each attempt writes a file of its own, so that a discarded session that is
        // still closing its file never touches the next one's.
        session->output = QStringLiteral("%1.part%2.mp4").arg(filePath).arg(attemptNo);
        QMediaFormat format(QMediaFormat::MPEG4);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        QMediaRecorder &r = session->recorder;
        r.setMediaFormat(format);
        r.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        r.setAudioBitRate(settings.bitRate);
        r.setAudioSampleRate(settings.sampleRate);
        r.setAudioChannelCount(settings.channels);
        r.setOutputLocation(QUrl::fromLocalFile(session->output));
        Session *s = session.get();
        m_session = std::move(session);
        s->recorder.record();

        // Recording means: the backend says so and the microphone delivers sound.
        const int attempt = int(std::min<qint64>(limits::startAttemptMs, deadline.remainingTime()));
        co_await detail::waitUntil(
            [this, s, cancels] {
                return m_cancels != cancels || m_session.get() != s || !s->error.isEmpty() || s->stopped() ||
                       s->duration > 0;
            },
            attempt, alive);
        if (alive.expired()) throw MediaFailure(QStringLiteral("The recorder was released."));
        if (m_cancels != cancels || m_session.get() != s) {
            if (m_session.get() == s) retire(std::move(m_session));
            throw MediaFailure(QStringLiteral("The recording was cancelled."));
        }
        if (s->error.isEmpty() && !s->stopped() && s->duration > 0) co_return;

        const QString error = s->error;
        const bool stopped = s->stopped();
        retire(std::move(m_session));
        if (!error.isEmpty()) throw MediaFailure(QStringLiteral("The recording could not start: %1").arg(error));
        why = stopped ? QStringLiteral("The recorder did not start.")
                      : QStringLiteral("The microphone delivers no sound.");
        if (deadline.remainingTime() < limits::startAttemptMs / 2) break;
    }
    throw MediaFailure(why);
}

QCoro::Task<std::optional<QString>> QtAudioRecorder::stop()
{
    if (!m_session) co_return std::nullopt;
    Session *s = m_session.get();
    // The backend may have stopped on its own (a failure); its file is still collected.
    if (!s->stopped()) {
        s->recorder.stop();
        std::weak_ptr<bool> alive = m_alive;
        const bool stopped = co_await detail::waitUntil(
            [this, s] { return m_session.get() != s || s->stopped(); }, limits::stopMs, alive);
        if (alive.expired() || m_session.get() != s) co_return std::nullopt;
        // Still writing: the session stays, so that cancel() can discard it.
        if (!stopped) throw MediaFailure(QStringLiteral("The recording could not be finished in time."));
    }

    const auto done = std::move(m_session);
    const QString written = done->writtenPath();
    if (!done->error.isEmpty()) {
        done->removeFiles();
        throw MediaFailure(QStringLiteral("The recording failed: %1").arg(done->error));
    }
    if (!QFileInfo::exists(written)) co_return std::nullopt;
    // Give the file the name that was asked for.
    QFile::remove(done->target);
    if (!QFile::rename(written, done->target)) {
        done->removeFiles();
        throw MediaFailure(QStringLiteral("The recording could not be saved."));
    }
    co_return done->target;
}

QCoro::Task<void> QtAudioRecorder::cancel()
{
    ++m_cancels;
    if (!m_session) co_return;
    Session *s = m_session.get();
    if (!s->stopped()) {
        // Let the backend close its file before it is deleted.
        s->recorder.stop();
        std::weak_ptr<bool> alive = m_alive;
        co_await detail::waitUntil([this, s] { return m_session.get() != s || s->stopped(); },
                                   limits::stopMs, alive);
        if (alive.expired() || m_session.get() != s) co_return;
    }
    retire(std::move(m_session));
}

} // namespace platform::media
