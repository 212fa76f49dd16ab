#pragma once
// Release plans: who receives what of the person's record, and when. A plan is
//   {"id", "name", "description" (the service's), "condition" (a condition tree, see
//    condition_editor.h), "stages" (see stage_card.h), "locked_at", "hash",
//    "lock_log_seq"}
// The service stores and evaluates plans; the application edits them, asks for a
// preview timeline, locks a plan (its fingerprint then stands in the service's public
// log) and, for a plan whose condition holds the person's own choice ("instant"), asks
// the service to share it at once.
//
//  - PolicyBuilderScreen ("Release plans"): the plans as the service lists them, each
//    opening PolicyEditor; "New plan" opens an empty editor. The list loads when made,
//    from "Try again" and whenever the editor closes, however it closes.
//  - PolicyEditor ("New release plan" / "Release plan"): the name, the condition tree,
//    the stages, a preview under an assumed date of death, what has happened so far
//    (the plan's releases), and "Lock this plan" / "Share this now".
//
// Save sends exactly {"name", "condition", "stages"} (a blank name is sent as "Release
// plan") with POST for a new plan and PUT for a saved one, then closes the editor; a
// lock saves first, then locks the stored plan. A failure is shown in a snack bar and
// the editor keeps every edit. Only "Save" waits for a running save.
//
// Dates are checked before anything is sent: a save, a lock or a preview whose
// condition holds a date that is not a calendar day (or a preview whose assumed date of
// death is not one) is refused with a snack bar naming it, and nothing is sent.
// Leaving the editor with edits not saved asks first ("Keep editing" / "Discard").
//
// A locked plan cannot be changed here: its editor shows what it holds, but the name,
// the condition and the stages take no input and there is neither "Save" nor "Lock".
// Previewing it and "Share this now" still work. "Share this now" is offered for a
// saved plan whose saved condition holds an "instant" leaf and shares that saved plan:
// edits not saved yet neither offer it nor change what is shared.

#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

class ConditionEditor;
class QPushButton;
class QVBoxLayout;
class StageCard;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class PolicyBuilderScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit PolicyBuilderScreen(QWidget *parent = nullptr);
    ~PolicyBuilderScreen() override;

    const QList<QJsonObject> &plans() const { return m_plans; }
    QPushButton *newPlanButton() const { return m_newPlan; }

    // Loads the plans; never throws.
    QCoro::Task<bool> load();
    // Opens the editor for `plan` (none: a new plan), awaits its closing, then loads.
    QCoro::Task<void> edit(std::optional<QJsonObject> plan);

private:
    void refreshContent() override;
    QWidget *buildList();

    QList<QJsonObject> m_plans;
    QVBoxLayout *m_content;
    QPushButton *m_newPlan;
};

class PolicyEditor : public platform::ui::Page {
    Q_OBJECT
public:
    // `plan` absent: a new plan.
    explicit PolicyEditor(std::optional<QJsonObject> plan = std::nullopt, QWidget *parent = nullptr);
    ~PolicyEditor() override;

    // The editor's state.
    bool isNew() const { return !m_plan; }
    // The plan given has a "locked_at" that is not null.
    bool isLocked() const;
    bool isBusy() const { return m_busy; }
    const QJsonObject &condition() const { return m_cond; }
    const QList<QJsonObject> &stages() const { return m_stages; }
    const QList<QJsonObject> &messages() const { return m_messages; }
    const QList<QJsonObject> &timeline() const { return m_timeline; }
    const QList<QJsonObject> &releases() const { return m_releases; }
    // {"name", "condition", "stages"} as a save sends it now.
    JsonBody saveBody() const;
    // The name, condition or stages differ from the plan as opened, and no save runs.
    bool hasUnsavedEdits() const;

    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *assumedDeathField() const { return m_death; }
    // Null for a locked plan.
    QPushButton *saveButton() const { return m_save; }
    QWidget *editableArea() const { return m_editable; }

    // Saves (and with `lock` then locks) the plan, then closes the editor.
    QCoro::Task<bool> save(bool lock = false);
    // Asks for the timeline of the plan as edited.
    QCoro::Task<bool> preview();
    // Shares the saved plan now.
    QCoro::Task<bool> shareNow();

private:
    QCoro::Task<bool> loadMessages();
    QCoro::Task<bool> loadReleases();
    QWidget *createContent();
    void rebuild();
    void refreshStages();
    void refreshTimeline();
    void refreshReleases();
    QString planId() const;
    // False, with the refusal shown, when a date of the tree (or, for a preview, the
    // assumed date of death) is not a calendar day.
    bool datesAreValid(bool withAssumedDeath);

    std::optional<QJsonObject> m_plan;
    JsonBody m_savedBody; // saveBody() as the editor opened
    QJsonObject m_cond;
    QList<QJsonObject> m_stages;
    QList<QJsonObject> m_messages;
    QList<QJsonObject> m_timeline;
    QList<QJsonObject> m_releases;
    bool m_busy = false;
    ScreenState m_state{this, [this] { rebuild(); }};

    QPushButton *m_save = nullptr;
    platform::ui::TextField *m_name;
    QWidget *m_editable;
    ConditionEditor *m_condition;
    QVBoxLayout *m_stageBox;
    QList<QPointer<StageCard>> m_stageCards;
    platform::ui::TextField *m_death;
    QVBoxLayout *m_timelineBox;
    QWidget *m_releasesPart;
    QVBoxLayout *m_releasesBox;
    QPushButton *m_lock;
    QPushButton *m_share;
};
