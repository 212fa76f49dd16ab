#include "platform/clock/clock.h"

namespace platform {

namespace {
const SystemClock systemClock;
const Clock *current = &systemClock;
} // namespace

const Clock &Clock::instance() { return *current; }

void Clock::setInstance(const Clock *clock) { current = clock ? clock : &systemClock; }

} // namespace platform
