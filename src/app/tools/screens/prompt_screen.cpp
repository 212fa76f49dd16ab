/*
 * Shows one question at a time and sends typed or spoken answers, with a bottom sheet for changing
 * the pace settings. load() fetches a delivery and the elicitation state together; prompt() reads
 * the current question out of the delivery, and refreshContent() and rebuild() draw from these
 * held values. Typed answers and finished recordings both go through send(), which then either
 * shows a follow-up from the reply or loads again. isAnswerable() is the shared gate for sending,
 * skipping and starting a recording, driven by m_awaitingNext and m_dismissed. The sheet edits its
 * own PaceSettings and hands back true after a save, which makes the screen fetch again.
 */
#include "tools/screens/prompt_screen.h"

#include "kit/widgets.h"
#include "platform/ui/buttons.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "tools/intel_api.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

using namespace platform::ui;

namespace {

const QString kSkipped = QStringLiteral("Skipped. We'll ask about other things.");
// Shown by toggleRecording() when the question on screen at the stop is not the one the recording
// was started for.
const QString kRecordingDropped =
    QStringLiteral("Your recording was for a question no longer shown, so it was not saved.");
// Fixed text of m_heldNote; rebuild() only switches its visibility, depending on m_held.
const QString kHeld = QStringLiteral("Your recording was not saved. \u201cSave answer\u201d sends it again.");
// The segments of "How deep to go": "Auto" (no override), then the levels 0 to 3.
constexpr int kAutoSegment = 0;

// Rows are added in order from 0 to 23, so a row's index equals its hour: index 22 is hour 22.
// Both the preselection here and the currentIndexChanged handlers in PaceSheet use the index as
// the hour, so adding, removing or sorting rows would break them. The hour passed in has to be
// within 0 to 23.
QComboBox *hourBox(int hour, QWidget *parent, const char *name) {
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (int h = 0; h < 24; ++h) box->addItem(prompts::hourLabel(h), h);
    box->setCurrentIndex(hour);
    return box;
}

} // namespace

// ---- PaceSheet

