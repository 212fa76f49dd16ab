#pragma once
// The care settings of one sealed message, as the content of a bottom sheet shown at
// full height (bequora_screens::messageCare makes it; the opener shows it with
// platform::ui::showBottomSheet):
//  - how many days the message waits (cools off) before it is sealed, chosen from
//    0, 1, 3, 7, 14, 30 and 90 (0: no waiting);
//  - whether the recipient first sees a gentle note and chooses when to open it, with
//    the note's text;
//  - once the waiting is over ("cooling_state" "awaiting_confirmation"): seal it as it
//    is, edit it first or withdraw it.
//
// The sheet loads the care object of the message's "id" once, when it is made (GET
// .../messages/<id>/care). Until it arrives only a spinner shows; a failed load shows
// its failure with "Try again", which loads again. "Save" sends the three values (the
// note's text also while the note is switched off and hidden) and closes the sheet;
// an action sends {"action": ...} and closes it. A failed save or action is shown in a
// snack bar and the sheet stays open with its values. Nothing is reloaded afterwards,
// neither here nor under the sheet. The buttons stay enabled while a request runs; a
// tap meanwhile is ignored (ScreenState::act), so nothing is sent twice.
//
//     const QVariant closed = co_await platform::ui::showBottomSheet(this, bequora_screens::messageCare(message),
//                                                                    sheetOptions);   // fullHeight = true

#include "kit/screen_state.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class LoadingBody;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
namespace platform::ui {
class GrowingTextEdit;
} // namespace platform::ui

class MessageCareSheet : public QWidget {
    Q_OBJECT
public:
    explicit MessageCareSheet(const QJsonObject &message, QWidget *parent = nullptr);
    ~MessageCareSheet() override;

    // The waiting days offered, in this order.
    static const QList<int> &dayChoices();

    // The state.
    const std::optional<QJsonObject> &care() const { return m_care; }
    int waitingDays() const { return m_days; }
    bool optIn() const { return m_optIn; }
    std::exception_ptr failure() const { return m_state.failure(); }

    LoadingBody *loadingBody() const { return m_body; }
    QComboBox *daysBox() const { return m_daysBox; }
    QCheckBox *optInSwitch() const { return m_optInSwitch; }
    platform::ui::GrowingTextEdit *noteField() const { return m_note; }

    // Loads the care object (on creation and from "Try again"); never throws.
    QCoro::Task<bool> load();
    // Sends the settings, then closes the sheet.
    QCoro::Task<bool> save();
    // Sends one cooling action ("confirm", "edit" or "withdraw"), then closes the sheet.
    QCoro::Task<bool> act(QString action);

private:
    void rebuild();
    QWidget *createContent();
    void refreshContent();
    void fillDays();

    QJsonObject m_message;
    QString m_id;
    std::optional<QJsonObject> m_care;
    int m_days = 7;
    bool m_optIn = false;
    ScreenState m_state{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    QLabel *m_title;
    QWidget *m_awaiting;
    QLabel *m_waitingLine;
    QComboBox *m_daysBox;
    QCheckBox *m_optInSwitch;
    QWidget *m_noteRow;
    platform::ui::GrowingTextEdit *m_note;
};
