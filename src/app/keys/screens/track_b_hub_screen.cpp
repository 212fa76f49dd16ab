#include "keys/screens/track_b_hub_screen.h"

#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "kit/bequora_widgets.h"
#include "keys/track_b_api.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"

#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kExplanation = QStringLiteral(
    "Nobody \u2014 not Kestrune, not any single steward \u2014 can open what you seal here. Your stewards each hold "
    "part of the key, and the parts only come together when your wishes say so.");

struct Tile {
    const char *icon;
    QString title;
    QString subtitle;
    QWidget *(*screen)();
    QString feature; // empty: never gated
};

QList<Tile> tiles() {
    return {
        {"key", QStringLiteral("Steward-held keys"),
         QStringLiteral("Seal messages so only your stewards together can open them"), &bequora_screens::keys,
         QStringLiteral("threshold_keys")},
        {"account_tree", QStringLiteral("Release plans"),
         QStringLiteral("Who receives what, and when \u2014 in stages, with a preview"),
         &bequora_screens::policyBuilder, QStringLiteral("release_policies")},
        {"health_and_safety", QStringLiteral("Safeguards"),
         QStringLiteral("Check-in code, duress code, incapacity rules, pace, succession"), &bequora_screens::safeguards,
         QStringLiteral("duress_checkin")},
        {"verified",
         QStringLiteral("Verified record & custody"),
         QStringLiteral("Proof your recordings are unaltered; who keeps them if we cannot"),
         &bequora_screens::custody,
         {}},
        {"volunteer_activism",
         QStringLiteral("My steward duties"),
         QStringLiteral("Hold your part of a key, confirm releases, take part in practice runs"),
         &bequora_screens::stewardDuties,
         {}},
    };
}

} // namespace

const QString TrackBHubScreen::kBetaNote = QStringLiteral("Invite-only beta \u2014 not yet available on your account");

TrackBHubScreen::TrackBHubScreen(QWidget *parent) : Page(QStringLiteral("Keys, release & proof"), parent) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(0);
    auto *explanation = new WrappingLabel(kExplanation, content);
    setTextStyle(explanation, TextStyle::Body);
    setTextTone(explanation, TextTone::Secondary);
    column->addWidget(explanation);
    column->addSpacing(16);
    auto *tileBox = new QWidget(content);
    m_tiles = new QVBoxLayout(tileBox);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(8);
    column->addWidget(tileBox);
    column->addStretch(1);

    m_body = new LoadingBody(scrollingColumn(content), [this] { load(); });
    setBody(m_body);
    load();
}

TrackBHubScreen::~TrackBHubScreen() = default;

bool TrackBHubScreen::isOn(const QString &feature) const { return m_features.value(feature) == QJsonValue(true); }

ListTile *TrackBHubScreen::tile(const QString &title) const {
    if (!m_body->content()) return nullptr;
    for (ListTile *t : m_body->findChildren<ListTile *>())
        if (t->isVisibleTo(m_body) && t->titleLabel()->text() == title) return t;
    return nullptr;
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

void TrackBHubScreen::rebuild() {
    m_state.showIn(m_body);
    if (m_state.hasLoaded()) refreshContent();
}

void TrackBHubScreen::refreshContent() {
    const ColorScheme &c = Theme::current();
    clearLayout(m_tiles);
    int index = 0;
    for (const Tile &t : tiles()) {
        if (index == 4) m_tiles->addWidget(makeDivider());
        ++index;
        const bool enabled = t.feature.isEmpty() || isOn(t.feature);
        auto *card = new Card(CardKind::Elevated);
        auto *box = new QVBoxLayout(card);
        box->setContentsMargins(0, 4, 0, 4);
        auto *tile = new ListTile(QString::fromLatin1(t.icon), t.title,
                                  enabled ? t.subtitle : t.subtitle + QLatin1Char('\n') + kBetaNote, card);
        tile->setChevron(true);
        tile->setIconColor(enabled ? c.primary : c.outline);
        tile->setTappable(enabled);
        if (enabled) {
            auto *screen = t.screen;
            connect(tile, &ListTile::clicked, this, [this, screen] { open(screen()); });
        }
        box->addWidget(tile);
        m_tiles->addWidget(card);
    }
}
