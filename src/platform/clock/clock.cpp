#include "platform/clock/clock.h"

namespace platform {

namespace {
using Slot = ServiceSlot<Clock, SystemClock>;
} // namespace

const Clock &Clock::instance() { return *Slot::instance(); }

void Clock::setInstance(std::shared_ptr<Clock> clock) { Slot::setInstance(std::move(clock)); }

} // namespace platform