PaceSheet::PaceSheet(const QJsonObject &state, QWidget *parent)
    : QWidget(parent), m_settings(PaceSettings::fromState(state)) {
    setObjectName(QStringLiteral("paceSheet"));
    // The sheet works on the state handed to its constructor and fetches nothing itself, so there
    // is no load to wait for.
    m_state.setLoaded();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::section, Spacing::section, Spacing::section, Spacing::section);
    column->setSpacing(Spacing::item);
    column->addWidget(textLine(QStringLiteral("Pace and topics"), TextStyle::TitleLarge, this, "sheetTitle"));

    m_capText = textLine(QString(), TextStyle::Body, this, "capText");
    column->addWidget(m_capText);
    m_cap = new QSlider(Qt::Horizontal, this);
    m_cap->setObjectName(QStringLiteral("capSlider"));
    // The range has to come before setValue(), because a slider clamps its value to the range in
    // force at that moment.
    m_cap->setRange(PaceSettings::kMinCap, PaceSettings::kMaxCap);
    m_cap->setSingleStep(1);
    // Qt's default page step is 10; with 1, a click in the groove or a page key also moves the cap
    // by a single question.
    m_cap->setPageStep(1);
    m_cap->setTickPosition(QSlider::TicksBelow);
    m_cap->setValue(m_settings.cap);
    // Connected only after setValue(): the handler calls refresh(), which uses m_save, and that
    // button is not created until the end of this constructor.
    connect(m_cap, &QSlider::valueChanged, this, [this](int value) {
        m_settings.cap = value;
        refresh();
    });
    column->addWidget(m_cap);

    auto *quiet = new QHBoxLayout;
    quiet->setSpacing(Spacing::item);
    quiet->addWidget(plainLabel(QStringLiteral("Quiet from"), this));
    m_quietStart = hourBox(m_settings.quietStart, this, "quietStart");
    m_quietStart->setAccessibleName(QStringLiteral("Quiet from"));
    // The index signal can stand for the hour because of the row order in hourBox(). The starting
    // hour was selected before this connection, so only later changes write to m_settings.
    connect(m_quietStart, &QComboBox::currentIndexChanged, this, [this](int hour) { m_settings.quietStart = hour; });
    quiet->addWidget(m_quietStart);
    quiet->addWidget(plainLabel(QStringLiteral("to"), this));
    m_quietEnd = hourBox(m_settings.quietEnd, this, "quietEnd");
    m_quietEnd->setAccessibleName(QStringLiteral("Quiet until"));
    connect(m_quietEnd, &QComboBox::currentIndexChanged, this, [this](int hour) { m_settings.quietEnd = hour; });
    quiet->addWidget(m_quietEnd);
    quiet->addStretch(1);
    column->addSpacing(Spacing::item);
    column->addLayout(quiet);

    column->addSpacing(Spacing::item);
    // A state without "earned_level" reads as level 0. Only an absent key gets this default; a
    // value that is present, even a JSON null, goes to asSent() as it is.
    column->addWidget(textLine(QStringLiteral("How deep to go (you earned level ") +
                                   asSent(state.value(QStringLiteral("earned_level")).isUndefined()
                                              ? QJsonValue(0)
                                              : state.value(QStringLiteral("earned_level"))) +
                                   QLatin1Char(')'),
                               TextStyle::Body, this, "depthText"));
    m_depth = new SegmentedButton(this);
    m_depth->setObjectName(QStringLiteral("depth"));
    m_depth->addSegment(QStringLiteral("Auto"));
    for (int level = 0; level <= PaceSettings::kMaxOverride; ++level) m_depth->addSegment(QString::number(level));
    // Segments sit one place after their level because "Auto" takes index 0. An override of 2
    // selects segment 3, and an override of 0 selects segment 1, which keeps "level 0" distinct
    // from "no override".
    m_depth->setSelected(m_settings.override ? *m_settings.override + 1 : kAutoSegment);
    connect(m_depth, &SegmentedButton::selectedChanged, this, [this](int index) {
        // The reverse of the shift above: index 0 clears the override, and index 3 stores level 2.
        m_settings.override = index == kAutoSegment ? std::nullopt : std::optional<int>(index - 1);
    });
    column->addWidget(m_depth, 0, Qt::AlignLeft);

    const QList<LockedTopic> topics = lockedTopics(state);
    if (!topics.isEmpty()) {
        column->addSpacing(Spacing::item);
        column->addWidget(textLine(QStringLiteral("Open a topic now"), TextStyle::TitleSmall, this, "topicsTitle"));
        auto *chips = new QWidget(this);
        auto *wrap = new WrapLayout(chips);
        wrap->setContentsMargins(0, 0, 0, 0);
        // One checkable chip for each locked topic, checked when its key is already in
        // m_settings.open. The section is left out altogether when nothing is locked.
        for (const LockedTopic &topic : topics) {
            auto *chip = new QPushButton(buttonText(topic.label), chips);
            chip->setObjectName(QStringLiteral("topicChip"));
            chip->setProperty("chip", true);
            chip->setCheckable(true);
            chip->setChecked(m_settings.open.contains(topic.key));
            // The key is captured by value, since topics is gone once the constructor returns.
            // Connecting after setChecked() keeps the initial check mark from counting as a
            // choice.
            connect(chip, &QPushButton::toggled, this,
                    [this, key = topic.key](bool on) { m_settings.setOpen(key, on); });
            wrap->addWidget(chip);
        }
        column->addWidget(chips);
    }

    column->addSpacing(Spacing::group);
    m_save = makeButton(QStringLiteral("Save"), ButtonKind::Filled, {}, this);
    m_save->setObjectName(QStringLiteral("saveSettings"));
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(m_save, 0, Qt::AlignRight);
    column->addStretch(1);
    // Fills in the cap text, which was created empty. It must stay behind the creation of
    // m_capText, m_cap and m_save, all of which refresh() dereferences.
    refresh();
}

PaceSheet::~PaceSheet() = default;

// Sends all choices in one request. Success closes the sheet with true, the value openSettings()
// tests; on a failure the sheet and m_settings stay as they are for another try.
QCoro::Task<bool> PaceSheet::save() {
    // m_saving is set before the request starts, so a second call while one is running returns
    // here and sends nothing.
    if (m_saving) return ScreenState::skipped();
    m_saving = true;
    refresh();
    // A snapshot taken now: the slider, boxes and chips stay enabled during the request, and
    // changes made meanwhile go into m_settings but not into this body.
    JsonBody body = m_settings.toJson();
    return m_state.act(
        intelApiProvider, [body = std::move(body)](IntelApi &api) { return api.elicitSettings(body); },
        [this](const JsonMap &) { pop(this, QVariant(true)); },
        [this] {
            // Without this reset the button would stay disabled after a failed save, and the guard
            // at the top would turn down every retry.
            m_saving = false;
            refresh();
        });
}

