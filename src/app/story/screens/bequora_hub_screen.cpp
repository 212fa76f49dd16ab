/*
 * Draws the hub from the one JSON profile in m_profile and runs the check-in, the reloads and the
 * ways into other screens. Creating the hub builds an empty list view once, then loads. A
 * successful load stores the profile, and the state's rebuild then refills the list in place, so
 * the scroll position and the focus have to be carried over by hand. Actions lead back to load(),
 * not to single widgets: nothing in the list is patched, it is made again from the profile.
 */
#include "story/screens/bequora_hub_screen.h"

#include "kit/tile_page.h"
#include "kit/widgets.h"
#include "platform/ui/buttons.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kCheckedIn = QStringLiteral("Checked in. Thank you \u2014 your bequora stays protected.");

// The check-in reply's "notice", when it holds a text.
std::optional<QString> noticeOf(const QJsonObject &reply) {
    // An empty text becomes no value, which lets checkin() fall back with value_or() and lets
    // load() stay silent.
    const QString notice = textOf(reply, QStringLiteral("notice"));
    if (notice.isEmpty()) return std::nullopt;
    return notice;
}

// One chapter: its label, its hint and how many stories it holds.
class ChapterTile : public CardButton {
    Q_OBJECT
public:
    explicit ChapterTile(const QJsonObject &chapter, QWidget *parent = nullptr)
        : CardButton(textOf(chapter, QStringLiteral("label")), parent) {
        const QString label = textOf(chapter, QStringLiteral("label"));
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(14, 14, 14, 14);
        box->setSpacing(6);
        auto *title = new ClampedLabel(label, 2, this);
        setTextStyle(title, TextStyle::TitleSmall, true);
        box->addWidget(title);
        auto *hint = new ClampedLabel(textOf(chapter, QStringLiteral("hint")), 3, this);
        setTextStyle(hint, TextStyle::BodySmall);
        setTextTone(hint, TextTone::Secondary);
        box->addWidget(hint);
        // The stretch takes the spare height, so title and hint stay at the top and the story
        // count sits at the bottom edge of the tile.
        box->addStretch(1);
        // A missing count is taken as 0 and gets no line; 1 reads "1 story" and 2 reads "2
        // stories".
        const qint64 count = wholeOr(chapter, QStringLiteral("story_count"), 0);
        if (count > 0) {
            auto *stories = plainLabel(QString::number(count) + QLatin1Char(' ') +
                                           (count == 1 ? QStringLiteral("story") : QStringLiteral("stories")),
                                       this);
            setTextStyle(stories, TextStyle::LabelSmall);
            setTextTone(stories, TextTone::Primary);
            box->addWidget(stories);
        }
    }
};

} // namespace

// ---- ChapterGrid

ChapterGrid::ChapterGrid(QWidget *parent) : QWidget(parent) {
    // The layout is given the rule itself, not a number, so the column count can follow the width;
    // columns() asks the layout for the result.
    m_layout = new ColumnGridLayout(&ChapterGrid::columnsFor, this, 12);
}

int ChapterGrid::columnsFor(int width) {
    // Both limits are exclusive and the wider one has to be tested first: 901 gives 4, 900 gives
    // 3, 561 gives 3 and 560 gives 2.
    if (width > 900) return 4;
    if (width > 560) return 3;
    return 2;
}

int ChapterGrid::columns() const { return m_layout->columns(); }

// ---- InterviewSetupSheet

