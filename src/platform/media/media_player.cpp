/*
 * Plays media through the media module's PlayerEngine and passes the engine's reports on as Qt
 * signals by way of a Relay. load() sets the source and waits until the engine is ready, has
 * failed or has run out of time. Without the module there is no engine: load() throws, the
 * controls do nothing and the getters give zero, false or an invalid size.
 */
#include "platform/media/media_player.h"

#include "platform/media/media_backend.h"
#include "platform/media/media_module.h"
#include "platform/media/wait_until.h"

namespace platform::media {

namespace {
using PlayerSlot =
    platform::ServiceSlot<MediaPlayer::Factory, platform::DefaultFactory<MediaPlayer::Factory, QtMediaPlayer>>;
} // namespace

std::shared_ptr<MediaPlayer::Factory> MediaPlayer::Factory::instance() { return PlayerSlot::instance(); }

void MediaPlayer::Factory::setInstance(std::shared_ptr<Factory> factory) {
    PlayerSlot::setInstance(std::move(factory));
}

// ---- QtMediaPlayer ----

struct QtMediaPlayer::Relay final : PlayerEngine::Listener {
    explicit Relay(QtMediaPlayer *owner) : player(owner) {}
    void positionChanged(qint64 positionMs) override { emit player->positionChanged(positionMs); }
    void durationChanged(qint64 durationMs) override { emit player->durationChanged(durationMs); }
    void playingChanged(bool playing) override { emit player->playingChanged(playing); }
    // The engine's report carries no size, so the current one is read for the signal.
    void videoSizeChanged() override { emit player->videoSizeChanged(player->videoSize()); }
    // While a load is under way the text is only stored, and load() throws it; once loaded, the
    // failure is also signalled.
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
    // Detached first, so that stopping the engine cannot call back into a player that is being
    // destroyed.
    m_engine->setListener(nullptr);
    m_engine->stop();
    m_engine->setVideoSink(nullptr);
}

QCoro::Task<void> QtMediaPlayer::load(QUrl source) {
    m_error.clear();
    m_loaded = false;
    if (!m_engine) throw MediaUnavailable(QStringLiteral("This device cannot play media."));
    m_engine->setSource(source);
    // Kept in the coroutine's own frame, because the player may be destroyed during the wait and
    // its members with it.
    std::weak_ptr<bool> alive = m_alive;
    PlayerEngine *engine = m_engine.get();
    const bool settled = co_await detail::waitUntil(
        [this, engine] {
            const PlayerEngine::Status status = engine->status();
            return status == PlayerEngine::Status::ready || status == PlayerEngine::Status::invalid ||
                   !m_error.isEmpty();
        },
        limits::loadMs, alive);
    // Must come before any use of a member: once the pointer has expired, `this` is gone.
    if (alive.expired()) throw MediaFailure(QStringLiteral("The player was released."));
    if (!settled) {
        m_engine->setSource(QUrl());
        throw MediaFailure(QStringLiteral("The medium did not load in time."));
    }
    if (!m_error.isEmpty() || m_engine->status() == PlayerEngine::Status::invalid) {
        // Copied before the source is cleared, so a report caused by the clearing cannot change
        // the text thrown.
        const QString why = m_error.isEmpty() ? QStringLiteral("This medium cannot be played.") : m_error;
        m_engine->setSource(QUrl());
        throw MediaFailure(why);
    }
    // Set only after success; from here on failures go out as errorOccurred.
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

} // namespace platform::media
