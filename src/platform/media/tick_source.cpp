#include "platform/media/tick_source.h"

namespace platform::media {

namespace {
TickSource::Factory &factoryOverride() {
    static TickSource::Factory f;
    return f;
}
} // namespace

std::unique_ptr<TickSource> TickSource::create() {
    if (factoryOverride()) return factoryOverride()();
    return std::make_unique<TimerTickSource>();
}

void TickSource::setFactory(Factory factory) { factoryOverride() = std::move(factory); }

TimerTickSource::TimerTickSource() {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TickSource::tick);
}

void TimerTickSource::start(std::chrono::milliseconds interval) { m_timer.start(interval); }

void TimerTickSource::stop() { m_timer.stop(); }

void ManualTickSource::start(std::chrono::milliseconds interval) {
    m_interval = interval;
    m_active = true;
    ++m_starts;
}

void ManualTickSource::advance(int ticks) {
    QPointer<ManualTickSource> self(this);
    for (int i = 0; i < ticks && self && m_active; ++i) {
        if (m_clock) m_clock->advanceMs(m_interval.count());
        emit tick();
    }
}

ScopedManualTicks::ScopedManualTicks(ManualClock *clock)
    : m_clock(clock), m_made(std::make_shared<QList<QPointer<ManualTickSource>>>()) {
    TickSource::setFactory([clock, made = m_made] {
        auto source = std::make_unique<ManualTickSource>(clock);
        made->append(source.get());
        return source;
    });
}

ScopedManualTicks::~ScopedManualTicks() { TickSource::setFactory({}); }

QList<ManualTickSource *> ScopedManualTicks::sources() const {
    QList<ManualTickSource *> live;
    for (const auto &s : *m_made)
        if (s) live << s.data();
    return live;
}

ManualTickSource *ScopedManualTicks::latest() const {
    const auto live = sources();
    return live.isEmpty() ? nullptr : live.last();
}

void ScopedManualTicks::advance(int ticks, std::chrono::milliseconds step) {
    for (int i = 0; i < ticks; ++i) {
        if (m_clock) m_clock->advanceMs(step.count());
        const auto live = *m_made;
        for (const auto &s : live)
            if (s && s->isActive()) emit s->tick();
    }
}

} // namespace platform::media
