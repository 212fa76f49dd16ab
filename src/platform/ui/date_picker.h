#pragma once
// Picking one calendar day within bounds.
//
//   std::optional<QDate> day = co_await platform::ui::pickDate(this, initial, first, last);
//
// The picker offers the days from `first` to `last` (both included) and starts on
// `initial`, moved into that range when it lies outside. It completes with the
// chosen day, or with none when the user cancels or the picker's window goes away.
// A day outside [first, last] is never returned, whatever the backend: the bounds
// are checked on the way out. Bounds that are invalid or reversed are a programming
// error (std::invalid_argument).

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class QCalendarWidget;
class QDialogButtonBox;
class QWidget;

namespace platform::ui {

// `date` moved into [first, last]; an invalid date gives `first`.
QDate clampDate(QDate date, QDate first, QDate last);

class DatePicker {
public:
    virtual ~DatePicker() = default;

    // Shows the picker over `parent` (may be null) and completes with the chosen
    // day or none. Checks the bounds, then asks the backend.
    QCoro::Task<std::optional<QDate>> pick(QWidget *parent, QDate initial, QDate first, QDate last);

    // The process-wide picker (the desktop one unless a test replaced it).
    static std::shared_ptr<DatePicker> instance();
    // Replaces the process-wide picker; nullptr restores the desktop one.
    static void setInstance(std::shared_ptr<DatePicker> picker);

protected:
    // The backend's picker; `first` <= `last` are valid here, `initial` is as the
    // caller gave it.
    virtual QCoro::Task<std::optional<QDate>> choose(QWidget *parent, QDate initial, QDate first, QDate last) = 0;
};

// Picks with the process-wide picker, which is kept alive until the pick ends.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate initial, QDate first, QDate last);

// The desktop picker: a DatePickerDialog, shown as a dialog of the parent's navigator
// (inside the window, over a scrim) when the parent has one, else as a modal window.
class DesktopDatePicker final : public DatePicker {
protected:
    QCoro::Task<std::optional<QDate>> choose(QWidget *parent, QDate initial, QDate first, QDate last) override;
};

// A calendar limited to [first, last] with "OK" and "Cancel". Double-clicking a day
// (or Enter) also accepts it.
class DatePickerDialog final : public QDialog {
    Q_OBJECT
public:
    DatePickerDialog(QDate initial, QDate first, QDate last, QWidget *parent = nullptr);

    QCalendarWidget *calendar() const { return m_calendar; }
    QDialogButtonBox *buttons() const { return m_buttons; }
    QDate selectedDate() const;

private:
    QCalendarWidget *m_calendar = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

} // namespace platform::ui
