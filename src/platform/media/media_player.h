#pragma once
// A player for network video and audio. MediaPlayer is the interface; QtMediaPlayer
// plays with QMediaPlayer (GStreamer backend) through the media module, loaded when the
// first one is made (media_module.h). Screens get theirs from MediaPlayer::create(),
// which asks the process-wide MediaPlayer::Factory (service_slot.h); tests install one
// of scripted players with ScopedTestMediaPlayers (tests/support/doubles).
//
// Positions and durations are in milliseconds. load() is bounded: a medium that does
// not load within limits::loadMs fails instead of hanging.

#include "platform/media/media_failure.h"
#include "platform/service_slot.h"

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <QVideoSink>

#include <memory>

namespace platform::media {

class PlayerEngine;

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    // What create() asks: the process-wide one makes QtMediaPlayers unless a test
    // replaced it.
    class Factory : public platform::ServiceFactory<MediaPlayer> {
    public:
        static std::shared_ptr<Factory> instance();
        // Replaces the process-wide factory; nullptr restores the real player's.
        static void setInstance(std::shared_ptr<Factory> factory);
    };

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

    // A player of the kind the process uses (a QtMediaPlayer unless a test replaced
    // the factory).
    static std::unique_ptr<MediaPlayer> create() { return Factory::instance()->make(); }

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

} // namespace platform::media
