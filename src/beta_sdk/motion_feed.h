#pragma once
// The device's accelerometer as the idle detector reads it: samples of the
// acceleration including gravity (x, y, z in m/s²) at about a requested period.
//
// platformMotionFeed() gives Qt's sensors where the system has an accelerometer, and
// otherwise a feed that reports itself unavailable and never delivers a sample (a
// desktop without one), so that whatever reads it simply learns nothing. Tests hand the
// detector a feed of their own and deliver samples themselves.

#include <chrono>
#include <functional>
#include <memory>

class MotionFeed {
public:
    using OnSample = std::function<void(double x, double y, double z)>;

    virtual ~MotionFeed() = default;
    // Begins delivering samples to `onSample`, each on the UI thread; a start while
    // running replaces the earlier subscription.
    virtual void start(std::chrono::milliseconds period, OnSample onSample) = 0;
    virtual void stop() = 0;
    // False on a device without an accelerometer: such a feed delivers nothing.
    virtual bool available() const = 0;
};

std::unique_ptr<MotionFeed> platformMotionFeed();
