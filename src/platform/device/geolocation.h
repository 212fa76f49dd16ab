#pragma once
// The device's position, asked for once at a time (a check-in), never tracked.
//
// Geolocation is the interface; QtGeolocation answers from QtPositioning's default
// source where the system offers one. QtPositioning lives in the geolocation module
// (geo_module.h), loaded and its source made on the first request, never at
// start-up, so that the first screens map no position library or plugin and open no
// connection to a location service; without a source every request fails with
// GeolocationUnavailable. Tests install TestGeolocation (tests/support/doubles) with
// platform::ScopedService<Geolocation, TestGeolocation>.
//
// A position leaves the device only coarsened (coarsened(): three decimals, about
// 100 m), so that a check-in never sends where exactly the person is.
//
//     const auto geo = platform::device::Geolocation::instance();
//     if (co_await geo->checkPermission() != LocationPermission::granted) ...
//     const GeoPosition here = (co_await geo->currentPosition()).coarsened();

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace platform::device {

class PositionEngine;

struct GeoPosition {
    double latitude = 0;  // decimal degrees
    double longitude = 0; // decimal degrees

    // Both rounded to three decimals (correct decimal rounding of the value as held,
    // halves away from zero): about 100 m.
    GeoPosition coarsened() const;
    bool operator==(const GeoPosition &) const = default;
};

// Rounds `degrees` to three decimals (see GeoPosition::coarsened).
double coarseDegrees(double degrees);

enum class LocationPermission { granted, denied, deniedForever };

// No position could be had: the device has no location source, it did not answer in
// time, or it refused. The message never carries a position.
class GeolocationFailure : public std::exception {
public:
    explicit GeolocationFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The device has no location source at all.
class GeolocationUnavailable : public GeolocationFailure {
public:
    using GeolocationFailure::GeolocationFailure;
};

class Geolocation {
public:
    virtual ~Geolocation() = default;

    // Whether the application may ask for the position now.
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    // Asks the person (where the platform asks); gives the permission afterwards.
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // One current position, as precise as the source gives it. Throws
    // GeolocationUnavailable without a source, GeolocationFailure when none came.
    virtual QCoro::Task<GeoPosition> currentPosition() = 0;

    // The process-wide service (QtGeolocation unless a test replaced it).
    static std::shared_ptr<Geolocation> instance();
    // Replaces it; nullptr restores the default.
    static void setInstance(std::shared_ptr<Geolocation> geolocation);
};

// QtPositioning's default source, through the geolocation module, made on the first
// position request. A desktop
// grants the permission without asking (access is the location service's own
// business); a device without a source reports the permission granted and fails the
// request with GeolocationUnavailable, which callers show like any failure.
class QtGeolocation final : public Geolocation {
public:
    QtGeolocation();
    ~QtGeolocation() override;

    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> currentPosition() override;

    // How long one request may take before it fails.
    static constexpr int kTimeoutMs = 15000;

private:
    PositionEngine *engine();

    std::unique_ptr<PositionEngine> m_engine;
    bool m_looked = false;
};

} // namespace platform::device
