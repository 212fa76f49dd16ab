#pragma once
// PersonProfileScreen: one member of the family tree, pushed when a person is tapped
// on the tree. It shows the record it was opened with (name, years, birth place) and
// four section cards: three explain what will gather there, "Relationships" lists the
// member's links. The edit dialog ("Edit Member") writes Name, Birth Place and, when
// typed in, Bio to the member's entry of the stored family list, adding the entry when
// the list holds none yet (family_tree::saveMemberEdit), and says "Member updated" once
// the write is on disk; a failed write keeps the dialog open and says nothing. After a
// save the page, and the next opening of the dialog, show the saved name and birth
// place.

#include "kit/screen_state.h"
#include "memories/records.h"
#include "platform/ui/page.h"

#include <QString>

class QLabel;

class PersonProfileScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit PersonProfileScreen(FamilyMember member, QWidget *parent = nullptr);

    const FamilyMember &member() const { return m_member; }
    // The text of a section's explanation ("Stories & Memories", "Photos & Documents",
    // "Health History"); empty for any other title.
    static QString sectionText(const QString &title, const QString &name);

    // Opened by the app bar's pencil and the cards; public for the tests and the gallery.
    void showEditDialog();
    void showRelationshipsDialog();
    void showSectionInfo(const QString &title);

private:
    QWidget *buildBody();

    FamilyMember m_member;
    ScreenState m_state{this, [] {}};
};
