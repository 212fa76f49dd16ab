/*
 * Builds a form from one question held as a JSON object and sends back an answer, a deferral or a
 * refusal. The button handlers change the flags and held values, and refresh() derives the look of
 * the controls from them, while refreshElicitation() rebuilds the memory aids on its own. save()
 * goes straight to send(), or first stops a running recording and goes on only if that yields
 * something. Calls to the service run through m_state, whose callbacks close the screen with true
 * or leave it open for another try.
 */
#include "family/screens/answer_prompt_screen.h"

#include "core/json_read.h"
#include "family/screens/family_views.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

constexpr double kLargeTitle = 22;
constexpr double kBigScale = 1.3;
// QColor built from a plain QRgb ignores the alpha byte, so the leading FF only completes the
// usual notation.
const QColor kRecordedGreen(0xFF4CAF50);

// `value` goes to the service and is what savedText() and setDelivery() compare with; `label` is
// only shown. Rewording a label is free, changing a value is not.
struct DeliveryChoice {
    const char *value;
    const char *label;
};
// The radio buttons appear in this order. One value must equal the initial m_delivery ("now"), or
// the form would open with no choice marked.
constexpr DeliveryChoice kDeliveries[] = {
    {"now", "Send to them now"}, {"on_release", "Hold until my bequora is released"}, {"private", "Keep it private"}};

const QString kNoAids = QStringLiteral("No memory aids came back for this question.");

// Whether memory aids show anything: a match summary or a question.
bool holdsAids(const QJsonObject &elicitation) {
    // A missing or null "match" becomes an empty object here, so the summary is then looked up in
    // an object without members.
    const QJsonObject match = elicitation.value(QStringLiteral("match")).toObject();
    return !textOf(match, QStringLiteral("summary")).isEmpty() ||
           !elicitation.value(QStringLiteral("questions")).toArray().isEmpty();
}

} // namespace

namespace answer_prompt {

// Gives 22 for normal text and 22 × 1.3 = 28.6 for large text; the constructor rounds the latter
// to 29 pixels.
double headingSize(bool big) { return big ? kLargeTitle * kBigScale : kLargeTitle; }

// "question" wins when an object has both members. An object with neither falls through to the
// same conversion as an element that is no object.
QString elicitationQuestion(const QJsonValue &element) {
    if (element.isObject()) {
        const QJsonObject object = element.toObject();
        if (const auto question = optionalTextOf(object, QStringLiteral("question"))) return *question;
        if (const auto text = optionalTextOf(object, QStringLiteral("text"))) return *text;
    }
    return asSent(element);
}

// Only "now" names the contributor. "on_release", "private" and any other value share the second
// text, so a held answer is never announced as sent.
QString savedText(const QString &delivery, const QString &contributorName) {
    if (delivery == QLatin1String("now"))
        return QStringLiteral("Saved, and sent to ") + contributorName + QStringLiteral(".");
    return QStringLiteral("Saved to your bequora.");
}

} // namespace answer_prompt

using namespace answer_prompt;

