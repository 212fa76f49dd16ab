/*
 * Draws three screens from what a TrackCApi call returns: a deck of cards to browse and talk
 * about, a quiz question with its verdict, and a report about one name. The constructors build the
 * lasting widgets first and then start the fetch, because the redraw code writes into those
 * widgets. Replies land in optional members, and the refreshContent methods rebuild the variable
 * parts from them, so a redraw depends on the stored state and not on what was on screen before.
 * Flags such as m_sending and m_answering, together with the counter m_asked, keep overlapping
 * requests from mixing up cards or questions.
 */
#include "family/screens/look_back_screens.h"

#include "core/json_read.h"
#include "family/screens/family_views.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "story/screens/bequora_common.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

constexpr double kLookBackScale = 1.35;
constexpr double kHeadlineSmall = 24;
// name() turns this into "#388e3c", without the alpha byte, which is the form the verdict's style
// sheet gets.
const QColor kRightGreen(0xFF388E3C);

// `label`'s font at `px` pixels (rounded), over its text style.
void setFontPixels(QWidget *label, double px) {
    // This replaces the widget's whole style sheet, so a sheet set later without a font size drops
    // this one. A headline of 24 at scale 1.35 is 32.4 and becomes 32px; a choice button's 18
    // becomes 24.3, so 24px.
    label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(qRound(px)));
}

// A missing key reads as an undefined value and a JSON null is no object either, so both give
// nothing, and callers need just one test before they draw a photo or a passage.
std::optional<QJsonObject> objectOrNothing(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    return value.toObject();
}

} // namespace

namespace look_back {

double textScale(bool big) { return big ? kLookBackScale : 1.0; }

// An empty deck gives 0, which avoids a division by zero but is no valid position, so callers
// check for an empty deck themselves.
int cardAt(int index, int count) {
    if (count <= 0) return 0;
    // In C++ the remainder takes the sign of the dividend, hence the added count and the second
    // remainder. Index -1 of 5 gives -1, then 4, then 4; index 7 gives 2, then 7, then 2.
    return ((index % count) + count) % count;
}

// The exact state "capable" alone gives "today"; any other value gets the longer wording about the
// label.
QString savedText(const QJsonObject &reply) {
    const QString when = textOf(reply, QStringLiteral("capacity_state")) == QLatin1String("capable")
                             ? QStringLiteral("today")
                             : QStringLiteral("labelled with today's date and state");
    return QStringLiteral("Saved in your own words (") + when + QStringLiteral(").");
}

} // namespace look_back

using namespace look_back;

// ---------------------------------------------------------------------------
// ReminiscenceScreen

ReminiscenceScreen::ReminiscenceScreen(QString userId, std::optional<QString> name, bool big, QWidget *parent)
    : LoadingPage(name ? QStringLiteral("Remembering with ") + *name : QStringLiteral("Remembering"), parent),
      m_userId(std::move(userId)), m_scale(textScale(big)) {
    // The content must exist before load() starts, since the redraw after a load uses m_stack and
    // m_cardColumn, which have no value until createContent() has run. The returned task is not
    // awaited; a QCoro task starts at once and goes on by itself.
    setContent(createContent(), [this] { return load(); });
    load();
}

ReminiscenceScreen::~ReminiscenceScreen() = default;

// The user id is copied into the request, so the call does not read the member later. m_index is
// left alone when a new deck arrives: with index 4 and a new deck of 3 cards, shownCard() folds it
// to card 1.
QCoro::Task<bool> ReminiscenceScreen::load() {
    return m_state.load(
        trackCApiProvider, [id = m_userId](TrackCApi &api) { return api.reminiscence(id); },
        [this](JsonMap deck) { m_deck = std::move(deck); });
}

// The index is folded into the deck here, at reading time, so a deck that has become shorter still
// gives a card. The result is a copy and stays valid when m_deck is replaced, which toggleRecord()
// relies on for m_target.
std::optional<QJsonObject> ReminiscenceScreen::shownCard() const {
    if (!m_deck) return std::nullopt;
    const QList<QJsonObject> cards = objectsOf(m_deck->value(QStringLiteral("cards")));
    if (cards.isEmpty()) return std::nullopt;
    return cards.at(cardAt(m_index, int(cards.size())));
}

