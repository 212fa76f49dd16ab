#pragma once
// The time source of the application. Production code asks
// Clock::instance().now(); tests install a ManualClock
// (tests/support/doubles/manual_clock.h) to fix or move the time:
//
//     platform::ManualClock clock(start);
//     platform::ScopedService<platform::Clock> scoped(clock);

#include "platform/service_slot.h"

#include <QDateTime>

#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process-wide clock (the system clock unless a test replaced it). The
    // reference is good until setInstance() replaces the clock: read the time, do not
    // keep the reference.
    static const Clock &instance();
    // Replaces the process-wide clock; nullptr restores the system clock.
    static void setInstance(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace platform
