/*
 * Shows the person's moments grouped by decade, with a card for open ordering questions and a
 * strip of matching photos above them. load() fetches three lists together, reduces them to a
 * Loaded value and stores it in m_events, m_media and m_pending, from which refreshContent() draws
 * the page. The chip for imported records changes just m_showImported and asks for a redraw of the
 * data already held. Screens opened from here go through open(), which loads again on return.
 */
#include "life/screens/timeline_screen.h"

#include "core/tasks.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/bequora_screens.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

using namespace platform::ui;

namespace {

// The three lists of one load.
struct Loaded {
    QList<QJsonObject> events;
    // At most five entries, all of kind "overlap"; load() does the filtering.
    QList<QJsonObject> media;
    // Just the number of open questions is kept, since the page shows a count and leaves the
    // questions to another screen.
    int pending = 0;
};

// A missing or null class counts as testimony, so such an event is labelled "Your words" and
// included in the count of own moments.
QString provenanceOf(const QJsonObject &event) {
    const QJsonValue v = event.value(QStringLiteral("provenance_class"));
    return v.isUndefined() || v.isNull() ? QStringLiteral("testimony") : v.toString();
}

// byDecade() compares the raw field instead. Both agree on an event without a class: it reads as
// testimony here and differs from "external" there.
bool isImported(const QJsonObject &event) { return provenanceOf(event) == QLatin1String("external"); }

// A class not listed here is shown under its raw name, so an event of a new kind still gets a last
// part in its subtitle.
QString timelineProvenanceLabel(const QString &provenance) {
    if (provenance == QLatin1String("testimony")) return QStringLiteral("Your words");
    if (provenance == QLatin1String("subject_authored")) return QStringLiteral("Your writing");
    if (provenance == QLatin1String("external")) return QStringLiteral("Imported record");
    return provenance;
}

} // namespace

TimelineScreen::TimelineScreen(QWidget *parent) : LoadingPage(QStringLiteral("Your life timeline"), parent) {
    appBar()->addIconAction(QStringLiteral("donut_large"), QStringLiteral("What's missing"),
                            [this] { open(bequora_screens::coverage()); });
    m_state.showsHeldFromStart(); // after the first load: the moments held, or the empty timeline
    // Has to precede load(), because refreshContent() uses m_refresh and the layouts that
    // createContent() makes.
    m_refresh = setRefreshingContent(createContent(), [this] { return load(); });
    load();
}

TimelineScreen::~TimelineScreen() = default;

// Rounds down to the start of the decade: 1947 has remainder 7 and gives "1940s", 2000 has
// remainder 0 and gives "2000s". A missing or null year gives "Undated", which byDecade() then
// treats as a group like the others.
QString TimelineScreen::decadeLabel(const QJsonValue &yearStart) {
    if (yearStart.isUndefined() || yearStart.isNull()) return QStringLiteral("Undated");
    const qint64 year = qint64(yearStart.toDouble());
    // In C++ the remainder takes the sign of the year, so 10 is added and the remainder taken
    // again. For -5 this gives 5 and the decade -10, still rounding down; for 1947 it changes
    // nothing.
    const qint64 remainder = ((year % 10) + 10) % 10;
    return QString::number(year - remainder) + QLatin1Char('s');
}

// Nothing is sorted: groups stand in the order in which their decade first turns up, and events
// keep their order within a group. The years 1952, 1947, 1958 give "1950s" with 1952 and 1958,
// then "1940s" with 1947.
TimelineScreen::DecadeGroups TimelineScreen::byDecade(const QList<QJsonObject> &events, bool showImported) {
    DecadeGroups groups;
    for (const QJsonObject &event : events) {
        // Skipped before the group is looked up, so a decade made up of imported records alone
        // gets no heading while they are switched off.
        if (!showImported && event.value(QStringLiteral("provenance_class")) == QJsonValue(QStringLiteral("external")))
            continue;
        const QString label = decadeLabel(event.value(QStringLiteral("year_start")));
        // A search through the list keeps the order of arrival, which a map sorted by label would
        // lose.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == label; });
        if (it == groups.end()) {
            groups.append({label, {event}});
        } else {
            it->second.append(event);
        }
    }
    return groups;
}

