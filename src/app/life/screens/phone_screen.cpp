/*
 * Edits the settings for interviews by phone and can start a call at once. The service's last
 * answer is held in m_line, which decides what is visible and enabled, while the text fields and
 * m_slots hold the person's edits. Loading fills both sides; adding or removing a time changes
 * only m_slots, and nothing is stored until save() gathers the fields and times into one body.
 * Each state change leads to rebuild(), which redraws from m_line and m_slots but leaves the typed
 * numbers, passcode and jurisdiction alone.
 */
#include "life/screens/phone_screen.h"

#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/time_picker.h"
#include "platform/ui/typed_work.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

using namespace platform::ui;

namespace {

// The position is the weekday number itself: chooseWeekday() returns it, newSlot() stores it and
// slotText() looks it up, from 0 for "Mon" to 6 for "Sun". Another order would change the day
// shown for times already stored.
const QStringList kWeekdays{QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
                            QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};

// "Which day?": the seven weekdays; gives the chosen one's index (0 = Monday), or none
// when the dialog is closed without a choice.
QCoro::Task<std::optional<int>> chooseWeekday(QWidget *context) {
    auto *dialog = new AlertDialog(QStringLiteral("Which day?"));
    dialog->setObjectName(QStringLiteral("weekdayDialog"));
    auto *days = new QWidget;
    auto *column = new QVBoxLayout(days);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < kWeekdays.size(); ++i) {
        auto *day = makeButton(kWeekdays.at(i), ButtonKind::Text, {}, days);
        // The index is captured by value, so each button closes the dialog with its own day.
        QObject::connect(day, &QPushButton::clicked, dialog, [dialog, i] { pop(dialog, QVariant(i)); });
        column->addWidget(day);
    }
    dialog->setContent(days);
    DialogOptions options;
    options.name = QStringLiteral("weekdayDialog");
    options.maxWidth = 360;
    const QVariant chosen = co_await showDialog(context, dialog, options);
    // Validity has to be tested before the conversion: an invalid QVariant also converts to 0, so
    // a dismissed dialog would otherwise read as Monday.
    if (!chosen.isValid()) co_return std::nullopt;
    co_return chosen.toInt();
}

} // namespace

PhoneScreen::PhoneScreen(QWidget *parent) : LoadingPage(QStringLiteral("Interviews by phone"), parent) {
    // createContent() creates the widgets that load() fills and rebuild() updates, so it must come
    // before the first load().
    setContent(createContent(), [this] { return load(); });
    load();
}

PhoneScreen::~PhoneScreen() = default;

// Empty pieces are dropped, so "801, ,802," gives "801" and "802", and a blank field gives an
// empty list. The numbers are trimmed but otherwise kept as typed.
QStringList PhoneScreen::numbersOf(const QString &field) {
    QStringList numbers;
    for (const QString &piece : field.split(QLatin1Char(','))) {
        const QString number = piece.trimmed();
        if (!number.isEmpty()) numbers << number;
    }
    return numbers;
}

// " us-ut " becomes "US-UT". A blank field becomes an explicit JSON null, so saveBody() always
// sends the key.
QJsonValue PhoneScreen::jurisdictionOf(const QString &field) {
    const QString code = field.trimmed().toUpper();
    return code.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(code);
}

// Weekday 2, hour 9, minute 5 and tz "Europe/Paris" give "Wed 09:05 Europe/Paris". A weekday
// outside 0 to 6 is shown as the service sent it instead of indexing past the list, a missing hour
// or minute counts as 00, and a blank zone is left off.
QString PhoneScreen::slotText(const QJsonObject &slot) {
    const qint64 weekday = wholeOr(slot, QStringLiteral("weekday"), -1);
    const QString day = weekday >= 0 && weekday < kWeekdays.size() ? kWeekdays.at(weekday)
                                                                   : asSent(slot.value(QStringLiteral("weekday")));
    const auto twoDigits = [&slot](const char *key) {
        return QStringLiteral("%1").arg(wholeOr(slot, QLatin1String(key), 0), 2, 10, QLatin1Char('0'));
    };
    QString text = day + QLatin1Char(' ') + twoDigits("hour") + QLatin1Char(':') + twoDigits("minute");
    const QString zone = textOf(slot, QStringLiteral("tz")).trimmed();
    if (!zone.isEmpty()) text += QLatin1Char(' ') + zone;
    return text;
}

