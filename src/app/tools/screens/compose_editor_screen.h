#pragma once
// The editor of one tribute document. The person adds their own words, removes spans,
// answers the service's opening questions, quotes passages from their record or from an
// outside source, asks for and accepts AI suggestions, looks at the same evidence told
// three ways, and exports the document as a web page that shows where every passage
// came from.
//
// The editor never changes the text itself. Each change is one operation of the tools
// client naming the position (the end of the text, in UTF-16 code units) and, where it
// edits the text, the version of the copy held; the service applies it and answers with
// the document as it now stands, which replaces the copy. When an operation fails, its
// text shows in a snack bar and the document is fetched again (once): nothing is
// merged and nothing retried. A change the service held back in part still replaces
// the copy, and its reason shows as information.
//
// Busy (a thin progress bar) while an operation runs, including that reload, and while
// the tellings sheet is open: "Add", the five chips, the pending entries' buttons and
// the removal of spans are disabled then. The export is not tied to busy.
//
// Appended text is glued to the text before it by one space (none in an empty
// document). A failed "Add" keeps the composer's text, so nothing typed is lost; a
// successful one empties it. The back action with words in the composer asks "Discard
// your words?" ("Keep editing" / "Discard") first.

#include "kit/loading_page.h"
#include "tools/intel_api.h"
#include "tools/tribute_records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QLabel>
#include <QString>

#include <functional>
#include <optional>

class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class GrowingTextEdit;
} // namespace platform::ui

// The share of own words against the chosen minimum: "<n>% your own words · minimum
// <m>%" in the primary colour when the share is at least the minimum, else in the
// error colour, over a bar 6 high with rounded ends filled to the share (clamped).
class RatioBar : public QWidget {
    Q_OBJECT
public:
    explicit RatioBar(QWidget *parent = nullptr);
    void setRatios(double own, double minimum);

    QLabel *textLabel() const { return m_text; }
    bool belowMinimum() const { return m_own < m_minimum; }
    double filled() const; // the bar's fill, 0..1

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_text;
    double m_own = 0;
    double m_minimum = 0;
};

class ComposeEditorScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit ComposeEditorScreen(QString documentId, QWidget *parent = nullptr);
    ~ComposeEditorScreen() override;

    const QString &documentId() const { return m_id; }
    const std::optional<TributeDocument> &copy() const { return m_copy; }
    bool isBusy() const { return m_state.isBusy(); }
    platform::ui::GrowingTextEdit *composer() const { return m_composer; }
    QToolButton *addButton() const { return m_add; }
    QToolButton *exportButton() const { return m_export; }
    RatioBar *ratioBar() const { return m_ratio; }

    // Fetches the document (on opening and from "Try again").
    QCoro::Task<bool> load();
    // The user's actions.
    QCoro::Task<void> addWords();
    QCoro::Task<void> deleteSpan(int index);
    QCoro::Task<void> answer(int pendingIndex);
    QCoro::Task<void> accept(int pendingIndex);
    QCoro::Task<void> openingQuestions();
    QCoro::Task<void> askSuggestion();
    QCoro::Task<void> quoteExternal();
    QCoro::Task<void> pickEvidence();
    QCoro::Task<void> stance();
    QCoro::Task<void> exportHtml();

    // An edit of the copy: given the client, the document's id and the copy as it stands
    // when the edit's turn comes, the operation's task.
    using Edit = std::function<QCoro::Task<JsonMap>(IntelApi &, const QString &, const TributeDocument &)>;
    // Runs one edit: busy; the result replaces the copy (its reason shown when the
    // change was held back); a failure is shown and the document fetched again. True
    // when the edit succeeded.
    QCoro::Task<bool> run(Edit edit);
    // Asks the service for passages of the record when the copy holds none yet.
    QCoro::Task<void> chooseEvidenceIfNone();

    // The title of the removal dialog of a span class: "Remove this own words?", ...
    static QString removalTitle(const QString &cls);
    // The texts a one-field dialog gives: the trimmed text, or nothing.
    QCoro::Task<std::optional<QString>> prompt(const QString &title, const QString &hint, bool multiLine = false);

private:
    void rebuild() override;
    void refreshContent() override;
    QWidget *buildContent();

    QString m_id;
    std::optional<TributeDocument> m_copy;

    QProgressBar *m_progress;
    RatioBar *m_ratio;
    QWidget *m_textView;
    QVBoxLayout *m_pending;
    platform::ui::GrowingTextEdit *m_composer;
    QToolButton *m_add;
    QToolButton *m_export;
    QList<QPushButton *> m_chips;
};
