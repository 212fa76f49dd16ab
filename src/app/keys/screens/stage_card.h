#pragma once
// One stage of a release plan and the card that edits it. A stage is a JSON object:
//   "name"        text, as typed
//   "offset_days" whole number of days after the plan's condition is met
//   "recipients"  [{"name": trimmed, never empty, "email": trimmed, only when given}]
//   "view"        "full" (also when absent), "stories_only", "messages_only",
//                 "summaries_only" or "no_recordings"
//   "messages"    ids of the sealed messages the stage carries; absent until the first
//                 message is ticked or unticked
// Members the card does not know are kept.
//
// StageCard is a view of one stage: every edit makes a new stage (the received one with
// the change applied; it is never changed in place) and hands it to the change action.
// The owner keeps the stages and gives a stage back with setStage(); the card then
// updates in place, so that a field being typed in keeps its text and focus.
//
//     auto *card = new StageCard(stage, messages, [this, i](QJsonObject s) { m_stages[i] = s; rebuild(); },
//                                canRemove ? [this, i] { removeStage(i); } : StageCard::Remove());
//
// The person's sealed messages (as the story client lists them) are offered as ticks,
// except those already "delivered"; an id the stage holds that is not offered stays in
// its "messages" through ticks and unticks of others.

#include "kit/screen_state.h"

#include <QCoroTask>
#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QVBoxLayout;
class QWidget;
namespace platform::ui {
class TextField;
class WrapLayout;
} // namespace platform::ui

namespace release_stages {

struct ViewChoice {
    QString value;
    QString label; // the menu label
};
// The five values of "view", in menu order.
const QList<ViewChoice> &viewChoices();
// The stage's "messages" in their stored order with repeats dropped (none when absent).
QStringList messageIdsOf(const QJsonObject &stage);

} // namespace release_stages

class StageCard : public QFrame {
    Q_OBJECT
public:
    using Change = std::function<void(QJsonObject)>;
    using Remove = std::function<void()>;

    // `onRemove` empty: the stage may not be removed (no delete button).
    StageCard(const QJsonObject &stage, const QList<QJsonObject> &messages, Change onChange, Remove onRemove = {},
              QWidget *parent = nullptr);

    const QJsonObject &stage() const { return m_stage; }
    void setStage(const QJsonObject &stage);
    void setMessages(const QList<QJsonObject> &messages);
    // A new remove action (empty: none); shows or hides the delete button.
    void setRemove(Remove onRemove);

    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *offsetField() const { return m_offset; }
    QComboBox *viewBox() const { return m_view; }

    // "Add person": the recipient dialog, then the stage with the new recipient.
    QCoro::Task<void> addPerson();

private:
    void report(const QJsonObject &stage);
    void refresh();
    void fillRecipients();
    void fillMessages();

    QJsonObject m_stage;
    QList<QJsonObject> m_messages;
    Change m_onChange;
    Remove m_onRemove;

    platform::ui::TextField *m_name;
    QWidget *m_delete;
    platform::ui::TextField *m_offset;
    QComboBox *m_view;
    QWidget *m_recipients;
    platform::ui::WrapLayout *m_recipientsBox;
    QWidget *m_messagesPart;
    QVBoxLayout *m_ticks;
    ScreenState m_state{this, [this] { refresh(); }};
};
