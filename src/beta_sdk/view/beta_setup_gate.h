#pragma once
// The first run's root view, shown in place of the product until the tester-number
// screen finishes: a small application of its own (the product's seed colour in a light
// scheme, en_US, no window title) whose only page is BetaTesterIdScreen. Its one fixed
// scheme never changes while it is shown, so there is no change of scheme to animate.
//
// When the screen finishes, the gate's `onDone` runs: with a confirmed tester number it
// initialises the SDK for it; then it makes the product's root view (`builder`) the
// application's root, which replaces the gate and the screen with it. After a skip the
// SDK is not initialised at all.

#include "beta_sdk/beta_sdk.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class BetaTesterIdScreen;

class BetaSetupGate : public QWidget {
    Q_OBJECT
public:
    BetaSetupGate(QString apiBaseUrl, RootViewBuilder builder, QWidget *parent = nullptr);

    BetaTesterIdScreen *screen() const { return m_screen; }

    // What the screen's end leads to (not tied to the gate, which the root view replaces).
    static QCoro::Task<void> onDone(QString apiBaseUrl, QString appId, RootViewBuilder builder,
                                    std::optional<QString> testerId);

private:
    BetaTesterIdScreen *m_screen;
};
