#pragma once
// Picking a time of day (hour and minute).
//
//   std::optional<QTime> time = co_await platform::ui::pickTime(this, QTime(10, 0));
//
// The picker starts on `initial` (10:00 when it is invalid) and completes with the
// chosen time, whole minutes only, or with none when the user cancels or the
// picker's window goes away. The desktop picker is a TimePickerDialog shown inside the
// window through showDialog, over a scrim like every other dialog; tests swap in a
// RecordingTimePicker (tests/support/doubles) with platform::ScopedService<TimePicker>.

#include "platform/ui/dialogs.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include <memory>
#include <optional>

class QSpinBox;
class QPushButton;

namespace platform::ui {

class TimePicker {
public:
    virtual ~TimePicker() = default;

    // Shows the picker over `parent` and completes with the chosen time or none. A
    // chosen time is given without seconds.
    QCoro::Task<std::optional<QTime>> pick(QWidget *parent, QTime initial);

    // The process-wide picker (the desktop one unless a test replaced it).
    static std::shared_ptr<TimePicker> instance();
    // Replaces the process-wide picker; nullptr restores the desktop one.
    static void setInstance(std::shared_ptr<TimePicker> picker);

protected:
    virtual QCoro::Task<std::optional<QTime>> choose(QWidget *parent, QTime initial) = 0;
};

// Picks with the process-wide picker, which is kept alive until the pick ends.
QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial);

// The desktop picker: a TimePickerDialog through showDialog over `parent`'s window.
// Without a window of ours around `parent` the pick gives none.
class DesktopTimePicker final : public TimePicker {
protected:
    QCoro::Task<std::optional<QTime>> choose(QWidget *parent, QTime initial) override;
};

// The dialog's content, in the theme's dialog layout: the title "Select time", an hour
// (00..23) and a minute (00..59) field side by side, both wrapping and shown with two
// digits, and "Cancel" / "OK". "OK" closes the dialog with the time (a QTime in the
// QVariant); "Cancel" with nothing.
class TimePickerDialog final : public AlertDialog {
    Q_OBJECT
public:
    explicit TimePickerDialog(QTime initial, QWidget *parent = nullptr);

    QSpinBox *hourField() const { return m_hour; }
    QSpinBox *minuteField() const { return m_minute; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QTime selectedTime() const;

private:
    QSpinBox *m_hour;
    QSpinBox *m_minute;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

} // namespace platform::ui
