#pragma once
// The Secret Service module: the code that talks to the desktop's Secret Service
// (over Qt's D-Bus, in an encrypted session) is built into a separate shared file,
// libbequora_secrets.so, loaded on first use, so that a process whose secure store is
// the file or the memory one, or whose session has no bus, never maps it or Qt's D-Bus
// library. It maps no library of its own beyond those: Qt's GUI already maps Qt's
// D-Bus, and OpenSSL is the application's. (An earlier module used libsecret, which
// brought GLib's gio and gobject and through them libmount, libselinux, libblkid,
// libffi and libgcrypt: about 4 MB of a desktop user's idle memory.)
//
// The module is looked for next to the executable, then in the folder it was built in
// (so that tests and benchmarks find it), and `BEQUORA_SECRET_SERVICE_MODULE` names a
// file to use instead. When it cannot be loaded, the Secret Service counts as
// unavailable (the secure store then keeps secrets in the user-only file).
//
// Across the boundary only a plain abstract class travels; SecretServiceStore
// (secret_service_store.h) adapts it to SecureStore. Failures cross as
// SecureStoreFailure.
//
//     const SecretServiceModule *module = secretServiceModule(); // loads it on the first call
//     if (module) backend = module->makeBackend(application);

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// One application's items in the Secret Service's default collection.
class SecretServiceBackend {
public:
    virtual ~SecretServiceBackend() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// What the module offers; the functions stay valid for the life of the process.
struct SecretServiceModule {
    int abiVersion;
    // True when a Secret Service answers, or can be started, on the session bus.
    QCoro::Task<bool> (*isAvailable)();
    // The items whose "application" attribute is `application` (UTF-8).
    std::unique_ptr<SecretServiceBackend> (*makeBackend)(QByteArray application);
};

inline constexpr int kSecretServiceModuleAbi = 1;
// The module's one exported symbol: `const SecretServiceModule *bequora_secret_service_module()`.
inline constexpr const char *kSecretServiceModuleSymbol = "bequora_secret_service_module";

// Loads the module on the first call (later calls give the same answer); nullptr
// when it cannot be loaded (the reason is logged once).
const SecretServiceModule *secretServiceModule();

// Whether the module has been loaded into this process (for tests and benchmarks).
bool secretServiceModuleLoaded();

} // namespace platform
