/*
 * Shows one of three views, chosen from the loaded consent and status: a form for signing a
 * consent, a chat, or a notice that the persona is not available. Loading fills the consent, user
 * id and status together; a successful signing or withdrawal loads again, and that is what moves
 * the screen from one view to another. In the form, a preview has to bring a statement before
 * signing is enabled, and a change of what is signed discards it. In the chat, a question becomes
 * a turn without a reply, which is completed or removed when its request ends.
 */
#include "tools/screens/persona_screen.h"

#include "kit/widgets.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "signin/auth_state.h"
#include "story/screens/bequora_common.h"
#include "tools/intel_api.h"
#include "tools/screens/tier_chip.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

using namespace platform::ui;

namespace {

const QString kPersonaIntro = QStringLiteral(
    "Normally your family gets quoted answers: what you said, in your words, and a plain \"nothing recorded\" when you "
    "didn't talk about something. You can also allow an AI persona that answers in the first person. It always says "
    "it is an AI, uses only what you recorded, and is labelled as generated.");
const QString kThanks = QStringLiteral("Thanks \u2014 the persona will lean away from that phrasing.");

// A switch with its title (and subtitle) on the left.
QCheckBox *switchRow(QVBoxLayout *column, const QString &title, const QString &subtitle, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
    line->setSpacing(Spacing::group);
    // Without a subtitle the row gets a single label instead of a pair with a blank second line.
    // The family switch is made this way, the voice switch with both texts. In both cases the text
    // takes the stretch, which pushes the switch to the row's far end.
    if (subtitle.isEmpty()) {
        auto *only = plainLabel(title, row);
        setTextStyle(only, TextStyle::BodyLarge);
        line->addWidget(only, 1);
    } else {
        line->addLayout(titleAndSubtitle(title, subtitle, row), 1);
    }
    auto *box = new QCheckBox(row);
    box->setProperty("switch", true); // drawn as a switch by the theme
    // The checkbox has no text of its own, as the title is a separate label, so assistive tools
    // need the name set here.
    box->setAccessibleName(title);
    line->addWidget(box, 0, Qt::AlignVCenter);
    column->addWidget(row);
    return box;
}

// The dialog of a correction: closes with the text as typed on "Save", with nothing on
// "Cancel".
AlertDialog *correctionDialog() {
    auto *dialog = new AlertDialog(QStringLiteral("What should it have said?"));
    auto *field = new GrowingTextEdit(2, 6);
    field->setObjectName(QStringLiteral("correctionField"));
    field->setPlaceholderText(QStringLiteral("Your correction is saved as a new recording of your words"));
    field->setAccessibleName(QStringLiteral("Your correction"));
    dialog->setContent(field);
    // Closing without a value is what correct() recognises as a cancel, because the answer it gets
    // is then not valid.
    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { pop(dialog); });
    // An empty field still gives a valid QVariant holding an empty string, so saving nothing stays
    // distinct from cancelling. The text is not trimmed here; correct() does that.
    dialog->addButton(QStringLiteral("Save"), ButtonKind::Filled,
                      [dialog, field] { pop(dialog, QVariant(field->toPlainText())); });
    return dialog;
}

} // namespace

namespace persona {

// ---- ConsentForm

ConsentForm::ConsentForm(std::function<void()> signedIn, QWidget *parent)
    : QWidget(parent), m_signed(std::move(signedIn)), m_review(defaultReviewDate(QDateTime::currentDateTime())) {
    setObjectName(QStringLiteral("consentForm"));
    // The form has nothing to fetch before it can show, so its state starts as loaded; preview,
    // signing and the date picker run through the same state later.
    m_state.setLoaded();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);
    column->addWidget(textLine(QStringLiteral("Off by default"), TextStyle::TitleLarge, this, "formTitle"));
    auto *intro = textLine(kPersonaIntro, TextStyle::Body, this, "intro");
    setTextTone(intro, TextTone::Secondary);
    column->addWidget(intro);
    column->addSpacing(Spacing::tight);

