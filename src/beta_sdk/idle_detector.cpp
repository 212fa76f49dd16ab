/*
 * Collects taps, scrolls, screen changes and acceleration samples as they arrive, and judges them
 * together in tick(). Changes of state go through transition(), which reports them, except in
 * start(), which sets the state directly. Spacing between taps is measured with the events' own
 * timestamps, while elapsed time is measured against the process clock.
 */
#include "beta_sdk/idle_detector.h"

#include "platform/clock/clock.h"

#include <QTimer>

#include <cmath>

namespace {

constexpr qsizetype kTapWindow = 30;
constexpr qsizetype kMagnitudeWindow = 20;
constexpr qsizetype kMagnitudesForTest = 10;
constexpr double kStationaryVariance = 0.05;
// At this period the 10 samples needed for a first verdict take about 5 seconds, and the full
// window of 20 covers about 10.
constexpr std::chrono::milliseconds kMotionPeriod{500};

QDateTime now() { return platform::Clock::instance().now(); }

// Whole units elapsed from `from` to `to`, fraction cut off.
qint64 wholeSeconds(const QDateTime &from, const QDateTime &to) { return from.msecsTo(to) / 1000; }
qint64 wholeMinutes(const QDateTime &from, const QDateTime &to) { return from.msecsTo(to) / 60000; }

} // namespace

IdleDetector::IdleDetector(OnStateChange onStateChange, std::unique_ptr<MotionFeed> motion)
    : m_onStateChange(std::move(onStateChange)), m_motion(std::move(motion)), m_lastInteraction(now()) {}

IdleDetector::~IdleDetector() {
    // The feed's callback captures this, and m_magnitudes is destroyed before m_motion, so the
    // feed has to stop before the members go.
    if (m_motion) m_motion->stop();
}

void IdleDetector::start() {
    m_lastInteraction = now();
    m_state = ActivityState::active;
    m_tickTimer = std::make_unique<QTimer>();
    m_tickTimer->setInterval(std::chrono::seconds(1));
    // The timer is also the context object, so the connection ends with it. Calling start() again
    // replaces the timer and leaves a single tick running.
    QObject::connect(m_tickTimer.get(), &QTimer::timeout, m_tickTimer.get(), [this] { tick(); });
    m_tickTimer->start();
    startAccelerometer();
}

void IdleDetector::onInteraction(const EngagementEvent &event) {
    m_lastInteraction = now();
    if (event.type == EngagementEventType::tap) {
        // A tap without coordinates is stored at 0, 0, so ten of them in a row count as taps on
        // the same spot.
        m_tapWindow.append({event.timestamp, event.x.value_or(0), event.y.value_or(0)});
        if (m_tapWindow.size() > kTapWindow) m_tapWindow.removeFirst();
    }
    if (event.type == EngagementEventType::scroll) m_lastScroll = event.timestamp;
    // These two event types leave the count alone, so it grows over screen changes that have no
    // other kind of event between them.
    if (event.type != EngagementEventType::navigation && event.type != EngagementEventType::screenView)
        m_screenTransitions = 0;
    // Background is left out on purpose: an event recorded there does not end it, onForeground()
    // does. The tap window is kept, so the next tick can find the same pattern and return to
    // suspicious.
    if (m_state == ActivityState::idle || m_state == ActivityState::possiblyIdle ||
        m_state == ActivityState::suspicious)
        transition(ActivityState::active);
}

void IdleDetector::onScreenTransition() { ++m_screenTransitions; }

void IdleDetector::onBackground() { transition(ActivityState::background); }

void IdleDetector::onForeground() {
    m_lastInteraction = now();
    transition(ActivityState::active);
}

void IdleDetector::tick() {
    if (m_state == ActivityState::background) return;
    // Whole seconds make the limits exact: 30.9 s counts as 30 and stays active, 31 s is
    // possiblyIdle, 120 s still is, and 121 s is idle.
    const qint64 elapsed = wholeSeconds(m_lastInteraction, now());
    if (isSuspicious()) transition(ActivityState::suspicious);
    else if (elapsed > idleThresholdSeconds) transition(ActivityState::idle);
    else if (elapsed > possiblyIdleThresholdSeconds) transition(ActivityState::possiblyIdle);
    else transition(ActivityState::active);
}

