#pragma once
// Scripted players for tests. ScopedTestMediaPlayers installs, for the life of a
// scope, a factory of them as MediaPlayer's (service_slot.h).

#include "platform/media/media_player.h"
#include "platform/service_slot.h"

#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

namespace platform::media {

struct TestMediaPlayerScript {
    std::optional<QString> failLoad; // load fails with this text
    qint64 duration = 0;             // known once loaded
    QSize videoSize;                 // known once loaded; invalid: audio only
};

// A player that plays nothing: load() succeeds or fails as scripted, and the test
// moves the position by hand.
class TestMediaPlayer final : public MediaPlayer {
    Q_OBJECT
public:
    using Script = TestMediaPlayerScript;

    explicit TestMediaPlayer(Script script = Script()) : m_script(std::move(script)) {}

    QCoro::Task<void> load(QUrl source) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    bool isPlaying() const override { return m_playing; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    bool hasVideo() const override { return m_videoSize.isValid(); }
    QSize videoSize() const override { return m_videoSize; }
    void setVideoSink(QVideoSink *sink) override {
        m_sink = sink;
        m_sinkAlive = sink;
    }

    QUrl source() const { return m_source; }
    QVideoSink *videoSink() const { return m_sinkAlive ? m_sink : nullptr; }
    QList<qint64> seeks() const { return m_seeks; }
    // Plays on to `positionMs`; at the duration it stops as a finished medium does.
    void setPosition(qint64 positionMs);

private:
    Script m_script;
    QUrl m_source;
    bool m_loaded = false;
    bool m_playing = false;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    QSize m_videoSize;
    // The sink and whether it still lives, watched as a QObject: a QPointer<QVideoSink>
    // would cast down to QVideoSink, and the sanitizer build checks such casts against
    // the class's type information, which lives in QtMultimedia -- a library this one
    // does not link (only the media module does).
    QVideoSink *m_sink = nullptr;
    QPointer<QObject> m_sinkAlive;
    QList<qint64> m_seeks;
};

// Makes TestMediaPlayers with its script and remembers them.
class TestMediaPlayers final : public MediaPlayer::Factory {
public:
    std::unique_ptr<MediaPlayer> make() override;

    // Used for players made from now on.
    TestMediaPlayer::Script &script() { return m_script; }
    // Those made that are still alive, oldest first.
    QList<TestMediaPlayer *> players() const;
    int createdCount() const { return int(m_made.size()); }

private:
    TestMediaPlayer::Script m_script;
    QList<QPointer<TestMediaPlayer>> m_made;
};

// For the life of the scope, MediaPlayer::create() makes TestMediaPlayers with the
// scope's script; players() lists those still alive, oldest first.
class ScopedTestMediaPlayers : public platform::ScopedService<MediaPlayer::Factory, TestMediaPlayers> {
public:
    // Used for players made from now on.
    TestMediaPlayer::Script &script() { return service().script(); }
    QList<TestMediaPlayer *> players() const { return service().players(); }
    int createdCount() const { return service().createdCount(); }
};

} // namespace platform::media
