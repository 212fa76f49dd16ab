// The application file's one entry point, called by the engine.

#include "core/local_storage.h"
#include "core/running_window.h"
#include "core/screens/app_root.h"
#include "core/screens/later_starts.h"
#include "core/screens/root_view.h"
#include "engine/engine.h"

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include <exception>

namespace {

QCoro::Task<void> start(BequoraEngineHost host, WindowRequest request) {
    const QString dataFolder = LocalStorage::defaultFolder();
    // The run whose window is open on the same data comes forward in this start's place:
    // asked first, and again while this start waits for the store it holds.
    const auto askOpenWindow = [dataFolder, request] { return askRunningWindowToShow(dataFolder, request); };
    const auto gaveWay = [host] {
        if (host.otherWindowShown) host.otherWindowShown(host.context);
    };
    if (co_await askOpenWindow()) {
        gaveWay();
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await appMain(askOpenWindow);
    } catch (const StoreHolderShown &) {
        gaveWay();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Said in the window until the person closes it; the host then ends with its status.
    if (failure) {
        showStartupFailure(failure, [host](const QByteArray &what) {
            if (host.startupFailed) host.startupFailed(host.context, what.constData());
        });
        co_return;
    }
    if (QWidget *window = rootview::hostWindow()) answerLaterStarts(window, dataFolder);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int bequora_app_start(const BequoraEngineHost *host) {
    if (!host || host->abiVersion != BEQUORA_ENGINE_ABI) return 1;
    const BequoraEngineHost copy = *host;
    QStringList arguments;
    for (int i = 0; i < copy.argc && copy.argv; ++i)
        if (copy.argv[i]) arguments << QString::fromUtf8(copy.argv[i]);
    setRequestedProduct(productFromArguments(arguments));
    WindowRequest request;
    request.product = requestedProduct();
    if (copy.activationToken) request.activationToken = QByteArray(copy.activationToken);
    rootview::setHost(static_cast<QWidget *>(copy.window), [copy] {
        if (copy.firstFrame) copy.firstFrame(copy.context);
    });
    start(copy, std::move(request)); // runs on the event loop; reports its own failure
    return 0;
}
