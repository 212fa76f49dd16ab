#pragma once
// Choice of the multimedia backend. Qt 6.4's FFmpeg backend crashes; the GStreamer
// backend is used instead. The choice is read once, when the first multimedia object
// is made, so call selectMediaBackend() at start-up before anything touches
// QtMultimedia (the real media backends also call it, for safety).

#include <QString>

namespace platform::media {

// Sets QT_MEDIA_BACKEND to "gstreamer" unless the environment already names one.
void selectMediaBackend();

// Waits are bounded everywhere in the media layer; these are the limits.
namespace limits {
inline constexpr int startMs = 15000; // a recorder must be recording (and hearing sound) by then
inline constexpr int stopMs = 15000;  // a recorder must have written its file by then
inline constexpr int loadMs = 30000;  // a player must have loaded its medium by then
} // namespace limits

} // namespace platform::media