    for (const ConsentState &state : consentStates()) {
        auto *box = makeCheckBox(state.label, this);
        box->setProperty("consentState", state.key);
        // Ticked before the connect below: a toggled signal at this point would run changed(),
        // whose refresh() uses buttons and labels that are not made yet. m_states starts with the
        // key "preview", so a box with that key starts ticked and the list and the boxes agree
        // from the beginning.
        box->setChecked(m_states.contains(state.key));
        // The key is copied into the lambda because `state` ends with this pass of the loop. The
        // contains() test keeps the list free of duplicates. Keys stand in the order of ticking:
        // with A and B ticked, unticking A and ticking it again gives B, A.
        connect(box, &QCheckBox::toggled, this, [this, key = state.key](bool on) {
            if (on && !m_states.contains(key)) m_states.append(key);
            if (!on) m_states.removeAll(key);
            changed();
        });
        m_stateBoxes << box;
        column->addWidget(box, 0, Qt::AlignLeft);
    }

    m_family = switchRow(column, QStringLiteral("My family, stewards and message recipients may use it"), {}, this);
    connect(m_family, &QCheckBox::toggled, this, [this] { changed(); });
    m_emails = new TextField(QStringLiteral("Other people, by email (comma separated)"), {}, this);
    m_emails->setObjectName(QStringLiteral("emailField"));
    m_emails->setInputKind(TextField::InputKind::Email);
    connect(m_emails, &TextField::textChanged, this, [this] { changed(); });
    column->addWidget(m_emails);
    m_voice =
        switchRow(column, QStringLiteral("Also allow a synthesized voice"),
                  QStringLiteral("Watermarked, with an audible chime, and never presented as a real recording"), this);
    connect(m_voice, &QCheckBox::toggled, this, [this] { changed(); });

    auto *review = new QHBoxLayout;
    review->setSpacing(Spacing::group);
    review->addWidget(plainLabel(QStringLiteral("Review this choice by"), this), 1);
    // Made without text: refresh() writes the chosen date on it. Since the visible text is then
    // only a date, the accessible name says what the date is for.
    m_reviewButton = makeButton(QString(), ButtonKind::Text, QStringLiteral("calendar_today"), this);
    m_reviewButton->setObjectName(QStringLiteral("reviewDate"));
    m_reviewButton->setAccessibleName(QStringLiteral("Review this choice by"));
    connect(m_reviewButton, &QPushButton::clicked, this, [this] { pickReviewDate(); });
    review->addWidget(m_reviewButton);
    column->addLayout(review);

    m_capacity = new QCheckBox(QStringLiteral("I am making this choice myself"), this);
    m_capacity->setObjectName(QStringLiteral("capacity"));
    connect(m_capacity, &QCheckBox::toggled, this, [this] { changed(); });
    column->addWidget(m_capacity, 0, Qt::AlignLeft);
    m_name = new TextField(QStringLiteral("Type your full name to sign"), {}, this);
    m_name->setObjectName(QStringLiteral("signatureName"));
    m_name->setCapitalization(TextField::Capitalization::Words);
    connect(m_name, &TextField::textChanged, this, [this] { changed(); });
    column->addWidget(m_name);
    // Unlike the other inputs, the password is not connected to changed(). Typing it after a
    // preview therefore leaves the statement standing, and changed() can empty the field without
    // being called again by it.
    m_password = new TextField(QStringLiteral("Password"), {}, this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setInputKind(TextField::InputKind::Password);
    column->addWidget(m_password);

    auto *card = new Card(CardKind::Outlined, this);
    card->setObjectName(QStringLiteral("statementCard"));
    m_statementCard = card;
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    // Starts empty inside a card that refresh() keeps hidden until a preview has brought a
    // statement.
    m_statementText = textLine(QString(), TextStyle::BodySmall, card, "statement");
    m_statementText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardColumn->addWidget(m_statementText);
    column->addWidget(card);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::item);
    m_preview = makeButton(QStringLiteral("Read what I'm signing"), ButtonKind::Outlined, {}, this);
    m_preview->setObjectName(QStringLiteral("previewButton"));
    connect(m_preview, &QPushButton::clicked, this, [this] { preview(); });
    buttons->addWidget(m_preview);
    m_sign = makeButton(QStringLiteral("Sign and turn on"), ButtonKind::Filled, {}, this);
    m_sign->setObjectName(QStringLiteral("signButton"));
    connect(m_sign, &QPushButton::clicked, this, [this] { sign(); });
    buttons->addWidget(m_sign);
    buttons->addStretch(1);
    column->addSpacing(Spacing::item);
    column->addLayout(buttons);
    column->addStretch(1);
    // Comes last because refresh() uses widgets made throughout this constructor. It writes the
    // first review date, hides the empty statement card and leaves signing disabled.
    refresh();
}

