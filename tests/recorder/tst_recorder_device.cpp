// Recording and playback through QtMultimedia with a real input device. Run through
// with-pulse.sh, which provides a private PulseAudio server whose default source
// hears whatever is played into the sink named by BEQUORA_TEST_PULSE_SINK.

#include "services/voice_recorder.h"

#include "platform/media/audio_recorder.h"
#include "platform/media/media_backend.h"
#include "platform/media/media_player.h"

#include "support/run_task.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace std::chrono_literals;
using platform::media::MediaFailure;
using platform::media::QtAudioRecorder;
using testsupport::runTask;
using testsupport::settle;

namespace {

// The reason this machine cannot give the tests a microphone, or empty.
QString deviceProblem()
{
    // The variable's value is itself the skip message, so any non-empty text wins over the checks
    // below and is shown as written.
    const QString noPulse = qEnvironmentVariable("BEQUORA_TEST_NO_PULSE");
    if (!noPulse.isEmpty()) return noPulse;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("BEQUORA_TEST_PULSE_SINK"))
        return QStringLiteral("no private PulseAudio server (run this test through tests/recorder/with-pulse.sh)");
    return {};
}

// This has to be a macro: QSKIP returns from the function it is expanded in, so inside a helper it
// would leave only the helper and the test would carry on. The do/while wrapper makes it one
// statement that takes a semicolon.
#define REQUIRE_DEVICE()                                                                    \
    do {                                                                                    \
        if (const QString p = deviceProblem(); !p.isEmpty()) QSKIP(qPrintable(p));          \
    } while (0)

// Kept apart from REQUIRE_DEVICE because the player tests need the server but encode nothing.
#define REQUIRE_ENCODER()                                                                   \
    do {                                                                                    \
        if (const QString p = QtAudioRecorder::encoderProblem(); !p.isEmpty())              \
            QSKIP(qPrintable(p));                                                           \
    } while (0)

