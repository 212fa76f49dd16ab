#include "platform/device/geo_module.h"

#include "platform/log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <atomic>

namespace platform::device {

namespace {

std::atomic<bool> g_loaded{false};

// Where to look, in order: the file the environment names, next to the executable,
// the folder the module was built in.
QStringList candidates() {
    QStringList files;
    if (const QString named = qEnvironmentVariable("BEQUORA_GEO_MODULE"); !named.isEmpty()) files << named;
    const QString fileName = QStringLiteral(BEQUORA_GEO_MODULE_FILE_NAME);
    if (QCoreApplication::instance()) files << QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    files << QStringLiteral(BEQUORA_GEO_MODULE_BUILD_PATH);
    return files;
}

const GeoModule *load() {
    QStringList problems;
    for (const QString &file : candidates()) {
        if (!QFileInfo::exists(file)) continue;
        // Kept loaded for the life of the process: its sources may live until exit.
        auto *library = new QLibrary(file);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        using EntryFn = const GeoModule *(*)();
        const auto entry = reinterpret_cast<EntryFn>(library->resolve(kGeoModuleSymbol));
        if (!entry) {
            problems << library->errorString();
            delete library;
            continue;
        }
        const GeoModule *module = entry();
        if (!module || module->abiVersion != kGeoModuleAbi) {
            problems << QStringLiteral("%1 is of another version").arg(file);
            continue;
        }
        g_loaded = true;
        return module;
    }
    qCWarning(lcPlatform, "no geolocation module: positions are unavailable (%s)",
              problems.isEmpty() ? "not found" : qPrintable(problems.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace

const GeoModule *geoModule() {
    static const GeoModule *const module = load();
    return module;
}

bool geoModuleLoaded() { return g_loaded; }

} // namespace platform::device
