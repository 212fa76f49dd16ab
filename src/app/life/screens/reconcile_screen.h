#pragma once
// "Getting the order right": the questions the service raised where two of the
// person's stories disagree, each with the passages that disagree. "Answer" opens the
// answer sheet; "Not now" puts a question off. Opening the screen and pulling to
// refresh ask the service to scan the stories first; "Try again" and the reloads after
// a dismissal or a saved answer only fetch the list. There is no busy state: both
// buttons stay enabled while a call runs.
//
// ReconcileAnswerSheet answers one question in the person's own words (typed or
// recorded), may mark passages of their own telling as simply wrong (never an imported
// record), or leave the disagreement as it is (outcome "ambiguous" with no ids). It
// closes with true after a successful save. "Save" while recording stops the recording
// and sends it; a re-recording that comes out empty keeps the recording held before.

#include "core/upload_blob.h"
#include "kit/loading_page.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class EmptyView;
using BequoraEmpty = EmptyView;
namespace platform::ui {
class BusyButton;
class GrowingTextEdit;
class RefreshArea;
} // namespace platform::ui

class ReconcileScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit ReconcileScreen(QWidget *parent = nullptr);
    ~ReconcileScreen() override;

    // The source line of a passage: the first of `story_title`, `source_label` and
    // `title`, then " · " and `years`, then " · " and `place` when present.
    static QString sourceLine(const QJsonObject &passage);

    // The list's pull-to-refresh area, also while the empty view shows in its place.
    platform::ui::RefreshArea *refreshArea() const override { return m_refresh; }
    const QList<QJsonObject> &questions() const { return m_questions; }
    BequoraEmpty *emptyView() const { return m_empty; }

    // Loads the pending questions, after a scan when `scan` is true; never throws.
    QCoro::Task<bool> load(bool scan = false);

private:
    QCoro::Task<bool> dismiss(QString id);
    QCoro::Task<void> answer(QJsonObject question);
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;
    QWidget *buildCard(const QJsonObject &question);

    QList<QJsonObject> m_questions;

    QStackedLayout *m_pages;
    BequoraEmpty *m_empty;
    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
};

class ReconcileAnswerSheet : public QWidget {
    Q_OBJECT
public:
    explicit ReconcileAnswerSheet(QJsonObject question, QWidget *parent = nullptr);
    ~ReconcileAnswerSheet() override;

    platform::ui::GrowingTextEdit *textField() const { return m_text; }
    QPushButton *recordButton() const { return m_record; }
    QCheckBox *leaveSwitch() const { return m_leave; }
    platform::ui::BusyButton *saveButton() const { return m_save; }
    const std::optional<UploadBlob> &recording() const { return m_recording; }
    bool isSaving() const { return m_saving; }

    // "Save": sends the answer (see the class comment); does nothing without a text, a
    // recording or "Leave it as it is".
    QCoro::Task<bool> save();
    // The record button: starts a recording, or stops the one running and holds it.
    QCoro::Task<bool> toggleRecord();

private:
    void refresh();
    QStringList checkedIds() const;
    std::function<void(UploadBlob &)> holdRecording();
    QCoro::Task<bool> send();

    QJsonObject m_question;
    RecordControl m_recorder{
        this, {QStringLiteral("Microphone permission is needed to record.")}, [this] { refresh(); }};
    std::optional<UploadBlob> m_recording;
    QSet<QString> m_checked;                         // the checked event ids
    QList<QPair<QString, QCheckBox *>> m_checkBoxes; // each box with its passage's event id
    bool m_saving = false;                           // from "Save" until the sheet closes or the save failed
    ScreenState m_state{this, [this] { refresh(); }};

    platform::ui::GrowingTextEdit *m_text;
    QPushButton *m_record;
    QWidget *m_checklist;
    QCheckBox *m_leave;
    platform::ui::BusyButton *m_save;
};
