#pragma once
// The registration entries of the plug-ins the Windows program links (Windows only).

#include "host/windows/plugins.h"

namespace host::win {

// In the order of kPluginNames.
PluginEntries WindowsPluginEntries();

} // namespace host::win
