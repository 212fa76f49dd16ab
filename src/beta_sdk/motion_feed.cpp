#include "beta_sdk/motion_feed.h"

#include "beta_sdk/motion_module.h"

namespace {

// No accelerometer: nothing is delivered.
class UnavailableMotionFeed final : public MotionFeed {
public:
    void start(std::chrono::milliseconds, OnSample) override {}
    void stop() override {}
    bool available() const override { return false; }
};

} // namespace

std::unique_ptr<MotionFeed> platformMotionFeed() {
    // Qt's sensors come with the motion module (motion_module.h), loaded only here.
    if (const MotionModule *module = motionModule())
        if (std::unique_ptr<MotionFeed> feed = module->makeFeed()) return feed;
    return std::make_unique<UnavailableMotionFeed>();
}