AnswerPromptScreen::AnswerPromptScreen(QJsonObject prompt, bool big, QWidget *parent)
    : Page({}, parent), m_prompt(std::move(prompt)) {
    m_state.setLoaded();
    // The id is read once and copied into every request, so the calls don't depend on m_prompt.
    m_id = textOf(m_prompt, QStringLiteral("id"));
    m_contributor = textOf(m_prompt.value(QStringLiteral("contributor")).toObject(), QStringLiteral("name"));
    setTitle(QStringLiteral("From ") + m_contributor);
    // The record's own aids, taken once.
    const QJsonValue held = m_prompt.value(QStringLiteral("elicitation"));
    // A null or missing value leaves m_elicitation without a value, which keeps the aids hidden
    // and the help button, if there is one, on show.
    if (held.isObject()) m_elicitation = held.toObject();

    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);

    m_heading = plainLabel(textOf(m_prompt, QStringLiteral("framing")), inner);
    m_heading->setObjectName(QStringLiteral("promptHeading"));
    setTextStyle(m_heading, TextStyle::TitleLarge);
    // A style sheet set on the label takes precedence over the font given by the text style, so
    // the large size wins for this heading.
    if (big) m_heading->setStyleSheet(QStringLiteral("font-size: %1px;").arg(qRound(headingSize(true))));
    column->addWidget(m_heading);
    const QJsonObject words = m_prompt.value(QStringLiteral("contributor_words")).toObject();
    auto *label = plainLabel(textOf(words, QStringLiteral("label")), inner);
    label->setObjectName(QStringLiteral("wordsLabel"));
    setTextStyle(label, TextStyle::LabelSmall);
    column->addWidget(label);
    const QJsonValue media = m_prompt.value(QStringLiteral("media"));
    column->addWidget(
        mediaOrNothing(media.isObject() ? std::optional<QJsonObject>(media.toObject()) : std::nullopt, 260));

    const QString kind = textOf(m_prompt, QStringLiteral("kind"));
    // For any other kind m_help stays null, and refresh() has to test it before use.
    if (kind == QLatin1String("photo") || kind == QLatin1String("video")) {
        m_help =
            makeButton(QStringLiteral("Help me remember"), ButtonKind::Outlined, QStringLiteral("auto_awesome"), inner);
        m_help->setObjectName(QStringLiteral("helpButton"));
        connect(m_help, &QPushButton::clicked, this, [this] { elicit(); });
        column->addWidget(m_help, 0, Qt::AlignLeft);
    }
    // The aids sit in a widget of their own so that they can be hidden as a whole and refilled
    // without touching the rest of the form.
    m_aids = new QWidget(inner);
    m_aids->setObjectName(QStringLiteral("memoryAids"));
    m_aidsColumn = new QVBoxLayout(m_aids);
    m_aidsColumn->setContentsMargins(0, 0, 0, 0);
    m_aidsColumn->setSpacing(Spacing::tight);
    column->addWidget(m_aids);
    column->addSpacing(Spacing::group);

    m_answer = new GrowingTextEdit(3, 6, inner);
    m_answer->setObjectName(QStringLiteral("answerField"));
    m_answer->setPlaceholderText(QStringLiteral("Your answer\u2026"));
    m_answer->setAccessibleName(QStringLiteral("Your answer"));
    column->addWidget(m_answer);

    auto *voice = new QHBoxLayout;
    voice->setSpacing(Spacing::group);
    // Text and icon are left empty because refresh() sets both from the recording state.
    m_recordButton = makeButton(QString(), ButtonKind::Tonal, {}, inner);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    connect(m_recordButton, &QPushButton::clicked, this, [this] { toggleRecord(); });
    voice->addWidget(m_recordButton);
    m_recorded = new IconLabel(QStringLiteral("check_circle"), 24, kRecordedGreen, inner);
    m_recorded->setObjectName(QStringLiteral("recordedMark"));
    m_recorded->setToolTip(QStringLiteral("Recording held"));
    voice->addWidget(m_recorded);
    voice->addStretch(1);
    column->addLayout(voice);

    auto *who = plainLabel(QStringLiteral("Who gets this answer?"), inner);
    setTextStyle(who, TextStyle::TitleSmall);
    column->addWidget(who);
    auto *group = new QButtonGroup(this);
    for (const DeliveryChoice &choice : kDeliveries) {
        auto *radio = new QRadioButton(QString::fromUtf8(choice.label), inner);
        const QString value = QString::fromLatin1(choice.value);
        // The value is stored on the button so that setDelivery() can find it without relying on
        // the order of the list.
        radio->setProperty("delivery", value);
        // Checked before the signal is connected, so the initial choice doesn't run the handler.
        radio->setChecked(value == m_delivery);
        group->addButton(radio);
        // A change of choice emits toggled twice, once for the button going off and once for the
        // one going on; only the latter may store its value. Since toggled also follows
        // setChecked(), choices made in code reach m_delivery the same way.
        connect(radio, &QRadioButton::toggled, this, [this, value](bool on) {
            if (on) m_delivery = value;
        });
        m_deliveries << radio;
        column->addWidget(radio);
    }

    m_save = makeButton(QStringLiteral("Save my answer"), ButtonKind::Filled, {}, inner);
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(m_save);

    auto *later = new QHBoxLayout;
    m_notNow = makeButton(QStringLiteral("Not now"), ButtonKind::Text, {}, inner);
    connect(m_notNow, &QPushButton::clicked, this, [this] { defer(); });
    later->addWidget(m_notNow);
    later->addStretch(1);
    m_decline = makeButton(QStringLiteral("I'd rather not"), ButtonKind::Text, {}, inner);
    connect(m_decline, &QPushButton::clicked, this, [this] { decline(); });
    later->addWidget(m_decline);
    column->addLayout(later);
    column->addStretch(1);

    setBody(scrollingColumn(inner));
    // Both redraws come last because they use the widgets made above. They are separate calls:
    // refresh() doesn't fill the aids.
    refreshElicitation();
    refresh();
}

