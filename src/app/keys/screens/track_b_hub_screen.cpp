/*
 * Builds a page of tiles whose availability follows a feature answer fetched through the web
 * client. The constructor lays out the explanation and an empty tile column, then starts the load;
 * a successful load replaces the stored answer, and the content refresh joins that answer with a
 * fixed table of tiles to fill the column. The column has to exist before the first refresh, which
 * writes into it. A tapped tile hands its screen to the navigator.
 */
#include "keys/screens/track_b_hub_screen.h"

#include "keys/track_b_api.h"
#include "kit/tile_page.h"
#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kExplanation = QStringLiteral(
    "Nobody \u2014 not Kestrune, not any single steward \u2014 can open what you seal here. Your stewards each hold "
    "part of the key, and the parts only come together when your wishes say so.");

// A tile of the hub and the feature that gates it (empty: never gated).
struct GatedTile {
    TileEntry entry;
    QString feature;
};

// The list order is the order on the page. The feature strings must match the keys of the server's
// answer exactly, since a misspelt one reads as switched off.
QList<GatedTile> tiles() {
    return {
        {{QStringLiteral("key"), QStringLiteral("Steward-held keys"),
          QStringLiteral("Seal messages so only your stewards together can open them"), &bequora_screens::keys},
         QStringLiteral("threshold_keys")},
        {{QStringLiteral("account_tree"), QStringLiteral("Release plans"),
          QStringLiteral("Who receives what, and when \u2014 in stages, with a preview"),
          &bequora_screens::policyBuilder},
         QStringLiteral("release_policies")},
        {{QStringLiteral("health_and_safety"), QStringLiteral("Safeguards"),
          QStringLiteral("Check-in code, duress code, incapacity rules, pace, succession"),
          &bequora_screens::safeguards},
         QStringLiteral("duress_checkin")},
        {{QStringLiteral("verified"), QStringLiteral("Verified record & custody"),
          QStringLiteral("Proof your recordings are unaltered; who keeps them if we cannot"),
          &bequora_screens::custody},
         {}},
        // What the person does for others.
        {{.icon = QStringLiteral("volunteer_activism"),
          .title = QStringLiteral("My steward duties"),
          .subtitle = QStringLiteral("Hold your part of a key, confirm releases, take part in practice runs"),
          .screen = &bequora_screens::stewardDuties,
          .startsGroup = true},
         {}},
    };
}

} // namespace

const QString TrackBHubScreen::kBetaNote = QStringLiteral("Invite-only beta \u2014 not yet available on your account");

TrackBHubScreen::TrackBHubScreen(QWidget *parent) : LoadingPage(QStringLiteral("Keys, release & proof"), parent) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(0);
    auto *explanation = new WrappingLabel(kExplanation, content);
    setTextStyle(explanation, TextStyle::Body);
    setTextTone(explanation, TextTone::Secondary);
    column->addWidget(explanation);
    column->addSpacing(Spacing::page);
    auto *tileBox = new QWidget(content);
    m_tiles = new QVBoxLayout(tileBox);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(Spacing::item);
    column->addWidget(tileBox);
    column->addStretch(1);

    // The lambda is what a retry runs. The task returned by load() is dropped here: a QCoro task
    // starts at once and runs on without its Task object.
    setContent(scrollingColumn(content), [this] { return load(); });
    load();
}

TrackBHubScreen::~TrackBHubScreen() = default;

// A missing key gives an undefined QJsonValue, and QJsonValue compares type as well as value, so
// neither that nor the number 1 equals true.
bool TrackBHubScreen::isOn(const QString &feature) const { return m_features.value(feature) == QJsonValue(true); }

// Without content there are no tiles to search, so the title is looked up only once the content
// exists.
ListTile *TrackBHubScreen::tile(const QString &title) const {
    return loadingBody()->content() ? findTile(loadingBody(), title) : nullptr;
}

QCoro::Task<bool> TrackBHubScreen::load() {
    // A failed load keeps the features of the last good one.
    return m_state.load(
        trackBApiProvider, [](TrackBApi &api) { return api.features(); },
        [this](QJsonObject features) { m_features = std::move(features); });
}

void TrackBHubScreen::open(QWidget *screen) {
    // The page's result is not used and the features are not reloaded when it closes.
    auto task = platform::ui::push(this, screen);
    Q_UNUSED(task);
}

void TrackBHubScreen::refreshContent() {
    QList<TileEntry> entries;
    // Each entry is taken by value because the loop edits its enabled flag and subtitle. With
    // {"threshold_keys": true} the first tile stays enabled, while "release_policies" is missing,
    // so "Release plans" is disabled and gets the beta note as a second line.
    for (GatedTile t : tiles()) {
        t.entry.enabled = t.feature.isEmpty() || isOn(t.feature);
        if (!t.entry.enabled) t.entry.subtitle += QLatin1Char('\n') + kBetaNote;
        entries << t.entry;
    }
    // The old tiles go first; otherwise each refresh would add another set below them.
    clearLayout(m_tiles);
    addTiles(m_tiles, entries, {.cards = true, .accentIcons = true}, [this](QWidget *screen) { open(screen); });
}
