/*
 * Decides whether a run is tracked: it settles on a user id, asks the study server about it and,
 * for an enrolled one, creates the tracker and opens its session. The outcome is held in
 * g_tracker, which the accessors read and which stays null on a run that is not tracked.
 * initialize catches its own failures, so a caller awaiting it carries on either way.
 */
#include "beta_sdk/beta_sdk.h"

#include "beta_sdk/beta_api.h"
#include "beta_sdk/beta_models.h"
#include "beta_sdk/engagement_tracker.h"
#include "core/failures.h"
#include "platform/log/log.h"
#include "platform/securestore/secure_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace {

// The run's tracker. A child of the application object, so that it goes with it at
// the very end of the process and never before.
QPointer<EngagementTracker> g_tracker;

} // namespace

QCoro::Task<void> BetaSDK::initialize(QString apiBaseUrl, QString appId, std::optional<QString> userId) {
    if (g_tracker) co_return;
    try {
        QString id;
        if (userId) id = *userId;
        else if (std::optional<QString> saved = co_await BetaStorage::getSavedTesterId()) id = *saved;
        else id = co_await resolveUserId();
        const std::optional<QJsonObject> enrolment = co_await checkRegistration(apiBaseUrl, id, appId);
        if (!enrolment) co_return;
        // The tracker works under the id named in the reply, not the one sent for the lookup.
        const QJsonValue testerId = enrolment->value(QStringLiteral("id"));
        if (!testerId.isString()) {
            qCWarning(lcApp, "the enrolment reply names no tester id: the run is not tracked");
            co_return;
        }
        // The check at the top is stale by now: a second call may have passed it while this one
        // was suspended.
        if (g_tracker) co_return; // another start got there first
        auto *tracker = new EngagementTracker(QUrl(apiBaseUrl), appId, testerId.toString(), qApp);
        // Set before the wait, so that a call arriving while the session opens returns at once.
        g_tracker = tracker;
        co_await tracker->start();
    } catch (...) {
        qCWarning(lcApp, "the study is not tracked in this run: %s",
                  qUtf8Printable(failureText(std::current_exception())));
    }
}

QCoro::Task<std::optional<QJsonObject>> BetaSDK::checkRegistration(QString apiBaseUrl, QString userId, QString appId) {
    try {
        BetaApi api{QUrl(apiBaseUrl)};
        const platform::http::Response reply = co_await api.checkTester(std::move(userId), std::move(appId));
        co_return BetaApi::enrolmentOf(reply);
    } catch (...) {
        qCInfo(lcApp, "the enrolment check failed: %s", qUtf8Printable(failureText(std::current_exception())));
        co_return std::nullopt;
    }
}

QCoro::Task<QString> BetaSDK::resolveUserId() {
    auto store = platform::SecureStore::instance();
    std::optional<QString> kept = co_await store->read(betakeys::installationId);
    // A stored but empty id counts as none and is replaced.
    if (kept && !kept->isEmpty()) co_return *kept;
    QString made = betarecords::newId();
    QString value = made;
    // A failed write throws before the id is returned, so no run uses an id that the next run
    // could not find again.
    co_await store->write(betakeys::installationId, std::move(value));
    co_return made;
}

bool BetaSDK::hasTracker() { return !g_tracker.isNull(); }

EngagementTracker *BetaSDK::tracker() { return g_tracker; }

// The QPointer clears itself on deletion, so initialize can make a new tracker afterwards.
void BetaSDK::resetForTests() { delete g_tracker.data(); }
