/*
 * Builds the care form for one message a single time and afterwards only pushes state into it. The
 * load copies the service's object into m_days, m_optIn and the note editor; the controls write
 * back into the first two, while the note's text lives only in its editor until it is sent. A
 * state change comes back through rebuild, which fills the controls once m_care is set. Saving and
 * the cooling actions are separate requests, and each one closes the sheet when it succeeds.
 */
#include "keys/screens/message_care_sheet.h"

#include "keys/track_b_api.h"
#include "kit/widgets.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

using namespace platform::ui;

namespace {

// The two cooling states that change the layout. In any other state, or with none, refreshContent
// hides both the action buttons and the waiting line.
const QString kAwaiting = QStringLiteral("awaiting_confirmation");
const QString kCooling = QStringLiteral("cooling");

// The spinner's area while the care object is on its way.
constexpr int kSpinnerHeight = 120;

} // namespace

// The list is in ascending order, which fillDays relies on: it sorts only after adding a number of
// its own, and it does so on a copy, so this shared list stays as it is.
const QList<int> &MessageCareSheet::dayChoices() {
    static const QList<int> choices{0, 1, 3, 7, 14, 30, 90};
    return choices;
}

// The order matters: createContent makes the controls that a load writes to and that rebuild
// refreshes, and m_body must exist before rebuild uses it, so load comes last.
MessageCareSheet::MessageCareSheet(const QJsonObject &message, QWidget *parent)
    : QWidget(parent), m_message(message), m_id(textOf(message, QStringLiteral("id"))) {
    setObjectName(QStringLiteral("messageCareSheet"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_body = new LoadingBody(
        createContent(), [this] { load(); }, this);
    m_body->setMinimumHeight(kSpinnerHeight);
    box->addWidget(m_body);
    load();
}

MessageCareSheet::~MessageCareSheet() = default;

// The request works on a copy of the id and needs nothing from the sheet; only the handler that
// takes the answer touches the members.
QCoro::Task<bool> MessageCareSheet::load() {
    const QString id = m_id;
    return m_state.load(
        trackBApiProvider, [id](TrackBApi &api) { return api.care(id); },
        [this](QJsonObject care) {
            // One update: the object, then the controls' values taken from it.
            const QJsonValue days = care.value(QStringLiteral("cooling_days"));
            // A missing or non-numeric value gives 7, and a fraction is cut off, so 3.9 becomes 3.
            m_days = days.isDouble() ? int(days.toDouble()) : 7;
            // Only a JSON true switches this on; a missing key, 1 or the text "true" leaves it
            // off.
            m_optIn = care.value(QStringLiteral("require_opt_in")) == QJsonValue(true);
            // This replaces whatever the editor holds.
            m_note->setPlainText(textOf(care, QStringLiteral("gentle_note")));
            // Moved last, because the lines above still read from care.
            m_care = std::move(care);
        });
}

QCoro::Task<bool> MessageCareSheet::save() {
    const QString id = m_id;
    // The values are gathered before the request starts, so an edit made while it runs is not part
    // of it.
    JsonBody body{{"cooling_days", m_days}, {"require_opt_in", m_optIn}, {"gentle_note", m_note->toPlainText()}};
    return m_state.act(
        trackBApiProvider, [id, body](TrackBApi &api) { return api.setCare(id, body); },
        [this] { platform::ui::pop(this); });
}

// Sends the action alone: changed days, switch or note that were not saved are lost when the sheet
// closes.
QCoro::Task<bool> MessageCareSheet::act(QString action) {
    const QString id = m_id;
    return m_state.act(
        trackBApiProvider, [id, action](TrackBApi &api) { return api.coolingAction(id, action); },
        [this] { platform::ui::pop(this); });
}

void MessageCareSheet::rebuild() {
    m_state.showIn(m_body);
    // The spinner keeps its 120-point area; the content takes what it needs.
    m_body->setMinimumHeight(m_care ? 0 : kSpinnerHeight);
    // refreshContent dereferences m_care, which is empty until the first load succeeds.
    if (m_care) refreshContent();
}

QWidget *MessageCareSheet::createContent() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(12);

    // The title comes from the message given to the constructor, not from the care object, so it
    // can be set once here.
    m_title = new WrappingLabel(QStringLiteral("Care for \u201c") + textOf(m_message, QStringLiteral("title")) +
                                    QStringLiteral("\u201d"),
                                content);
    m_title->setObjectName(QStringLiteral("careTitle"));
    setTextStyle(m_title, TextStyle::TitleLarge);
    column->addWidget(m_title);

    // Once the waiting is over: re-read, then one of three actions.
    m_awaiting = new QWidget(content);
    auto *awaiting = new QVBoxLayout(m_awaiting);
    awaiting->setContentsMargins(0, 0, 0, 0);
    awaiting->setSpacing(8);
    awaiting->addWidget(
        plainLabel(QStringLiteral("The waiting period is over. Re-read it before it is sealed."), m_awaiting));
    auto *buttons = new QWidget(m_awaiting);
    auto *wrap = new WrapLayout(buttons, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    // The click handler keeps its own copy of the action; buttons and wrap are used only while the
    // row is being built.
    const auto addAction = [this, buttons, wrap](const QString &text, ButtonKind kind, const QString &action) {
        auto *button = makeButton(text, kind, {}, buttons);
        connect(button, &QPushButton::clicked, this, [this, action] { act(action); });
        wrap->addWidget(button);
    };
    addAction(QStringLiteral("Seal it as it is"), ButtonKind::Filled, QStringLiteral("confirm"));
    addAction(QStringLiteral("Edit first"), ButtonKind::Outlined, QStringLiteral("edit"));
    addAction(QStringLiteral("Withdraw it"), ButtonKind::Text, QStringLiteral("withdraw"));
    awaiting->addWidget(buttons);
    awaiting->addWidget(makeDivider(m_awaiting));
    column->addWidget(m_awaiting);

    m_waitingLine = plainLabel(QString(), content);
    m_waitingLine->setObjectName(QStringLiteral("waitingLine"));
    column->addWidget(m_waitingLine);

    // The waiting days.
    auto *daysRow = new QHBoxLayout;
    daysRow->setSpacing(12);
    daysRow->addWidget(plainLabel(QStringLiteral("Wait before sealing (days)"), content), 1);
    m_daysBox = new QComboBox(content);
    m_daysBox->setObjectName(QStringLiteral("daysBox"));
    m_daysBox->setAccessibleName(QStringLiteral("Wait before sealing (days)"));
    // Qt emits activated only for the person's choice, not for changes made in code. The state
    // change refills the box: if the service held 5, choosing 7 makes the 5 disappear from the
    // list.
    connect(m_daysBox, &QComboBox::activated, this, [this](int index) {
        m_days = m_daysBox->itemData(index).toInt();
        m_state.setState();
    });
    daysRow->addWidget(m_daysBox);
    column->addLayout(daysRow);

    // The opt-in switch and, while it is on, the note.
    auto *optInRow = new QWidget(content);
    auto *optInBox = new QVBoxLayout(optInRow);
    optInBox->setContentsMargins(0, 4, 0, 4);
    optInBox->setSpacing(2);
    m_optInSwitch = new QCheckBox(QStringLiteral("Let them choose when to open it"), optInRow);
    m_optInSwitch->setProperty("switch", true); // drawn as a switch by the theme
    connect(m_optInSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_optIn = on;
        m_state.setState();
    });
    optInBox->addWidget(m_optInSwitch, 0, Qt::AlignLeft);
    auto *optInText =
        plainLabel(QStringLiteral("They see a gentle note first: open now, later, or not at all."), optInRow);
    setTextStyle(optInText, TextStyle::BodySmall);
    setTextTone(optInText, TextTone::Secondary);
    optInText->setContentsMargins(64, 0, 0, 0); // under the title, past the switch
    optInBox->addWidget(optInText);
    column->addWidget(optInRow);

    m_noteRow = new QWidget(content);
    auto *noteBox = new QVBoxLayout(m_noteRow);
    noteBox->setContentsMargins(0, 0, 0, 0);
    noteBox->setSpacing(4);
    auto *noteLabel = plainLabel(QStringLiteral("Gentle note shown first"), m_noteRow);
    setTextStyle(noteLabel, TextStyle::BodySmall);
    noteBox->addWidget(noteLabel);
    m_note = new GrowingTextEdit(1, 3, m_noteRow);
    m_note->setObjectName(QStringLiteral("gentleNote"));
    m_note->setAccessibleName(QStringLiteral("Gentle note shown first"));
    m_note->setPlaceholderText(QStringLiteral("I left you something difficult to hear\u2026"));
    noteBox->addWidget(m_note);
    column->addWidget(m_noteRow);

    auto *save = makeButton(QStringLiteral("Save"), ButtonKind::Filled, {}, content);
    // Written with this-> because the local button named save hides the method.
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    column->addWidget(save, 0, Qt::AlignRight);
    column->addStretch(1);
    return content;
}

void MessageCareSheet::fillDays() {
    // A stored number that is not one of the choices is offered too, in its place by
    // size, so that the box shows what the service holds.
    QList<int> days = dayChoices();
    if (!days.contains(m_days)) {
        days.append(m_days);
        std::sort(days.begin(), days.end());
    }
    // Clearing and refilling moves the current index, which must not look like a choice to
    // listeners.
    const QSignalBlocker block(m_daysBox);
    m_daysBox->clear();
    for (int d : days) m_daysBox->addItem(QString::number(d), d);
    // The number is certain to be found, since it was added above when missing: 5 sits at index 3
    // of 0, 1, 3, 5, 7, 14, 30, 90.
    m_daysBox->setCurrentIndex(int(days.indexOf(m_days)));
}

void MessageCareSheet::refreshContent() {
    const QString state = textOf(*m_care, QStringLiteral("cooling_state"));
    m_awaiting->setVisible(state == kAwaiting);
    m_waitingLine->setVisible(state == kCooling);
    if (state == kCooling)
        m_waitingLine->setText(QStringLiteral("Waiting until ") +
                               friendlyDate(m_care->value(QStringLiteral("cooling_until"))) +
                               QStringLiteral(". Then you\u2019ll be asked to re-read it."));
    fillDays();
    {
        // Unlike activated, toggled is also emitted for changes made in code; unblocked,
        // setChecked would start another state change from inside this refresh.
        const QSignalBlocker block(m_optInSwitch);
        m_optInSwitch->setChecked(m_optIn);
    }
    // Hidden, the note keeps its text: it is still sent on "Save".
    m_noteRow->setVisible(m_optIn);
}