ConsentForm::~ConsentForm() = default;

// Finds the box by the property set in the constructor, not by its label, so a changed label does
// not matter. A key without a box gives null, which callers have to expect.
QCheckBox *ConsentForm::stateBox(const QString &key) const {
    for (QCheckBox *box : m_stateBoxes)
        if (box->property("consentState").toString() == key) return box;
    return nullptr;
}

// Leaves the password out; only bodyWithPassword() adds it, so code that reads the form through
// this method does not receive it. The name is trimmed, so one typed with a trailing space is sent
// without it.
PersonaConsentForm ConsentForm::body() const {
    PersonaConsentForm form;
    form.family = m_family->isChecked();
    form.emails = emailsFrom(m_emails->text());
    form.states = m_states;
    form.voice = m_voice->isChecked();
    form.reviewOn = m_review;
    form.capacityAffirmed = m_capacity->isChecked();
    form.signatureName = m_name->text().trimmed();
    return form;
}

JsonBody ConsentForm::bodyWithPassword() const {
    PersonaConsentForm form = body();
    form.password = m_password->text();
    // The JSON has to be made before the clear() below, as the request carries the password. The
    // clear() empties this local form only; the input field keeps its text, which the signing
    // after a preview needs.
    JsonBody sent = form.toJson();
    form.password.clear();
    return sent;
}

void ConsentForm::changed() {
    // Counted on each change, whether or not a statement is shown, so that a preview still under
    // way can tell that its reply answers an older form.
    ++m_revision;
    // The password was kept for signing the statement shown; with the statement gone,
    // it goes too.
    if (m_statement) m_password->setText(QString());
    // Has to follow the test above, which reads m_statement to decide about the password. While no
    // statement is shown, changes leave the password alone, so it can be typed before the other
    // entries are finished.
    m_statement.reset();
    refresh();
}

QCoro::Task<bool> ConsentForm::preview() {
    // The body and the revision are taken together, so the revision identifies the form that the
    // reply answers. If it is 4 here and a box is ticked during the request, it becomes 5; the
    // reply is then dropped and a new preview is needed.
    JsonBody sent = bodyWithPassword();
    const int asked = m_revision;
    return m_state.run(
        intelApiProvider, [sent = std::move(sent)](IntelApi &api) { return api.previewConsent(sent); },
        [this, asked](const JsonMap &reply) {
            // A statement of a form that changed meanwhile is not what would be signed.
            if (asked != m_revision) return;
            // If the reply yields no statement, m_statement is left without a value and refresh()
            // keeps signing disabled.
            m_statement = optionalTextOf(reply, QStringLiteral("statement"));
            refresh();
        });
}