// Serves as the redraw callback of m_state as well as being called directly, so it only derives
// widget states from the members and can run at any time after construction.
void PaceSheet::refresh() {
    m_capText->setText(QStringLiteral("At most ") + QString::number(m_settings.cap) +
                       QStringLiteral(" questions a week"));
    m_cap->setToolTip(QString::number(m_settings.cap));
    m_save->setEnabled(!m_saving);
}

// ---- PromptScreen

PromptScreen::PromptScreen(QWidget *parent) : LoadingPage(QStringLiteral("Ask me something"), parent) {
    setObjectName(QStringLiteral("promptScreen"));
    const ColorScheme &c = Theme::current();
    m_pace =
        appBar()->addIconAction(QStringLiteral("tune"), QStringLiteral("Pace and topics"), [this] { openSettings(); });

    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::group);

    // The level card.
    auto *level = new Card(CardKind::Outlined, inner);
    level->setObjectName(QStringLiteral("levelCard"));
    m_levelCard = level;
    auto *levelRow = new QHBoxLayout(level);
    levelRow->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    levelRow->setSpacing(Spacing::group);
    m_levelBadge = new QLabel(level);
    m_levelBadge->setObjectName(QStringLiteral("levelBadge"));
    m_levelBadge->setTextFormat(Qt::PlainText);
    m_levelBadge->setAlignment(Qt::AlignCenter);
    m_levelBadge->setFixedSize(48, 48);
    // A radius of 24 is half of the fixed 48 by 48 size, which makes the badge a circle; change
    // the two together.
    m_levelBadge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 24px;")
                                    .arg(c.primaryContainer.name(), c.onPrimaryContainer.name()));
    setTextStyle(m_levelBadge, TextStyle::TitleMedium);
    levelRow->addWidget(m_levelBadge, 0, Qt::AlignTop);
    auto *levelTexts = new QVBoxLayout;
    levelTexts->setSpacing(Spacing::line);
    m_levelName = textLine(QString(), TextStyle::TitleMedium, level, "levelName");
    levelTexts->addWidget(m_levelName);
    m_levelLine = textLine(QString(), TextStyle::BodySmall, level, "levelLine");
    levelTexts->addWidget(m_levelLine);
    levelRow->addLayout(levelTexts, 1);
    column->addWidget(level);

    // The message of the last answer or skip.
    auto *message = new QFrame(inner);
    message->setObjectName(QStringLiteral("messageCard"));
    // The selector names the card itself. A bare declaration would cascade to the child label,
    // which is a QFrame too, and give it its own background and corners.
    message->setStyleSheet(
        QStringLiteral("QFrame#messageCard { background: %1; border-radius: 12px; }").arg(c.secondaryContainer.name()));
    m_messageCard = message;
    auto *messageRow = new QHBoxLayout(message);
    messageRow->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    m_messageText = textLine(QString(), TextStyle::Body, message, "messageText");
    m_messageText->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSecondaryContainer.name()));
    messageRow->addWidget(m_messageText, 1);
    column->addWidget(message);

    // No question now.
    m_resting = new BequoraEmpty(QStringLiteral("nights_stay"), QString(), QString(), inner);
    m_resting->setObjectName(QStringLiteral("resting"));
    column->addWidget(m_resting);

    // The question and the answer.
    m_promptView = new QWidget(inner);
    m_promptView->setObjectName(QStringLiteral("promptView"));
    auto *ask = new QVBoxLayout(m_promptView);
    ask->setContentsMargins(0, 0, 0, 0);
    ask->setSpacing(Spacing::item);
    // The texts of this line and the follow-up line never change; refreshContent() only shows or
    // hides them according to the question.
    m_supportive = textLine(QStringLiteral("Going gently for now. Answer only if you want to."), TextStyle::BodySmall,
                            m_promptView, "supportive");
    setTextTone(m_supportive, TextTone::Primary);
    ask->addWidget(m_supportive);
    m_followUp =
        textLine(QStringLiteral("Following up on what you just said"), TextStyle::Label, m_promptView, "followUp");
    setTextTone(m_followUp, TextTone::Primary);
    ask->addWidget(m_followUp);
    auto *question = new SpacedLabel(QString(), 1.3, m_promptView);
    question->setObjectName(QStringLiteral("question"));
    setTextStyle(question, TextStyle::HeadlineSmall);
    m_question = question;
    ask->addWidget(m_question);
    m_hint = textLine(QString(), TextStyle::BodySmall, m_promptView, "modalityHint");
    setTextTone(m_hint, TextTone::Secondary);
    ask->addWidget(m_hint);
    m_field = new GrowingTextEdit(4, 12, m_promptView);
    m_field->setObjectName(QStringLiteral("answerField"));
    m_field->setPlaceholderText(QStringLiteral("Type your answer, or record it"));
    m_field->setAccessibleName(QStringLiteral("Your answer"));
    ask->addWidget(m_field);
    m_heldNote = textLine(kHeld, TextStyle::BodySmall, m_promptView, "heldRecording");
    setTextTone(m_heldNote, TextTone::Error);
    ask->addWidget(m_heldNote);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::item);
    m_save = new SpinnerIconButton(QStringLiteral("Save answer"), icon(QStringLiteral("send"), c.onPrimary, 18),
                                   m_promptView);
    m_save->setObjectName(QStringLiteral("saveAnswer"));
    setButtonKind(m_save, ButtonKind::Filled);
    // The task that answer() returns is not awaited here; results reach the screen through the
    // m_state callbacks.
    connect(m_save, &QPushButton::clicked, this, [this] { answer(); });
    buttons->addWidget(m_save);
    m_recordButton = makeButton(QStringLiteral("Record"), ButtonKind::Outlined, QStringLiteral("mic"), m_promptView);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    connect(m_recordButton, &QPushButton::clicked, this, [this] { toggleRecording(); });
    buttons->addWidget(m_recordButton);
    buttons->addStretch(1);
    m_skip = makeButton(QStringLiteral("Not this one"), ButtonKind::Text, {}, m_promptView);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    connect(m_skip, &QPushButton::clicked, this, [this] { skip(); });
    buttons->addWidget(m_skip);
    ask->addLayout(buttons);
    column->addWidget(m_promptView);
    column->addStretch(1);

    setContent(scrollingColumn(inner), [this] { return load(); });
    // The first load starts last, since rebuild() and refreshContent() dereference the widgets
    // created above without checking them.
    load();
}

