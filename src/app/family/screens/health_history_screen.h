#pragma once
// The family health history: what the person's stories say about health in the family,
// and who in the family receives it.
//
// HealthHistoryScreen loads the memory settings, the observations, the conflicts and
// the sharing rules one after the other (the first failure ends the load and shows with
// "Try again"). It lists the open conflicts ("Stories that disagree"), the observations
// grouped by relative (rejected ones left out), each with the words it came from and
// "Not right" / "Correct", and the active sharing rules with their delete button and
// "Add a rule" (HealthPolicyForm in a dialog). The find action reads every story: on
// the service, or, when the person keeps that reading on this device, here with the
// on-device coder, uploading only the coded result (also an empty list). The app bar
// opens what relatives shared ("Shared with me") and copies the service's FHIR bundle
// to the clipboard, indented by two blanks. Every change reloads; a failed change is
// shown in a snack bar and changes nothing.
//
// None of it is a diagnosis: the service's disclaimer heads both screens.

#include "kit/loading_page.h"
#include "platform/http/json_body.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

namespace health_history {

// The relation's label ("mother" gives "Mother"), or the relation itself when it has
// none ("sister").
QString relationLabel(const QString &relation);
// "Not: " when negated, the concept, " · at <age>", " · <year>" or " · <first>–<last>".
QString observationTitle(const QJsonObject &observation);
// "Please check · " when pending, the confidence as a whole percentage ("64% sure"),
// " · you said “<lay term>”".
QString observationSubtitle(const QJsonObject &observation);
// The recipients' names (else e-mails) joined by ", ", " · ", then when it applies.
QString policySubtitle(const QJsonObject &policy);
// The first observation's concept, " — ", the kind with "_" as blanks.
QString conflictTitle(const QJsonObject &conflict);

// The JSON text of the export: the service's members in the service's order, two blanks
// per level.
QString exportText(const platform::http::JsonBody &document);

} // namespace health_history

// The form of a new sharing rule, shown in the "Health sharing rule" dialog: name,
// recipients' e-mails (comma-separated), the trigger, the age for "When they reach an
// age", the six categories as chips, "Only heritable conditions" and "Never include
// drinking or smoking".
class HealthPolicyForm : public QWidget {
    Q_OBJECT
public:
    explicit HealthPolicyForm(QWidget *parent = nullptr);
    ~HealthPolicyForm() override;

    // The body of the rule, or nothing: with no address holding "@" (nothing said), or
    // with an age that is not a whole number from 0 to 120 (the form says so). Members
    // in the protocol's order; "recipient_age" only for the trigger "recipient_age";
    // "include_categories" and "exclude_categories" null when empty.
    std::optional<platform::http::JsonBody> body();

    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *recipientsField() const { return m_recipients; }
    platform::ui::TextField *ageField() const { return m_age; }
    QComboBox *triggerBox() const { return m_trigger; }
    QLabel *recipientsNote() const { return m_note; }
    QLabel *problemLabel() const { return m_problem; }
    QCheckBox *heritableBox() const { return m_heritable; }
    QCheckBox *substanceBox() const { return m_substance; }
    QPushButton *categoryChip(const QString &category) const;
    const QStringList &categories() const { return m_categories; }

private:
    void refresh();

    platform::ui::TextField *m_name;
    platform::ui::TextField *m_recipients;
    QLabel *m_note;
    QComboBox *m_trigger;
    platform::ui::TextField *m_age;
    QList<QPushButton *> m_chips;
    QStringList m_categories; // in the order chosen
    QCheckBox *m_heritable;
    QCheckBox *m_substance;
    QLabel *m_problem;
};

// The dialog around a HealthPolicyForm: "Cancel", or "Save", which runs `send` with the
// form's body (the dialog stays while the form gives none). The dialog closes once
// `send` completes with true; a failed send leaves it open with every choice, to save
// again or cancel (see sendFromDialog). Completes when the dialog has closed.
QCoro::Task<void> askHealthPolicy(QWidget *context, std::function<QCoro::Task<bool>(platform::http::JsonBody)> send);

class HealthHistoryScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit HealthHistoryScreen(QWidget *parent = nullptr);
    ~HealthHistoryScreen() override;

    QCoro::Task<bool> load();
    // Finds health mentions: on this device (the loaded settings' health_device_only)
    // or on the service; then reloads. One at a time (the button waits).
    QCoro::Task<bool> extract();
    QCoro::Task<bool> review(QString observationId, QString status);
    QCoro::Task<bool> resolve(QString conflictId);
    QCoro::Task<bool> deletePolicy(QString policyId);
    QCoro::Task<void> addPolicy();
    QCoro::Task<bool> exportFhir();
    QCoro::Task<void> openSettings();
    QCoro::Task<void> openShared();

    bool isExtracting() const { return m_extracting; }
    QPushButton *findButton() const { return m_find; }

protected:
    void refreshContent() override;

private:
    struct Loaded {
        QJsonObject settings;
        QJsonObject observations;
        QJsonObject conflicts;
        QList<QJsonObject> policies;
    };
    void addFindAction(QWidget *list);
    void addConflicts(QWidget *list);
    void addObservations(QWidget *list);
    void addPolicies(QWidget *list);

    Loaded m_data;
    bool m_extracting = false;
    QVBoxLayout *m_column = nullptr;
    QPushButton *m_find = nullptr;
};

// What relatives shared with the person: each connection with a user id asked in turn
// (one that fails is left out), "Nothing shared yet" when none answered.
class SharedWithMeScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit SharedWithMeScreen(QWidget *parent = nullptr);
    ~SharedWithMeScreen() override;

    QCoro::Task<bool> load();

protected:
    void refreshContent() override;

private:
    QList<QJsonObject> m_histories;
    QVBoxLayout *m_column = nullptr;
};
