// The plug-ins' registration entries as the Windows program links them: ten are
// load-time imports of the plug-in libraries, one (the cloud core plug-in) lies in
// the executable itself and is its only export.

#include "host/windows/plugins_windows.h"

extern "C" {
__declspec(dllimport) void bequora_plugin_app_links_register(void *registrar);
__declspec(dllimport) void bequora_plugin_connectivity_register(void *registrar);
__declspec(dllimport) void bequora_plugin_file_selector_register(void *registrar);
__declspec(dllimport) void bequora_plugin_secure_storage_register(void *registrar);
__declspec(dllimport) void bequora_plugin_geolocation_register(void *registrar);
__declspec(dllimport) void bequora_plugin_local_auth_register(void *registrar);
__declspec(dllimport) void bequora_plugin_audio_recorder_register(void *registrar);
__declspec(dllimport) void bequora_plugin_share_register(void *registrar);
__declspec(dllimport) void bequora_plugin_sqlite_libraries_register(void *registrar);
__declspec(dllimport) void bequora_plugin_url_launcher_register(void *registrar);

// The cloud core plug-in: the application never calls it, so it registers nothing.
__declspec(dllexport) void bequora_plugin_cloud_core_register(void *registrar) { (void)registrar; }
}

namespace host::win {

PluginEntries WindowsPluginEntries() {
    return {
        &bequora_plugin_app_links_register,      &bequora_plugin_connectivity_register,
        &bequora_plugin_file_selector_register,  &bequora_plugin_cloud_core_register,
        &bequora_plugin_secure_storage_register, &bequora_plugin_geolocation_register,
        &bequora_plugin_local_auth_register,     &bequora_plugin_audio_recorder_register,
        &bequora_plugin_share_register,          &bequora_plugin_sqlite_libraries_register,
        &bequora_plugin_url_launcher_register,
    };
}

} // namespace host::win
