/*
 * Shows how release works, who the stewards are and the person's written wishes, all drawn from
 * one profile record. load() stores that record and fills the wishes field, and refreshContent()
 * redraws the rules and the steward cards from it. Adding or removing a steward goes to the API
 * first and then reloads the profile, so the stored copy is not edited in place. The add dialog
 * only collects input and hands a request body back through the navigator; the screen sends it.
 * Saving the wishes sends the text without reloading.
 */
#include "messages/screens/stewards_screen.h"

#include "core/build_config.h"
#include "kit/widgets.h"
#include "platform/device/clipboard.h"
#include "platform/device/share_sheet.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace platform::ui;

namespace {

const QString kEmptyHint = QStringLiteral(
    "Add at least two people you trust \u2014 for example two of your children, plus a close friend as tiebreaker.");
const QString kWishesHint = QStringLiteral(
    "e.g. Wait for a death certificate before confirming. If I have dementia, release only the letters marked for "
    "incapacity. Settle disagreements in favor of keeping the family together.");
const QString kSeparator = QStringLiteral(" \u00b7 ");

// A missing role compares unequal, so such a steward counts as an ordinary one.
bool isTiebreaker(const QJsonObject &steward) {
    return steward.value(QStringLiteral("role")) == QJsonValue(QStringLiteral("tiebreaker"));
}

// Only the JSON boolean true counts. A missing value, 1 or the text "true" leaves the steward as
// not accepted, and the card then keeps showing the invite code.
bool isAccepted(const QJsonObject &steward) { return steward.value(QStringLiteral("accepted")) == QJsonValue(true); }

// Without a profile the result is an empty list, so callers need no check of their own.
QList<QJsonObject> stewardsOf(const std::optional<QJsonObject> &profile) {
    return profile ? objectsOf(profile->value(QStringLiteral("stewards"))) : QList<QJsonObject>();
}

// The rules, in the person's own numbers: five lines.
QString rulesText(const QJsonObject &profile) {
    // Only two numbers come from the profile; the rest is fixed text. A threshold of 2 and a
    // window of 30 give "At least 2 stewards" and "a 30-day waiting period".
    const QStringList lines{
        QStringLiteral("1. Nothing is ever released automatically. If you stop checking in, stewards are only asked "
                       "to reach out."),
        QStringLiteral("2. At least ") + asSent(profile.value(QStringLiteral("steward_threshold"))) +
            QStringLiteral(" stewards must each confirm you have passed away or can no longer decide for yourself."),
        QStringLiteral("3. Then a ") + asSent(profile.value(QStringLiteral("dispute_window_days"))) +
            QStringLiteral("-day waiting period starts. Tapping \"I'm still here\" at any point cancels everything."),
        QStringLiteral("4. Any steward can object. A tiebreaker steward settles disputes, guided by your written "
                       "wishes below."),
        QStringLiteral("5. Stewards never see what your messages say."),
    };
    return lines.join(QLatin1Char('\n'));
}

// What the invited person reads: who asks, what a steward does, and where to enter the
// code.
QString invitationText(const std::optional<QJsonObject> &profile, const QJsonObject &steward) {
    // The fallback covers both a profile that is not there yet and one without an owner name, so
    // the sentence does not start without a subject.
    QString owner = profile ? textOf(*profile, QStringLiteral("owner_name")) : QString();
    if (owner.isEmpty()) owner = QStringLiteral("I");
    return owner +
           QStringLiteral(" asked you to be a steward of their Kestrune bequora \u2014 someone who helps make sure "
                          "their wishes are followed. You will never see their private messages.") +
           QStringLiteral("\n\n") +
           QStringLiteral("Open Kestrune \u2192 Bequora \u2192 \"I'm a steward\" and enter code: ") +
           textOf(steward, QStringLiteral("invite_code")) + QLatin1Char('\n') + QStringLiteral("Web: ") +
           buildconfig::webAppUrl();
}

// A round avatar holding one icon.
QWidget *avatar(const QString &iconName) {
    const ColorScheme &c = Theme::current();
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("stewardAvatar"));
    // The radius of 20 below is half of this fixed side of 40, which turns the square into a
    // circle; change both together.
    frame->setFixedSize(40, 40);
    // Selecting by object name keeps the background on this frame and off the icon inside it. The
    // colours are read when the avatar is built, so a theme change shows once the cards are
    // rebuilt.
    frame->setStyleSheet(QStringLiteral("QFrame#stewardAvatar { background: %1; border-radius: 20px; }")
                             .arg(c.secondaryContainer.name(QColor::HexArgb)));
    auto *box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new IconLabel(iconName, 22, c.onSecondaryContainer, frame), 0, Qt::AlignCenter);
    return frame;
}

} // namespace

