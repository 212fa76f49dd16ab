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
#include <vector>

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

// The start's task, kept to the process's end. An end that comes while the start still
// waits (for the store another run holds, when SIGTERM closes the program meanwhile)
// leaves it suspended for good: its frame, and those of what it awaits, are the
// process's to its end on purpose, not lost (as a leak checker would count them). Never
// freed, as the HTTP layer's frames awaiting replies.
std::vector<QCoro::Task<void>> &startsKept() {
    static auto *kept = new std::vector<QCoro::Task<void>>;
    return *kept;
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
    // Runs on the event loop; reports its own failure.
    startsKept().push_back(start(copy, std::move(request)));
    return 0;
}
