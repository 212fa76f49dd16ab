#pragma once
// The position as a test scripts it, installed with
// platform::ScopedService<Geolocation, TestGeolocation>. Inline, so that tests without
// widgets use it without the rest of the test support.

#include "platform/device/geolocation.h"

#include <QString>

#include <optional>

namespace platform::device {

// A scripted stand-in: the permission before and after a request, and the position
// (or the failure) each request gives. Counts what was asked.
class TestGeolocation final : public Geolocation {
public:
    QCoro::Task<LocationPermission> checkPermission() override { co_return permission; }
    QCoro::Task<LocationPermission> requestPermission() override {
        ++permissionRequests;
        if (afterRequest) permission = *afterRequest;
        co_return permission;
    }
    QCoro::Task<GeoPosition> currentPosition() override {
        ++positionRequests;
        if (unavailable) throw GeolocationUnavailable(QStringLiteral("Location is not available on this device."));
        if (failure) throw GeolocationFailure(*failure);
        co_return position;
    }

    LocationPermission permission = LocationPermission::granted;
    // What the permission becomes when requested (none: it stays as it is).
    std::optional<LocationPermission> afterRequest;
    GeoPosition position{51.50735, -0.12776};
    // When set, currentPosition() fails with this text (GeolocationFailure).
    std::optional<QString> failure;
    bool unavailable = false; // fails with GeolocationUnavailable

    int permissionRequests = 0;
    int positionRequests = 0;
};

} // namespace platform::device