void IdleDetector::transition(ActivityState to) {
    // tick() asks for a state every second; this test limits reports to real changes. The new
    // state is stored before the callback runs, so the callback already reads it from state().
    if (to == m_state) return;
    const ActivityState from = m_state;
    m_state = to;
    if (m_onStateChange) m_onStateChange(from, to);
}

bool IdleDetector::isSuspicious() const {
    return hasPeriodicTaps() || hasSameCoordinateTaps() || hasNoScrollForTooLong() || m_screenTransitions >= 3 ||
           hasStationaryDeviceWithTaps();
}

// Twelve taps 1000 ms apart pass. If one of the 11 intervals is 1600 ms, the mean rises to about
// 1054.5, the others are 54.5 off, and the test fails.
bool IdleDetector::hasPeriodicTaps() const {
    constexpr qsizetype n = 12;
    if (m_tapWindow.size() < n) return false;
    const QList<TapRecord> last = m_tapWindow.mid(m_tapWindow.size() - n);
    QList<qint64> intervals;
    qint64 sum = 0;
    for (qsizetype i = 1; i < n; ++i) {
        intervals.append(last.at(i - 1).time.msecsTo(last.at(i).time));
        sum += intervals.last();
    }
    const double mean = double(sum) / double(n - 1);
    for (const qint64 interval : intervals)
        if (!(std::abs(double(interval) - mean) < 50.0)) return false;
    return true;
}

// Distances are taken from the first of the ten, not from the previous tap, so a drift of 1 px per
// tap already fails at the third tap, 2 px away.
bool IdleDetector::hasSameCoordinateTaps() const {
    constexpr qsizetype n = 10;
    if (m_tapWindow.size() < n) return false;
    const QList<TapRecord> last = m_tapWindow.mid(m_tapWindow.size() - n);
    const TapRecord &first = last.first();
    for (const TapRecord &tap : last)
        if (!(std::abs(tap.x - first.x) < 2.0 && std::abs(tap.y - first.y) < 2.0)) return false;
    return true;
}

bool IdleDetector::hasNoScrollForTooLong() const {
    if (m_tapWindow.size() < 5) return false;
    const QDateTime since = m_lastScroll ? *m_lastScroll : m_tapWindow.first().time;
    // Minutes are cut to whole ones, so 4 min 59 s gives 4 and does not count, while 5 min gives 5
    // and does.
    return wholeMinutes(since, now()) > 4;
}

bool IdleDetector::hasStationaryDeviceWithTaps() const {
    return m_deviceStationary && !m_tapWindow.isEmpty() && wholeSeconds(m_tapWindow.last().time, now()) < 5;
}

void IdleDetector::startAccelerometer() {
    m_magnitudes.clear();
    // Without a feed no sample arrives, m_deviceStationary stays false and the stationary pattern
    // cannot hold.
    if (!m_motion) return;
    m_motion->start(kMotionPeriod, [this](double x, double y, double z) { onMotionSample(x, y, z); });
}

void IdleDetector::onMotionSample(double x, double y, double z) {
    // The length of the vector does not depend on how the device is turned. Magnitudes alternating
    // between 9.8 and 10.0 have a variance of 0.01 and count as stationary; between 9.8 and 10.4
    // it is 0.09 and they do not.
    m_magnitudes.append(std::sqrt(x * x + y * y + z * z));
    if (m_magnitudes.size() > kMagnitudeWindow) m_magnitudes.removeFirst();
    if (m_magnitudes.size() < kMagnitudesForTest) return;
    const double n = double(m_magnitudes.size());
    double sum = 0;
    for (const double m : m_magnitudes) sum += m;
    const double mean = sum / n;
    double squares = 0;
    for (const double m : m_magnitudes) squares += (m - mean) * (m - mean);
    const double variance = squares / n;
    // A NaN sample makes the variance NaN for as long as it is in the window, and the device
    // counts as moving until then.
    m_deviceStationary = !std::isnan(variance) && variance < kStationaryVariance;
}