void ReminiscenceScreen::previous() {
    // The card a recording is about stays on screen until it is sent.
    if (m_record.isRecording() || m_sending || !m_deck) return;
    const int count = int(objectsOf(m_deck->value(QStringLiteral("cards"))).size());
    if (count == 0) return;
    // Adding count - 1 steps back without going below zero: from card 0 of 5 it is 0 + 4 = 4, the
    // last card, and from card 3 it is 7, which folds to 2. A deck of one card stays where it is.
    m_index = cardAt(cardAt(m_index, count) + count - 1, count);
    refreshContent();
}

// Has the same conditions as previous(), so that a recording keeps its card. From card 4 of 5 the
// sum is 5, which folds to 0.
void ReminiscenceScreen::next() {
    if (m_record.isRecording() || m_sending || !m_deck) return;
    const int count = int(objectsOf(m_deck->value(QStringLiteral("cards"))).size());
    if (count == 0) return;
    m_index = cardAt(cardAt(m_index, count) + 1, count);
    refreshContent();
}

// One button serves both halves. The first press remembers the card and starts the recorder; the
// second stops it and passes the recording on with the remembered card. A press while the recorder
// is still switching or a recording is being sent is skipped, so neither half can run twice at
// once.
QCoro::Task<bool> ReminiscenceScreen::toggleRecord() {
    if (m_sending || m_record.isToggling()) return ScreenState::skipped();
    if (!m_record.isRecording()) {
        const std::optional<QJsonObject> card = shownCard();
        if (!card) return ScreenState::skipped();
        // The card is fixed before the recorder starts. The stop half reads m_target and not
        // shownCard(), so a deck reloaded in between cannot attach the words to another card.
        m_target = card;
        return m_record.toggle([](UploadBlob &) {});
    }
    // This function returns before the recorder has handed anything over, so a plain local would
    // be gone by then. Both callbacks share this holder, and it stays empty if no recording is
    // delivered, which sendRecording() tests for.
    auto recorded = std::make_shared<std::optional<UploadBlob>>();
    return m_state.run(m_record.toggle([recorded](UploadBlob &recording) { *recorded = std::move(recording); }),
                       [this, recorded](bool stopped) {
                           // Without a completed stop or a remembered card nothing is sent.
                           // Otherwise the card is copied out before m_target is cleared, leaving
                           // the member free for the next recording.
                           if (!stopped || !m_target) return ScreenState::skipped();
                           const QJsonObject card = *m_target;
                           m_target.reset();
                           refreshControls();
                           return sendRecording(card, *recorded);
                       });
}

QCoro::Task<bool> ReminiscenceScreen::sendRecording(QJsonObject card, std::optional<UploadBlob> recording) {
    if (!recording) {
        // Nothing to attach: nothing is sent, and no save is confirmed.
        showBequoraInfo(this, QStringLiteral("Nothing was recorded."));
        return ScreenState::skipped();
    }
    const QStringList storyIds = [&] {
        QStringList ids;
        for (const QJsonValue &id : card.value(QStringLiteral("story_ids")).toArray()) ids << asSent(id);
        return ids;
    }();
    // Only the first of the card's story ids goes with the recording; a card without story ids is
    // sent with none.
    std::optional<QString> storyId;
    if (!storyIds.isEmpty()) storyId = storyIds.first();
    // Set before the request starts, so the record button and both chevrons are disabled straight
    // away. The last callback below clears it and enables them again.
    m_sending = true;
    refreshControls();
    // The title, story id and recording are copied into the request's closure, because `card` and
    // the other locals end when this function returns, while the request is still running.
    return m_state.run(
        trackCApiProvider,
        [id = m_userId, title = textOf(card, QStringLiteral("title")), storyId, recording](TrackCApi &api) {
            return api.reminiscenceRecord(id, title, storyId, recording);
        },
        [this](const JsonMap &reply) { showBequoraInfo(this, savedText(reply)); },
        [this] {
            m_sending = false;
            refreshControls();
        });
}