// ---- AddStewardDialog

AddStewardDialog::AddStewardDialog(bool offerTiebreaker, QWidget *parent)
    : AlertDialog(QStringLiteral("Add a steward"), parent), m_offerTiebreaker(offerTiebreaker) {
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_name = new TextField(QStringLiteral("Name"), {}, form);
    m_name->setCapitalization(TextField::Capitalization::Words);
    m_name->setKeyboardAction(TextField::KeyboardAction::Next);
    column->addWidget(m_name);

    m_relationship = new TextField(QStringLiteral("Relationship"), {}, form);
    m_relationship->setHint(QStringLiteral("son, friend, attorney"));
    m_relationship->setKeyboardAction(TextField::KeyboardAction::Next);
    column->addWidget(m_relationship);

    m_email = new TextField(QStringLiteral("Email (optional)"), {}, form);
    m_email->setInputKind(TextField::InputKind::Email);
    column->addWidget(m_email);

    // Without the offer no checkbox is created, and body() tests the pointer before reading it.
    // The role then comes out as "steward".
    if (offerTiebreaker) {
        m_tiebreaker = new QCheckBox(QStringLiteral("Tiebreaker"), form);
        column->addWidget(m_tiebreaker, 0, Qt::AlignLeft); // its click area is its box and text
        auto *subtitle = plainLabel(QStringLiteral("Decides if stewards disagree"), form);
        setTextStyle(subtitle, TextStyle::BodySmall);
        setTextTone(subtitle, TextTone::Secondary);
        subtitle->setContentsMargins(26, 0, 0, 0);
        column->addWidget(subtitle);
    }

    auto *scroll = scrollingColumn(form);
    // This must follow the last field, because the size hint counts what the form holds by now. A
    // form 260 high gets a minimum of 260 and shows in full; one 410 high gets 320 and can scroll.
    scroll->setMinimumHeight(std::min(form->sizeHint().height(), 320));
    setContent(scroll);

    // Closing without a value is how the dialog says "no": add() acts only on a valid answer.
    addButton(QStringLiteral("Cancel"), ButtonKind::Text, [this] { platform::ui::pop(this); });
    addButton(QStringLiteral("Add & invite"), ButtonKind::Filled, [this] {
        const std::optional<JsonBody> steward = body();
        if (!steward) return; // a blank name: the dialog stays
        // The variant must hold exactly a JsonBody, the type add() reads back out of it.
        platform::ui::pop(this, QVariant::fromValue(*steward));
    });
}

// Only the name is required, and a name of spaces counts as blank after trimming. A blank email or
// relationship is sent as a default JsonBodyValue instead of an empty string, and the form of the
// email is not checked. For example, " Sam " with nothing else filled in gives the name "Sam" and
// the role "steward".
std::optional<JsonBody> AddStewardDialog::body() const {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) return std::nullopt;
    const QString email = m_email->text().trimmed();
    const QString relationship = m_relationship->text().trimmed();
    const bool tiebreaker = m_tiebreaker && m_tiebreaker->isChecked();
    return JsonBody{{"name", name},
                    {"email", email.isEmpty() ? JsonBodyValue() : JsonBodyValue(email)},
                    {"relationship", relationship.isEmpty() ? JsonBodyValue() : JsonBodyValue(relationship)},
                    {"role", tiebreaker ? QStringLiteral("tiebreaker") : QStringLiteral("steward")}};
}

// ---- StewardsScreen

