/*
 * Lists the memories held by memoryListProvider and leads to the pages for adding, reading and
 * looking back. The watch set in the constructor stores each new list in m_memories, and rebuild()
 * and refreshContent() draw it: either the empty view or the header cards with one row per memory.
 * Search, filter and refresh do not touch the rows themselves; they ask the list's notifier, and
 * the result comes back through the watch. m_filter remembers the chosen type for the next
 * refresh.
 */
#include "memories/screens/memory_feed_screen.h"

#include "core/local_storage.h"
#include "kit/empty_view.h"
#include "kit/widgets.h"
#include "memories/memory_list.h"
#include "memories/mood_scale.h"
#include "memories/screens/memory_card.h"
#include "memories/screens/memory_detail_screen.h"
#include "memories/screens/mood_analytics_screen.h"
#include "memories/screens/new_memory_screen.h"
#include "memories/screens/on_this_day_screen.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kFeedEmptyTitle = QStringLiteral("Your story starts here");
const QString kNoMemoriesText =
    QStringLiteral("Capture a text memory, voice note, photo, or video to begin preserving your life story.");
// Room under the last card, so that the floating button never covers it.
constexpr int kRoomUnderLastCard = 80;

// A header card: an icon beside a short text (13 pt, semi-bold, one line).
CardButton *headerCard(const QString &name, const QString &icon, const QColor &iconColor, QLabel *&text,
                       const QColor &surface) {
    auto *card = new CardButton(QString());
    card->setObjectName(name);
    // One line of text: the card's height does not follow its width.
    QSizePolicy policy = card->sizePolicy();
    // With height-for-width on, the layouts would ask for a height at each width; off, the size
    // hint alone counts, which refreshContent() relies on for the header's height.
    policy.setHeightForWidth(false);
    card->setSizePolicy(policy);
    // An invalid colour, as the streak card passes, keeps the card's usual background. HexArgb
    // keeps the colour's transparency, which the plain name() would drop.
    if (surface.isValid())
        card->setStyleSheet(QStringLiteral("CardButton { background: %1; }").arg(surface.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(new IconLabel(icon, 20, iconColor, card));
    text = new QLabel(card);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(name + QStringLiteral("Text"));
    text->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: 600;"));
    // The text's own length no longer sets a width, so two cards of equal stretch share the row
    // evenly and a long text cannot widen the page.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text, 1);
    return card;
}

} // namespace

QList<std::pair<QString, std::optional<QString>>> MemoryFeedScreen::filterEntries() {
    // Each label is paired with the type value the list is asked for, which can differ from it:
    // "Document" asks for "doc". No value means all types.
    return {{QStringLiteral("All"), std::nullopt},
            {QStringLiteral("Text"), QStringLiteral("text")},
            {QStringLiteral("Voice"), QStringLiteral("voice")},
            {QStringLiteral("Photo"), QStringLiteral("photo")},
            {QStringLiteral("Video"), QStringLiteral("video")},
            {QStringLiteral("Document"), QStringLiteral("doc")}};
}

ListRow MemoryFeedScreen::rowOf(const Memory &memory) {
    // A "photo" memory not yet synced, with the text "Lake", the place "Oslo" and the tags a and
    // b, gets the title "PHOTO" (then two spaces and the emoji, if any) and a subtitle of the
    // unsynced notice, "Lake", the pin with "Oslo" and "#a  #b", joined by middle dots.
    QString title = memory.type.toUpper();
    if (memory.moodScore) {
        const QString emoji = mood_scale::emoji(*memory.moodScore);
        // A score without an emoji adds nothing, so the title does not end in blanks.
        if (!emoji.isEmpty()) title += QStringLiteral("  ") + emoji;
    }
    QStringList lines;
    // First, so that a long text never cuts it off.
    if (!memory.synced) lines << kUnsyncedText;
    if (memory.contentText && !memory.contentText->isEmpty()) lines << *memory.contentText;
    if (memory.location) lines << QStringLiteral("\U0001F4CD ") + *memory.location;
    // The separator carries the "#" of each following tag, so only the first needs its own in
    // front.
    if (!memory.tags.isEmpty()) lines << QStringLiteral("#") + memory.tags.join(QStringLiteral("  #"));
    const ColorScheme &c = Theme::current();
    return ListRow{.kind = ListRow::Kind::Card,
                   .icon = MemoryCard::typeIcon(memory.type),
                   .iconColor = c.primary,
                   .title = title,
                   .padding = {16, 12, 16, 12},
                   .subtitle = lines.join(QStringLiteral("  \u00b7  ")),
                   .subtitleLines = 5,
                   .trailing = memory.synced ? QString() : QStringLiteral("cloud_off"),
                   .trailingTip = memory.synced ? QString() : kUnsyncedText,
                   .chip = MemoryCard::timeText(memory.createdAt),
                   .chipColor = c.onSurfaceVariant,
                   .name = QStringLiteral("memoryCard"),
                   .key = memory.id};
}

MemoryFeedScreen::MemoryFeedScreen(QWidget *parent) : LoadingPage(QStringLiteral("My Memories"), parent) {
    buildAppBar();
    // The content and the floating button are built before the watch below starts, because
    // refreshContent() uses them without testing for null.
    setRefreshingContent(buildContent(), [this] { return refresh(); });

    m_newMemory = new FloatingButton(QStringLiteral("Memory"), QStringLiteral("add"), this);
    m_newMemory->setObjectName(QStringLiteral("newMemoryButton"));
    connect(m_newMemory, &QPushButton::clicked, this, [this] { newMemory(); });

    // Only stores the list, the one place m_memories is set; drawing is left to rebuild().
    m_state.watch(memoryListProvider, [this](const QList<Memory> &memories) { m_memories = memories; });
}

MemoryFeedScreen::~MemoryFeedScreen() = default;

void MemoryFeedScreen::buildAppBar() {
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search memories..."));
    m_search->setFrame(false);
    m_search->setMinimumWidth(220);
    m_search->hide();
    ignoreTypedWork(m_search); // a search: nothing to keep
    connect(m_search, &QLineEdit::returnPressed, this, [this] { submitSearch(); });
    appBar()->addActionWidget(m_search);
    m_searchButton = appBar()->addIconAction(QStringLiteral("search"), QStringLiteral("Search"),
                                             [this] { setSearching(!m_searching); });
    m_searchButton->setObjectName(QStringLiteral("searchButton"));

    m_filterMenu = new QMenu(this);
    for (const auto &[label, type] : filterEntries()) {
        QAction *entry = m_filterMenu->addAction(label);
        // The type is copied into each action, since the entries are a temporary list that is gone
        // after the loop.
        connect(entry, &QAction::triggered, this, [this, type] { chooseFilter(type); });
    }
    QToolButton *filter = appBar()->addIconAction(QStringLiteral("filter_list"), QStringLiteral("Filter"),
                                                  [this] { m_filterMenu->popup(QCursor::pos()); });
    filter->setObjectName(QStringLiteral("filterButton"));
}

QWidget *MemoryFeedScreen::buildContent() {
    // Both the empty view and the list are built here and stay; refreshContent() shows one of the
    // two. The texts and rows are filled in there as well.
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // The empty view, with its button in place of the floating one.
    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("memoryFeedEmpty"));
    auto *emptyBox = new QVBoxLayout(m_empty);
    emptyBox->addStretch(1);
    emptyBox->addWidget(new EmptyView(QStringLiteral("auto_stories"), kFeedEmptyTitle, kNoMemoriesText, m_empty));
    QPushButton *first =
        makeButton(QStringLiteral("Create First Memory"), ButtonKind::Filled, QStringLiteral("add"), m_empty);
    first->setObjectName(QStringLiteral("createFirstMemoryButton"));
    connect(first, &QPushButton::clicked, this, [this] { newMemory(); });
    emptyBox->addWidget(first, 0, Qt::AlignHCenter);
    emptyBox->addStretch(1);
    box->addWidget(m_empty);

    m_list = new QWidget(content);
    auto *listBox = new QVBoxLayout(m_list);
    listBox->setContentsMargins(16, 16, 16, kRoomUnderLastCard);
    listBox->setSpacing(8);
    const ColorScheme &c = Theme::current();
    m_header = new QWidget(m_list);
    m_header->setObjectName(QStringLiteral("memoryFeedHeader"));
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    m_streak = headerCard(QStringLiteral("streakCard"), QStringLiteral("local_fire_department"),
                          QColor(0xFF, 0x98, 0x00), m_streakText, QColor());
    connect(m_streak, &CardButton::clicked, this,
            [this] { m_state.after(push(this, new MoodAnalyticsScreen), [](const QVariant &) {}); });
    m_onThisDay = headerCard(QStringLiteral("onThisDayCard"), QStringLiteral("calendar_today"), c.onTertiaryContainer,
                             m_onThisDayText, c.tertiaryContainer);
    connect(m_onThisDay, &CardButton::clicked, this,
            [this] { m_state.after(push(this, new OnThisDayScreen), [](const QVariant &) {}); });
    headerRow->addWidget(m_streak, 1);
    headerRow->addWidget(m_onThisDay, 1);
    listBox->addWidget(m_header);
    m_rows = new RowList(m_list);
    m_rows->setObjectName(QStringLiteral("memoryRows"));
    connect(m_rows, &RowList::rowActivated, this, [this](int row) { open(row); });
    listBox->addWidget(m_rows);
    listBox->addStretch(1);
    box->addWidget(m_list);
    return content;
}