// Builds the two pages of the stack once; refreshContent() later switches between them and refills
// just the card column. The row of buttons sits outside the scrolling part, so it stays in view
// below a long card.
QWidget *ReminiscenceScreen::createContent() {
    m_stack = new QStackedWidget;
    m_empty = new BequoraEmpty(QStringLiteral("photo_album"), QStringLiteral("Nothing here yet"),
                               QStringLiteral("Record a few stories first \u2014 reminiscence shows only your own "
                                              "words."));
    m_stack->addWidget(m_empty);

    m_deckView = new QWidget;
    auto *outer = new QVBoxLayout(m_deckView);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("reminiscenceCard"));
    m_cardColumn = new QVBoxLayout(card);
    m_cardColumn->setContentsMargins(20, 20, 20, 20);
    m_cardColumn->setSpacing(Spacing::item);
    outer->addWidget(scrollingColumn(card), 1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(Spacing::group, Spacing::group, Spacing::group, Spacing::group);
    row->setSpacing(Spacing::group);
    // With large text this is 32 * 1.35 = 43.2, so 43 pixels; the record button's least height of
    // 56 becomes 75.6, so 76.
    const int iconSize = qRound(32 * m_scale);
    m_previous = makeIconButton(QStringLiteral("chevron_left"), QStringLiteral("Previous card"), false, m_deckView);
    m_previous->setObjectName(QStringLiteral("previousCard"));
    setButtonKind(m_previous, ButtonKind::Tonal);
    m_previous->setIconSize(QSize(iconSize, iconSize));
    connect(m_previous, &QToolButton::clicked, this, [this] { previous(); });
    row->addWidget(m_previous);
    m_recordButton = makeButton(QString(), ButtonKind::Filled, {}, m_deckView);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    m_recordButton->setMinimumHeight(qRound(56 * m_scale));
    connect(m_recordButton, &QPushButton::clicked, this, [this] { toggleRecord(); });
    row->addWidget(m_recordButton, 1);
    m_next = makeIconButton(QStringLiteral("chevron_right"), QStringLiteral("Next card"), false, m_deckView);
    m_next->setObjectName(QStringLiteral("nextCard"));
    setButtonKind(m_next, ButtonKind::Tonal);
    m_next->setIconSize(QSize(iconSize, iconSize));
    connect(m_next, &QToolButton::clicked, this, [this] { next(); });
    row->addWidget(m_next);
    outer->addLayout(row);
    m_stack->addWidget(m_deckView);
    // The record button was made without a text or icon; this call gives it both and sets the
    // first enabled states. It must come after all three buttons exist.
    refreshControls();
    return m_stack;
}

void ReminiscenceScreen::refreshContent() {
    const std::optional<QJsonObject> card = shownCard();
    // An empty deck, or none, shows the "Nothing here yet" page; the card column is emptied in
    // either case.
    m_stack->setCurrentWidget(card ? m_deckView : m_empty);
    clearLayout(m_cardColumn);
    // The old title label belonged to the column just cleared, so cardTitle() must not go on
    // handing it out. It stays null when there is no card.
    m_title = nullptr;
    if (card) {
        QWidget *parent = m_cardColumn->parentWidget();
        m_title = plainLabel(textOf(*card, QStringLiteral("title")), parent);
        m_title->setObjectName(QStringLiteral("cardTitle"));
        setTextStyle(m_title, TextStyle::HeadlineSmall);
        setFontPixels(m_title, kHeadlineSmall * m_scale);
        m_cardColumn->addWidget(m_title);
        m_cardColumn->addSpacing(Spacing::group);
        for (const QJsonObject &photo : objectsOf(card->value(QStringLiteral("photos"))))
            m_cardColumn->addWidget(mediaOrNothing(photo, 280));
        for (const QJsonObject &passage : objectsOf(card->value(QStringLiteral("passages"))))
            m_cardColumn->addWidget(new PassageTile(passage, std::nullopt, m_scale, parent));
        // The stretch takes the spare height and keeps a short card at the top. It is an item of
        // the column, so it has to be added again after every clearing.
        m_cardColumn->addStretch(1);
    }
    refreshControls();
}

// Works out the buttons from the recorder's state and m_sending, and is also the callback given to
// m_record, so a change in the recorder reaches the buttons without a redraw of the card.
void ReminiscenceScreen::refreshControls() {
    const bool recording = m_record.isRecording();
    m_recordButton->setIcon(
        icon(recording ? QStringLiteral("stop") : QStringLiteral("mic"), Theme::current().onPrimary, 18));
    m_recordButton->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Say more about this"));
    // Unlike the chevrons, this button stays enabled during a recording, since it is the only way
    // here to stop it.
    m_recordButton->setEnabled(!m_sending && !m_record.isToggling());
    // The recording is about the card shown when it started: that card stays until
    // the recording has been sent.
    const bool moves = !recording && !m_record.isToggling() && !m_sending;
    m_previous->setEnabled(moves);
    m_next->setEnabled(moves);
}

