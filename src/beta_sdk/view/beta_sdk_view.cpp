// The study SDK's half that deals in widgets (see beta_sdk.h): built with the screens.

#include "beta_sdk/beta_sdk.h"
#include "core/build_config.h"
#include "core/product_config.h"
#include "core/screens/root_view.h"
#include "platform/securestore/secure_store.h"
#include "platform/ui/navigator.h"

#include <QWidget>

namespace {

class IdleObserver final : public platform::ui::NavigatorObserver {};

} // namespace

QWidget *BetaSDK::wrapApp(QWidget *app) { return app; }

std::shared_ptr<platform::ui::NavigatorObserver> BetaSDK::navigatorObserver() {
    return std::make_shared<IdleObserver>();
}

std::vector<std::shared_ptr<platform::ui::NavigatorObserver>> betaNavigatorObservers() {
    return {BetaSDK::navigatorObserver()};
}

QCoro::Task<void> startWithBeta(RootViewBuilder builder) {
    auto store = platform::SecureStore::instance();
    const std::optional<QString> storedUrl = co_await store->read(betakeys::apiBaseUrl);
    const QString baseUrl = storedUrl ? *storedUrl : buildconfig::studyBaseUrl();
    const std::optional<QString> seen = co_await store->read(betakeys::promptSeen);

    if (seen && *seen == QStringLiteral("true")) {
        QString appId = ProductConfig::appId();
        std::optional<QString> userId;
        co_await BetaSDK::initialize(baseUrl, std::move(appId), std::move(userId));
        rootview::run(builder());
        co_return;
    }
    // First run: the tester-number gate arrives with the study programme; until then
    // the run goes straight to the product, as after a skipped prompt.
    rootview::run(builder());
}
