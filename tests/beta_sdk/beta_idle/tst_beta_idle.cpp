// The idle detector on a hand-moved clock: the thresholds, the background, each
// suspicious-input rule at its edge, and the motion variance from a scripted
// accelerometer. The tick is stepped by hand.

#include "beta_sdk/idle_detector.h"
#include "beta_sdk/motion_module.h"
#include "platform/clock/clock.h"
#include "support/doubles/manual_clock.h"

#include <QFile>
#include <QTest>
#include <QTimeZone>

#include <cmath>

// QTest stores data cells by meta type, and thresholds_data() has an ActivityState column.
Q_DECLARE_METATYPE(ActivityState)

namespace {

// Times in the tests are millisecond offsets from this fixed UTC instant, so neither the wall
// clock nor the local time zone can sway a result.
const QDateTime kStart(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

// An accelerometer whose samples the test delivers.
class ScriptedMotion final : public MotionFeed {
public:
    // The detector takes its feed by unique_ptr, so the test keeps its own handle on this part and
    // can still deliver samples after giving the feed away. onSample is set between start() and
    // stop() and must not be called outside that span.
    struct Shared {
        OnSample onSample;
        std::chrono::milliseconds period{0};
    };
    explicit ScriptedMotion(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    void start(std::chrono::milliseconds period, OnSample onSample) override {
        m_shared->period = period;
        m_shared->onSample = std::move(onSample);
    }
    void stop() override { m_shared->onSample = nullptr; }
    bool available() const override { return true; }

private:
    std::shared_ptr<Shared> m_shared;
};

// Member order matters: members are built top to bottom, so the clock is installed and changes and
// motion exist before the detector that uses them, and destruction takes the detector first. The
// callback captures this, so a Rig must stay where it was built.
struct Rig {
    platform::ManualClock clock{kStart};
    platform::ScopedService<platform::Clock> scoped{clock};
    std::shared_ptr<ScriptedMotion::Shared> motion = std::make_shared<ScriptedMotion::Shared>();
    QList<std::pair<ActivityState, ActivityState>> changes;
    IdleDetector detector{[this](ActivityState from, ActivityState to) {
                              // The state is already the new one while the callback runs.
                              QCOMPARE(detector.state(), to);
                              // QCOMPARE returns from the lambda on a mismatch, so a wrong state
                              // also leaves its change out of the list.
                              changes.append({from, to});
                          },
                          std::make_unique<ScriptedMotion>(motion)};

    Rig() { detector.start(); }

    // make() stamps the event from the installed clock, so move the clock with at() before
    // building one.
    EngagementEvent event(EngagementEventType type) {
        EngagementEvent e = EngagementEvent::make(QStringLiteral("s-1"), type);
        return e;
    }
    // A tap recorded now, at (x, y).
    void tap(double x = 100, double y = 200) {
        EngagementEvent e = event(EngagementEventType::tap);
        e.x = x;
        e.y = y;
        detector.onInteraction(e);
    }
    void at(qint64 msFromStart) { clock.set(kStart.addMSecs(msFromStart)); }
    // The argument counts from kStart, not from the previous call. The clock moves first, then a
    // single tick judges the state at that time.
    ActivityState tickAt(qint64 msFromStart) {
        at(msFromStart);
        detector.tick();
        return detector.state();
    }
    // With x and y at 0 the vector's length is the z value, so a test can script magnitudes
    // directly.
    void sample(double magnitude) { motion->onSample(0, 0, magnitude); }
};

// Whether Qt's sensors are mapped into this process.
bool sensorsMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    // A maps file that cannot be opened reads as "not mapped".
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libQt6Sensors");
}

} // namespace

// QTest runs the slots in declaration order and repeats a slot for each row of its _data partner.
// The tests that need a detector build their own Rig, so no clock, taps or samples carry over.
class BetaIdleTest : public QObject {
    Q_OBJECT

private slots:
    // Qt's sensors come with the motion module, loaded by the first question for the
    // device's motion, not with the study SDK. (Runs first; the tests below hand the
    // detector scripted motion.)
    void theDeviceMotionLoadsTheMotionModule() {
        // Both checks must come before platformMotionFeed(), the call that loads the module; after
        // it the same questions are expected to turn true.
        QVERIFY(!sensorsMapped());
        QVERIFY(!motionModuleLoaded());
        const std::unique_ptr<MotionFeed> feed = platformMotionFeed();
        QVERIFY(feed);
        QVERIFY(motionModuleLoaded());
        QVERIFY(sensorsMapped());
        // A desktop without an accelerometer gets a feed that delivers nothing.
        feed->start(std::chrono::milliseconds(100), [](double, double, double) {});
        feed->stop();
    }