// ---------------------------------------------------------------------------
// RecallScreen

RecallScreen::RecallScreen(bool big, QWidget *parent)
    : LoadingPage(QStringLiteral("Memory game"), parent), m_scale(textScale(big)) {
    // createContent() has to come first because nextQuestion() clears m_field at once.
    setContent(createContent(), [this] { return nextQuestion(); });
    nextQuestion();
}

RecallScreen::~RecallScreen() = default;

QCoro::Task<bool> RecallScreen::nextQuestion() {
    // The verdict and the typed answer go at once, and the spinner shows until the new
    // question comes; its failure is shown in the body with "Try again".
    struct Fetched {
        // The failure travels as an ordinary value beside the question, so the callback can store
        // it in m_fetchFailure and rebuild() can show it in the page body.
        JsonMap question;
        std::exception_ptr failure;
    };
    m_fetching = true;
    m_fetchFailure = nullptr;
    m_verdict.reset();
    ++m_asked; // an answer still out belongs to the question that goes
    // Must be reset here: the closing callback of an answer still out sees a changed m_asked and
    // returns without touching the flag, which would otherwise keep the new question's controls
    // disabled.
    m_answering = false;
    m_field->lineEdit()->clear();
    m_state.setState();
    // The fetching lambda is a coroutine and captures nothing on purpose of lifetime: captures
    // live in the closure object, not in the coroutine's frame, and could be gone when it resumes
    // after the co_await.
    return m_state.run(
        trackCApiProvider,
        [](TrackCApi &api) -> QCoro::Task<Fetched> {
            Fetched fetched;
            try {
                fetched.question = co_await api.recallNext();
            } catch (...) {
                fetched.failure = std::current_exception();
            }
            co_return fetched;
        },
        [this](Fetched fetched) {
            // After a failure the earlier question stays in m_question, but rebuild() does not
            // draw it while m_fetchFailure is set.
            if (fetched.failure) m_fetchFailure = fetched.failure;
            else m_question = std::move(fetched.question);
        },
        [this] {
            m_fetching = false;
            m_state.setState();
        });
}

// An answer is refused before the first question, during a fetch, once a verdict is shown and
// while another answer is out. The attempt id is read from the question at the moment of sending.
QCoro::Task<bool> RecallScreen::submit(QString answer) {
    if (!m_question || m_fetching || m_verdict || m_answering) return ScreenState::skipped();
    // One answer at a time; a failure is shown and the question stays open for another
    // try. A verdict is shown only under the question it judges.
    m_answering = true;
    m_state.setState();
    // Remembers which question this answer is for. If it is 3 and "Another one" makes m_asked 4
    // before the reply comes, the verdict is dropped.
    const int asked = m_asked;
    return m_state.run(
        trackCApiProvider,
        [attempt = textOf(*m_question, QStringLiteral("attempt_id")), answer](TrackCApi &api) {
            return api.recallAnswer(attempt, answer);
        },
        [this, asked](const JsonMap &verdict) {
            if (asked == m_asked) m_verdict = verdict;
        },
        [this, asked] {
            // By now m_answering may belong to an answer to the newer question, so a late reply
            // must leave it as it is.
            if (asked != m_asked) return;
            m_answering = false;
            m_state.setState();
        });
}

// refreshContent() dereferences m_question, so it is called only when a question is there and
// neither the spinner nor a failure takes its place.
void RecallScreen::rebuild() {
    loadingBody()->setState(m_fetching, m_fetchFailure, false);
    if (!m_fetching && !m_fetchFailure && m_question) refreshContent();
}