StewardsScreen::StewardsScreen(QWidget *parent) : LoadingPage(QStringLiteral("Your stewards"), parent) {
    // The content comes before load(), whose store step writes into m_wishes.
    setContent(createContent(), [this] { return load(); });

    m_addButton = new FloatingButton(QStringLiteral("Add steward"), QStringLiteral("person_add"), this);
    m_addButton->setObjectName(QStringLiteral("addStewardButton"));
    connect(m_addButton, &QPushButton::clicked, this, [this] { add(); });

    load();
}

StewardsScreen::~StewardsScreen() = default;

QCoro::Task<bool> StewardsScreen::load() {
    return m_state.load(
        bequoraApiProvider, [](BequoraApi &api) { return api.profile(); },
        [this](QJsonObject profile) {
            // The order matters: the text is read before the profile is moved away, and the field
            // is marked as saved only once it holds the stored text. Adding or removing a steward
            // also reloads, so either one resets this field to what is stored.
            m_wishes->setPlainText(textOf(profile, QStringLiteral("intent_statement")));
            markTypedWorkSaved(m_wishes); // what is stored, also over what was typed
            m_profile = std::move(profile);
        });
}

QCoro::Task<void> StewardsScreen::add() {
    // At most one tiebreaker: the choice is offered only while there is none.
    const QList<QJsonObject> stewards = stewardsOf(m_profile);
    // none_of is true for an empty list, so the first steward can be a tiebreaker. One existing
    // tiebreaker makes it false, and the dialog then leaves the checkbox out.
    const bool offer = std::none_of(stewards.begin(), stewards.end(), isTiebreaker);
    // addSteward() is started from the callback but not awaited, so the returned task covers the
    // dialog and not the request.
    return m_state.after(platform::ui::showDialog(this, new AddStewardDialog(offer), DialogOptions()),
                         [this](const QVariant &answer) {
                             // else "Cancel" or a dismissal
                             if (answer.isValid()) addSteward(answer.value<JsonBody>());
                         });
}

// The lambda keeps its own copy of the body, so the request does not depend on this call's
// parameter still being alive.
QCoro::Task<bool> StewardsScreen::addSteward(JsonBody body) {
    // Added: the list reloads, then the invitation is offered for sharing.
    return m_state.act(
        bequoraApiProvider, [body](BequoraApi &api) { return api.addSteward(body); },
        [this](const QJsonObject &steward) {
            // Loading first lets the invitation use the fresh profile's owner name. The result of
            // the load is ignored, so a failed reload does not hold back the invitation. The
            // steward is captured by copy because the reference may not outlive this callback.
            return m_state.after(load(), [this, steward](bool) { shareInvite(steward); });
        });
}

// Asks before removing. The record comes by value and only its id goes on to the callback, so a
// reload while the alert is open cannot change who is removed.
QCoro::Task<void> StewardsScreen::remove(QJsonObject steward) {
    const QString title = QStringLiteral("Remove ") + textOf(steward, QStringLiteral("name")) + QStringLiteral("?");
    const QList<AlertButton> buttons{{QStringLiteral("Cancel"), QVariant(false), ButtonKind::Text},
                                     {QStringLiteral("Remove"), QVariant(true), ButtonKind::Filled}};
    const QString id = textOf(steward, QStringLiteral("id"));
    return m_state.after(showAlert(this, title, QString(), buttons), [this, id](const QVariant &answer) {
        if (answer == QVariant(true)) removeSteward(id); // else "Cancel" or a dismissal
    });
}

QCoro::Task<bool> StewardsScreen::removeSteward(QString id) {
    // Cards are not taken away here; the removed steward disappears when the reloaded profile is
    // drawn.
    return m_state.act(
        bequoraApiProvider, [id](BequoraApi &api) { return api.removeSteward(id); },
        [this] { load(); }); // not awaited: the reload shows its own outcome
}

// Runs after a steward is added and from a card's share button. m_profile supplies the owner's
// name and may be empty, which invitationText() allows for.
void StewardsScreen::shareInvite(const QJsonObject &steward) {
    // The sheet's outcome is not awaited; nothing follows it.
    platform::device::shareText(invitationText(m_profile, steward), QStringLiteral("Will you be my bequora steward?"));
}

