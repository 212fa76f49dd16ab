/*
 * Edits one message meant for later delivery, and saves, seals or revokes it through BequoraApi.
 * The constructor builds the form; for a stored message load() then fetches the record and fill()
 * copies it in. Choices live in members such as m_triggerType: a control's handler writes the
 * member and calls refresh(), which redraws from the members, while texts stay in their fields.
 * payload() is both what a save sends and what hasUnsavedChanges() compares with m_asOpened.
 * Saving, revoking and uploading run through m_state, one at a time.
 */
#include "messages/screens/message_editor_screen.h"

#include "core/failures.h"
#include "core/tasks.h"
#include "core/voice_recorder.h"
#include "kit/widgets.h"
#include "platform/clock/clock.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

using namespace platform::ui;
using platform::media::PickSource;

namespace {

const QString kNeedsTitleAndName = QStringLiteral("Give it a title and say who it is for.");
const QString kMicrophoneRefused = QStringLiteral("Microphone permission is needed to record.");
const QString kSealed = QStringLiteral("Sealed. It will be delivered when its moment comes.");
const QString kDraftSaved = QStringLiteral("Draft saved.");
const QString kDeliveredNotice = QStringLiteral("Delivered. This message can no longer be changed.");

const QString kOnRelease = QStringLiteral("on_release");
const QString kOnDate = QStringLiteral("on_date");
// This string and the next serve twice: as trigger values and as the names of record fields that
// fill() reads and payload() writes. Changing one changes both uses.
const QString kRecipientAge = QStringLiteral("recipient_age");
const QString kLifeEvent = QStringLiteral("life_event");

// The message field is at least this many lines high and grows with its text.
constexpr int kBodyMinLines = 8;
// Fifteen minutes, passed to the picker for the camera and the gallery alike.
constexpr std::chrono::seconds kMaxVideo{900};

// Fixed to US English, so that month names match the form's English texts whatever language the
// device uses.
const QLocale &appLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// "January 5, 2027" and "Jan 5, 2015".
QString longDate(const QDate &d) { return appLocale().toString(d, QStringLiteral("MMMM d, yyyy")); }
QString shortDate(const QDate &d) { return appLocale().toString(d, QStringLiteral("MMM d, yyyy")); }
// The calendar day as the service takes it: four-digit year, two-digit month and day.
QString wireDate(const QDate &d) {
    // Built from plain numbers, so no locale takes part: 5 January 2027 gives "2027-01-05".
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

// Today's month and day one year later; 29 February gives 1 March.
QDate oneYearLater(const QDate &today) {
    // QDate makes an impossible day invalid instead of rolling over. From 29 February 2028 the
    // same day in 2029 is invalid, so 1 February 2029 is taken and one month added, which gives 1
    // March 2029.
    const QDate same(today.year() + 1, today.month(), today.day());
    return same.isValid() ? same : QDate(today.year() + 1, today.month(), 1).addMonths(1);
}

// Selects the item holding `value`; a value that the choices lack gets an item of its
// own (labelled `label`), so that it is shown and sent back unchanged.
void selectValue(QComboBox *box, const QVariant &value, const QString &label) {
    // A stored delay of 7 years is not among delayChoices(): findData() gives -1, "7 years" is
    // appended and then selected. The added item stays in the box, so filling the form again finds
    // it and adds no second one.
    int index = box->findData(value);
    if (index < 0) {
        box->addItem(label, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

} // namespace

// ---- choices

const QList<MessageEditorScreen::Kind> &MessageEditorScreen::kinds() {
    // The first text of each pair is sent, the second is shown. "letter" stands first because
    // buildForm() selects index 0, and fill() assumes the same kind for a record that names none.
    static const QList<Kind> all{
        {QStringLiteral("letter"), QStringLiteral("Letter")},
        {QStringLiteral("lesson"), QStringLiteral("Lesson")},
        {QStringLiteral("admonition"), QStringLiteral("Something they need to hear")},
        {QStringLiteral("apology"), QStringLiteral("Apology")},
        {QStringLiteral("blessing"), QStringLiteral("Blessing")},
        {QStringLiteral("ethical_will"), QStringLiteral("Ethical will \u2014 what I believe")},
    };
    return all;
}

// Years to wait after the release. 0 has to stay first, since buildForm() selects index 0 as the
// starting choice.
const QList<int> &MessageEditorScreen::delayChoices() {
    static const QList<int> all{0, 1, 2, 3, 5, 10, 15, 20, 25, 30, 40, 50};
    return all;
}

// Ages offered in the box. Another stored age, such as 35, is added by selectValue() when the
// record is filled in. 18 is what fill() falls back to.
const QList<int> &MessageEditorScreen::ageChoices() {
    static const QList<int> all{13, 16, 18, 21, 25, 30, 40, 50, 60};
    return all;
}

// 0 gives "no extra time", 5 gives "5 years". fill() uses the same wording for a delay that it has
// to add to the box.
QString MessageEditorScreen::delayLabel(int years) {
    return years == 0 ? QStringLiteral("no extra time") : QString::number(years) + QStringLiteral(" years");
}

// ---- the screen

MessageEditorScreen::MessageEditorScreen(std::optional<QString> messageId, QWidget *parent)
    : LoadingPage(messageId ? QStringLiteral("Message") : QStringLiteral("New message"), parent),
      m_messageId(std::move(messageId)),
      // A failure of the recorder itself is not reported; the button keeps following the
      // recorder's flag.
      m_recorder(this, {kMicrophoneRefused, VoiceRecorder::kNoMicrophone, false, false}, [this] { refresh(); }) {
    // An existing message that cannot be loaded shows the failure with "Try again" in
    // place of the form: the form would hold the defaults, not the stored message, and
    // nothing may be saved over the message.
    setContent(buildForm(), [this] { return load(); });
    // The baseline until a record arrives. payload() reads the fields, so this has to follow
    // buildForm(). If the load fails, the untouched form still equals this copy and no change is
    // claimed.
    m_asOpened = payload();
    // QCoro tasks begin running when they are called, so the returned task can be dropped here, as
    // it is in the button handlers. A new message has nothing to fetch and is marked loaded at
    // once.
    if (m_messageId) load();
    else m_state.setLoaded();
    refresh();
    setLeaveGuard(this, {[this] { return hasUnsavedChanges(); },
                         QStringLiteral("Discard your changes?"),
                         QStringLiteral("What you wrote has not been saved."),
                         {m_form}}); // every field is part of what a save sends
}

bool MessageEditorScreen::hasUnsavedChanges() const {
    // While a step runs, what it sends is the service's; a delivered message holds none.
    if (m_state.isBusy() || isLocked()) return false;
    // A running recording counts as a change although payload() does not contain it yet. Comparing
    // whole payloads means that text typed and deleted again is no change, and neither is a space
    // added after the title, since payload() trims it.
    return m_recorder.isRecording() || !(payload() == m_asOpened);
}

MessageEditorScreen::~MessageEditorScreen() = default;

// ---- loading

QCoro::Task<bool> MessageEditorScreen::load() {
    // Needs a page opened with an id, because m_messageId is dereferenced without a test; the
    // constructor calls it only in that case. The id is copied into the request.
    return m_state.load(
        bequoraApiProvider, [id = *m_messageId](BequoraApi &api) { return api.message(id); },
        [this](QJsonObject record) { fill(record); });
}

// Replaces everything the form holds with the record. The order matters: texts and members first,
// then the boxes that follow the members, then the drawing, and the new baseline last.
void MessageEditorScreen::fill(const QJsonObject &record) {
    m_title->setText(textOf(record, QStringLiteral("title")));
    m_recipientName->setText(textOf(record, QStringLiteral("recipient_name")));
    m_email->setText(textOf(record, QStringLiteral("recipient_email")));
    m_relationship->setText(textOf(record, QStringLiteral("recipient_relationship")));
    m_bodyEdit->setPlainText(textOf(record, QStringLiteral("body_text")));
    m_lifeEvent->setText(textOf(record, kLifeEvent));

    // A field that the record lacks gets a starting value: a letter, delivered on release without
    // delay, age 18, both switches on, status draft.
    m_kind = textOr(record, QStringLiteral("kind"), QStringLiteral("letter"));
    m_triggerType = textOr(record, QStringLiteral("trigger_type"), kOnRelease);
    m_delayYears = int(wholeOr(record, QStringLiteral("delay_years"), 0));
    m_recipientAge = int(wholeOr(record, kRecipientAge, 18));
    m_releaseDate = calendarDayOf(record.value(QStringLiteral("release_date")));
    m_birthDate = calendarDayOf(record.value(QStringLiteral("recipient_birth_date")));
    m_requireRelease = boolOr(record, QStringLiteral("require_release"), true);
    m_deliverOnIncapacity = boolOr(record, QStringLiteral("deliver_on_incapacity"), true);
    m_attachments = objectsOf(record.value(QStringLiteral("media")));
    m_status = textOr(record, QStringLiteral("status"), QStringLiteral("draft"));

    // A kind that kinds() does not know is shown under its raw value.
    QString kindLabel = m_kind;
    for (const Kind &k : kinds())
        if (k.value == m_kind) kindLabel = k.label;
    // Selecting an item can fire the box's handler, which writes the value back to its member and
    // calls refresh(). With all members already set, the write changes nothing and the redraw
    // works from the new record, not from a mix of old and new.
    selectValue(m_kindBox, m_kind, kindLabel);
    selectValue(m_delayBox, m_delayYears, delayLabel(m_delayYears));
    selectValue(m_ageBox, m_recipientAge, QString::number(m_recipientAge));
    rebuildAttachments();
    refresh();
    // Taken from payload() and not from the record, so that what payload() normalises does not
    // look like an edit: a stored title with a trailing space, or a delay kept beside a date
    // trigger, is the same on both sides of the comparison.
    m_asOpened = payload();
}

// ---- the body of a save

QString MessageEditorScreen::bodyText() const {
    // Exactly as typed: the raw text keeps non-breaking spaces, and each block ends
    // with a plain line break.
    QString text = m_bodyEdit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Only the chosen trigger's fields carry values; the others are reset. With "on_date", 5 January
// 2027 and a delay of 5 years left over from before, it gives delay_years 0, release_date
// "2027-01-05", and null for birth date, age and life event. The members keep the unused values,
// so switching the trigger back brings them up again. A day that has not been picked is sent as
// null.
JsonBody MessageEditorScreen::payload() const {
    // For the optional texts: an empty one is sent as null, not as "". Callers trim first, so
    // spaces alone count as empty too.
    const auto orNull = [](const QString &text) {
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    };
    // The ids follow the order of the list. An attachment without an id keeps its place as null.
    QJsonArray mediaIds;
    for (const QJsonObject &a : m_attachments) {
        const QJsonValue id = a.value(QStringLiteral("id"));
        mediaIds.append(id.isUndefined() ? QJsonValue(QJsonValue::Null) : id);
    }
    const bool onRelease = m_triggerType == kOnRelease;
    const bool onDate = m_triggerType == kOnDate;
    const bool atAge = m_triggerType == kRecipientAge;
    const bool onEvent = m_triggerType == kLifeEvent;

    JsonBody body;
    body.insert(QStringLiteral("kind"), m_kind);
    body.insert(QStringLiteral("title"), m_title->text().trimmed());
    body.insert(QStringLiteral("recipient_name"), m_recipientName->text().trimmed());
    body.insert(QStringLiteral("recipient_email"), orNull(m_email->text().trimmed()));
    body.insert(QStringLiteral("recipient_relationship"), orNull(m_relationship->text().trimmed()));
    body.insert(QStringLiteral("body_text"), bodyText());
    body.insert(QStringLiteral("media_ids"), mediaIds);
    body.insert(QStringLiteral("trigger_type"), m_triggerType);
    body.insert(QStringLiteral("delay_years"), onRelease ? m_delayYears : 0);
    body.insert(QStringLiteral("release_date"),
                onDate && m_releaseDate ? QJsonValue(wireDate(*m_releaseDate)) : QJsonValue(QJsonValue::Null));
    body.insert(QStringLiteral("recipient_birth_date"),
                atAge && m_birthDate ? QJsonValue(wireDate(*m_birthDate)) : QJsonValue(QJsonValue::Null));
    body.insert(kRecipientAge, atAge ? QJsonValue(m_recipientAge) : QJsonValue(QJsonValue::Null));
    body.insert(kLifeEvent, onEvent ? QJsonValue(m_lifeEvent->text().trimmed()) : QJsonValue(QJsonValue::Null));
    body.insert(QStringLiteral("require_release"), onRelease ? true : m_requireRelease);
    body.insert(QStringLiteral("deliver_on_incapacity"), m_deliverOnIncapacity);
    return body;
}

// ---- steps

QCoro::Task<bool> MessageEditorScreen::save(bool seal) {
    if (m_state.isBusy()) return ScreenState::skipped(); // one step at a time
    // Checked on the trimmed texts, as payload() would send them, so a title of spaces is refused.
    // These two are the only fields a save insists on, for a draft as well as for a seal.
    if (m_title->text().trimmed().isEmpty() || m_recipientName->text().trimmed().isEmpty()) {
        showBequoraError(this, kNeedsTitleAndName);
        return ScreenState::skipped();
    }
    // Set before the step starts, so that the text is ready when m_state becomes busy.
    m_busyText = seal ? QStringLiteral("Sealing\u2026") : QStringLiteral("Saving\u2026");
    // A message created during this visit is updated by every later save of the visit:
    // its id is kept the moment the service gives it (a seal may still fail after).
    auto keep = m_state.guarded([this](const QString &id) { m_savedId = id; });
    // An id gained during this visit comes before the one the page was opened with; without
    // either, the step creates a message. If creating succeeds and sealing fails, the next tap
    // therefore updates that message and does not create a second one.
    const std::optional<QString> target = m_savedId ? m_savedId : m_messageId;
    // "Save sealed message" also arrives with seal = true. The message is then only updated, and
    // no second seal request follows.
    const bool sealIt = seal && m_status != QLatin1String("sealed");
    // The payload, the target and the seal decision are captured as values before the first
    // request, so what is sent does not change with the form. The step touches the page only
    // through `keep`.
    return m_state.act(
        bequoraApiProvider,
        [body = payload(), target, sealIt, keep](BequoraApi &api) mutable -> QCoro::Task<void> {
            JsonBody sent = body;
            QJsonObject reply;
            // Creating and updating send the same body; only the target differs. Both replies are
            // then read for the message's id.
            if (!target) {
                reply = co_await api.createMessage(std::move(sent));
            } else {
                QString id = *target;
                reply = co_await api.updateMessage(std::move(id), std::move(sent));
            }
            const QString id = textOf(reply, QStringLiteral("id"));
            // Without an id the message could be neither sealed nor updated by a later save, so
            // the step fails here, before keep() and the seal request. This applies to the reply
            // of an update too.
            if (id.isEmpty()) throw TypeFailure(QStringLiteral("The service's reply names no message."));
            if (!keep(id)) co_return; // closed meanwhile: nothing more is sent
            if (sealIt) {
                QString sealId = id;
                co_await api.sealMessage(std::move(sealId));
            }
        },
        [this, seal] {
            // The page may have been closed while the requests ran, and both the notice and the
            // pop need it. A successful save ends the visit, with true as the page's result.
            if (!isMounted(this)) return;
            showBequoraInfo(this, seal ? kSealed : kDraftSaved);
            pop(this, QVariant(true));
        });
}

// Uses the id the page was opened with. The button is shown only for the status "sealed", which
// this code takes from a loaded record, so an id is normally there. A call without one throws
// inside the step, which makes it a failure of the step like a refused request.
QCoro::Task<bool> MessageEditorScreen::revoke() {
    if (m_state.isBusy()) return ScreenState::skipped();
    m_busyText = QStringLiteral("Revoking\u2026");
    return m_state.act(
        bequoraApiProvider,
        [target = m_messageId](BequoraApi &api) -> QCoro::Task<JsonMap> {
            if (!target) throw StateError(QStringLiteral("Only a stored message can be revoked."));
            QString id = *target;
            co_return co_await api.revokeMessage(std::move(id));
        },
        [this](const QJsonObject &) {
            if (isMounted(this)) pop(this, QVariant(true));
        });
}

// Sends the file to the service at once, but the message refers to it only after a save lists its
// id in media_ids. Voice and video both end up here, so the busy check covers the two.
QCoro::Task<bool> MessageEditorScreen::upload(UploadBlob blob) {
    if (m_state.isBusy()) return ScreenState::skipped();
    m_busyText = QStringLiteral("Uploading\u2026");
    return m_state.act(
        bequoraApiProvider,
        [blob = std::move(blob)](BequoraApi &api) mutable { return api.uploadMedia(std::move(blob)); },
        [this](const QJsonObject &stored) {
            // Just the fields used later are kept: the id for media_ids and the preview, the
            // address and kind for the preview. One that the reply lacks is stored as null.
            QJsonObject attachment;
            for (const char *key : {"id", "url", "kind"}) {
                const QJsonValue v = stored.value(QLatin1String(key));
                attachment.insert(QLatin1String(key), v.isUndefined() ? QJsonValue(QJsonValue::Null) : v);
            }
            // The longer list changes payload(), so an uploaded file counts as unsaved until the
            // message is saved.
            m_attachments.append(attachment);
            rebuildAttachments();
        });
}

// One button starts and stops the recording. The callback passes on what the recorder hands over,
// and upload() takes the blob by move.
QCoro::Task<bool> MessageEditorScreen::attachVoice() {
    return m_recorder.toggle([this](UploadBlob &recording) { return upload(std::move(recording)); });
}

QCoro::Task<bool> MessageEditorScreen::attachVideo(PickSource source) {
    // A failure of the picker (or of reading what it gave) is not reported.
    return m_state.run(orNothing(pickVideoUpload(source, kMaxVideo), "A video was not attached"),
                       [this](std::optional<UploadBlob> &video) {
                           // Empty when there is no video to send; the step then counts as skipped
                           // and the attachments stay as they are.
                           if (!video) return ScreenState::skipped();
                           return upload(std::move(*video));
                       });
}

// Serves both date buttons; `birthDate` selects the member, the starting day and the earliest day.
// With 10 March 2026 as today and nothing picked before, the release date starts at 10 March 2027
// and cannot lie before today, while the birth date starts at 1 January 2021 and goes back to
// 1900. A day picked earlier is the starting day instead.
QCoro::Task<bool> MessageEditorScreen::pickDate(bool birthDate) {
    // Today comes from the platform clock and not from QDate, so it follows whatever time that
    // clock gives.
    const QDate today = platform::Clock::instance().now().date();
    const QDate last(today.year() + 100, 1, 1);
    QDate initial;
    QDate first;
    if (birthDate) {
        initial = m_birthDate.value_or(QDate(today.year() - 5, 1, 1));
        first = QDate(1900, 1, 1);
    } else {
        initial = m_releaseDate.value_or(oneYearLater(today));
        first = today;
    }
    // The picker's own failure changes nothing.
    return m_state.run(orNothing(platform::ui::pickDate(this, initial, first, last), "The date picker failed"),
                       [this, birthDate](const std::optional<QDate> &picked) {
                           // No day was chosen, so the earlier one stays.
                           if (!picked) return;
                           if (birthDate) m_birthDate = *picked;
                           else m_releaseDate = *picked;
                           // The chosen day appears only in the trigger's subtitle, which
                           // refresh() rewrites.
                           refresh();
                       });
}

// ---- the form

QWidget *MessageEditorScreen::buildForm() {
    // m_form is set first because it is the parent of what follows, also in buildTriggerOption().
    // The method returns the scrolling wrapper, while m_form remains the handle that refresh()
    // enables and disables.
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("messageForm"));
    auto *column = new QVBoxLayout(m_form);
    column->setContentsMargins(16, 16, 16, 32);
    column->setSpacing(12);

    // The delivered notice.
    auto *notice = new Card(CardKind::Filled, m_form);
    auto *noticeBox = new QVBoxLayout(notice);
    noticeBox->setContentsMargins(16, 12, 16, 12);
    noticeBox->addWidget(plainLabel(kDeliveredNotice, notice));
    m_deliveredNotice = notice;
    column->addWidget(notice);

    // The kind.
    auto *kindLabel = plainLabel(QStringLiteral("What kind of message"), m_form);
    setTextStyle(kindLabel, TextStyle::Label);
    column->addWidget(kindLabel);
    m_kindBox = new QComboBox(m_form);
    m_kindBox->setAccessibleName(QStringLiteral("What kind of message"));
    // The label is for display and the value is the item's data. Handlers read the data, so an
    // item added later by selectValue() works like the others.
    for (const Kind &k : kinds()) m_kindBox->addItem(k.label, k.value);
    m_kindBox->setCurrentIndex(0);
    kindLabel->setBuddy(m_kindBox);
    // Connected only after the box is filled: the first item added to an empty combo box becomes
    // current and emits this signal, and refresh() would then reach widgets that are not created
    // yet. The delay and age boxes follow the same order.
    connect(m_kindBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        m_kind = m_kindBox->itemData(index).toString();
        refresh();
    });
    column->addWidget(m_kindBox);

    // Who it is for.
    m_recipientName = new TextField(QStringLiteral("For (name)"), {}, m_form);
    m_recipientName->setCapitalization(TextField::Capitalization::Words);
    column->addWidget(m_recipientName);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    m_relationship = new TextField(QStringLiteral("Relationship"), {}, m_form);
    m_relationship->setHint(QStringLiteral("granddaughter"));
    pair->addWidget(m_relationship, 1);
    m_email = new TextField(QStringLiteral("Their email (optional)"), {}, m_form);
    m_email->setInputKind(TextField::InputKind::Email);
    pair->addWidget(m_email, 1);
    column->addLayout(pair);

    // The message.
    m_title = new TextField(QStringLiteral("Title"), {}, m_form);
    m_title->setCapitalization(TextField::Capitalization::Sentences);
    column->addWidget(m_title);
    auto *bodyLabel = plainLabel(QStringLiteral("Your message"), m_form);
    setTextStyle(bodyLabel, TextStyle::Label);
    column->addWidget(bodyLabel);
    m_bodyEdit = new GrowingTextEdit(kBodyMinLines, 0, m_form);
    m_bodyEdit->setAccessibleName(QStringLiteral("Your message"));
    bodyLabel->setBuddy(m_bodyEdit);
    column->addWidget(m_bodyEdit);

    // The attachments.
    m_attachmentList = new QWidget(m_form);
    // Left empty here; rebuildAttachments() puts the rows in.
    m_attachmentRows = new QVBoxLayout(m_attachmentList);
    m_attachmentRows->setContentsMargins(0, 0, 0, 0);
    m_attachmentRows->setSpacing(8);
    column->addWidget(m_attachmentList);

    auto *recordRow = new QWidget(m_form);
    auto *wrap = new WrapLayout(recordRow, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_voiceButton =
        makeButton(QStringLiteral("Record your voice"), ButtonKind::Outlined, QStringLiteral("mic"), recordRow);
    // The same button stops the recording; refresh() changes its text and icon while the recorder
    // runs.
    connect(m_voiceButton, &QPushButton::clicked, this, [this] { attachVoice(); });
    wrap->addWidget(m_voiceButton);
    auto *camera =
        makeButton(QStringLiteral("Record video"), ButtonKind::Outlined, QStringLiteral("videocam"), recordRow);
    connect(camera, &QPushButton::clicked, this, [this] { attachVideo(PickSource::camera); });
    wrap->addWidget(camera);
    auto *gallery =
        makeButton(QStringLiteral("Attach video"), ButtonKind::Outlined, QStringLiteral("video_library"), recordRow);
    connect(gallery, &QPushButton::clicked, this, [this] { attachVideo(PickSource::gallery); });
    wrap->addWidget(gallery);
    column->addWidget(recordRow);

    // When it is delivered.
    column->addSpacing(8);
    auto *heading = sectionHeading(QStringLiteral("When should they receive it?"), {}, m_form);
    column->addWidget(heading);
    // Has to exist before the first buildTriggerOption() call, which adds its radio button to it.
    m_triggerGroup = new QButtonGroup(this);

    // "After I am gone": the delay.
    auto *delayControls = new QWidget(m_form);
    auto *delayRow = new QHBoxLayout(delayControls);
    delayRow->setContentsMargins(0, 0, 0, 0);
    delayRow->addWidget(new QLabel(QStringLiteral("Wait"), delayControls));
    m_delayBox = new QComboBox(delayControls);
    m_delayBox->setAccessibleName(QStringLiteral("Wait"));
    for (int years : delayChoices()) m_delayBox->addItem(delayLabel(years), years);
    m_delayBox->setCurrentIndex(0);
    connect(m_delayBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        m_delayYears = m_delayBox->itemData(index).toInt();
        refresh();
    });
    delayRow->addWidget(m_delayBox);
    delayRow->addStretch(1);
    column->addWidget(buildTriggerOption(kOnRelease, QStringLiteral("After I am gone"), delayControls));

    // "On a specific date".
    auto *dateControls = new QWidget(m_form);
    auto *dateRow = new QHBoxLayout(dateControls);
    dateRow->setContentsMargins(0, 0, 0, 0);
    auto *chooseDate = makeButton(QStringLiteral("Choose date"), ButtonKind::Outlined, {}, dateControls);
    // false asks for the release date; the "Their birth date" button below passes true.
    connect(chooseDate, &QPushButton::clicked, this, [this] { pickDate(false); });
    dateRow->addWidget(chooseDate);
    dateRow->addStretch(1);
    column->addWidget(buildTriggerOption(kOnDate, QStringLiteral("On a specific date"), dateControls));

    // "When they reach an age".
    auto *ageControls = new QWidget(m_form);
    auto *ageRow = new QHBoxLayout(ageControls);
    ageRow->setContentsMargins(0, 0, 0, 0);
    ageRow->setSpacing(12);
    auto *birth = makeButton(QStringLiteral("Their birth date"), ButtonKind::Outlined, {}, ageControls);
    connect(birth, &QPushButton::clicked, this, [this] { pickDate(true); });
    ageRow->addWidget(birth);
    ageRow->addWidget(new QLabel(QStringLiteral("Age"), ageControls));
    m_ageBox = new QComboBox(ageControls);
    m_ageBox->setAccessibleName(QStringLiteral("Age"));
    for (int age : ageChoices()) m_ageBox->addItem(QString::number(age), age);
    // Starts the box at the member's own value, so that the two agree before the user changes
    // anything.
    m_ageBox->setCurrentIndex(m_ageBox->findData(m_recipientAge));
    connect(m_ageBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        m_recipientAge = m_ageBox->itemData(index).toInt();
        refresh();
    });
    ageRow->addWidget(m_ageBox);
    ageRow->addStretch(1);
    column->addWidget(buildTriggerOption(kRecipientAge, QStringLiteral("When they reach an age"), ageControls));

    // "On a life event".
    m_lifeEvent = new TextField(QStringLiteral("Which event?"), {}, m_form);
    m_lifeEvent->setHint(QStringLiteral("Emma's wedding day"));
    // This trigger needs a single input, so the field itself is passed as the controls. It has no
    // handler: payload() reads its text when needed.
    column->addWidget(buildTriggerOption(kLifeEvent, QStringLiteral("On a life event"), m_lifeEvent));

    // The two release switches.
    const auto switchRow = [this](const QString &title, const QString &subtitle, QCheckBox **box) {
        // Builds a switch with an explanation under it and stores the check box through `box`. The
        // pointer is filled by this call, so connecting to the switch has to come after it.
        auto *row = new QWidget(m_form);
        auto *inside = new QVBoxLayout(row);
        inside->setContentsMargins(0, 4, 0, 4);
        inside->setSpacing(2);
        *box = new QCheckBox(title, row);
        (*box)->setProperty("switch", true); // drawn as a switch by the theme
        inside->addWidget(*box, 0, Qt::AlignLeft);
        auto *sub = plainLabel(subtitle, row);
        setTextStyle(sub, TextStyle::BodySmall);
        setTextTone(sub, TextTone::Secondary);
        sub->setContentsMargins(64, 0, 0, 0); // under the title, past the switch
        inside->addWidget(sub);
        return row;
    };
    m_requireReleaseRow =
        switchRow(QStringLiteral("Only after I am gone"),
                  QStringLiteral("Off: it can be delivered while you are still alive"), &m_requireReleaseSwitch);
    connect(m_requireReleaseSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_requireRelease = on;
        refresh();
    });
    column->addWidget(m_requireReleaseRow);
    column->addWidget(switchRow(QStringLiteral("Also if I can no longer decide for myself"),
                                QStringLiteral("Off: only after death"), &m_incapacitySwitch));
    // The handler changes only the member and redraws; the switch on screen is brought into line
    // with the member by refresh().
    connect(m_incapacitySwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_deliverOnIncapacity = on;
        refresh();
    });

