// The application file's one entry point, called by the engine.

#include "core/screens/app_root.h"
#include "core/screens/root_view.h"
#include "engine/engine.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <exception>

namespace {

QCoro::Task<void> start(BequoraEngineHost host) {
    std::exception_ptr failure;
    try {
        co_await appMain();
    } catch (...) {
        failure = std::current_exception();
    }
    // Said in the window until the person closes it; the host then ends with its status.
    if (failure)
        showStartupFailure(failure, [host](const QByteArray &what) {
            if (host.startupFailed) host.startupFailed(host.context, what.constData());
        });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int bequora_app_start(const BequoraEngineHost *host) {
    if (!host || host->abiVersion != BEQUORA_ENGINE_ABI) return 1;
    const BequoraEngineHost copy = *host;
    QStringList arguments;
    for (int i = 0; i < copy.argc && copy.argv; ++i)
        if (copy.argv[i]) arguments << QString::fromUtf8(copy.argv[i]);
    setRequestedProduct(productFromArguments(arguments));
    rootview::setHost(static_cast<QWidget *>(copy.window), [copy] {
        if (copy.firstFrame) copy.firstFrame(copy.context);
    });
    start(copy); // runs on the event loop; reports its own failure
    return 0;
}
