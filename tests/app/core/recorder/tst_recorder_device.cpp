// Recording and playback through QtMultimedia with a real input device. Run through
// with-pulse.sh, which provides a private PulseAudio server whose default source
// hears whatever is played into the sink named by BEQUORA_TEST_PULSE_SINK.

#include "core/voice_recorder.h"
#include "platform/media/audio_recorder.h"
#include "platform/media/media_backend.h"
#include "platform/media/media_player.h"
#include "support/run_task.h"
#include "support/tone_wav.h"

#include <QApplication>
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
#include <QTextStream>
#include <QtEndian>

#include <cmath>
#include <optional>

using namespace std::chrono_literals;
using platform::media::GstAudioRecorder;
using platform::media::MediaFailure;
using platform::media::MediaUnavailable;
using testsupport::runTask;
using testsupport::settle;

using testsupport::toneWav;

namespace {

// The reason this machine cannot give the tests a microphone, or empty.
QString deviceProblem() {
    const QString noPulse = qEnvironmentVariable("BEQUORA_TEST_NO_PULSE");
    if (!noPulse.isEmpty()) return noPulse;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("BEQUORA_TEST_PULSE_SINK"))
        return QStringLiteral(
            "no private PulseAudio server (run this test through tests/app/core/recorder/with-pulse.sh)");
    return {};
}

#define REQUIRE_DEVICE()                                                                                               \
    do {                                                                                                               \
        if (const QString p = deviceProblem(); !p.isEmpty()) QSKIP(qPrintable(p));                                     \
    } while (0)

#define REQUIRE_ENCODER()                                                                                              \
    do {                                                                                                               \
        if (const QString p = GstAudioRecorder::encoderProblem(); !p.isEmpty()) QSKIP(qPrintable(p));                  \
    } while (0)

struct Box {
    QByteArray type;
    qsizetype offset;
    qsizetype size;
};