    // The actions, or the busy text in their place.
    column->addSpacing(8);
    // The busy text and the actions share this place: refresh() shows the text while a step runs,
    // the actions otherwise, and neither for a delivered message at rest.
    m_busyLabel = plainLabel(QString(), m_form);
    m_busyLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(m_busyLabel);
    m_actions = new QWidget(m_form);
    auto *actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    m_sealButton = makeButton(QStringLiteral("Seal message"), ButtonKind::Filled, QStringLiteral("lock"), m_actions);
    m_sealButton->setMinimumHeight(48);
    // Sealing and saving a draft are the same method; only the flag differs.
    connect(m_sealButton, &QPushButton::clicked, this, [this] { save(true); });
    actions->addWidget(m_sealButton);
    m_draftButton = makeButton(QStringLiteral("Save as draft"), ButtonKind::Outlined, {}, m_actions);
    connect(m_draftButton, &QPushButton::clicked, this, [this] { save(false); });
    actions->addWidget(m_draftButton);
    m_revokeButton = makeButton(QStringLiteral("Revoke \u2014 do not deliver"), ButtonKind::Text, {}, m_actions);
    connect(m_revokeButton, &QPushButton::clicked, this, [this] { revoke(); });
    actions->addWidget(m_revokeButton);
    column->addWidget(m_actions);
    column->addStretch(1);

