#include "platform/media/media_player.h"

#include "platform/media/media_backend.h"
#include "platform/media/wait_until.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QVideoSink>

namespace platform::media {

namespace {
MediaPlayer::Factory &factoryOverride() {
    static MediaPlayer::Factory f;
    return f;
}
} // namespace

std::unique_ptr<MediaPlayer> MediaPlayer::create() {
    if (factoryOverride()) return factoryOverride()();
    return std::make_unique<QtMediaPlayer>();
}

void MediaPlayer::setFactory(Factory factory) { factoryOverride() = std::move(factory); }

// ---- QtMediaPlayer ----

QtMediaPlayer::QtMediaPlayer() : m_alive(std::make_shared<bool>(true)) {
    selectMediaBackend(); // before the first multimedia object of the process
    m_audio = std::make_unique<QAudioOutput>();
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_audio.get());
    connect(m_player.get(), &QMediaPlayer::positionChanged, this, &MediaPlayer::positionChanged);
    connect(m_player.get(), &QMediaPlayer::durationChanged, this, &MediaPlayer::durationChanged);
    connect(m_player.get(), &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState s) { emit playingChanged(s == QMediaPlayer::PlayingState); });
    connect(m_player.get(), &QMediaPlayer::metaDataChanged, this, [this] {
        if (!m_sink || !m_sink->videoSize().isValid()) emit videoSizeChanged(videoSize());
    });
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        m_error = text.isEmpty() ? QStringLiteral("This medium cannot be played.") : text;
        if (m_loaded) emit errorOccurred(m_error);
    });
}

QtMediaPlayer::~QtMediaPlayer() {
    disconnect(m_player.get(), nullptr, this, nullptr);
    m_player->stop();
    m_player->setVideoOutput(nullptr);
}

QCoro::Task<void> QtMediaPlayer::load(QUrl source) {
    m_error.clear();
    m_loaded = false;
    m_player->setSource(source);
    std::weak_ptr<bool> alive = m_alive;
    QMediaPlayer *player = m_player.get();
    const bool settled = co_await detail::waitUntil(
        [this, player] {
            switch (player->mediaStatus()) {
            case QMediaPlayer::LoadedMedia:
            case QMediaPlayer::BufferingMedia:
            case QMediaPlayer::BufferedMedia:
            case QMediaPlayer::EndOfMedia:
            case QMediaPlayer::InvalidMedia:
                return true;
            default:
                return !m_error.isEmpty();
            }
        },
        limits::loadMs, alive);
    if (alive.expired()) throw MediaFailure(QStringLiteral("The player was released."));
    if (!settled) {
        m_player->setSource(QUrl());
        throw MediaFailure(QStringLiteral("The medium did not load in time."));
    }
    if (!m_error.isEmpty() || m_player->mediaStatus() == QMediaPlayer::InvalidMedia) {
        const QString why = m_error.isEmpty() ? QStringLiteral("This medium cannot be played.") : m_error;
        m_player->setSource(QUrl());
        throw MediaFailure(why);
    }
    m_loaded = true;
}

void QtMediaPlayer::play() { m_player->play(); }

void QtMediaPlayer::pause() { m_player->pause(); }

void QtMediaPlayer::seek(qint64 positionMs) { m_player->setPosition(positionMs); }

bool QtMediaPlayer::isPlaying() const { return m_player->playbackState() == QMediaPlayer::PlayingState; }

qint64 QtMediaPlayer::position() const { return m_player->position(); }

qint64 QtMediaPlayer::duration() const { return m_player->duration(); }

bool QtMediaPlayer::hasVideo() const { return m_player->hasVideo(); }

QSize QtMediaPlayer::videoSize() const {
    if (m_sink && m_sink->videoSize().isValid()) return m_sink->videoSize();
    return m_player->metaData().value(QMediaMetaData::Resolution).toSize();
}

void QtMediaPlayer::setVideoSink(QVideoSink *sink) {
    if (m_sink) disconnect(m_sink, nullptr, this, nullptr);
    m_sink = sink;
    m_player->setVideoSink(sink);
    if (sink) connect(sink, &QVideoSink::videoSizeChanged, this, [this] { emit videoSizeChanged(videoSize()); });
}

// ---- TestMediaPlayer ----

QCoro::Task<void> TestMediaPlayer::load(QUrl source) {
    m_source = source;
    if (m_script.failLoad) throw MediaFailure(*m_script.failLoad);
    m_loaded = true;
    m_position = 0;
    m_duration = m_script.duration;
    m_videoSize = m_script.videoSize;
    emit durationChanged(m_duration);
    if (m_videoSize.isValid()) emit videoSizeChanged(m_videoSize);
    co_return;
}

void TestMediaPlayer::play() {
    if (!m_loaded || m_playing) return;
    m_playing = true;
    emit playingChanged(true);
}

void TestMediaPlayer::pause() {
    if (!m_playing) return;
    m_playing = false;
    emit playingChanged(false);
}

void TestMediaPlayer::seek(qint64 positionMs) {
    m_seeks << positionMs;
    m_position = positionMs;
    emit positionChanged(m_position);
}

void TestMediaPlayer::setPosition(qint64 positionMs) {
    m_position = positionMs;
    emit positionChanged(m_position);
    if (m_playing && m_duration > 0 && m_position >= m_duration) {
        m_playing = false;
        emit playingChanged(false);
    }
}

ScopedTestMediaPlayers::ScopedTestMediaPlayers()
    : m_script(std::make_shared<TestMediaPlayer::Script>()),
      m_made(std::make_shared<QList<QPointer<TestMediaPlayer>>>()) {
    MediaPlayer::setFactory([script = m_script, made = m_made] {
        auto player = std::make_unique<TestMediaPlayer>(*script);
        made->append(player.get());
        return player;
    });
}

ScopedTestMediaPlayers::~ScopedTestMediaPlayers() { MediaPlayer::setFactory({}); }

QList<TestMediaPlayer *> ScopedTestMediaPlayers::players() const {
    QList<TestMediaPlayer *> live;
    for (const auto &p : *m_made)
        if (p) live << p.data();
    return live;
}

} // namespace platform::media
