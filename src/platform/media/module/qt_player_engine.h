#pragma once
// Part of the media module (see media_module.h): the network player on QMediaPlayer.

#include "platform/media/media_module.h"

namespace platform::media {

std::unique_ptr<PlayerEngine> makeQtPlayerEngine();

} // namespace platform::media
