/*
 * Loads the Secret Service module at most once per process and hands out its function table, or
 * nullptr when there is none to use.
 */
#include "platform/securestore/secret_service_module.h"

#ifdef BEQUORA_HAVE_SECRET_SERVICE

#include "platform/module_loader.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_loaded{false};

const SecretServiceModule *load() {
    const void *module = loadModule(
        {"BEQUORA_SECRET_SERVICE_MODULE", QStringLiteral(BEQUORA_SECRET_SERVICE_MODULE_FILE_NAME),
         QStringLiteral(BEQUORA_SECRET_SERVICE_MODULE_BUILD_PATH)},
        kSecretServiceModuleSymbol,
        [](QFunctionPointer entry) -> const void * {
            // The version is compared before any function pointer in the table is used, since
            // another version may lay them out differently.
            const SecretServiceModule *table = reinterpret_cast<const SecretServiceModule *(*)()>(entry)();
            return table && table->abiVersion == kSecretServiceModuleAbi ? table : nullptr;
        },
        "no Secret Service module: secrets are kept in the user-only file");
    if (module) g_loaded = true;
    return static_cast<const SecretServiceModule *>(module);
}

} // namespace

const SecretServiceModule *secretServiceModule() {
    // The static runs load() once, even with several threads calling; a failure is remembered too
    // and not retried.
    static const SecretServiceModule *const module = load();
    return module;
}

bool secretServiceModuleLoaded() { return g_loaded; }

} // namespace platform

#endif // BEQUORA_HAVE_SECRET_SERVICE
