#pragma once
// Opening web and mail addresses in the system's handler (browser, mail client).
//
//   co_await platform::device::launchUrl(url);   // false when refused or not opened
//
// Only http and https addresses with a host, and mailto addresses, are ever opened;
// anything else (file:, javascript:, custom schemes, relative or invalid addresses)
// is refused with false and never reaches a backend.

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <memory>

namespace platform::device {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // Opens `url` when isLaunchable(url), completing with whether the system took
    // it; completes with false at once for any other address.
    QCoro::Task<bool> launch(QUrl url);

    // True for valid http/https addresses with a host, and for mailto addresses.
    static bool isLaunchable(const QUrl &url);

    // The process-wide launcher (the desktop one unless a test replaced it).
    static std::shared_ptr<UrlLauncher> instance();
    // Replaces the process-wide launcher; nullptr restores the desktop one.
    static void setInstance(std::shared_ptr<UrlLauncher> launcher);

protected:
    // Opens an address that passed isLaunchable().
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

// Launches `url` with the process-wide launcher, which is kept alive until done.
QCoro::Task<bool> launchUrl(QUrl url);

// The desktop launcher: QDesktopServices::openUrl.
class DesktopUrlLauncher final : public UrlLauncher {
protected:
    QCoro::Task<bool> open(QUrl url) override;
};

} // namespace platform::device
