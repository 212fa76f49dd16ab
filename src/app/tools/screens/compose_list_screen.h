#pragma once
// "Eulogy & tribute builder": the person's tribute documents (eulogies, tributes,
// family-history chapters, talks, replies) and the place where a new one is started.
// One card per document in the order received: its title, and "<kind> · <n>% own words
// · <date>"; a tap opens the editor, and the list loads again when the editor closes.
// With no documents an empty view invites the first one.
//
// "New" opens the "New document" dialog (kind, title, the minimum share of own words
// from 30 % to 100 % in steps of 5 %, 70 % at first). "Start" with a title sends
// {"kind", "title" (trimmed), "min_own_ratio"} and opens the editor on the new
// document; a blank title, "Cancel" or a dismissed dialog sends nothing. A failed
// creation shows its text in a snack bar and leaves the list as it was; a creation
// answered after the screen closed opens nothing.

#include "kit/loading_page.h"
#include "platform/ui/dialogs.h"
#include "tools/tribute_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class RowList;
namespace platform::ui {
class TextField;
} // namespace platform::ui

// The "New document" dialog. "Start" closes it with its request body (a QVariantMap of
// "kind", "title" as typed, "min_own_ratio"), "Cancel" with nothing.
class NewDocumentDialog : public platform::ui::AlertDialog {
    Q_OBJECT
public:
    explicit NewDocumentDialog(QWidget *parent = nullptr);

    QComboBox *kindBox() const { return m_kind; }
    platform::ui::TextField *titleField() const { return m_title; }
    QSlider *ratioSlider() const { return m_ratio; }
    QLabel *ratioText() const { return m_ratioText; }
    // The slider's value as a ratio (0.3 to 1.0).
    double ratio() const;

private:
    void showRatio();

    QComboBox *m_kind;
    platform::ui::TextField *m_title;
    QSlider *m_ratio;
    QLabel *m_ratioText;
};

class ComposeListScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit ComposeListScreen(QWidget *parent = nullptr);
    ~ComposeListScreen() override;

    const QList<DocumentSummary> &documents() const { return m_documents; }
    QPushButton *newButton() const { return m_new; }
    RowList *rows() const { return m_rows; }

    // Loads the list (on opening, from "Try again", after the editor closes).
    QCoro::Task<bool> load();
    // The "New document" dialog and the creation.
    QCoro::Task<void> create();
    // Opens the editor on a document, then loads the list again.
    QCoro::Task<void> openEditor(QString id);

private:
    void refreshContent() override;

    QList<DocumentSummary> m_documents;
    QWidget *m_empty;
    QWidget *m_listView;
    RowList *m_rows;
    QPushButton *m_new;
};
