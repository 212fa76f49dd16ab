/*
 * Builds the card that edits one release stage and keeps its controls in step with a single JSON
 * object, m_stage. An edit copies m_stage, changes one member and passes the copy to report(),
 * which stores it, refreshes the controls and then calls the owner's change action. A stage from
 * the owner comes in through setStage(), which refreshes the same way but calls no action, so the
 * two directions cannot feed each other. The text fields and the drop-down live as long as the
 * card, while the recipient chips and message ticks are built anew from the JSON at each refresh.
 */
#include "keys/screens/stage_card.h"

#include "keys/screens/condition_editor.h"
#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace release_stages {

const QList<ViewChoice> &viewChoices() {
    // Built on the first call and then shared, so the returned reference stays valid. The value is
    // what a stage stores; the label is only shown.
    static const QList<ViewChoice> choices{
        {QStringLiteral("full"), QStringLiteral("Everything")},
        {QStringLiteral("stories_only"), QStringLiteral("Stories, not messages")},
        {QStringLiteral("messages_only"), QStringLiteral("Messages, not stories")},
        {QStringLiteral("summaries_only"), QStringLiteral("Summaries, no recordings")},
        {QStringLiteral("no_recordings"), QStringLiteral("Text, no recordings")},
    };
    return choices;
}

// Entries that are not text are skipped and a repeat keeps its first place: ["a", 5, "b", "a"]
// gives ["a", "b"]. A member that is missing or not an array reads as an empty array.
QStringList messageIdsOf(const QJsonObject &stage) {
    QStringList ids;
    for (const QJsonValue &v : stage.value(QStringLiteral("messages")).toArray()) {
        const QString id = v.toString();
        if (v.isString() && !ids.contains(id)) ids << id;
    }
    return ids;
}

} // namespace release_stages

using namespace release_stages;

namespace {

// "Who receives this stage?": "Add" closes it with the two texts as typed.
class RecipientDialog : public AlertDialog {
public:
    RecipientDialog() : AlertDialog(QStringLiteral("Who receives this stage?")) {
        setObjectName(QStringLiteral("recipientDialog"));
        auto *form = new QWidget;
        auto *column = new QVBoxLayout(form);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        m_name = new TextField(QStringLiteral("Name"), {}, form);
        m_name->setCapitalization(TextField::Capitalization::Words);
        m_name->setKeyboardAction(TextField::KeyboardAction::Next);
        column->addWidget(m_name);
        m_email = new TextField(QStringLiteral("Email (optional)"), {}, form);
        m_email->setInputKind(TextField::InputKind::Email);
        column->addWidget(m_email);
        setContent(form);
        // The answer is one JSON object inside a QVariant. Nothing is checked here: addPerson()
        // trims both texts and drops an answer without a name, so "Add" closes the dialog even
        // when the name is empty.
        addButton(QStringLiteral("Add"), ButtonKind::Filled, [this] {
            platform::ui::pop(this, QVariant::fromValue(QJsonObject{{QStringLiteral("name"), m_name->text()},
                                                                    {QStringLiteral("email"), m_email->text()}}));
        });
    }

private:
    TextField *m_name;
    TextField *m_email;
};

// A recipient as a chip: the name and a delete mark.
QWidget *recipientChip(const QString &name, std::function<void()> onDelete, QWidget *parent) {
    const ColorScheme &c = Theme::current();
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("recipientChip"));
    // The selector names the chip because a QLabel is a QFrame too, and a bare QFrame rule would
    // also reach such children. HexArgb writes the colour with its alpha.
    chip->setStyleSheet(QStringLiteral("QFrame#recipientChip { border: 1px solid %1; border-radius: 8px; }")
                            .arg(c.outline.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 2, 2, 2);
    row->setSpacing(2);
    auto *label = new WrappingLabel(name, chip);
    label->setMaximumWidth(240);
    row->addWidget(label);
    auto *remove = makeIconButton(QStringLiteral("close"), QStringLiteral("Remove ") + name, false, chip);
    remove->setIconSize(QSize(16, 16));
    QObject::connect(remove, &QToolButton::clicked, chip, std::move(onDelete));
    row->addWidget(remove);
    return chip;
}

} // namespace

