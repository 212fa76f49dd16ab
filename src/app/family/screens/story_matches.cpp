/*
 * Turns JSON about the user's stories into two views: a card comparing tellings of one time, and a
 * page of themes followed by public events. Requests go through a ScreenState, which takes the
 * request and the step to run with its result. The card builds its widgets once and later changes
 * only the direction of its first box; an answered difference ends in the callback that reloads
 * the owning screen. The page keeps what it read in member lists and rebuilds its theme cards and
 * event rows from them at each refresh, so a changed list shows only after a refresh.
 */
#include "family/screens/story_matches.h"

#include "core/json_read.h"
#include "family/family_tree.h"
#include "family/screens/family_views.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <memory>

using namespace platform::ui;
using namespace family_tree;

namespace {

// One gap for both directions of the pair: the space between the two tellings when stacked and
// when side by side.
constexpr int kColumnGap = 12;

// One telling: its heading, then its passages, each with the telling's label (the
// passage's own default without one).
QWidget *storyColumn(const QJsonObject &story, QWidget *parent) {
    auto *column = new QWidget(parent);
    column->setObjectName(QStringLiteral("storyColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Spacing::item);
    auto *heading = sectionHeading(storyHeading(story), {.style = TextStyle::TitleSmall}, column);
    heading->setObjectName(QStringLiteral("storyHeading"));
    layout->addWidget(heading);
    // Read once and handed to each passage of this telling. The optional stays empty when there is
    // no label, which is how PassageTile is told to use its own default.
    const std::optional<QString> label = optionalTextOf(story, QStringLiteral("label"));
    for (const QJsonObject &passage : objectsOf(story.value(QStringLiteral("passages"))))
        layout->addWidget(new PassageTile(passage, label, 1.0, column));
    // The stretch takes the spare height. In a row both columns are as tall as the longer one, and
    // without it the shorter telling's passages would be spread out instead of staying at the top.
    layout->addStretch(1);
    return column;
}

} // namespace

// ---------------------------------------------------------------------------
// MatchCard

MatchCard::MatchCard(QJsonObject match, ScreenState &screenState, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent), m_match(std::move(match)), m_onChanged(std::move(onChanged)), m_state(screenState) {
    setObjectName(QStringLiteral("matchCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(CardKind::Outlined, this);
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    column->setSpacing(Spacing::item);

    // The first two tellings share a box that turns from a column into a row; the
    // others always follow under it, so that no telling is left out at any width.
    const QList<QJsonObject> stories = objectsOf(m_match.value(QStringLiteral("stories")));
    // Starts stacked, in step with m_sideBySide = false, so the first arrange() on a narrow card
    // has nothing to change.
    m_pair = new QBoxLayout(QBoxLayout::TopToBottom);
    m_pair->setSpacing(kColumnGap);
    column->addLayout(m_pair);
    // With three tellings, indexes 0 and 1 go into the pair and index 2 goes straight into the
    // card's column below it. The equal stretch of 1 gives the two tellings the same claim on the
    // width when they form a row. m_columns keeps them all in order, since arrange() needs their
    // count.
    for (int i = 0; i < stories.size(); ++i) {
        QWidget *story = storyColumn(stories.at(i), card);
        m_columns << story;
        if (i < 2) m_pair->addWidget(story, 1);
        else column->addWidget(story);
    }

    auto *note = plainLabel(textOf(m_match, QStringLiteral("note")), card);
    note->setObjectName(QStringLiteral("matchNote"));
    setTextStyle(note, TextStyle::BodySmall);
    column->addWidget(note);

    // One inner card for each open difference; a match without any ends with the note.
    for (const QJsonObject &difference : openDifferences(m_match)) {
        auto *inner = new Card(CardKind::Filled, card);
        inner->setObjectName(QStringLiteral("differenceCard"));
        auto *rows = new QVBoxLayout(inner);
        rows->setContentsMargins(Spacing::group, Spacing::group, Spacing::group, Spacing::item);
        auto *line = new QHBoxLayout;
        line->setSpacing(Spacing::group);
        line->addWidget(new IconLabel(QStringLiteral("help_outline"), 24, {}, inner), 0, Qt::AlignTop);
        line->addWidget(plainLabel(textOf(difference, QStringLiteral("question")), inner), 1);
        rows->addLayout(line);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        // Copied into both click handlers, because they run long after this loop's `difference` is
        // gone. The handlers also drop the task they get back, so a click does not wait for the
        // request.
        const QString id = idText(difference.value(QStringLiteral("id")));
        auto *add = makeButton(QStringLiteral("Add something"), ButtonKind::Text, {}, inner);
        connect(add, &QPushButton::clicked, this, [this, id] { clarify(id); });
        buttons->addWidget(add);
        auto *leave = makeButton(QStringLiteral("Leave it"), ButtonKind::Text, {}, inner);
        connect(leave, &QPushButton::clicked, this, [this, id] { dismiss(id); });
        buttons->addWidget(leave);
        rows->addLayout(buttons);
        column->addWidget(inner);
    }
    // Must come after the loop over the tellings: arrange() decides by the size of m_columns and
    // turns m_pair, so both have to be ready.
    arrange();
}

MatchCard::~MatchCard() = default;

void MatchCard::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange();
}

// Chooses the direction from the card's present width and the number of tellings. It runs at every
// resize, so it returns early when flag and direction already agree with the choice; otherwise
// each small change of width would set the direction, and so lay the card out, again.
void MatchCard::arrange() {
    const bool wide = sideBySide(width(), m_columns.size());
    if (wide == m_sideBySide && m_pair->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_sideBySide = wide;
    m_pair->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// What follows the dialog and the requests touches the screen's state and its reload,
// never the card: a reload may have replaced the card meanwhile.
QCoro::Task<void> MatchCard::clarify(QString differenceId) {
    // A plain reference to the screen's state, so that the step below can capture it without
    // `this`. Capturing `&state` binds to the state object itself, not to this local name, and so
    // stays valid after the function returned, for as long as the screen's state lives. onChanged
    // is copied for the same reason.
    ScreenState &state = m_state;
    return state.after(
        askText(this, QStringLiteral("Add to your account"),
                QStringLiteral("In your own words \u2014 saved as a new note, your story stays as it is"), {}, 4,
                QStringLiteral("Save")),
        [&state, differenceId, onChanged = m_onChanged](std::optional<QString> text) {
            // A dialog left without an answer gives no value; that and an empty text both end
            // here, with no request and no reload.
            if (!text || text->isEmpty()) return;
            state.run(
                trackCApiProvider,
                [differenceId, text = *text](TrackCApi &api) { return api.clarifyDifference(differenceId, text); },
                [onChanged](const JsonMap &) { onChanged(); }); // not awaited
        });
}

// Captures the id and a copy of m_onChanged, not the card, because the reload it starts may
// replace this very card. The request's own task is returned, so a caller can await its outcome,
// whereas clarify() gives no result back.
QCoro::Task<bool> MatchCard::dismiss(QString differenceId) {
    return m_state.run(
        trackCApiProvider, [differenceId](TrackCApi &api) { return api.dismissDifference(differenceId); },
        [onChanged = m_onChanged](const JsonMap &) { onChanged(); });
}

// ---------------------------------------------------------------------------
// ThemesScreen

// What one load read, up to its first failure (kept with it, thrown when stored).
struct ThemesScreen::Loaded {
    // An empty optional means the load never got that far, which differs from an empty list: the
    // first keeps what the screen already holds, the second replaces it with nothing.
    std::optional<JsonList> themes;
    std::optional<QList<QJsonObject>> items;
    std::exception_ptr failure;
};

ThemesScreen::ThemesScreen(QWidget *parent) : LoadingPage(QStringLiteral("Themes and times"), parent) {
    m_state.showsHeldFromStart();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("themes"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);
    m_find = makeButton(QStringLiteral("Find themes in my stories"), ButtonKind::Tonal, QStringLiteral("auto_awesome"),
                        content);
    m_find->setObjectName(QStringLiteral("findThemes"));
    connect(m_find, &QPushButton::clicked, this, [this] { find(); });
    column->addWidget(m_find, 0, Qt::AlignLeft);
    // Themes and events each get a box of their own, so refreshContent() can empty one column
    // without touching the other or the button above them.
    auto *themesBox = new QWidget(content);
    m_themesColumn = new QVBoxLayout(themesBox);
    m_themesColumn->setContentsMargins(0, 0, 0, 0);
    m_themesColumn->setSpacing(Spacing::item);
    column->addWidget(themesBox);
    auto *contextBox = new QWidget(content);
    m_contextColumn = new QVBoxLayout(contextBox);
    m_contextColumn->setContentsMargins(0, 0, 0, 0);
    m_contextColumn->setSpacing(Spacing::tight);
    column->addWidget(contextBox);
    column->addStretch(1);
    // The same load() serves later reloads through this callback. The first one starts only now,
    // because refreshContent() uses the button and both columns made above.
    setContent(scrollingColumn(content), [this] { return load(); });
    load();
}

ThemesScreen::~ThemesScreen() = default;

// Splits a load into reading and storing, joined by one shared Loaded. The reading step catches
// its own failure and finishes normally, so that the storing step still runs and can keep the part
// that arrived. If themes() returns four themes and historicalContext() throws, m_themes gets the
// four, m_items stays as it was, and the failure is thrown after that.
QCoro::Task<bool> ThemesScreen::load() {
    auto got = std::make_shared<Loaded>();
    return m_state.load(
        trackCApiProvider,
        [got](TrackCApi &api) -> QCoro::Task<bool> {
            // The themes, then the events; the first failure ends the load, and the
            // themes read before it are still shown.
            try {
                got->themes = co_await api.themes();
                const JsonMap context = co_await api.historicalContext();
                got->items = objectsOf(context.value(QStringLiteral("items")));
            } catch (...) {
                got->failure = std::current_exception();
            }
            co_return true;
        },
        [this, got](bool) {
            // Both lists are stored before the rethrow; throwing first would lose the themes that
            // were read.
            if (got->themes) m_themes = *got->themes;
            if (got->items) m_items = *got->items;
            if (got->failure) std::rethrow_exception(got->failure); // the load's failure
        });
}

// Runs one search at a time: a call made while m_finding is set sends nothing and returns a
// skipped task. The flag is set before setState(), so that the redraw already shows the button
// disabled with its reading text. The themes returned replace m_themes directly, without a reload,
// and the events are left alone. The last callback clears the flag and redraws.
QCoro::Task<bool> ThemesScreen::find() {
    if (m_finding) return ScreenState::skipped();
    m_finding = true;
    m_state.setState();
    return m_state.run(
        trackCApiProvider, [](TrackCApi &api) { return api.extractThemes(); },
        [this](JsonList themes) { m_themes = std::move(themes); },
        [this] {
            m_finding = false;
            m_state.setState();
        });
}

// An argument without a value stands for a part the caller does not change: the confirm and reject
// buttons pass only a status, rename() only a name.
QCoro::Task<bool> ThemesScreen::update(QString themeId, std::optional<QString> name, std::optional<QString> status) {
    return m_state.run(
        trackCApiProvider, [themeId, name, status](TrackCApi &api) { return api.updateTheme(themeId, name, status); },
        [this](const JsonMap &) { load(); }); // not awaited
}

// Hands the present name to the dialog and sends the answer through update(). No value or an empty
// name ends it without a request. The new name is not written into m_themes here; it appears with
// the reload that follows a successful update.
QCoro::Task<void> ThemesScreen::rename(QJsonObject theme) {
    const QString id = idText(theme.value(QStringLiteral("id")));
    return m_state.after(askText(this, QStringLiteral("Call it\u2026"), {}, textOf(theme, QStringLiteral("name")), 1,
                                 QStringLiteral("Save")),
                         [this, id](std::optional<QString> name) {
                             if (!name || name->isEmpty()) return;
                             update(id, *name, std::nullopt); // not awaited
                         });
}

QWidget *ThemesScreen::themeCard(const QJsonObject &theme, QWidget *parent) {
    auto *card = new Card(CardKind::Outlined, parent);
    card->setObjectName(QStringLiteral("themeCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::item);
    column->setSpacing(Spacing::item);
    auto *header = new QHBoxLayout;
    header->setSpacing(Spacing::item);
    auto *name = plainLabel(textOf(theme, QStringLiteral("name")), card);
    name->setObjectName(QStringLiteral("themeName"));
    setTextStyle(name, TextStyle::TitleMedium);
    header->addWidget(name, 1);
    auto *tag = new QLabel(themeTag(theme), card);
    tag->setObjectName(QStringLiteral("themeTag"));
    // The tag is built from service data, so it is shown literally; QLabel's automatic format
    // could otherwise take markup in it for rich text.
    tag->setTextFormat(Qt::PlainText);
    setTextStyle(tag, TextStyle::LabelSmall);
    setTextTone(tag, TextTone::Primary);
    header->addWidget(tag, 0, Qt::AlignVCenter);
    column->addLayout(header);
    const QList<QJsonObject> passages = objectsOf(theme.value(QStringLiteral("passages")));
    // Shows the first three at most: of five passages, indexes 0, 1 and 2. The empty label leaves
    // each tile its own default.
    for (int i = 0; i < passages.size() && i < 3; ++i)
        column->addWidget(new PassageTile(passages.at(i), {}, 1.0, card));
    const QString id = idText(theme.value(QStringLiteral("id")));
    // Only the exact status "proposed" brings the three buttons. Any other status that
    // shownThemes() lets through gets the "Confirmed" mark, so a new status would need its own
    // branch here.
    if (textOf(theme, QStringLiteral("status")) == QLatin1String("proposed")) {
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(Spacing::item);
        auto *yes = makeButton(QStringLiteral("Yes, that's me"), ButtonKind::Text, {}, card);
        connect(yes, &QPushButton::clicked, this,
                [this, id] { update(id, std::nullopt, QStringLiteral("confirmed")); });
        buttons->addWidget(yes);
        auto *renameButton = makeButton(QStringLiteral("Rename"), ButtonKind::Text, {}, card);
        // Takes the whole theme, since rename() needs both its id and its present name. The copy
        // is cheap because QJsonObject shares its data.
        connect(renameButton, &QPushButton::clicked, this, [this, theme] { rename(theme); });
        buttons->addWidget(renameButton);
        auto *no = makeButton(QStringLiteral("Not really"), ButtonKind::Text, {}, card);
        connect(no, &QPushButton::clicked, this, [this, id] { update(id, std::nullopt, QStringLiteral("rejected")); });
        buttons->addWidget(no);
        buttons->addStretch(1);
        column->addLayout(buttons);
    } else {
        auto *confirmed = new QLabel(QStringLiteral("Confirmed"), card);
        confirmed->setObjectName(QStringLiteral("themeConfirmed"));
        setTextStyle(confirmed, TextStyle::LabelSmall);
        setTextTone(confirmed, TextTone::Secondary);
        column->addWidget(confirmed);
    }
    return card;
}

// Redraws everything that depends on state. The button is updated in place; the two columns are
// emptied and filled again, so pointers to theme cards or event rows must not be kept across a
// refresh.
void ThemesScreen::refreshContent() {
    m_find->setText(m_finding ? QStringLiteral("Reading your stories\u2026")
                              : QStringLiteral("Find themes in my stories"));
    m_find->setEnabled(!m_finding);

    clearLayout(m_themesColumn);
    QWidget *themesBox = m_themesColumn->parentWidget();
    for (const QJsonObject &theme : shownThemes(m_themes)) m_themesColumn->addWidget(themeCard(theme, themesBox));

    clearLayout(m_contextColumn);
    QWidget *contextBox = m_contextColumn->parentWidget();
    // Without events the whole box is hidden and the heading and source line are not built.
    // Visibility is set on both paths, so the box comes back once a later load brings events.
    contextBox->setVisible(!m_items.isEmpty());
    if (m_items.isEmpty()) return;
    // Added anew at each refresh, like the rows below, which is why the column has to be emptied
    // first.
    m_contextColumn->addSpacing(Spacing::page);
    m_contextColumn->addWidget(sectionHeading(QStringLiteral("Meanwhile, in the world"), {}, contextBox));
    auto *source =
        plainLabel(QStringLiteral("From public historical records \u2014 not part of anyone's story."), contextBox);
    setTextStyle(source, TextStyle::BodySmall);
    setTextTone(source, TextTone::Secondary);
    m_contextColumn->addWidget(source);
    for (const QJsonObject &item : std::as_const(m_items)) {
        // Made once per story and repeated under each of its events: a story with two entries
        // gives two rows with the same "Beside:" line, one with no entries gives no row.
        const QString beside = QStringLiteral("Beside: ") + asSent(item.value(QStringLiteral("story_title")));
        for (const QJsonObject &entry : objectsOf(item.value(QStringLiteral("context")))) {
            auto *row = new QWidget(contextBox);
            row->setObjectName(QStringLiteral("contextRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
            line->setSpacing(Spacing::page);
            auto *year = new QLabel(asSent(entry.value(QStringLiteral("year"))), row);
            year->setObjectName(QStringLiteral("contextYear"));
            year->setTextFormat(Qt::PlainText);
            // A shared minimum width lets the titles start at the same place even when a year is
            // short or blank.
            year->setMinimumWidth(40);
            line->addWidget(year, 0, Qt::AlignVCenter);
            line->addLayout(titleAndSubtitle(asSent(entry.value(QStringLiteral("title"))), beside, row), 1);
            m_contextColumn->addWidget(row);
        }
    }
}
