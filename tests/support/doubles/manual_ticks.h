#pragma once
// Tick sources that tick only when the test says so. ScopedManualTicks installs, for
// the life of a scope, a factory of them as TickSource's (service_slot.h) and keeps
// track of those made.

#include "platform/media/tick_source.h"
#include "platform/service_slot.h"
#include "support/doubles/manual_clock.h"

#include <QList>
#include <QPointer>

#include <chrono>
#include <memory>

namespace platform::media {

// Ticks only when told. With a ManualClock, advance() also moves that clock by one
// interval before each tick, so that elapsed times read at the tick agree.
class ManualTickSource final : public TickSource {
    Q_OBJECT
public:
    explicit ManualTickSource(ManualClock *clock = nullptr) : m_clock(clock) {}
    void start(std::chrono::milliseconds interval) override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    std::chrono::milliseconds interval() const { return m_interval; }
    int startCount() const { return m_starts; }
    // Lets `ticks` intervals pass; ticks while active (a slot may stop it).
    void advance(int ticks = 1);

private:
    ManualClock *m_clock;
    bool m_active = false;
    std::chrono::milliseconds m_interval{0};
    int m_starts = 0;
};

// Makes ManualTickSources (moving `clock` when given) and remembers them.
class ManualTicks final : public TickSource::Factory {
public:
    explicit ManualTicks(ManualClock *clock = nullptr) : m_clock(clock) {}
    std::unique_ptr<TickSource> make() override;

    // Those made that are still alive, oldest first.
    QList<ManualTickSource *> sources() const;
    // The newest live source, or nullptr.
    ManualTickSource *latest() const;
    // Lets `ticks` steps of `step` pass: each moves the clock (when given) and then
    // ticks every live, active source once.
    void advance(int ticks = 1, std::chrono::milliseconds step = std::chrono::seconds(1));

private:
    ManualClock *m_clock;
    QList<QPointer<ManualTickSource>> m_made;
};

// For the life of the scope, TickSource::create() makes ManualTickSources (moving
// `clock` when given); sources() lists those still alive, oldest first.
class ScopedManualTicks : public platform::ScopedService<TickSource::Factory, ManualTicks> {
public:
    explicit ScopedManualTicks(ManualClock *clock = nullptr) : ScopedService(std::make_shared<ManualTicks>(clock)) {}

    QList<ManualTickSource *> sources() const { return service().sources(); }
    ManualTickSource *latest() const { return service().latest(); }
    void advance(int ticks = 1, std::chrono::milliseconds step = std::chrono::seconds(1)) {
        service().advance(ticks, step);
    }
};

} // namespace platform::media
