#include "beta_sdk/beta_sdk.h"

QCoro::Task<void> BetaSDK::initialize(QString apiBaseUrl, QString appId, std::optional<QString> userId) {
    // Enrolment lookup and tracking arrive with the study programme; until then no
    // run is tracked.
    Q_UNUSED(apiBaseUrl);
    Q_UNUSED(appId);
    Q_UNUSED(userId);
    co_return;
}

bool BetaSDK::hasTracker() { return false; }
