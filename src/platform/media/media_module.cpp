#include "platform/media/media_module.h"

#include "platform/log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <atomic>

namespace platform::media {

namespace {

std::atomic<bool> g_loaded{false};

// Where to look, in order: the file the environment names, next to the executable,
// the folder the module was built in.
QStringList candidates() {
    QStringList files;
    if (const QString named = qEnvironmentVariable("BEQUORA_MEDIA_MODULE"); !named.isEmpty()) files << named;
    const QString fileName = QStringLiteral(BEQUORA_MEDIA_MODULE_FILE_NAME);
    if (QCoreApplication::instance()) files << QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    files << QStringLiteral(BEQUORA_MEDIA_MODULE_BUILD_PATH);
    return files;
}

const MediaModule *load() {
    QStringList problems;
    for (const QString &file : candidates()) {
        if (!QFileInfo::exists(file)) continue;
        // Kept loaded for the life of the process: its objects may live until exit.
        auto *library = new QLibrary(file);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        using EntryFn = const MediaModule *(*)();
        const auto entry = reinterpret_cast<EntryFn>(library->resolve(kMediaModuleSymbol));
        if (!entry) {
            problems << library->errorString();
            delete library;
            continue;
        }
        const MediaModule *module = entry();
        if (!module || module->abiVersion != kMediaModuleAbi) {
            problems << QStringLiteral("%1 is of another version").arg(file);
            continue;
        }
        g_loaded = true;
        return module;
    }
    qCWarning(lcPlatform, "no media module: recording and playback are unavailable (%s)",
              problems.isEmpty() ? "not found" : qPrintable(problems.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace

const MediaModule *mediaModule() {
    static const MediaModule *const module = load();
    return module;
}

bool mediaModuleLoaded() { return g_loaded; }

} // namespace platform::media