// Without a start year the result is empty, even if an end year was sent. 1950 with end 1953 gives
// "1950–1953"; an end that is missing, null or equal to the start gives "1950".
QString TimelineScreen::yearsOf(const QJsonObject &event) {
    const QJsonValue start = event.value(QStringLiteral("year_start"));
    if (start.isUndefined() || start.isNull()) return {};
    const QJsonValue end = event.value(QStringLiteral("year_end"));
    const QString from = asSent(start);
    if (end.isUndefined() || end.isNull() || end == start) return from;
    return from + QStringLiteral("\u2013") + asSent(end);
}

// Joins years, place, people and provenance in that order and leaves out the parts that have no
// value. An event from 1947 with two people and no place has three parts: the year, both names
// separated by a comma, and the provenance label.
QString TimelineScreen::subtitleOf(const QJsonObject &event) {
    QStringList parts;
    const QString years = yearsOf(event);
    if (!years.isEmpty()) parts << years;
    const QJsonValue label = event.value(QStringLiteral("place_label"));
    // The place label is preferred, and the plain place is used when the label is missing or null.
    const QJsonValue place = label.isUndefined() || label.isNull() ? event.value(QStringLiteral("place")) : label;
    if (!place.isUndefined() && !place.isNull()) parts << asSent(place);
    QStringList people;
    for (const QJsonValue &p : event.value(QStringLiteral("people")).toArray()) people << asSent(p);
    if (!people.isEmpty()) parts << people.join(QStringLiteral(", "));
    parts << timelineProvenanceLabel(provenanceOf(event));
    return parts.join(kSep);
}

QCoro::Task<bool> TimelineScreen::load() {
    // The coroutine lambda in this call captures nothing on purpose-relevant grounds of lifetime:
    // captures live in the lambda object, which may be gone when the coroutine resumes after an
    // await.
    return m_state.load(
        trackAApiProvider,
        [](TrackAApi &api) -> QCoro::Task<Loaded> {
            // All three are on their way before any is awaited; all are awaited, then the
            // first failure counts and nothing of the load is held.
            QCoro::Task<JsonList> events = api.timeline();
            QCoro::Task<JsonList> media = api.mediaChanges();
            QCoro::Task<JsonList> pending = api.reconciliations();
            QCoro::Task<std::tuple<JsonList, JsonList, JsonList>> all =
                awaitAll(std::move(events), std::move(media), std::move(pending));
            std::tuple<JsonList, JsonList, JsonList> lists = co_await all;
            Loaded loaded;
            loaded.events = std::move(std::get<0>(lists));
            for (const QJsonObject &change : std::get<1>(lists)) {
                // The limit applies to the overlaps found and not to the entries looked at, so
                // changes of other kinds at the front do not use up places.
                if (loaded.media.size() == 5) break;
                if (change.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("overlap")))
                    loaded.media << change;
            }
            loaded.pending = int(std::get<2>(lists).size());
            co_return loaded;
        },
        [this](Loaded loaded) {
            // The three fields are replaced together from one finished load, so the page does not
            // mix the moments of one load with the photos or questions of another.
            m_events = std::move(loaded.events);
            m_media = std::move(loaded.media);
            m_pending = loaded.pending;
        });
}

// Loads again whatever the opened screen returns, because answers given there can change the
// questions and the moments shown here.
QCoro::Task<void> TimelineScreen::open(QWidget *screen) {
    return m_state.after(platform::ui::push(this, screen), [this](const QVariant &) { load(); }); // not awaited
}

// Redraws the content at every call, without a check for new data, since m_showImported can change
// the page as well as a load can.
void TimelineScreen::rebuild() {
    m_state.showIn(loadingBody());
    refreshContent();
}

