// Part of the media module (see media_module.h): the GStreamer recorder.
#include "platform/media/audio_recorder.h"
#include "platform/media/media_backend.h"
#include "platform/media/wait_until.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTimer>

#include <atomic>
#include <functional>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <mutex>
#include <string>

namespace platform::media {

namespace {

// Initialises GStreamer on first use; gives why it could not, or empty.
QString gstreamerProblem() {
    static const QString problem = [] {
        GError *error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) return QString();
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown failure");
        g_clear_error(&error);
        return QStringLiteral("This device cannot record sound (GStreamer could not start: %1).").arg(text);
    }();
    return problem;
}

bool hasElement(const char *name) {
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

// The pipeline and what GStreamer's threads share with the UI thread about it. Every
// state change runs on a GStreamer worker thread, one at a time and in the order
// asked, so that a slow sound server never blocks the event loop.
struct Control {
    GstElement *pipeline = nullptr; // owned
    std::string localPath;          // the file, in the file system's encoding

    std::mutex mutex;
    GstState wanted = GST_STATE_NULL; // the last state asked for
    bool changing = false;            // a worker is applying `wanted`
    bool failed = false;              // a state change failed
    bool discard = false;             // delete the file once the pipeline is down

    ~Control() {
        if (pipeline) gst_object_unref(pipeline);
    }
    bool isDown() {
        std::lock_guard lock(mutex);
        return !changing && wanted == GST_STATE_NULL;
    }
    bool hasFailed() {
        std::lock_guard lock(mutex);
        return failed;
    }
};

void applyWantedState(GstElement *, gpointer data) {
    const std::shared_ptr<Control> control = *static_cast<std::shared_ptr<Control> *>(data);
    std::unique_lock lock(control->mutex);
    GstState target;
    do {
        target = control->wanted;
        lock.unlock();
        const GstStateChangeReturn result = gst_element_set_state(control->pipeline, target);
        lock.lock();
        if (result == GST_STATE_CHANGE_FAILURE) control->failed = true;
    } while (control->wanted != target);
    control->changing = false;
    const bool remove = control->discard && target == GST_STATE_NULL;
    lock.unlock();
    // The file sink has closed its file: nothing writes it any more.
    if (remove) g_unlink(control->localPath.c_str());
}

// Asks for `state`; a worker applies it (and whatever is asked after it) soon.
void requestState(const std::shared_ptr<Control> &control, GstState state) {
    std::lock_guard lock(control->mutex);
    control->wanted = state;
    if (control->changing) return;
    control->changing = true;
    gst_element_call_async(control->pipeline, applyWantedState, new std::shared_ptr<Control>(control),
                           [](gpointer data) { delete static_cast<std::shared_ptr<Control> *>(data); });
}

GstPadProbeReturn countEncoded(GstPad *, GstPadProbeInfo *info, gpointer data) {
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        (*static_cast<std::shared_ptr<std::atomic<qint64>> *>(data))->fetch_add(qint64(gst_buffer_get_size(buffer)));
    return GST_PAD_PROBE_OK;
}

// The element named `name` in `bin`, with a reference the caller owns.
GstElement *element(GstElement *bin, const char *name) { return gst_bin_get_by_name(GST_BIN(bin), name); }

} // namespace

// One recording: a pipeline from the default microphone into the file.
struct GstAudioRecorder::Session {
    std::shared_ptr<Control> control = std::make_shared<Control>();
    GstBus *bus = nullptr;
    // Bytes of encoded sound that have left the encoder (written by a streaming thread).
    std::shared_ptr<std::atomic<qint64>> encoded = std::make_shared<std::atomic<qint64>>(0);
    QString path;
    QString error;
    bool playing = false;
    bool endOfStream = false;
    QTimer poll; // drains the bus while nobody waits on it

    Session() {
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] { pump(); });
    }
    ~Session() {
        poll.stop();
        if (bus) gst_object_unref(bus);
    }

    bool ended() const { return !error.isEmpty() || endOfStream; }

    // Takes the pipeline's news off its bus.
    void pump() {
        if (!bus) return;
        while (GstMessage *message = gst_bus_pop(bus)) {
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ERROR:
                if (error.isEmpty()) {
                    GError *e = nullptr;
                    gst_message_parse_error(message, &e, nullptr);
                    error = e && e->message && *e->message ? QString::fromUtf8(e->message)
                                                           : QStringLiteral("unknown recorder failure");
                    g_clear_error(&e);
                }
                break;
            case GST_MESSAGE_EOS:
                endOfStream = true;
                break;
            case GST_MESSAGE_STATE_CHANGED:
                if (GST_MESSAGE_SRC(message) == GST_OBJECT(control->pipeline)) {
                    GstState previous, current, pending;
                    gst_message_parse_state_changed(message, &previous, &current, &pending);
                    if (current == GST_STATE_PLAYING) playing = true;
                }
                break;
            default:
                break;
            }
            gst_message_unref(message);
        }
    }
};