    return scrollingColumn(m_form);
}

// Puts a radio button, an explanation and the trigger's own controls into one box and records them
// in m_triggers. refresh() goes through that list, so a new trigger needs a call here, a text in
// triggerSubtitle() and its fields in payload() and fill().
QWidget *MessageEditorScreen::buildTriggerOption(const QString &value, const QString &title, QWidget *controls) {
    auto *box = new QWidget(m_form);
    auto *inside = new QVBoxLayout(box);
    inside->setContentsMargins(0, 4, 0, 4);
    inside->setSpacing(2);
    TriggerOption option;
    option.value = value;
    option.radio = new QRadioButton(title, box);
    // Each radio button has a parent of its own, and Qt makes radio buttons exclusive by
    // themselves only among siblings. The group is what links the four.
    m_triggerGroup->addButton(option.radio);
    connect(option.radio, &QRadioButton::toggled, this, [this, value](bool on) {
        // toggled also fires for the button that goes off, which needs no action. The comparison
        // stops the call when refresh() checks the button of the current trigger; otherwise
        // refresh() would be entered again from within itself.
        if (!on || m_triggerType == value) return;
        m_triggerType = value;
        refresh();
    });
    inside->addWidget(option.radio, 0, Qt::AlignLeft);
    option.subtitle = plainLabel(QString(), box);
    setTextStyle(option.subtitle, TextStyle::BodySmall);
    setTextTone(option.subtitle, TextTone::Secondary);
    option.subtitle->setContentsMargins(28, 0, 0, 0);
    inside->addWidget(option.subtitle);
    // The controls were created on m_form and move into this option's box. Their left margin of 28
    // matches the subtitle's, so both line up under the title.
    controls->setParent(box);
    controls->setContentsMargins(28, 4, 0, 4);
    inside->addWidget(controls);
    option.controls = controls;
    m_triggers.append(option);
    return box;
}