PromptScreen::~PromptScreen() = default;

// Derived from m_delivery on each call rather than stored, so replacing m_delivery is all it takes
// to change the question. Empty before the first successful load, and whenever currentPrompt()
// finds no question in the delivery.
std::optional<QJsonObject> PromptScreen::prompt() const {
    if (!m_delivery) return std::nullopt;
    return prompts::currentPrompt(*m_delivery);
}

// Both replies are gathered into one pair before any member changes. If the second request fails
// after the first succeeded, the earlier delivery and state both stay, so the question and the
// level card never come from different loads.
QCoro::Task<bool> PromptScreen::load() {
    return m_state.load(
        intelApiProvider,
        [](IntelApi &api) -> QCoro::Task<std::pair<JsonMap, JsonMap>> {
            // Left empty: the request names no topic.
            std::optional<QString> anyTopic;
            JsonMap delivery = co_await api.nextPrompt(std::move(anyTopic));
            JsonMap state = co_await api.elicitState();
            std::pair<JsonMap, JsonMap> both{std::move(delivery), std::move(state)};
            co_return both;
        },
        [this](std::pair<JsonMap, JsonMap> both) {
            m_delivery = std::move(both.first);
            m_elicit = std::move(both.second);
            // Must follow the assignment of m_delivery, because it compares the held recording
            // with what prompt() returns now.
            dropStaleRecording();
        });
}

QCoro::Task<bool> PromptScreen::answer() {
    // While a recording runs or is being switched, the voice answer is still to come, and
    // toggleRecording() sends it together with the text. Sending here as well would answer the
    // same question twice.
    if (m_record.isRecording() || m_record.isToggling()) return ScreenState::skipped();
    std::optional<UploadBlob> recording;
    // Copied, not moved: if send() turns the call down or the upload fails, m_held still has the
    // recording.
    if (m_held) recording = m_held->recording;
    return send(std::move(recording));
}

// The dismissed id matters after a reload has failed. If question 7 was dismissed and is still on
// screen, m_awaitingNext is already false again, but the matching id keeps it closed; once
// question 8 arrives the ids differ and answers are accepted.
bool PromptScreen::isAnswerable() const {
    if (m_awaitingNext) return false;
    const std::optional<QJsonObject> current = prompt();
    return current && (!m_dismissed || idText(current->value(QStringLiteral("id"))) != *m_dismissed);
}

