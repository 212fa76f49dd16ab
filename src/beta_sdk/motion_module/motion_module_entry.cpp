// The motion module's entry point (see motion_module.h): the accelerometer of Qt's
// sensors behind MotionFeed.
#include "beta_sdk/motion_module.h"

#include <QAccelerometer>
#include <QLoggingCategory>
#include <QSensor>

#include <algorithm>

namespace {

// The application's own category (platform/log/log.h), by its name.
Q_LOGGING_CATEGORY(lcMotion, "bequora.app", QtInfoMsg)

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
        if (!m_sensor->start()) qCInfo(lcMotion, "the accelerometer did not start; motion is not measured");
    }
    void stop() override {
        if (m_sensor) m_sensor->stop();
        m_sensor.reset();
    }
    bool available() const override { return true; }

private:
    std::unique_ptr<QAccelerometer> m_sensor;
};

std::unique_ptr<MotionFeed> makeFeed() {
    if (QSensor::sensorsForType(QAccelerometer::sensorType).isEmpty()) return nullptr;
    return std::make_unique<QtMotionFeed>();
}

const MotionModule kModule{kMotionModuleAbi, &makeFeed};

} // namespace

extern "C" __attribute__((visibility("default"))) const MotionModule *bequora_motion_module() { return &kModule; }
