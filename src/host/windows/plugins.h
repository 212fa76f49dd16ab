#pragma once
// The platform plug-ins the host registers with the engine, in their fixed order.
// Each plug-in has a registration name (the engine's registrar is asked for it) and a
// registration entry (a C function of the plug-in's library, or of the executable
// for the one it holds itself) that takes that registrar.

#include "host/windows/engine_api.h"

#include <array>
#include <cstddef>

namespace host::win {

inline constexpr std::size_t kPluginCount = 11;

// Registration names, in the order of registration. No plug-in for a camera or for
// motion sensors: the application's requests for those find none on this host.
inline constexpr std::array<const char *, kPluginCount> kPluginNames = {
    "app_links",  "connectivity",   "file_selector", "cloud_core",       "secure_storage", "geolocation",
    "local_auth", "audio_recorder", "share",         "sqlite_libraries", "url_launcher",
};

using PluginEntry = void (*)(RegistrarHandle registrar);
// The registration entries, at the places of their names in kPluginNames.
using PluginEntries = std::array<PluginEntry, kPluginCount>;

// For each plug-in in order: the registrar under its name, handed to its entry. A
// registration that fails does not stop the others; no result is looked at.
void RegisterAllPlugins(EngineHandle engine, const PluginEntries &entries);

} // namespace host::win