// Closes the current question for the length of a load. The flag is raised and published before
// load() starts, and lowered when it has ended; after that only m_dismissed can keep the same
// question closed.
QCoro::Task<bool> PromptScreen::awaitNext() {
    m_awaitingNext = true;
    m_state.setState();
    return m_state.run(
        load(), [](bool) {},
        [this] {
            m_awaitingNext = false;
            m_state.setState();
        });
}

// Common end of typed and spoken answers; without a recording only the text goes out. The id and
// text are read before the request, so the answer stays tied to the question shown at the time of
// the call.
QCoro::Task<bool> PromptScreen::send(std::optional<UploadBlob> recording) {
    const std::optional<QJsonObject> current = prompt();
    if (!current || !isAnswerable()) return ScreenState::skipped();
    const QString id = idText(current->value(QStringLiteral("id")));
    const QString text = m_field->toPlainText().trimmed();
    return m_state.act(
        intelApiProvider, [id, recording, text](IntelApi &api) { return api.answerPrompt(id, recording, text); },
        [this](const JsonMap &reply) {
            // Runs only once the service has accepted the answer, so a failed attempt leaves the
            // typed text in the field. The held recording is released here too, whether or not it
            // was the one sent.
            m_field->clear();
            m_held.reset();
            m_message = prompts::answerMessage(reply);
            const QJsonValue followUp = reply.value(QStringLiteral("follow_up"));
            if (followUp.isObject()) {
                // Asked at once, without asking the service.
                m_delivery = prompts::followUpDelivery(followUp.toObject());
                // This path skips load(), so m_elicit and the level card keep the values of the
                // last fetch until the next one.
                m_state.setState();
                return ScreenState::skipped();
            }
            // Shows the emptied field and the new message right away instead of after the reload.
            m_state.setState();
            return load();
        },
        [this, id, recording](bool saved) {
            // A voice answer that did not reach the service stays for another try.
            if (!saved && recording) m_held = HeldRecording{id, *recording};
            // Redraws after success and failure alike, so that the note about a held recording
            // matches m_held.
            m_state.setState();
        });
}

// Dismisses the question and then loads the next one through awaitNext(). The id is captured up
// front, because by the time the reply arrives prompt() may return something else.
QCoro::Task<bool> PromptScreen::skip() {
    const std::optional<QJsonObject> current = prompt();
    if (!current || !isAnswerable()) return ScreenState::skipped();
    const QString id = idText(current->value(QStringLiteral("id")));
    // Nothing more goes to this question from the moment it is dismissed.
    m_awaitingNext = true;
    m_state.setState();
    return m_state.run(
        intelApiProvider, [id](IntelApi &api) { return api.dismissPrompt(id); },
        [this, id](const JsonMap &) {
            // Set before the reload starts: should that reload fail, this id is what still marks
            // the question on screen as closed.
            m_dismissed = id;
            m_message = kSkipped;
            return awaitNext();
        },
        [this] {
            // A failed dismissal leaves the question open.
            m_awaitingNext = false;
            m_state.setState();
        });
}

QCoro::Task<bool> PromptScreen::toggleRecording() {
    // Ignores the tap while a request is out, since the question may be about to change.
    if (m_state.isBusy()) return ScreenState::skipped();
    if (!m_record.isRecording()) {
        // A recording answers the question shown when it starts.
        const std::optional<QJsonObject> current = prompt();
        if (!current || !isAnswerable()) return ScreenState::skipped();
        // Remembered at the start only; the stop compares it with the question shown then.
        m_recordingFor = idText(current->value(QStringLiteral("id")));
    }
    // A running recording can always be stopped.
    return m_record.toggle([this](UploadBlob &recording) {
        // Looked up again because the question can change while the recording runs. Started on
        // question 7 and stopped when 8 is shown, the ids differ and the recording is dropped
        // instead of being sent as an answer to 8.
        const std::optional<QJsonObject> current = prompt();
        if (!isAnswerable() || !current || idText(current->value(QStringLiteral("id"))) != m_recordingFor) {
            // Its question was dismissed or replaced meanwhile: it answers nothing shown.
            showBequoraInfo(this, kRecordingDropped);
            return ScreenState::skipped();
        }
        std::optional<UploadBlob> taken(std::move(recording));
        // send() reads the field now, so text typed before the recording travels with it. If the
        // upload fails, this recording takes the place of one held earlier.
        return send(std::move(taken));
    });
}