    // Both limits are exclusive: 30 s is still active and 120 s still possiblyIdle, and the next
    // whole second changes the state.
    void thresholds_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<ActivityState>("state");
        QTest::newRow("30 s") << 30 << ActivityState::active;
        QTest::newRow("30.999 s counts as 30") << -30999 << ActivityState::active;
        QTest::newRow("31 s") << 31 << ActivityState::possiblyIdle;
        QTest::newRow("120 s") << 120 << ActivityState::possiblyIdle;
        QTest::newRow("121 s") << 121 << ActivityState::idle;
    }
    void thresholds() {
        QFETCH(int, seconds);
        QFETCH(ActivityState, state);
        Rig rig;
        // A negative cell holds milliseconds: -30999 becomes 30999 ms, which is 30 whole seconds.
        // A positive cell holds seconds, so 31 becomes 31000 ms.
        const qint64 ms = seconds < 0 ? -seconds : qint64(seconds) * 1000;
        QCOMPARE(rig.tickAt(ms), state);
    }

    void driftsThroughPossiblyIdleToIdleAndJumpsBack() {
        Rig rig;
        QCOMPARE(rig.tickAt(31000), ActivityState::possiblyIdle);
        QCOMPARE(rig.tickAt(121000), ActivityState::idle);
        // The return to active happens inside this call; the next check runs without a tick.
        rig.detector.onInteraction(rig.event(EngagementEventType::textInput));
        QCOMPARE(rig.detector.state(), ActivityState::active);
        const QList<std::pair<ActivityState, ActivityState>> expected{
            {ActivityState::active, ActivityState::possiblyIdle},
            {ActivityState::possiblyIdle, ActivityState::idle},
            {ActivityState::idle, ActivityState::active}};
        QCOMPARE(rig.changes, expected);
        // The interaction restarted the idle clock.
        QCOMPARE(rig.tickAt(121000 + 30000), ActivityState::active);
    }

    void backgroundHoldsUntilForeground() {
        Rig rig;
        rig.detector.onBackground();
        // An hour without input is far past the idle limit, yet the tick leaves the background
        // state alone, and so does the tap that follows.
        QCOMPARE(rig.tickAt(3600 * 1000), ActivityState::background);
        rig.detector.onInteraction(rig.event(EngagementEventType::tap));
        QCOMPARE(rig.detector.state(), ActivityState::background);
        rig.detector.onForeground();
        QCOMPARE(rig.detector.state(), ActivityState::active);
        // A fresh idle clock from the return.
        QCOMPARE(rig.tickAt(3600 * 1000 + 30000), ActivityState::active);
        QCOMPARE(rig.tickAt(3600 * 1000 + 31000), ActivityState::possiblyIdle);
    }

    void periodicTaps_data() {
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("oddInterval"); // one of the intervals; 400 for none
        QTest::addColumn<bool>("suspicious");
        // Twelve taps make 11 gaps. With one gap of 450 the mean is 4450 / 11 = 404.5 and that gap
        // is 45.5 away, so the rule holds. With 455 the mean is 4455 / 11 = 405 and the distance
        // is exactly 50, which no longer counts as even.
        QTest::newRow("12 taps 400 ms apart") << 12 << 400 << true;
        QTest::newRow("one gap of 450 ms") << 12 << 450 << true;
        QTest::newRow("one gap of 455 ms: exactly 50 from the mean") << 12 << 455 << false;
        QTest::newRow("11 taps") << 11 << 400 << false;
    }
    void periodicTaps() {
        QFETCH(int, taps);
        QFETCH(int, oddInterval);
        QFETCH(bool, suspicious);
        Rig rig;
        qint64 t = 0;
        for (int i = 0; i < taps; ++i) {
            // The odd gap falls before the seventh tap, in the middle of the run.
            if (i > 0) t += (i == 6 ? oddInterval : 400);
            rig.at(t);
            // Spread out, so that only the timing can count.
            rig.tap(10.0 * i, 7.0 * i);
        }
        QCOMPARE(rig.tickAt(t + 1000) == ActivityState::suspicious, suspicious);
    }

