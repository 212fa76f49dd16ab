// The study SDK's half that deals in widgets (see beta_sdk.h): built with the screens.

#include "beta_sdk/beta_sdk.h"
#include "beta_sdk/engagement_tracker.h"
#include "beta_sdk/view/beta_sdk_wrapper.h"
#include "beta_sdk/view/beta_setup_gate.h"
#include "core/build_config.h"
#include "core/product_config.h"
#include "core/screens/root_view.h"
#include "platform/ui/navigator.h"

#include <QPointer>
#include <QWidget>

namespace {

// Overrides nothing, so that navigatorObserver can hand out a non-null observer when there is no
// tracker.
class IdleObserver final : public platform::ui::NavigatorObserver {};

} // namespace

QWidget *BetaSDK::wrapApp(QWidget *app) {
    EngagementTracker *tracker = BetaSDK::tracker();
    // Without a tracker the app widget comes back as it was, and a null app stays null.
    if (!tracker || !app) return app;
    // The app's parent is read before the wrapper's constructor runs, so the wrapper gets the
    // parent the app had until now.
    return new BetaSdkWrapper(*tracker, app, betaWrapperParts(), app->parentWidget());
}

std::shared_ptr<platform::ui::NavigatorObserver> BetaSDK::navigatorObserver() {
    EngagementTracker *tracker = BetaSDK::tracker();
    if (!tracker) return std::make_shared<IdleObserver>();
    return std::make_shared<BetaNavObserver>(tracker->routeReport());
}

std::vector<std::shared_ptr<platform::ui::NavigatorObserver>> betaNavigatorObservers() {
    return {BetaSDK::navigatorObserver()};
}

QCoro::Task<void> startWithBeta(RootViewBuilder builder) {
    const std::optional<QString> storedUrl = co_await BetaStorage::getApiBaseUrl();
    const QString baseUrl = storedUrl ? *storedUrl : buildconfig::studyBaseUrl();
    const bool seen = co_await BetaStorage::hasSeenBetaPrompt();

    if (seen) {
        // Only a confirmed tester number is looked up: after a skip nothing is.
        if (std::optional<QString> testerId = co_await BetaStorage::getSavedTesterId()) {
            QString appId = ProductConfig::appId();
            // Awaited before the builder runs, so that screens asking BetaSDK for its tracker
            // while being built find initialization finished.
            co_await BetaSDK::initialize(baseUrl, std::move(appId), std::move(testerId));
        }
        rootview::run(builder());
        co_return;
    }
    // On a first start the builder goes to the gate instead of being run, so the app's own root
    // view is not built here.
    rootview::run(new BetaSetupGate(baseUrl, std::move(builder), rootview::hostWindow()));
}