QCoro::Task<void> PromptScreen::openSettings() {
    // The sheet gets the state from the last successful load. The button is disabled until there
    // is one, but this method is public, so an empty object covers an earlier call.
    auto *sheet = new PaceSheet(m_elicit.value_or(QJsonObject{}));
    SheetOptions options;
    options.fullHeight = true;
    return m_state.after(showBottomSheet(this, sheet, options), [this](const QVariant &saved) {
        // The service may ask something else at the new pace: the question shown waits.
        if (saved.toBool()) awaitNext(); // not awaited
    });
}

// Called after each successful load. A recording held for question 7 survives a reload that brings
// 7 again, and is dropped when 8 or no question comes, so answer() cannot attach it to the wrong
// one.
void PromptScreen::dropStaleRecording() {
    const std::optional<QJsonObject> current = prompt();
    if (m_held && (!current || idText(current->value(QStringLiteral("id"))) != m_held->promptId)) m_held.reset();
}

// Sets every control from the current flags in one place; it is also the callback of m_record, so
// starting and stopping a recording passes through here.
void PromptScreen::rebuild() {
    LoadingPage::rebuild();
    m_pace->setEnabled(m_elicit.has_value());
    const bool busy = m_state.isBusy();
    const bool recording = m_record.isRecording();
    // A question dismissed (or waiting for the next one) takes no answer.
    const bool open = isAnswerable();
    m_field->setEnabled(!busy && !recording && open);
    m_save->setBusy(busy);
    m_save->setEnabled(!busy && !recording && open);
    const ColorScheme &c = Theme::current();
    m_recordButton->setText(buttonText(recording ? QStringLiteral("Stop & save") : QStringLiteral("Record")));
    m_recordButton->setIcon(icon(recording ? QStringLiteral("stop") : QStringLiteral("mic"), c.primary, 18));
    // The "or recording" part keeps "Stop & save" usable when the question was closed in the
    // middle of a recording; with isAnswerable() alone the recording could not be ended from this
    // button.
    m_recordButton->setEnabled(!busy && !m_record.isToggling() && (open || recording));
    // Recording is deliberately absent from this condition: a question can be passed over while a
    // recording for it runs.
    m_skip->setEnabled(!busy && open);
    // Hidden during a new recording, which is about to replace the held one.
    m_heldNote->setVisible(m_held.has_value() && !recording);
}

// Fills the page from m_elicit, m_message and the current question. The answer field is not
// touched, so a redraw keeps what was typed.
void PromptScreen::refreshContent() {
    m_levelCard->setVisible(m_elicit.has_value());
    if (m_elicit) {
        m_levelBadge->setText(asSent(m_elicit->value(QStringLiteral("trust_level"))));
        m_levelName->setText(textOf(*m_elicit, QStringLiteral("level_name")));
        m_levelLine->setText(prompts::levelProgress(*m_elicit));
    }
    m_messageCard->setVisible(!m_message.isEmpty());
    m_messageText->setText(m_message);

    const std::optional<QJsonObject> current = prompt();
    // Exactly one of the resting view and the question view is visible, as both follow the same
    // test.
    m_resting->setVisible(!current);
    m_promptView->setVisible(current.has_value());
    if (!current) {
        const QJsonObject delivery = m_delivery.value_or(QJsonObject{});
        // The member is declared as a plain QWidget; the cast holds because the constructor
        // assigns it a BequoraEmpty and nothing reassigns it.
        auto *resting = static_cast<BequoraEmpty *>(m_resting);
        resting->titleLabel()->setText(prompts::restingTitle(delivery));
        resting->messageLabel()->setText(prompts::restingText(delivery));
        return;
    }
    m_supportive->setVisible(isTrue(*current, QStringLiteral("supportive")));
    // A missing or non-numeric "chain_depth" reads as 0 and hides the line; from 1 upwards it
    // shows.
    m_followUp->setVisible(current->value(QStringLiteral("chain_depth")).toDouble(0) > 0);
    m_question->setText(textOf(*current, QStringLiteral("question")));
    const QString label = textOf(*current, QStringLiteral("topic_label"));
    // Falls back to the raw "topic" when the question carries no "topic_label", then adds the hint
    // for its modality after a dot.
    m_hint->setText((label.isEmpty() ? textOf(*current, QStringLiteral("topic")) : label) + QStringLiteral(" \u00b7 ") +
                    prompts::modalityHint(textOf(*current, QStringLiteral("modality"))));
}
