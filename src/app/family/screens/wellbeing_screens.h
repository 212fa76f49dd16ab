#pragma once
// Wellbeing signals and caring for someone; both screens show the service's records and
// send the user's choices, and keep nothing on the device.
//
// WellbeingScreen ("Wellbeing"): under the service's disclaimer, its offers of a simpler
// way of using the app (accepting one opens the simple home once the report reloaded),
// then how the recent recordings compare with the user's own earlier ones, channel by
// channel ("As usual" from a score of 0.45, else "Different"), and "Check my recent
// recordings" (disabled, "Checking…", while a check runs). Its app-bar action opens the
// memory-support settings; the report reloads when they close, after a check and after an
// offer was answered.
//
// CaringForScreen ("People I care for"): the people who named the user, each with the
// actions their grants allow (only the flags that are exactly true count): looking back
// together and asking who a name is (a caregiver, while the person's look-back is
// active), the weekly wellbeing summary (when shared), adding a memory and reading the
// care wishes (each only once the person's incapacity is attested). Nothing on it reloads
// the list but "Try again".

#include "kit/loading_page.h"
#include "platform/http/json_body.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class QPushButton;
class QVBoxLayout;

class WellbeingScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit WellbeingScreen(QWidget *parent = nullptr);
    ~WellbeingScreen() override;

    const std::optional<platform::http::JsonBody> &report() const { return m_report; }
    bool isChecking() const { return m_checking; }
    QPushButton *checkButton() const { return m_check; }

    QCoro::Task<bool> load();
    // "Check my recent recordings".
    QCoro::Task<bool> check();
    // Answers an offer ("accept_supported" or "dismiss").
    QCoro::Task<bool> respond(QString promptId, QString response);
    QCoro::Task<void> openSettings();

private:
    void refreshContent() override;

    std::optional<platform::http::JsonBody> m_report; // as received, in the service's order
    bool m_checking = false;
    QVBoxLayout *m_column;
    QPushButton *m_check = nullptr;
};

class CaringForScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit CaringForScreen(QWidget *parent = nullptr);
    ~CaringForScreen() override;

    const QList<QJsonObject> &people() const { return m_people; }

    QCoro::Task<bool> load();
    QCoro::Task<void> rememberTogether(QJsonObject person);
    QCoro::Task<void> whoIsThis(QJsonObject person);
    QCoro::Task<bool> summary(QJsonObject person);
    QCoro::Task<void> addMemory(QJsonObject person);
    QCoro::Task<bool> careWishes(QJsonObject person);

private:
    void refreshContent() override;
    QWidget *personCard(const QJsonObject &person, QWidget *parent);

    QList<QJsonObject> m_people;
    QVBoxLayout *m_column;
};
