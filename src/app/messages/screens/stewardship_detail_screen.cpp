/*
 * Shows one stewarded bequora as a column of cards, buttons and rows built from a single JSON
 * detail, and sends the steward's decisions to the service. The constructor builds the empty
 * scrolling column once and starts load(), whose result replaces m_detail. State changes lead to
 * rebuild(), which sets the title, blocks taps during a request and has refreshContent() refill
 * the column from m_detail. The action buttons lead to attest(), which asks for confirmation,
 * sends a small JSON body and loads again. No action edits m_detail locally, so the column shows
 * the last detail received.
 */
#include "messages/screens/stewardship_detail_screen.h"

#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using namespace platform::ui;

namespace {

// The history shows at most this many entries, the first ones received.
constexpr int kHistoryLimit = 40;

// A schedule item that waits for the stewards to confirm its life event.
bool isLifeEventToConfirm(const QJsonObject &item) {
    // The flag is compared with the boolean true, so an item whose "life_event_confirmed" is
    // false, null or absent still counts as waiting.
    return item.value(QStringLiteral("trigger_type")) == QJsonValue(QStringLiteral("life_event")) &&
           item.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("sealed")) &&
           item.value(QStringLiteral("life_event_confirmed")) != QJsonValue(true);
}

// Room above a heading: a section's own and a little more, the column having no spacing.
const HeadingLook kDetailHeading{.above = Spacing::page + Spacing::tight, .below = Spacing::item};

} // namespace

// The order matters: createContent() assigns m_column, which rebuild() dereferences on a state
// change, so it has to run before load() starts. The retry action is the same load(), which takes
// the id from m_profileId.
StewardshipDetailScreen::StewardshipDetailScreen(QString profileId, QWidget *parent)
    : LoadingPage(QStringLiteral("Bequora"), parent), m_profileId(std::move(profileId)) {
    setContent(createContent(), [this] { return load(); });
    load();
}

StewardshipDetailScreen::~StewardshipDetailScreen() = default;

QCoro::Task<bool> StewardshipDetailScreen::load() {
    // The request lambda holds its own copy of the id. The second lambda needs a received detail
    // to run, so a failed reload leaves the previous m_detail as it was.
    return m_state.load(
        bequoraApiProvider, [id = m_profileId](BequoraApi &api) { return api.stewardship(id); },
        [this](QJsonObject detail) { m_detail = std::move(detail); });
}

// Works in two stages joined by a shared string: the dialog's "Confirm" handler writes the note
// into it, and the continuation given to m_state.after() reads it once the dialog has closed. The
// arguments are captured by value there, because this method returns while the dialog is still
// open.
void StewardshipDetailScreen::attest(const QString &kind, const QString &text, const QString &title,
                                     const std::optional<QString> &reason, const std::optional<QString> &messageId) {
    // 1. The confirmation, with an optional note for the other stewards.
    auto note = std::make_shared<QString>();
    auto *dialog = new AlertDialog(title);
    dialog->setText(text);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString noteLabel = QStringLiteral("Note for the other stewards (optional)");
    auto *label = plainLabel(noteLabel, box);
    setTextStyle(label, TextStyle::BodySmall);
    setTextTone(label, TextTone::Secondary);
    column->addWidget(label);
    auto *field = new GrowingTextEdit(1, 3, box);
    // The arguments 1 and 3 belong to the text field; its name for assistive technology repeats
    // the visible label, since the two are separate widgets.
    field->setObjectName(QStringLiteral("attestNote"));
    field->setAccessibleName(noteLabel);
    column->addWidget(field);
    dialog->setContent(box);
    dialog->addAction(QStringLiteral("Cancel"), QVariant(false), ButtonKind::Text);
    dialog->addButton(QStringLiteral("Confirm"), ButtonKind::Filled, [dialog, field, note] {
        *note = field->toPlainText();
        // The pop has to follow the copy into the shared string. From here on the note no longer
        // depends on the dialog or its field.
        platform::ui::pop(dialog, QVariant(true));
    });

    // 2. Only "Confirm" goes on: the attestation {"kind", "reason"?, "message_id"?,
    // "note"?} is sent (busy meanwhile), then the detail reloads; a failed request
    // reloads nothing.
    m_state.after(platform::ui::showDialog(this, dialog, DialogOptions()),
                  [this, note, kind, reason, messageId](const QVariant &answer) {
                      // "Cancel" answers false and an answer without a value differs from true as
                      // well, so both end here with nothing sent.
                      if (answer != QVariant(true)) return;
                      // "kind" is the one member that is always present; the others are left out
                      // rather than sent as null or empty. Reporting a death with the note " saw
                      // the letter " gives {"kind": "report", "reason": "death", "note": "saw the
                      // letter"}, and a note of blanks alone adds no "note".
                      JsonBody attestation{{"kind", kind}};
                      if (reason) attestation.insert(QStringLiteral("reason"), *reason);
                      if (messageId) attestation.insert(QStringLiteral("message_id"), *messageId);
                      const QString trimmed = note->trimmed();
                      if (!trimmed.isEmpty()) attestation.insert(QStringLiteral("note"), trimmed);
                      // The id and the body are captured by value because the request can outlive
                      // this continuation. Returning the task of load() hands the reload to
                      // m_state.act() as part of the action, instead of starting it on the side.
                      m_state.act(
                          bequoraApiProvider,
                          [id = m_profileId, attestation](BequoraApi &api) { return api.attest(id, attestation); },
                          [this](const QJsonObject &) { return load(); });
                  });
}

