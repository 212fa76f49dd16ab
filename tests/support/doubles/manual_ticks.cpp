/*
 * Emits ticks by hand, from one source at its own interval or from a factory's live, active
 * sources in steps, moving the clock (when given) before the ticks.
 */
#include "support/doubles/manual_ticks.h"

namespace platform::media {

void ManualTickSource::start(std::chrono::milliseconds interval) {
    m_interval = interval;
    m_active = true;
    ++m_starts;
}

void ManualTickSource::advance(int ticks) {
    // A slot may delete this source during tick(), so the loop checks the guard before it reads
    // m_active again.
    QPointer<ManualTickSource> self(this);
    for (int i = 0; i < ticks && self && m_active; ++i) {
        if (m_clock) m_clock->advanceMs(m_interval.count());
        emit tick();
    }
}

std::unique_ptr<TickSource> ManualTicks::make() {
    auto source = std::make_unique<ManualTickSource>(m_clock);
    m_made.append(source.get());
    return source;
}

QList<ManualTickSource *> ManualTicks::sources() const {
    QList<ManualTickSource *> live;
    for (const auto &s : m_made)
        if (s) live << s.data();
    return live;
}

ManualTickSource *ManualTicks::latest() const {
    const auto live = sources();
    return live.isEmpty() ? nullptr : live.last();
}

void ManualTicks::advance(int ticks, std::chrono::milliseconds step) {
    for (int i = 0; i < ticks; ++i) {
        if (m_clock) m_clock->advanceMs(step.count());
        // Iterates a copy because a slot may call make(), which appends to m_made; a source made
        // that way waits for the next step.
        const auto live = m_made;
        for (const auto &s : live)
            if (s && s->isActive()) emit s->tick();
    }
}

} // namespace platform::media