void StewardsScreen::copyCode(const QJsonObject &steward) {
    platform::device::Clipboard::instance()->setText(textOf(steward, QStringLiteral("invite_code")));
    showBequoraInfo(this, QStringLiteral("Code copied"));
}

QCoro::Task<bool> StewardsScreen::saveIntent() {
    // The untrimmed text is kept for the comparison below, while the trimmed text is what gets
    // sent.
    const QString wishes = m_wishes->toPlainText();
    JsonBody changes{{"intent_statement", wishes.trimmed()}};
    return m_state.act(
        bequoraApiProvider, [changes](BequoraApi &api) { return api.updateProfile(changes); },
        [this, wishes](const QJsonObject &) {
            // Text typed while the request was running makes the two differ, and the field then
            // stays unmarked, since the newer words are not stored. Comparing with the trimmed
            // text would fail whenever the field ends in a space or line break. m_profile keeps
            // its old statement until the next load, which does not show, as refreshContent()
            // never reads it.
            if (m_wishes->toPlainText() == wishes) markTypedWorkSaved(m_wishes);
            showBequoraInfo(this, QStringLiteral("Your wishes are saved. Stewards will see them."));
        });
}

// The profile check is required: refreshContent() dereferences m_profile without testing it.
// Before the first answer only the loading state is shown.
void StewardsScreen::rebuild() {
    m_state.showIn(loadingBody());
    if (m_profile) refreshContent();
}

// Runs once, from the constructor. Later redraws change the rules text, the steward cards and the
// save button but leave the wishes field alone, so typed text and the cursor survive them.
QWidget *StewardsScreen::createContent() {
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    // Room at the bottom for the floating button.
    column->setContentsMargins(16, 16, 16, 96);
    // With no default spacing, each gap is set by its own addSpacing() call and can differ between
    // sections.
    column->setSpacing(0);

    // 1. How release works.
    auto *card = new Card(CardKind::Filled, list);
    card->setObjectName(QStringLiteral("rulesCard"));
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(16, 16, 16, 16);
    cardBox->setSpacing(8);
    auto *heading = plainLabel(QStringLiteral("How release works"), card);
    setTextStyle(heading, TextStyle::TitleMedium);
    cardBox->addWidget(heading);
    // Starts empty; refreshContent() writes the text once a profile is there.
    m_rules = new SpacedLabel(QString(), 1.5, card);
    m_rules->setObjectName(QStringLiteral("rulesText"));
    cardBox->addWidget(m_rules);
    column->addWidget(card);
    column->addSpacing(16);

    // 2./3. The stewards, or the hint to add some.
    m_stewards = new QWidget(list);
    // refreshContent() casts this layout back to QVBoxLayout without a check, so its type must not
    // change here alone.
    auto *stewardsBox = new QVBoxLayout(m_stewards);
    stewardsBox->setContentsMargins(0, 0, 0, 0);
    stewardsBox->setSpacing(8);
    column->addWidget(m_stewards);
    column->addSpacing(24);

    // 4. The wishes.
    auto *wishes = sectionHeading(QStringLiteral("Your wishes, in your words"), {}, list);
    column->addWidget(wishes);
    column->addSpacing(4);
    auto *follow =
        plainLabel(QStringLiteral("Stewards must follow this when deciding or resolving a disagreement."), list);
    setTextStyle(follow, TextStyle::BodySmall);
    setTextTone(follow, TextTone::Secondary);
    column->addWidget(follow);
    column->addSpacing(8);
    m_wishes = new GrowingTextEdit(4, 0, list);
    m_wishes->setObjectName(QStringLiteral("wishesField"));
    m_wishes->setPlaceholderText(kWishesHint);
    m_wishes->setAccessibleName(QStringLiteral("Your wishes, in your words"));
    // Sentences start with a capital letter (the input method's default).
    m_wishes->setInputMethodHints(m_wishes->inputMethodHints() & ~Qt::ImhNoAutoUppercase);
    m_wishes->setProperty("capitalization", int(TextField::Capitalization::Sentences));
    column->addWidget(m_wishes);
    column->addSpacing(8);
    m_saveButton = makeButton(QStringLiteral("Save wishes"), ButtonKind::Tonal, {}, list);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveIntent(); });
    column->addWidget(m_saveButton, 0, Qt::AlignRight);
    column->addStretch(1);

    return scrollingColumn(list);
}