// The field and the page title take turns in the app bar, and the one button opens and closes the
// search. Clearing the field does not emit returnPressed, so closing starts no search of its own.
// The focus is set last, when the field is already visible.
void MemoryFeedScreen::setSearching(bool on) {
    m_searching = on;
    if (!on) m_search->clear();
    m_search->setVisible(on);
    appBar()->titleLabel()->setVisible(!on);
    m_searchButton->setIcon(platform::ui::icon(on ? QStringLiteral("close") : QStringLiteral("search")));
    m_searchButton->setToolTip(on ? QStringLiteral("Close search") : QStringLiteral("Search"));
    if (on) m_search->setFocus();
}

void MemoryFeedScreen::submitSearch() {
    // Blanks around the query are cut; a query of blanks only is ignored and the list stays as it
    // is.
    const QString query = m_search->text().trimmed();
    if (query.isEmpty()) return;
    readClient(memoryListProvider)->search(query);
}

QCoro::Task<void> MemoryFeedScreen::chooseFilter(std::optional<QString> type) {
    // Kept before the type is moved away below, so that a later refresh() asks for the same type.
    m_filter = type;
    const auto list = readClient(memoryListProvider);
    co_await list->refresh(std::move(type));
}

QCoro::Task<bool> MemoryFeedScreen::refresh() {
    // Works on a copy, so m_filter survives the move. After the wait no member is used, only the
    // result is returned. It is true whenever the list's refresh ends without throwing; an
    // exception passes on to the caller.
    std::optional<QString> type = m_filter;
    const auto list = readClient(memoryListProvider);
    co_await list->refresh(std::move(type));
    co_return true;
}