QCoro::Task<bool> ConsentForm::sign() {
    // The button's enabled state stands for the conditions in refresh(), so they are written in
    // one place only. The test matters because sign() is public and can be called without a click;
    // m_signing stops a second request while one is out.
    if (m_signing || !m_sign->isEnabled()) return ScreenState::skipped();
    m_signing = true;
    // The request's content is fixed here: entries changed while the signing is under way do not
    // alter what is sent.
    JsonBody sent = bodyWithPassword();
    refresh();
    return m_state.run(
        intelApiProvider, [sent = std::move(sent)](IntelApi &api) { return api.giveConsent(sent); },
        [this](const JsonMap &) {
            // Emptied before m_signed(), because that callback loads the screen again, and the
            // form is removed once the loaded consent is active.
            m_password->setText(QString()); // signed: no longer needed
            m_signed();
        },
        [this] {
            // This is the only place that ends the signing state. Until it runs, the button stays
            // disabled and sign() skips.
            m_signing = false;
            refresh();
        });
}

QCoro::Task<bool> ConsentForm::pickReviewDate() {
    // Both bounds of the picker come from one reading of the clock, so they cannot disagree when
    // the day changes between two readings.
    const QDateTime now = QDateTime::currentDateTime();
    return m_state.run(pickDate(this, m_review, now.date(), lastReviewDate(now)),
                       [this](const std::optional<QDate> &picked) {
                           // No date, or the date already set, is not a change. Calling changed()
                           // for it would discard a statement the person has read, together with
                           // the typed password.
                           if (!picked || *picked == m_review) return;
                           m_review = *picked;
                           changed();
                       });
}

// Also the callback given to m_state, so it can run whenever that state changes. It should only
// copy members to widgets: calling changed() from here would discard the statement, and changed()
// itself ends by calling refresh().
void ConsentForm::refresh() {
    m_reviewButton->setText(friendlyDate(m_review.toString(Qt::ISODate)));
    m_statementCard->setVisible(m_statement.has_value());
    m_statementText->setText(m_statement.value_or(QString()));
    m_sign->setEnabled(!m_signing && m_capacity->isChecked() && !m_states.isEmpty() && m_statement.has_value());
}

// ---- PersonaReply

