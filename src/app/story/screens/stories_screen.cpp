/*
 * Shows the stories and unfinished interviews as one list, or the empty view when there are
 * neither. load() fetches both lists, keeps the stories whole and only the interviews that
 * isInProgress() accepts, and refreshContent() draws from those two held lists. A tapped row goes
 * through openRow(), which finds its record by position, so it relies on refreshContent() putting
 * the interviews first and the stories after them, in the held order. Whatever opens goes through
 * open(), which starts load() again on closing.
 */
#include "story/screens/stories_screen.h"

#include "core/tasks.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/story_detail_screen.h"

#include <QJsonArray>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <optional>
#include <utility>

using namespace platform::ui;

const QString StoriesScreen::kEmptyTitle = QStringLiteral("No stories yet");
const QString StoriesScreen::kEmptyMessage =
    QStringLiteral("Pick a chapter on the Bequora page and the interviewer will help you begin.");
const QString StoriesScreen::kResumeHeading = QStringLiteral("Pick up where you left off");

namespace {

// Both lists of one load.
struct StoriesLoaded {
    QList<QJsonObject> stories;
    QList<QJsonObject> interviews;
};

// Only "media" and "journal" have icons of their own; a story with another source, or none, gets
// the speaking figure.
QString storyIcon(const QJsonObject &story) {
    const QString source = textOf(story, QStringLiteral("source"));
    if (source == QLatin1String("media")) return QStringLiteral("photo");
    if (source == QLatin1String("journal")) return QStringLiteral("sticky_note_2");
    return QStringLiteral("record_voice_over");
}

} // namespace

StoriesScreen::StoriesScreen(QWidget *parent) : LoadingPage(QStringLiteral("Your stories"), parent) {
    m_state.showsHeldFromStart(); // after the first load: the lists held, or "No stories yet"
    // The content is created before load() starts, because refreshContent() uses m_pages and the
    // other widget pointers, which have no value until createContent() has run.
    setContent(createContent(), [this] { return load(); });
    load();
}

StoriesScreen::~StoriesScreen() = default;

// A record passes only if both tests hold: "active" with one turn is left out, "active" with two
// is kept. A missing or malformed "turns" reads as an empty array, so such an interview is not
// offered.
bool StoriesScreen::isInProgress(const QJsonObject &interview) {
    return interview.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("active")) &&
           interview.value(QStringLiteral("turns")).toArray().size() > 1;
}

// Joining a list of parts means the dot appears only between two of them: year 1962 and summary
// "Our first house" give "1962 · Our first house", either alone stands without a dot, and neither
// gives an empty string.
QString StoriesScreen::subtitleOf(const QJsonObject &story) {
    QStringList parts;
    const QString year = idText(story.value(QStringLiteral("year")));
    if (!year.isEmpty()) parts << year;
    const QString summary = textOf(story, QStringLiteral("summary"));
    if (!summary.isEmpty()) parts << summary;
    return parts.join(QStringLiteral(" \u00b7 "));
}

// The body's content is tested first, so m_pages is read only once there is content.
RefreshArea *StoriesScreen::refreshArea() const {
    return loadingBody()->content() && m_pages->currentWidget() == m_refresh ? m_refresh : nullptr;
}

BequoraEmpty *StoriesScreen::emptyView() const {
    return loadingBody()->content() && m_pages->currentWidget() == m_empty ? m_empty : nullptr;
}

QCoro::Task<bool> StoriesScreen::load() {
    return m_state.load(
        bequoraApiProvider,
        [](BequoraApi &api) -> QCoro::Task<StoriesLoaded> {
            // Both requests are on their way before either is awaited; the first failure
            // counts.
            QCoro::Task<JsonList> stories = api.stories();
            QCoro::Task<JsonList> interviews = api.interviews();
            // The tasks are moved in, so the two local names must not be used after this line.
            QCoro::Task<std::tuple<JsonList, JsonList>> both = awaitAll(std::move(stories), std::move(interviews));
            std::tuple<JsonList, JsonList> lists = co_await both;
            co_return StoriesLoaded{std::move(std::get<0>(lists)), std::move(std::get<1>(lists))};
        },
        [this](StoriesLoaded loaded) {
            m_stories = std::move(loaded.stories);
            // Accepted interviews are appended one by one, so the previous load's must go first or
            // each reload would repeat them; the stories are replaced whole by the assignment
            // above.
            m_interviews.clear();
            for (const QJsonObject &interview : loaded.interviews)
                if (isInProgress(interview)) m_interviews << interview;
        });
}

