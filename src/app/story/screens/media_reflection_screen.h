#pragma once
// "Your take on a photo or video": one photo or video turned into a reflection kept
// with the person's bequora.
//
//     co_await platform::ui::push(this, bequora_screens::mediaReflection());
//
// The person picks a photo or video; the service stores it and answers with a few
// questions about it, what it notices, how it fits the person's timeline, whether it
// wants a rough year and place, and a suggested title. The person answers any of the
// questions in writing and may record a spoken commentary; "Save" sends the answers,
// the commentary and the title, and closes the screen.
//
// Recordings: the screen owns a VoiceRecorder, whose files live in its private folder
// and are deleted once read into an upload. A recording still running when "Save" is
// pressed is stopped and sent with the answers; a re-recording that holds nothing keeps
// the commentary held before it. Closing the screen discards a running recording and
// releases the recorder (which removes its folder). Nothing else is kept on the device.
//
// While a step runs (an upload, a questions request, a save) its status text shows
// under the content beside a spinner, and every action except "Where this fits" is
// disabled.
//
// Leaving with answers typed or a recording attached or running, not saved, asks first
// ("Discard your reflection?": "Keep editing" / "Discard"); so does a title, year or
// place typed ("Discard your changes?").

#include "core/upload_blob.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/media/media_picker.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ListTile;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class MediaReflectionScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit MediaReflectionScreen(QWidget *parent = nullptr);
    ~MediaReflectionScreen() override;

    // The texts the screen shows.
    static const QString kNothingToSave;
    static const QString kMicrophoneRefused;
    static const QString kSaved;
    static const QString kDefaultTitle;

    // The state.
    const std::optional<QJsonObject> &media() const { return m_media; }
    const QStringList &questions() const { return m_questions; }
    const std::optional<QString> &whatINotice() const { return m_notice; }
    const std::optional<QString> &matchSummary() const { return m_match; }
    bool needsWhenWhere() const { return m_needsWhenWhere; }
    const std::optional<UploadBlob> &commentary() const { return m_commentary; }
    // The progress text; empty when idle.
    const QString &status() const { return m_status; }
    bool isRecording() const;
    VoiceRecorder *recorder() const { return m_recorder.recorder(); }
    // Answers typed, or a recording attached or running, not saved (and no step runs):
    // the leave guard's count (the other fields are typed work of their own).
    bool hasUnsavedReflection() const;

    // The views.
    QPushButton *saveAction() const { return m_save; }
    platform::ui::TextField *titleField() const { return m_title; }
    platform::ui::TextField *yearField() const { return m_year; }
    platform::ui::TextField *placeField() const { return m_place; }
    // One answer field per question, in their order.
    const QList<QPlainTextEdit *> &answerFields() const { return m_answers; }
    // The commentary row.
    ListTile *commentaryRow() const { return m_commentaryRow; }

    // Picks a photo (video false) or a video from `source`, uploads it and asks for its
    // questions. Nothing happens when nothing is picked, or when the picker fails.
    QCoro::Task<bool> pick(platform::media::PickSource source, bool video);
    // Takes a questions reply: the questions (every answer typed before is dropped),
    // what the service notices, the match, whether it wants a year and place, and the
    // suggested title when the title field is empty.
    void applyQuestions(const QJsonObject &reply);
    // "Update": asks again with the typed year and place (nothing when neither reads).
    QCoro::Task<bool> askWithWhenWhere();
    // The commentary row: starts a recording, or stops the running one.
    QCoro::Task<bool> toggleCommentary();
    // "Save".
    QCoro::Task<bool> save();

private:
    QCoro::Task<bool> upload(platform::media::PickedFile file, bool video);
    // Keeps what a recording recorded as the commentary.
    std::function<void(UploadBlob &)> keepCommentary();
    QCoro::Task<bool> saveReflection();
    void setStatus(const QString &status);
    void openLinks();
    void rebuild();
    QWidget *createContent();
    void refreshContent();
    void rebuildQuestions();
    void refreshCommentaryRow();
    bool idle() const { return m_status.isEmpty() && !m_recorder.isToggling(); }

    // State.
    RecordControl m_recorder;
    std::optional<QJsonObject> m_media;
    QStringList m_questions;
    std::optional<QString> m_notice;
    std::optional<QString> m_match;
    bool m_needsWhenWhere = false;
    std::optional<UploadBlob> m_commentary;
    QString m_status;
    bool m_questionsChanged = false;
    std::optional<QJsonObject> m_shownMedia;
    ScreenState m_state{this, [this] { rebuild(); }};

    // Views.
    QPushButton *m_save;
    QWidget *m_choose;
    QList<QPushButton *> m_pickButtons;
    QWidget *m_reflect;
    QVBoxLayout *m_mediaBox;
    QLabel *m_noticeLabel;
    QWidget *m_matchCard;
    QLabel *m_matchLabel;
    QWidget *m_whenWhere;
    platform::ui::TextField *m_year;
    platform::ui::TextField *m_place;
    QPushButton *m_update;
    platform::ui::TextField *m_title;
    QWidget *m_questionsBox;
    QList<QPlainTextEdit *> m_answers;
    ListTile *m_commentaryRow;
    QWidget *m_statusRow;
    QLabel *m_statusLabel;
};