// Uses the same keys that slotText() reads, so a time added here is drawn just like one loaded
// from the service.
QJsonObject PhoneScreen::newSlot(int weekday, QTime time, const QString &zoneId) {
    return QJsonObject{{QStringLiteral("weekday"), weekday},
                       {QStringLiteral("hour"), time.hour()},
                       {QStringLiteral("minute"), time.minute()},
                       {QStringLiteral("tz"), zoneId}};
}

// The zone is stored with each new time, because an hour and minute alone do not say when to call.
// Qt can return an empty id when it cannot tell the system's zone; "UTC" then stands in.
QString PhoneScreen::systemZoneId() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? QStringLiteral("UTC") : QString::fromUtf8(id);
}

QCoro::Task<bool> PhoneScreen::load() {
    return m_state.load(
        trackAApiProvider, [](TrackAApi &api) { return api.phoneLine(); },
        [this](JsonMap line) {
            // Stored before the check below, because rebuild() needs the line's flags and service
            // number even when nothing has been configured.
            m_line = std::move(line);
            // For an unconfigured line the fields and m_slots stay as they are, so loading again
            // does not wipe a first setup that is still being typed.
            if (!isTrue(m_line, "configured")) return;
            QStringList numbers;
            for (const QJsonValue &n : m_line.value(QStringLiteral("phone_numbers")).toArray()) numbers << asSent(n);
            m_numbers->setText(numbers.join(QStringLiteral(", ")));
            m_jurisdiction->setText(textOf(m_line, QStringLiteral("jurisdiction")));
            markTypedWorkSaved(m_numbers); // what is stored, also over what was typed
            markTypedWorkSaved(m_jurisdiction);
            m_slots = objectsOf(m_line.value(QStringLiteral("schedule")));
            // The passcode field is never filled from the service.
        });
}

// Collects the whole form, with two different rules for blanks: a blank passcode is left out of
// the body, matching the label "leave blank to keep", while a blank jurisdiction is sent as null.
// An empty number list or schedule is sent as an empty array.
JsonBody PhoneScreen::saveBody() const {
    JsonBody body;
    body.insert(QStringLiteral("phone_numbers"), QJsonArray::fromStringList(numbersOf(m_numbers->text())));
    const QString passcode = m_passcode->text().trimmed();
    if (!passcode.isEmpty()) body.insert(QStringLiteral("passcode"), passcode);
    body.insert(QStringLiteral("jurisdiction"), jurisdictionOf(m_jurisdiction->text()));
    QJsonArray schedule;
    for (const QJsonObject &slot : m_slots) schedule.append(slot); // as the service sent it, or as added here
    body.insert(QStringLiteral("schedule"), schedule);
    return body;
}

// The body is built here, before the call starts, so the request works on its own copy and does
// not read the widgets later.
QCoro::Task<bool> PhoneScreen::save() {
    return m_state.act(
        trackAApiProvider, [body = saveBody()](TrackAApi &api) { return api.savePhoneLine(body); },
        [this](JsonMap reply) {
            // Emptied only after success, so a failed save keeps what was typed. The next save
            // then leaves the passcode out unless a new one is entered.
            m_passcode->setText(QString());
            // The card, the service number, the passcode label and "Call them now"
            // follow the reply; the numbers, jurisdiction and times stay as edited, now
            // stored.
            markTypedWorkSaved(m_numbers);
            markTypedWorkSaved(m_jurisdiction);
            m_line = std::move(reply);
            showBequoraInfo(this, QStringLiteral("Saved."));
        });
}

