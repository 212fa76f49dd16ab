#pragma once
// The motion module: Qt's sensors (the accelerometer behind platformMotionFeed, see
// motion_feed.h) are built into a separate shared file, libbequora_motion.so, loaded
// when an enrolled tester's idle detector first asks for the device's motion, so that
// the launcher and every start without the study never map Qt Sensors.
//
// It is looked for next to the executable, then in the folder it was built in, and
// `BEQUORA_MOTION_MODULE` names a file to use instead. When it cannot be loaded the
// device counts as one without an accelerometer.

#include "beta_sdk/motion_feed.h"

#include <memory>

struct MotionModule {
    int abiVersion;
    // Qt's accelerometer; nullptr when the system has none.
    std::unique_ptr<MotionFeed> (*makeFeed)();
};

inline constexpr int kMotionModuleAbi = 1;
// The module's one exported symbol: `const MotionModule *bequora_motion_module()`.
inline constexpr const char *kMotionModuleSymbol = "bequora_motion_module";

// Loads the module on the first call (later calls give the same answer); nullptr when
// it cannot be loaded (the reason is logged once).
const MotionModule *motionModule();
// Whether the module has been loaded into this process.
bool motionModuleLoaded();
