/*
 * Forwards access to the process-wide clock to one ServiceSlot, which names SystemClock as its
 * second type.
 */
#include "platform/clock/clock.h"

namespace platform {

namespace {
using ClockSlot = ServiceSlot<Clock, SystemClock>;
} // namespace

const Clock &Clock::instance() { return *ClockSlot::instance(); }

void Clock::setInstance(std::shared_ptr<Clock> clock) { ClockSlot::setInstance(std::move(clock)); }

} // namespace platform
