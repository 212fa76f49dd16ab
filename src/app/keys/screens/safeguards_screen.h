#pragma once
// "Safeguards": the person's protections around releases, all stored and enforced by
// the web service (GET /bequora/safeguards and /bequora/succession):
//  - a check-in code and a duress code. The screen only sets them; it never shows,
//    logs or keeps a code: the fields hide what is typed, and they are emptied once
//    the service accepted the codes ("Save codes" sends only the fields that are not
//    empty, as typed; with both empty nothing is sent and the person is told so);
//  - the rules for incapacity and for death (evidence documents, waiting period; the
//    "Default" period is sent as "window_days": null), each sent as the whole rules
//    object with one member changed;
//  - the hold caused by recent plan changes (shown only) and the delivery pace (sent as
//    the whole pace object with one member changed, members the screen does not know
//    included);
//  - succession: every steward with its status; an active steward's menu makes it the
//    last alternate or reports that it can no longer serve.
//
// Every control runs one action: its request, then "Saved" (or the control's own
// confirmation) and a reload. A control shows its new value only after that reload;
// the controls stay enabled while a request runs, and a choice made meanwhile is not
// sent (ScreenState::act) and the control goes back to the stored value. A failed
// action is shown in a snack bar and nothing is reloaded; the code fields keep their
// text. A failed load shows its failure with "Try again". Nothing shows after the
// screen closed.
//
// A drop-down takes the mouse wheel only while it has the focus (desktop_behaviour.h),
// so a wheel tick while scrolling the page never saves a rule or the pace. Leaving
// with codes typed and not saved asks first ("Keep editing" / "Discard").
//
//     co_await platform::ui::push(this, bequora_screens::safeguards());

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class QWidget;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class SafeguardsScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit SafeguardsScreen(QWidget *parent = nullptr);
    ~SafeguardsScreen() override;

    // The confirmation when "Save codes" finds both fields empty (nothing is sent).
    static const QString kNothingToSave;

    // The state.
    const std::optional<QJsonObject> &safeguards() const { return m_safeguards; }
    const std::optional<QJsonObject> &succession() const { return m_succession; }
    // True while an action runs (its request and the reload after it).
    bool isBusy() const { return m_state.isBusy(); }
    // A code typed and not saved (and no action running).
    bool hasUnsavedCodes() const;

    platform::ui::TextField *checkinField() const { return m_checkin; }
    platform::ui::TextField *duressField() const { return m_duress; }
    // The selectors of a rule kind ("incapacity" or "death"), or null.
    QComboBox *evidenceBox(const QString &kind) const;
    QComboBox *windowBox(const QString &kind) const;
    QComboBox *paceBox() const { return m_paceBox; }
    QCheckBox *gentleSwitch() const { return m_gentle; }
    // The menu button of a steward's row and its menu (null for a steward who is not
    // active: tapping its button opens nothing).
    QToolButton *menuButton(const QString &stewardId) const;
    QMenu *stewardMenu(const QString &stewardId) const;

    // Loads the safeguards, then the succession (on creation, from "Try again" and after
    // every successful action). Never throws.
    QCoro::Task<bool> load();
    // The actions of the controls.
    QCoro::Task<bool> saveCodes();
    QCoro::Task<bool> setRule(QString kind, QString member, QJsonValue value);
    QCoro::Task<bool> setPaceMember(QString member, QJsonValue value);
    QCoro::Task<bool> makeAlternate(QString stewardId);
    QCoro::Task<bool> startSuccession(QString stewardId, QString reason);

private:
    struct RuleCard {
        QString kind;
        QComboBox *evidence = nullptr;
        QComboBox *window = nullptr;
    };

    // The common action: the request, then the confirmation and a reload.
    template <typename Call>
    QCoro::Task<bool> run(Call call, QString confirmation);

    void rebuild() override;
    QWidget *createContent();
    QWidget *buildRuleCard(const QString &kind, const QString &title);
    QWidget *buildStewardRow(const QJsonObject &steward);
    void refreshContent() override;

    std::optional<QJsonObject> m_safeguards;
    std::optional<QJsonObject> m_succession;

    QWidget *m_suspended;
    platform::ui::TextField *m_checkin;
    platform::ui::TextField *m_duress;
    QList<RuleCard> m_rules;
    QLabel *m_hold;
    QComboBox *m_paceBox;
    QCheckBox *m_gentle;
    QVBoxLayout *m_stewards;
};
