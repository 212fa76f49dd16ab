/*
 * Finds the geolocation module through loadModule, accepts its table only when the ABI number
 * matches, and keeps the outcome for the rest of the process.
 */
#include "platform/device/geo_module.h"

#include "platform/module_loader.h"

#include <atomic>

namespace platform::device {

namespace {

std::atomic<bool> g_loaded{false};

const GeoModule *load() {
    const void *module = loadModule(
        {"BEQUORA_GEO_MODULE", QStringLiteral(BEQUORA_GEO_MODULE_FILE_NAME),
         QStringLiteral(BEQUORA_GEO_MODULE_BUILD_PATH)},
        kGeoModuleSymbol,
        [](QFunctionPointer entry) -> const void * {
            const GeoModule *table = reinterpret_cast<const GeoModule *(*)()>(entry)();
            return table && table->abiVersion == kGeoModuleAbi ? table : nullptr;
        },
        "no geolocation module: positions are unavailable");
    if (module) g_loaded = true;
    return static_cast<const GeoModule *>(module);
}

} // namespace

const GeoModule *geoModule() {
    // The function-local static runs load() once, so a null result is kept as well and a failed
    // load is not tried again.
    static const GeoModule *const module = load();
    return module;
}

bool geoModuleLoaded() { return g_loaded; }

} // namespace platform::device
