#pragma once
// The tester's activity state: active, possibly idle, idle, suspicious (machine-like
// input) or away with the application in the background. The engagement tracker feeds
// the detector every recorded interaction and the lifecycle changes; the session
// manager reads the state once a second.
//
// A one-second tick decides, in this order (none of it in the background):
//  1. a suspicious pattern holds                          -> suspicious
//  2. more than 120 whole seconds since the last interaction -> idle
//  3. more than 30                                        -> possiblyIdle
//  4. otherwise                                           -> active
// Suspicious patterns, the first that holds counting: the last 12 taps evenly spaced
// (each of their 11 intervals, in whole ms, less than 50 ms from the mean); the last 10
// taps within 2 px of the first of them in x and y; 5 or more taps and no scroll for
// 5 whole minutes (or never, counted from the oldest tap kept); 3 or more route changes
// without any other recorded event; a stationary device (the variance of the last 20
// acceleration magnitudes below 0.05, from 10 samples on) while the last tap is less
// than 5 whole seconds old.
// An interaction brings idle, possibly idle and suspicious straight back to active;
// returning to the foreground gives active and restarts the idle clock.
//
// Times come from the process clock (platform::Clock), so tests move them; the tick is
// public so that tests step it instead of waiting. The detector runs for as long as it
// lives; the tap and magnitude windows are bounded (30 and 20 entries).

#include "beta_sdk/beta_models.h"
#include "beta_sdk/motion_feed.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

// In this order: the session manager relies on it.
enum class ActivityState { active, possiblyIdle, idle, suspicious, background };

class IdleDetector {
public:
    using OnStateChange = std::function<void(ActivityState from, ActivityState to)>;

    static constexpr int possiblyIdleThresholdSeconds = 30;
    static constexpr int idleThresholdSeconds = 120;

    // `motion`: the accelerometer to read (the platform's by default).
    explicit IdleDetector(OnStateChange onStateChange, std::unique_ptr<MotionFeed> motion = platformMotionFeed());
    ~IdleDetector();
    IdleDetector(const IdleDetector &) = delete;
    IdleDetector &operator=(const IdleDetector &) = delete;

    // Restarts the idle clock in the active state (without a change report), starts the
    // one-second tick and the accelerometer.
    void start();
    // Every recorded event but idleStart and idleEnd.
    void onInteraction(const EngagementEvent &event);
    // Once per route change, whether or not a session is open.
    void onScreenTransition();
    void onBackground();
    void onForeground();

    ActivityState state() const { return m_state; }
    bool deviceStationary() const { return m_deviceStationary; }

    // One step of the one-second tick.
    void tick();

private:
    struct TapRecord {
        QDateTime time;
        double x = 0;
        double y = 0;
    };

    void transition(ActivityState to);
    bool isSuspicious() const;
    bool hasPeriodicTaps() const;
    bool hasSameCoordinateTaps() const;
    bool hasNoScrollForTooLong() const;
    bool hasStationaryDeviceWithTaps() const;
    void startAccelerometer();
    void onMotionSample(double x, double y, double z);

    OnStateChange m_onStateChange;
    std::unique_ptr<MotionFeed> m_motion;
    ActivityState m_state = ActivityState::active;
    QDateTime m_lastInteraction;
    QList<TapRecord> m_tapWindow;
    int m_screenTransitions = 0;
    std::optional<QDateTime> m_lastScroll;
    bool m_deviceStationary = false;
    QList<double> m_magnitudes;
    std::unique_ptr<QTimer> m_tickTimer;
};
