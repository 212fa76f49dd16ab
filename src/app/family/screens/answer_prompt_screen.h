#pragma once
// Answering one question from family. The screen is handed the question (it loads
// nothing) and takes the answer as typed text, a voice recording or both, with the
// choice of who gets it: the family member now, nobody until the person's bequora is
// released, or nobody. The person may also put the question off for a week ("Not
// now"), refuse it ("I'd rather not") or, for a photo or a video, ask the service for
// memory aids ("Help me remember"); a reply that holds none (no elicitation, or one
// without a summary or a question) says "No memory aids came back for this question."
// and leaves the button, so that nothing vanishes without a word. Closes with true
// after a saved answer, a deferral or a refusal.
//
// Only a finished recording is part of an answer. "Save my answer" while a recording
// runs stops it first and sends it; when that recording comes out empty nothing is
// sent and the screen says so, so that the person never reads a confirmation for a
// voice answer that holds nothing. While a save runs, saving again, "Not now" and "I'd
// rather not" are disabled. Closing the screen discards a recording still running.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
namespace platform::ui {
class GrowingTextEdit;
class IconLabel;
} // namespace platform::ui

namespace answer_prompt {

// The heading's font size in pixels: the theme's large title size (22), 1.3 times
// that for large text.
double headingSize(bool big);
// The text of one suggested question of a memory aid: an object's "question", else
// its "text", else the object as JSON text; any other element as its text form.
QString elicitationQuestion(const QJsonValue &element);
// The confirmation of a saved answer.
QString savedText(const QString &delivery, const QString &contributorName);

} // namespace answer_prompt

class AnswerPromptScreen : public platform::ui::Page {
    Q_OBJECT
public:
    AnswerPromptScreen(QJsonObject prompt, bool big, QWidget *parent = nullptr);
    ~AnswerPromptScreen() override;

    QString delivery() const { return m_delivery; }
    void setDelivery(const QString &delivery);
    const std::optional<UploadBlob> &recording() const { return m_recording; }
    const std::optional<QJsonObject> &elicitation() const { return m_elicitation; }
    bool isSaving() const { return m_saving; }
    bool isRecording() const { return m_record.isRecording(); }

    QLabel *heading() const { return m_heading; }
    platform::ui::GrowingTextEdit *answerField() const { return m_answer; }
    QPushButton *recordButton() const { return m_recordButton; }
    platform::ui::IconLabel *recordedMark() const { return m_recorded; }
    QPushButton *helpButton() const { return m_help; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *notNowButton() const { return m_notNow; }
    QPushButton *declineButton() const { return m_decline; }

    // "Save my answer".
    QCoro::Task<bool> save();
    // The voice button: starts a recording or stops the running one.
    QCoro::Task<bool> toggleRecord();
    // "Help me remember".
    QCoro::Task<bool> elicit();
    // "Not now": put off for 7 days.
    QCoro::Task<bool> defer();
    // "I'd rather not".
    QCoro::Task<bool> decline();

private:
    QCoro::Task<bool> send();
    void refresh();
    void refreshElicitation();

    QJsonObject m_prompt;
    QString m_id;
    QString m_contributor;
    QString m_delivery = QStringLiteral("now");
    bool m_saving = false;
    bool m_eliciting = false;
    std::optional<UploadBlob> m_recording;
    std::optional<QJsonObject> m_elicitation;
    ScreenState m_state{this, [this] { refresh(); }};
    RecordControl m_record{this, {QStringLiteral("Microphone permission is needed to record")}, [this] { refresh(); }};

    QLabel *m_heading;
    QPushButton *m_help = nullptr;
    QWidget *m_aids;
    QVBoxLayout *m_aidsColumn;
    platform::ui::GrowingTextEdit *m_answer;
    QPushButton *m_recordButton;
    platform::ui::IconLabel *m_recorded;
    QList<QRadioButton *> m_deliveries;
    QPushButton *m_save;
    QPushButton *m_notNow;
    QPushButton *m_decline;
};
