#include "platform/ui/date_picker.h"

#include "platform/device/dialog_await.h"
#include "platform/service_slot.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace platform::ui {

namespace {

using DatePickerSlot = ServiceSlot<DatePicker, DesktopDatePicker>;

// The calendar in the theme: its days and their headings in the theme's text colours
// (week-ends as other days), the theme's icons on its month arrows and month menu, and
// a year field without arrows (the keyboard and the wheel change it).
void themeCalendar(QCalendarWidget *calendar) {
    const ColorScheme &c = Theme::current();
    QTextCharFormat day;
    day.setForeground(c.onSurface);
    for (int weekday = Qt::Monday; weekday <= Qt::Sunday; ++weekday)
        calendar->setWeekdayTextFormat(Qt::DayOfWeek(weekday), day);
    QTextCharFormat heading;
    heading.setForeground(c.onSurfaceVariant);
    heading.setBackground(c.surfaceContainerHigh);
    calendar->setHeaderTextFormat(heading);
    const std::pair<const char *, const char *> arrows[] = {{"qt_calendar_prevmonth", "chevron_left"},
                                                            {"qt_calendar_nextmonth", "chevron_right"}};
    for (const auto &[name, iconName] : arrows) {
        if (auto *button = calendar->findChild<QToolButton *>(QString::fromLatin1(name))) {
            button->setIcon(icon(QString::fromLatin1(iconName), c.onSurfaceVariant, 24));
            button->setIconSize(QSize(24, 24));
        }
    }
    if (auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"))) {
        // The month's name, then the theme's drop-down arrow.
        month->setIcon(icon(QStringLiteral("arrow_drop_down"), c.onSurfaceVariant, 24));
        month->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        month->setLayoutDirection(Qt::RightToLeft);
    }
    if (auto *year = calendar->findChild<QSpinBox *>(QStringLiteral("qt_calendar_yearedit")))
        year->setButtonSymbols(QAbstractSpinBox::NoButtons);
}

std::string describe(QDate date) {
    return date.isValid() ? date.toString(Qt::ISODate).toStdString() : std::string("an invalid date");
}

// Inside the window: the picker as a dialog of the parent's navigator, over a scrim
// like every other dialog. Completes with none when it is dismissed or the window goes.
QCoro::Task<std::optional<QDate>> runInWindowPicker(Navigator *navigator, QDate initial, QDate first, QDate last) {
    auto *dialog = new DatePickerDialog(initial, first, last);
    dialog->setWindowFlags(Qt::Widget);
    if (QPushButton *ok = dialog->buttons()->button(QDialogButtonBox::Ok)) setButtonKind(ok, ButtonKind::Filled);
    if (QPushButton *cancel = dialog->buttons()->button(QDialogButtonBox::Cancel))
        setButtonKind(cancel, ButtonKind::Text);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog](int result) {
        pop(dialog, result == QDialog::Accepted ? QVariant(dialog->selectedDate()) : QVariant());
    });
    DialogOptions options;
    options.name = QStringLiteral("datePicker");
    const QVariant picked = co_await navigator->showDialog(dialog, options);
    if (!picked.isValid()) co_return std::nullopt;
    co_return picked.toDate();
}

QCoro::Task<std::optional<QDate>> runDatePickerDialog(QWidget *parent, QDate initial, QDate first, QDate last) {
    if (Navigator *navigator = Navigator::of(parent)) {
        std::optional<QDate> picked = co_await runInWindowPicker(navigator, initial, first, last);
        co_return picked;
    }
    // No window of ours (a bare parent or none): a window of its own.
    QPointer<DatePickerDialog> dialog = new DatePickerDialog(initial, first, last, parent);
    const int result = co_await device::openDialog(dialog);
    std::optional<QDate> picked;
    if (dialog && result == QDialog::Accepted) picked = dialog->selectedDate();
    delete dialog.data();
    co_return picked;
}

} // namespace

QDate clampDate(QDate date, QDate first, QDate last) {
    if (!date.isValid() || date < first) return first;
    if (date > last) return last;
    return date;
}

std::shared_ptr<DatePicker> DatePicker::instance() { return DatePickerSlot::instance(); }
void DatePicker::setInstance(std::shared_ptr<DatePicker> picker) { DatePickerSlot::setInstance(std::move(picker)); }

QCoro::Task<std::optional<QDate>> DatePicker::pick(QWidget *parent, QDate initial, QDate first, QDate last) {
    if (!first.isValid() || !last.isValid() || first > last) {
        throw std::invalid_argument("date picker: bounds " + describe(first) + " .. " + describe(last) +
                                    " hold no day");
    }
    std::optional<QDate> picked = co_await choose(parent, initial, first, last);
    if (picked && (!picked->isValid() || *picked < first || *picked > last)) {
        throw std::out_of_range("date picker: " + describe(*picked) + " lies outside " + describe(first) + " .. " +
                                describe(last));
    }
    co_return picked;
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate initial, QDate first, QDate last) {
    const std::shared_ptr<DatePicker> picker = DatePicker::instance();
    co_return co_await picker->pick(parent, initial, first, last);
}

QCoro::Task<std::optional<QDate>> DesktopDatePicker::choose(QWidget *parent, QDate initial, QDate first, QDate last) {
    // The dialog runs in a free coroutine, so nothing depends on this object after
    // the call returns.
    return runDatePickerDialog(parent, initial, first, last);
}

DatePickerDialog::DatePickerDialog(QDate initial, QDate first, QDate last, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("datePickerDialog"));
    setWindowTitle(QStringLiteral("Select date"));

    m_calendar = new QCalendarWidget(this);
    m_calendar->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(first, last);
    m_calendar->setSelectedDate(clampDate(initial, first, last));

    themeCalendar(m_calendar);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Words only: the platform's stock icons (a tick, a red cross) are not the theme's.
    for (QAbstractButton *button : m_buttons->buttons()) button->setIcon(QIcon());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_calendar);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
}

QDate DatePickerDialog::selectedDate() const {
    // The calendar keeps its selection inside its range; clamping again costs nothing.
    return clampDate(m_calendar->selectedDate(), m_calendar->minimumDate(), m_calendar->maximumDate());
}

} // namespace platform::ui
