#include "core/screens/later_starts.h"

#include "platform/device/window_activation.h"
#include "platform/ui/snack_bar.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace {
// Two sentences read after a change of window: longer than a bar's usual 4 s.
constexpr std::chrono::milliseconds kOtherProductBarDuration{8000};
} // namespace

void answerLaterStarts(QWidget *window, const QString &dataFolder) {
    auto *server = new RunningWindowServer(
        [window = QPointer<QWidget>(window)](const WindowRequest &request) {
            if (window) bringForward(window, request);
        },
        window);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, server, &RunningWindowServer::stop);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, server, &RunningWindowServer::stop);
    server->listen(dataFolder);
}

void bringForward(QWidget *window, const WindowRequest &request) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    platform::device::bringToTheKeyboard(window->windowHandle(), request.activationToken);
    const Product open = ProductConfig::current();
    if (request.product == open) return;
    if (platform::ui::SnackBarHost *bars = platform::ui::SnackBarHost::of(window)) {
        platform::ui::SnackBar bar;
        bar.text = otherProductWaitsText(open, request.product);
        bar.duration = kOtherProductBarDuration;
        // It answers what the person just did: nothing on screen (a tab's tip that stays
        // until dismissed) keeps it waiting, and no page's clearing of its bars drops it.
        // Said again while it shows, it stays its whole time from now, and is not queued.
        bar.aboutWindow = true;
        bars->showSnackBar(std::move(bar));
    }
}

QString otherProductWaitsText(Product open, Product asked) {
    return QStringLiteral("%1 is open. %2 can be started once you close it.")
        .arg(ProductConfig::appName(open), ProductConfig::appName(asked));
}