AnswerPromptScreen::~AnswerPromptScreen() = default;

// Works through the buttons instead of setting m_delivery, so the mark on screen and the value
// sent can't differ. An unknown value matches no button and leaves the choice as it was.
void AnswerPromptScreen::setDelivery(const QString &delivery) {
    for (QRadioButton *radio : std::as_const(m_deliveries))
        if (radio->property("delivery").toString() == delivery) radio->setChecked(true);
}

// Refused during a save, which may itself be stopping the recorder. The held recording is dropped
// only when this click starts a new one: a click that stops a recording, or one that comes while
// the recorder is still switching, leaves m_recording alone.
QCoro::Task<bool> AnswerPromptScreen::toggleRecord() {
    if (m_saving) return ScreenState::skipped();
    // A new recording replaces the one held; one that comes out empty leaves none.
    if (m_record.isRecording() && !m_record.isToggling()) m_recording.reset();
    return m_record.toggle([this](UploadBlob &recording) { m_recording = std::move(recording); });
}

// With no recording running this is just send(). Otherwise it takes two stages, stopping the
// recorder and then sending, and m_saving is set for both so that no other button can step in
// between.
QCoro::Task<bool> AnswerPromptScreen::save() {
    if (m_saving || m_record.isToggling()) return ScreenState::skipped();
    if (!m_record.isRecording()) return send();
    // Saving while recording stops the recording and sends it with the answer. A
    // recording that comes out empty sends nothing: the person is told, instead of
    // reading that a voice answer was saved.
    m_saving = true;
    refresh();
    // From here a value in m_recording can only come from the stop below, which is what the test
    // for an empty recording relies on.
    m_recording.reset();
    return m_state.run(m_record.toggle([this](UploadBlob &recording) { m_recording = std::move(recording); }),
                       [this](bool stopped) {
                           // Cleared before the outcome is looked at, so both early exits leave a
                           // usable form; send() sets it again when it really goes ahead.
                           m_saving = false;
                           if (!stopped) {
                               refresh();
                               return ScreenState::skipped();
                           }
                           // Typed text isn't sent alone in this case. It stays in the field, and
                           // with the recorder stopped the next press goes directly to send().
                           if (!m_recording) {
                               refresh();
                               showBequoraInfo(this, QStringLiteral("Nothing was recorded."));
                               return ScreenState::skipped();
                           }
                           return send();
                       });
}

// Text or a recording is enough. The text is trimmed first, so an answer of blanks alone counts as
// empty.
QCoro::Task<bool> AnswerPromptScreen::send() {
    const QString text = m_answer->toPlainText().trimmed();
    if (text.isEmpty() && !m_recording) {
        showBequoraInfo(this, QStringLiteral("Type or record your answer"));
        return ScreenState::skipped();
    }
    m_saving = true;
    refresh();
    // The radio buttons stay enabled during a save, so request and confirmation each take a copy
    // of m_delivery now. Choosing "private" after pressing save with "now" changes neither what is
    // sent nor what the message says. The recording is copied too, so the held one is still there
    // if the call fails.
    return m_state.run(
        trackCApiProvider,
        [id = m_id, delivery = m_delivery, text, recording = m_recording](TrackCApi &api) {
            return api.answerPrompt(id, delivery, text, recording);
        },
        [this, delivery = m_delivery](const JsonMap &) {
            showBequoraInfo(this, savedText(delivery, m_contributor));
            pop(this, QVariant(true));
        },
        [this](bool saved) {
            // m_saving stays true after a success, so the buttons don't come back to life while
            // the screen closes.
            if (saved) return; // closing
            // Everything entered stays for another try.
            m_saving = false;
            refresh();
        });
}

// Closes with the same true as a saved answer or a refusal, so the caller learns that the question
// was dealt with but not how.
QCoro::Task<bool> AnswerPromptScreen::defer() {
    if (m_saving) return ScreenState::skipped();
    return m_state.run(
        trackCApiProvider, [id = m_id](TrackCApi &api) { return api.deferPrompt(id); },
        [this](const JsonMap &) { pop(this, QVariant(true)); });
}