// The top-level boxes of an ISO media file; empty when their sizes do not chain up
// to the end of the file.
QList<Box> topLevelBoxes(const QByteArray &file) {
    QList<Box> boxes;
    qsizetype at = 0;
    while (at < file.size()) {
        if (file.size() - at < 8) return {};
        quint64 size = qFromBigEndian<quint32>(file.constData() + at);
        qsizetype header = 8;
        if (size == 1) {
            if (file.size() - at < 16) return {};
            size = qFromBigEndian<quint64>(file.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(file.size() - at);
        }
        if (size < quint64(header) || size > quint64(file.size() - at)) return {};
        boxes.append({file.mid(at + 4, 4), at, qsizetype(size)});
        at += qsizetype(size);
    }
    return boxes;
}

// The child boxes of a box whose children start `skip` bytes after its header.
QList<Box> childBoxes(const QByteArray &file, const Box &parent, qsizetype skip = 0) {
    const qsizetype header = 8; // recordings use no 64-bit sizes below the top level
    if (parent.size < header + skip) return {};
    const QByteArray body = file.mid(parent.offset + header + skip, parent.size - header - skip);
    QList<Box> children = topLevelBoxes(body);
    for (Box &b : children) b.offset += parent.offset + header + skip;
    return children;
}

std::optional<Box> childBox(const QByteArray &file, const Box &parent, const QByteArray &type, qsizetype skip = 0) {
    for (const Box &b : childBoxes(file, parent, skip))
        if (b.type == type) return b;
    return std::nullopt;
}

// What the sound track of a recording says about itself.
struct AacTrack {
    QString error;      // why the track could not be read
    int channels = 0;   // sample entry
    int sampleRate = 0; // sample entry
    int objectType = 0; // AudioSpecificConfig: 2 is AAC-LC
    int configRate = 0; // AudioSpecificConfig
    int configChannels = 0;
    quint32 averageBitRate = 0; // decoder configuration, bit/s
    double seconds = 0;         // media header
    qint64 audioBytes = 0;      // the sum of the sample sizes
};

// Reads an MPEG-4 descriptor's tag and length at `at`; gives the offset of its body.
qsizetype descriptor(const QByteArray &d, qsizetype at, quint8 tag, qsizetype *length) {
    if (at >= d.size() || quint8(d[at]) != tag) return -1;
    qsizetype n = 0;
    ++at;
    for (int i = 0; i < 4 && at < d.size(); ++i) {
        const quint8 b = quint8(d[at++]);
        n = (n << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *length = n;
            return at + n <= d.size() ? at : -1;
        }
    }
    return -1;
}

AacTrack readAacTrack(const QByteArray &file) {
    AacTrack t;
    std::optional<Box> moov;
    for (const Box &b : topLevelBoxes(file))
        if (b.type == "moov") moov = b;
    if (!moov) return {QStringLiteral("no movie box")};
    std::optional<Box> trak = childBox(file, *moov, "trak");
    std::optional<Box> mdia = trak ? childBox(file, *trak, "mdia") : std::nullopt;
    std::optional<Box> mdhd = mdia ? childBox(file, *mdia, "mdhd") : std::nullopt;
    std::optional<Box> minf = mdia ? childBox(file, *mdia, "minf") : std::nullopt;
    std::optional<Box> stbl = minf ? childBox(file, *minf, "stbl") : std::nullopt;
    std::optional<Box> stsd = stbl ? childBox(file, *stbl, "stsd") : std::nullopt;
    std::optional<Box> stsz = stbl ? childBox(file, *stbl, "stsz") : std::nullopt;
    // stsd: version, flags and entry count before the entries; mp4a: 28 bytes of
    // audio sample entry before its own boxes.
    std::optional<Box> mp4a = stsd ? childBox(file, *stsd, "mp4a", 8) : std::nullopt;
    std::optional<Box> esds = mp4a ? childBox(file, *mp4a, "esds", 28) : std::nullopt;
    if (!mdhd || !stsz || !mp4a || !esds) return {QStringLiteral("the sound track lacks a box")};

    const char *m = file.constData() + mdhd->offset + 8;
    if (m[0] == 0) {
        t.seconds = double(qFromBigEndian<quint32>(m + 16)) / qFromBigEndian<quint32>(m + 12);
    } else {
        t.seconds = double(qFromBigEndian<quint64>(m + 24)) / qFromBigEndian<quint32>(m + 20);
    }
    const char *a = file.constData() + mp4a->offset + 8;
    t.channels = qFromBigEndian<quint16>(a + 16);
    t.sampleRate = int(qFromBigEndian<quint32>(a + 24) >> 16);

    const char *z = file.constData() + stsz->offset + 8;
    const quint32 common = qFromBigEndian<quint32>(z + 4);
    const quint32 count = qFromBigEndian<quint32>(z + 8);
    if (common != 0) {
        t.audioBytes = qint64(common) * count;
    } else {
        if (stsz->size < 20 + qsizetype(count) * 4) return {QStringLiteral("short sample size table")};
        for (quint32 i = 0; i < count; ++i) t.audioBytes += qFromBigEndian<quint32>(z + 12 + 4 * qsizetype(i));
    }

    // esds: version and flags, then ES_Descriptor > DecoderConfigDescriptor >
    // DecoderSpecificInfo (the AudioSpecificConfig).
    const QByteArray d = file.mid(esds->offset + 12, esds->size - 12);
    qsizetype length = 0;
    qsizetype at = descriptor(d, 0, 0x03, &length);
    if (at < 0 || length < 3) return {QStringLiteral("no elementary stream descriptor")};
    const quint8 flags = quint8(d[at + 2]);
    at += 3;
    if (flags & 0x80) at += 2;                                       // depends on another stream
    if (flags & 0x40) at += 1 + (at < d.size() ? quint8(d[at]) : 0); // URL
    if (flags & 0x20) at += 2;                                       // OCR stream
    at = descriptor(d, at, 0x04, &length);
    if (at < 0 || length < 13) return {QStringLiteral("no decoder configuration")};
    if (quint8(d[at]) != 0x40) return {QStringLiteral("not MPEG-4 audio")};
    t.averageBitRate = qFromBigEndian<quint32>(d.constData() + at + 9);
    at = descriptor(d, at + 13, 0x05, &length);
    if (at < 0 || length < 2) return {QStringLiteral("no audio specific configuration")};
    const quint16 config = qFromBigEndian<quint16>(d.constData() + at);
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    t.objectType = config >> 11;
    const int rateIndex = (config >> 7) & 0x0f;
    t.configRate = rateIndex < 13 ? rates[rateIndex] : 0;
    t.configChannels = (config >> 3) & 0x0f;
    return t;
}

// The private server's streams of `kind` ("sink-inputs": what plays into its sink,
// "source-outputs": what records) that the process `pid` opened; -1 when pactl cannot
// tell.
int streamsOf(const char *kind, qint64 pid) {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QString::fromLatin1(kind)});
    if (!p.waitForFinished(testsupport::kPatienceMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    const QByteArray mark = "application.process.id = \"" + QByteArray::number(pid) + '"';
    return int(p.readAllStandardOutput().count(mark));
}

// Makes `source` the private server's default source for as long as it lives.
class DefaultSource {
public:
    explicit DefaultSource(const QString &source) {
        if (source == qEnvironmentVariable("BEQUORA_TEST_PULSE_SOURCE")) {
            m_ok = true;
            return;
        }
        m_ok = pactl(source);
        m_changed = m_ok;
    }
    ~DefaultSource() {
        if (m_changed) pactl(qEnvironmentVariable("BEQUORA_TEST_PULSE_SOURCE"));
    }
    bool ok() const { return m_ok; }

private:
    static bool pactl(const QString &source) {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), source});
        return p.waitForFinished(testsupport::kPatienceMs) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    bool m_ok = false;
    bool m_changed = false;
};

