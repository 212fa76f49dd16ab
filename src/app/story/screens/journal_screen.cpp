#include "story/screens/journal_screen.h"

#include "core/tasks.h"
#include "kit/widgets.h"
#include "memories/mood_scale.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

using namespace platform::ui;

namespace {

const QString kNoEntries =
    QStringLiteral("Your entries will appear here. After each one, a gentle guide reflects back and asks one question "
                   "to help you go deeper.");

// An emoji in text size 22, from the one emoji font.
QLabel *emojiLabel(const QString &emoji, QWidget *parent) {
    auto *label = new QLabel(emoji, parent);
    label->setTextFormat(Qt::PlainText);
    setEmojiFont(label);
    label->setStyleSheet(QStringLiteral("font-size: 22px;"));
    return label;
}

// A switch row: the history icon, the title over its subtitle, the switch at the end.
QWidget *switchRow(const QString &title, const QString &subtitle, QCheckBox *box, QLabel **subtitleLabel,
                   QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    line->addWidget(new IconLabel(QStringLiteral("history"), 20, {}, row), 0, Qt::AlignVCenter);
    auto *texts = titleAndSubtitle(title, subtitle, row);
    line->addLayout(texts, 1);
    if (subtitleLabel) *subtitleLabel = qobject_cast<QLabel *>(texts->itemAt(1)->widget());
    box->setParent(row);
    box->setProperty("switch", true); // drawn as a switch by the theme
    box->setAccessibleName(title);
    line->addWidget(box, 0, Qt::AlignVCenter);
    return row;
}

// The journal's load: the entries and, when asked for, the profile, both requested at
// once. A failure of either fails the whole load.
struct JournalLoad {
    JsonList entries;
    std::optional<JsonMap> profile;
};
QCoro::Task<JournalLoad> fetchJournal(BequoraApi &api, bool withProfile) {
    QCoro::Task<JsonList> entries = api.journal();
    JournalLoad out;
    if (!withProfile) {
        out.entries = co_await entries;
        co_return out;
    }
    QCoro::Task<JsonMap> profile = api.profile();
    QCoro::Task<std::tuple<JsonList, JsonMap>> both = awaitAll(std::move(entries), std::move(profile));
    std::tuple<JsonList, JsonMap> loaded = co_await both;
    out.entries = std::move(std::get<0>(loaded));
    out.profile = std::move(std::get<1>(loaded));
    co_return out;
}

// One entry of the list: the mood's emoji (or a note icon), the text cut to two
// lines, the date with the number of replies, and the history icon when it feeds the
// bequora. Its button text is the entry's text.
class JournalCard : public CardButton {
    Q_OBJECT
public:
    explicit JournalCard(const QJsonObject &entry, QWidget *parent = nullptr)
        : CardButton(textOf(entry, QStringLiteral("body_text")), parent) {
        setObjectName(QStringLiteral("journalCard"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        const QJsonValue mood = entry.value(QStringLiteral("mood_score"));
        if (mood.isUndefined() || mood.isNull())
            row->addWidget(new IconLabel(QStringLiteral("note"), 24, {}, this), 0, Qt::AlignVCenter);
        else
            row->addWidget(emojiLabel(mood_scale::emoji(wholeOr(entry, QStringLiteral("mood_score"), 0)), this), 0,
                           Qt::AlignVCenter);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new ClampedLabel(textOf(entry, QStringLiteral("body_text")), 2, this);
        title->setObjectName(QStringLiteral("entryText"));
        setTextStyle(title, TextStyle::BodyLarge);
        texts->addWidget(title);
        QString subtitle = friendlyDate(entry.value(QStringLiteral("created_at")));
        const qsizetype turns = entry.value(QStringLiteral("thread")).toArray().size();
        if (turns > 1) subtitle += QStringLiteral(" \u00b7 ") + QString::number(turns) + QStringLiteral(" replies");
        m_subtitle = new QLabel(subtitle, this);
        m_subtitle->setObjectName(QStringLiteral("entrySubtitle"));
        m_subtitle->setTextFormat(Qt::PlainText);
        setTextTone(m_subtitle, TextTone::Secondary);
        texts->addWidget(m_subtitle);
        row->addLayout(texts, 1);
        if (isTrue(entry, QStringLiteral("feeds_bequora"))) {
            auto *feeds = new IconLabel(QStringLiteral("history"), 24, Theme::current().primary, this);
            feeds->setObjectName(QStringLiteral("feedsIcon"));
            row->addWidget(feeds, 0, Qt::AlignVCenter);
        }
    }

private:
    QLabel *m_subtitle;
};

} // namespace

// ---- JournalScreen

JournalScreen::JournalScreen(QWidget *parent) : LoadingPage(QStringLiteral("Journal"), parent) {
    appBar()->addIconAction(QStringLiteral("auto_awesome"), QStringLiteral("Today's prompt"), [this] {
        // Nothing is reloaded when it closes.
        platform::ui::push(this, bequora_screens::promptResponse());
    });
    m_refresh = setRefreshingContent(createContent(), [this] { return load(); });
    load();
}

JournalScreen::~JournalScreen() = default;

QCoro::Task<bool> JournalScreen::load() {
    const bool withProfile = !m_feeds.has_value();
    return m_state.load(
        bequoraApiProvider, [withProfile](BequoraApi &api) { return fetchJournal(api, withProfile); },
        [this](JournalLoad loaded) {
            m_entries = std::move(loaded.entries);
            // A choice the person made meanwhile stays.
            if (loaded.profile && !m_feeds) m_feeds = isTrue(*loaded.profile, QStringLiteral("journal_feeds_bequora"));
        });
}

QCoro::Task<bool> JournalScreen::post() {
    const QString text = m_composer->toPlainText().trimmed();
    if (text.isEmpty()) return ScreenState::skipped();
    const bool feeds = m_feeds.value_or(false);
    const std::optional<int> mood = m_mood;
    // A failure keeps the text and the mood for another try.
    return m_state.act(
        bequoraApiProvider, [text, feeds, mood](BequoraApi &api) { return api.createJournal(text, feeds, mood); },
        [this](const QJsonObject &entry) {
            m_composer->clear();
            m_entries.prepend(entry);
            m_mood.reset();
            m_state.setState();
            openEntry(entry); // not awaited
        });
}

QCoro::Task<void> JournalScreen::openEntry(QJsonObject entry) {
    return m_state.after(platform::ui::push(this, new JournalEntryScreen(entry)),
                         [this](const QVariant &) { load(); }); // not awaited
}

void JournalScreen::chooseMood(int mood) {
    if (m_mood == mood) m_mood.reset();
    else m_mood = mood;
    m_state.setState();
}

QWidget *JournalScreen::createContent() {
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::group);
    column->addWidget(buildComposer(list));
    auto *entries = new QWidget(list);
    m_list = new QVBoxLayout(entries);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    column->addWidget(entries);
    column->addStretch(1);
    return list;
}

QWidget *JournalScreen::buildComposer(QWidget *parent) {
    auto *card = new Card(CardKind::Filled, parent);
    card->setObjectName(QStringLiteral("composer"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 8);
    column->setSpacing(8);

    m_composer = new GrowingTextEdit(3, 10, card);
    m_composer->setObjectName(QStringLiteral("composerText"));
    m_composer->setPlaceholderText(QStringLiteral("What's on your mind today?"));
    m_composer->setFrameShape(QFrame::NoFrame);
    // Borderless on its card; the keyboard's focus shows as a line in the primary colour
    // under the text, where a field elsewhere shows its focused border. The line's room
    // is kept unfocused too, so that the text stays where it is.
    m_composer->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: none; border-bottom: 2px solid transparent; background: transparent;"
                       " padding: 9px 12px 7px 12px; }"
                       " QPlainTextEdit:focus { border-bottom-color: %1; }")
            .arg(Theme::current().primary.name()));
    column->addWidget(m_composer);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    for (int mood = mood_scale::kLowest; mood <= mood_scale::kHighest; ++mood) {
        auto *button = new QToolButton(card);
        button->setText(mood_scale::emoji(mood));
        button->setToolTip(mood_scale::label(mood));
        button->setAccessibleName(mood_scale::label(mood));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        setEmojiFont(button); // all five faces of one kind
        button->setStyleSheet(QStringLiteral("QToolButton { font-size: 22px; }"));
        button->setFixedSize(48, 48); // an icon button's size (the emoji font's metrics would widen it)
        button->setGraphicsEffect(new QGraphicsOpacityEffect(button));
        connect(button, &QToolButton::clicked, this, [this, mood] { chooseMood(mood); });
        row->addWidget(button);
        m_moodButtons.append(button);
    }
    row->addStretch(1);
    m_write = new BusyButton(QStringLiteral("Write"), ButtonKind::Filled, card);
    m_write->setFixedHeight(40);
    m_write->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_write->setMinimumWidth(96);
    connect(m_write, &QPushButton::clicked, this, [this] { post(); });
    row->addWidget(m_write);
    column->addLayout(row);