PersonaReply::PersonaReply(const QJsonObject &reply, std::function<void(const QJsonObject &)> correct, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("personaReply"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A reply that is not generated gets neither the card, the mark nor the button. m_correct
    // keeps its null from the header, so correctButton() returns null for such a reply.
    if (!isGenerated(reply)) {
        outer->addWidget(textLine(plainAnswer(reply), TextStyle::Body, this, "plainAnswer"));
        return;
    }
    auto *card = new Card(CardKind::Outlined, this);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::item);
    column->setSpacing(Spacing::tight);
    // Added without looking at the sentences, so a generated reply whose list of sentences is
    // empty still carries the mark.
    auto *generated = textLine(QStringLiteral("Generated by AI"), TextStyle::LabelSmall, card, "generatedMark");
    setTextTone(generated, TextTone::Error);
    column->addWidget(generated);

    for (const QJsonObject &sentence : objectsOf(reply.value(QStringLiteral("sentences")))) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("sentence"));
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
        rowColumn->setSpacing(Spacing::tight);
        auto *head = new QHBoxLayout;
        head->setSpacing(Spacing::item);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(Spacing::tight);
        texts->addWidget(textLine(textOf(sentence, QStringLiteral("text")), TextStyle::BodyLarge, row, "sentenceText"));
        auto *support = new QHBoxLayout;
        support->setSpacing(Spacing::item);
        support->addWidget(new TierChip(supportTier(sentence), row));
        auto *score = textLine(supportText(sentence), TextStyle::LabelSmall, row, "supportScore");
        setTextTone(score, TextTone::Secondary);
        support->addWidget(score);
        support->addStretch(1);
        texts->addLayout(support);
        head->addLayout(texts, 1);
        auto *expand = new QToolButton(row);
        expand->setObjectName(QStringLiteral("expandSentence"));
        // The button's checked state is the only record of whether the passages are open; each
        // sentence has its own, so opening one leaves the others as they are.
        expand->setCheckable(true);
        expand->setAutoRaise(true);
        expand->setIcon(icon(QStringLiteral("expand_more")));
        expand->setToolTip(QStringLiteral("Show the passages"));
        expand->setAccessibleName(QStringLiteral("Show the passages"));
        head->addWidget(expand, 0, Qt::AlignTop);
        rowColumn->addLayout(head);

        auto *passages = new QWidget(row);
        passages->setObjectName(QStringLiteral("passages"));
        auto *passageColumn = new QVBoxLayout(passages);
        passageColumn->setContentsMargins(Spacing::group, 0, 0, 0);
        passageColumn->setSpacing(Spacing::tight);
        for (const QJsonObject &entry : objectsOf(sentence.value(QStringLiteral("support")))) {
            // Tests for presence and not for the number, because 0 is a valid start: a passage
            // with audio_start 0 gets the play icon, while one with null or without the key gets
            // the notes icon.
            const bool recorded =
                entry.contains(QStringLiteral("audio_start")) && !entry.value(QStringLiteral("audio_start")).isNull();
            auto *line = new QHBoxLayout;
            line->setSpacing(Spacing::item);
            line->addWidget(
                new IconLabel(recorded ? QStringLiteral("play_arrow") : QStringLiteral("notes"), 18, {}, passages), 0,
                Qt::AlignTop);
            auto *passageTexts = new QVBoxLayout;
            passageTexts->setSpacing(Spacing::line);
            passageTexts->addWidget(
                textLine(QStringLiteral("\u201c") + textOf(entry, QStringLiteral("passage")) + QStringLiteral("\u201d"),
                         TextStyle::BodySmall, passages, "passage"));
            auto *source = textLine(passageSubtitle(entry), TextStyle::LabelSmall, passages, "passageSource");
            setTextTone(source, TextTone::Secondary);
            passageTexts->addWidget(source);
            line->addLayout(passageTexts, 1);
            passageColumn->addLayout(line);
        }
        // Matches the button's unchecked start and its "expand_more" icon. From then on the
        // toggled handler changes visibility and icon together.
        passages->hide();
        connect(expand, &QToolButton::toggled, passages, [expand, passages](bool open) {
            passages->setVisible(open);
            expand->setIcon(icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more")));
        });
        rowColumn->addWidget(passages);
        column->addWidget(row);
    }
    // Without a note the card gets no line for it, rather than a blank one.
    if (const auto note = optionalTextOf(reply, QStringLiteral("did_not_record"))) {
        auto *missing = textLine(*note, TextStyle::BodySmall, card, "didNotRecord");
        missing->setStyleSheet(QStringLiteral("font-style: italic;"));
        column->addWidget(missing);
    }
    m_correct = makeButton(QStringLiteral("Correct"), ButtonKind::Text, QStringLiteral("edit"), card);
    m_correct->setObjectName(QStringLiteral("correctButton"));
    // The reply is captured by value: the parameter is a reference to the caller's object, which
    // may be gone or changed when the button is clicked much later.
    connect(m_correct, &QPushButton::clicked, this, [reply, correct = std::move(correct)] { correct(reply); });
    column->addWidget(m_correct, 0, Qt::AlignRight);
    outer->addWidget(card);
}

} // namespace persona

// ---- PersonaScreen

