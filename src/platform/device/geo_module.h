#pragma once
// The geolocation module: QtPositioning (and the position plugins it loads) is built
// into a separate shared file, libbequora_geo.so, loaded on the first position request
// (device/geolocation.h), so that the launcher and the first screens never map it.
//
// It is looked for next to the executable, then in the folder it was built in, and
// `BEQUORA_GEO_MODULE` names a file to use instead. When it cannot be loaded the
// device has no location source: every request fails as unavailable.
//
// Across the boundary only plain abstract classes travel: the module's PositionEngine
// answers each request through a callback.
//
//     const GeoModule *module = geoModule();   // loads it on the first call
//     std::unique_ptr<PositionEngine> engine = module ? module->makeEngine() : nullptr;

#include <functional>
#include <memory>

namespace platform::device {

// One source of positions (QGeoPositionInfoSource's default source).
class PositionEngine {
public:
    // One answer: a position in decimal degrees, or none (an error or a time-out).
    using Done = std::function<void(bool found, double latitude, double longitude)>;

    virtual ~PositionEngine() = default;
    // Asks for one position within `timeoutMs`; `done` runs once, on the UI thread.
    // A request made while another runs replaces the earlier one's callback, which
    // then runs with nothing found.
    virtual void request(int timeoutMs, Done done) = 0;
};

struct GeoModule {
    int abiVersion;
    // The system's default source; nullptr when the system has none.
    std::unique_ptr<PositionEngine> (*makeEngine)();
};

inline constexpr int kGeoModuleAbi = 1;
// The module's one exported symbol: `const GeoModule *bequora_geo_module()`.
inline constexpr const char *kGeoModuleSymbol = "bequora_geo_module";

// Loads the module on the first call (later calls give the same answer); nullptr when
// it cannot be loaded (the reason is logged once).
const GeoModule *geoModule();
// Whether the module has been loaded into this process.
bool geoModuleLoaded();

} // namespace platform::device
