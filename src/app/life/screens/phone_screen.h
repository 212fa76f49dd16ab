#pragma once
// "Interviews by phone": sets up the person's phone-interview line on the service —
// the numbers they call from, a passcode, the jurisdiction whose recording-consent
// rules apply and the weekly times at which the service calls them — and asks the
// service to call at once. The screen reads and writes one record, the line; what is
// typed and the edited call times live only on the screen until "Save".
//
// The passcode is a secret: it is never filled from the service's record, never
// logged or shown, sent only when typed (a blank field keeps the one the service
// holds) and cleared from the field after every successful save.
//
// A call time is a weekday (0 = Monday .. 6 = Sunday), an hour, a minute and the IANA
// id of its time zone. A time added here carries the zone of this system, and every
// time is shown with its own zone ("Sun 18:30 Europe/Berlin"), so that a time the
// service holds for another zone is never read as local.

#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

class QLabel;
class QPushButton;
class QVBoxLayout;
namespace platform::ui {
class BusyButton;
class TextField;
} // namespace platform::ui

class PhoneScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit PhoneScreen(QWidget *parent = nullptr);
    ~PhoneScreen() override;

    // The numbers field as sent: split at each ",", each piece trimmed, empty pieces
    // dropped (" 555 , ,556," gives ["555", "556"]).
    static QStringList numbersOf(const QString &field);
    // The jurisdiction field as sent: trimmed and in upper case, null when blank.
    static QJsonValue jurisdictionOf(const QString &field);
    // A call time as shown: the weekday's short name ("Mon" .. "Sun"), the time as
    // "HH:mm" and the slot's own zone id when it has one ("Tue 09:05 America/Denver").
    static QString slotText(const QJsonObject &slot);
    // A new call time on `weekday` (0..6) at `time` in the zone `zoneId`.
    static QJsonObject newSlot(int weekday, QTime time, const QString &zoneId);
    // The IANA id of this system's time zone ("UTC" when the system names none).
    static QString systemZoneId();

    bool isSaving() const { return m_state.isBusy(); }
    const QJsonObject &line() const { return m_line; }
    const QList<QJsonObject> &callTimes() const { return m_slots; }
    platform::ui::TextField *numbersField() const { return m_numbers; }
    platform::ui::TextField *passcodeField() const { return m_passcode; }
    platform::ui::TextField *jurisdictionField() const { return m_jurisdiction; }
    platform::ui::BusyButton *saveButton() const { return m_save; }
    QPushButton *callButton() const { return m_call; }
    QPushButton *addTimeButton() const { return m_addTime; }

    // Reads the line; fills the fields and call times only from a line that is set up
    // (configured exactly true). Never throws.
    QCoro::Task<bool> load();
    // Sends the line as edited (see the header comment); "Saved." on success.
    QCoro::Task<bool> save();
    // The time picker at 10:00, then "Which day?"; appends the new call time.
    QCoro::Task<bool> addSlot();
    // Asks the service to call now; "Calling now." on success. No busy state.
    QCoro::Task<bool> callNow();

private:
    JsonBody saveBody() const;
    void rebuild() override;
    QWidget *createContent();
    void refreshSlots();

    QJsonObject m_line;
    QList<QJsonObject> m_slots;

    QWidget *m_comingSoon;
    QWidget *m_serviceRow;
    QLabel *m_serviceNumber;
    platform::ui::TextField *m_numbers;
    platform::ui::TextField *m_passcode;
    platform::ui::TextField *m_jurisdiction;
    QPushButton *m_addTime;
    QVBoxLayout *m_slotList;
    platform::ui::BusyButton *m_save;
    QPushButton *m_call;
};
