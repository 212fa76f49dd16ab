/*
 * Asks the user for an hour and a minute through a picker that can be replaced with setInstance.
 * pickTime fetches the current picker and awaits pick, which awaits choose and cleans up its
 * answer. The desktop choose shows a dialog with two number fields; the value the dialog is popped
 * with travels back through showDialog as a QVariant and becomes an optional time.
 */
#include "platform/ui/time_picker.h"

#include "platform/service_slot.h"
#include "platform/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace platform::ui {

namespace {

using TimePickerSlot = ServiceSlot<TimePicker, DesktopTimePicker>;

QSpinBox *twoDigitField(int maximum, int value, const QString &name, QWidget *parent) {
    auto *field = new QSpinBox(parent);
    field->setObjectName(name);
    field->setRange(0, maximum);
    // Stepping past an end wraps round: minute 59 goes to 0, and the hour field stays as it is.
    field->setWrapping(true);
    field->setAlignment(Qt::AlignCenter);
    field->setMinimumWidth(72);
    setTextStyle(field, TextStyle::HeadlineSmall);
    field->setValue(value);
    // Two digits always ("09"), as a clock shows them.
    QObject::connect(field, &QSpinBox::valueChanged, field,
                     [field] { field->setPrefix(field->value() < 10 ? QStringLiteral("0") : QString()); });
    // The value was set before the connection above existed, so the first prefix is set by hand;
    // without this, 9 would show as "9" until it changed.
    field->setPrefix(value < 10 ? QStringLiteral("0") : QString());
    return field;
}

QCoro::Task<std::optional<QTime>> runTimePickerDialog(QWidget *parent, QTime initial) {
    auto *dialog = new TimePickerDialog(initial);
    DialogOptions options;
    options.name = QStringLiteral("timePicker");
    options.maxWidth = 360;
    const QVariant picked = co_await showDialog(parent, dialog, options);
    // Cancel pops the dialog without a value, which arrives here as an invalid QVariant and means
    // no choice.
    if (!picked.isValid()) co_return std::nullopt;
    co_return picked.toTime();
}

} // namespace

std::shared_ptr<TimePicker> TimePicker::instance() { return TimePickerSlot::instance(); }
void TimePicker::setInstance(std::shared_ptr<TimePicker> picker) { TimePickerSlot::setInstance(std::move(picker)); }

QCoro::Task<std::optional<QTime>> TimePicker::pick(QWidget *parent, QTime initial) {
    std::optional<QTime> picked = co_await choose(parent, initial);
    // Drops seconds and milliseconds whatever choose returned, so 09:05:42 becomes 09:05:00; an
    // invalid time counts as no choice.
    if (picked && picked->isValid()) picked = QTime(picked->hour(), picked->minute());
    else picked.reset();
    co_return picked;
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial) {
    // This shared pointer keeps the picker alive across the await, even if setInstance replaces it
    // meanwhile.
    const std::shared_ptr<TimePicker> picker = TimePicker::instance();
    co_return co_await picker->pick(parent, initial);
}

QCoro::Task<std::optional<QTime>> DesktopTimePicker::choose(QWidget *parent, QTime initial) {
    // The dialog runs in a free coroutine, so nothing depends on this object after
    // the call returns.
    return runTimePickerDialog(parent, initial);
}

TimePickerDialog::TimePickerDialog(QTime initial, QWidget *parent)
    : AlertDialog(QStringLiteral("Select time"), parent) {
    setObjectName(QStringLiteral("timePickerDialog"));
    // An invalid initial time opens the dialog at 10:00.
    const QTime start = initial.isValid() ? initial : QTime(10, 0);
    auto *row = new QWidget;
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addStretch(1);
    m_hour = twoDigitField(23, start.hour(), QStringLiteral("hourField"), row);
    m_hour->setAccessibleName(QStringLiteral("Hour"));
    box->addWidget(m_hour);
    auto *colon = new QLabel(QStringLiteral(":"), row);
    setTextStyle(colon, TextStyle::HeadlineSmall);
    box->addWidget(colon);
    m_minute = twoDigitField(59, start.minute(), QStringLiteral("minuteField"), row);
    m_minute->setAccessibleName(QStringLiteral("Minute"));
    box->addWidget(m_minute);
    box->addStretch(1);
    setContent(row);
    m_cancel = addButton(QStringLiteral("Cancel"), ButtonKind::Text, [this] { pop(this); });
    m_ok = addButton(QStringLiteral("OK"), ButtonKind::Filled, [this] { pop(this, QVariant(selectedTime())); });
    m_hour->setFocus();
}

// The field ranges, 0 to 23 and 0 to 59, keep this time valid.
QTime TimePickerDialog::selectedTime() const { return QTime(m_hour->value(), m_minute->value()); }

} // namespace platform::ui