// Plays a tone into the private server's sink for as long as it lives.
class Tone {
public:
    Tone() {
        if (QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty()) return;
        QFile f(m_dir.filePath(QStringLiteral("tone.wav")));
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(toneWav(20));
        f.close();
        m_process.start(QStringLiteral("paplay"),
                        {QStringLiteral("--latency-msec=20"),
                         QStringLiteral("--device=") + qEnvironmentVariable("BEQUORA_TEST_PULSE_SINK"), f.fileName()});
        m_playing = m_process.waitForStarted(testsupport::kPatienceMs);
    }
    // Once its sound reaches the sink: paplay has connected to the server and plays.
    bool waitUntilHeard() {
        return m_playing && QTest::qWaitFor([this] { return streamsOf("sink-inputs", m_process.processId()) > 0; },
                                            testsupport::kPatienceMs);
    }
    ~Tone() {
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
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_playing = false;
};

struct Decoded {
    int sampleRate = 0;
    int channels = 0;
    qint64 frames = 0;
    double peak = 0; // of full scale
    QString error;
};

Decoded decode(const QString &path) {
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
            const double v =
                std::fabs(f.normalizedSampleValue(buffer.constData<char>() + qsizetype(i) * f.bytesPerSample()));
            d.peak = std::max(d.peak, v);
        }
    });
    QObject::connect(&decoder, &QAudioDecoder::finished, &decoder, [&] { finished = true; });
    QObject::connect(
        &decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &decoder, [&](QAudioDecoder::Error) {
            d.error = decoder.errorString().isEmpty() ? QStringLiteral("decoder failure") : decoder.errorString();
            finished = true;
        });
    decoder.setSource(QUrl::fromLocalFile(path));
    decoder.start();
    QDeadlineTimer deadline(testsupport::kPatienceMs);
    while (!finished && !deadline.hasExpired()) QTest::qWait(20);
    if (!finished && d.error.isEmpty()) d.error = QStringLiteral("the decoder did not finish in time");
    decoder.stop();
    return d;
}

QString writeTemp(QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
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
    void recordsAacInMp4_data();
    void recordsAacInMp4();
    void repeatedRecordingsAllHoldSound();
    void cancelAndDisposeWhileRecording();
    void missingElementIsReported_data();
    void missingElementIsReported();
    void playerPlaysARecording();
    void playerFailsOnMissingMedium_data();
    void playerFailsOnMissingMedium();
};