// Takes a session's pipeline down and deletes its file, now and again once the file
// sink has let go of it (a pipeline still starting may yet create it). Never waits.
void GstAudioRecorder::discard(std::unique_ptr<Session> session) {
    if (!session) return;
    if (session->control->pipeline) {
        {
            std::lock_guard lock(session->control->mutex);
            session->control->discard = true;
        }
        requestState(session->control, GST_STATE_NULL);
    }
    QFile::remove(session->path);
}

GstAudioRecorder::GstAudioRecorder() : m_alive(std::make_shared<bool>(true)) {
    // The device list comes from QtMultimedia.
    selectMediaBackend();
}

GstAudioRecorder::~GstAudioRecorder() {
    // A recording that was never collected by stop() is discarded.
    discard(std::move(m_session));
}

QString GstAudioRecorder::encoderProblem() {
    if (const QString problem = gstreamerProblem(); !problem.isEmpty()) return problem;
    if (!hasElement("voaacenc"))
        return QStringLiteral("This device cannot record AAC audio (the AAC encoder \"voaacenc\" is not "
                              "installed; it comes with gstreamer1.0-plugins-bad).");
    if (!hasElement("mp4mux"))
        return QStringLiteral("This device cannot write MP4 files (the MP4 writer \"mp4mux\" is not "
                              "installed; it comes with gstreamer1.0-plugins-good).");
    if (!hasElement("aacparse"))
        return QStringLiteral("This device cannot record AAC audio (the AAC parser \"aacparse\" is not "
                              "installed; it comes with gstreamer1.0-plugins-good).");
    if (!hasElement("pulsesrc") && !hasElement("autoaudiosrc"))
        return QStringLiteral("This device cannot record sound (neither \"pulsesrc\" nor \"autoaudiosrc\" is "
                              "installed; they come with gstreamer1.0-plugins-good).");
    for (const char *name : {"audioconvert", "audioresample"})
        if (!hasElement(name))
            return QStringLiteral("This device cannot record sound (\"%1\" is not installed; it comes with "
                                  "gstreamer1.0-plugins-base).")
                .arg(QString::fromLatin1(name));
    for (const char *name : {"capsfilter", "filesink"})
        if (!hasElement(name))
            return QStringLiteral("This device cannot record sound (GStreamer's own \"%1\" is missing).")
                .arg(QString::fromLatin1(name));
    return {};
}

QCoro::Task<bool> GstAudioRecorder::hasPermission() { co_return !QMediaDevices::audioInputs().isEmpty(); }

bool GstAudioRecorder::hasInputDevice() const { return !QMediaDevices::audioInputs().isEmpty(); }

bool GstAudioRecorder::isRecording() const { return m_session && !m_session->ended(); }