    void sameSpotTaps_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("suspicious");
        QTest::newRow("2.0 px off in x") << 2.0 << false;
        QTest::newRow("1.9 px off in x") << 1.9 << true;
    }
    void sameSpotTaps() {
        QFETCH(double, offset);
        QFETCH(bool, suspicious);
        Rig rig;
        // Uneven gaps keep the timing rule out of it. They add up to 10.9 s, so the tick at 11.9 s
        // is also too early for the idle limits and the no-scroll rule.
        const QList<int> gaps{700, 1300, 900, 2100, 600, 1500, 800, 1900, 1100}; // irregular
        qint64 t = 0;
        for (int i = 0; i < 10; ++i) {
            if (i > 0) t += gaps.at(i - 1);
            rig.at(t);
            rig.tap(i == 4 ? 50 + offset : 50, 80);
        }
        QCOMPARE(rig.tickAt(t + 1000) == ActivityState::suspicious, suspicious);
    }

    void noScroll_data() {
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("scrollAtSeconds"); // -1: never
        QTest::addColumn<int>("tickAtSeconds");
        QTest::addColumn<bool>("suspicious");
        QTest::newRow("four taps, no scroll for an hour") << 4 << -1 << 3600 << false;
        // Suspicious wins over idle here: the last of the five taps comes at 14 s, so at 300 s the
        // idle limit has long passed as well.
        QTest::newRow("five taps, never a scroll, oldest 5 min old") << 5 << -1 << 300 << true;
        QTest::newRow("five taps, never a scroll, oldest 4:59 old") << 5 << -1 << 299 << false;
        QTest::newRow("five taps, last scroll 5 min ago") << 5 << 10 << 310 << true;
        QTest::newRow("five taps, last scroll 4 min ago") << 5 << 10 << 250 << false;
    }
    void noScroll() {
        QFETCH(int, taps);
        QFETCH(int, scrollAtSeconds);
        QFETCH(int, tickAtSeconds);
        QFETCH(bool, suspicious);
        Rig rig;
        const QList<int> gapsMs{1300, 4100, 2700, 5900}; // irregular, spread out
        qint64 t = 0;
        for (int i = 0; i < taps; ++i) {
            if (i > 0) t += gapsMs.at(i - 1);
            rig.at(t);
            rig.tap(30.0 * i, 40.0 * i);
        }
        if (scrollAtSeconds >= 0) {
            // With five taps this moves the clock back from 14 s to 10 s, so the scroll is
            // delivered last but stamped earlier. Its age at the tick is then 310 - 10 = 300 s or
            // 250 - 10 = 240 s.
            rig.at(qint64(scrollAtSeconds) * 1000);
            EngagementEvent scroll = rig.event(EngagementEventType::scroll);
            rig.detector.onInteraction(scroll);
        }
        QCOMPARE(rig.tickAt(qint64(tickAtSeconds) * 1000) == ActivityState::suspicious, suspicious);
    }

    void routeChangesWithoutOtherEvents() {
        Rig rig;
        rig.detector.onScreenTransition();
        rig.detector.onScreenTransition();
        rig.detector.onInteraction(rig.event(EngagementEventType::navigation)); // does not reset
        rig.detector.onScreenTransition();
        QCOMPARE(rig.tickAt(1000), ActivityState::suspicious);

        Rig other;
        other.detector.onScreenTransition();
        other.detector.onScreenTransition();
        // The tap breaks the run of transitions, leaving one after it instead of three.
        other.tap();
        other.detector.onScreenTransition();
        QCOMPARE(other.tickAt(1000), ActivityState::active);
    }

    void stationaryDeviceWithRecentTap() {
        Rig rig;
        QCOMPARE(rig.motion->period, std::chrono::milliseconds(500));
        for (int i = 0; i < 9; ++i) rig.sample(9.81);
        QVERIFY2(!rig.detector.deviceStationary(), "nine samples leave the flag as it was");
        rig.sample(9.81);
        QVERIFY(rig.detector.deviceStationary());
        rig.at(1000);
        rig.tap();
        // The tap was at 1000 ms, so it is 4999 ms old here: 4 whole seconds, still recent.
        QCOMPARE(rig.tickAt(5999), ActivityState::suspicious);
        // Text input clears the suspicion at once but does not count as a tap, so the last tap
        // stays at 1000 ms for the next tick.
        rig.detector.onInteraction(rig.event(EngagementEventType::textInput));
        QCOMPARE(rig.detector.state(), ActivityState::active);
        // The last tap 5 whole seconds old: the rule no longer holds.
        QCOMPARE(rig.tickAt(6000), ActivityState::active);
    }

    void varianceOfTheWindowDecides() {
        Rig rig;
        // Moving: alternating magnitudes, variance 9.
        for (int i = 0; i < 10; ++i) rig.sample(i % 2 ? 12.81 : 6.81);
        QVERIFY(!rig.detector.deviceStationary());
        // Still for 19 samples: the window (last 20) still holds one moving sample.
        for (int i = 0; i < 19; ++i) rig.sample(9.81);
        QVERIFY(!rig.detector.deviceStationary());
        // This 20th still sample pushes out the last 12.81. Until then the window held one value 3
        // above the other nineteen, for a variance of about 0.43.
        rig.sample(9.81);
        QVERIFY(rig.detector.deviceStationary());
        // A not-a-number sample makes the variance not a number: not stationary.
        rig.sample(std::nan(""));
        QVERIFY(!rig.detector.deviceStationary());
    }

    void tapWindowKeepsThirty() {
        Rig rig;
        // 30 irregular, spread-out taps, then an evenly spaced burst of 12: the burst
        // counts, whatever came before it.
        qint64 t = 0;
        for (int i = 0; i < 30; ++i) {
            // Gaps range from 300 to 1199 ms: i = 1 gives 437, and i = 7 gives 300 + 959 % 900 =
            // 359.
            t += 300 + (i * 137) % 900;
            rig.at(t);
            rig.tap(11.0 * i, 13.0 * i);
        }
        QCOMPARE(rig.tickAt(t + 1000), ActivityState::active);
        // The clock first steps back, from t + 1000 to t + 400, so the burst starts 400 ms after
        // the last irregular tap.
        for (int i = 0; i < 12; ++i) {
            t += 400;
            rig.at(t);
            rig.tap(7.0 * i, 3.0 * i);
        }
        QCOMPARE(rig.tickAt(t + 1000), ActivityState::suspicious);
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(BetaIdleTest)
#include "tst_beta_idle.moc"