void RecorderDeviceTest::initTestCase() {
    platform::media::selectMediaBackend();
    QCOMPARE(qEnvironmentVariable("QT_MEDIA_BACKEND"), QStringLiteral("gstreamer"));
}

void RecorderDeviceTest::recordsAacInMp4_data() {
    // The file has the asked format whatever the microphone's own.
    QTest::addColumn<QString>("sourceVariable");
    QTest::newRow("44 100 Hz stereo microphone") << QStringLiteral("BEQUORA_TEST_PULSE_SOURCE");
    QTest::newRow("48 000 Hz mono microphone") << QStringLiteral("BEQUORA_TEST_PULSE_MONO48_SOURCE");
}

void RecorderDeviceTest::recordsAacInMp4() {
    REQUIRE_DEVICE();
    REQUIRE_ENCODER();
    QFETCH(QString, sourceVariable);
    const QString source = qEnvironmentVariable(qPrintable(sourceVariable));
    if (source.isEmpty()) QSKIP(qPrintable(sourceVariable + QStringLiteral(" is not set (use with-pulse.sh)")));
    DefaultSource useSource(source);
    if (!useSource.ok()) QSKIP(qPrintable(QStringLiteral("pactl cannot make %1 the default source").arg(source)));
    Tone tone;
    if (tone.playing()) QVERIFY2(tone.waitUntilHeard(), "paplay runs, but its tone never reached the sink");
    VoiceRecorder recorder;
    QVERIFY2(runTask(recorder.start()), "the private server offers no input device to QtMultimedia");
    QVERIFY(recorder.isRecording());
    // The length of the recording, not a wait for something to happen: the device records
    // as time passes, and nothing tells how much it has recorded before stop().
    QTest::qWait(1200);
    QVERIFY(recorder.elapsed() >= 1000ms);
    const auto blob = runTask(recorder.stop());
    QVERIFY(!recorder.isRecording());
    QVERIFY(blob.has_value());
    QCOMPARE(blob->filename(), QStringLiteral("answer.m4a"));
    QCOMPARE(blob->contentType(), QStringLiteral("audio/mp4"));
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
        if (b.type == "mdat") hasData = b.size > 8 + 100;
    }
    QVERIFY2(!moov.isEmpty(), "no movie box");
    QVERIFY2(hasData, "no media data");
    QVERIFY2(moov.contains("soun"), "no sound track");
    QVERIFY2(moov.contains("mp4a"), "no AAC sample entry");
    QVERIFY2(moov.contains("esds"), "no AAC decoder configuration");

    // AAC-LC, 44 100 Hz, 2 channels, 96 000 bit/s, as asked.
    const AacTrack track = readAacTrack(file);
    QVERIFY2(track.error.isEmpty(), qPrintable(track.error));
    const double bitRate = track.seconds > 0 ? track.audioBytes * 8 / track.seconds : 0;
    qInfo("track: AAC object type %d, %d Hz, %d channels, %.2f s, nominal %u bit/s, measured %.0f bit/s",
          track.objectType, track.sampleRate, track.channels, track.seconds, track.averageBitRate, bitRate);
    QCOMPARE(track.objectType, 2);
    QCOMPARE(track.sampleRate, 44100);
    QCOMPARE(track.configRate, 44100);
    QCOMPARE(track.channels, 2);
    QCOMPARE(track.configChannels, 2);
    QVERIFY2(track.seconds > 1.0, qPrintable(QString::number(track.seconds)));
    QVERIFY2(std::abs(double(track.averageBitRate) - 96000) <= 9600, qPrintable(QString::number(track.averageBitRate)));
    QVERIFY2(std::abs(bitRate - 96000) <= 9600, qPrintable(QString::number(bitRate)));

    // The file decodes to sound (the tone, when paplay could play it).
    QTemporaryDir dir;
    const QString copy = writeTemp(dir, QStringLiteral("answer.m4a"), file);
    const Decoded d = decode(copy);
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
    qInfo("decoded: %d Hz, %d channels, %lld frames, peak %.3f", d.sampleRate, d.channels, d.frames, d.peak);
    QCOMPARE(d.channels, 2);
    QCOMPARE(d.sampleRate, 44100);
    QVERIFY(d.frames > 44100 / 2);
    if (tone.playing()) QVERIFY2(d.peak > 0.1, "the recording does not hold the tone");
    else qInfo("paplay unavailable: recorded silence");
}