InterviewSetupSheet::InterviewSetupSheet(const QJsonObject &chapter, QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(24, 16, 24, 24);
    box->setSpacing(12);

    auto *heading = plainLabel(textOf(chapter, QStringLiteral("label")), this);
    setTextStyle(heading, TextStyle::TitleLarge);
    box->addWidget(heading);
    auto *hint = plainLabel(textOf(chapter, QStringLiteral("hint")), this);
    setTextTone(hint, TextTone::Secondary);
    box->addWidget(hint);

    // The order of the segments matters: withHelper() compares the selected index with 1, the
    // second one added.
    m_choice = new SegmentedButton(this);
    m_choice->addSegment(QStringLiteral("On my own"), QStringLiteral("person"));
    m_choice->addSegment(QStringLiteral("With a helper"), QStringLiteral("people"));
    m_choice->setSelected(0);
    // Connected after setSelected(0), so that this first selection cannot reach refresh() while
    // m_helperPart is not yet set.
    connect(m_choice, &SegmentedButton::selectedChanged, this, [this] { refresh(); });
    box->addWidget(m_choice);

    m_helperPart = new QWidget(this);
    auto *helperBox = new QVBoxLayout(m_helperPart);
    helperBox->setContentsMargins(0, 0, 0, 0);
    helperBox->setSpacing(12);
    helperBox->addWidget(
        plainLabel(QStringLiteral("A family member reads the questions aloud and records the answers."), m_helperPart));
    m_helperName = new TextField(QStringLiteral("Helper's name"), {}, m_helperPart);
    m_helperName->setCapitalization(TextField::Capitalization::Words);
    helperBox->addWidget(m_helperName);
    box->addWidget(m_helperPart);

    auto *begin = makeButton(QStringLiteral("Begin"), ButtonKind::Filled, {}, this);
    begin->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(begin, &QPushButton::clicked, this, [this] {
        InterviewSetup setup;
        setup.assisted = withHelper();
        // The name counts whatever the choice: one typed before going back to "On my
        // own" is still given.
        const QString name = m_helperName->text().trimmed();
        // A name of blanks only is trimmed to nothing and leaves helperName without a value, as an
        // empty field does.
        if (!name.isEmpty()) setup.helperName = name;
        // The setup travels as a QVariant, which startChapter() unpacks; this relies on
        // InterviewSetup being declared as a metatype in the header.
        pop(this, QVariant::fromValue(setup));
    });
    box->addWidget(begin);
    // Sets the first visibility by hand, since no selection signal has arrived yet: segment 0 is
    // selected, so the helper part starts hidden.
    refresh();
}

bool InterviewSetupSheet::withHelper() const { return m_choice->selected() == 1; }

void InterviewSetupSheet::refresh() { m_helperPart->setVisible(withHelper()); }

// ---- BequoraHubScreen

BequoraHubScreen::BequoraHubScreen(QWidget *parent) : LoadingPage(QStringLiteral("Bequora \u2014 Calmera"), parent) {
    // The settings screen is made from the current profile, so the handler tests m_profile before
    // reading it, besides the button being disabled until a profile is there.
    m_settings = appBar()->addIconAction(QStringLiteral("tune"), QStringLiteral("Bequora settings"), [this] {
        if (m_profile) open(bequora_screens::settings(*m_profile));
    });
    m_settings->setEnabled(false);

    // The view has to exist before the first load: a loaded profile leads through rebuild() to
    // refreshContent(), which uses m_refresh and m_list.
    createContent();

    // The returned task is dropped on purpose: a QCoro task goes on running without its handle,
    // and the outcome reaches the screen through the state.
    load(true);
}

BequoraHubScreen::~BequoraHubScreen() = default;

// Runs the optional check-in and the profile request as one operation of the state. An exception
// from the check-in leaves before the profile is requested, so the load as a whole fails and "Try
// again" repeats both.
QCoro::Task<bool> BequoraHubScreen::load(bool checkin) {
    // The check-in's notice is shown while the profile is still being fetched; a hub
    // closed meanwhile fetches nothing more.
    auto notify = m_state.guarded([this](const std::optional<QString> &notice) {
        if (notice) showBequoraInfo(this, *notice);
    });
    return m_state.load(
        bequoraApiProvider,
        [checkin, notify](BequoraApi &api) mutable -> QCoro::Task<QJsonObject> {
            if (checkin) {
                const QJsonObject reply = co_await api.checkin();
                // A false result means that the hub is gone. The empty object is there only to
                // give the coroutine something to return.
                if (!notify(noticeOf(reply))) co_return QJsonObject();
            }
            co_return co_await api.profile();
        },
        [this](QJsonObject profile) { m_profile = std::move(profile); });
}

// The follow-up returns the task of load(false): the person has just been checked in, and
// load(true) would do it a second time.
QCoro::Task<bool> BequoraHubScreen::checkin() {
    return m_state.act(
        bequoraApiProvider, [](BequoraApi &api) { return api.checkin(); },
        [this](const QJsonObject &reply) {
            showBequoraInfo(this, noticeOf(reply).value_or(kCheckedIn));
            return load(false);
        });
}

// The value the screen closes with is not used. The callback starts the reload without waiting for
// it, so this task can end while the profile is still being fetched.
QCoro::Task<void> BequoraHubScreen::open(QWidget *screen) {
    // The hub reloads however the screen closes; the reload shows its own outcome.
    return m_state.after(platform::ui::push(this, screen), [this](const QVariant &) { load(false); });
}