    m_feedsSwitch = new QCheckBox;
    // Only the choice for the next entries; nothing is sent.
    connect(m_feedsSwitch, &QCheckBox::clicked, this, [this](bool on) {
        m_feeds = on;
        m_state.setState();
    });
    column->addWidget(switchRow(QStringLiteral("Feed into my Bequora"),
                                QStringLiteral("Family may learn from this entry one day"), m_feedsSwitch, nullptr,
                                card));
    return card;
}

void JournalScreen::refreshContent() {
    m_write->setBusy(m_state.isBusy());
    for (int i = 0; i < m_moodButtons.size(); ++i) {
        auto *effect = static_cast<QGraphicsOpacityEffect *>(m_moodButtons.at(i)->graphicsEffect());
        effect->setOpacity(!m_mood || *m_mood == i + 1 ? 1.0 : 0.35);
    }
    {
        const QSignalBlocker block(m_feedsSwitch);
        m_feedsSwitch->setChecked(m_feeds.value_or(false));
    }

    m_refresh->holdScrollPosition();
    QWidget *entries = m_list->parentWidget();
    clearLayout(m_list);
    if (m_entries.isEmpty()) {
        auto *none = new WrappingLabel(kNoEntries, entries);
        none->setObjectName(QStringLiteral("noEntries"));
        none->setAlignment(Qt::AlignCenter);
        setTextTone(none, TextTone::Secondary);
        none->setContentsMargins(16, 24, 16, 0);
        m_list->addWidget(none);
    }
    for (const QJsonObject &entry : std::as_const(m_entries)) {
        auto *card = new JournalCard(entry, entries);
        connect(card, &QAbstractButton::clicked, this, [this, entry] { openEntry(entry); });
        m_list->addWidget(card);
    }
}

