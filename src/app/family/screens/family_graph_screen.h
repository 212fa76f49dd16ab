#pragma once
// Family groups and their trees.
//
// FamilyGraphScreen ("Family") lists the groups the user belongs to, creates a new one
// ("Family group", always of kind "birth") and opens one group; its app-bar action opens
// ThemesScreen. It reloads after a creation and when a group screen closes.
//
// FamilyGroupScreen shows one group, from the record that was tapped (its name and the
// user's consent at that moment; the record is not fetched again): the consent switch,
// adding a relative from the user's connections, pasting a tree (GEDCOM text, sent
// trimmed and unparsed), the same-person links the service proposes, the story matches
// (only while the user shares their stories; no request otherwise) and the people of
// imported trees. Every action reloads the group's lists when it succeeds; a failure is
// shown in a snack bar and changes nothing (a failed consent change leaves the switch as
// it was). A load reads persons, links and matches one after the other; the first
// failure ends it, and the lists read before it keep their new contents.
//
// Each person's row ends in a text button, the only way to claim them (the row itself
// opens nothing, so a stray click or key on it claims nobody): "This is me" for a
// person nobody is linked to yet, "Linked" for one linked to the user (pressing it
// claims them again and confirms "Linked to you."). A person linked to someone else
// shows "Linked" as a label, not a button: the device never asks to take over somebody
// else's place in a tree.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;
class RowList;
namespace platform::ui {
class FloatingButton;
} // namespace platform::ui

class FamilyGraphScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit FamilyGraphScreen(QWidget *parent = nullptr);
    ~FamilyGraphScreen() override;

    const std::optional<QList<QJsonObject>> &groups() const { return m_groups; }
    RowList *groupList() const { return m_list; }
    platform::ui::FloatingButton *createButton() const { return m_create; }

    QCoro::Task<bool> load();
    // "Family group": asks for a name, creates the group and reloads.
    QCoro::Task<void> create();
    // Opens the group screen of the group at `index`; reloads when it closes.
    void openGroup(int index);
    // Opens ThemesScreen; nothing is reloaded when it closes.
    QCoro::Task<void> openThemes();

private:
    void refreshContent() override;

    std::optional<QList<QJsonObject>> m_groups;
    QWidget *m_stack;
    QWidget *m_empty;
    RowList *m_list;
    platform::ui::FloatingButton *m_create;
};

class FamilyGroupScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit FamilyGroupScreen(QJsonObject group, QWidget *parent = nullptr);
    ~FamilyGroupScreen() override;

    const QList<QJsonObject> &persons() const { return m_persons; }
    const QList<QJsonObject> &links() const { return m_links; }
    const QList<QJsonObject> &matches() const { return m_matches; }
    bool sharesStories() const { return m_shareStories; }

    QCheckBox *consentSwitch() const { return m_consent; }
    // The collapsible list of the people of imported trees: its header and its rows.
    QPushButton *peopleHeader() const { return m_peopleHeader; }
    RowList *peopleList() const { return m_people; }

    QCoro::Task<bool> load();
    QCoro::Task<bool> setConsent(bool share);
    QCoro::Task<void> addMember();
    QCoro::Task<void> importTree();
    QCoro::Task<bool> findSharedStories();
    QCoro::Task<bool> reviewLink(QString linkId, bool confirm);
    // The button of the person of a tree at `index` of the people list.
    QCoro::Task<bool> claim(int index);

private:
    struct Lists;
    void refreshContent() override;
    // Runs a call of the group, then confirms it with `done` (when not empty) and reloads.
    template <typename Call>
    QCoro::Task<bool> runAction(Call call, QString done);

    QJsonObject m_group;
    QString m_gid;
    bool m_shareStories;
    QList<QJsonObject> m_persons;
    QList<QJsonObject> m_links;
    QList<QJsonObject> m_matches;
    QList<QJsonObject> m_treePersons; // the persons of the people list, by row

    QCheckBox *m_consent;
    QPushButton *m_find;
    QVBoxLayout *m_linksColumn;
    QVBoxLayout *m_matchesColumn;
    QPushButton *m_peopleHeader;
    RowList *m_people;
};
