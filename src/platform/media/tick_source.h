#pragma once
// A periodic tick, such as the one-second clock that redraws a recording's elapsed
// time. Screens get theirs from TickSource::create(); tests install ManualTickSource
// (through ScopedManualTicks) and advance time by hand.

#include "platform/clock/clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace platform::media {

class TickSource : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<TickSource>()>;

    // Starts (or restarts) ticking every `interval`; the first tick comes one
    // interval after the call.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // A tick source of the kind the process uses (a TimerTickSource unless a test
    // replaced it).
    static std::unique_ptr<TickSource> create();
    // Replaces what create() makes; an empty function restores the timer.
    static void setFactory(Factory factory);

signals:
    void tick();

protected:
    TickSource() = default;
};

// Ticks on a QTimer.
class TimerTickSource final : public TickSource {
    Q_OBJECT
public:
    TimerTickSource();
    void start(std::chrono::milliseconds interval) override;
    void stop() override;
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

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

// For the life of the scope, TickSource::create() makes ManualTickSources (moving
// `clock` when given); sources() lists those still alive, oldest first.
class ScopedManualTicks {
public:
    explicit ScopedManualTicks(ManualClock *clock = nullptr);
    ~ScopedManualTicks();
    ScopedManualTicks(const ScopedManualTicks &) = delete;
    ScopedManualTicks &operator=(const ScopedManualTicks &) = delete;

    QList<ManualTickSource *> sources() const;
    // The newest live source, or nullptr.
    ManualTickSource *latest() const;
    // Lets `ticks` steps of `step` pass: each moves the clock (when given) and then
    // ticks every live, active source once.
    void advance(int ticks = 1, std::chrono::milliseconds step = std::chrono::seconds(1));

private:
    ManualClock *m_clock;
    std::shared_ptr<QList<QPointer<ManualTickSource>>> m_made;
};

} // namespace platform::media
