#pragma once
// Questions from family, both sides of them.
//
// FamilyPromptsScreen ("Questions from family") has three tabs: "For me" (the
// questions waiting for the person, each opening AnswerPromptScreen), "Who can ask"
// (the people the person invited to ask them, with inviting and stopping; then the
// people the user may ask, and accepting a code someone gave them) and "I asked" (the
// questions the user sent, their status and the answers shared with them). The four
// lists load together; the screen reloads after every action and whenever a screen it
// pushed closes.
//
// SendPromptScreen composes one question to one person: a plain question, a photo or
// a video with a note, or a topic (a person, a place or a time in their life). The
// screen checks nothing; the service decides what it takes.
//
// An invitation carries an e-mail address only while "Someone else (by email)" is
// chosen: an address typed before a connection was picked stays on the device. The
// invitation code of a new invitation is shown once, in a dialog, and never logged.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class RowList;
namespace platform::ui {
class GrowingTextEdit;
class RefreshArea;
class SegmentedButton;
class TextField;
} // namespace platform::ui

namespace family_prompts {

// The label of a sent question's status ("Waiting", "With them", "Answered — saved
// for later", "Answered"); any other status as it came.
QString sentStatusLabel(const QString &status);
// "Name", then " · relationship" when there is one.
QString inviteTitle(const QJsonObject &invite);
// The icon of an invitation's status: "accepted" a check circle, "revoked" a blocked
// sign, anything else a clock.
QString inviteStatusIcon(const QString &status);
// What an invitation sends, from the invite dialog's entries: the trimmed name and
// relationship (nothing when blank), the trimmed e-mail address only when no connection
// is chosen (nothing when blank), and the chosen connection's user id.
struct Invitation {
    std::optional<QString> connectionUserId;
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> relationship;
};
Invitation invitationOf(const QString &name, const QString &relationship, const QString &email,
                        const QString &connectionUserId);

} // namespace family_prompts

class FamilyPromptsScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit FamilyPromptsScreen(QWidget *parent = nullptr);
    ~FamilyPromptsScreen() override;

    const QList<QJsonObject> &queue() const { return m_queue; }
    const QList<QJsonObject> &invites() const { return m_invites; }
    const QList<QJsonObject> &askable() const { return m_askable; }
    const QList<QJsonObject> &sent() const { return m_sent; }
    QTabWidget *tabs() const { return m_tabs; }
    RowList *queueList() const { return m_queueList; }

    // The four lists at once; the failure of any of them fails the load.
    QCoro::Task<bool> load();
    // "Invite someone": the invite dialog, the invitation, its code once, a reload.
    QCoro::Task<bool> invite();
    // "I have an invitation code".
    QCoro::Task<bool> acceptCode();
    // "Stop" on an invitation row.
    QCoro::Task<bool> stopInvite(QString inviteId);
    // Pushes AnswerPromptScreen for a waiting question; reloads when it closes.
    QCoro::Task<void> answer(QJsonObject prompt);
    // Pushes SendPromptScreen for a person the user may ask; reloads when it closes.
    QCoro::Task<void> ask(QString subjectId, QString name);

private:
    QWidget *createContent();
    void refreshContent() override;
    void refreshQueue();
    void refreshInvites();
    void refreshSent();
    QWidget *inviteRow(const QJsonObject &invite, QWidget *parent);
    QWidget *askableRow(const QJsonObject &subject, QWidget *parent);
    QWidget *sentCard(const QJsonObject &prompt, QWidget *parent);
    QCoro::Task<bool> sendInvitation(QVariantMap entries);
    QCoro::Task<bool> showCode(JsonMap reply);

    QList<QJsonObject> m_queue;
    QList<QJsonObject> m_invites;
    QList<QJsonObject> m_askable;
    QList<QJsonObject> m_sent;

    QTabWidget *m_tabs;
    platform::ui::RefreshArea *m_queueArea;
    RowList *m_queueList;
    QWidget *m_queueEmpty;
    QVBoxLayout *m_invitesColumn;
    QWidget *m_sentEmpty;
    QWidget *m_sentScroll;
    QVBoxLayout *m_sentColumn;
};

// The invite dialog's content: the connection choice (only when the user has
// connections), Name, the relationship and Email (shown only while no connection is
// chosen). Choosing a connection puts its name into Name.
class InviteContributorForm : public QWidget {
    Q_OBJECT
public:
    explicit InviteContributorForm(QWidget *parent = nullptr);

    // "name", "relationship", "email", "connection_user_id" as entered (untrimmed; the
    // user id empty for none).
    QVariantMap entries() const;
    QComboBox *connectionBox() const { return m_connection; }
    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *relationshipField() const { return m_relationship; }
    platform::ui::TextField *emailField() const { return m_email; }

private:
    void chooseConnection(int index);

    QComboBox *m_connection = nullptr;
    platform::ui::TextField *m_name;
    platform::ui::TextField *m_relationship;
    platform::ui::TextField *m_email;
};

class SendPromptScreen : public platform::ui::Page {
    Q_OBJECT
public:
    SendPromptScreen(QString subjectId, QString subjectName, QWidget *parent = nullptr);
    ~SendPromptScreen() override;

    QString kind() const { return m_kind; }
    QString topicType() const;
    const std::optional<UploadBlob> &file() const { return m_file; }
    bool isSending() const { return m_state.isBusy(); }
    platform::ui::SegmentedButton *kindChoice() const { return m_kinds; }
    QComboBox *topicTypeBox() const { return m_topicType; }
    platform::ui::TextField *topicField() const { return m_topic; }
    platform::ui::GrowingTextEdit *questionField() const { return m_question; }
    QLabel *questionLabel() const { return m_questionLabel; }
    QPushButton *pickButton() const { return m_pick; }
    QPushButton *sendButton() const { return m_send; }

    // "question", "photo", "video" or "topic"; a picked file is dropped.
    void setKind(const QString &kind);
    // "Choose a photo" / "Choose a video": the gallery's picker.
    QCoro::Task<bool> pick();
    // "Send".
    QCoro::Task<bool> send();

private:
    void refresh();

    QString m_subjectId;
    QString m_subjectName;
    QString m_kind = QStringLiteral("question");
    std::optional<UploadBlob> m_file;
    ScreenState m_state{this, [this] { refresh(); }};

    platform::ui::SegmentedButton *m_kinds;
    QWidget *m_topicRow;
    QComboBox *m_topicType;
    platform::ui::TextField *m_topic;
    QPushButton *m_pick;
    QLabel *m_questionLabel;
    platform::ui::GrowingTextEdit *m_question;
    QPushButton *m_send;
};