void RecorderDeviceTest::repeatedRecordingsAllHoldSound() {
    REQUIRE_DEVICE();
    REQUIRE_ENCODER();
    // Every start must end in a recording that holds sound, however often the
    // backend's first capture session stays silent.
    VoiceRecorder recorder;
    for (int i = 0; i < 8; ++i) {
        QVERIFY(runTask(recorder.start()));
        QTest::qWait(400); // the length of the recording: the device records as time passes
        const auto blob = runTask(recorder.stop());
        QVERIFY2(blob.has_value(), qPrintable(QStringLiteral("recording %1 is empty").arg(i)));
        QByteArray mdat;
        for (const Box &b : topLevelBoxes(blob->bytes()))
            if (b.type == "mdat") mdat = blob->bytes().mid(b.offset, b.size);
        QVERIFY2(mdat.size() > 1000,
                 qPrintable(QStringLiteral("recording %1 holds %2 bytes of sound").arg(i).arg(mdat.size())));
    }
    QVERIFY(QDir(recorder.folderPath()).entryList(QDir::Files).isEmpty());
}

void RecorderDeviceTest::cancelAndDisposeWhileRecording() {
    REQUIRE_DEVICE();
    REQUIRE_ENCODER();
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    QTest::qWait(300); // a recording that has run a while: nothing to wait for but time
    runTask(recorder.cancel());
    QVERIFY(!recorder.isRecording());
    const QString folder = recorder.folderPath();
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

    QVERIFY(runTask(recorder.start()));
    const qint64 self = QCoreApplication::applicationPid();
    // The recording's stream on the server, and no longer the cancelled one's.
    QVERIFY(QTest::qWaitFor([&] { return streamsOf("source-outputs", self) == 1; }, testsupport::kPatienceMs));
    QTest::qWait(300); // a recording that has run a while: nothing to wait for but time
    recorder.dispose();
    QVERIFY(!QFileInfo::exists(folder));
    // The backend finishes on its own afterwards (its pipeline goes down, its file sink
    // first, and leaves the server) and must not bring the file back.
    QVERIFY(QTest::qWaitFor([&] { return streamsOf("source-outputs", self) == 0; }, testsupport::kPatienceMs));
    settle();
    QVERIFY(!QFileInfo::exists(folder));

    // A platform recorder released in the middle of a recording leaves nothing behind.
    QTemporaryDir dir;
    {
        GstAudioRecorder raw;
        runTask(raw.start(dir.filePath(QStringLiteral("x.m4a")), VoiceRecorder::settings()));
        QVERIFY(raw.isRecording());
    }
    QTRY_VERIFY_WITH_TIMEOUT(QDir(dir.path()).entryList(QDir::Files).isEmpty(), testsupport::kPatienceMs);
}

void RecorderDeviceTest::missingElementIsReported_data() {
    QTest::addColumn<QString>("plugin"); // the plugin file left out
    QTest::addColumn<QString>("element");
    QTest::newRow("no AAC encoder") << QStringLiteral("libgstvoaacenc.so") << QStringLiteral("voaacenc");
    QTest::newRow("no MP4 writer") << QStringLiteral("libgstisomp4.so") << QStringLiteral("mp4mux");
}