// A 16-bit stereo WAV file of a 440 Hz tone at half of full scale.
QByteArray toneWav(int seconds, int rate = 44100)
{
    const int channels = 2;
    const int frames = seconds * rate;
    QByteArray pcm;
    // Two bytes per sample and one sample per channel: one second at 44100 Hz gives 44100 * 2 * 2
    // = 176400 bytes. The buffer must have its full size before the raw pointer below is taken,
    // since resizing later could move it.
    pcm.resize(qsizetype(frames) * channels * 2);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto v = qint16(std::lround(16383.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
        for (int c = 0; c < channels; ++c) *out++ = qToLittleEndian(v);
    }
    QByteArray wav;
    // The value is swapped in the lambda's own copy, so the bytes appended are little-endian on
    // any host, as RIFF requires.
    auto u32 = [&](quint32 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav.append("RIFF");
    // A RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36, plus the samples. One second at 44100 Hz gives 176436.
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    // Length of the fmt body: the six fields that follow add up to 2 + 2 + 4 + 4 + 2 + 2 = 16
    // bytes, the first being 1 for plain PCM.
    u32(16);
    u16(1);
    u16(channels);
    u32(quint32(rate));
    u32(quint32(rate * channels * 2));
    u16(channels * 2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

// Both offset and size cover the whole box, header included, so file.mid(offset, size) starts with
// the length field and not with the payload.
struct Box {
    QByteArray type;
    qsizetype offset;
    qsizetype size;
};

// The top-level boxes of an ISO media file; empty when their sizes do not chain up
// to the end of the file.
QList<Box> topLevelBoxes(const QByteArray &file)
{
    QList<Box> boxes;
    qsizetype at = 0;
    while (at < file.size()) {
        // A tail too short for a length and a type discards the boxes found so far as well, so
        // callers never see a partial list.
        if (file.size() - at < 8) return {};
        quint64 size = qFromBigEndian<quint32>(file.constData() + at);
        qsizetype header = 8;
        // Size 1 announces a 64-bit length after the type, which makes the header 16 bytes long.
        if (size == 1) {
            if (file.size() - at < 16) return {};
            size = qFromBigEndian<quint64>(file.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the box runs to the end of the file.
            size = quint64(file.size() - at);
        }
        // A size below the header length could leave the loop standing still, as a 64-bit length
        // of 0 would. Comparing with the bytes that remain, instead of adding to the position,
        // avoids overflow: at offset 24 of a 100-byte file, 76 passes and 77 is rejected.
        if (size < quint64(header) || size > quint64(file.size() - at)) return {};
        boxes.append({file.mid(at + 4, 4), at, qsizetype(size)});
        at += qsizetype(size);
    }
    return boxes;
}

// Plays a tone into the private server's sink for as long as it lives.
class Tone {
public:
    // Each early return leaves m_playing false, so a machine without paplay still runs the test,
    // only without the check on loudness.
    Tone()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty()) return;
        QFile f(m_dir.filePath(QStringLiteral("tone.wav")));
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(toneWav(20));
        // Closing flushes the samples to disk before paplay opens the file.
        f.close();
        m_process.start(QStringLiteral("paplay"),
                        {QStringLiteral("--latency-msec=20"),
                         QStringLiteral("--device=") + qEnvironmentVariable("BEQUORA_TEST_PULSE_SINK"), f.fileName()});
        // This confirms only that the process was launched, not that sound has reached the sink.
        m_playing = m_process.waitForStarted(10000);
    }
    ~Tone()
    {
        // Asks paplay to end first and kills it after 5 seconds, so that the tone does not run on
        // into the next test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    bool playing() const { return m_playing; }

private:
    // Members are destroyed in reverse order, so the directory holding tone.wav goes only after
    // the process that reads it.
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_playing = false;
};

// An empty error means that decoding ran to its end; otherwise the other fields hold whatever was
// gathered before the failure.
struct Decoded {
    int sampleRate = 0;
    int channels = 0;
    qint64 frames = 0;
    double peak = 0; // of full scale
    QString error;
};

Decoded decode(const QString &path)
{
    Decoded d;
    QAudioDecoder decoder;
    bool finished = false;
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &decoder, [&] {
        const QAudioBuffer buffer = decoder.read();
        if (!buffer.isValid()) return;
        const QAudioFormat f = buffer.format();
        d.sampleRate = f.sampleRate();
        d.channels = f.channelCount();
        d.frames += buffer.frameCount();
        const int samples = buffer.sampleCount();
        for (int i = 0; i < samples; ++i) {
            // Samples are interleaved, so stepping by bytesPerSample visits every channel in turn.
            // Normalizing makes the peak independent of the sample format the decoder chose, and
            // fabs lets troughs count like crests.
            const double v = std::fabs(f.normalizedSampleValue(buffer.constData<char>() + qsizetype(i) * f.bytesPerSample()));
            d.peak = std::max(d.peak, v);
        }
    });
    QObject::connect(&decoder, &QAudioDecoder::finished, &decoder, [&] { finished = true; });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &decoder,
                     [&](QAudioDecoder::Error) {
                         // The fallback text keeps error non-empty on failure, because callers
                         // judge success by that string alone.
                         d.error = decoder.errorString().isEmpty() ? QStringLiteral("decoder failure")
                                                                   : decoder.errorString();
                         finished = true;
                     });
    decoder.setSource(QUrl::fromLocalFile(path));
    decoder.start();
    // The decoder reports through signals, so the loop below must keep the event loop turning; the
    // deadline ends it if neither finished nor error arrives.
    QDeadlineTimer deadline(30000);
    while (!finished && !deadline.hasExpired()) QTest::qWait(20);
    if (!finished && d.error.isEmpty()) d.error = QStringLiteral("the decoder did not finish in time");
    decoder.stop();
    return d;
}

// Returns an empty path when the file cannot be opened. The contents are flushed when f is
// destroyed on return, before the caller uses the path.
QString writeTemp(QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return f.fileName();
}

} // namespace

class RecorderDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsAacInMp4();
    void repeatedRecordingsAllHoldSound();
    void cancelAndDisposeWhileRecording();
    void playerPlaysARecording();
    void playerFailsOnMissingMedium_data();
    void playerFailsOnMissingMedium();
};