// Runs on every state change, also before the first detail has arrived, hence the two checks of
// m_detail. Until then the title stays as the constructor set it; an owner without a name gets the
// same "Bequora".
void StewardshipDetailScreen::rebuild() {
    if (m_detail) {
        const QString owner = textOf(*m_detail, QStringLiteral("owner_name"));
        setTitle(owner.isEmpty() ? QStringLiteral("Bequora") : owner);
    }
    m_state.showIn(loadingBody());
    // The attribute applies to the children too, so one call stops taps on the action buttons
    // while a request is out and allows them again afterwards.
    m_column->setAttribute(Qt::WA_TransparentForMouseEvents, m_state.isBusy());
    // The column is refilled even when only the busy flag has changed. Its child widgets are
    // therefore short-lived, and no pointer to one of them may be kept between state changes.
    if (m_detail) refreshContent();
}

QWidget *StewardshipDetailScreen::createContent() {
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("stewardshipContent"));
    auto *layout = new QVBoxLayout(m_column);
    layout->setContentsMargins(pageMargins());
    layout->setSpacing(0);
    return scrollingColumn(m_column);
}

// Requires a value in m_detail, which rebuild() checks before the call. It empties the column and
// builds all sections anew, so each section depends on the JSON alone and not on what was shown
// before.
void StewardshipDetailScreen::refreshContent() {
    const QJsonObject &d = *m_detail;
    // The cast relies on createContent() having given m_column a QVBoxLayout; another layout type
    // there would break it without a compile error.
    auto *column = static_cast<QVBoxLayout *>(m_column->layout());
    clearLayout(column);

    const QString ownerName = textOf(d, QStringLiteral("owner_name"));
    const QString owner = ownerName.isEmpty() ? QStringLiteral("They") : ownerName;
    const QString status = textOf(d, QStringLiteral("status"));
    const bool tiebreaker = d.value(QStringLiteral("my_role")) == QJsonValue(QStringLiteral("tiebreaker"));
    const QList<QJsonObject> schedule = objectsOf(d.value(QStringLiteral("schedule")));
    const QList<QJsonObject> audit = objectsOf(d.value(QStringLiteral("audit")));

    // 1. The status card.
    auto *card = new Card(CardKind::Filled);
    card->setObjectName(QStringLiteral("statusCard"));
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(16, 16, 16, 16);
    cardBox->setSpacing(6);
    // Only the label is translated. The variable status keeps the service's own word, which the
    // comparisons for the actions below need.
    auto *label = plainLabel(statusLabel(status), card);
    label->setObjectName(QStringLiteral("statusLabel"));
    setTextStyle(label, TextStyle::TitleMedium, true);
    cardBox->addWidget(label);
    cardBox->addWidget(plainLabel(textOf(d, QStringLiteral("status_explanation")), card));
    const QJsonValue endsAt = d.value(QStringLiteral("dispute_ends_at"));
    // A missing key gives Undefined and an explicit null gives Null, two different QJsonValue
    // types. Both mean that there is no date to show, so both are tested.
    if (!endsAt.isUndefined() && !endsAt.isNull())
        cardBox->addWidget(
            plainLabel(QStringLiteral("Release date if nothing changes: ") + friendlyDate(endsAt), card));
    auto *small = plainLabel(asSent(d.value(QStringLiteral("threshold"))) +
                                 QStringLiteral(" stewards must agree. Last check-in ") +
                                 friendlyDate(d.value(QStringLiteral("last_checkin_at"))) + QStringLiteral("."),
                             card);
    setTextStyle(small, TextStyle::BodySmall);
    setTextTone(small, TextTone::Secondary);
    cardBox->addWidget(small);
    column->addWidget(card);

    // 2. The owner's wishes.
    const QString intent = textOf(d, QStringLiteral("intent_statement"));
    // Heading and text stand or fall together: without a statement the section is left out
    // entirely.
    if (!intent.isEmpty()) {
        column->addWidget(sectionHeading(owner + QStringLiteral("'s wishes"), kDetailHeading));
        auto *statement = plainLabel(intent);
        statement->setObjectName(QStringLiteral("intentStatement"));
        statement->setStyleSheet(QStringLiteral("font-style: italic;"));
        column->addWidget(statement);
    }

    // 3. The actions that the status and the role allow.
    column->addWidget(sectionHeading(QStringLiteral("Actions"), kDetailHeading));
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("actions"));
    auto *actionBox = new QVBoxLayout(actions);
    actionBox->setContentsMargins(0, 0, 0, 0);
    actionBox->setSpacing(8);
    // Connects a button to attest() with a fixed set of arguments. They are taken and captured by
    // value, because the click comes long after refreshContent() and its loop variables are gone.
    // With this as the context object, the connection ends with the screen.
    auto onTap = [this](QAbstractButton *button, QString kind, QString text, QString title,
                        std::optional<QString> reason, std::optional<QString> messageId) {
        connect(button, &QAbstractButton::clicked, this,
                [this, kind, text, title, reason, messageId] { attest(kind, text, title, reason, messageId); });
    };
    // The two groups overlap in "verification", where a steward can either add a report or object.
    // "active" allows reports only, "dispute_window" objections only, and a status in neither
    // group, such as "released", gets no button from them.
    const bool reportable = status == QLatin1String("active") || status == QLatin1String("checkin_overdue") ||
                            status == QLatin1String("verification");
    const bool objectable = status == QLatin1String("verification") || status == QLatin1String("dispute_window") ||
                            status == QLatin1String("disputed");
    if (reportable) {
        auto *death = makeButton(QStringLiteral("Report that ") + owner + QStringLiteral(" has passed away"),
                                 ButtonKind::Outlined, QStringLiteral("local_florist"), actions);
        // Both reports share the kind "report"; the reason, "death" here and "incapacity" below,
        // is what tells them apart in the attestation.
        onTap(death, QStringLiteral("report"),
              QStringLiteral("This starts verification. Another steward must also confirm, then a waiting period "
                             "begins. ") +
                  owner + QStringLiteral(" can cancel it by checking in."),
              QStringLiteral("Report a passing"), QStringLiteral("death"), std::nullopt);
        fitButtonText(death); // holds the owner's name
        actionBox->addWidget(death);
        auto *incapacity =
            makeButton(QStringLiteral("Report that ") + owner + QStringLiteral(" can no longer decide for themselves"),
                       ButtonKind::Outlined, QStringLiteral("healing"), actions);
        onTap(incapacity, QStringLiteral("report"),
              QStringLiteral("Use this only with clear evidence such as a physician's letter. Another steward must "
                             "also confirm."),
              QStringLiteral("Report incapacity"), QStringLiteral("incapacity"), std::nullopt);
        fitButtonText(incapacity);
        actionBox->addWidget(incapacity);
    }
    // Objecting and withdrawing appear together and depend on the status alone. Neither has a
    // reason or a message id, so the attestation holds just the kind and perhaps a note.
    if (objectable) {
        auto *object = makeButton(QStringLiteral("Object \u2014 put release on hold"), ButtonKind::Outlined,
                                  QStringLiteral("back_hand"), actions);
        onTap(object, QStringLiteral("object"),
              QStringLiteral("Release is paused until you withdraw or the tiebreaker decides."),
              QStringLiteral("Object to release"), std::nullopt, std::nullopt);
        actionBox->addWidget(object);
        auto *withdraw = makeButton(QStringLiteral("Withdraw my objection"), ButtonKind::Text, {}, actions);
        onTap(withdraw, QStringLiteral("withdraw_objection"),
              QStringLiteral("Release can continue if the others have confirmed."),
              QStringLiteral("Withdraw my objection"), std::nullopt, std::nullopt);
        actionBox->addWidget(withdraw, 0, Qt::AlignLeft);
    }
    // "disputed" is also an objectable status, so these buttons come in addition to the two above.
    // With that status the tiebreaker sees four buttons: object, withdraw, uphold and stop; a
    // plain steward sees the first two.
    if (tiebreaker && status == QLatin1String("disputed")) {
        auto *decide = plainLabel(QStringLiteral("You are the tiebreaker. Decide according to ") + owner +
                                      QStringLiteral("'s wishes."),
                                  actions);
        actionBox->addWidget(decide);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *uphold = makeButton(QStringLiteral("Uphold release"), ButtonKind::Filled, {}, actions);
        onTap(uphold, QStringLiteral("tiebreak_release"), QStringLiteral("A final 7-day waiting period starts."),
              QStringLiteral("Uphold release"), std::nullopt, std::nullopt);
        auto *stop = makeButton(QStringLiteral("Stop release"), ButtonKind::Outlined, {}, actions);
        onTap(stop, QStringLiteral("tiebreak_reject"), QStringLiteral("The bequora returns to protected."),
              QStringLiteral("Stop release"), std::nullopt, std::nullopt);
        for (QPushButton *b : {uphold, stop}) {
            // Ignored takes the text widths out of the calculation, and the equal stretch then
            // splits the row evenly. In a row 208 wide, the spacing of 8 leaves 200, so each
            // button gets 100 although the two texts differ in length.
            b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // half the width each
            row->addWidget(b, 1);
        }
        actionBox->addLayout(row);
    }
    column->addWidget(actions);

    // 4. Life events to confirm.
    QList<QJsonObject> lifeEvents;
    // The matches are collected first so that the heading appears only when at least one exists.
    // These items stay in schedule and are listed again in the next section.
    for (const QJsonObject &item : schedule)
        if (isLifeEventToConfirm(item)) lifeEvents << item;
    if (!lifeEvents.isEmpty()) {
        column->addWidget(sectionHeading(QStringLiteral("Life events to confirm"), kDetailHeading));
        for (const QJsonObject &item : lifeEvents) {
            const QString event = textOf(item, QStringLiteral("life_event"));
            const QString recipient = textOf(item, QStringLiteral("recipient_name"));
            auto *eventCard = new Card(CardKind::Elevated);
            eventCard->setObjectName(QStringLiteral("lifeEventCard"));
            auto *row = new QHBoxLayout(eventCard);
            row->setContentsMargins(16, 12, 12, 12);
            row->setSpacing(12);
            auto *texts = titleAndSubtitle(event, QStringLiteral("For ") + recipient, eventCard);
            row->addLayout(texts, 1);
            auto *happened = makeButton(QStringLiteral("It happened"), ButtonKind::Tonal, {}, eventCard);
            // The item's own id travels as the message id and tells the service which event is
            // meant. An id "m7" gives {"kind": "life_event", "message_id": "m7"}; when there is no
            // id, attest() leaves the member out.
            onTap(happened, QStringLiteral("life_event"),
                  QStringLiteral("When enough stewards confirm, ") + recipient +
                      QStringLiteral(" receives the message ") + owner + QStringLiteral(" left for this moment."),
                  QStringLiteral("Confirm: ") + event, std::nullopt, optionalTextOf(item, QStringLiteral("id")));
            row->addWidget(happened, 0, Qt::AlignVCenter);
            column->addWidget(eventCard);
            // The column itself has no spacing, so each card brings its own gap.
            column->addSpacing(8);
        }
    }

    // 5. What is scheduled, never what it says.
    if (!schedule.isEmpty()) {
        column->addWidget(
            sectionHeading(QStringLiteral("What is scheduled (you cannot see the content)"), kDetailHeading));
        // Lists every schedule item whatever its status. Only the recipient, the trigger summary
        // and the status are read; the status merely picks the icon, an open one for "delivered"
        // and a locked one for everything else.
        for (const QJsonObject &item : schedule) {
            const bool delivered = item.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("delivered"));
            auto *row = new ListTile(delivered ? QStringLiteral("drafts") : QStringLiteral("mail_lock"),
                                     QStringLiteral("For ") + textOf(item, QStringLiteral("recipient_name")),
                                     textOf(item, QStringLiteral("trigger_summary")));
            row->setObjectName(QStringLiteral("scheduleRow"));
            row->setTappable(false);
            row->layout()->setContentsMargins(4, 4, 4, 4);
            column->addWidget(row);
        }
    }

    // 6. History: the first entries, in the order received.
    column->addWidget(sectionHeading(QStringLiteral("History"), kDetailHeading));
    auto *history = new QWidget;
    history->setObjectName(QStringLiteral("history"));
    auto *historyBox = new QVBoxLayout(history);
    historyBox->setContentsMargins(0, 0, 0, 0);
    historyBox->setSpacing(0);
    // Both bounds are needed: a short list ends at its size, a long one at the limit. Of 55
    // entries, indexes 0 to 39 are shown and the last 15 are left out; nothing is sorted here.
    for (qsizetype i = 0; i < audit.size() && i < kHistoryLimit; ++i) {
        const QJsonObject &entry = audit.at(i);
        QString action = textOf(entry, QStringLiteral("action"));
        // Turns the service's identifier into readable words: "withdraw_objection" becomes
        // "withdraw objection".
        action.replace(QLatin1Char('_'), QLatin1Char(' '));
        auto *row =
            new ListTile(QString(), textOf(entry, QStringLiteral("actor")) + QStringLiteral(" \u2014 ") + action,
                         friendlyDate(entry.value(QStringLiteral("at"))), history);
        row->setObjectName(QStringLiteral("historyRow"));
        row->setTappable(false);
        row->layout()->setContentsMargins(4, 4, 4, 4);
        historyBox->addWidget(row);
    }
    column->addWidget(history);
    // Takes up the spare height below the history, so short content stays at the top instead of
    // being spread out. It is added on each pass because the layout was cleared at the start.
    column->addStretch(1);
}
