/*
 * Plays nothing: load() copies the scripted duration and video size into the player's state, and
 * play(), pause() and the position calls change that state and emit the matching signals. play()
 * is ignored until a load has succeeded.
 */
#include "support/doubles/test_media_player.h"

#include "platform/media/media_failure.h"

namespace platform::media {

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
    // With a duration of 1000, reaching 1000 or more stops a playing medium; a duration of 0 never
    // does.
    if (m_playing && m_duration > 0 && m_position >= m_duration) {
        m_playing = false;
        emit playingChanged(false);
    }
}

std::unique_ptr<MediaPlayer> TestMediaPlayers::make() {
    auto player = std::make_unique<TestMediaPlayer>(m_script);
    // The caller owns the player; this entry turns null once it is deleted, and players() skips
    // it.
    m_made.append(player.get());
    return player;
}

QList<TestMediaPlayer *> TestMediaPlayers::players() const {
    QList<TestMediaPlayer *> live;
    for (const auto &p : m_made)
        if (p) live << p.data();
    return live;
}

} // namespace platform::media
