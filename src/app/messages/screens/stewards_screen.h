#pragma once
// The person's stewards: trusted people who, together, confirm that the person has died
// or can no longer decide for themselves, after which a waiting period runs and release
// may follow.
//
// StewardsScreen explains these rules with the person's own numbers, lists the stewards
// with their role and whether they have accepted, adds a steward through
// AddStewardDialog and at once offers the invitation for sharing, copies or shares the
// invite code of a steward who has not accepted yet, removes a steward after a
// confirmation, and keeps the person's written wishes that guide the stewards.
//
// The steward's own side (accepting an invite code, reporting, objecting) is
// StewardshipsScreen.

#include "kit/loading_page.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "story/bequora_api.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

// "Add a steward": name, relationship, e-mail and, when offered, the "Tiebreaker" box.
// "Add & invite" closes it with the new-steward body (a JsonBody in the QVariant);
// with a blank name it does nothing and the dialog stays. "Cancel" or a dismissal gives
// no value.
class AddStewardDialog : public platform::ui::AlertDialog {
    Q_OBJECT
public:
    explicit AddStewardDialog(bool offerTiebreaker, QWidget *parent = nullptr);

    bool offersTiebreaker() const { return m_offerTiebreaker; }
    // The new-steward body of what is typed, exactly four members: "name" (trimmed),
    // "email" and "relationship" (trimmed; null when empty) and "role" ("tiebreaker"
    // when the box is ticked, else "steward"). None while the trimmed name is empty.
    std::optional<JsonBody> body() const;

    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *relationshipField() const { return m_relationship; }
    platform::ui::TextField *emailField() const { return m_email; }
    // Null when the tiebreaker choice is not offered.
    QCheckBox *tiebreakerBox() const { return m_tiebreaker; }

private:
    bool m_offerTiebreaker;
    platform::ui::TextField *m_name;
    platform::ui::TextField *m_relationship;
    platform::ui::TextField *m_email;
    QCheckBox *m_tiebreaker = nullptr;
};

class StewardsScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit StewardsScreen(QWidget *parent = nullptr);
    ~StewardsScreen() override;

    // The state.
    const std::optional<QJsonObject> &profile() const { return m_profile; }
    // True while an action (saving the wishes, an addition, a removal) runs.
    bool isSaving() const { return m_state.isBusy(); }

    // The wishes field; it lives as long as the screen.
    platform::ui::GrowingTextEdit *wishesField() const { return m_wishes; }
    // The floating "Add steward" button.
    QPushButton *addButton() const { return m_addButton; }

    // Loads the profile (when first shown, after a removal or an addition, and from
    // "Try again"); a success sets the wishes field from the service. Its failure is
    // held and shown in place of the content; it never throws.
    QCoro::Task<bool> load();

private:
    // "Add steward": the dialog, then the addition.
    QCoro::Task<void> add();
    QCoro::Task<bool> addSteward(JsonBody body);
    // The confirmation, then the removal.
    QCoro::Task<void> remove(QJsonObject steward);
    QCoro::Task<bool> removeSteward(QString id);
    void shareInvite(const QJsonObject &steward);
    void copyCode(const QJsonObject &steward);
    QCoro::Task<bool> saveIntent();

    // Redraws what depends on the state (run by the state after each change).
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;
    QWidget *buildStewardCard(const QJsonObject &steward);

    std::optional<QJsonObject> m_profile;

    QPushButton *m_addButton;
    // The content view: it stays for the screen's life, and with it its scroll position
    // and the wishes field's text and focus.
    platform::ui::GrowingTextEdit *m_wishes;
    QLabel *m_rules;
    QWidget *m_stewards;
    QPushButton *m_saveButton;
};
