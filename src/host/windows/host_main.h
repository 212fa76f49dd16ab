#pragma once
// The start-up of the Windows program, apart from wWinMain itself so that tests can
// run it against fakes: console, COM, the engine project, the arguments, the main
// window, the message loop and the exit code.

#include "host/windows/engine_api.h"
#include "host/windows/plugins.h"

#include <optional>
#include <string>
#include <vector>

namespace host::win {

// The window's title and placement (logical pixels).
inline constexpr char16_t kWindowTitle[] = u"Bequora \u2014 Calmera";

// UTF-8 of a NUL-terminated UTF-16 text; "" for nullptr, an empty text, or text
// that is not valid UTF-16 (an unpaired surrogate).
std::string WideToUtf8(const char16_t *text);

// The process's arguments without the program name, each as UTF-8 (an argument that
// cannot be converted keeps its place as ""); none when the command line cannot be
// split.
std::vector<std::string> CommandLineArgumentsUtf8();

// Gives the process a new console with the standard output and error streams on it;
// every failure is silent.
void AttachDebugConsole();

// The folder holding the executable, with its trailing backslash; nothing when the
// executable's own path cannot be read or names no folder (relative paths would then
// resolve against the current folder).
std::optional<std::u16string> ExecutableFolder();

// The engine project for the folder "data" beside the executable. The paths are
// absolute, made from the executable's own folder, so that neither the current
// folder nor a file planted there decides what the engine loads.
EngineProject MakeEngineProject(const std::u16string &executableFolder);

// Everything wWinMain does; returns the process's exit code: 0 after the message
// loop ends, 1 when the main window (or the engine in it) cannot be created, and 1
// before any window when the executable's folder is not known.
int RunHost(const PluginEntries &plugins);

} // namespace host::win
