/*
 * Shows a fixed list of tiles that each push a screen, and lays two changing values over it: a
 * count badge and an extra card. The constructor builds every widget once, with the badge and the
 * card hidden. load() fetches both values together, stores them in m_waiting and m_phase and calls
 * setState(); refresh() then turns them into text and visibility. Loads start at the first
 * showing, from the refresh area and after a pushed screen closes.
 */
#include "family/screens/track_c_hub_screen.h"

#include "core/json_read.h"
#include "core/tasks.h"
#include "family/track_c_api.h"
#include "kit/tile_page.h"
#include "kit/widgets.h"
#include "platform/ui/column.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_screens.h"

#include <QBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <tuple>

using namespace platform::ui;

namespace {

// Both the tile's title and the key by which the constructor finds that tile again for the badge.
// Sharing one constant keeps the two from drifting apart when the wording changes.
const QString kQuestions = QStringLiteral("Questions from family");

// The order here is the order on the screen. Each entry holds the address of a function that
// supplies the screen, not a screen, so the list itself creates none.
QList<TileEntry> hubTiles() {
    return {
        {QStringLiteral("question_answer"), kQuestions, QStringLiteral("Questions and old photos your family sent you"),
         &bequora_screens::familyPrompts},
        {QStringLiteral("groups"), QStringLiteral("Family quests"),
         QStringLiteral("Everyone shares a memory, then sees everyone else's"), &bequora_screens::groupActivities},
        {QStringLiteral("people_outline"), QStringLiteral("Connections"),
         QStringLiteral("Your share code and the people you're connected to"), &bequora_screens::memoriesConnections},
        {QStringLiteral("account_tree"), QStringLiteral("Family tree & shared stories"),
         QStringLiteral("Imported trees, matched relatives, the same day told by two people"),
         &bequora_screens::familyGraph},
        {QStringLiteral("photo_album"), QStringLiteral("Look back"),
         QStringLiteral("Your own stories, photos and voice, chosen from your timeline"), &bequora_screens::lookBack},
        {QStringLiteral("extension"), QStringLiteral("Memory game"),
         QStringLiteral("Questions from your own stories, answered in your own voice"), &bequora_screens::memoryGame},
        {QStringLiteral("favorite_border"), QStringLiteral("Family health history"),
         QStringLiteral("Health mentioned in your stories \u2014 not a diagnosis"), &bequora_screens::healthHistory},
        {QStringLiteral("monitor_heart"), QStringLiteral("Wellbeing"),
         QStringLiteral("Changes in your recordings, compared with your own \u2014 not a diagnosis"),
         &bequora_screens::wellbeing},
        {QStringLiteral("volunteer_activism"), QStringLiteral("People I care for"),
         QStringLiteral("For caregivers and family someone named"), &bequora_screens::caringFor},
        {QStringLiteral("tune"), QStringLiteral("Memory support settings"),
         QStringLiteral("Reminiscence, what changes if you can't decide, care wishes"),
         &bequora_screens::memorySettings},
    };
}

} // namespace

// Gives no value for 0 or less, which is how refresh() knows to hide the badge. There is no upper
// cap: 1 gives "1" and 120 gives "120".
std::optional<QString> TrackCHubScreen::badgeText(qsizetype waiting) {
    if (waiting < 1) return std::nullopt;
    return QString::number(waiting);
}

