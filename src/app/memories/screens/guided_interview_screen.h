#pragma once
// "Guided Interviews": the seven interviews, those already done marked with a green
// check (read from the local store at every build), and the flow that asks one
// interview's questions one per page. "Finish & Save" hands the answers to the list's
// saving step (guided_interviews::InterviewSaving): the memories through the memory
// list, then the interview record. A failure of that step is shown in a snack bar and
// the flow stays usable, so "Finish & Save" can be pressed again; the retry creates no
// memory twice. Leaving the flow by its back action saves nothing.

#include "kit/screen_state.h"
#include "memories/guided_interviews.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SpinnerIconButton;
class ListTile;

class GuidedInterviewScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit GuidedInterviewScreen(QWidget *parent = nullptr);
    ~GuidedInterviewScreen() override;

    // The icon of a template's icon name (an article for any other name).
    static QString iconForName(const QString &name);

    // The tile of each template, in list order.
    QList<ListTile *> tiles() const { return m_tiles; }
    void rebuild();
    QCoro::Task<void> startInterview(int index);

private:
    QVBoxLayout *m_list;
    QList<ListTile *> m_tiles;
    ScreenState m_state{this, [this] { rebuild(); }};
};

// One interview, one question per page. `save` takes the answers (trimmed, one per
// question, empties included) and completes when they are stored; a failure reaches
// the flow, which shows it and stays open.
class InterviewFlowScreen : public platform::ui::Page {
    Q_OBJECT
public:
    // Saves the answers; true when the service has them all, false when they are kept
    // on this device only (which the closing notice says).
    using Save = std::function<QCoro::Task<bool>(QStringList answers)>;
    // The closing notices: every memory on the service, or kept on this device only.
    static inline const QString kSavedText = QStringLiteral("Interview saved as memories!");
    static inline const QString kKeptHereOnlyText =
        QStringLiteral("Interview saved on this device only: it could not be sent to the service.");
    InterviewFlowScreen(guided_interviews::InterviewTemplate interview, Save save, QWidget *parent = nullptr);
    ~InterviewFlowScreen() override;

    int index() const { return m_index; }
    void goTo(int index);
    QStringList answers() const;
    QCoro::Task<bool> finish();

    QLabel *counter() const { return m_counter; }
    QLabel *question() const { return m_question; }
    QPlainTextEdit *field() const;
    QProgressBar *progress() const { return m_progress; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }
    SpinnerIconButton *finishButton() const { return m_finish; }

private:
    void showQuestion();

    guided_interviews::InterviewTemplate m_interview;
    Save m_save;
    int m_index = 0;
    bool m_saving = false;
    QList<QPlainTextEdit *> m_fields;
    QProgressBar *m_progress;
    QLabel *m_counter;
    QLabel *m_question;
    QPushButton *m_back;
    QPushButton *m_next;
    SpinnerIconButton *m_finish;
    ScreenState m_state{this, [] {}};
};