// Shows the set-up sheet, then opens the interview through open(), so the hub reloads once the
// interview closes. The chapter is taken and captured by value because it is read again only after
// the sheet has closed, when the tile that started this may have been replaced.
QCoro::Task<void> BequoraHubScreen::startChapter(QJsonObject chapter) {
    return m_state.after(
        showBottomSheet(this, new InterviewSetupSheet(chapter)), [this, chapter](QVariant result) -> QCoro::Task<void> {
            // A sheet left without "Begin" gives no value; no interview is made and the hub does
            // not reload.
            if (!result.isValid() || !result.canConvert<InterviewSetup>()) co_return;
            const InterviewSetup setup = result.value<InterviewSetup>();
            const QString key = textOf(chapter, QStringLiteral("key"));
            const QString label = textOf(chapter, QStringLiteral("label"));
            const std::optional<QString> newInterview;
            QWidget *screen = bequora_screens::interview(key, label, setup.assisted, setup.helperName, newInterview);
            co_await open(screen);
        });
}

// Also runs when only the busy flag changed, and so redraws the check-in button too. Just a
// successful load assigns m_profile: after a failed reload the last profile is still there, the
// settings stay enabled and the list is drawn from it again.
void BequoraHubScreen::rebuild() {
    m_settings->setEnabled(m_profile.has_value());
    m_state.showIn(loadingBody());
    if (m_profile) refreshContent();
}

// Called once, from the constructor. The vertical layout set here is the one that fillContent()
// casts to and refills, so its type must not change on one side alone.
void BequoraHubScreen::createContent() {
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(0);
    // The two callbacks differ in the check-in: pull-to-refresh only fetches the profile, "Try
    // again" checks in first as on creation.
    m_refresh = setRefreshingContent(
        m_list, [this] { return load(false); }, [this] { return load(true); });
}

void BequoraHubScreen::refreshContent() {
    // The list is rebuilt in place: its scroll position and the focused control stay.
    // Focus waits on the scroll area while the old widgets go (so that it does not move
    // through the list and drag the view with it, or leave the page); the refresh area
    // puts the view back once the new list is laid out, and restoreFocus() gives the
    // focus to the new control of the same text once the new list is shown.
    m_refresh->holdScrollPosition();
    QScrollArea *scroll = m_refresh->scrollArea();
    QWidget *focused = QApplication::focusWidget();
    const bool focusInside = m_list->isAncestorOf(focused);
    if (auto *button = focusInside ? qobject_cast<QAbstractButton *>(focused) : nullptr)
        m_focusedButton = button->text();
    else if (focused && focused != scroll) m_focusedButton.clear(); // the user moved on
    // Has to come before fillContent(), which removes the widget that holds the focus.
    if (focusInside) scroll->setFocus(Qt::OtherFocusReason);

    fillContent();

    // After the new widgets' queued showing: a hidden widget cannot take the focus.
    if (!m_focusedButton.isEmpty()) QTimer::singleShot(0, this, [this] { restoreFocus(); });
}

// Runs from a queued timer, so two rebuilds in a row can queue it twice. The first run that
// succeeds clears the text, and the next one ends at the test below.
void BequoraHubScreen::restoreFocus() {
    if (m_focusedButton.isEmpty()) return;
    QScrollArea *scroll = m_refresh->scrollArea();
    QWidget *now = QApplication::focusWidget();
    if (now && now != scroll && !m_list->isAncestorOf(now)) {
        m_focusedButton.clear(); // the focus went elsewhere meanwhile: the user moved on
        return;
    }
    // The old button objects are gone, so the text is the only link to the new ones. If no visible
    // button has it, for example because a label changed, the text is kept for the next rebuild.
    // Of several buttons with one text, the first found is taken.
    for (auto *button : m_list->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->text() != m_focusedButton) continue;
        // A button that is disabled while its action runs ("I'm still here") gets the
        // focus back when a later rebuild shows it enabled.
        if (!button->isEnabled()) return;
        button->setFocus(Qt::OtherFocusReason);
        m_focusedButton.clear();
        return;
    }
}

