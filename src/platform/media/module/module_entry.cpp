// The media module's entry point (see media_module.h).
#include "platform/media/audio_recorder.h"
#include "platform/media/media_module.h"
#include "platform/media/module/qt_player_engine.h"

#include <QVideoFrame>
#include <QVideoSink>

namespace {

std::unique_ptr<platform::media::AudioRecorder> makeRecorder() {
    return std::make_unique<platform::media::GstAudioRecorder>();
}

// Each frame is converted to a QImage before onFrame sees it. The sink is also the connection's
// context, so the callback is released with the sink and cannot run after it is gone.
QVideoSink *makeVideoSink(QObject *parent, std::function<void(const QImage &)> onFrame) {
    auto *sink = new QVideoSink(parent);
    QObject::connect(sink, &QVideoSink::videoFrameChanged, sink,
                     [onFrame = std::move(onFrame)](const QVideoFrame &frame) { onFrame(frame.toImage()); });
    return sink;
}

const platform::media::MediaModule kModule{
    platform::media::kMediaModuleAbi,
    &makeRecorder,
    &platform::media::makeQtPlayerEngine,
    &makeVideoSink,
};

} // namespace

// C linkage keeps the symbol's name unmangled and default visibility exports it, so it can be
// looked up by name; the table it returns has static storage, so callers must not free it.
extern "C" __attribute__((visibility("default"))) const platform::media::MediaModule *bequora_media_module() {
    return &kModule;
}
