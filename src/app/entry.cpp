// The application file's one entry point, called by the engine.

#include "core/local_storage.h"
#include "core/running_window.h"
#include "core/screens/app_root.h"
#include "core/screens/root_view.h"
#include "engine/engine.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <exception>

namespace {

// As a desktop brings a window forward: shown again (in the state it had) when it was
// minimised, on top, and given the keyboard.
void bringForward(QWidget *window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// Once the window is open on the store, later starts on the same data bring it forward
// (core/running_window.h) until it closes: a run that is ending no longer answers, and a
// start that meets it waits for the store.
void answerLaterStarts(QWidget *window, const QString &dataFolder) {
    auto *server = new RunningWindowServer(
        [window = QPointer<QWidget>(window)] {
            if (window) bringForward(window);
        },
        window);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, server, &RunningWindowServer::stop);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, server, &RunningWindowServer::stop);
    server->listen(dataFolder);
}

QCoro::Task<void> start(BequoraEngineHost host) {
    const QString dataFolder = LocalStorage::defaultFolder();
    if (co_await askRunningWindowToShow(dataFolder)) {
        if (host.otherWindowShown) host.otherWindowShown(host.context);
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await appMain();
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
    rootview::setHost(static_cast<QWidget *>(copy.window), [copy] {
        if (copy.firstFrame) copy.firstFrame(copy.context);
    });
    start(copy); // runs on the event loop; reports its own failure
    return 0;
}
