#include "beta_sdk/motion_module.h"

#include "platform/module_loader.h"

#include <atomic>

namespace {

std::atomic<bool> g_loaded{false};

const MotionModule *load() {
    const void *module = platform::loadModule(
        {"BEQUORA_MOTION_MODULE", QStringLiteral(BEQUORA_MOTION_MODULE_FILE_NAME),
         QStringLiteral(BEQUORA_MOTION_MODULE_BUILD_PATH)},
        kMotionModuleSymbol,
        [](QFunctionPointer entry) -> const void * {
            const MotionModule *table = reinterpret_cast<const MotionModule *(*)()>(entry)();
            return table && table->abiVersion == kMotionModuleAbi ? table : nullptr;
        },
        "no motion module: the device's motion is not measured");
    if (module) g_loaded = true;
    return static_cast<const MotionModule *>(module);
}

} // namespace

const MotionModule *motionModule() {
    static const MotionModule *const module = load();
    return module;
}

bool motionModuleLoaded() { return g_loaded; }
