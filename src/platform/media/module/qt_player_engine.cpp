// Part of the media module (see media_module.h): the network player on QMediaPlayer.
#include "platform/media/module/qt_player_engine.h"

#include "platform/media/media_backend.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoSink>

namespace platform::media {

namespace {

// Passes QMediaPlayer's signals on to one Listener. Every connection uses m_context as its
// receiver and checks m_listener first, so reports that arrive while no listener is set are
// dropped, not queued.
class QtPlayerEngine final : public PlayerEngine {
public:
    QtPlayerEngine() {
        selectMediaBackend(); // before the first multimedia object of the process
        m_player.setAudioOutput(&m_audio);
        QObject::connect(&m_player, &QMediaPlayer::positionChanged, &m_context, [this](qint64 ms) {
            if (m_listener) m_listener->positionChanged(ms);
        });
        QObject::connect(&m_player, &QMediaPlayer::durationChanged, &m_context, [this](qint64 ms) {
            if (m_listener) m_listener->durationChanged(ms);
        });
        QObject::connect(&m_player, &QMediaPlayer::playbackStateChanged, &m_context,
                         [this](QMediaPlayer::PlaybackState s) {
                             if (m_listener) m_listener->playingChanged(s == QMediaPlayer::PlayingState);
                         });
        // The metadata's resolution is only the fallback in videoSize(), so a metadata change is
        // reported only while the sink has no valid size of its own.
        QObject::connect(&m_player, &QMediaPlayer::metaDataChanged, &m_context, [this] {
            if ((!m_sink || !m_sink->videoSize().isValid()) && m_listener) m_listener->videoSizeChanged();
        });
        QObject::connect(
            &m_player, &QMediaPlayer::errorOccurred, &m_context, [this](QMediaPlayer::Error, const QString &text) {
                if (m_listener)
                    m_listener->failed(text.isEmpty() ? QStringLiteral("This medium cannot be played.") : text);
            });
    }

    ~QtPlayerEngine() override {
        // Silence the reports before stopping: stop() can change the state and position, and those
        // signals would otherwise call a listener whose owner may be going away.
        m_listener = nullptr;
        QObject::disconnect(&m_player, nullptr, &m_context, nullptr);
        m_player.stop();
        m_player.setVideoOutput(nullptr);
    }

    void setListener(Listener *listener) override { m_listener = listener; }
    void setSource(const QUrl &source) override { m_player.setSource(source); }

    // A medium played to its end still counts as ready, since it stays loaded and can be played
    // again. The default branch takes in LoadingMedia and also StalledMedia, so a player that runs
    // out of data during playback goes from ready back to loading.
    Status status() const override {
        switch (m_player.mediaStatus()) {
        case QMediaPlayer::NoMedia:
            return Status::none;
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::EndOfMedia:
            return Status::ready;
        case QMediaPlayer::InvalidMedia:
            return Status::invalid;
        default:
            return Status::loading;
        }
    }

    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    void setPosition(qint64 positionMs) override { m_player.setPosition(positionMs); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    bool hasVideo() const override { return m_player.hasVideo(); }

    // The sink knows the size only once it has a frame. Until then, or without a sink, the
    // metadata answers: a resolution of 1280x720 there is returned as is, and a missing entry
    // gives an invalid QSize.
    QSize videoSize() const override {
        if (m_sink && m_sink->videoSize().isValid()) return m_sink->videoSize();
        return m_player.metaData().value(QMediaMetaData::Resolution).toSize();
    }

    void setVideoSink(QVideoSink *sink) override {
        // Without this, the previous sink would keep reporting its size changes, and setting the
        // same sink twice would report each change twice. A sink destroyed meanwhile has already
        // made m_sink null.
        if (m_sink) QObject::disconnect(m_sink, nullptr, &m_context, nullptr);
        m_sink = sink;
        m_player.setVideoSink(sink);
        if (sink)
            QObject::connect(sink, &QVideoSink::videoSizeChanged, &m_context, [this] {
                if (m_listener) m_listener->videoSizeChanged();
            });
    }

private:
    // Receiver of the player's signals: they stop with the engine.
    QObject m_context;
    QAudioOutput m_audio;
    // Declared after m_audio so that it is destroyed first, while its audio output still exists.
    QMediaPlayer m_player;
    // Not owned; becomes null by itself when the sink is destroyed.
    QPointer<QVideoSink> m_sink;
    Listener *m_listener = nullptr;
};

} // namespace

std::unique_ptr<PlayerEngine> makeQtPlayerEngine() { return std::make_unique<QtPlayerEngine>(); }

} // namespace platform::media