void RecorderDeviceTest::initTestCase()
{
    // Qt reads QT_MEDIA_BACKEND when multimedia is first used, so the choice has to be made here,
    // ahead of every test that creates a recorder or player.
    platform::media::selectMediaBackend();
    QCOMPARE(qEnvironmentVariable("QT_MEDIA_BACKEND"), QStringLiteral("gstreamer"));
}

void RecorderDeviceTest::recordsAacInMp4()
{
    REQUIRE_DEVICE();
    REQUIRE_ENCODER();
    // Declared before the recorder so that the tone is started first and outlasts the recording.
    Tone tone;
    VoiceRecorder recorder;
    QVERIFY2(runTask(recorder.start()), "the private server offers no input device to QtMultimedia");
    QVERIFY(recorder.isRecording());
    QTest::qWait(1200);
    QVERIFY(recorder.elapsed() >= 1000ms);
    const auto blob = runTask(recorder.stop());
    QVERIFY(!recorder.isRecording());
    QVERIFY(blob.has_value());
    QCOMPARE(blob->filename(), QStringLiteral("answer.m4a"));
    QCOMPARE(blob->contentType(), QStringLiteral("audio/mp4"));
    // Once stop() has delivered the blob, the sound lives in memory only and no file may remain in
    // the folder.
    QVERIFY(QDir(recorder.folderPath()).entryList(QDir::Files).isEmpty());

    const QByteArray &file = blob->bytes();
    QVERIFY2(file.size() > 2000, qPrintable(QString::number(file.size())));
    const QList<Box> boxes = topLevelBoxes(file);
    QVERIFY2(!boxes.isEmpty(), "not an ISO media file");
    QCOMPARE(boxes.first().type, QByteArray("ftyp"));
    QByteArray moov;
    bool hasData = false;
    for (const Box &b : boxes) {
        if (b.type == "moov") moov = file.mid(b.offset, b.size);
        // The size includes the 8-byte header, so this asks for more than 100 bytes of payload.
        if (b.type == "mdat") hasData = b.size > 8 + 100;
    }
    QVERIFY2(!moov.isEmpty(), "no movie box");
    QVERIFY2(hasData, "no media data");
    // The nested boxes are not parsed; finding their four-character codes anywhere in the movie
    // box is enough here.
    QVERIFY2(moov.contains("soun"), "no sound track");
    QVERIFY2(moov.contains("mp4a"), "no AAC sample entry");
    QVERIFY2(moov.contains("esds"), "no AAC decoder configuration");

    // The file decodes to sound (the tone, when paplay could play it).
    QTemporaryDir dir;
    const QString copy = writeTemp(dir, QStringLiteral("answer.m4a"), file);
    const Decoded d = decode(copy);
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
    qInfo("decoded: %d Hz, %d channels, %lld frames, peak %.3f", d.sampleRate, d.channels, d.frames, d.peak);
    QCOMPARE(d.channels, 2);
    QCOMPARE(d.sampleRate, 44100);
    // 1200 ms would be about 52920 frames; asking for more than 22050, half a second, leaves room
    // for a slow start of capture.
    QVERIFY(d.frames > 44100 / 2);
    // The tone peaks near 16383 / 32768 = 0.5, so 0.1 tolerates losses in volume and encoding
    // while still ruling out silence.
    if (tone.playing())
        QVERIFY2(d.peak > 0.1, "the recording does not hold the tone");
    else
        qInfo("paplay unavailable: recorded silence");
}