PersonaScreen::PersonaScreen(QWidget *parent) : LoadingPage(QStringLiteral("Interactive persona"), parent) {
    setObjectName(QStringLiteral("personaScreen"));
    m_turnOff = appBar()->addTextAction(QStringLiteral("Turn off"), [this] { turnOff(); });
    // Hidden until rebuild() finds an active consent, as there is nothing to withdraw before that.
    m_turnOff->hide();

    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // The form is made when it is to show, and goes when it no longer shows: its
    // entries live only as long as it does.
    auto *formHolder = new QWidget(content);
    // This layout stays empty until refreshContent() puts a form in it. It has a widget of its own
    // so that the whole area can be hidden when another view shows.
    m_formHolder = new QVBoxLayout(formHolder);
    m_formHolder->setContentsMargins(0, 0, 0, 0);
    box->addWidget(formHolder);

    m_chat = new QWidget(content);
    m_chat->setObjectName(QStringLiteral("personaChat"));
    auto *chat = new QVBoxLayout(m_chat);
    chat->setContentsMargins(0, 0, 0, 0);
    chat->setSpacing(0);
    auto *banner = new QFrame(m_chat);
    banner->setObjectName(QStringLiteral("personaBanner"));
    const ColorScheme &c = Theme::current();
    // The object name in the selector limits the background to the banner. QLabel derives from
    // QFrame, so a plain QFrame rule would also apply to labels inside it.
    banner->setStyleSheet(QStringLiteral("QFrame#personaBanner { background: %1; }").arg(c.secondaryContainer.name()));
    auto *bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    bannerRow->setSpacing(Spacing::group);
    bannerRow->addWidget(new IconLabel(QStringLiteral("smart_toy"), 24, c.onSecondaryContainer, banner));
    m_banner = textLine(QString(), TextStyle::Body, banner, "bannerText");
    m_banner->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSecondaryContainer.name()));
    bannerRow->addWidget(m_banner, 1);
    chat->addWidget(banner);
    auto *turns = new QWidget;
    m_turnList = new QVBoxLayout(turns);
    m_turnList->setContentsMargins(pageMargins());
    m_turnList->setSpacing(Spacing::section);
    // The stretch takes the free space below the turns and stays the last item. refreshTurns()
    // relies on this: it inserts by index, so the view of turn i is at layout position i, ahead of
    // the stretch.
    m_turnList->addStretch(1);
    chat->addWidget(scrollingColumn(turns), 1);
    auto *bottom = new QWidget(m_chat);
    auto *line = new QHBoxLayout(bottom);
    line->setContentsMargins(Spacing::page, Spacing::item, Spacing::page, Spacing::page);
    line->setSpacing(Spacing::item);
    m_question = new TextField({}, {}, bottom);
    m_question->setObjectName(QStringLiteral("questionField"));
    m_question->setHint(QStringLiteral("Ask a question"));
    ignoreTypedWork(m_question); // a question to the persona, like a search: nothing to keep
    m_question->setKeyboardAction(TextField::KeyboardAction::Done);
    connect(m_question, &TextField::submitted, this, [this] { ask(); });
    line->addWidget(m_question, 1);
    m_send = makeIconButton(QStringLiteral("send"), QStringLiteral("Ask"), false, bottom);
    connect(m_send, &QToolButton::clicked, this, [this] { ask(); });
    line->addWidget(m_send, 0, Qt::AlignBottom);
    chat->addWidget(bottom);
    box->addWidget(m_chat, 1);

    m_notAvailable = new BequoraEmpty(QStringLiteral("lock"), QStringLiteral("Not available"),
                                      QStringLiteral("The persona is not active for you."), content);
    box->addWidget(m_notAvailable);

    // Comes after all the widgets are made, because rebuild() and refreshContent() use them
    // without testing for null.
    setContent(content, [this] { return load(); });
    load();
}

PersonaScreen::~PersonaScreen() = default;

// Asks view() as well as the pointer, since a loaded consent can change the view before
// refreshContent() has removed the old form. The result is also null while the view is Form but
// the form has not been made yet.
persona::ConsentForm *PersonaScreen::form() const { return view() == View::Form ? m_form.data() : nullptr; }

// The consent is tested first, so a missing or inactive one gives Form whatever the status says.
// With an active consent, a status whose state is set gives Chat; no status, or one without a
// state, gives NotAvailable.
PersonaScreen::View PersonaScreen::view() const {
    if (!m_consent || !persona::isActive(*m_consent)) return View::Form;
    if (m_status && m_status->state) return View::Chat;
    return View::NotAvailable;
}