// Needs a profile: m_profile is read without a test, which rebuild() makes before it calls
// refreshContent(). Widgets are appended after the clearing, so the order of the code is the order
// on the screen.
void BequoraHubScreen::fillContent() {
    const QJsonObject &p = *m_profile;
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(column);

    int accepted = 0;
    // Just a JSON true counts. Three stewards whose "accepted" is true, false and absent give 1.
    for (const QJsonValue &s : p.value(QStringLiteral("stewards")).toArray())
        if (s.toObject().value(QStringLiteral("accepted")) == QJsonValue(true)) ++accepted;
    const QJsonObject counts = p.value(QStringLiteral("message_counts")).toObject();
    // Without "message_counts" the object is empty and this becomes 0, which selects the
    // descriptive subtitle further down.
    const qint64 sealed = wholeOr(counts, QStringLiteral("sealed"), 0);

    // 1. The status card.
    column->addWidget(buildStatusCard(accepted));
    column->addSpacing(24);

    // 2. The chapters.
    auto *tell = sectionHeading(QStringLiteral("Tell your story"), {.style = TextStyle::TitleLarge});
    column->addWidget(tell);
    column->addSpacing(4);
    auto *pick = plainLabel(QStringLiteral("Pick a chapter. The interviewer asks one question at a time \u2014 "
                                           "answer by voice or typing."));
    setTextTone(pick, TextTone::Secondary);
    column->addWidget(pick);
    column->addSpacing(12);

    // 3. The chapter grid.
    m_grid = new ChapterGrid;
    for (const QJsonValue &value : p.value(QStringLiteral("chapters")).toArray()) {
        // An entry that is not an object is left out, where toObject() would turn it into an empty
        // chapter with a blank tile.
        if (!value.isObject()) continue;
        m_grid->layout()->addWidget(buildChapterTile(value.toObject()));
    }
    column->addWidget(m_grid);
    column->addSpacing(24);

    // 4. The action tiles.
    auto *yours = sectionHeading(QStringLiteral("Your bequora"), {.style = TextStyle::TitleLarge});
    column->addWidget(yours);
    column->addSpacing(8);

    // With nothing sealed the tile explains what messages are; with 3 it reads "3 sealed · opens
    // on your terms".
    const QString messagesSubtitle =
        sealed < 1 ? QStringLiteral("Letters, lessons, apologies \u2014 each opens when you choose")
                   : QString::number(sealed) + QStringLiteral(" sealed \u00b7 opens on your terms");
    const QString storiesSubtitle =
        QString::number(wholeOr(p, QStringLiteral("story_count"), 0)) + QStringLiteral(" recorded in your own words");
    // An absent or non-boolean "ask_enabled" counts as turned off. This changes the subtitle only:
    // the tile opens the same screen either way.
    const QString askSubtitle = p.value(QStringLiteral("ask_enabled")) == QJsonValue(true)
                                    ? QStringLiteral("Answers come only from what you recorded")
                                    : QStringLiteral("Turned off in settings");
    const QString stewardsSubtitle =
        QString::number(accepted) + QStringLiteral(" accepted \u00b7 they never see your messages");

    // The entries hold the addresses of functions, so filling the list creates none of these
    // screens. Entries without field names depend on the member order of TileEntry: icon, title,
    // subtitle, screen.
    const QList<TileEntry> tiles = {
        {QStringLiteral("photo_library"), QStringLiteral("Your take on photos & videos"),
         QStringLiteral("Upload a picture or clip and tell your family what was really happening"),
         &bequora_screens::mediaReflection},
        {QStringLiteral("mail_lock"), QStringLiteral("Messages for the people you love"), messagesSubtitle,
         &bequora_screens::messages},
        {QStringLiteral("menu_book"), QStringLiteral("Your stories"), storiesSubtitle, &bequora_screens::stories},
        {QStringLiteral("timeline"), QStringLiteral("Your life, in order"),
         QStringLiteral("Timeline, what's still missing, imports and phone interviews"), &bequora_screens::captureHub},
        {QStringLiteral("question_answer"), QStringLiteral("Preview what family can ask"), askSubtitle,
         &bequora_screens::ask},
        {QStringLiteral("shield"), QStringLiteral("Your stewards"), stewardsSubtitle, &bequora_screens::stewards},
        {QStringLiteral("key"), QStringLiteral("Keys, release & proof"),
         QStringLiteral("Seal with steward keys, plan releases, prove recordings are unaltered"),
         &bequora_screens::trackBHub},
        {QStringLiteral("groups"), QStringLiteral("Family & memory"),
         QStringLiteral("Questions from family, shared quests, your family tree, looking back"),
         &bequora_screens::trackCHub},
        {QStringLiteral("auto_awesome"), QStringLiteral("Smart interviews & tributes"),
         QStringLiteral("Questions that adapt to you, a tribute builder in your own words, sharing settings"),
         &bequora_screens::intelHub},
        // What the person does for others.
        {.icon = QStringLiteral("volunteer_activism"),
         .title = QStringLiteral("I'm a steward for someone"),
         .subtitle = QStringLiteral("Enter an invite code or look after a bequora you were trusted with"),
         .screen = &bequora_screens::stewardships,
         .startsGroup = true},
        {QStringLiteral("inbox"), QStringLiteral("Messages left for me"),
         QStringLiteral("Anything someone released to your email"), &bequora_screens::inbox},
    };
    // Tiles go through open() too, so coming back from any of them reloads the counts shown in the
    // subtitles.
    addTiles(column, tiles, {.accentIcons = true}, [this](QWidget *screen) { open(screen); });
    column->addStretch(1);
}