// Asks for the time first and the weekday second. Closing either dialog leaves m_slots unchanged,
// so a half-chosen time is never added.
QCoro::Task<bool> PhoneScreen::addSlot() {
    const QTime initial(10, 0);
    return m_state.run(pickTime(this, initial), [this](const std::optional<QTime> &time) {
        if (!time) return ScreenState::skipped();
        // The time is copied into the inner callback, which runs only after the second dialog has
        // closed, when the reference passed to the outer one can no longer be relied on.
        return m_state.run(chooseWeekday(this), [this, at = *time](const std::optional<int> &weekday) {
            if (!weekday) return;
            // Added on the screen only; it reaches the service with the next save().
            m_slots.append(newSlot(*weekday, at, systemZoneId()));
            m_state.setState();
        });
    });
}

// Does no check of its own: rebuild() enables the button only when the line allows a call.
QCoro::Task<bool> PhoneScreen::callNow() {
    return m_state.run(
        trackAApiProvider, [](TrackAApi &api) { return api.callNow(); },
        [this](const JsonMap &) { showBequoraInfo(this, QStringLiteral("Calling now.")); });
}

// Derives visibility, labels and enabled states from m_line each time. While m_line is still empty
// its flags read as false, so the "Coming soon" card shows, the service number is hidden and
// calling is disabled.
void PhoneScreen::rebuild() {
    m_state.showIn(loadingBody());
    const bool enabled = isTrue(m_line, "enabled");
    m_comingSoon->setVisible(!enabled);
    const std::optional<QString> number = optionalTextOf(m_line, QStringLiteral("service_number"));
    m_serviceRow->setVisible(number.has_value());
    m_serviceNumber->setText(QStringLiteral("Call ") + number.value_or(QString()));
    m_passcode->setLabel(isTrue(m_line, "configured") ? QStringLiteral("New passcode (leave blank to keep)")
                                                      : QStringLiteral("Passcode (4\u20138 digits)"));
    m_save->setBusy(m_state.isBusy());
    // Both values must be true; "enabled" alone removes the card but does not unlock the call.
    m_call->setEnabled(enabled && isTrue(m_line, "flag"));
    refreshSlots();
}

// Throws the rows away and makes them again from m_slots, which keeps the index held by each row's
// button in step with the list.
void PhoneScreen::refreshSlots() {
    clearLayout(m_slotList);
    for (int i = 0; i < m_slots.size(); ++i) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("callSlot"));
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(12);
        box->addWidget(new IconLabel(QStringLiteral("schedule"), 24, {}, row));
        auto *text = new WrappingLabel(slotText(m_slots.at(i)), row);
        text->setObjectName(QStringLiteral("callSlotText"));
        box->addWidget(text, 1);
        auto *remove = makeIconButton(QStringLiteral("close"), QStringLiteral("Remove this time"), false, row);
        remove->setObjectName(QStringLiteral("removeSlot"));
        // Captures the position, not the time. After removing index 1 of three, the old index 2
        // becomes 1, so the redraw below is needed to give the remaining rows their new positions;
        // the range check covers a click that arrives with an outdated one.
        connect(remove, &QAbstractButton::clicked, this, [this, i] {
            if (i < m_slots.size()) m_slots.removeAt(i); // sent only on "Save"
            m_state.setState();
        });
        box->addWidget(remove);
        m_slotList->addWidget(row);
    }
}

