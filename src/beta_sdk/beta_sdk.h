#pragma once
// The beta study programme's entry into the application: the start-up gate, and the
// facade through which the root view takes its route observer and its wrapper.
//
// The application runs in every case; enrolment only decides whether the run is
// tracked, and every failure here ends in a run without tracking.
//
//  - startWithBeta (the start routine's one call): on the first run it shows the
//    tester-number screen in a small gate of its own, and the product's root view
//    replaces it once the tester confirmed a number or skipped. On a later run it
//    initialises the SDK for the saved tester number, if there is one, and then runs
//    the root view. A run after a skip (no saved number) is never initialised: nothing
//    is looked up and nothing tracked.
//  - BetaSDK::initialize asks the study server whether the user id is an enrolled
//    tester and, when it is, makes and starts the run's one EngagementTracker (the
//    identity check and the session's opening included), before the root view first
//    builds. The tracker is never replaced or stopped afterwards.
//  - The root view passes itself through wrapApp and installs betaNavigatorObservers()
//    on its page stack at each build: the tracker's wrapper and observer for an
//    enrolled tester, the plain view and a do-nothing observer otherwise.
//
// Two halves: beta_sdk.cpp (initialize, the enrolment check, the tracker) is the SDK's
// widget-free library, `beta_sdk`, over the platform's core and the client frame only;
// view/beta_sdk_view.cpp (wrapApp, the observers, the gate) is built with the screens.
// This header names the widget types only by declaration, so that the library builds
// without them.

#include "beta_sdk/beta_storage.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EngagementTracker;
class QWidget;
namespace platform::ui {
class NavigatorObserver;
}

using RootViewBuilder = std::function<QWidget *()>;

class BetaSDK {
public:
    BetaSDK() = delete;

    // The user id is `userId`, else the saved tester number, else this installation's
    // own random id (resolveUserId). An enrolled id gets the run's tracker, started
    // before this returns; any other outcome, and every failure, leaves the run without
    // one. Does nothing once a tracker exists.
    static QCoro::Task<void> initialize(QString apiBaseUrl, QString appId, std::optional<QString> userId = {});

    // The application view itself when there is no tracker, else the tracker's wrapper
    // around it. Never fails.
    static QWidget *wrapApp(QWidget *app);

    // The tracker's route observer, or a fresh one that does nothing.
    static std::shared_ptr<platform::ui::NavigatorObserver> navigatorObserver();

    static bool hasTracker();
    // The run's tracker, or null.
    static EngagementTracker *tracker();

    // The enrolment check: the reply object when the status is exactly 200, the body a
    // JSON object and its is_beta_tester the boolean true; none in every other case,
    // failures of the request included.
    static QCoro::Task<std::optional<QJsonObject>> checkRegistration(QString apiBaseUrl, QString userId, QString appId);
    // This installation's id for the study: a random UUID made on first use and kept in
    // the secure store (beta_installation_id), so that no two installations share one.
    // A store that cannot keep it fails the call.
    static QCoro::Task<QString> resolveUserId();

    // Drops the run's tracker (tests only: a run keeps its tracker to the end).
    static void resetForTests();
};

// Exactly one observer: BetaSDK::navigatorObserver().
std::vector<std::shared_ptr<platform::ui::NavigatorObserver>> betaNavigatorObservers();

// Reads the study server's base URL and whether the tester prompt was seen; then
// initialises the SDK (see above) and runs the root view that `builder` returns, or
// shows the gate first. Failures of the secure-store reads reach the caller.
QCoro::Task<void> startWithBeta(RootViewBuilder builder);
