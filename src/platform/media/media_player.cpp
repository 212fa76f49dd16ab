#include "platform/media/media_player.h"

#include "platform/media/media_backend.h"
#include "platform/media/media_module.h"
#include "platform/media/wait_until.h"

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

struct QtMediaPlayer::Relay final : PlayerEngine::Listener {
    explicit Relay(QtMediaPlayer *owner) : player(owner) {}
    void positionChanged(qint64 positionMs) override { emit player->positionChanged(positionMs); }
    void durationChanged(qint64 durationMs) override { emit player->durationChanged(durationMs); }
    void playingChanged(bool playing) override { emit player->playingChanged(playing); }
    void videoSizeChanged() override { emit player->videoSizeChanged(player->videoSize()); }
    void failed(const QString &message) override {
        player->m_error = message;
        if (player->m_loaded) emit player->errorOccurred(message);
    }
    QtMediaPlayer *player;
};

QtMediaPlayer::QtMediaPlayer() : m_relay(std::make_unique<Relay>(this)), m_alive(std::make_shared<bool>(true)) {
    if (const MediaModule *module = mediaModule()) {
        m_engine = module->makePlayerEngine();
        m_engine->setListener(m_relay.get());
    }
}

QtMediaPlayer::~QtMediaPlayer() {
    if (!m_engine) return;
    m_engine->setListener(nullptr);
    m_engine->stop();
    m_engine->setVideoSink(nullptr);
}

QCoro::Task<void> QtMediaPlayer::load(QUrl source) {
    m_error.clear();
    m_loaded = false;
    if (!m_engine) throw MediaUnavailable(QStringLiteral("This device cannot play media."));
    m_engine->setSource(source);
    std::weak_ptr<bool> alive = m_alive;
    PlayerEngine *engine = m_engine.get();
    const bool settled = co_await detail::waitUntil(
        [this, engine] {
            const PlayerEngine::Status status = engine->status();
            return status == PlayerEngine::Status::ready || status == PlayerEngine::Status::invalid ||
                   !m_error.isEmpty();
        },
        limits::loadMs, alive);
    if (alive.expired()) throw MediaFailure(QStringLiteral("The player was released."));
    if (!settled) {
        m_engine->setSource(QUrl());
        throw MediaFailure(QStringLiteral("The medium did not load in time."));
    }
    if (!m_error.isEmpty() || m_engine->status() == PlayerEngine::Status::invalid) {
        const QString why = m_error.isEmpty() ? QStringLiteral("This medium cannot be played.") : m_error;
        m_engine->setSource(QUrl());
        throw MediaFailure(why);
    }
    m_loaded = true;
}

void QtMediaPlayer::play() {
    if (m_engine) m_engine->play();
}

void QtMediaPlayer::pause() {
    if (m_engine) m_engine->pause();
}

void QtMediaPlayer::seek(qint64 positionMs) {
    if (m_engine) m_engine->setPosition(positionMs);
}

bool QtMediaPlayer::isPlaying() const { return m_engine && m_engine->isPlaying(); }

qint64 QtMediaPlayer::position() const { return m_engine ? m_engine->position() : 0; }

qint64 QtMediaPlayer::duration() const { return m_engine ? m_engine->duration() : 0; }

bool QtMediaPlayer::hasVideo() const { return m_engine && m_engine->hasVideo(); }

QSize QtMediaPlayer::videoSize() const { return m_engine ? m_engine->videoSize() : QSize(); }

void QtMediaPlayer::setVideoSink(QVideoSink *sink) {
    if (m_engine) m_engine->setVideoSink(sink);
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
