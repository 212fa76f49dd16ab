// The geolocation module's entry point (see geo_module.h): QtPositioning's default
// source behind PositionEngine.
#include "platform/device/geo_module.h"

#include <QCoreApplication>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QPointer>

namespace {

using platform::device::PositionEngine;

// Turns the source's signals into the single callback of the current request: position, invalid
// position and error all end in finish(), which calls m_done and clears it.
class QtPositionEngine final : public PositionEngine {
public:
    explicit QtPositionEngine(QGeoPositionInfoSource *source) : m_source(source) {
        QObject::connect(m_source, &QGeoPositionInfoSource::positionUpdated, &m_context,
                         [this](const QGeoPositionInfo &info) {
                             if (info.isValid())
                                 finish(true, info.coordinate().latitude(), info.coordinate().longitude());
                             else finish(false, 0, 0);
                         });
        QObject::connect(m_source, &QGeoPositionInfoSource::errorOccurred, &m_context,
                         [this](QGeoPositionInfoSource::Error) { finish(false, 0, 0); });
    }
    // The signals are cut first, so that deleting the source cannot call back into a
    // half-destroyed engine. A request still waiting is then answered with nothing found. m_source
    // is null here when the application object has already deleted the source.
    ~QtPositionEngine() override {
        if (m_source) QObject::disconnect(m_source, nullptr, &m_context, nullptr);
        finish(false, 0, 0);
        delete m_source.data();
    }

    void request(int timeoutMs, Done done) override {
        finish(false, 0, 0); // an earlier request gives way
        m_done = std::move(done);
        // The source went with the application object, so the new request is answered at once,
        // before request() returns.
        if (!m_source) {
            finish(false, 0, 0);
            return;
        }
        m_source->requestUpdate(timeoutMs);
    }

private:
    void finish(bool found, double latitude, double longitude) {
        // With no request waiting, a late or repeated signal is dropped.
        if (!m_done) return;
        // m_done is emptied before the call, so a request() made from inside the callback can
        // store its own without this one clearing it.
        Done done = std::move(m_done);
        m_done = nullptr;
        done(found, latitude, longitude);
    }

    // Owned by the application object, so that it goes before the process's last
    // moments (the engine may outlive the application as a process-wide service).
    QPointer<QGeoPositionInfoSource> m_source;
    QObject m_context;
    Done m_done;
};

std::unique_ptr<PositionEngine> makeEngine() {
    QGeoPositionInfoSource *source = QGeoPositionInfoSource::createDefaultSource(QCoreApplication::instance());
    if (!source) return nullptr;
    return std::make_unique<QtPositionEngine>(source);
}

const platform::device::GeoModule kModule{platform::device::kGeoModuleAbi, &makeEngine};

} // namespace

// C linkage keeps the name unmangled, so it can be looked up by the text in kGeoModuleSymbol.
extern "C" __attribute__((visibility("default"))) const platform::device::GeoModule *bequora_geo_module() {
    return &kModule;
}
