#pragma once
// Voice enrolment and "who said what".
//
// VoiceEnrollScreen ("Your voice") records a sample of the person's voice (about 15
// seconds, by advice only: there is no time limit) and sends it to the service, which
// uses it to tell the person's words from a helper's. It shows whether a sample is
// saved. The profile is asked for once on opening; a failure of that request is not
// shown (the screen then offers a first recording). The recorder is the screen's own
// and is released when the screen closes, discarding a recording still running.
//
// SpeakersScreen ("Who said what") shows, for one interview, each answer's speakers
// and the words of each, and sends the person's decisions:
//  - "That's me" / "Someone else" on a passage the service holds for a check: the
//    answer's turn, the passage's index (when it has one), whether the words are the
//    person's own, by "subject";
//  - naming another speaker ("Who is this?"): the turn, the speaker's label, not the
//    person's words, the name, by "helper"; then, if wanted, that speaker's words are
//    kept as a memory of their own ("Keep <name>'s words too?").
// Each decision and "Make stories from the confirmed words" reload the review; while
// one runs every chip and decision button is disabled. A failure is shown in a snack
// bar and the list stays as it was.

#include "core/upload_blob.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class EmptyView;
using BequoraEmpty = EmptyView;
class LoadingBody;
class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

class VoiceEnrollScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit VoiceEnrollScreen(QWidget *parent = nullptr);
    ~VoiceEnrollScreen() override;

    // "<sample_seconds> s sample · sharpened by <samples> recording(s)".
    static QString sampleLine(const QJsonObject &profile);

    const QJsonObject &profile() const { return m_profile; }
    bool isSaving() const { return m_saving; }
    bool isRecording() const;
    QPushButton *recordButton() const { return m_button; }
    QWidget *savedRow() const { return m_saved; }

    // The one action of the button: starts a recording, or stops the running one and
    // sends it (an empty recording is neither sent nor reported).
    QCoro::Task<bool> toggle();

private:
    QCoro::Task<bool> loadProfile();
    QCoro::Task<bool> enroll(UploadBlob sample);
    void refresh();
    bool enrolled() const;

    RecordControl m_recorder{this, {QStringLiteral("Microphone permission is needed.")}, [this] { refresh(); }};
    QJsonObject m_profile;
    bool m_saving = false;
    ScreenState m_state{this, [this] { refresh(); }};

    QWidget *m_saved;
    QLabel *m_sampleLine;
    QPushButton *m_button;
};

class SpeakersScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit SpeakersScreen(const QString &interviewId, QWidget *parent = nullptr);
    ~SpeakersScreen() override;

    const QString &interviewId() const { return m_interviewId; }
    bool isLoading() const { return m_state.isLoading(); }
    bool isBusy() const { return m_state.isBusy(); }
    const QJsonObject &review() const { return m_review; }
    LoadingBody *loadingBody() const { return m_body; }
    BequoraEmpty *emptyView() const { return m_empty; }

    // Reads the interview's speaker review; never throws.
    QCoro::Task<bool> load();
    // Sends one decision on the answer of `turn`, then reloads. `name` given and not
    // empty: a naming, sent by "helper"; otherwise by "subject".
    QCoro::Task<bool> confirm(int turn, bool isSubject, std::optional<int> segment = std::nullopt,
                              std::optional<QString> speaker = std::nullopt,
                              std::optional<QString> name = std::nullopt);
    // "Who is this?" for the speaker `label` of the answer of `turn`, the naming, then
    // "Keep <name>'s words too?".
    QCoro::Task<bool> nameSpeaker(int turn, QString label);
    // Asks the service to make stories from the confirmed words, then reloads.
    QCoro::Task<bool> reassemble();

private:
    QCoro::Task<void> openVoiceEnrol();
    QCoro::Task<bool> keepWords(int turn, QString label, QString name);
    void rebuild();
    QWidget *createContent();
    void refreshContent();
    QWidget *buildAnswer(const QJsonObject &answer);
    QWidget *buildSegment(const QJsonObject &segment, int turn, bool hasTurn);
    QAbstractButton *track(QAbstractButton *button, bool usable = true);

    QString m_interviewId;
    QJsonObject m_review;
    bool m_reviewChanged = false;
    ScreenState m_state{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    QStackedLayout *m_pages;
    BequoraEmpty *m_empty;
    QWidget *m_scroll;
    QVBoxLayout *m_list;
    // The buttons that a running decision disables, with whether they can act at all.
    QList<QPair<QPointer<QAbstractButton>, bool>> m_busyButtons;
};