QCoro::Task<void> GstAudioRecorder::start(QString filePath, AudioEncoderSettings settings) {
    if (isRecording()) throw MediaFailure(QStringLiteral("A recording is already running."));
    if (settings.autoGain || settings.echoCancel || settings.noiseSuppress)
        throw MediaFailure(QStringLiteral("This device offers no voice processing while recording."));
    if (QMediaDevices::audioInputs().isEmpty())
        throw MediaUnavailable(QStringLiteral("No microphone was found on this device."));
    if (const QString problem = encoderProblem(); !problem.isEmpty()) throw MediaUnavailable(problem);
    if (settings.sampleRate <= 0 || settings.channels < 1 || settings.channels > 2 || settings.bitRate <= 0)
        throw MediaFailure(QStringLiteral("This device cannot record %1 channels at %2 Hz and %3 bit/s.")
                               .arg(settings.channels)
                               .arg(settings.sampleRate)
                               .arg(settings.bitRate));
    // A recording that ended on its own (a failure) and was never collected.
    discard(std::move(m_session));

    auto session = std::make_unique<Session>();
    session->path = filePath;
    Control &control = *session->control;
    control.localPath = QFile::encodeName(filePath).toStdString();
    {
        // The text holds no outside input: the file, format and bit rate are set as
        // properties below.
        const QByteArray description =
            QByteArray(hasElement("pulsesrc") ? "pulsesrc" : "autoaudiosrc") +
            " ! audioconvert ! audioresample ! capsfilter name=format ! voaacenc name=encoder"
            " ! aacparse ! mp4mux ! filesink name=file";
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.constData(), &error);
        if (pipeline) control.pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
        if (error || !control.pipeline) {
            const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown failure");
            g_clear_error(&error);
            throw MediaFailure(QStringLiteral("The recording could not start: %1").arg(text));
        }
    }
    GstElement *format = element(control.pipeline, "format");
    GstElement *encoder = element(control.pipeline, "encoder");
    GstElement *file = element(control.pipeline, "file");
    const auto release = [&] {
        gst_object_unref(format);
        gst_object_unref(encoder);
        gst_object_unref(file);
    };
    GParamSpec *bitRate = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "bitrate");
    if (!bitRate || !G_IS_PARAM_SPEC_INT(bitRate) || settings.bitRate > G_PARAM_SPEC_INT(bitRate)->maximum) {
        release();
        throw MediaFailure(QStringLiteral("This device cannot record AAC audio at %1 bit/s.").arg(settings.bitRate));
    }
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, gint(settings.sampleRate), "channels",
                                        G_TYPE_INT, gint(settings.channels), nullptr);
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(encoder, "bitrate", gint(settings.bitRate), nullptr);
    g_object_set(file, "location", control.localPath.c_str(), nullptr);
    GstPad *encoded = gst_element_get_static_pad(encoder, "src");
    gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, countEncoded,
                      new std::shared_ptr<std::atomic<qint64>>(session->encoded),
                      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(data); });
    gst_object_unref(encoded);
    release();
    session->bus = gst_element_get_bus(control.pipeline);

    Session *s = session.get();
    m_session = std::move(session);
    s->poll.start();
    requestState(s->control, GST_STATE_PLAYING);

    // Recording means: the pipeline plays and encoded sound reaches the file. The
    // pipeline cannot play before its file sink has had sound, so a microphone that
    // delivers nothing ends in the limit, not in a silent "recording".
    std::weak_ptr<bool> alive = m_alive;
    const int cancels = m_cancels;
    // (Awaited calls get named arguments: GCC destroys temporaries there twice.)
    std::function<bool()> runs = [this, s, cancels] {
        if (m_cancels != cancels || m_session.get() != s) return true;
        s->pump();
        return s->ended() || s->control->hasFailed() || (s->playing && s->encoded->load() > 0);
    };
    co_await detail::waitUntil(std::move(runs), limits::startMs, alive);
    if (alive.expired()) throw MediaFailure(QStringLiteral("The recorder was released."));
    if (m_cancels != cancels || m_session.get() != s) {
        if (m_session.get() == s) discard(std::move(m_session));
        throw MediaFailure(QStringLiteral("The recording was cancelled."));
    }
    if (!s->ended() && !s->control->hasFailed() && s->playing && s->encoded->load() > 0) co_return;

    QString why;
    if (!s->error.isEmpty()) why = QStringLiteral("The recording could not start: %1").arg(s->error);
    else if (s->control->hasFailed() || !s->playing) why = QStringLiteral("The recorder did not start.");
    else why = QStringLiteral("The microphone delivers no sound.");
    discard(std::move(m_session));
    throw MediaFailure(why);
}

QCoro::Task<std::optional<QString>> GstAudioRecorder::stop() {
    if (!m_session) co_return std::nullopt;
    Session *s = m_session.get();
    std::weak_ptr<bool> alive = m_alive;
    s->pump();
    if (!s->ended()) {
        // The muxer writes the file's index when the end of the stream reaches it.
        gst_element_send_event(s->control->pipeline, gst_event_new_eos());
        std::function<bool()> ended = [this, s] {
            if (m_session.get() != s) return true;
            s->pump();
            return s->ended();
        };
        co_await detail::waitUntil(std::move(ended), limits::stopMs, alive);
        if (alive.expired() || m_session.get() != s) co_return std::nullopt;
        // Still writing: the session stays, so that cancel() can discard it.
        if (!s->ended()) throw MediaFailure(QStringLiteral("The recording could not be finished in time."));
    }
    if (!s->error.isEmpty()) {
        const QString error = s->error;
        discard(std::move(m_session));
        throw MediaFailure(QStringLiteral("The recording failed: %1").arg(error));
    }

    // Complete; let the file sink close the file before it is handed on.
    requestState(s->control, GST_STATE_NULL);
    std::function<bool()> closed = [this, s] { return m_session.get() != s || s->control->isDown(); };
    co_await detail::waitUntil(std::move(closed), limits::stopMs, alive);
    if (alive.expired() || m_session.get() != s) co_return std::nullopt;
    const auto done = std::move(m_session);
    if (!QFileInfo::exists(done->path)) co_return std::nullopt;
    const QString path = done->path;
    co_return path;
}

QCoro::Task<void> GstAudioRecorder::cancel() {
    ++m_cancels;
    if (!m_session) co_return;
    const std::shared_ptr<Control> control = m_session->control;
    const QString path = m_session->path;
    discard(std::move(m_session));
    // Wait for the file sink to let go, so that the file is gone when this completes;
    // a pipeline that takes longer removes it itself once down.
    std::weak_ptr<bool> alive = m_alive;
    if (control->pipeline) {
        std::function<bool()> down = [control] { return control->isDown(); };
        co_await detail::waitUntil(std::move(down), limits::stopMs, alive);
    }
    QFile::remove(path);
}

} // namespace platform::media
