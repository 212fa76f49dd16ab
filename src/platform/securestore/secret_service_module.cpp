#include "platform/securestore/secret_service_module.h"

#ifdef BEQUORA_HAVE_LIBSECRET

#include "platform/log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_loaded{false};

// Where to look, in order: the file the environment names, next to the executable,
// the folder the module was built in.
QStringList candidates() {
    QStringList files;
    if (const QString named = qEnvironmentVariable("BEQUORA_SECRET_SERVICE_MODULE"); !named.isEmpty()) files << named;
    const QString fileName = QStringLiteral(BEQUORA_SECRET_SERVICE_MODULE_FILE_NAME);
    if (QCoreApplication::instance()) files << QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    files << QStringLiteral(BEQUORA_SECRET_SERVICE_MODULE_BUILD_PATH);
    return files;
}

const SecretServiceModule *load() {
    QStringList problems;
    for (const QString &file : candidates()) {
        if (!QFileInfo::exists(file)) continue;
        // Kept loaded for the life of the process: its objects and GLib's types may
        // live until exit.
        auto *library = new QLibrary(file);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        using EntryFn = const SecretServiceModule *(*)();
        const auto entry = reinterpret_cast<EntryFn>(library->resolve(kSecretServiceModuleSymbol));
        if (!entry) {
            problems << library->errorString();
            delete library;
            continue;
        }
        const SecretServiceModule *module = entry();
        if (!module || module->abiVersion != kSecretServiceModuleAbi) {
            problems << QStringLiteral("%1 is of another version").arg(file);
            continue;
        }
        g_loaded = true;
        return module;
    }
    qCWarning(lcPlatform, "no Secret Service module: secrets are kept in the user-only file (%s)",
              problems.isEmpty() ? "not found" : qPrintable(problems.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace

const SecretServiceModule *secretServiceModule() {
    static const SecretServiceModule *const module = load();
    return module;
}

bool secretServiceModuleLoaded() { return g_loaded; }

} // namespace platform

#endif // BEQUORA_HAVE_LIBSECRET