// Builds the form once, top to bottom in the order shown. Parts that depend on the service start
// hidden, empty or disabled, and rebuild() sets them later.
QWidget *PhoneScreen::createContent() {
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(pageMargins());
    column->setSpacing(16);

    auto *card = new Card(CardKind::Filled, inner);
    card->setObjectName(QStringLiteral("comingSoonCard"));
    auto *cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 16, 16, 16);
    cardRow->setSpacing(16);
    cardRow->addWidget(new IconLabel(QStringLiteral("science"), 24, {}, card), 0, Qt::AlignTop);
    cardRow->addLayout(titleAndSubtitle(QStringLiteral("Coming soon"),
                                        QStringLiteral("Phone interviews are in testing. You can set this up now and "
                                                       "it will start working when they are switched on."),
                                        card),
                       1);
    m_comingSoon = card;
    column->addWidget(card);

    m_serviceRow = new QWidget(inner);
    auto *serviceBox = new QHBoxLayout(m_serviceRow);
    serviceBox->setContentsMargins(0, 0, 0, 0);
    serviceBox->setSpacing(12);
    serviceBox->addWidget(new IconLabel(QStringLiteral("phone"), 24, {}, m_serviceRow));
    m_serviceNumber = new WrappingLabel(QString(), m_serviceRow);
    m_serviceNumber->setObjectName(QStringLiteral("serviceNumber"));
    setTextStyle(m_serviceNumber, TextStyle::TitleMedium);
    serviceBox->addWidget(m_serviceNumber, 1);
    // Hidden until rebuild() finds a service number, so the row never appears with "Call" and
    // nothing after it.
    m_serviceRow->hide();
    column->addWidget(m_serviceRow);

    column->addWidget(plainLabel(QStringLiteral("They answer questions by voice \u2014 the interviewer reads each one "
                                                "aloud and records the answer. Saying \"skip\", \"repeat\" or \"stop\" "
                                                "works at any time."),
                                 inner));

    m_numbers = new TextField(QStringLiteral("Phone numbers they call from (comma-separated)"), {}, inner);
    m_numbers->setObjectName(QStringLiteral("numbersField"));
    m_numbers->setInputKind(TextField::InputKind::Phone);
    column->addWidget(m_numbers);

    m_passcode = new TextField(QStringLiteral("Passcode (4\u20138 digits)"), {}, inner);
    m_passcode->setObjectName(QStringLiteral("passcodeField"));
    m_passcode->setInputKind(TextField::InputKind::Password); // hidden text
    m_passcode->lineEdit()->setMaxLength(8);
    // setInputMethodHints replaces the earlier hints instead of adding to them, so hidden and
    // sensitive text have to be listed again beside the digits hint.
    m_passcode->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                Qt::ImhNoPredictiveText);
    column->addWidget(m_passcode);

    m_jurisdiction = new TextField(QStringLiteral("State, for recording-consent rules (e.g. US-UT)"), {}, inner);
    m_jurisdiction->setObjectName(QStringLiteral("jurisdictionField"));
    column->addWidget(m_jurisdiction);

    auto *heading = new QHBoxLayout;
    auto *headingText = plainLabel(QStringLiteral("Call them at"), inner);
    setTextStyle(headingText, TextStyle::TitleMedium);
    heading->addWidget(headingText, 1);
    m_addTime = makeButton(QStringLiteral("Add a time"), ButtonKind::Text, QStringLiteral("add"), inner);
    connect(m_addTime, &QPushButton::clicked, this, [this] { addSlot(); });
    heading->addWidget(m_addTime);
    column->addLayout(heading);

    // Left empty here; refreshSlots() is what fills and clears it, so nothing else should be put
    // in this layout.
    m_slotList = new QVBoxLayout;
    m_slotList->setSpacing(4);
    column->addLayout(m_slotList);

    m_save = new BusyButton(QStringLiteral("Save"), ButtonKind::Filled, inner);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(m_save);

    m_call = makeButton(QStringLiteral("Call them now"), ButtonKind::Outlined, QStringLiteral("phone"), inner);
    // No call can be started before a loaded line has shown that calling is allowed.
    m_call->setEnabled(false);
    connect(m_call, &QPushButton::clicked, this, [this] { callNow(); });
    column->addWidget(m_call);
    column->addStretch(1);

    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollingColumn(inner));
    return content;
}
