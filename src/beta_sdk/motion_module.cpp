/*
 * Resolves the motion module's function table through the platform's module loader once per
 * process and keeps the outcome, so that a failed load is not tried again.
 */
#include "beta_sdk/motion_module.h"

#include "platform/module_loader.h"

#include <atomic>

namespace {

std::atomic<bool> g_loaded{false};

const MotionModule *load() {
    const MotionModule *module = platform::loadModuleTable<MotionModule>(
        {"BEQUORA_MOTION_MODULE", QStringLiteral(BEQUORA_MOTION_MODULE_FILE_NAME),
         QStringLiteral(BEQUORA_MOTION_MODULE_BUILD_PATH)},
        kMotionModuleSymbol, kMotionModuleAbi, "no motion module: the device's motion is not measured");
    // Set only by a successful load, so asking motionModuleLoaded never triggers one.
    if (module) g_loaded = true;
    return module;
}

} // namespace

const MotionModule *motionModule() {
    static const MotionModule *const module = load();
    return module;
}

bool motionModuleLoaded() { return g_loaded; }
