#pragma once
// The media module: everything that needs QtMultimedia or GStreamer (the GStreamer
// recorder, the network player, video frames, the list of microphones) is built into a
// separate shared file, libbequora_media.so, that is loaded on first use. The launcher,
// the sign-in screen and the hub never map QtMultimedia or GStreamer: those libraries
// cost start-up time and memory, and the first screens neither record nor play.
//
// The module is looked for next to the executable, then in the folder it was built in
// (so that tests and benchmarks find it), and `BEQUORA_MEDIA_MODULE` names a file to
// use instead. When it cannot be loaded, recorders report no microphone and players
// fail to load their medium: the device behaves as one without sound.
//
// Across the boundary only plain abstract classes travel (no QObject subclasses of
// this side, whose meta-objects would exist twice): the module's player is a
// PlayerEngine that reports through a PlayerEngine::Listener, and QtMediaPlayer adapts
// it to MediaPlayer.
//
//     const MediaModule *module = mediaModule();   // loads it on the first call
//     if (module) recorder = module->makeRecorder();

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QObject;
class QVideoSink;

namespace platform::media {

class AudioRecorder;

// A network player on QtMultimedia's QMediaPlayer (GStreamer backend).
class PlayerEngine {
public:
    // How far loading the source has come.
    enum class Status { none, loading, ready, invalid };

    class Listener {
    public:
        virtual void positionChanged(qint64 positionMs) = 0;
        virtual void durationChanged(qint64 durationMs) = 0;
        virtual void playingChanged(bool playing) = 0;
        virtual void videoSizeChanged() = 0;
        // A failure's text (never empty).
        virtual void failed(const QString &message) = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~PlayerEngine() = default;
    // Every call of `listener` happens on the UI thread; it must outlive the engine.
    virtual void setListener(Listener *listener) = 0;
    virtual void setSource(const QUrl &source) = 0;
    virtual Status status() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 positionMs) = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual bool hasVideo() const = 0;
    // From the sink's frames, else from the medium's metadata; invalid while unknown.
    virtual QSize videoSize() const = 0;
    virtual void setVideoSink(QVideoSink *sink) = 0;
};

// What the module offers; the functions stay valid for the life of the process.
struct MediaModule {
    int abiVersion;
    std::unique_ptr<AudioRecorder> (*makeRecorder)();
    std::unique_ptr<PlayerEngine> (*makePlayerEngine)();
    // A video sink owned by `parent` that hands each frame, as an image, to `onFrame`.
    QVideoSink *(*makeVideoSink)(QObject *parent, std::function<void(const QImage &)> onFrame);
};

inline constexpr int kMediaModuleAbi = 1;
// The module's one exported symbol: `const MediaModule *bequora_media_module()`.
inline constexpr const char *kMediaModuleSymbol = "bequora_media_module";

// Loads the module on the first call (later calls give the same answer); nullptr
// when it cannot be loaded (the reason is logged once).
const MediaModule *mediaModule();

// Whether the module has been loaded into this process (for tests and benchmarks).
bool mediaModuleLoaded();

} // namespace platform::media
