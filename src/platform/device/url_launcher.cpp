/*
 * Opens web and mail addresses with the desktop's own programs. launchUrl() passes the address to
 * the installed launcher's launch(), which calls the backend's open() only if isLaunchable()
 * accepts it. A refused address and a failed open both give false.
 */
#include "platform/device/url_launcher.h"

#include "platform/service_slot.h"

#include <QDesktopServices>

namespace platform::device {

namespace {
using UrlLauncherSlot = ServiceSlot<UrlLauncher, DesktopUrlLauncher>;
} // namespace

std::shared_ptr<UrlLauncher> UrlLauncher::instance() { return UrlLauncherSlot::instance(); }
void UrlLauncher::setInstance(std::shared_ptr<UrlLauncher> launcher) {
    UrlLauncherSlot::setInstance(std::move(launcher));
}

bool UrlLauncher::isLaunchable(const QUrl &url) {
    if (!url.isValid() || url.isRelative()) return false;
    // QUrl keeps schemes in lower case, so "HTTPS:" arrives here as "https".
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

QCoro::Task<bool> UrlLauncher::launch(QUrl url) {
    if (!isLaunchable(url)) co_return false;
    co_return co_await open(std::move(url));
}

QCoro::Task<bool> launchUrl(QUrl url) {
    // Holding the pointer keeps this launcher alive across the suspension, even if setInstance()
    // replaces it meanwhile.
    const std::shared_ptr<UrlLauncher> launcher = UrlLauncher::instance();
    co_return co_await launcher->launch(std::move(url));
}

QCoro::Task<bool> DesktopUrlLauncher::open(QUrl url) { co_return QDesktopServices::openUrl(url); }

} // namespace platform::device