QCoro::Task<bool> PersonaScreen::load() {
    struct Loaded {
        QJsonObject consent;
        QString userId;
        persona::StatusCopy status;
    };
    return m_state.load(
        intelApiProvider,
        [](IntelApi &api) -> QCoro::Task<Loaded> {
            // The parts are gathered in a local struct and moved into the members in one step, so
            // view() does not judge a new consent beside the status of an earlier load.
            Loaded loaded;
            loaded.consent = co_await api.personaConsent();
            loaded.userId = readClient(authProvider)->state().userId;
            const JsonMap status = co_await api.v2Status();
            loaded.status = persona::StatusCopy::fromJson(status);
            co_return loaded;
        },
        [this](Loaded loaded) {
            m_consent = std::move(loaded.consent);
            m_userId = std::move(loaded.userId);
            m_status = std::move(loaded.status);
        });
}

QCoro::Task<bool> PersonaScreen::ask() {
    const QString question = m_question->text().trimmed();
    // A question of spaces only counts as empty. The user id is empty until a load has filled it,
    // and the busy test keeps a second turn from being appended while the reply handler still
    // relies on the last one.
    if (question.isEmpty() || m_userId.isEmpty() || m_state.isBusy()) return ScreenState::skipped();
    m_turns.append({question, std::nullopt});
    // The field can be emptied now because the turn and the request hold their own copies of the
    // question.
    m_question->setText(QString());
    // The awaited turn is always the last one: one question is out at a time.
    return m_state.act(
        intelApiProvider, [userId = m_userId, question](IntelApi &api) { return api.personaChat(userId, question); },
        [this](const JsonMap &reply) { m_turns.last().reply = reply; },
        [this](bool answered) {
            if (!answered) m_turns.removeLast();
            // The list of turns has changed, so the screen must be drawn again for refreshTurns()
            // to replace the progress bar with the reply or to take the failed turn's view away.
            m_state.setState();
        });
}

