#pragma once
// The study's working core for one enrolled tester: it wires the idle detector, the
// event buffer and its upload, the identity check and the study session, and turns the
// tester's use of the application into events.
//
//     EngagementTracker tracker(baseUrl, QStringLiteral("bequora"), testerId);
//     co_await tracker.start();          // the identity check, then the session opens
//     tracker.onTap(QPointF(120, 48));   // recorded only while a session is open
//
// Every source (taps, long presses, vertical scrolls, key presses, route changes,
// lifecycle and idle changes) goes through one recording step:
//  1. no open session, or the privacy hold on (a password field has focus): nothing
//     is made, counted, stored or streamed, and the idle detector is not told;
//  2. the event gets a fresh id, the session's id, the time in UTC and the current
//     route name;
//  3. the idle detector hears of it first (not of idleStart and idleEnd), so that an
//     interaction that ends an idle spell records idleEnd before itself;
//  4. the session counts it, the buffer stores it (not awaited: a failed insert is
//     logged and goes no further), and activeSeconds() carries the session's active
//     seconds.
// Route changes keep the current route name whether or not a session is open.
//
// The widgets that feed it (the wrapper around the application, the route observer)
// live with the screens; this class sees no widget. The services are made once, by
// start(), and live as long as the tracker: nothing stops them before the run ends.
// The run ends when the application quits (QCoreApplication::aboutToQuit, while the
// application object still exists and Qt still hands work between threads): the events
// recorded so far are written, the event buffer is closed and its thread ended, and
// nothing is recorded afterwards (finishRun). The tracker itself, a child of the
// application object, goes only with that object, when nothing is left to wait for.

#include "beta_sdk/event_recorder.h"
#include "beta_sdk/identity_check.h"
#include "beta_sdk/idle_detector.h"
#include "beta_sdk/report_submitter.h"
#include "beta_sdk/session_manager.h"
#include "beta_sdk/sync_service.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The application's lifecycle as the platform reports it.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// Where the route observer of the page stack reports: the tracker sets the callback when
// it starts; until then a route change goes nowhere. Shared, so that an observer made
// before the start reports to the tracker once it runs.
struct RouteReport {
    std::function<void(std::optional<QString> routeName)> callback;
};

class EngagementTracker : public QObject {
    Q_OBJECT
public:
    EngagementTracker(QUrl apiBaseUrl, QString appId, QString testerId, QObject *parent = nullptr);
    ~EngagementTracker() override;

    // Makes and starts the services, then awaits the session's opening (the identity
    // check first). Runs once; later calls return at once. The tracker must outlive it.
    QCoro::Task<void> start();
    bool started() const { return m_started; }

    // Ends the run: writes the events recorded so far and closes the event buffer
    // (EventRecorder::close); later events are not recorded. Runs when the application
    // quits, and from the destructor; later calls do nothing.
    void finishRun();
    bool finished() const { return m_finished; }

    // Positions in logical pixels from the top-left corner of the window's content.
    void onTap(QPointF position);
    void onLongPress(QPointF position);
    // One vertical scroll update, in logical pixels (negative when scrolling back): its
    // absolute value with the fraction cut off is the event's duration_ms.
    void onScroll(double delta);
    // One key pressed down (a repeat or a release is not one).
    void onTextInput();
    // Detached ends the session ("app_detached") and records nothing; resumed records
    // foreground; the others record background.
    void onAppLifecycle(AppLifecycleState state);
    // A route change of the page stack: the new current route's name (none for a route
    // without one).
    void onRouteChanged(std::optional<QString> routeName);

    // While `hold` answers true nothing at all is recorded (the wrapper answers whether a
    // password field has focus). Empty: never held.
    void setPrivacyHold(std::function<bool()> hold);

    // What the route observer reports to (see RouteReport).
    std::shared_ptr<RouteReport> routeReport() const { return m_routeReport; }

    const QUrl &apiBaseUrl() const { return m_apiBaseUrl; }
    const QString &appId() const { return m_appId; }
    const QString &testerId() const { return m_testerId; }
    const std::optional<QString> &currentScreenName() const { return m_currentScreen; }

    // The services, made by start() (null before).
    IdleDetector *idleDetector() const { return m_idleDetector.get(); }
    EventRecorder *eventRecorder() const { return m_eventRecorder.get(); }
    FacialIdGate *facialIdGate() const { return m_facialIdGate.get(); }
    SessionManager *sessionManager() const { return m_sessionManager.get(); }
    SyncService *syncService() const { return m_syncService.get(); }
    // The reports of this tester, shared by the status button and the report page.
    ReportSubmitter *reportSubmitter() const { return m_reportSubmitter.get(); }

signals:
    // The open session's total active seconds, after each recorded event. A listener
    // hears only what is sent after it connected.
    void activeSeconds(qint64 seconds);

private:
    void record(EngagementEventType type, std::optional<double> x = std::nullopt,
                std::optional<double> y = std::nullopt, std::optional<qint64> durationMs = std::nullopt,
                std::optional<QJsonObject> metadata = std::nullopt);
    void onActivityStateChange(ActivityState from, ActivityState to);

    QUrl m_apiBaseUrl;
    QString m_appId;
    QString m_testerId;
    bool m_started = false;
    bool m_finished = false;
    std::optional<QString> m_currentScreen;
    std::function<bool()> m_privacyHold;
    std::shared_ptr<RouteReport> m_routeReport = std::make_shared<RouteReport>();
    // Declared so that they go in reverse: the upload and the session before what they use.
    std::unique_ptr<IdleDetector> m_idleDetector;
    std::unique_ptr<EventRecorder> m_eventRecorder;
    std::unique_ptr<FacialIdGate> m_facialIdGate;
    std::unique_ptr<SessionManager> m_sessionManager;
    std::unique_ptr<SyncService> m_syncService;
    std::unique_ptr<ReportSubmitter> m_reportSubmitter;
};
