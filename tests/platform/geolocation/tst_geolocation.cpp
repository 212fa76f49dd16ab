// Geolocation: positions are coarsened by decimal rounding to three places before they
// leave the device, and the test backend replaces the desktop one for a scope.
#include "platform/device/geo_module.h"
#include "platform/service_slot.h"
#include "support/doubles/test_geolocation.h"
#include "support/run_task.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace platform::device;
using testsupport::runTask;

// Checks three things in turn: the rounding of coordinates, the swapping of the geolocation
// service for a test double, and the late loading of the position module. The service checks go
// through Geolocation::instance(), as a caller would, and run each returned task to its end. Qt
// Test runs the slots in declaration order, and the last two depend on it, because whether the
// module is loaded is state that both see.
class TestGeolocationLayer : public QObject {
    Q_OBJECT

private slots:
    void coarsening_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("coarse");
        QTest::newRow("down") << 51.50735 << 51.507;
        QTest::newRow("up, negative") << -0.12776 << -0.128;
        // The double nearest 0.0005 lies slightly above it, so rounding to the nearest thousandth
        // gives 0.001.
        QTest::newRow("half held above it") << 0.0005 << 0.001;
        QTest::newRow("negative half") << -0.0005 << -0.001;
        // The result stays 180.0 and is not wrapped to -180.
        QTest::newRow("carries into the degree") << 179.9996 << 180.0;
        QTest::newRow("already coarse") << 48.857 << 48.857;
        QTest::newRow("zero") << 0.0 << 0.0;
    }
    void coarsening() {
        QFETCH(double, degrees);
        QFETCH(double, coarse);
        QCOMPARE(coarseDegrees(degrees), coarse);
        // Longitude gets the negated input, so a row such as 51.50735 also exercises -51.50735.
        const GeoPosition p = GeoPosition{degrees, -degrees}.coarsened();
        QCOMPARE(p.latitude, coarse);
        QCOMPARE(p.longitude, coarseDegrees(-degrees));
    }

    void coarseningLeavesNonNumbersAlone() {
        QVERIFY(std::isnan(coarseDegrees(std::numeric_limits<double>::quiet_NaN())));
    }

    void testBackendForAScope() {
        {
            platform::ScopedService<Geolocation, TestGeolocation> scoped;
            scoped->permission = LocationPermission::denied;
            scoped->afterRequest = LocationPermission::granted;
            auto geo = Geolocation::instance();
            QCOMPARE(geo.get(), &scoped.service());
            QCOMPARE(runTask(geo->checkPermission()), LocationPermission::denied);
            QCOMPARE(runTask(geo->requestPermission()), LocationPermission::granted);
            QCOMPARE(scoped->permissionRequests, 1);
            scoped->position = GeoPosition{1.5, 2.5};
            QCOMPARE(runTask(geo->currentPosition()), (GeoPosition{1.5, 2.5}));
            scoped->failure = QStringLiteral("No fix");
            QVERIFY_THROWS_EXCEPTION(GeolocationFailure, runTask(geo->currentPosition()));
            // The failure text is still set here, so this also shows that unavailability takes
            // precedence over it.
            scoped->unavailable = true;
            QVERIFY_THROWS_EXCEPTION(GeolocationUnavailable, runTask(geo->currentPosition()));
            // One answered call and two that threw: failed requests are counted too.
            QCOMPARE(scoped->positionRequests, 3);
        }
        // Afterwards the desktop backend again.
        QVERIFY(dynamic_cast<QtGeolocation *>(Geolocation::instance().get()));
        Geolocation::setInstance(nullptr);
    }

    void desktopBackendLoadsNothingUntilAPositionIsAsked() {
        QtGeolocation geo;
        QCOMPARE(runTask(geo.checkPermission()), LocationPermission::granted);
        QCOMPARE(runTask(geo.requestPermission()), LocationPermission::granted);
        // Must stay ahead of moduleLoadsOnFirstUse, which loads the module and would make this
        // check fail.
        QVERIFY(!geoModuleLoaded()); // no position library mapped yet
    }

    void moduleLoadsOnFirstUse() {
        const GeoModule *module = geoModule();
        QVERIFY(module);
        QCOMPARE(module->abiVersion, kGeoModuleAbi);
        QVERIFY(geoModuleLoaded());
        QCOMPARE(geoModule(), module); // loaded once
    }
};

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestGeolocationLayer)
#include "tst_geolocation.moc"
