/*
 * Loads the media module on first request and hands out its function table, or nullptr.
 */
#include "platform/media/media_module.h"

#include "platform/module_loader.h"

#include <atomic>

namespace platform::media {

namespace {

std::atomic<bool> g_loaded{false};

const MediaModule *load() {
    const void *module = loadModule(
        {"BEQUORA_MEDIA_MODULE", QStringLiteral(BEQUORA_MEDIA_MODULE_FILE_NAME),
         QStringLiteral(BEQUORA_MEDIA_MODULE_BUILD_PATH)},
        kMediaModuleSymbol,
        [](QFunctionPointer entry) -> const void * {
            const MediaModule *table = reinterpret_cast<const MediaModule *(*)()>(entry)();
            // A table of another ABI version is refused, as its layout may differ from the struct
            // known here.
            return table && table->abiVersion == kMediaModuleAbi ? table : nullptr;
        },
        "no media module: recording and playback are unavailable");
    if (module) g_loaded = true;
    return static_cast<const MediaModule *>(module);
}

} // namespace

const MediaModule *mediaModule() {
    // The static is initialised once, even under concurrent first calls, so a failed load is
    // remembered and not retried.
    static const MediaModule *const module = load();
    return module;
}

// Reads only the flag, so asking never triggers a load.
bool mediaModuleLoaded() { return g_loaded; }

} // namespace platform::media
