#pragma once
// A player for network video and audio. MediaPlayer is the interface; QtMediaPlayer
// plays with QMediaPlayer (GStreamer backend) through the media module, loaded when the
// first one is made (media_module.h), and TestMediaPlayer is a scripted
// stand-in. Screens get theirs from MediaPlayer::create(); tests redirect it with
// ScopedTestMediaPlayers.
//
// Positions and durations are in milliseconds. load() is bounded: a medium that does
// not load within limits::loadMs fails instead of hanging.

#include "platform/media/media_failure.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <optional>

namespace platform::media {

class PlayerEngine;

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<MediaPlayer>()>;

    // Loads the medium at `source` and completes once it can be played (paused at
    // the start). Throws MediaFailure when it cannot be loaded.
    virtual QCoro::Task<void> load(QUrl source) = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;

    virtual bool isPlaying() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0; // 0 while unknown
    virtual bool hasVideo() const = 0;
    virtual QSize videoSize() const = 0; // invalid while unknown
    // Where video frames go (the view that paints them); nullptr for none.
    virtual void setVideoSink(QVideoSink *sink) = 0;

    static std::unique_ptr<MediaPlayer> create();
    // Replaces what create() makes; an empty function restores the real player.
    static void setFactory(Factory factory);

signals:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void playingChanged(bool playing);
    void videoSizeChanged(QSize size);
    // Playback failed after loading (the network went away, a broken stream).
    void errorOccurred(const QString &message);

protected:
    MediaPlayer() = default;
};

class QtMediaPlayer final : public MediaPlayer {
    Q_OBJECT
public:
    QtMediaPlayer();
    ~QtMediaPlayer() override;

    QCoro::Task<void> load(QUrl source) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    bool isPlaying() const override;
    qint64 position() const override;
    qint64 duration() const override;
    bool hasVideo() const override;
    QSize videoSize() const override;
    void setVideoSink(QVideoSink *sink) override;

private:
    // The media module's player (none when the module cannot be loaded: every medium
    // then fails to load) and what relays its reports to this object's signals.
    struct Relay;
    std::unique_ptr<Relay> m_relay;
    std::unique_ptr<PlayerEngine> m_engine;
    QString m_error;
    bool m_loaded = false;
    std::shared_ptr<bool> m_alive;
};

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

// For the life of the scope, MediaPlayer::create() makes TestMediaPlayers with the
// scope's script; players() lists those still alive, oldest first.
class ScopedTestMediaPlayers {
public:
    ScopedTestMediaPlayers();
    ~ScopedTestMediaPlayers();
    ScopedTestMediaPlayers(const ScopedTestMediaPlayers &) = delete;
    ScopedTestMediaPlayers &operator=(const ScopedTestMediaPlayers &) = delete;

    // Used for players made from now on.
    TestMediaPlayer::Script &script() { return *m_script; }
    QList<TestMediaPlayer *> players() const;
    int createdCount() const { return int(m_made->size()); }

private:
    std::shared_ptr<TestMediaPlayer::Script> m_script;
    std::shared_ptr<QList<QPointer<TestMediaPlayer>>> m_made;
};

} // namespace platform::media
