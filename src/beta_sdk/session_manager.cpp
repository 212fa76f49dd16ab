/*
 * Opens a study session once the identity check has passed, ages it with a one-second timer and
 * posts its summary when a caller or a long idle run ends it. Whether m_session holds a value
 * decides what the other methods do: ticks, interactions and a second end have no effect without
 * one. endSession empties it before its first suspension, so the summary works on a session nobody
 * else can still change.
 */
#include "beta_sdk/session_manager.h"

#include "beta_sdk/beta_api.h"
#include "core/failures.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

#include <QTimer>

namespace {

// The summary, on its own: it outlives the manager that ended the session, and every
// failure and the reply are dropped.
QCoro::Task<void> postSessionSummary(QUrl apiBaseUrl, BetaSession session) {
    try {
        BetaApi api(std::move(apiBaseUrl));
        co_await api.postSession(std::move(session));
    } catch (...) {
        qCInfo(lcApp, "the study session's summary was not delivered: %s",
               qUtf8Printable(failureText(std::current_exception())));
    }
}

} // namespace

SessionManager::SessionManager(QUrl apiBaseUrl, QString testerId, QString appId, IdleDetector &idleDetector,
                               FacialIdGate &identityGate)
    : m_apiBaseUrl(std::move(apiBaseUrl)), m_testerId(std::move(testerId)), m_appId(std::move(appId)),
      m_idleDetector(idleDetector), m_identityGate(identityGate) {}

SessionManager::~SessionManager() { stopTimer(); }

void SessionManager::stopTimer() {
    // Deleted later: the session may end inside the timer's own tick.
    if (!m_tickTimer) return;
    m_tickTimer->stop();
    // release takes the timer out of the unique_ptr, so m_tickTimer is empty at once and the event
    // loop alone deletes the object.
    m_tickTimer.release()->deleteLater();
}

QCoro::Task<std::optional<BetaSession>> SessionManager::startSession() {
    if (m_session) {
        std::optional<BetaSession> open = m_session;
        co_return open;
    }
    const FacialIdResult result = co_await m_identityGate.verify();
    if (!result.verified) {
        qCInfo(lcApp, "no study session: %s", qUtf8Printable(result.error.value_or(QString())));
        co_return std::nullopt;
    }
    BetaSession session;
    session.id = betarecords::newId();
    session.betaTesterId = m_testerId;
    session.appId = m_appId;
    session.sessionStart = platform::Clock::instance().now().toUTC();
    session.facialIdVerified = true;
    session.facialIdConfidence = result.confidence;
    session.deviceInfo = collectDeviceInfo();
    // The caller receives a separate copy, so seconds and interactions counted later show only in
    // session().
    m_session = session;
    // After an automatic end the run still stands at 600. Without this reset, an idle first tick
    // of the next session would make it 601 and end that session at once.
    m_idleRun = 0;
    stopTimer();
    m_tickTimer = std::make_unique<QTimer>();
    m_tickTimer->setInterval(std::chrono::seconds(1));
    QObject::connect(m_tickTimer.get(), &QTimer::timeout, m_tickTimer.get(), [this] { tick(); });
    m_tickTimer->start();
    co_return std::optional<BetaSession>(std::move(session));
}

void SessionManager::tick() {
    if (!m_session) return;
    switch (m_idleDetector.state()) {
    case ActivityState::active:
    case ActivityState::possiblyIdle:
        ++m_session->totalActiveSeconds;
        m_idleRun = 0;
        break;
    case ActivityState::idle:
    case ActivityState::suspicious:
        ++m_session->totalIdleSeconds;
        ++m_idleRun;
        break;
    // Background time counts as idle but breaks the run: after 599 idle ticks, one background tick
    // puts it back to 0, and another 600 are needed to end the session.
    case ActivityState::background:
        ++m_session->totalIdleSeconds;
        m_idleRun = 0;
        break;
    }
    if (m_idleRun >= kAutoEndIdleSeconds) {
        // A QCoro task starts running when it is called, so m_session is already empty when this
        // line is done, and a further tick cannot end the session twice.
        QCoro::Task<void> ended = endSession(QStringLiteral("auto_end_10min_idle")); // runs on by itself
    }
}

void SessionManager::recordInteraction() {
    if (m_session) ++m_session->interactionCount;
}

void SessionManager::recordScreenTransition() {
    if (m_session) ++m_session->screenTransitions;
    m_idleDetector.onScreenTransition();
}

QCoro::Task<void> SessionManager::endSession(QString reason) {
    if (!m_session) co_return;
    stopTimer();
    BetaSession ended = std::move(*m_session);
    m_session.reset();
    ended.sessionEnd = platform::Clock::instance().now().toUTC();
    // 900 active seconds followed by 600 idle ones end the session automatically and still leave
    // it valid; with 899 active seconds it is not.
    ended.isValidSession = ended.totalActiveSeconds >= kValidActiveSeconds;
    ended.invalidationReason = std::move(reason);
    // The address is passed as a copy and the session was moved out, so the posting needs nothing
    // from the manager once it has suspended.
    QUrl base = m_apiBaseUrl;
    co_await postSessionSummary(std::move(base), std::move(ended));
}
