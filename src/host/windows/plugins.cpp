/*
 * Pairs kPluginNames with the entries by index; a null entry is skipped, though its registrar is
 * still requested.
 */
#include "host/windows/plugins.h"

namespace host::win {

void RegisterAllPlugins(EngineHandle engine, const PluginEntries &entries) {
    for (std::size_t i = 0; i < kPluginCount; ++i) {
        const RegistrarHandle registrar = engineApi().PluginRegistrar(engine, kPluginNames[i]);
        if (entries[i]) entries[i](registrar);
    }
}

} // namespace host::win
