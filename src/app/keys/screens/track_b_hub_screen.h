#pragma once
// The entry screen of the keys track ("Keys, release & proof"), opened from the story
// hub's keys tile. It asks the keys web client which of the track's features the
// account may use (GET /bequora/trust/features) and offers five tiles:
//
//   1 "Steward-held keys"          KeysScreen           gated by "threshold_keys"
//   2 "Release plans"              PolicyBuilderScreen  gated by "release_policies"
//   3 "Safeguards"                 SafeguardsScreen     gated by "duress_checkin"
//   4 "Verified record & custody"  CustodyScreen        always enabled
//   5 "My steward duties"          StewardDutiesScreen  always enabled
//
// A gated tile is enabled only when its feature's value is the JSON value true (a
// text "true", 1, null or a missing key count as off); otherwise it is greyed, says on
// a second line that it is an invite-only beta, and does nothing when tapped. The
// features are rights the server grants; the screen only reflects them.
//
// The features load once, when the screen is made (and again from "Try again" after a
// failed load); returning from an opened screen does not reload them. Until the load
// ends the spinner shows; a failed load shows the failure page without tiles.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <exception>

class ListTile;
class QVBoxLayout;

class TrackBHubScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit TrackBHubScreen(QWidget *parent = nullptr);
    ~TrackBHubScreen() override;

    static const QString kBetaNote; // the greyed tile's second line

    // The state.
    // The last features answer (empty before the first successful load).
    const QJsonObject &features() const { return m_features; }
    // Whether `feature` is switched on: only the JSON value true counts.
    bool isOn(const QString &feature) const;

    // The tile with this title while the tiles show, else null.
    ListTile *tile(const QString &title) const;

    // Loads the features (when made and from "Try again"). Its failure is held and
    // shown in place of the tiles; it never throws.
    QCoro::Task<bool> load();

private:
    // Pushes `screen`; nothing follows when it closes.
    void open(QWidget *screen);
    void refreshContent() override;

    QJsonObject m_features;
    QVBoxLayout *m_tiles;
};