QWidget *RecallScreen::createContent() {
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(Spacing::item);
    auto *top = new QWidget(inner);
    // A layout of its own for the photo lets refreshContent() clear and refill it without
    // disturbing the labels below or their order.
    m_top = new QVBoxLayout(top);
    m_top->setContentsMargins(0, 0, 0, 0);
    column->addWidget(top);
    m_questionLabel = plainLabel({}, inner);
    m_questionLabel->setObjectName(QStringLiteral("recallQuestion"));
    setTextStyle(m_questionLabel, TextStyle::HeadlineSmall);
    setFontPixels(m_questionLabel, kHeadlineSmall * m_scale);
    column->addWidget(m_questionLabel);
    m_hint = plainLabel({}, inner);
    m_hint->setObjectName(QStringLiteral("recallHint"));
    setTextStyle(m_hint, TextStyle::Body);
    column->addWidget(m_hint);
    column->addSpacing(Spacing::page - Spacing::item);

    m_choices = new QWidget(inner);
    m_choicesColumn = new QVBoxLayout(m_choices);
    m_choicesColumn->setContentsMargins(0, 0, 0, 0);
    m_choicesColumn->setSpacing(10);
    column->addWidget(m_choices);

    m_typed = new QWidget(inner);
    auto *typed = new QVBoxLayout(m_typed);
    typed->setContentsMargins(0, 0, 0, 0);
    typed->setSpacing(Spacing::item);
    m_field = new TextField({}, {}, m_typed);
    m_field->setHint(QStringLiteral("Your answer"));
    ignoreTypedWork(m_field); // a quiz's guess: nothing to keep
    m_field->setKeyboardAction(TextField::KeyboardAction::Done);
    typed->addWidget(m_field);
    auto *check = makeButton(QStringLiteral("Check"), ButtonKind::Filled, {}, m_typed);
    check->setObjectName(QStringLiteral("checkButton"));
    m_check = check;
    // The answer as typed: not trimmed, and sent also when empty.
    connect(check, &QPushButton::clicked, this, [this] { submit(m_field->text()); });
    // The button and the keyboard's Done both lead to submit(); if both fire for one answer,
    // m_answering makes the second a no-op.
    connect(m_field, &TextField::submitted, this, [this] { submit(m_field->text()); });
    typed->addWidget(check, 0, Qt::AlignLeft);
    column->addWidget(m_typed);

    m_answered = new QWidget(inner);
    auto *answered = new QVBoxLayout(m_answered);
    answered->setContentsMargins(0, 0, 0, 0);
    answered->setSpacing(Spacing::item);
    m_verdictLabel = plainLabel({}, m_answered);
    m_verdictLabel->setObjectName(QStringLiteral("verdictLine"));
    setTextStyle(m_verdictLabel, TextStyle::TitleLarge);
    answered->addWidget(m_verdictLabel);
    auto *reveal = new QWidget(m_answered);
    m_revealColumn = new QVBoxLayout(reveal);
    m_revealColumn->setContentsMargins(0, 0, 0, 0);
    answered->addWidget(reveal);
    answered->addSpacing(Spacing::item);
    auto *another = makeButton(QStringLiteral("Another one"), ButtonKind::Filled, {}, m_answered);
    another->setObjectName(QStringLiteral("anotherButton"));
    another->setMinimumHeight(qRound(56 * m_scale));
    connect(another, &QPushButton::clicked, this, [this] { nextQuestion(); });
    answered->addWidget(another);
    column->addWidget(m_answered);
    column->addStretch(1);
    return scrollingColumn(inner);
}

