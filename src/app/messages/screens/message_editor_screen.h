#pragma once
// The sealed-message editor: writes, records, schedules, saves, seals and revokes one
// message for one named person. Opened by the message list for a new message (no id)
// or an existing one (its id).
//
//   co_await platform::ui::push(this, new MessageEditorScreen(id));   // then reload
//
// The whole message goes to the service as one JSON body (payload()) of fifteen
// members, always all present, null where a member does not apply. Voice recordings
// and videos are uploaded the moment they are made; the message carries their ids.
// The editor closes itself after a successful save, seal or revoke.
//
// Status rules: a draft, revoked or unknown status can be edited, saved as a draft or
// sealed; a sealed message can be edited and saved again ("Save sealed message", no
// second seal) or revoked; a delivered message is read-only and offers no action.
//
// An existing message that cannot be loaded shows the failure with "Try again" in
// place of the form: a form holding the defaults must never be saved, sealed or
// revoked over the stored message.
//
// A message created during this visit is updated, never created again, by every
// later save of the same visit (for instance after its seal failed).
//
// The back action closes the editor at any time and saves nothing; while the form
// differs from the message as it was opened (or a recording runs), it first asks
// "Discard your changes?" ("Keep editing" / "Discard"). While a step runs it does not
// ask: what that step sends is already on its way.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/media/media_picker.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
}

class MessageEditorScreen : public LoadingPage {
    Q_OBJECT
public:
    // Without an id the editor creates a new message.
    explicit MessageEditorScreen(std::optional<QString> messageId = std::nullopt, QWidget *parent = nullptr);
    ~MessageEditorScreen() override;

    struct Kind {
        QString value;
        QString label;
    };
    // The six kinds, in the order of the drop-down.
    static const QList<Kind> &kinds();
    // The delays offered after release (years) and the ages offered.
    static const QList<int> &delayChoices();
    static const QList<int> &ageChoices();
    // How the delay drop-down shows a value: "no extra time" or "N years".
    static QString delayLabel(int years);

    // The state.
    const std::optional<QString> &messageId() const { return m_messageId; }
    const std::optional<QString> &savedId() const { return m_savedId; }
    std::exception_ptr loadFailure() const { return m_state.failure(); }
    const QString &status() const { return m_status; }
    // What the running step does ("Saving…"); empty when none runs.
    QString busyText() const { return m_state.isBusy() ? m_busyText : QString(); }
    // True when the message was delivered: nothing can be changed any more.
    bool isLocked() const { return m_status == QLatin1String("delivered"); }
    const QString &kind() const { return m_kind; }
    const QString &triggerType() const { return m_triggerType; }
    int delayYears() const { return m_delayYears; }
    int recipientAge() const { return m_recipientAge; }
    const std::optional<QDate> &releaseDate() const { return m_releaseDate; }
    const std::optional<QDate> &birthDate() const { return m_birthDate; }
    bool requireRelease() const { return m_requireRelease; }
    bool deliverOnIncapacity() const { return m_deliverOnIncapacity; }
    const QList<QJsonObject> &attachments() const { return m_attachments; }
    VoiceRecorder &recorder() const { return *m_recorder.recorder(); }

    // The body that a save sends now.
    JsonBody payload() const;
    // The form differs from the message as opened (or a recording runs), and no step runs.
    bool hasUnsavedChanges() const;

    // Widgets (for tests and for the keyboard-free parts of the form).
    // The form's content: it takes no input while delivered or while a step runs.
    QWidget *form() const { return m_form; }
    QComboBox *kindBox() const { return m_kindBox; }
    QComboBox *delayBox() const { return m_delayBox; }
    QComboBox *ageBox() const { return m_ageBox; }
    QPlainTextEdit *bodyEdit() const { return m_bodyEdit; }
    // The subtitle shown under a trigger choice ("on_release", "on_date", ...).
    QString triggerSubtitle(const QString &value) const;

private:
    struct TriggerOption {
        QString value;
        QRadioButton *radio = nullptr;
        QLabel *subtitle = nullptr;
        QWidget *controls = nullptr;
    };

    // Steps.
    QCoro::Task<bool> load();
    // Saves (creates or updates) the message, seals it when asked and not sealed yet,
    // confirms and closes the editor.
    QCoro::Task<bool> save(bool seal);
    QCoro::Task<bool> revoke();
    QCoro::Task<bool> attachVoice();
    QCoro::Task<bool> attachVideo(platform::media::PickSource source);
    QCoro::Task<bool> upload(UploadBlob blob);
    QCoro::Task<bool> pickDate(bool birthDate);

    void fill(const QJsonObject &record);
    QString bodyText() const;

    // Building and redrawing.
    QWidget *buildForm();
    QWidget *buildTriggerOption(const QString &value, const QString &title, QWidget *controls);
    void refresh();
    void rebuild() override { refresh(); }
    void rebuildAttachments();

    // Given when opened; kept for the whole visit.
    std::optional<QString> m_messageId;
    // The id that a save of this visit returned.
    std::optional<QString> m_savedId;
    // What a save would have sent when the editor opened (or its message loaded).
    JsonBody m_asOpened;

    // Shown in place of the actions while a step runs.
    QString m_busyText;

    QString m_kind = QStringLiteral("letter");
    QString m_triggerType = QStringLiteral("on_release");
    int m_delayYears = 0;
    int m_recipientAge = 18;
    std::optional<QDate> m_releaseDate;
    std::optional<QDate> m_birthDate;
    bool m_requireRelease = true;
    bool m_deliverOnIncapacity = true;
    QString m_status = QStringLiteral("draft");
    QList<QJsonObject> m_attachments;

    RecordControl m_recorder;

    // The form, made once: it stays for the screen's life, and with it what is typed.
    QWidget *m_form = nullptr;
    QWidget *m_deliveredNotice = nullptr;
    QComboBox *m_kindBox = nullptr;
    platform::ui::TextField *m_recipientName = nullptr;
    platform::ui::TextField *m_relationship = nullptr;
    platform::ui::TextField *m_email = nullptr;
    platform::ui::TextField *m_title = nullptr;
    QPlainTextEdit *m_bodyEdit = nullptr;
    QWidget *m_attachmentList = nullptr;
    QVBoxLayout *m_attachmentRows = nullptr;
    QPushButton *m_voiceButton = nullptr;
    QButtonGroup *m_triggerGroup = nullptr;
    QList<TriggerOption> m_triggers;
    QComboBox *m_delayBox = nullptr;
    QComboBox *m_ageBox = nullptr;
    platform::ui::TextField *m_lifeEvent = nullptr;
    QWidget *m_requireReleaseRow = nullptr;
    QCheckBox *m_requireReleaseSwitch = nullptr;
    QCheckBox *m_incapacitySwitch = nullptr;
    QLabel *m_busyLabel = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_sealButton = nullptr;
    QPushButton *m_draftButton = nullptr;
    QPushButton *m_revokeButton = nullptr;
};
