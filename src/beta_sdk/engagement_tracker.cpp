/*
 * Feeds taps, scrolls, key presses, route, lifecycle and idle changes into one private record
 * step, which stamps each event and passes it to the idle detector, the session and the buffer in
 * that order. start() must run first, since it creates those services; until a session is open,
 * events are dropped. finishRun sets a flag that shuts the same step for good and closes the
 * buffer. The session manager's open session and m_currentScreen are the state that each new event
 * draws on.
 */
#include "beta_sdk/engagement_tracker.h"

#include "core/failures.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <cmath>

namespace {

// An insert handed to the buffer and not awaited: its failure is logged and goes no
// further. The task holds only the buffer's shared state, not the tracker.
QCoro::Task<void> storeQuietly(QCoro::Task<void> insert) {
    // Both a failed write and a buffer that is already closed surface as an exception from this
    // wait.
    try {
        co_await std::move(insert);
    } catch (...) {
        qCWarning(lcApp, "an engagement event was not stored: %s",
                  qUtf8Printable(failureText(std::current_exception())));
    }
}

} // namespace

EngagementTracker::EngagementTracker(QUrl apiBaseUrl, QString appId, QString testerId, QObject *parent)
    : QObject(parent), m_apiBaseUrl(std::move(apiBaseUrl)), m_appId(std::move(appId)), m_testerId(std::move(testerId)) {
}

EngagementTracker::~EngagementTracker() {
    // An observer may outlive the tracker: it then reports nowhere.
    m_routeReport->callback = nullptr;
    finishRun();
    // Users go before what they were built on: the upload before the recorder, the session before
    // the gate and the detector.
    m_syncService.reset();
    m_sessionManager.reset();
    m_facialIdGate.reset();
    m_eventRecorder.reset();
    m_idleDetector.reset();
}

void EngagementTracker::finishRun() {
    if (m_finished) return;
    // Set before the close, because closing resumes the calls waiting for a write; whatever they
    // trigger finds the run already over.
    m_finished = true;
    if (m_eventRecorder) m_eventRecorder->close();
}

QCoro::Task<void> EngagementTracker::start() {
    // A tracker finished before it was started stays without services.
    if (m_started || m_finished) co_return;
    m_started = true;
    // The last events are written while the application object still exists: once it
    // is gone no thread hears of any work posted to it, and the buffer's close would
    // have nothing to resume its waiting calls with.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &EngagementTracker::finishRun);
    // Every service is set before the first wait, so that a source firing meanwhile
    // finds them all.
    m_idleDetector = std::make_unique<IdleDetector>(
        [this](ActivityState from, ActivityState to) { onActivityStateChange(from, to); });
    m_eventRecorder = std::make_unique<EventRecorder>();
    m_eventRecorder->start();
    m_facialIdGate = std::make_unique<FacialIdGate>(m_apiBaseUrl, m_testerId);
    m_sessionManager =
        std::make_unique<SessionManager>(m_apiBaseUrl, m_testerId, m_appId, *m_idleDetector, *m_facialIdGate);
    m_syncService = std::make_unique<SyncService>(m_apiBaseUrl, *m_eventRecorder);
    m_syncService->start();
    m_reportSubmitter = std::make_unique<ReportSubmitter>(m_apiBaseUrl, m_appId, m_testerId);
    // The callback holds a bare `this`, which is why the destructor clears it. Set before the wait
    // below, it keeps the screen name current while the session is still opening.
    m_routeReport->callback = [this](std::optional<QString> name) { onRouteChanged(std::move(name)); };
    m_idleDetector->start();
    SessionManager &sessions = *m_sessionManager;
    // The result is not needed: record() asks the session manager for its session at each event,
    // so a start without one simply records nothing.
    const std::optional<BetaSession> opened = co_await sessions.startSession();
    Q_UNUSED(opened);
}

void EngagementTracker::setPrivacyHold(std::function<bool()> hold) { m_privacyHold = std::move(hold); }

void EngagementTracker::record(EngagementEventType type, std::optional<double> x, std::optional<double> y,
                               std::optional<qint64> durationMs, std::optional<QJsonObject> metadata) {
    // The session is null before it opens, so this one test also covers events that arrive during
    // start()'s wait.
    if (m_finished || !m_sessionManager || !m_sessionManager->session()) return;
    if (m_privacyHold && m_privacyHold()) return;
    EngagementEvent event = EngagementEvent::make(m_sessionManager->session()->id, type);
    event.screenName = m_currentScreen;
    event.x = x;
    event.y = y;
    event.durationMs = durationMs;
    event.metadata = std::move(metadata);
    // This call can re-enter record() through onActivityStateChange, with idleEnd. Leaving the
    // idle types out keeps that nested call from reaching the detector again.
    if (type != EngagementEventType::idleStart && type != EngagementEventType::idleEnd)
        m_idleDetector->onInteraction(event);
    m_sessionManager->recordInteraction();
    // `event` is moved away here, so the detector has to see it earlier. The task runs eagerly up
    // to its first wait, so the event is already queued when this returns, and dropping `stored`
    // does not cancel the write.
    QCoro::Task<void> stored = storeQuietly(m_eventRecorder->record(std::move(event))); // runs on by itself
    emit activeSeconds(m_sessionManager->session()->totalActiveSeconds);
}

void EngagementTracker::onTap(QPointF position) { record(EngagementEventType::tap, position.x(), position.y()); }

void EngagementTracker::onLongPress(QPointF position) {
    record(EngagementEventType::longPress, position.x(), position.y());
}

void EngagementTracker::onScroll(double delta) {
    // -12.7 becomes 12. NaN and infinity become 0, since converting them to qint64 would be
    // undefined.
    const double distance = std::isfinite(delta) ? std::trunc(std::fabs(delta)) : 0.0;
    record(EngagementEventType::scroll, 0.0, 0.0, qint64(distance));
}

void EngagementTracker::onTextInput() { record(EngagementEventType::textInput); }

void EngagementTracker::onRouteChanged(std::optional<QString> routeName) {
    // Updated before the event is made, so the navigation event carries the new screen as its own
    // screen name. A route without a name gives an explicit JSON null in the metadata.
    m_currentScreen = routeName;
    if (m_sessionManager) m_sessionManager->recordScreenTransition();
    const QJsonValue screen = routeName ? QJsonValue(*routeName) : QJsonValue(QJsonValue::Null);
    record(EngagementEventType::navigation, std::nullopt, std::nullopt, std::nullopt,
           QJsonObject{{QStringLiteral("screen"), screen}});
}

void EngagementTracker::onAppLifecycle(AppLifecycleState state) {
    // start() makes the idle detector before the session manager, so this check covers both
    // pointers.
    if (!m_sessionManager) return;
    switch (state) {
    case AppLifecycleState::detached: {
        QCoro::Task<void> ended = m_sessionManager->endSession(QStringLiteral("app_detached")); // runs on by itself
        return;
    }
    case AppLifecycleState::resumed:
        record(EngagementEventType::foreground);
        m_idleDetector->onForeground();
        return;
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
        // Recorded before the detector is told, so an idle change it reports from onBackground
        // follows the background event.
        record(EngagementEventType::background);
        m_idleDetector->onBackground();
        return;
    }
}

void EngagementTracker::onActivityStateChange(ActivityState from, ActivityState to) {
    // Only entering or leaving idle is recorded; a change between two other states matches neither
    // branch.
    if (to == ActivityState::idle && from != ActivityState::idle) record(EngagementEventType::idleStart);
    else if (from == ActivityState::idle && to != ActivityState::idle) record(EngagementEventType::idleEnd);
}
