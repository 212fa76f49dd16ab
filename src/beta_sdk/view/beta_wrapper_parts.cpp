// The study's controls laid over the application for an enrolled tester (see
// BetaWrapperParts in beta_sdk_wrapper.h): the status button, fed with the tracker's
// active seconds, and the report page, which pictures the screen it is opened over.

#include "beta_sdk/active_seconds_feed.h"
#include "beta_sdk/engagement_tracker.h"
#include "beta_sdk/view/beta_sdk_wrapper.h"
#include "beta_sdk/view/beta_status_fab.h"
#include "beta_sdk/view/report_dialog.h"
#include "beta_sdk/view/screenshot_controller.h"

namespace {

// The report page's capture of the boundary, owned by the page (a child of it), so that
// it lives exactly as long as the page that holds it by reference.
class PageCapture : public QObject {
public:
    explicit PageCapture(QWidget *boundary) : capture(boundary) {}
    ScreenshotController capture;
};

} // namespace

BetaWrapperParts betaWrapperParts() {
    BetaWrapperParts parts;
    parts.overlay = [](QWidget *wrapper, EngagementTracker &tracker, std::function<void()> openReport) -> QWidget * {
        ReportSubmitter *submitter = tracker.reportSubmitter();
        if (!submitter) return nullptr;
        auto *feed = new ActiveSecondsFeed(wrapper);
        QObject::connect(&tracker, &EngagementTracker::activeSeconds, feed, &ActiveSecondsFeed::publish);
        return new BetaStatusFab(*submitter, std::move(openReport), *feed, wrapper);
    };
    // Where the status button keeps itself (BetaStatusFab::place).
    parts.overlayInset = QMargins(0, 0, BetaStatusFab::kRightInset, BetaStatusFab::kBottomInset);
    parts.overlayRoom = BetaStatusFab::kRoomBelowPages;
    parts.reportPage = [](QWidget *captureBoundary, EngagementTracker &tracker) -> QWidget * {
        ReportSubmitter *submitter = tracker.reportSubmitter();
        if (!submitter) return nullptr;
        auto *capture = new PageCapture(captureBoundary);
        // Made before it is pushed: the page takes its picture of the screen here.
        auto *page = new ReportDialog(*submitter, capture->capture);
        capture->setParent(page);
        return page;
    };
    return parts;
}