QCoro::Task<void> MemoryFeedScreen::newMemory() {
    // The new page's result tells whether something was saved; leaving it without saving reloads
    // nothing. With "photo" chosen, a save brings back all types, and the next refresh() narrows
    // the list to photos again because m_filter was not cleared.
    return m_state.after(push(this, new NewMemoryScreen), [](const QVariant &saved) {
        // After a save all types come back, whatever the filter; the filter stays set.
        if (saved.toBool()) readClient(memoryListProvider)->refresh();
    });
}

QCoro::Task<void> MemoryFeedScreen::open(int row) {
    // Row numbers are positions in m_memories, since refreshContent() makes one row per memory in
    // the same order. A number outside the list gets a task that is already finished, so callers
    // can still await it. The detail page receives its own copy of the memory.
    if (row < 0 || row >= m_memories.size()) return []() -> QCoro::Task<void> { co_return; }();
    // Nothing reloads on return: a deletion there drops the memory from the list itself.
    return m_state.after(push(this, new MemoryDetailScreen(m_memories.at(row))), [](const QVariant &) {});
}

void MemoryFeedScreen::rebuild() {
    // The spinner only before anything was shown; a failed list shows the empty view.
    const bool spinner = m_state.isLoading() && !m_state.hasLoaded();
    // A reload after the first load keeps the content on screen instead of the spinner. The
    // failure is not handed on here; refreshContent() reads it from m_state.
    loadingBody()->setState(spinner, nullptr, !spinner);
    if (!spinner) refreshContent();
}

void MemoryFeedScreen::refreshContent() {
    const bool failed = m_state.failure() != nullptr;
    // A failure hides the memories even if m_memories still holds an earlier list.
    const bool empty = failed || m_memories.isEmpty();
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    m_newMemory->setVisible(!empty);
    if (empty) {
        // Drops the old rows, so the hidden list keeps none from before. The header needs no
        // reset, as it is hidden with the list and set anew on the next draw.
        m_rows->setRows({});
        return;
    }
    // Read from the local store each time the list is drawn.
    const int streak = LocalStorage::getCurrentStreak();
    const qsizetype onThisDay = LocalStorage::getOnThisDayMemories().size();
    // Each card shows only with something to tell. With a streak of 3 and no memory from this day,
    // "3 day streak" has the row to itself; with neither, the whole header goes.
    m_streak->setVisible(streak > 0);
    m_streakText->setText(QString::number(streak) + QStringLiteral(" day streak"));
    m_onThisDay->setVisible(onThisDay > 0);
    m_onThisDayText->setText(QString::number(onThisDay) + QStringLiteral(" On This Day"));
    m_header->setVisible(streak > 0 || onThisDay > 0);
    // The header's row is as high as its cards (the list around it lays out by width).
    m_header->setFixedHeight(m_header->layout()->sizeHint().height());

    QList<ListRow> rows;
    rows.reserve(m_memories.size());
    // The order must stay that of m_memories, because open() turns a row number back into a memory
    // by position; sorting or skipping here would open the wrong one.
    for (const Memory &memory : std::as_const(m_memories)) rows << rowOf(memory);
    m_rows->setRows(std::move(rows));
}
