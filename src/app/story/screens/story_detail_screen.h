#pragma once
// One story ("Story"): its title, year, photo or video, the person's recording about
// it, its text, the people and places in it, and whether it is part of the person's
// bequora; the person may correct its title, year and text, switch it in or out of the
// bequora, and remove it.
//
//     co_await platform::ui::push(this, new StoryDetailScreen(story));   // a story of the list
//
// The screen never loads: it starts from the story it is given and afterwards shows
// the story as the service returns it from each change. Every change sends the
// trimmed title (so that switching the story in or out also keeps its title); while
// editing it also sends the text as typed and the year when the Year field reads as a
// whole number (otherwise the stored year stays). Switching sends exactly "title" and
// "include_in_bequora" when not editing. Nothing is kept on the device.
//
// The edit fields are filled from the story the first time they are needed (entering
// edit mode, or the first change sent) and keep their text from then on.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QCheckBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class StoryDetailScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit StoryDetailScreen(QJsonObject story, QWidget *parent = nullptr);
    ~StoryDetailScreen() override;

    static const QString kSwitchTitle;
    static const QString kSwitchSubtitle;
    static const QString kRemoveTitle;
    static const QString kRemoveText;

    // The state.
    const QJsonObject &story() const { return m_story; }
    bool isEditing() const { return m_editing; }
    bool isBusy() const { return m_state.isBusy(); }

    // The app bar: "Edit" (while not editing), "Save" (while editing), and the menu
    // button with its one entry, "Remove story".
    QToolButton *editAction() const { return m_edit; }
    QPushButton *saveAction() const { return m_save; }
    QToolButton *menuAction() const { return m_menuButton; }
    QMenu *menu() const { return m_menu; }
    QAction *removeAction() const { return m_remove; }

    // The edit fields (shown while editing) and the inclusion switch (always shown).
    platform::ui::TextField *titleField() const { return m_title; }
    platform::ui::TextField *yearField() const { return m_year; }
    QPlainTextEdit *textField() const { return m_text; }
    QCheckBox *inclusionSwitch() const { return m_switch; }
    // The story's text while not editing (selectable).
    QTextEdit *storyText() const { return m_storyText; }

    // Turns edit mode on.
    void startEditing();
    // Sends the change; `include` is the inclusion value to send, if any. Completes
    // with true when the service took it; never throws (a failure is shown).
    QCoro::Task<bool> save(std::optional<bool> include = std::nullopt);
    // Asks, then removes the story and closes the screen.
    QCoro::Task<bool> remove();

private:
    void fillFields();
    void openMenu();
    void rebuild();
    QWidget *createContent();
    void refreshContent();
    void rebuildStory();

    QJsonObject m_story;
    bool m_editing = false;
    bool m_fieldsFilled = false;
    ScreenState m_state{this, [this] { rebuild(); }};
    // The story as last drawn, so that its views (and their players) are made again
    // only when it changes.
    std::optional<QJsonObject> m_shownStory;

    QToolButton *m_edit;
    QPushButton *m_save;
    QToolButton *m_menuButton;
    QMenu *m_menu;
    QAction *m_remove;

    QWidget *m_form;
    platform::ui::TextField *m_title;
    platform::ui::TextField *m_year;
    QPlainTextEdit *m_text;
    QWidget *m_view;
    QVBoxLayout *m_viewColumn;
    QTextEdit *m_storyText = nullptr;
    QCheckBox *m_switch;
};