// Call this only while m_profile holds a value, as rebuild() makes sure.
void StewardsScreen::refreshContent() {
    const QJsonObject &p = *m_profile;
    m_rules->setText(rulesText(p));
    // Evaluated on each redraw, so the button cannot start a second save while the state is busy.
    m_saveButton->setEnabled(!m_state.isBusy());

    auto *box = static_cast<QVBoxLayout *>(m_stewards->layout());
    // The old cards or hint must go first, or each redraw would add another set below them.
    clearLayout(box);
    const QList<QJsonObject> stewards = stewardsOf(m_profile);
    if (stewards.isEmpty()) {
        auto *hint = plainLabel(kEmptyHint);
        hint->setAlignment(Qt::AlignCenter);
        setTextTone(hint, TextTone::Secondary);
        hint->setContentsMargins(8, 8, 8, 8);
        box->addWidget(hint);
    }
    // Each card is created without a parent; adding it to the layout gives it one, and with that
    // an owner.
    for (const QJsonObject &steward : stewards) box->addWidget(buildStewardCard(steward));
}

// The button handlers capture the steward by copy, because the reference points into a list that
// lives only as long as refreshContent() runs.
QWidget *StewardsScreen::buildStewardCard(const QJsonObject &steward) {
    const bool tiebreaker = isTiebreaker(steward);
    const bool accepted = isAccepted(steward);

    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("stewardCard"));
    card->setProperty("stewardId", textOf(steward, QStringLiteral("id")));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(16);
    row->addWidget(avatar(tiebreaker ? QStringLiteral("balance") : QStringLiteral("shield")), 0, Qt::AlignVCenter);

    // The pieces are joined with a middle dot, and an empty relationship is left out so no stray
    // separator appears. A son who has not accepted, with code K7, reads "son · Steward · Invite
    // code K7"; an accepted tiebreaker without a relationship reads "Tiebreaker · Accepted".
    QStringList parts;
    const QString relationship = textOf(steward, QStringLiteral("relationship"));
    if (!relationship.isEmpty()) parts << relationship;
    parts << (tiebreaker ? QStringLiteral("Tiebreaker") : QStringLiteral("Steward"));
    parts << (accepted ? QStringLiteral("Accepted")
                       : QStringLiteral("Invite code ") + textOf(steward, QStringLiteral("invite_code")));
    auto *texts = titleAndSubtitle(textOf(steward, QStringLiteral("name")), parts.join(kSeparator), card);
    row->addLayout(texts, 1);

    // Copying and sharing serve only the invite code, which the subtitle also drops once the
    // steward has accepted. Removal stays available either way.
    if (!accepted) {
        auto *copy = makeIconButton(QStringLiteral("content_copy"), QStringLiteral("Copy code"), false, card);
        connect(copy, &QToolButton::clicked, this, [this, steward] { copyCode(steward); });
        row->addWidget(copy, 0, Qt::AlignVCenter);
        auto *share = makeIconButton(QStringLiteral("share"), QStringLiteral("Share invite"), false, card);
        connect(share, &QToolButton::clicked, this, [this, steward] { shareInvite(steward); });
        row->addWidget(share, 0, Qt::AlignVCenter);
    }
    auto *removeButton = makeIconButton(QStringLiteral("person_remove"), QStringLiteral("Remove"), false, card);
    // remove() takes a further copy of its own, since a redraw can clear this card, and the
    // handler with it, while the alert is still open.
    connect(removeButton, &QToolButton::clicked, this, [this, steward] { remove(steward); });
    row->addWidget(removeButton, 0, Qt::AlignVCenter);
    return card;
}
