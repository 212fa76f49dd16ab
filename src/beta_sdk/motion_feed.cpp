#include "beta_sdk/motion_feed.h"

#include "platform/log/log.h"

#include <QAccelerometer>
#include <QSensor>

namespace {

// No accelerometer: nothing is delivered.
class UnavailableMotionFeed final : public MotionFeed {
public:
    void start(std::chrono::milliseconds, OnSample) override {}
    void stop() override {}
    bool available() const override { return false; }
};

class QtMotionFeed final : public MotionFeed {
public:
    void start(std::chrono::milliseconds period, OnSample onSample) override {
        stop();
        m_sensor = std::make_unique<QAccelerometer>();
        m_sensor->setAccelerationMode(QAccelerometer::Combined);
        const qint64 ms = std::max<qint64>(1, period.count());
        m_sensor->setDataRate(int(std::max<qint64>(1, 1000 / ms)));
        QAccelerometer *sensor = m_sensor.get();
        QObject::connect(sensor, &QSensor::readingChanged, sensor, [sensor, onSample = std::move(onSample)] {
            const QAccelerometerReading *r = sensor->reading();
            if (r) onSample(r->x(), r->y(), r->z());
        });
        // A sensor that cannot start delivers nothing, as on a device without one.
        if (!m_sensor->start()) qCInfo(lcApp, "the accelerometer did not start; motion is not measured");
    }
    void stop() override {
        if (m_sensor) m_sensor->stop();
        m_sensor.reset();
    }
    bool available() const override { return true; }

private:
    std::unique_ptr<QAccelerometer> m_sensor;
};

} // namespace

std::unique_ptr<MotionFeed> platformMotionFeed() {
    if (QSensor::sensorsForType(QAccelerometer::sensorType).isEmpty()) return std::make_unique<UnavailableMotionFeed>();
    return std::make_unique<QtMotionFeed>();
}