StageCard::StageCard(const QJsonObject &stage, const QList<QJsonObject> &messages, Change onChange, Remove onRemove,
                     QWidget *parent)
    : QFrame(parent), m_stage(stage), m_messages(messages), m_onChange(std::move(onChange)),
      m_onRemove(std::move(onRemove)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(CardKind::Outlined, this);
    card->setObjectName(QStringLiteral("stageCard"));
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignTop);

    // 1. The name and, when the stage may go, the delete button.
    auto *nameRow = new QHBoxLayout;
    m_name = new TextField(QStringLiteral("Stage name"), {}, card);
    m_name->setText(textOf(m_stage, QStringLiteral("name")));
    // textEdited comes only from the person's typing, not from a text set by code, so the
    // setText() in refresh() does not come back here as another edit.
    connect(m_name->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        QJsonObject s = m_stage;
        s.insert(QStringLiteral("name"), text);
        report(s);
    });
    nameRow->addWidget(m_name, 1);
    auto *remove = makeIconButton(QStringLiteral("delete_outline"), QStringLiteral("Remove stage"), false, card);
    connect(remove, &QToolButton::clicked, this, [this] {
        // The action is looked up at the click and not captured, so one given later through
        // setRemove() takes effect without a new connection.
        if (m_onRemove) m_onRemove();
    });
    m_delete = remove;
    nameRow->addWidget(remove, 0, Qt::AlignBottom);
    column->addLayout(nameRow);

    // 2. The days after the condition.
    m_offset = new TextField(QStringLiteral("Days after the plan\u2019s condition is met"), {}, card);
    m_offset->setInputKind(TextField::InputKind::Number);
    m_offset->setText(QString::number(wholeOr(m_stage, QStringLiteral("offset_days"), 0)));
    connect(m_offset->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        QJsonObject s = m_stage;
        s.insert(QStringLiteral("offset_days"), release_conditions::wholeNumberOf(text));
        report(s);
    });
    column->addWidget(m_offset);

    // 3. What the recipients may see.
    m_view = new QComboBox(card);
    m_view->setObjectName(QStringLiteral("stageView"));
    m_view->setAccessibleName(QStringLiteral("What they may see"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const ViewChoice &v : viewChoices()) m_view->addItem(v.label, v.value);
    // activated comes only from the person's choice, not from setCurrentIndex(). Choosing the
    // current entry again also arrives here and reports a stage with the same view.
    connect(m_view, &QComboBox::activated, this, [this](int index) {
        QJsonObject s = m_stage;
        s.insert(QStringLiteral("view"), m_view->itemData(index).toString());
        report(s);
    });
    column->addWidget(m_view);

    // 4. The recipients, then "Add person".
    m_recipients = new QWidget(card);
    m_recipientsBox = new WrapLayout(m_recipients, 6, 6);
    m_recipientsBox->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_recipients);

    // 5. The messages the stage carries.
    m_messagesPart = new QWidget(card);
    auto *messagesBox = new QVBoxLayout(m_messagesPart);
    messagesBox->setContentsMargins(0, 8, 0, 0);
    messagesBox->setSpacing(0);
    messagesBox->addWidget(plainLabel(QStringLiteral("Messages in this stage"), m_messagesPart));
    // The ticks have a widget and layout of their own, so fillMessages() can clear them without
    // removing the heading above.
    auto *ticks = new QWidget(m_messagesPart);
    m_ticks = new QVBoxLayout(ticks);
    m_ticks->setContentsMargins(0, 0, 0, 0);
    m_ticks->setSpacing(0);
    messagesBox->addWidget(ticks);
    column->addWidget(m_messagesPart);

    // Must stay last: refresh() and the functions it calls use every widget pointer set above, and
    // those pointers have no value before that.
    refresh();
}

void StageCard::setStage(const QJsonObject &stage) {
    // An owner may hand back the stage it has just received from report(). It is equal by then, so
    // the call ends here and the chips and ticks are not rebuilt a second time.
    if (stage == m_stage) return;
    m_stage = stage;
    refresh();
}

// Only the ticks depend on the messages. Which of them are ticked is read from m_stage, so a new
// list loses no choice.
void StageCard::setMessages(const QList<QJsonObject> &messages) {
    if (messages == m_messages) return;
    m_messages = messages;
    fillMessages();
}

void StageCard::setRemove(Remove onRemove) {
    m_onRemove = std::move(onRemove);
    m_delete->setVisible(bool(m_onRemove));
}

// The order matters: m_stage is already the new stage when the owner's action runs, so a
// setStage() with the same stage from inside that action does nothing. The action is called last,
// and the card uses none of its members after it.
void StageCard::report(const QJsonObject &stage) {
    m_stage = stage;
    refresh();
    if (m_onChange) m_onChange(stage);
}