// Redraws the question from m_question, m_verdict and m_answering alone. It runs for a new
// question, for an answer going out and for its verdict, so whatever it sets must be right for
// each of these.
void RecallScreen::refreshContent() {
    const QJsonObject &q = *m_question;
    clearLayout(m_top);
    m_top->addWidget(mediaOrNothing(objectOrNothing(q.value(QStringLiteral("photo"))), 240));
    m_questionLabel->setText(textOf(q, QStringLiteral("question")));
    const std::optional<QString> hint = optionalTextOf(q, QStringLiteral("hint"));
    m_hint->setVisible(hint.has_value());
    if (hint) m_hint->setText(QStringLiteral("Starts with ") + *hint);

    QStringList choices;
    for (const QJsonValue &choice : q.value(QStringLiteral("choices")).toArray()) choices << asSent(choice);
    // Just one of three blocks is visible: the verdict if there is one, else the choice buttons if
    // the question brings choices, else the typed answer.
    m_choices->setVisible(!m_verdict && !choices.isEmpty());
    m_typed->setVisible(!m_verdict && choices.isEmpty());
    // While an answer is out, nothing else is sent.
    m_field->setEnabled(!m_answering);
    m_check->setEnabled(!m_answering);
    m_answered->setVisible(m_verdict.has_value());
    clearLayout(m_choicesColumn);
    // as_const keeps the range loop from detaching the Qt list, which would copy it if it were
    // shared.
    for (const QString &choice : std::as_const(choices)) {
        auto *button = makeButton(choice, ButtonKind::Tonal, {}, m_choices);
        button->setObjectName(QStringLiteral("choiceButton"));
        button->setMinimumHeight(qRound(56 * m_scale));
        setFontPixels(button, 18 * m_scale);
        // The buttons are made afresh at each redraw, so the disabled state has to be applied
        // again while an answer is out.
        button->setEnabled(!m_answering);
        // The choice is captured by value because the list ends with this function, while the
        // button lives on.
        connect(button, &QPushButton::clicked, this, [this, choice] { submit(choice); });
        m_choicesColumn->addWidget(button);
    }

    clearLayout(m_revealColumn);
    if (m_verdict) {
        const bool right = isTrue(*m_verdict, QStringLiteral("correct"));
        const QString answer = textOf(*m_verdict, QStringLiteral("answer"));
        // With the answer "Rose" this reads "Yes — Rose" when correct and "It was Rose" otherwise.
        m_verdictLabel->setText((right ? QStringLiteral("Yes \u2014 ") : QStringLiteral("It was ")) + answer);
        // Green for a right answer; otherwise the theme's text colour.
        m_verdictLabel->setStyleSheet(right ? QStringLiteral("color: %1;").arg(kRightGreen.name()) : QString());
        if (const auto reveal = objectOrNothing(m_verdict->value(QStringLiteral("reveal"))))
            m_revealColumn->addWidget(
                new PassageTile(*reveal, QStringLiteral("How you told it"), m_scale, m_revealColumn->parentWidget()));
    }
}

// ---------------------------------------------------------------------------
// RecognitionScreen

RecognitionScreen::RecognitionScreen(QString userId, QString name, QWidget *parent)
    : LoadingPage(QStringLiteral("Who is this?"), parent), m_userId(std::move(userId)), m_name(std::move(name)) {
    auto *inner = new QWidget;
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(Spacing::item);
    setContent(scrollingColumn(inner), [this] { return load(); });
    load();
}

RecognitionScreen::~RecognitionScreen() = default;

// Both the id and the name are copied into the request; a retry asks again for the same pair.
QCoro::Task<bool> RecognitionScreen::load() {
    return m_state.load(
        trackCApiProvider, [id = m_userId, name = m_name](TrackCApi &api) { return api.recognition(id, name); },
        [this](JsonMap report) { m_report = std::move(report); });
}

// Needs a stored report, since m_report is dereferenced directly; load() puts it there. Everything
// is rebuilt in the cleared column.
void RecognitionScreen::refreshContent() {
    clearLayout(m_column);
    QWidget *inner = m_column->parentWidget();
    const QJsonObject &r = *m_report;
    auto *heading = plainLabel(textOf(r, QStringLiteral("heading")), inner);
    heading->setObjectName(QStringLiteral("recognitionHeading"));
    setTextStyle(heading, TextStyle::HeadlineMedium);
    m_column->addWidget(heading);
    m_column->addSpacing(Spacing::group);
    // The flag only adds this sentence. The loops below run regardless, so family contributions
    // still appear when the person has said nothing.
    if (isTrue(r, QStringLiteral("empty")))
        m_column->addWidget(plainLabel(QStringLiteral("You haven't talked about them in your recordings yet."), inner));
    for (const QJsonObject &passage : objectsOf(r.value(QStringLiteral("your_words"))))
        m_column->addWidget(new PassageTile(passage, std::nullopt, 1.2, inner));
    for (const QJsonObject &contribution : objectsOf(r.value(QStringLiteral("family_contributions")))) {
        auto *card = new Card(CardKind::Outlined, inner);
        card->setObjectName(QStringLiteral("familyContribution"));
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
        layout->addLayout(titleAndSubtitle(textOf(contribution, QStringLiteral("text")),
                                           textOf(contribution, QStringLiteral("label")), card));
        m_column->addWidget(card);
    }
    m_column->addSpacing(Spacing::group);
    auto *note = plainLabel(textOf(r, QStringLiteral("note")), inner);
    note->setObjectName(QStringLiteral("recognitionNote"));
    setTextStyle(note, TextStyle::BodySmall);
    m_column->addWidget(note);
    m_column->addStretch(1);
}
