/*
 * Builds a small application around the tester-number screen and, when that screen finishes, hands
 * over to the product's root view. The screen's callback starts onDone, a static coroutine that
 * works on its own copies, so it does not need the gate to stay alive.
 */
#include "beta_sdk/view/beta_setup_gate.h"

#include "beta_sdk/view/beta_tester_id_screen.h"
#include "core/product_config.h"
#include "core/screens/root_view.h"
#include "platform/ui/app_root.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

BetaSetupGate::BetaSetupGate(QString apiBaseUrl, RootViewBuilder builder, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BetaSetupGate"));
    // The gate's small application has no title; the product's root names the window.
    if (QWidget *window = rootview::hostWindow()) window->setWindowTitle(QString());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *root = new platform::ui::AppRoot(this);
    layout->addWidget(root);
    QString appId = ProductConfig::appId();
    // The screen is created as a child of the navigator's own page stack, the widget that shows
    // its pages.
    auto *pages = root->navigator()->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    m_screen = new BetaTesterIdScreen(
        apiBaseUrl, appId,
        [apiBaseUrl, appId, builder = std::move(builder)](std::optional<QString> testerId) {
            QCoro::Task<void> done = onDone(apiBaseUrl, appId, builder, std::move(testerId)); // runs on by itself
        },
        pages);
    root->navigator()->setRoot(m_screen);
}

QCoro::Task<void> BetaSetupGate::onDone(QString apiBaseUrl, QString appId, RootViewBuilder builder,
                                        std::optional<QString> testerId) {
    // No number means a skip. Otherwise the await makes initialisation finish before builder()
    // creates the product's root view.
    if (testerId) {
        QString id = *testerId;
        co_await BetaSDK::initialize(std::move(apiBaseUrl), std::move(appId), std::move(id));
    }
    if (builder) rootview::run(builder());
}
