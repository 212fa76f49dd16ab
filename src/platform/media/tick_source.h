#pragma once
// A periodic tick, such as the one-second clock that redraws a recording's elapsed
// time. Screens get theirs from TickSource::create(), which asks the process-wide
// TickSource::Factory (service_slot.h); tests install one of sources they advance by
// hand (ScopedManualTicks, tests/support/doubles/manual_ticks.h).

#include "platform/service_slot.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace platform::media {

class TickSource : public QObject {
    Q_OBJECT
public:
    // What create() asks: the process-wide one makes TimerTickSources unless a test
    // replaced it.
    class Factory : public platform::ServiceFactory<TickSource> {
    public:
        static std::shared_ptr<Factory> instance();
        // Replaces the process-wide factory; nullptr restores the timer's.
        static void setInstance(std::shared_ptr<Factory> factory);
    };

    // Starts (or restarts) ticking every `interval`; the first tick comes one
    // interval after the call.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // A tick source of the kind the process uses (a TimerTickSource unless a test
    // replaced the factory).
    static std::unique_ptr<TickSource> create() { return Factory::instance()->make(); }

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

} // namespace platform::media