TrackCHubScreen::TrackCHubScreen(QWidget *parent) : Page(QStringLiteral("Family & memory"), parent) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("trackCHub"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);

    const ColorScheme &colors = Theme::current();
    auto *simpleCard = new Card(CardKind::Filled, content);
    simpleCard->setObjectName(QStringLiteral("simpleViewCard"));
    // Falls back to the primary colour when the theme sets no container colour, since an invalid
    // QColor would not give the intended background.
    const QColor surface = colors.primaryContainer.isValid() ? colors.primaryContainer : colors.primary;
    // The selector names this one card, so the style does not spread to the tile inside it. It has
    // to match the object name set above.
    simpleCard->setStyleSheet(
        QStringLiteral("QFrame#simpleViewCard { background: %1; border: none; }").arg(surface.name(QColor::HexArgb)));
    auto *simpleColumn = new QVBoxLayout(simpleCard);
    simpleColumn->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
    m_simple = new ListTile(QStringLiteral("view_agenda"), QStringLiteral("Simple view"),
                            QStringLiteral("Big buttons, one thing at a time"), simpleCard);
    m_simple->setObjectName(QStringLiteral("simpleView"));
    connect(m_simple, &ListTile::clicked, this, [this] { open(bequora_screens::supportedHome()); });
    simpleColumn->addWidget(m_simple);
    m_simpleCard = simpleCard;
    simpleCard->hide();
    column->addWidget(simpleCard);

    auto *tileBox = new QWidget(content);
    m_tiles = new QVBoxLayout(tileBox);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(Spacing::item);
    addTiles(m_tiles, hubTiles(), {.cards = true, .accentIcons = true}, [this](QWidget *screen) { open(screen); });
    column->addWidget(tileBox);
    column->addStretch(1);

    // The badge rides on the questions tile's chevron.
    m_badge = new QLabel;
    m_badge->setObjectName(QStringLiteral("waitingBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setMinimumWidth(20);
    m_badge->setStyleSheet(QStringLiteral("QLabel#waitingBadge { background: %1; color: %2; border-radius: 10px; "
                                          "padding: 1px 6px; font-size: 11px; font-weight: 600; }")
                               .arg(colors.error.name(QColor::HexArgb), colors.onError.name(QColor::HexArgb)));
    m_badge->hide();
    // Looks the tile up by title and takes its layout as a box. The badge is placed only if both
    // are found.
    if (ListTile *questions = findTile(tileBox, kQuestions)) {
        if (auto *row = qobject_cast<QBoxLayout *>(questions->layout())) {
            m_badge->setParent(questions);
            // Inserts before the last item, so the chevron stays at the end: in a row of three
            // items the badge takes index 2 and the chevron moves to 3.
            row->insertWidget(row->count() - 1, m_badge, 0, Qt::AlignVCenter);
        }
    }

    m_refresh = new RefreshArea(content);
    // The refresh area wants a task without a result, so this wrapper awaits load() and drops its
    // bool.
    m_refresh->setOnRefresh([this]() -> QCoro::Task<void> { co_await load(); });
    setBody(m_refresh);
    // The tiles need no data, so the page counts as loaded at once. This stands last because
    // refresh() uses the card and the badge made above.
    m_state.setLoaded();
}

TrackCHubScreen::~TrackCHubScreen() = default;

// Qt sends a show event each time the widget is shown again, for instance on the way back from
// another screen. m_started limits the load started here to the first one; later loads come from
// open() and the refresh area.
void TrackCHubScreen::showEvent(QShowEvent *event) {
    Page::showEvent(event);
    if (m_started) return;
    // Drawn first with no badge and no "Simple view"; the values follow.
    m_started = true;
    load(); // not awaited
}

QCoro::Task<bool> TrackCHubScreen::load() {
    return m_state.run(
        trackCApiProvider,
        [](TrackCApi &api) -> QCoro::Task<std::optional<std::tuple<JsonList, JsonMap>>> {
            // Both at once; a failure of either leaves both values as they were.
            QCoro::Task<JsonList> queue = api.promptQueue();
            // Both requests are created before anything is awaited, so they overlap; awaiting the
            // first before making the second would add their waiting times together.
            QCoro::Task<JsonMap> config = api.uiConfig();
            QCoro::Task<std::tuple<JsonList, JsonMap>> both = awaitAll(std::move(queue), std::move(config));
            try {
                std::tuple<JsonList, JsonMap> values = co_await both;
                co_return values;
            } catch (...) {
                // The failure becomes an empty result, so run() sees a normal end and has no error
                // to report. The step below then returns without a redraw.
                co_return std::nullopt;
            }
        },
        [this](const std::optional<std::tuple<JsonList, JsonMap>> &values) {
            if (!values) return;
            // Only the length of the queue is kept. Three waiting questions and a config without a
            // phase give 3 and "active", so the badge reads "3" and the card stays hidden.
            m_waiting = int(std::get<0>(*values).size());
            m_phase = textOr(std::get<1>(*values), QStringLiteral("phase"), QStringLiteral("active"));
            m_state.setState();
        });
}

// Whatever the closed screen returns is ignored; the values are simply read again, since any of
// these screens may have changed them.
void TrackCHubScreen::open(QWidget *screen) {
    m_state.after(push(this, screen), [this](const QVariant &) {
        load(); // not awaited
    });
}

ListTile *TrackCHubScreen::tile(const QString &title) const { return findTile(this, title); }

// isVisibleTo() asks whether the badge would show if this page did, so the answer is right even
// while the page itself is covered or not yet shown; isVisible() would then be false.
QLabel *TrackCHubScreen::badge() const { return m_badge->isVisibleTo(this) ? m_badge : nullptr; }

// Tests the card but returns the tile, because refresh() shows and hides the card and the tile
// only follows it.
ListTile *TrackCHubScreen::simpleViewTile() const { return m_simpleCard->isVisibleTo(this) ? m_simple : nullptr; }

// Derives both touches from the members alone, so repeating it changes nothing. Only the exact
// phase "supported" shows the card; any other value hides it.
void TrackCHubScreen::refresh() {
    m_simpleCard->setVisible(m_phase == QLatin1String("supported"));
    const std::optional<QString> badge = badgeText(m_waiting);
    m_badge->setText(badge.value_or(QString()));
    m_badge->setVisible(badge.has_value());
}
