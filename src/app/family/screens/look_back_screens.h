#pragma once
// Three screens over a person's own recorded stories; the service does all the
// choosing and judging, the screens show what it returns and send what the person
// does. None stores anything on the device.
//
// ReminiscenceScreen ("Remembering"): one card at a time from a person's stories (its
// title, photos and passages in their own words), previous and next (wrapping round),
// and one big button to say more about the card by voice. The recording belongs to the
// card shown when it started: the chevrons are disabled while it runs and until it
// has been sent. A recording that comes out empty sends nothing; the screen says that
// nothing was recorded.
//
// RecallScreen ("Memory game"): one question about the person's own stories, answered
// by a choice or by typing; the service's verdict, with the passage where the person
// told it, then "Another one". One answer is out at a time: the choices, the field and
// "Check" are disabled until its verdict or failure comes. Fetching the next question
// clears the verdict and the answer field and shows the spinner until it arrives (so
// an old question is never answered twice); a verdict that comes for a question no
// longer shown is dropped. A failed fetch shows its failure with "Try again".
//
// RecognitionScreen ("Who is this?"): what the person said about a name in their
// recordings and what family contributed, with the service's note.
//
// `big` (the simple home and the caring screen) scales the card title, the passages,
// the chevrons and the record button, and the game's question, choices and buttons,
// by 1.35; nothing else.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/record_control.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

namespace look_back {

// 1.35 for large text, else 1.
double textScale(bool big);
// The shown card of `count` at `index`: index modulo count, never negative.
int cardAt(int index, int count);
// The confirmation of a recording about a card, by the reply's "capacity_state".
QString savedText(const QJsonObject &reply);

} // namespace look_back

class ReminiscenceScreen : public LoadingPage {
    Q_OBJECT
public:
    ReminiscenceScreen(QString userId, std::optional<QString> name, bool big, QWidget *parent = nullptr);
    ~ReminiscenceScreen() override;

    const std::optional<QJsonObject> &deck() const { return m_deck; }
    int index() const { return m_index; }
    // The card shown, or nothing when the deck has none.
    std::optional<QJsonObject> shownCard() const;
    bool isSending() const { return m_sending; }
    bool isRecording() const { return m_record.isRecording(); }

    QLabel *cardTitle() const { return m_title; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QPushButton *recordButton() const { return m_recordButton; }

    QCoro::Task<bool> load();
    void previous();
    void next();
    // The record button: starts a recording about the shown card, or stops it and
    // sends it.
    QCoro::Task<bool> toggleRecord();

private:
    QWidget *createContent();
    void refreshContent() override;
    void refreshControls();
    QCoro::Task<bool> sendRecording(QJsonObject card, std::optional<UploadBlob> recording);

    QString m_userId;
    double m_scale;
    std::optional<QJsonObject> m_deck;
    int m_index = 0;
    bool m_sending = false;
    std::optional<QJsonObject> m_target; // the card a running recording is about
    RecordControl m_record{
        this, {QStringLiteral("Microphone permission is needed to record")}, [this] { refreshControls(); }};

    QStackedWidget *m_stack;
    QWidget *m_empty;
    QWidget *m_deckView;
    QVBoxLayout *m_cardColumn;
    QLabel *m_title = nullptr;
    QToolButton *m_previous;
    QToolButton *m_next;
    QPushButton *m_recordButton;
};

class RecallScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit RecallScreen(bool big, QWidget *parent = nullptr);
    ~RecallScreen() override;

    const std::optional<QJsonObject> &question() const { return m_question; }
    const std::optional<QJsonObject> &verdict() const { return m_verdict; }
    bool isFetching() const { return m_fetching; }
    platform::ui::TextField *answerField() const { return m_field; }
    QLabel *questionLabel() const { return m_questionLabel; }
    QLabel *verdictLabel() const { return m_verdictLabel; }

    // A new question (on open, "Try again" and "Another one").
    QCoro::Task<bool> nextQuestion();
    // Sends `answer` as the answer to the question shown.
    QCoro::Task<bool> submit(QString answer);

private:
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;

    double m_scale;
    bool m_fetching = true;
    std::exception_ptr m_fetchFailure;
    std::optional<QJsonObject> m_question;
    std::optional<QJsonObject> m_verdict;
    int m_asked = 0;          // counts the questions fetched: a verdict's own question
    bool m_answering = false; // an answer to the question shown is out

    QVBoxLayout *m_top;
    QLabel *m_questionLabel;
    QLabel *m_hint;
    QWidget *m_choices;
    QVBoxLayout *m_choicesColumn;
    QWidget *m_typed;
    platform::ui::TextField *m_field;
    QPushButton *m_check;
    QWidget *m_answered;
    QLabel *m_verdictLabel;
    QVBoxLayout *m_revealColumn;
};

class RecognitionScreen : public LoadingPage {
    Q_OBJECT
public:
    RecognitionScreen(QString userId, QString name, QWidget *parent = nullptr);
    ~RecognitionScreen() override;

    const std::optional<QJsonObject> &report() const { return m_report; }
    QCoro::Task<bool> load();

private:
    void refreshContent() override;

    QString m_userId;
    QString m_name;
    std::optional<QJsonObject> m_report;
    QVBoxLayout *m_column;
};
