#pragma once
// The beta study programme's entry into the application: the start-up gate, and the
// facade through which the root view takes its route observer and its wrapper.
//
// The study itself (enrolment check, engagement tracker, sessions, the tester-number
// screen) plugs in behind this facade; until it does, a run has no tracker: wrapApp
// gives the application back unchanged and the observer does nothing.
//
// Two halves: beta_sdk.cpp (initialize, hasTracker) is the SDK's widget-free library,
// `beta_sdk`, over the platform's core and the client frame only; view/beta_sdk_view.cpp
// (wrapApp, the observers, the gate) is built with the screens. This header names the
// widget types only by declaration, so that the library builds without them.

#include "beta_sdk/beta_storage.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
namespace platform::ui {
class NavigatorObserver;
}

using RootViewBuilder = std::function<QWidget *()>;

class BetaSDK {
public:
    BetaSDK() = delete;

    // Looks the tester up and, for an enrolled one, starts tracking. Never fails.
    static QCoro::Task<void> initialize(QString apiBaseUrl, QString appId, std::optional<QString> userId = {});

    // The application view itself when there is no tracker, else the tracker's wrapper
    // around it. Never fails.
    static QWidget *wrapApp(QWidget *app);

    // The tracker's route observer, or one that does nothing.
    static std::shared_ptr<platform::ui::NavigatorObserver> navigatorObserver();

    static bool hasTracker();
};

// Exactly one observer: BetaSDK::navigatorObserver().
std::vector<std::shared_ptr<platform::ui::NavigatorObserver>> betaNavigatorObservers();

// Reads the study server's base URL and whether the tester prompt was seen; then
// initialises the SDK and runs the root view that `builder` returns. Failures of the
// secure-store reads reach the caller.
QCoro::Task<void> startWithBeta(RootViewBuilder builder);