// ---- JournalEntryScreen

const QString JournalEntryScreen::kKept = QStringLiteral("Added to your stories, in your words.");

namespace {

// The reply: none for a blank text (nothing is sent), else the entry with the grown
// thread.
QCoro::Task<std::optional<JsonMap>> replyUnlessBlank(BequoraApi &api, QString id, QString text) {
    if (text.isEmpty()) co_return std::nullopt;
    JsonMap entry = co_await api.replyJournal(std::move(id), std::move(text));
    co_return entry;
}

} // namespace

JournalEntryScreen::JournalEntryScreen(const QJsonObject &entry, QWidget *parent)
    : Page(friendlyDate(entry.value(QStringLiteral("created_at"))), parent), m_e(entry) {
    auto *more = makeIconButton(QStringLiteral("more_vert"), QStringLiteral("More"), false, this);
    m_menu = new QMenu(more);
    QAction *story = m_menu->addAction(QStringLiteral("Keep as Bequora story"));
    story->setData(QStringLiteral("story"));
    connect(story, &QAction::triggered, this, [this] { keepAsStory(); });
    QAction *remove = m_menu->addAction(QStringLiteral("Delete entry"));
    remove->setData(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, this, [this] { this->remove(); });
    more->setMenu(m_menu);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    appBar()->addActionWidget(more);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *content = new QWidget(body);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(12);
    auto *text = new SpacedLabel(textOf(m_e, QStringLiteral("body_text")), 1.55, content);
    text->setObjectName(QStringLiteral("entryText"));
    setTextStyle(text, TextStyle::BodyLarge);
    list->addWidget(text);
    auto *thread = new QWidget(content);
    m_thread = new QVBoxLayout(thread);
    m_thread->setContentsMargins(0, 0, 0, 0);
    m_thread->setSpacing(8);
    list->addWidget(thread);
    auto *progress = new QProgressBar(content);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    m_progress = progress;
    list->addWidget(progress);
    m_feedsSwitch = new QCheckBox;
    connect(m_feedsSwitch, &QCheckBox::clicked, this, [this](bool on) { setFeeds(on); });
    list->addWidget(switchRow(QStringLiteral("Feeds my Bequora"), QString(), m_feedsSwitch, &m_feedsSubtitle, content));
    list->addStretch(1);
    column->addWidget(scrollingColumn(content), 1);

    auto *bottom = new QWidget(body);
    auto *line = new QHBoxLayout(bottom);
    line->setContentsMargins(16, 8, 16, 16);
    line->setSpacing(8);
    m_reply = new GrowingTextEdit(1, 5, bottom);
    m_reply->setObjectName(QStringLiteral("replyField"));
    m_reply->setPlaceholderText(QStringLiteral("Keep writing\u2026"));
    line->addWidget(m_reply, 1);
    m_send = makeIconButton(QStringLiteral("send"), QStringLiteral("Send"), true, bottom);
    connect(m_send, &QToolButton::clicked, this, [this] { send(); });
    line->addWidget(m_send, 0, Qt::AlignBottom);
    column->addWidget(bottom);

    setBody(body);
    m_state.setLoaded();
    rebuild();
}

