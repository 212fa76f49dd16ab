#include "story/screens/stories_screen.h"

#include "core/tasks.h"
#include "kit/bequora_widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/story_detail_screen.h"

#include <QHBoxLayout>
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
struct Loaded {
    QList<QJsonObject> stories;
    QList<QJsonObject> interviews;
};

// One row of the list: a leading icon, the title over a subtitle of at most two lines
// (cut with an ellipsis) and an optional trailing icon. Its button text is the title.
class StoryCard : public CardButton {
public:
    StoryCard(const QString &iconName, const QString &title, const QString &subtitle, QWidget *parent = nullptr)
        : CardButton(title, parent) {
        const ColorScheme &c = Theme::current();
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        m_icon = new IconLabel(iconName, 24, c.primary, this);
        row->addWidget(m_icon, 0, Qt::AlignVCenter);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = plainLabel(title, this);
        setTextStyle(m_title, TextStyle::BodyLarge);
        texts->addWidget(m_title);
        m_subtitle = new ClampedLabel(subtitle, 2, this);
        m_subtitle->setObjectName(QStringLiteral("storySubtitle"));
        setTextTone(m_subtitle, TextTone::Secondary);
        texts->addWidget(m_subtitle);
        row->addLayout(texts, 1);

        m_trailing = new IconLabel(QString(), 18, c.onSurfaceVariant, this);
        m_trailing->setObjectName(QStringLiteral("storyTrailing"));
        m_trailing->hide();
        row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    }

    // A small icon at the end (the crossed-out eye of a story left out of the bequora).
    void setTrailing(const QString &iconName) {
        m_trailing->setIconName(iconName);
        m_trailing->setToolTip(QStringLiteral("Not part of your bequora"));
        m_trailing->show();
    }

private:
    IconLabel *m_icon;
    QLabel *m_title;
    ClampedLabel *m_subtitle;
    IconLabel *m_trailing;
};

QString storyIcon(const QJsonObject &story) {
    const QString source = textOf(story, QStringLiteral("source"));
    if (source == QLatin1String("media")) return QStringLiteral("photo");
    if (source == QLatin1String("journal")) return QStringLiteral("sticky_note_2");
    return QStringLiteral("record_voice_over");
}

} // namespace

StoriesScreen::StoriesScreen(QWidget *parent) : Page(QStringLiteral("Your stories"), parent) {
    m_body = new LoadingBody(createContent(), [this] { load(); });
    setBody(m_body);
    load();
}

StoriesScreen::~StoriesScreen() = default;

bool StoriesScreen::isInProgress(const QJsonObject &interview) {
    return interview.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("active")) &&
           interview.value(QStringLiteral("turns")).toArray().size() > 1;
}

QString StoriesScreen::subtitleOf(const QJsonObject &story) {
    QStringList parts;
    const QString year = idText(story.value(QStringLiteral("year")));
    if (!year.isEmpty()) parts << year;
    const QString summary = textOf(story, QStringLiteral("summary"));
    if (!summary.isEmpty()) parts << summary;
    return parts.join(QStringLiteral(" \u00b7 "));
}

RefreshArea *StoriesScreen::refreshArea() const {
    return m_body->content() && m_pages->currentWidget() == m_refresh ? m_refresh : nullptr;
}

BequoraEmpty *StoriesScreen::emptyView() const {
    return m_body->content() && m_pages->currentWidget() == m_empty ? m_empty : nullptr;
}

QCoro::Task<bool> StoriesScreen::load() {
    return m_state.load(
        bequoraApiProvider,
        [](BequoraApi &api) -> QCoro::Task<Loaded> {
            // Both requests are on their way before either is awaited; the first failure
            // counts.
            QCoro::Task<JsonList> stories = api.stories();
            QCoro::Task<JsonList> interviews = api.interviews();
            QCoro::Task<std::tuple<JsonList, JsonList>> both = awaitAll(std::move(stories), std::move(interviews));
            std::tuple<JsonList, JsonList> lists = co_await both;
            co_return Loaded{std::move(std::get<0>(lists)), std::move(std::get<1>(lists))};
        },
        [this](Loaded loaded) {
            m_stories = std::move(loaded.stories);
            m_interviews.clear();
            for (const QJsonObject &interview : loaded.interviews)
                if (isInProgress(interview)) m_interviews << interview;
        });
}

QCoro::Task<void> StoriesScreen::open(QWidget *screen) {
    // The list reloads however the screen closes; the reload shows its own outcome.
    return m_state.after(platform::ui::push(this, screen), [this](const QVariant &) { load(); });
}

void StoriesScreen::rebuild() {
    m_state.showIn(m_body);
    if (m_state.hasLoaded()) refreshContent();
}

QWidget *StoriesScreen::createContent() {
    auto *content = new QWidget;
    m_pages = new QStackedLayout(content);
    m_empty = new BequoraEmpty(QStringLiteral("menu_book"), kEmptyTitle, kEmptyMessage);
    m_pages->addWidget(m_empty);

    m_refresh = new RefreshArea;
    m_refresh->setOnRefresh([this]() -> QCoro::Task<void> { co_await load(); });
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(8);
    m_refresh->setContent(m_list);
    m_pages->addWidget(m_refresh);
    return content;
}

void StoriesScreen::refreshContent() {
    if (m_stories.isEmpty() && m_interviews.isEmpty()) {
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    m_pages->setCurrentWidget(m_refresh);
    // Rebuilt in place: the view keeps its scroll position.
    m_refresh->holdScrollPosition();
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(column);
    if (!m_interviews.isEmpty()) {
        auto *heading = plainLabel(kResumeHeading, m_list);
        heading->setObjectName(QStringLiteral("resumeHeading"));
        setTextStyle(heading, TextStyle::TitleMedium);
        column->addWidget(heading);
        for (const QJsonObject &interview : m_interviews) column->addWidget(buildInterviewCard(interview));
        column->addSpacing(16);
    }
    for (const QJsonObject &story : m_stories) column->addWidget(buildStoryCard(story));
    column->addStretch(1);
}

QWidget *StoriesScreen::buildInterviewCard(const QJsonObject &interview) {
    const QString chapter = textOf(interview, QStringLiteral("chapter"));
    const QString title = textOr(interview, QStringLiteral("chapter_label"), chapter);
    auto *card =
        new StoryCard(QStringLiteral("play_circle"), title,
                      QStringLiteral("Started ") + friendlyDate(interview.value(QStringLiteral("created_at"))), m_list);
    card->setObjectName(QStringLiteral("interviewCard"));
    const QString id = idText(interview.value(QStringLiteral("id")));
    connect(card, &QAbstractButton::clicked, this, [this, chapter, title, id] {
        const std::optional<QString> helper;
        const std::optional<QString> resumed = id;
        open(bequora_screens::interview(chapter, title, false, helper, resumed));
    });
    return card;
}

QWidget *StoriesScreen::buildStoryCard(const QJsonObject &story) {
    auto *card = new StoryCard(storyIcon(story), textOf(story, QStringLiteral("title")), subtitleOf(story), m_list);
    card->setObjectName(QStringLiteral("storyCard"));
    if (story.value(QStringLiteral("include_in_bequora")) != QJsonValue(true))
        card->setTrailing(QStringLiteral("visibility_off"));
    connect(card, &QAbstractButton::clicked, this, [this, story] { open(new StoryDetailScreen(story)); });
    return card;
}