// The line under a trigger's title, showing what has been chosen or what is still needed. A birth
// date of 5 January 2015 with age 18 gives "Born Jan 5, 2015 · at 18". An unknown trigger gives an
// empty text.
QString MessageEditorScreen::triggerSubtitle(const QString &value) const {
    if (value == kOnRelease) return QStringLiteral("Optionally wait some years after");
    if (value == kOnDate) return m_releaseDate ? longDate(*m_releaseDate) : QStringLiteral("Pick a date");
    if (value == kRecipientAge)
        return m_birthDate ? QStringLiteral("Born ") + shortDate(*m_birthDate) + QStringLiteral(" \u00b7 at ") +
                                 QString::number(m_recipientAge)
                           : QStringLiteral("Needs their birth date");
    if (value == kLifeEvent) return QStringLiteral("Your stewards confirm when it happens");
    return {};
}

void MessageEditorScreen::rebuildAttachments() {
    // All rows are dropped and built again from m_attachments, so callers change the list first
    // and then call this.
    clearLayout(m_attachmentRows);
    for (int i = 0; i < m_attachments.size(); ++i) {
        const QJsonObject &attachment = m_attachments.at(i);
        auto *row = new QWidget(m_attachmentList);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *preview = new BequoraMediaView(textOf(attachment, QStringLiteral("url")),
                                             textOr(attachment, QStringLiteral("kind"), QStringLiteral("audio")), 140,
                                             optionalTextOf(attachment, QStringLiteral("id")), row);
        line->addWidget(preview, 1);
        auto *remove = makeIconButton(QStringLiteral("close"), QStringLiteral("Remove"), false, row);
        // Only this visit's list changes: the next save sends it without this id.
        const QJsonObject which = attachment;
        // The button keeps a copy of its attachment and looks up the position at the click,
        // because positions shift as others are removed and a reference into the list would not
        // outlast a change to it.
        connect(remove, &QToolButton::clicked, this, [this, which] {
            const qsizetype index = m_attachments.indexOf(which);
            if (index < 0) return;
            m_attachments.removeAt(index);
            rebuildAttachments();
            refresh();
        });
        line->addWidget(remove, 0, Qt::AlignTop);
        m_attachmentRows->addWidget(row);
    }
    // Hidden when empty, so that the column leaves no extra spacing for it.
    m_attachmentList->setVisible(!m_attachments.isEmpty());
}