void RecorderDeviceTest::repeatedRecordingsAllHoldSound()
{
    REQUIRE_DEVICE();
    REQUIRE_ENCODER();
    // Every start must end in a recording that holds sound, however often the
    // backend's first capture session stays silent.
    VoiceRecorder recorder;
    // One recorder serves all eight rounds, so state left over from one recording would show up in
    // the next.
    for (int i = 0; i < 8; ++i) {
        QVERIFY(runTask(recorder.start()));
        QTest::qWait(400);
        const auto blob = runTask(recorder.stop());
        QVERIFY2(blob.has_value(), qPrintable(QStringLiteral("recording %1 is empty").arg(i)));
        QByteArray mdat;
        for (const Box &b : topLevelBoxes(blob->bytes()))
            if (b.type == "mdat") mdat = blob->bytes().mid(b.offset, b.size);
        // A missing mdat or a broken box chain leaves mdat empty, so both fail here too.
        QVERIFY2(mdat.size() > 1000, qPrintable(QStringLiteral("recording %1 holds %2 bytes of sound")
                                                    .arg(i)
                                                    .arg(mdat.size())));
    }
    QVERIFY(QDir(recorder.folderPath()).entryList(QDir::Files).isEmpty());
}

void RecorderDeviceTest::cancelAndDisposeWhileRecording()
{
    REQUIRE_DEVICE();
    REQUIRE_ENCODER();
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    QTest::qWait(300);
    runTask(recorder.cancel());
    QVERIFY(!recorder.isRecording());
    const QString folder = recorder.folderPath();
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

    // A cancelled recorder must be able to start again.
    QVERIFY(runTask(recorder.start()));
    QTest::qWait(300);
    // The folder has to be gone as soon as dispose() returns, with no event loop run in between.
    recorder.dispose();
    QVERIFY(!QFileInfo::exists(folder));
    // The backend finishes on its own afterwards and must not bring the file back.
    settle(1500);
    QVERIFY(!QFileInfo::exists(folder));

    // A platform recorder released in the middle of a recording leaves nothing behind.
    QTemporaryDir dir;
    {
        QtAudioRecorder raw;
        runTask(raw.start(dir.filePath(QStringLiteral("x.m4a")), VoiceRecorder::settings()));
        QVERIFY(raw.isRecording());
    }
    // Polled, since the file may disappear only some time after the recorder's destructor has
    // returned.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(dir.path()).entryList(QDir::Files).isEmpty(), 20000);
}

void RecorderDeviceTest::playerPlaysARecording()
{
    REQUIRE_DEVICE();
    QTemporaryDir dir;
    const QString path = writeTemp(dir, QStringLiteral("tone.wav"), toneWav(2));
    platform::media::QtMediaPlayer player;
    // The spy is attached before loading so that no change of state is missed.
    QSignalSpy playing(&player, &platform::media::MediaPlayer::playingChanged);
    runTask(player.load(QUrl::fromLocalFile(path)));
    QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0, 10000);
    QVERIFY2(std::abs(player.duration() - 2000) < 200, qPrintable(QString::number(player.duration())));
    QVERIFY(!player.hasVideo());
    // Loading alone must not start playback.
    QVERIFY(!player.isPlaying());

    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10000);
    QVERIFY(!playing.isEmpty() && playing.last().at(0).toBool());
    // Moving past 100 ms shows that playback advances, and it gives the seek below something to
    // undo: its check for less than 100 would otherwise hold from the start.
    QTRY_VERIFY_WITH_TIMEOUT(player.position() > 100, 10000);
    player.pause();
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 10000);
    player.seek(0);
    QTRY_VERIFY_WITH_TIMEOUT(player.position() < 100, 10000);
}

void RecorderDeviceTest::playerFailsOnMissingMedium_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("missing file") << QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/bequora-no-such-file.m4a"));
    // Port 1 on the loopback address normally has no listener, so the connection is refused
    // without leaving the machine.
    QTest::newRow("refused connection") << QUrl(QStringLiteral("http://127.0.0.1:1/recording.m4a"));
}

void RecorderDeviceTest::playerFailsOnMissingMedium()
{
    REQUIRE_DEVICE();
    QFETCH(QUrl, url);
    platform::media::QtMediaPlayer player;
    // The failure must come out of the awaited load as a MediaFailure; a normal return or another
    // exception type fails the row.
    QVERIFY_THROWS_EXCEPTION(MediaFailure, runTask(player.load(url)));
    QVERIFY(!player.isPlaying());
}

QTEST_MAIN(RecorderDeviceTest)
#include "tst_recorder_device.moc"
