/*
 * Turns the engine's callback into a position that a coroutine can await. currentPosition()
 * fetches the engine, hands it a callback that fills a PositionWait, and suspends until that
 * object signals, unless the answer is already in. A missing engine and a missing position end in
 * different exceptions. The position is returned as precise as it came; rounding is a separate
 * step for the caller.
 */
#include "platform/device/geolocation.h"

#include "platform/device/geo_module.h"
#include "platform/log/log.h"
#include "platform/service_slot.h"

#include <QCoroSignal>
#include <QObject>
#include <QPointer>

#include <cmath>

namespace platform::device {

// For example, 51.50735 becomes the text "51.507" and then the number 51.507. NaN and the
// infinities come back unchanged.
double coarseDegrees(double degrees) {
    if (!std::isfinite(degrees)) return degrees;
    // Decimal rounding of the value as held (not round(x * 1000) / 1000, which
    // misrounds values such as 1.0005 held just below the half).
    return QString::number(degrees, 'f', 3).toDouble();
}

GeoPosition GeoPosition::coarsened() const { return GeoPosition{coarseDegrees(latitude), coarseDegrees(longitude)}; }

namespace {
using GeolocationSlot = platform::ServiceSlot<Geolocation, QtGeolocation>;
} // namespace

std::shared_ptr<Geolocation> Geolocation::instance() { return GeolocationSlot::instance(); }
void Geolocation::setInstance(std::shared_ptr<Geolocation> geolocation) {
    GeolocationSlot::setInstance(std::move(geolocation));
}

// ---- QtGeolocation

// Collects the one answer of a request and says when it came.
class PositionWait : public QObject {
    Q_OBJECT
public:
    // Only the first answer counts. Both fields are set before the signal, because the coroutine
    // it wakes reads position.
    void take(bool found, double latitude, double longitude) {
        if (finished) return;
        finished = true;
        if (found) position = GeoPosition{latitude, longitude};
        emit done();
    }
    std::optional<GeoPosition> position;
    bool finished = false;

signals:
    void done();
};

QtGeolocation::QtGeolocation() = default;
QtGeolocation::~QtGeolocation() = default;

PositionEngine *QtGeolocation::engine() {
    if (!m_looked) {
        // Set before the attempt, so a device without a source is looked at and logged once per
        // object, not on each request.
        m_looked = true;
        if (const GeoModule *module = geoModule()) m_engine = module->makeEngine();
        if (!m_engine) qCInfo(lcPlatform, "No location source on this device");
    }
    return m_engine.get();
}

QCoro::Task<LocationPermission> QtGeolocation::checkPermission() { co_return LocationPermission::granted; }

QCoro::Task<LocationPermission> QtGeolocation::requestPermission() { co_return LocationPermission::granted; }

QCoro::Task<GeoPosition> QtGeolocation::currentPosition() {
    PositionEngine *source = engine();
    if (!source) throw GeolocationUnavailable(QStringLiteral("Location is not available on this device."));
    // One answer: a position, or none after an error or the source's own time-out.
    PositionWait wait;
    // `wait` lives in the coroutine's frame. If the coroutine is destroyed while suspended, a late
    // answer finds the guard null and does nothing.
    source->request(kTimeoutMs, [guard = QPointer<PositionWait>(&wait)](bool found, double lat, double lon) {
        if (guard) guard->take(found, lat, lon);
    });
    // The engine may answer inside request(). The signal has then already gone out, and awaiting
    // it would never end.
    if (!wait.finished) co_await qCoro(&wait, &PositionWait::done);
    if (!wait.position) {
        qCWarning(lcPlatform, "No position came from the location source");
        throw GeolocationFailure(QStringLiteral("Could not find where you are. Please try again."));
    }
    co_return *wait.position;
}

} // namespace platform::device

#include "geolocation.moc"