// Builds the fixed frame once: m_top for the card and the photos, the count row, m_groups for the
// empty notice and m_rows for the decades. refreshContent() replaces what is inside them, while
// the count row and its chip stay and keep their state.
QWidget *TimelineScreen::createContent() {
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(8);
    m_top = new QVBoxLayout;
    m_top->setSpacing(8);
    column->addLayout(m_top);

    m_countRow = new QWidget(m_list);
    auto *row = new QHBoxLayout(m_countRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_count = plainLabel(QString(), m_countRow);
    m_count->setObjectName(QStringLiteral("momentCount"));
    setTextStyle(m_count, TextStyle::TitleMedium);
    row->addWidget(m_count, 1);
    m_chip = makeButton(QStringLiteral("Imported records"), ButtonKind::Outlined, {}, m_countRow);
    m_chip->setObjectName(QStringLiteral("importedChip"));
    m_chip->setCheckable(true);
    // Set before the signal is connected, so the starting value does not trigger a redraw while
    // the page is still being built.
    m_chip->setChecked(m_showImported);
    connect(m_chip, &QPushButton::toggled, this, [this](bool on) {
        m_showImported = on;
        m_state.setState(); // redrawn, not reloaded
    });
    row->addWidget(m_chip);
    column->addWidget(m_countRow);

    m_groups = new QVBoxLayout;
    m_groups->setSpacing(8);
    column->addLayout(m_groups);
    m_rows = new RowList(m_list);
    m_rows->setMargins({0, Spacing::page, 0, 0}); // room above the first decade
    column->addWidget(m_rows);
    column->addStretch(1);
    return m_list;
}

void TimelineScreen::refreshContent() {
    // Called before anything is removed or added, while the content still has its former height.
    m_refresh->holdScrollPosition();
    clearLayout(m_top);
    if (m_pending > 0) m_top->addWidget(buildQuestionsCard());
    if (!m_media.isEmpty()) {
        auto *heading =
            sectionHeading(QStringLiteral("Photos that now fit your story"), {.style = TextStyle::TitleSmall}, m_list);
        m_top->addWidget(heading);
        m_top->addWidget(buildMediaStrip());
    }

    // Counts over all of m_events and not over the filtered groups, so pressing the chip leaves
    // the number alone. Three spoken, one written and two imported events give 4.
    int ownWords = 0;
    for (const QJsonObject &event : m_events)
        if (!isImported(event)) ++ownWords;
    m_count->setText(QStringLiteral("%1 moments in your words").arg(ownWords));
    m_chip->setIcon(m_showImported ? icon(QStringLiteral("check")) : QIcon());

    clearLayout(m_groups);
    const DecadeGroups groups = byDecade(m_events, m_showImported);
    // Also reached when there are events but all of them are imported and the chip is off. The
    // rows are emptied and hidden, and the notice goes into m_groups, which is cleared at the
    // start of the next redraw.
    if (groups.isEmpty()) {
        m_rows->setRows({});
        m_rows->hide();
        m_groups->addSpacing(48);
        m_groups->addWidget(
            new BequoraEmpty(QStringLiteral("timeline"), QStringLiteral("Your timeline starts with a story"),
                             QStringLiteral("Every story you record adds dated, placed moments here.")));
        return;
    }
    const ColorScheme &c = Theme::current();
    QList<ListRow> rows;
    // One row per event and one heading per decade is the upper bound; hidden imported events just
    // leave some of it unused.
    rows.reserve(m_events.size() + groups.size());
    // A gap belongs to the row above it, so the wider one is set on the last row of the previous
    // decade once the next decade begins. The first heading has no row above and gets its room
    // from the margin set in createContent().
    for (const auto &[label, events] : groups) {
        // Each decade stands apart from the one above it.
        if (!rows.isEmpty()) rows.last().gapAfter = Spacing::item + Spacing::page;
        rows << ListRow{.kind = ListRow::Kind::Heading,
                        .title = label,
                        .titleColor = c.primary,
                        .headingStyle = TextStyle::TitleSmall,
                        .name = QStringLiteral("decadeHeading"),
                        .gapAfter = Spacing::item + Spacing::tight};
        for (const QJsonObject &event : events) rows << eventRow(event);
    }
    m_rows->setRows(std::move(rows));
    // Undoes the hide() of an earlier pass that had no groups.
    m_rows->show();
}

// Built when m_pending is above 0, so the title needs a singular and a plural form but none for
// zero.
QWidget *TimelineScreen::buildQuestionsCard() {
    const ColorScheme &c = Theme::current();
    auto *card = new Card(CardKind::Filled);
    card->setObjectName(QStringLiteral("questionsCard"));
    // The selector must match the object name above; it keeps the background and the rounded
    // corners off the widgets inside the card.
    card->setStyleSheet(QStringLiteral("QFrame#questionsCard { background: %1; border: none; border-radius: 12px; }")
                            .arg(c.tertiaryContainer.name(QColor::HexArgb)));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(0, 4, 0, 4);
    const QString title = m_pending == 1 ? QStringLiteral("One question to help get the order right")
                                         : QStringLiteral("%1 questions to help get the order right").arg(m_pending);
    auto *tile = new ListTile(QStringLiteral("help_outline"), title,
                              QStringLiteral("A few things you told us don't quite line up. Nothing you said has "
                                             "been changed."),
                              card);
    tile->setChevron(true);
    connect(tile, &ListTile::clicked, this, [this] { open(bequora_screens::reconcile()); });
    box->addWidget(tile);
    return card;
}

// Puts the photos side by side in an area that scrolls sideways. Five items of 150 with four gaps
// of 8 need 782 in width, more than a narrow window offers.
QWidget *TimelineScreen::buildMediaStrip() {
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const QJsonObject &change : m_media) {
        const QJsonObject media = change.value(QStringLiteral("media")).toObject();
        auto *item = new QWidget(strip);
        item->setObjectName(QStringLiteral("overlapItem"));
        item->setFixedWidth(150);
        auto *column = new QVBoxLayout(item);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(
            new BequoraMediaView(textOf(media, QStringLiteral("url")), textOf(media, QStringLiteral("kind")), 80));
        // The caption is the title of the first matching event; further events are not mentioned,
        // and a change without events gets an empty caption.
        const QJsonArray events = change.value(QStringLiteral("events")).toArray();
        const QString caption =
            events.isEmpty() ? QString() : textOf(events.first().toObject(), QStringLiteral("title"));
        auto *label = new ClampedLabel(caption, 2, item);
        label->setObjectName(QStringLiteral("overlapCaption"));
        setTextStyle(label, TextStyle::BodySmall);
        column->addWidget(label);
        // Keeps picture and caption at the top of the item when the strip is taller than the two
        // together.
        column->addStretch(1);
        row->addWidget(item);
    }
    row->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("overlapStrip"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedHeight(120);
    // The scroll area takes ownership of the strip, which was created without a parent, and
    // deletes it along with itself.
    scroll->setWidget(strip);
    return scroll;
}

// Gives imported records a muted look, with an outline-coloured icon, greyer title and
// half-transparent surface, so that they stand back behind the person's own moments.
ListRow TimelineScreen::eventRow(const QJsonObject &event) {
    const ColorScheme &c = Theme::current();
    const QString provenance = provenanceOf(event);
    const bool imported = provenance == QLatin1String("external");
    QColor importedSurface = c.surfaceContainerHighest;
    importedSurface.setAlpha(120);
    // Classes other than the two tested here, unknown ones included, fall through to the voice
    // icon.
    const QString iconName = imported                                          ? QStringLiteral("cloud_download")
                             : provenance == QLatin1String("subject_authored") ? QStringLiteral("edit_note")
                                                                               : QStringLiteral("record_voice_over");
    // Designated initialisers must follow the order in which ListRow declares its fields, so a new
    // one has to be put in at its proper place.
    return ListRow{.kind = ListRow::Kind::FilledCard,
                   .tappable = false,
                   .icon = iconName,
                   .iconColor = imported ? c.outline : c.primary,
                   .title = textOf(event, QStringLiteral("title")),
                   .titleColor = imported ? c.onSurfaceVariant : QColor(),
                   .surface = imported ? importedSurface : c.surfaceContainerLow,
                   .subtitle = subtitleOf(event),
                   .name = QStringLiteral("eventTile")};
}