QCoro::Task<bool> AnswerPromptScreen::decline() {
    if (m_saving) return ScreenState::skipped();
    return m_state.run(
        trackCApiProvider, [id = m_id](TrackCApi &api) { return api.declinePrompt(id); },
        [this](const JsonMap &) { pop(this, QVariant(true)); });
}

// Has its own flag, apart from m_saving, so that the person can type, record and save while the
// aids are being fetched.
QCoro::Task<bool> AnswerPromptScreen::elicit() {
    if (m_eliciting) return ScreenState::skipped();
    m_eliciting = true;
    refresh();
    return m_state.run(
        trackCApiProvider, [id = m_id](TrackCApi &api) { return api.elicitPrompt(id); },
        [this](const JsonMap &reply) {
            // A reply without an elicitation, or with null there, becomes an empty object, which
            // holdsAids() turns down.
            const QJsonObject elicitation = reply.value(QStringLiteral("elicitation")).toObject();
            if (!holdsAids(elicitation)) {
                // Nothing to show: the person is told, and may ask again.
                showBequoraInfo(this, kNoAids);
                // Leaves m_elicitation untouched, since giving it a value would make refresh()
                // hide the help button.
                return;
            }
            m_elicitation = elicitation;
            // Draws only the aids. The help button goes away with the refresh() of the closing
            // callback, which finds m_elicitation set.
            refreshElicitation();
        },
        [this] {
            m_eliciting = false;
            refresh();
        });
}

// Empties the column and builds it anew, so it can be called repeatedly without doubling rows.
// Kept out of refresh() because the aids change far less often than the button states.
void AnswerPromptScreen::refreshElicitation() {
    clearLayout(m_aidsColumn);
    m_aids->setVisible(m_elicitation.has_value());
    if (!m_elicitation) return;
    const QJsonObject match = m_elicitation->value(QStringLiteral("match")).toObject();
    const QString summary = textOf(match, QStringLiteral("summary"));
    if (!summary.isEmpty()) {
        auto *line = plainLabel(summary, m_aids);
        line->setObjectName(QStringLiteral("matchSummary"));
        setTextStyle(line, TextStyle::BodySmall);
        m_aidsColumn->addWidget(line);
    }
    for (const QJsonValue &element : m_elicitation->value(QStringLiteral("questions")).toArray()) {
        auto *row = new QWidget(m_aids);
        row->setObjectName(QStringLiteral("aidQuestion"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, Spacing::line, 0, Spacing::line);
        layout->setSpacing(Spacing::group);
        layout->addWidget(new IconLabel(QStringLiteral("chat_bubble_outline"), 20, {}, row), 0, Qt::AlignTop);
        layout->addWidget(plainLabel(elicitationQuestion(element), row), 1);
        m_aidsColumn->addWidget(row);
    }
}

// Reads the state and changes only widgets, so it may be called at any time once the form is
// built. Code that changes m_saving, m_eliciting or m_recording has to see that it runs
// afterwards, or the controls show the old state.
void AnswerPromptScreen::refresh() {
    const bool recording = m_record.isRecording();
    if (recording) {
        m_recordButton->setIcon(icon(QStringLiteral("stop"), Theme::current().onSecondaryContainer, 18));
        m_recordButton->setText(QStringLiteral("Stop"));
    } else {
        m_recordButton->setIcon(icon(QStringLiteral("mic"), Theme::current().onSecondaryContainer, 18));
        m_recordButton->setText(m_recording ? QStringLiteral("Record again") : QStringLiteral("Answer by voice"));
    }
    m_recordButton->setEnabled(!m_saving && !m_record.isToggling());
    // The mark stands for a finished recording. It disappears when a new one starts, because
    // toggleRecord() drops the held one first.
    m_recorded->setVisible(m_recording.has_value());
    if (m_help) {
        // Once there are aids the button has done its work; until then it stays, also after a
        // reply that held none.
        m_help->setVisible(!m_elicitation);
        m_help->setEnabled(!m_eliciting);
        m_help->setText(m_eliciting ? QStringLiteral("Looking at your timeline\u2026")
                                    : QStringLiteral("Help me remember"));
    }
    m_save->setEnabled(!m_saving);
    m_save->setText(m_saving ? QStringLiteral("Saving\u2026") : QStringLiteral("Save my answer"));
    m_notNow->setEnabled(!m_saving);
    m_decline->setEnabled(!m_saving);
}
