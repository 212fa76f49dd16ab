#include "platform/device/geolocation.h"

#include "platform/log/log.h"
#include "platform/service_slot.h"

#include <QCoroSignal>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>

#include <cmath>

namespace platform::device {

double coarseDegrees(double degrees) {
    if (!std::isfinite(degrees)) return degrees;
    // Decimal rounding of the value as held (not round(x * 1000) / 1000, which
    // misrounds values such as 1.0005 held just below the half).
    return QString::number(degrees, 'f', 3).toDouble();
}

GeoPosition GeoPosition::coarsened() const { return GeoPosition{coarseDegrees(latitude), coarseDegrees(longitude)}; }

namespace {
using Slot = platform::ServiceSlot<Geolocation, QtGeolocation>;
} // namespace

std::shared_ptr<Geolocation> Geolocation::instance() { return Slot::instance(); }
void Geolocation::setInstance(std::shared_ptr<Geolocation> geolocation) { Slot::setInstance(std::move(geolocation)); }

// ---- QtGeolocation

// Collects the one answer of a request and says when it came.
class PositionWait : public QObject {
    Q_OBJECT
public:
    void takePosition(const QGeoPositionInfo &update) {
        if (finished) return;
        info = update;
        finish();
    }
    void takeError(QGeoPositionInfoSource::Error e) {
        if (finished) return;
        error = e;
        finish();
    }
    std::optional<QGeoPositionInfo> info;
    std::optional<QGeoPositionInfoSource::Error> error;
    bool finished = false;

signals:
    void done();

private:
    void finish() {
        finished = true;
        emit done();
    }
};

QtGeolocation::QtGeolocation() = default;
QtGeolocation::~QtGeolocation() = default;

QGeoPositionInfoSource *QtGeolocation::source() {
    if (!m_looked) {
        m_looked = true;
        m_source.reset(QGeoPositionInfoSource::createDefaultSource(nullptr));
        if (!m_source) qCInfo(lcPlatform, "No location source on this device");
    }
    return m_source.get();
}

QCoro::Task<LocationPermission> QtGeolocation::checkPermission() { co_return LocationPermission::granted; }

QCoro::Task<LocationPermission> QtGeolocation::requestPermission() { co_return LocationPermission::granted; }

QCoro::Task<GeoPosition> QtGeolocation::currentPosition() {
    QGeoPositionInfoSource *src = source();
    if (!src) throw GeolocationUnavailable(QStringLiteral("Location is not available on this device."));
    // One answer: a position or an error (the source's own time-out gives an error).
    PositionWait wait;
    QObject::connect(src, &QGeoPositionInfoSource::positionUpdated, &wait, &PositionWait::takePosition);
    QObject::connect(src, &QGeoPositionInfoSource::errorOccurred, &wait, &PositionWait::takeError);
    QObject::connect(src, &QObject::destroyed, &wait,
                     [&wait] { wait.takeError(QGeoPositionInfoSource::UnknownSourceError); });
    src->requestUpdate(kTimeoutMs);
    if (!wait.finished) co_await qCoro(&wait, &PositionWait::done);
    const std::optional<QGeoPositionInfo> info = wait.info;
    const std::optional<QGeoPositionInfoSource::Error> error = wait.error;
    if (!info || !info->isValid()) {
        qCWarning(lcPlatform, "No position came from the location source (error %d)", error ? int(*error) : -1);
        throw GeolocationFailure(QStringLiteral("Could not find where you are. Please try again."));
    }
    co_return GeoPosition{info->coordinate().latitude(), info->coordinate().longitude()};
}

// ---- TestGeolocation

QCoro::Task<LocationPermission> TestGeolocation::checkPermission() { co_return permission; }

QCoro::Task<LocationPermission> TestGeolocation::requestPermission() {
    ++permissionRequests;
    if (afterRequest) permission = *afterRequest;
    co_return permission;
}

QCoro::Task<GeoPosition> TestGeolocation::currentPosition() {
    ++positionRequests;
    if (unavailable) throw GeolocationUnavailable(QStringLiteral("Location is not available on this device."));
    if (failure) throw GeolocationFailure(*failure);
    co_return position;
}

} // namespace platform::device

#include "geolocation.moc"