JournalEntryScreen::~JournalEntryScreen() = default;

QCoro::Task<bool> JournalEntryScreen::send() {
    const QString id = textOf(m_e, QStringLiteral("id"));
    const QString text = m_reply->toPlainText().trimmed();
    // A failed reply keeps the typed text.
    return m_state.act(
        bequoraApiProvider, [id, text](BequoraApi &api) { return replyUnlessBlank(api, id, text); },
        [this](const std::optional<JsonMap> &entry) {
            if (!entry) return;
            m_reply->clear();
            m_e = *entry;
        });
}

QCoro::Task<bool> JournalEntryScreen::setFeeds(bool feeds) {
    const QString id = textOf(m_e, QStringLiteral("id"));
    const JsonBody change{{"feeds_bequora", feeds}};
    return m_state.act(
        bequoraApiProvider, [id, change](BequoraApi &api) { return api.updateJournal(id, change); },
        [this](const QJsonObject &entry) { m_e = entry; });
}

QCoro::Task<bool> JournalEntryScreen::remove() {
    const QString id = textOf(m_e, QStringLiteral("id"));
    // No confirmation; a failure leaves the screen open.
    return m_state.act(
        bequoraApiProvider, [id](BequoraApi &api) { return api.deleteJournal(id); },
        [this] { platform::ui::pop(this); });
}

QCoro::Task<void> JournalEntryScreen::keepAsStory() {
    auto title = std::make_shared<QString>();
    auto *dialog = new AlertDialog(QStringLiteral("Keep as a Bequora story"));
    auto *field = new TextField(QStringLiteral("Title"));
    dialog->setContent(field);
    dialog->addAction(QStringLiteral("Cancel"), QVariant(false), ButtonKind::Text);
    dialog->addButton(QStringLiteral("Keep"), ButtonKind::Filled, [dialog, field, title] {
        *title = field->text();
        platform::ui::pop(dialog, QVariant(true));
    });
    QTimer::singleShot(0, field->lineEdit(), [edit = field->lineEdit()] { edit->setFocus(Qt::OtherFocusReason); });

    return m_state.after(
        platform::ui::showDialog(this, dialog, DialogOptions()), [this, title](const QVariant &answer) {
            const QString trimmed = title->trimmed();
            if (answer != QVariant(true) || trimmed.isEmpty()) return;
            const QString id = textOf(m_e, QStringLiteral("id"));
            m_state.act(
                bequoraApiProvider, [id, trimmed](BequoraApi &api) { return api.journalToStory(id, trimmed); },
                [this](const QJsonObject &) { showBequoraInfo(this, kKept); });
        });
}

void JournalEntryScreen::rebuild() {
    const ColorScheme &c = Theme::current();
    const bool busy = m_state.isBusy();
    setTitle(friendlyDate(m_e.value(QStringLiteral("created_at"))));

    QWidget *thread = m_thread->parentWidget();
    clearLayout(m_thread);
    bool suggested = false;
    for (const QJsonObject &turn : objectsOf(m_e.value(QStringLiteral("thread")))) {
        const bool guide = textOf(turn, QStringLiteral("role")) == QStringLiteral("guide");
        if (isTrue(turn, QStringLiteral("suggest_bequora"))) suggested = true;
        auto *box = new QFrame(thread);
        box->setObjectName(guide ? QStringLiteral("guideTurn") : QStringLiteral("ownTurn"));
        box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                               .arg(box->objectName(), (guide ? c.secondaryContainer : c.primaryContainer).name()));
        auto *inside = new QVBoxLayout(box);
        inside->setContentsMargins(14, 12, 14, 12);
        auto *text = new SpacedLabel(textOf(turn, QStringLiteral("text")), 1.45, box);
        text->setObjectName(QStringLiteral("turnText"));
        setTextStyle(text, TextStyle::BodyLarge);
        inside->addWidget(text);
        m_thread->addWidget(box);
    }

    m_progress->setVisible(busy);
    const bool feeds = isTrue(m_e, QStringLiteral("feeds_bequora"));
    {
        const QSignalBlocker block(m_feedsSwitch);
        m_feedsSwitch->setChecked(feeds);
    }
    m_feedsSwitch->setEnabled(!busy);
    m_feedsSubtitle->setText(suggested && !feeds
                                 ? QStringLiteral("This sounds like something your family would treasure")
                                 : QStringLiteral("Your family may learn from this one day"));
    m_reply->setEnabled(!busy);
    m_send->setEnabled(!busy);
}

#include "journal_screen.moc"