QCoro::Task<void> StoriesScreen::open(QWidget *screen) {
    // The list reloads however the screen closes; the reload shows its own outcome.
    return m_state.after(platform::ui::push(this, screen), [this](const QVariant &) { load(); });
}

QWidget *StoriesScreen::createContent() {
    auto *content = new QWidget;
    m_pages = new QStackedLayout(content);
    m_empty = new BequoraEmpty(QStringLiteral("menu_book"), kEmptyTitle, kEmptyMessage);
    m_pages->addWidget(m_empty);

    m_refresh = new RefreshArea;
    // The refresh task ends when load() does, after both replies or a failure. The result is
    // dropped here because load() holds its own failure.
    m_refresh->setOnRefresh([this]() -> QCoro::Task<void> { co_await load(); });
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);
    m_resumeHeading = sectionHeading(kResumeHeading, {}, m_list);
    m_resumeHeading->setObjectName(QStringLiteral("resumeHeading"));
    column->addWidget(m_resumeHeading);
    m_rows = new RowList(m_list);
    connect(m_rows, &RowList::rowActivated, this, &StoriesScreen::openRow);
    column->addWidget(m_rows);
    // The stretch takes the spare height, so a short list stays at the top.
    column->addStretch(1);
    m_refresh->setContent(m_list);
    m_pages->addWidget(m_refresh);
    return content;
}

// The empty view needs both lists empty: somebody with one interview under way and no story yet
// sees the list, where that interview can be resumed.
void StoriesScreen::refreshContent() {
    if (m_stories.isEmpty() && m_interviews.isEmpty()) {
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    m_pages->setCurrentWidget(m_refresh);
    // Refilled in place: the view keeps its scroll position.
    m_refresh->holdScrollPosition();
    m_resumeHeading->setVisible(!m_interviews.isEmpty());
    // The order in which rows are added here is the order openRow() counts by; change one only
    // together with the other.
    QList<ListRow> rows;
    rows.reserve(m_interviews.size() + m_stories.size());
    for (const QJsonObject &interview : m_interviews) {
        rows << ListRow{
            .icon = QStringLiteral("play_circle"),
            .title = textOr(interview, QStringLiteral("chapter_label"), textOf(interview, QStringLiteral("chapter"))),
            .subtitle = QStringLiteral("Started ") + friendlyDate(interview.value(QStringLiteral("created_at"))),
            .subtitleLines = 2,
            .name = QStringLiteral("interviewCard"),
            .key = idText(interview.value(QStringLiteral("id")))};
    }
    // The interviews stand apart from the stories under them.
    if (!rows.isEmpty()) rows.last().gapAfter = Spacing::item + Spacing::page;
    for (const QJsonObject &story : m_stories) {
        // Only a JSON true counts as included. A story where the key is missing or holds something
        // else gets the crossed-out eye and its tip.
        const bool included = story.value(QStringLiteral("include_in_bequora")) == QJsonValue(true);
        rows << ListRow{.icon = storyIcon(story),
                        .title = textOf(story, QStringLiteral("title")),
                        .subtitle = subtitleOf(story),
                        .subtitleLines = 2,
                        .trailing = included ? QString() : QStringLiteral("visibility_off"),
                        .trailingTip = included ? QString() : QStringLiteral("Not part of your bequora"),
                        .name = QStringLiteral("storyCard"),
                        .key = idText(story.value(QStringLiteral("id")))};
    }
    m_rows->setRows(std::move(rows));
}

// With two interviews and three stories, row 1 is the second interview and row 2 becomes story 0.
// Row 5 would become story 3, which is past the end, so nothing opens.
void StoriesScreen::openRow(int row) {
    // The rows are the interviews, then the stories, in the order held.
    if (row < m_interviews.size()) {
        const QJsonObject &interview = m_interviews.at(row);
        const QString chapter = textOf(interview, QStringLiteral("chapter"));
        const QString title = textOr(interview, QStringLiteral("chapter_label"), chapter);
        const std::optional<QString> helper;
        const std::optional<QString> resumed = idText(interview.value(QStringLiteral("id")));
        open(bequora_screens::interview(chapter, title, false, helper, resumed));
        return;
    }
    const qsizetype at = row - m_interviews.size();
    if (at < m_stories.size()) open(new StoryDetailScreen(m_stories.at(at)));
}
