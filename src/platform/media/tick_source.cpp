/*
 * Provides the process-wide tick source factory through a service slot, and the default source,
 * which forwards a QTimer's timeouts as ticks.
 */
#include "platform/media/tick_source.h"

namespace platform::media {

namespace {
using TickSlot =
    platform::ServiceSlot<TickSource::Factory, platform::DefaultFactory<TickSource::Factory, TimerTickSource>>;
} // namespace

std::shared_ptr<TickSource::Factory> TickSource::Factory::instance() { return TickSlot::instance(); }

void TickSource::Factory::setInstance(std::shared_ptr<Factory> factory) { TickSlot::setInstance(std::move(factory)); }

TimerTickSource::TimerTickSource() {
    // Qt's default coarse timer may be 5% off, 50 ms on a one-second tick; a precise one keeps to
    // milliseconds.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TickSource::tick);
}

void TimerTickSource::start(std::chrono::milliseconds interval) { m_timer.start(interval); }

void TimerTickSource::stop() { m_timer.stop(); }

} // namespace platform::media