QCoro::Task<void> PersonaScreen::correct(QJsonObject reply) {
    // Read before the dialog opens, so the correction belongs to the reply whose button was
    // clicked, whatever happens to the list of turns in the meantime.
    const QString turnId = textOf(reply, QStringLiteral("turn_id"));
    return m_state.after(showDialog(this, correctionDialog()), [this, turnId](const QVariant &answer) {
        if (!answer.isValid()) return ScreenState::skipped();
        const QString text = answer.toString().trimmed();
        // A blank text is still sent as a correction, but without wording: three spaces become
        // std::nullopt, while a text with spaces around it is sent without them.
        return sendCorrection(turnId, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    });
}

// Success only shows the thanks. The turn in m_turns is not touched, so the corrected reply stays
// in the chat as it was given.
QCoro::Task<bool> PersonaScreen::sendCorrection(QString turnId, std::optional<QString> correction) {
    return m_state.run(
        intelApiProvider,
        [userId = m_userId, turnId, correction](IntelApi &api) {
            return api.personaCorrect(userId, turnId, correction);
        },
        [this](const JsonMap &) { showBequoraInfo(this, kThanks); });
}

// Success does not clear m_consent here. load() fetches it again, so the view and the button
// follow what the service reports after the withdrawal.
QCoro::Task<bool> PersonaScreen::turnOff() {
    // A failed withdrawal is shown (run reports it) and the screen stays as it was.
    return m_state.run(
        intelApiProvider, [](IntelApi &api) { return api.withdrawConsent(); },
        [this](const JsonMap &) { return load(); });
}

void PersonaScreen::rebuild() {
    LoadingPage::rebuild();
    // Depends on the consent and not on the view, so the consent can also be withdrawn while the
    // screen says the persona is not available.
    m_turnOff->setVisible(m_consent && persona::isActive(*m_consent));
    const bool busy = m_state.isBusy();
    m_question->lineEdit()->setEnabled(!busy);
    m_send->setEnabled(!busy);
}

void PersonaScreen::refreshContent() {
    const View shown = view();
    // Made only when there is none: refreshContent() can run many times while the form shows, and
    // a new form each time would lose what was typed.
    if (shown == View::Form && !m_form) {
        m_form = new persona::ConsentForm([this] { load(); });
        m_formHolder->addWidget(scrollingColumn(m_form));
    } else if (shown != View::Form && m_form) {
        // The scrolling column around the form goes with it.
        clearLayout(m_formHolder);
        // Set at once, not left to the QPointer, which becomes null only when the form is actually
        // destroyed. Otherwise a form still waiting for deletion could be taken for the one on
        // show.
        m_form = nullptr;
    }
    // All three tests use the one value read at the top, so exactly one of the areas is set
    // visible.
    m_formHolder->parentWidget()->setVisible(shown == View::Form);
    m_chat->setVisible(shown == View::Chat);
    m_notAvailable->setVisible(shown == View::NotAvailable);
    if (m_status) m_banner->setText(persona::bannerText(*m_status));
    refreshTurns();
}

void PersonaScreen::refreshTurns() {
    // Views of turns that are gone (a failed question) go; the others stay as they are,
    // with their passages as opened, unless their reply came since.
    while (m_turnViews.size() > m_turns.size()) {
        // Views are taken from the end because ask() removes only the last turn. The view leaves
        // the layout at once, which keeps positions equal to turn indexes, while deleteLater()
        // puts off its destruction until the event loop runs.
        if (QWidget *gone = m_turnViews.takeLast().first) {
            m_turnList->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
    }
    QWidget *list = m_turnList->parentWidget();
    for (qsizetype i = 0; i < m_turns.size(); ++i) {
        const Turn &turn = m_turns.at(i);
        const bool withReply = turn.reply.has_value();
        // A view is kept if it still exists and was made in the same reply state. With one
        // answered turn, a new question keeps view 0 and makes view 1 with a progress bar; when
        // the reply comes, view 1 holds false against true and is made again.
        if (i < m_turnViews.size() && m_turnViews.at(i).first && m_turnViews.at(i).second == withReply) continue;
        auto *view = new QWidget(list);
        view->setObjectName(QStringLiteral("turn"));
        auto *column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Spacing::item);
        auto *questionRow = new QHBoxLayout;
        questionRow->setContentsMargins(48, 0, 0, 0);
        questionRow->addStretch(1);
        auto *chip = makeButton(turn.question, ButtonKind::Outlined, {}, view);
        chip->setObjectName(QStringLiteral("question"));
        chip->setProperty("chip", true);
        // The chip is a button for its look only: no click is connected, and without focus it is
        // skipped when tabbing.
        chip->setFocusPolicy(Qt::NoFocus);
        questionRow->addWidget(chip);
        column->addLayout(questionRow);
        if (!withReply) {
            auto *progress = new QProgressBar(view);
            // Equal limits make QProgressBar show a moving busy indicator, as the time until the
            // reply is not known.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setMaximumHeight(4);
            column->addWidget(progress);
        } else {
            column->addWidget(new persona::PersonaReply(
                *turn.reply, [this](const QJsonObject &reply) { correct(reply); }, view));
        }
        if (i < m_turnViews.size()) {
            if (QWidget *old = m_turnViews.at(i).first) {
                // The layout hands back the old widget's item, which is ours to delete.
                delete m_turnList->replaceWidget(old, view);
                old->deleteLater();
            } else {
                // The pointer is null when the old view was destroyed elsewhere. Its layout item
                // went with it, so inserting at i fills the same place.
                m_turnList->insertWidget(int(i), view);
            }
            m_turnViews[i] = {view, withReply};
        } else {
            // Here i equals the size of m_turnViews, because surplus views were cut above and the
            // loop runs upward. Appending therefore keeps both lists in step, index by index.
            m_turnList->insertWidget(int(i), view);
            m_turnViews.append({view, withReply});
        }
    }
}
