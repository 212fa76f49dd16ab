#pragma once
// The journal: the person's private diary, answered by a gentle guide that the service
// plays. Nothing is kept on the device.
//
//  - JournalScreen ("Journal"), a tab of both shells: a composer for a new entry (an
//    optional mood, and whether the entry feeds the bequora) over the entries in the
//    service's order. Posting an entry opens it at once, so that the guide's first
//    reflection can be read; the list reloads whenever an entry screen closes. The
//    composer's feed switch starts from the profile's "journal_feeds_bequora", learned
//    once (a choice made before the profile answered stays). Only the first load
//    shows a spinner; a failed load (of the entries or of the profile) shows "Try
//    again" in place of everything, the composer included. "Today's prompt" opens the
//    memories product's prompt screen.
//  - JournalEntryScreen: one entry with its thread of guide and owner turns; the
//    person continues the thread, switches whether the entry feeds the bequora, keeps
//    it as a story, or deletes it (at once, then the screen closes). Each entry the
//    service returns replaces the one shown. One action at a time.

#include "kit/loading_page.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

class QCheckBox;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class BusyButton;
class GrowingTextEdit;
class RefreshArea;
} // namespace platform::ui

class JournalScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit JournalScreen(QWidget *parent = nullptr);
    ~JournalScreen() override;

    // The state.
    const QList<QJsonObject> &entries() const { return m_entries; }
    bool isPosting() const { return m_state.isBusy(); }
    std::optional<int> mood() const { return m_mood; }
    std::optional<bool> feeds() const { return m_feeds; }

    platform::ui::GrowingTextEdit *composer() const { return m_composer; }
    QCheckBox *feedsSwitch() const { return m_feedsSwitch; }
    platform::ui::BusyButton *writeButton() const { return m_write; }
    QToolButton *moodButton(int mood) const { return m_moodButtons.value(mood - 1); }

    // Loads the entries (and, while the feed choice is unset, the profile); when
    // created, from "Try again", on refresh and when an entry screen closes. Never
    // throws.
    QCoro::Task<bool> load();
    // Posts the composer's text (trimmed; nothing when blank) and opens the new entry.
    QCoro::Task<bool> post();
    // Opens `entry`, then reloads once it closes.
    QCoro::Task<void> openEntry(QJsonObject entry);

private:
    void chooseMood(int mood);
    QWidget *createContent();
    QWidget *buildComposer(QWidget *parent);
    void refreshContent() override;

    QList<QJsonObject> m_entries;
    std::optional<int> m_mood;
    std::optional<bool> m_feeds;

    platform::ui::RefreshArea *m_refresh;
    platform::ui::GrowingTextEdit *m_composer;
    QList<QToolButton *> m_moodButtons;
    platform::ui::BusyButton *m_write;
    QCheckBox *m_feedsSwitch;
    QVBoxLayout *m_list;
};

class JournalEntryScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit JournalEntryScreen(const QJsonObject &entry, QWidget *parent = nullptr);
    ~JournalEntryScreen() override;

    const QJsonObject &entry() const { return m_e; }
    bool isBusy() const { return m_state.isBusy(); }
    platform::ui::GrowingTextEdit *replyField() const { return m_reply; }
    QToolButton *sendButton() const { return m_send; }
    QCheckBox *feedsSwitch() const { return m_feedsSwitch; }
    // The app bar's menu: "Keep as Bequora story", "Delete entry".
    QMenu *menu() const { return m_menu; }

    // Sends the reply field's text (trimmed; a blank one sends nothing).
    QCoro::Task<bool> send();
    QCoro::Task<bool> setFeeds(bool feeds);
    // Deletes the entry at once and closes the screen.
    QCoro::Task<bool> remove();
    // Asks for a title, then keeps the entry as a story under it.
    QCoro::Task<void> keepAsStory();

    static const QString kKept; // the confirmation of keepAsStory

private:
    void rebuild();

    QJsonObject m_e;
    ScreenState m_state{this, [this] { rebuild(); }};

    QVBoxLayout *m_thread;
    platform::ui::GrowingTextEdit *m_reply;
    QToolButton *m_send;
    QCheckBox *m_feedsSwitch;
    QLabel *m_feedsSubtitle;
    QWidget *m_progress;
    QMenu *m_menu;
};