// Builds a new card from the profile and the busy flag. The status picks colours, icon and label;
// "protected" separately decides whether the steward line and the "Add stewards" button appear.
QWidget *BequoraHubScreen::buildStatusCard(int acceptedStewards) {
    const QJsonObject &p = *m_profile;
    const ColorScheme &c = Theme::current();
    const QJsonValue statusValue = p.value(QStringLiteral("status"));
    // A missing or non-string status is treated as "active", so the card is then calm and labelled
    // "Protected".
    const QString status = statusValue.isString() ? statusValue.toString() : QStringLiteral("active");
    // Any other key, including one that the label table lacks, gets the warning colours and icon.
    const bool calm = status == QStringLiteral("active") || status == QStringLiteral("paused");
    const bool isProtected = p.value(QStringLiteral("protected")) == QJsonValue(true);
    const QColor background = calm ? c.primaryContainer : c.errorContainer;
    const QColor foreground = calm ? c.onPrimaryContainer : c.onErrorContainer;

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("statusCard"));
    card->setProperty("look", calm ? QStringLiteral("calm") : QStringLiteral("warning"));
    // The rules name the card's object because QLabel is itself a QFrame: a bare QFrame selector
    // would also give the labels the background and the rounded corners. HexArgb keeps the alpha
    // of the theme colours.
    card->setStyleSheet(QStringLiteral("QFrame#statusCard { background: %1; border: none; border-radius: 12px; }"
                                       " QFrame#statusCard QLabel { color: %2; }")
                            .arg(background.name(QColor::HexArgb), foreground.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto *icon =
        new IconLabel(calm ? QStringLiteral("history_edu") : QStringLiteral("warning_amber"), 32, foreground, card);
    icon->setObjectName(QStringLiteral("statusIcon"));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    row->addLayout(texts, 1);

    auto *label = plainLabel(statusLabel(status), card);
    setTextStyle(label, TextStyle::TitleMedium, true);
    texts->addWidget(label);
    texts->addWidget(plainLabel(textOf(p, QStringLiteral("status_explanation")), card));
    if (!isProtected) {
        auto *line = plainLabel(
            acceptedStewards == 0
                ? QStringLiteral("Add at least two stewards \u2014 trusted people who confirm when it is time. "
                                 "Until then nothing can be released.")
                : QStringLiteral("One more steward needs to accept before your bequora is protected."),
            card);
        setTextStyle(line, TextStyle::Body, true);
        texts->addWidget(line);
    }

    auto *actions = new QWidget(card);
    auto *wrap = new WrapLayout(actions, 8, 8);
    wrap->setContentsMargins(0, 6, 0, 0);
    auto *still = new SpinnerIconButton(QStringLiteral("I'm still here"),
                                        platform::ui::icon(QStringLiteral("favorite"), c.onPrimary, 18), actions);
    setButtonKind(still, ButtonKind::Filled);
    // The button is new on each rebuild and knows nothing of a running check-in, so the busy look
    // is taken from the state each time.
    still->setBusy(m_state.isBusy());
    connect(still, &QPushButton::clicked, this, [this] { checkin(); }); // ignored while one runs
    wrap->addWidget(still);
    if (!isProtected) {
        auto *add = makeButton(QStringLiteral("Add stewards"), ButtonKind::Outlined, {}, actions);
        connect(add, &QPushButton::clicked, this, [this] { open(bequora_screens::stewards()); });
        wrap->addWidget(add);
    }
    // A key that is absent and a key that is null both mean no date to show, and the line is left
    // out.
    if (p.contains(QStringLiteral("last_checkin_at")) && !p.value(QStringLiteral("last_checkin_at")).isNull()) {
        auto *last = new QLabel(
            QStringLiteral("Last check-in ") + friendlyDate(p.value(QStringLiteral("last_checkin_at"))), actions);
        // QLabel guesses the format by default; plain text shows the date string literally even if
        // it looks like markup.
        last->setTextFormat(Qt::PlainText);
        setTextStyle(last, TextStyle::BodySmall);
        wrap->addWidget(last);
    }
    texts->addWidget(actions);
    return card;
}

QWidget *BequoraHubScreen::buildChapterTile(const QJsonObject &chapter) {
    auto *tile = new ChapterTile(chapter);
    // The lambda keeps its own copy of the chapter: the argument is a temporary of the loop in
    // fillContent() and is gone long before a tap.
    connect(tile, &QAbstractButton::clicked, this, [this, chapter] { startChapter(chapter); });
    return tile;
}

#include "bequora_hub_screen.moc"
