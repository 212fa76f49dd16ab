#pragma once
// What surrounds the whole application for an enrolled tester (BetaSDK::wrapApp): it
// feeds the engagement tracker from the real widget tree and lays the study's own
// controls over the application. Nothing it observes is taken from the application:
// presses, wheel turns, scrolls and keys all reach the application as before.
//
//  - Taps: a press and release in place (within the platform's drag distance) that no
//    control of the application took: a press that travels up the widget tree to the
//    wrapper unaccepted. Buttons, fields, lists with actions accept their presses, so
//    a tap on them is theirs and is not recorded.
//  - Long presses: a press held in place for the platform's press-and-hold interval,
//    on anything. The press stays the control's (a drag after it still moves a scroll
//    bar or selects text), but it no longer counts as a click: the release is replaced
//    by a release outside the control (how a Qt control learns that a press was
//    cancelled).
//  - Scrolls: every scroll that the person makes in a vertical scroll bar of a scroll
//    area (wheel, keys, dragging the bar), by the distance it moves; a scroll the
//    application makes itself (keeping a field in view) is not the person's.
//  - Keys: each key pressed down, wherever the focus is (repeats and releases are not
//    presses).
//  - Lifecycle: the application's state (active, inactive, hidden, suspended) and its
//    end (detached).
//  - While a password field has focus nothing at all is recorded, not even a key press.
//
// Positions are logical pixels from the top-left corner of the window's content.
//
// The status button and the report page are made by BetaWrapperParts (see below), so
// that the wrapper does not depend on how they are built.

#include "platform/ui/navigator.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class EngagementTracker;
struct RouteReport;

// The study's controls that the wrapper lays over the application. Either may be empty
// (then there is no status button, or the report action does nothing).
struct BetaWrapperParts {
    // The status button: made once, as a child of `wrapper`, given the tracker and the
    // action that opens the report page. The wrapper keeps it at its bottom-right
    // corner, at the size it asks for (its size hint within its minimum and maximum
    // sizes, followed when its layout changes), above the application, which ends
    // `overlayRoom` above the wrapper's bottom.
    std::function<QWidget *(QWidget *wrapper, EngagementTracker &tracker, std::function<void()> openReport)> overlay;
    // How far from the wrapper's right and bottom edges the status button sits.
    QMargins overlayInset;
    // The height of the strip at the wrapper's bottom that the application leaves to the
    // status button, so that the button covers no control of any page.
    int overlayRoom = 0;
    // The report page, made each time the report action runs and pushed as a full page
    // onto the application's page stack (which takes it). `captureBoundary` draws the
    // application and the status button together: what a screenshot of "the screen"
    // pictures.
    std::function<QWidget *(QWidget *captureBoundary, EngagementTracker &tracker)> reportPage;
};

// The parts this build lays over the application (beta_wrapper_parts.cpp).
BetaWrapperParts betaWrapperParts();

class BetaSdkWrapper : public QWidget {
    Q_OBJECT
public:
    // `app` becomes the wrapper's child; the tracker must be started (its services set)
    // and is watched, not owned.
    BetaSdkWrapper(EngagementTracker &tracker, QWidget *app, BetaWrapperParts parts = betaWrapperParts(),
                   QWidget *parent = nullptr);
    ~BetaSdkWrapper() override;

    QWidget *app() const { return m_app; }
    QWidget *overlay() const { return m_overlay; }
    // Pushes the report page onto the application's page stack (nothing without one).
    void openReportDialog();

    // True while the focus is in a field that hides what is typed.
    static bool passwordFieldHasFocus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Press {
        QPointer<QWidget> target; // the widget the press went to first
        QPointF startGlobal;
        quint64 timestamp = 0;
        bool unclaimed = false; // no control of the application took it
        bool moved = false;     // it became a drag or a scroll
        bool longPressed = false;
    };
    bool inside(const QWidget *w) const;
    void watchScrollArea(QWidget *w);
    void onLongPressTimeout();
    // Ends a long press at the control it went to with a release outside the control;
    // true when the real release is to go no further.
    bool endLongPress(const Press &press);
    QPointF contentPosition(QPointF global) const;
    void placeOverlay();

    QPointer<EngagementTracker> m_tracker;
    QWidget *m_app;
    QPointer<QWidget> m_overlay;
    BetaWrapperParts m_parts;
    std::optional<Press> m_press;
    QTimer m_longPress;
    bool m_sendingCancel = false;
};

// The tracker's route observer on the application's page stack: a route pushed or
// put in place reports its name, a pop reports the route now on top (none when none is
// left); a route removed otherwise reports nothing. The stack's bottom page is the home
// route "/"; another route is named only when it sets the "routeName" property, so a
// page, dialog or sheet without one records a navigation without a screen name.
class BetaNavObserver final : public platform::ui::NavigatorObserver {
public:
    explicit BetaNavObserver(std::shared_ptr<RouteReport> report) : m_report(std::move(report)) {}
    void didPush(const platform::ui::RouteInfo &route, const platform::ui::RouteInfo &previous) override;
    void didPop(const platform::ui::RouteInfo &route, const platform::ui::RouteInfo &previous) override;
    void didReplace(const platform::ui::RouteInfo &newRoute, const platform::ui::RouteInfo &oldRoute) override;

    // The name a route reports.
    static std::optional<QString> nameOf(const platform::ui::RouteInfo &route);

private:
    void report(std::optional<QString> name) const;
    std::shared_ptr<RouteReport> m_report;
};
