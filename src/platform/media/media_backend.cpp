/*
 * Preselects Qt's GStreamer multimedia backend through an environment variable, which counts as
 * unset when empty.
 */
#include "platform/media/media_backend.h"

#include <QtGlobal>

namespace platform::media {

void selectMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

} // namespace platform::media
