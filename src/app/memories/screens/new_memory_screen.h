#pragma once
// The page on which one new memory of the memories product is written ("New Memory"):
// five tabs (Text, Voice, Photo, Video, Doc) over one shared text, a recorder card on
// the Voice tab, photo and video pickers, the mood, an optional place and tags. Opened
// from the feed without a prompt and from the writing prompts with one (shown as a
// banner, never stored with the memory).
//
// Saving (the app bar's "Save"):
//  - needs content: a text (also one of spaces), a picked file or a recording (also one
//    still running); otherwise "Please add some content" and nothing is sent;
//  - a running recording is stopped and saved with the memory;
//  - a memory holds one medium: with both a picked file and a recording, the person
//    chooses which one it keeps (or cancels, keeping both on the page);
//  - its type is the medium it keeps, whichever tab shows: "voice" for the recording,
//    "photo" or "video" for a file picked on that tab; without a medium, the tab's;
//  - the tags are the person's, in their order, followed by the suggested tags of the
//    text (EnrichmentService) that are not among them yet;
//  - the medium is copied into the memories' own media folder and attached to the new
//    memory's id (memory_media); the service is sent "media_url" "pending_upload", never
//    a path of this device;
//  - the memory goes to MemoryListNotifier::createMemory and the page closes with true;
//    a memory kept on this device only (the service could not take it) is said so.
//  When the memory cannot be kept at all, the failure is said as such and the page stays
//  open with everything entered. When the service took it but this device could not keep
//  its copy, that is said, its media stays, and the page closes (saving again would
//  make a second memory).
//
// Back (the app bar's arrow, Escape, Alt+Left) with a text, place, tag, picked file or
// recording on the page asks "Discard this memory?" ("Keep editing" / "Discard"); a tag
// typed but not yet added (Enter) asks "Discard your changes?"; with nothing entered it
// leaves at once, and either way the page gives nothing back.
//
// Recordings run in the shared VoiceRecorder (its own private folder, a new name per
// recording, each file removed once read or cancelled); closing the page ends a running
// recording and its clock.

#include "core/upload_blob.h"
#include "kit/screen_state.h"
#include "platform/media/picked_file.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class MoodSelector;
class TagInput;
class VoiceRecorder;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
namespace platform::ui {
class BusyButton;
class IconLabel;
} // namespace platform::ui
namespace platform::media {
enum class PickSource;
}

class NewMemoryScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit NewMemoryScreen(std::optional<QString> prompt = std::nullopt, QWidget *parent = nullptr);
    ~NewMemoryScreen() override;

    // The five tabs: type, icon, label.
    struct TabEntry {
        QString type;
        QString icon;
        QString label;
    };
    static const QList<TabEntry> &tabEntries();
    // A recorded time as mm:ss (minutes never wrapped into hours: 3 600 s is "60:00").
    static QString clockText(int seconds);

    // The state.
    QString memoryType() const { return m_type; }
    std::optional<int> mood() const { return m_mood; }
    const QStringList &tags() const { return m_tags; }
    bool isSaving() const { return m_saving; }
    bool isRecording() const { return m_recording; }
    bool hasRecording() const { return m_recorded.has_value(); }
    int recordedSeconds() const { return m_seconds; }
    const std::optional<platform::media::PickedFile> &pickedFile() const { return m_picked; }
    std::optional<QString> prompt() const { return m_prompt; }

    // The views.
    QTabBar *tabBar() const { return m_tabs; }
    QPlainTextEdit *textField() const { return m_text; }
    QLineEdit *locationField() const { return m_location; }
    MoodSelector *moodSelector() const { return m_moodSelector; }
    TagInput *tagInput() const { return m_tagInput; }
    platform::ui::BusyButton *saveButton() const { return m_save; }
    QPushButton *recordButton() const { return m_record; }
    QLabel *recordingClock() const { return m_clock; }
    QLabel *recordingSaved() const { return m_savedNote; }
    QWidget *promptBanner() const { return m_banner; }

    // The actions.
    QCoro::Task<bool> save();
    // "Start Recording" / "Re-record", or "Stop Recording" while recording.
    QCoro::Task<bool> toggleRecording();
    // A photo or a video from the camera or the gallery, by the type shown.
    QCoro::Task<bool> pick(platform::media::PickSource source);
    void forgetPickedFile();

private:
    QWidget *buildBody();
    QWidget *buildRecorderCard();
    QWidget *buildPickArea(bool video);
    QWidget *buildDocCard();
    void selectType(int index);
    void refresh();
    enum class Medium { none, picked, recording };
    // Copies the medium into the kept media; its "file:" URL, or empty for none.
    QCoro::Task<QString> keptMedia(Medium medium) const;

    std::optional<QString> m_prompt;
    QString m_type = QStringLiteral("text");
    std::optional<int> m_mood;
    QStringList m_tags;
    bool m_saving = false;
    std::optional<platform::media::PickedFile> m_picked;
    QString m_pickedType; // the type whose tab picked it: "photo" or "video"
    bool m_recording = false;
    std::optional<UploadBlob> m_recorded;
    int m_seconds = 0;
    QTimer m_clockTimer;
    std::unique_ptr<VoiceRecorder> m_recorder;

    QTabBar *m_tabs;
    platform::ui::BusyButton *m_save;
    QWidget *m_banner = nullptr;
    QPlainTextEdit *m_text;
    QLineEdit *m_location;
    MoodSelector *m_moodSelector;
    TagInput *m_tagInput;
    QWidget *m_recorderCard;
    platform::ui::IconLabel *m_micIcon;
    QLabel *m_clock;
    QLabel *m_savedNote;
    QPushButton *m_record;
    QWidget *m_photoArea;
    QWidget *m_videoArea;
    QWidget *m_docCard;
    QList<QWidget *> m_pickButtons; // photo's then video's
    QList<QWidget *> m_pickedCards; // photo's then video's
    QList<QLabel *> m_pickedNames;  // photo's then video's

    ScreenState m_state{this, [this] { refresh(); }};
};
