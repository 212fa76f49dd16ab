#pragma once
// "Interactive persona": an AI that answers in the person's first person from what
// they recorded, always labelled as generated, each sentence with its support tier and
// the passages behind it. Off by default: until the person signed a consent the screen
// is the consent form (who may use it, a synthesized voice or not, when to review the
// choice), which lets them read the statement the service draws up before signing it.
// With an active consent and a state of the digital self, the screen is a chat with
// the person's own persona, where each generated reply can be corrected; otherwise it
// says the persona is not available. "Turn off" (whenever the consent is active)
// withdraws it; a failed withdrawal shows its text and the screen stays as it was.
//
// The chat's turns live as long as the screen (a reload keeps them); one question is
// out at a time. A failed question takes its turn out again and shows its text; the
// question is not put back.

#include "kit/loading_page.h"
#include "tools/persona_records.h"

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

namespace persona {

// The consent form. Its statement is what "Sign and turn on" signs: any change of the
// form that the statement depends on (a state, a switch, the e-mails, the review date,
// the tick, the name) removes it, so that signing is possible again only after reading
// the statement of the form as it now stands; a statement that answers a form changed
// since it was asked for is not shown. The password is not part of what is signed: it
// is sent as typed with the preview and with the signing, and stays in its field (never
// copied, logged or stored) only for the signing that follows the preview: the field
// is emptied once signing succeeded, and when a change of the form removes the
// statement (signing then needs a new preview). "Sign and turn on" is enabled when the form
// is not signing, "I am making this choice myself" is ticked, a consent state is ticked
// and a statement is shown. A failed preview or signing shows its text and keeps the
// entries; a signing that succeeded runs `signed` (the screen loads again).
class ConsentForm : public QWidget {
    Q_OBJECT
public:
    explicit ConsentForm(std::function<void()> signedIn, QWidget *parent = nullptr);
    ~ConsentForm() override;

    // The form as it would be sent now.
    PersonaConsentForm body() const;
    const std::optional<QString> &statement() const { return m_statement; }
    const QStringList &states() const { return m_states; }
    QDate reviewDate() const { return m_review; }

    QCheckBox *stateBox(const QString &key) const;
    QCheckBox *familySwitch() const { return m_family; }
    platform::ui::TextField *emailField() const { return m_emails; }
    QCheckBox *voiceSwitch() const { return m_voice; }
    QPushButton *reviewButton() const { return m_reviewButton; }
    QCheckBox *capacityBox() const { return m_capacity; }
    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *passwordField() const { return m_password; }
    QLabel *statementLabel() const { return m_statementText; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *signButton() const { return m_sign; }

    // "Read what I'm signing".
    QCoro::Task<bool> preview();
    // "Sign and turn on".
    QCoro::Task<bool> sign();
    // "Review this choice by": the date picker.
    QCoro::Task<bool> pickReviewDate();

private:
    // The form changed: the statement no longer says what would be signed.
    void changed();
    // The form as sent, with the password as typed (only in the request's body).
    platform::http::JsonBody bodyWithPassword() const;
    void refresh();

    std::function<void()> m_signed;
    QStringList m_states{QStringLiteral("preview")};
    QDate m_review;
    std::optional<QString> m_statement;
    int m_revision = 0; // counts the changes of the form
    bool m_signing = false;
    ScreenState m_state{this, [this] { refresh(); }};

    QList<QCheckBox *> m_stateBoxes;
    QCheckBox *m_family;
    platform::ui::TextField *m_emails;
    QCheckBox *m_voice;
    QPushButton *m_reviewButton;
    QCheckBox *m_capacity;
    platform::ui::TextField *m_name;
    platform::ui::TextField *m_password;
    QWidget *m_statementCard;
    QLabel *m_statementText;
    QPushButton *m_preview;
    QPushButton *m_sign;
};

// One reply of the persona: a generated one with its sentences, their support and the
// passages behind them, and "Correct"; any other as its plain answer.
class PersonaReply : public QWidget {
    Q_OBJECT
public:
    PersonaReply(const QJsonObject &reply, std::function<void(const QJsonObject &)> correct, QWidget *parent = nullptr);
    QPushButton *correctButton() const { return m_correct; }

private:
    QPushButton *m_correct = nullptr;
};

} // namespace persona

class PersonaScreen : public LoadingPage {
    Q_OBJECT
public:
    // One exchange of the chat: the question and its reply (none while it is awaited).
    struct Turn {
        QString question;
        std::optional<QJsonObject> reply;
    };

    explicit PersonaScreen(QWidget *parent = nullptr);
    ~PersonaScreen() override;

    const std::optional<QJsonObject> &consent() const { return m_consent; }
    const QList<Turn> &turns() const { return m_turns; }
    bool isBusy() const { return m_state.isBusy(); }
    QPushButton *turnOffButton() const { return m_turnOff; }
    // The consent form while it is shown, else null.
    persona::ConsentForm *form() const;
    platform::ui::TextField *questionField() const { return m_question; }
    QToolButton *sendButton() const { return m_send; }

    QCoro::Task<bool> load();
    // Asks the question field's question.
    QCoro::Task<bool> ask();
    // "Correct" on a reply: the dialog, then the correction.
    QCoro::Task<void> correct(QJsonObject reply);
    // "Turn off".
    QCoro::Task<bool> turnOff();

private:
    enum class View { Form, Chat, NotAvailable };
    View view() const;
    void rebuild() override;
    void refreshContent() override;
    void refreshTurns();
    QCoro::Task<bool> sendCorrection(QString turnId, std::optional<QString> correction);

    std::optional<QJsonObject> m_consent;
    std::optional<persona::StatusCopy> m_status;
    QString m_userId;
    QList<Turn> m_turns;
    // The view of each turn, and whether it was made with the turn's reply.
    QList<std::pair<QPointer<QWidget>, bool>> m_turnViews;

    QPushButton *m_turnOff;
    QVBoxLayout *m_formHolder;
    QPointer<persona::ConsentForm> m_form;
    QWidget *m_chat;
    QLabel *m_banner;
    QVBoxLayout *m_turnList;
    platform::ui::TextField *m_question;
    QToolButton *m_send;
    QWidget *m_notAvailable;
};