// A machine without the encoder or the MP4 writer (here: a copy of the plugin folder
// without one plugin, in a child process) is told which part is missing, and start()
// fails with that text instead of recording nothing.
void RecorderDeviceTest::missingElementIsReported() {
    REQUIRE_DEVICE();
    QFETCH(QString, plugin);
    QFETCH(QString, element);
    const QDir system(QStringLiteral(BEQUORA_GST_PLUGINS_DIR));
    if (!system.exists(plugin)) QSKIP(qPrintable(plugin + QStringLiteral(" is not installed here")));
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plugins")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("recordings")));
    const QString plugins = dir.filePath(QStringLiteral("plugins"));
    for (const QString &name : system.entryList({QStringLiteral("*.so")}, QDir::Files))
        if (name != plugin) QVERIFY(QFile::link(system.filePath(name), plugins + u'/' + name));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), plugins);
    env.remove(QStringLiteral("GST_PLUGIN_PATH_1_0"));
    env.remove(QStringLiteral("GST_PLUGIN_PATH"));
    env.insert(QStringLiteral("GST_REGISTRY_1_0"), dir.filePath(QStringLiteral("registry.bin")));
    const QString target = dir.filePath(QStringLiteral("recordings/answer.m4a"));
    env.insert(QStringLiteral("BEQUORA_TEST_CHILD_RECORD_INTO"), target);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);

    QString problem, start;
    for (const QString &line : out.split(u'\n')) {
        if (line.startsWith(QLatin1String("problem: "))) problem = line.mid(9);
        if (line.startsWith(QLatin1String("start: "))) start = line.mid(7);
    }
    QVERIFY2(problem.contains(u'"' + element + u'"'), qPrintable(out));
    QCOMPARE(start, QStringLiteral("unavailable: ") + problem);
    QVERIFY(QDir(dir.filePath(QStringLiteral("recordings"))).entryList(QDir::Files).isEmpty());
}

void RecorderDeviceTest::playerPlaysARecording() {
    REQUIRE_DEVICE();
    QTemporaryDir dir;
    const QString path = writeTemp(dir, QStringLiteral("tone.wav"), toneWav(2));
    platform::media::QtMediaPlayer player;
    QSignalSpy playing(&player, &platform::media::MediaPlayer::playingChanged);
    runTask(player.load(QUrl::fromLocalFile(path)));
    QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0, testsupport::kPatienceMs);
    QVERIFY2(std::abs(player.duration() - 2000) < 200, qPrintable(QString::number(player.duration())));
    QVERIFY(!player.hasVideo());
    QVERIFY(!player.isPlaying());

    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), testsupport::kPatienceMs);
    QVERIFY(!playing.isEmpty() && playing.last().at(0).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(player.position() > 100, testsupport::kPatienceMs);
    player.pause();
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), testsupport::kPatienceMs);
    player.seek(0);
    QTRY_VERIFY_WITH_TIMEOUT(player.position() < 100, testsupport::kPatienceMs);
}

void RecorderDeviceTest::playerFailsOnMissingMedium_data() {
    QTest::addColumn<QUrl>("url");
    QTest::newRow("missing file") << QUrl::fromLocalFile(QDir::tempPath() +
                                                         QStringLiteral("/bequora-no-such-file.m4a"));
    QTest::newRow("refused connection") << QUrl(QStringLiteral("http://127.0.0.1:1/recording.m4a"));
}

void RecorderDeviceTest::playerFailsOnMissingMedium() {
    REQUIRE_DEVICE();
    QFETCH(QUrl, url);
    platform::media::QtMediaPlayer player;
    QVERIFY_THROWS_EXCEPTION(MediaFailure, runTask(player.load(url)));
    QVERIFY(!player.isPlaying());
}

namespace {
// The child process of missingElementIsReported: reports what the recorder says about
// this machine and what starting a recording into `path` gives.
int recordInChild(const QString &path) {
    QTextStream out(stdout);
    out << "problem: " << GstAudioRecorder::encoderProblem() << '\n';
    GstAudioRecorder recorder;
    try {
        runTask(recorder.start(path, VoiceRecorder::settings()));
        out << "start: started\n";
        runTask(recorder.cancel());
    } catch (const MediaUnavailable &e) {
        out << "start: unavailable: " << e.message() << '\n';
    } catch (const MediaFailure &e) {
        out << "start: failed: " << e.message() << '\n';
    }
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (const QString path = qEnvironmentVariable("BEQUORA_TEST_CHILD_RECORD_INTO"); !path.isEmpty())
        return recordInChild(path);
    RecorderDeviceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recorder_device.moc"
