#pragma once
// Time capsules: the shell's Capsules tab (CapsulesScreen) and the four-step wizard
// that seals one (CreateCapsuleScreen).
//
// CapsulesScreen ("Time Capsules") has two tabs, "My Capsules" and "Received". "My
// Capsules" lists the capsules stored on this device, newest first (title, or
// "Untitled Capsule", then kind and opening: capsules::capsuleSummary), read when the
// screen is made and again when the wizard closes; nothing is received yet, so
// "Received" shows its empty state. "New Capsule" pushes the wizard. The stored list
// holds every capsule's sealed contents, so it is read off the UI thread
// (capsules::storedCapsules): the screen shows the spinner until the first read ended,
// a failed read with "Try again", and a failed read again later in a snack bar over the
// list it shows.
//
// CreateCapsuleScreen ("Create Time Capsule") walks through "Capsule Type", "Add
// Content", "Release Conditions" and "Review & Seal" without checks: a capsule may be
// sealed with an empty title, no contents and no date. "Seal Capsule" shows a dialog
// that no tap outside closes ("Encrypting and sealing..."), seals (capsule_seal.h: the
// contents encrypted under the capsule's own key in the secure store, the record put in
// front of the stored capsules), pauses 2 s, then closes the dialog and the wizard (with
// true) and says "Capsule sealed! The countdown has begun.". When sealing fails the
// dialog closes, the failure is said, and the wizard stays open with everything entered.
// A message typed in "Add Content" but not added joins the contents when the wizard
// reaches the review, so that the review and the seal include it.
//
// The keyboard: a new step starts in its first text field, else on its "Continue" (or
// "Seal Capsule"). Back (the app bar's arrow, Escape, Alt+Left) asks "Discard this
// capsule?" ("Keep editing" / "Discard") while a title, description, message or content
// line is held; with nothing entered it leaves at once.
//
// Photos and videos: a file over the capsule's limits (capsules::refusalOf) is refused
// with the reason before it is read; reading a file and encrypting the contents run on
// a worker thread.

#include "kit/loading_page.h"
#include "kit/screen_state.h"
#include "memories/capsule_seal.h"
#include "memories/records.h"
#include "platform/media/tick_source.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;
class EmptyView;
class ListTile;
class RowList;
namespace platform::ui {
class FloatingButton;
class IconLabel;
class TextField;
} // namespace platform::ui

class CapsulesScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit CapsulesScreen(QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabs; }
    EmptyView *emptyView(int tab) const { return m_empty[tab]; }
    QPushButton *newCapsuleButton() const;
    // The two lists (made: the stored capsules, newest first; received: none yet).
    const QList<Capsule> &made() const { return m_made; }
    const QList<Capsule> &received() const { return m_received; }
    RowList *madeList() const { return m_madeList; }

    // Pushes the wizard; completes when it closed.
    QCoro::Task<void> openWizard();
    // Reads the stored capsules (also what "Try again" runs).
    QCoro::Task<bool> load();

protected:
    void refreshContent() override;

private:
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    QStackedWidget *m_madePage;
    RowList *m_madeList;
    EmptyView *m_empty[2];
    platform::ui::FloatingButton *m_new;
    QList<Capsule> m_made;
    QList<Capsule> m_received;
};

class CreateCapsuleScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit CreateCapsuleScreen(QWidget *parent = nullptr);

    static constexpr int kSteps = 4;
    // The pause after sealing, while the dialog shows.
    static constexpr std::chrono::milliseconds kSealPause{2000};

    // The state.
    int step() const { return m_step; }
    const QString &kind() const { return m_kind; }
    const QString &releaseKind() const { return m_release; }
    std::optional<QDate> releaseDate() const { return m_date; }
    int addWindowDays() const { return m_window; }
    const QList<capsules::ContentEntry> &contents() const { return m_contents; }
    // What "Seal Capsule" would seal now.
    capsules::Draft draft() const;
    // Something entered that leaving would lose: a title, description, message or line;
    // nothing once "Seal Capsule" was pressed (the seal keeps it, also past a close of
    // the window) unless the seal failed.
    bool hasUnsealedWork() const;
    // A date as every date of the application reads (friendlyDate): "Mar 5, 2031".
    static QString dayText(const QDate &date);

    // Moves between steps as "Continue" and "Back" do.
    void goTo(int step);
    void chooseKind(const QString &id);
    void chooseReleaseKind(const QString &id);
    // Adds the message field's text as a line (nothing for an empty field).
    void addMessage();
    void removeLine(int index);
    // The media sheet's four rows (0..3), as tapping the row does.
    QCoro::Task<bool> pickMedia(int row);
    // Opens the media sheet; completes when it closed and its picker (if any) ended.
    QCoro::Task<void> openMediaSheet();
    // Opens the date picker ("Select release date").
    QCoro::Task<void> pickDate();
    // Sets the add window as the slider does (rounded to the nearest step of 5).
    void setAddWindowFromSlider(int value);
    QCoro::Task<bool> sealCapsule();

    // The views.
    QWidget *stepHeader(int step) const { return m_headers[step]; }
    QLabel *stepSubtitle(int step) const { return m_subtitles[step]; }
    QWidget *stepBody(int step) const { return m_bodies[step]; }
    QPushButton *continueButton(int step) const { return m_continue[step]; }
    QPushButton *backButton(int step) const { return m_back[step]; }
    platform::ui::TextField *titleField() const { return m_title; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPlainTextEdit *messageField() const { return m_message; }
    QPushButton *addMessageButton() const { return m_addMessage; }
    QPushButton *mediaButton() const { return m_media; }
    QWidget *dateRow() const { return m_dateRow; }
    QSlider *addWindowSlider() const { return m_slider; }
    QLabel *addWindowLine() const { return m_windowLine; }
    QVBoxLayout *contentLines() const { return m_lines; }
    QLabel *reviewTitle() const { return m_reviewTitle; }
    // The review rows' texts, top to bottom.
    QStringList reviewRows() const;

private:
    QWidget *kindStep();
    QWidget *contentStep();
    QWidget *releaseStep();
    QWidget *reviewStep();
    QWidget *controls(int step);
    void refresh();
    void refreshLines();
    void refreshReview();
    QWidget *sealingDialog();
    QCoro::Task<void> pickRow(QVariant row);

    int m_step = 0;
    QString m_kind = QStringLiteral("personal");
    QString m_release = QStringLiteral("temporal");
    std::optional<QDate> m_date;
    int m_window = 7;
    QList<capsules::ContentEntry> m_contents;

    QWidget *m_headers[kSteps] = {};
    QLabel *m_subtitles[kSteps] = {};
    platform::ui::IconLabel *m_marks[kSteps] = {};
    QLabel *m_numbers[kSteps] = {};
    QWidget *m_bodies[kSteps] = {};
    QPushButton *m_continue[kSteps] = {};
    QPushButton *m_back[kSteps] = {};
    QButtonGroup *m_kinds = nullptr;
    QButtonGroup *m_releases = nullptr;
    platform::ui::TextField *m_title = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QPushButton *m_addMessage = nullptr;
    QPushButton *m_media = nullptr;
    QVBoxLayout *m_lines = nullptr;
    QWidget *m_dateRow = nullptr;
    ListTile *m_dateTile = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_sliderValue = nullptr;
    QLabel *m_windowLine = nullptr;
    QLabel *m_reviewTitle = nullptr;
    QVBoxLayout *m_reviewRows = nullptr;
    ScreenState m_state{this, [] {}};
    // The pause after a seal, while the sealing dialog shows; none before.
    std::unique_ptr<platform::media::TickSource> m_sealPause;
    bool m_sealing = false; // "Seal Capsule" pressed, and the seal not failed
};
