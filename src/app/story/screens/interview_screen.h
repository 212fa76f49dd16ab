#pragma once
// The chapter interviewer: a conversation in which the web service asks one question at
// a time and the person answers by typing, by speaking or with a camera video.
//
// The service does the interviewing (questions, reflections, transcription, when a
// chapter is covered, the stories made when it is finished). The screen shows the turns
// the service sends, sends one answer at a time, and replaces its whole picture of the
// interview with every reply.
//
//     co_await platform::ui::push(this, new InterviewScreen(chapter["key"], chapter["label"],
//                                                          setup.assisted, setup.helperName));
//
// Without an interview id it starts a new interview for the chapter; with one it resumes
// that interview. It owns a VoiceRecorder for spoken answers, created with the screen
// and disposed with it (a recording still running is discarded).
//
// Ctrl+Enter in the answer field sends it as "Send" does. Leaving with an answer typed
// or a recording running, not sent, asks first ("Keep editing" / "Discard").

#include "core/upload_blob.h"
#include "kit/loading_page.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QToolButton>

#include <exception>
#include <memory>
#include <optional>

namespace platform::media {
class TickSource;
}

class InterviewScreen : public LoadingPage {
    Q_OBJECT
public:
    // `chapterKey` is sent when a new interview starts; `title` is the app bar's title;
    // `assisted`: a helper reads the questions and records the answers; `interviewId`
    // none starts a new interview, a value resumes that one.
    InterviewScreen(const QString &chapterKey, const QString &title, bool assisted,
                    const std::optional<QString> &helperName = std::nullopt,
                    const std::optional<QString> &interviewId = std::nullopt, QWidget *parent = nullptr);
    ~InterviewScreen() override;

    // The texts the screen shows.
    static const QString kHelperBand;
    static const QString kCoveredLine;
    static const QString kMicrophoneRefused;
    static const QString kNoWords;

    // The arguments.
    const QString &chapterKey() const { return m_chapterKey; }
    bool isAssisted() const { return m_assisted; }
    const std::optional<QString> &helperName() const { return m_helperName; }
    const std::optional<QString> &interviewId() const { return m_interviewId; }

    // The state.
    const std::optional<QJsonObject> &interview() const { return m_interview; }
    // True while an answer or the finish is being sent.
    bool isSending() const { return m_state.isBusy(); }
    bool isChapterCovered() const { return m_chapterCovered; }
    bool isRecording() const;
    VoiceRecorder *recorder() const { return m_recorder.recorder(); }
    // An answer typed or a recording running, and nothing being sent.
    bool hasUnsentAnswer() const;

    // The views.
    QToolButton *speakersAction() const { return m_speakers; }
    QPushButton *finishAction() const { return m_finish; }
    // While the conversation is shown (null otherwise): its scroll area, the answer
    // field, "Send", the recording toggle and "Record a video answer".
    QScrollArea *conversation() const;
    QPlainTextEdit *answerField() const { return m_field; }
    QToolButton *sendButton() const { return m_send; }
    QPushButton *recordButton() const { return m_record; }
    QToolButton *videoButton() const { return m_video; }

    // The recording toggle's label: "Answer out loud", or while recording "Stop & send  "
    // followed by the elapsed time ("1:05").
    static QString recordLabel(bool recording, qint64 elapsedMs);

    // The beginning: starts the interview (or fetches the one to resume). Its failure is
    // held and shown with "Try again"; it never throws.
    QCoro::Task<bool> begin();
    // Sends one answer: the text (sent only when not empty) and an optional recording.
    QCoro::Task<bool> send(QString text, std::optional<UploadBlob> recording);
    // "Answer out loud" / "Stop & send".
    QCoro::Task<bool> toggleRecording();
    // "Record a video answer": a camera video of at most 600 s, sent with the typed text.
    QCoro::Task<bool> recordVideo();
    // "Finish & save".
    QCoro::Task<bool> finish();

private:
    // The stories the finish made, in a dialog; the screen closes after it.
    QCoro::Task<void> showSaved(const QJsonArray &stories);
    // Redraws what depends on the state (run by the state after each change).
    void setState() { m_state.setState(); }
    // Starts or stops the recording clock with the recorder, then redraws.
    void followRecorder();
    void rebuild() override;
    void refreshComposer();
    QWidget *createContent();
    void refreshContent() override;
    void rebuildConversation();
    void scrollToEnd();
    void openSpeakers();
    QString typedText() const;
    // "Send": the typed text, when there is any.
    void sendTyped();
    QString interviewIdText() const;
    bool isFinished() const;

    // Arguments.
    QString m_chapterKey;
    bool m_assisted;
    std::optional<QString> m_helperName;
    std::optional<QString> m_interviewId;

    // State.
    RecordControl m_recorder;
    std::unique_ptr<platform::media::TickSource> m_clock;
    std::optional<QJsonObject> m_interview;
    bool m_chapterCovered = false;
    bool m_scrollPending = false;
    // The turns as last drawn, so that the conversation is redrawn only when they change.
    std::optional<QJsonArray> m_shownTurns;

    // Views.
    QToolButton *m_speakers;
    QPushButton *m_finish;
    // The content view: it stays for the screen's life, and with it the typed text, the
    // focus and the scroll position.
    QWidget *m_content;
    QWidget *m_band;
    QScrollArea *m_scroll;
    QWidget *m_turns;
    QWidget *m_thinking;
    QLabel *m_covered;
    QWidget *m_composer;
    QPlainTextEdit *m_field;
    QToolButton *m_send;
    QPushButton *m_record;
    QToolButton *m_video;
};
