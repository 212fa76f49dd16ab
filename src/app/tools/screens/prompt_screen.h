#pragma once
// "Ask me something": one question at a time, chosen and scheduled by the service at
// the pace the person sets. The person answers by typing, by recording their voice, or
// both, or passes with "Not this one". A follow-up in the answer's reply is asked at
// once; otherwise the next question is fetched. The level card says how far the person
// has come; the pace sheet ("Pace and topics") sets the questions a week, quiet hours,
// how deep to go and which locked topics to open now. Nothing is kept on the device.
//
// Loading fetches the next question, then the state, and holds both only when both
// came; a failure keeps what was held. An answer clears the field and says what was
// saved; while it is out, the field and the three buttons are disabled, and so they
// stay through the reload that follows it. While recording, the field and "Save
// answer" are disabled and "Not this one" stays enabled; "Stop & save" sends the
// recording at once with the field's text. A voice answer whose upload failed is kept
// for the question it answers: "Save answer" sends it again (with the field's text)
// until it was saved, a new recording replaces it, and it is dropped when another
// question takes that one's place. From a tap on "Not this one", and from a saved pace
// sheet, until the next question is shown, the question on screen takes no answer and
// no second dismissal (the field and the buttons are disabled, but for "Stop & save"
// of a running recording); a failed dismissal leaves it open, while a dismissed
// question that a failed reload leaves on screen stays closed. A recording answers the
// question shown when it started: stopped after that question was dismissed or
// replaced, it is not sent, and the screen says so. Leaving the screen discards a
// recording still running.

#include "core/upload_blob.h"
#include "kit/loading_page.h"
#include "kit/record_control.h"
#include "tools/prompt_records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;
class QComboBox;
class QToolButton;
class SpinnerIconButton;
namespace platform::ui {
class GrowingTextEdit;
class SegmentedButton;
} // namespace platform::ui

// The pace sheet, opened with the held elicitation state. "Save" sends the settings
// and closes the sheet with true; a failure shows its text and the sheet stays open
// with its choices.
class PaceSheet : public QWidget {
    Q_OBJECT
public:
    explicit PaceSheet(const QJsonObject &state, QWidget *parent = nullptr);
    ~PaceSheet() override;

    const PaceSettings &settings() const { return m_settings; }
    QLabel *capText() const { return m_capText; }
    QSlider *capSlider() const { return m_cap; }
    QComboBox *quietStartBox() const { return m_quietStart; }
    QComboBox *quietEndBox() const { return m_quietEnd; }
    platform::ui::SegmentedButton *depth() const { return m_depth; }
    QPushButton *saveButton() const { return m_save; }

    QCoro::Task<bool> save();

private:
    void refresh();

    PaceSettings m_settings;
    bool m_saving = false;
    ScreenState m_state{this, [this] { refresh(); }};
    QLabel *m_capText;
    QSlider *m_cap;
    QComboBox *m_quietStart;
    QComboBox *m_quietEnd;
    platform::ui::SegmentedButton *m_depth;
    QPushButton *m_save;
};

class PromptScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit PromptScreen(QWidget *parent = nullptr);
    ~PromptScreen() override;

    std::optional<QJsonObject> prompt() const;
    const std::optional<QJsonObject> &state() const { return m_elicit; }
    const QString &message() const { return m_message; }
    bool isBusy() const { return m_state.isBusy(); }
    bool isRecording() const { return m_record.isRecording(); }
    // A voice answer whose upload failed, kept to be sent again.
    bool holdsRecording() const { return m_held.has_value(); }

    QToolButton *paceButton() const { return m_pace; }
    platform::ui::GrowingTextEdit *answerField() const { return m_field; }
    SpinnerIconButton *saveButton() const { return m_save; }
    QPushButton *recordButton() const { return m_recordButton; }
    QPushButton *skipButton() const { return m_skip; }

    QCoro::Task<bool> load();
    // "Save answer": the field's text, with the held recording when there is one.
    QCoro::Task<bool> answer();
    // "Not this one".
    QCoro::Task<bool> skip();
    // "Record" / "Stop & save".
    QCoro::Task<bool> toggleRecording();
    // "Pace and topics": the pace sheet, then a reload when it saved.
    QCoro::Task<void> openSettings();

private:
    struct HeldRecording {
        QString promptId;
        UploadBlob recording;
    };
    QCoro::Task<bool> send(std::optional<UploadBlob> recording);
    void rebuild() override;
    void refreshContent() override;
    void dropStaleRecording();
    // Whether the question shown takes an answer or a dismissal: there is one, it was
    // not dismissed, and the next one is not on its way.
    bool isAnswerable() const;
    // The load that brings the next question; the question shown waits until it ends.
    QCoro::Task<bool> awaitNext();

    std::optional<QJsonObject> m_delivery;
    std::optional<QJsonObject> m_elicit;
    QString m_message;
    std::optional<HeldRecording> m_held;
    bool m_awaitingNext = false;        // a dismissal or the load after it (or after the pace) runs
    std::optional<QString> m_dismissed; // the id of the question last dismissed
    QString m_recordingFor;             // the id of the question the running recording answers
    RecordControl m_record{
        this, {QStringLiteral("Microphone permission is needed to record your answer.")}, [this] { rebuild(); }};

    QToolButton *m_pace;
    QWidget *m_levelCard;
    QLabel *m_levelBadge;
    QLabel *m_levelName;
    QLabel *m_levelLine;
    QWidget *m_messageCard;
    QLabel *m_messageText;
    QWidget *m_resting;
    QWidget *m_promptView;
    QLabel *m_supportive;
    QLabel *m_followUp;
    QLabel *m_question;
    QLabel *m_hint;
    platform::ui::GrowingTextEdit *m_field;
    QLabel *m_heldNote;
    SpinnerIconButton *m_save;
    QPushButton *m_recordButton;
    QPushButton *m_skip;
};