void StageCard::refresh() {
    m_delete->setVisible(bool(m_onRemove));
    // A field keeps what is typed while it still gives the stage's value.
    const QString name = textOf(m_stage, QStringLiteral("name"));
    if (m_name->text() != name) m_name->setText(name);
    const qint64 offset = wholeOr(m_stage, QStringLiteral("offset_days"), 0);
    // Compared as numbers, not as text, so a different spelling of the same number is left alone
    // while the person types.
    if (release_conditions::wholeNumberOf(m_offset->text()) != offset) m_offset->setText(QString::number(offset));
    {
        // With the signals blocked, no listener can take this update for a choice. A missing view
        // selects "full" without writing it into the stage. An unknown view gives index -1, so
        // nothing is selected, and the stored value stays until the person picks another.
        const QSignalBlocker block(m_view);
        const int index = m_view->findData(textOr(m_stage, QStringLiteral("view"), QStringLiteral("full")));
        m_view->setCurrentIndex(index);
    }
    fillRecipients();
    fillMessages();
}

void StageCard::fillRecipients() {
    clearLayout(m_recipientsBox);
    const QJsonArray recipients = m_stage.value(QStringLiteral("recipients")).toArray();
    // Each entry gets a chip, even one without a name, so that a chip's index is also its index in
    // the array.
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        const QString name = textOf(recipients.at(i).toObject(), QStringLiteral("name"));
        m_recipientsBox->addWidget(recipientChip(
            name,
            [this, i] {
                // The list is read again at the click, and i is checked against its present size.
                // Removing index 1 from [A, B, C] leaves [A, C]; report() then rebuilds the chips,
                // so the one for C now holds index 1 instead of 2.
                QJsonObject s = m_stage;
                QJsonArray list = s.value(QStringLiteral("recipients")).toArray();
                if (i < list.size()) list.removeAt(i);
                s.insert(QStringLiteral("recipients"), list);
                report(s);
            },
            m_recipients));
    }
    auto *add = makeButton(QStringLiteral("Add person"), ButtonKind::Text, {}, m_recipients);
    add->setProperty("chip", true);
    add->setIcon(platform::ui::icon(QStringLiteral("person_add"), Theme::current().onSurfaceVariant, 18));
    add->setIconSize(QSize(18, 18));
    repolish(add);
    connect(add, &QPushButton::clicked, this, [this] { addPerson(); });
    m_recipientsBox->addWidget(add);
}

void StageCard::fillMessages() {
    clearLayout(m_ticks);
    // The heading shows whenever the person has a message at all, delivered or not.
    m_messagesPart->setVisible(!m_messages.isEmpty());
    const QStringList ticked = messageIdsOf(m_stage);
    for (const QJsonObject &message : std::as_const(m_messages)) {
        if (textOf(message, QStringLiteral("status")) == QStringLiteral("delivered")) continue;
        const QString id = textOf(message, QStringLiteral("id"));
        auto *box = makeCheckBox(textOf(message, QStringLiteral("title")) + QStringLiteral(" \u2192 ") +
                                     textOf(message, QStringLiteral("recipient_name")),
                                 m_ticks->parentWidget());
        // Set before the connection below, otherwise filling in a ticked message would count as an
        // edit and call report() in the middle of this loop.
        box->setChecked(ticked.contains(id));
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            // Starts from the stage's ids and not from the visible ticks, so ids without a tick
            // box survive: with ["a", "d"] and "d" not offered, unticking "a" leaves ["d"]. A
            // newly ticked id goes to the end.
            QStringList ids = messageIdsOf(m_stage);
            if (on) ids << id;
            else ids.removeAll(id);
            QJsonObject s = m_stage;
            s.insert(QStringLiteral("messages"), QJsonArray::fromStringList(ids));
            report(s);
        });
        m_ticks->addWidget(box, 0, Qt::AlignLeft); // its click area is its box and text
    }
}

QCoro::Task<void> StageCard::addPerson() {
    DialogOptions options;
    // The function runs once the dialog has its answer and reads m_stage only then, so a change
    // made to the stage while the dialog was open is kept.
    return m_state.after(platform::ui::showDialog(this, new RecipientDialog, options), [this](const QVariant &answer) {
        if (!answer.isValid()) return; // the dialog was dismissed
        const QJsonObject typed = answer.toJsonObject();
        const QString name = typed.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty()) return; // nobody to add, and nothing to say
        QJsonObject recipient{{QStringLiteral("name"), name}};
        const QString email = typed.value(QStringLiteral("email")).toString().trimmed();
        // The member is left out rather than stored empty: " Ann " with a blank email becomes
        // {"name": "Ann"}. The recipient is appended without a comparison with those already
        // there, so the same person can be listed twice.
        if (!email.isEmpty()) recipient.insert(QStringLiteral("email"), email);
        QJsonObject s = m_stage;
        QJsonArray list = s.value(QStringLiteral("recipients")).toArray();
        list.append(recipient);
        s.insert(QStringLiteral("recipients"), list);
        report(s);
    });
}