// Brings the controls in line with the members, the recorder and m_state. It does not write to the
// text fields' contents, so it can run while the user is typing. It needs the complete form, which
// is why it is first called after buildForm().
void MessageEditorScreen::refresh() {
    m_state.showIn(loadingBody());
    const ColorScheme &c = Theme::current();
    const bool delivered = isLocked();
    const bool sealed = m_status == QLatin1String("sealed");
    const bool busy = m_state.isBusy();

    m_deliveredNotice->setVisible(delivered);

    const bool recording = m_recorder.isRecording();
    m_voiceButton->setText(recording ? QStringLiteral("Stop recording") : QStringLiteral("Record your voice"));
    m_voiceButton->setIcon(recording ? platform::ui::icon(QStringLiteral("stop"), c.error, 18)
                                     : platform::ui::icon(QStringLiteral("mic"), c.primary, 18));

    // Only the chosen trigger is checked; an unknown one leaves every choice unchecked.
    m_triggerGroup->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, so exclusivity is off
    // during this loop and back on after it. Without that, a trigger this form does not know would
    // leave the previous choice marked.
    for (const TriggerOption &option : m_triggers) {
        const bool selected = option.value == m_triggerType;
        option.radio->setChecked(selected);
        option.subtitle->setText(triggerSubtitle(option.value));
        option.controls->setVisible(selected);
    }
    m_triggerGroup->setExclusive(true);

    m_requireReleaseRow->setVisible(m_triggerType != kOnRelease);
    {
        // Setting the switch would otherwise emit toggled, whose handler calls refresh() again.
        // The same holds for the second switch.
        const QSignalBlocker block(m_requireReleaseSwitch);
        m_requireReleaseSwitch->setChecked(m_requireRelease);
    }
    {
        const QSignalBlocker block(m_incapacitySwitch);
        m_incapacitySwitch->setChecked(m_deliverOnIncapacity);
    }

    m_busyLabel->setText(busyText());
    m_busyLabel->setVisible(busy);
    m_actions->setVisible(!busy && !delivered);
    // For a sealed message this button saves without sealing again, the draft button disappears,
    // and revoking becomes possible.
    m_sealButton->setText(sealed ? QStringLiteral("Save sealed message") : QStringLiteral("Seal message"));
    m_draftButton->setVisible(!sealed);
    m_revokeButton->setVisible(sealed);

    // Nothing in the form takes input while the message is delivered or a step runs. A
    // delivered message's texts are read-only as well, so that they keep the look of
    // real text (not of hints) inside the disabled form.
    for (TextField *field : {m_recipientName, m_relationship, m_email, m_title, m_lifeEvent})
        setReadOnlyField(field->lineEdit(), delivered);
    setReadOnlyField(m_bodyEdit, delivered);
    // One call covers every control, the attachment and recording buttons included, since they are
    // all children of m_form.
    m_form->setEnabled(!delivered && !busy);
}
