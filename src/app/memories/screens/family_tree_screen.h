#pragma once
// FamilyTreeScreen ("Family Tree"), the Family tab of the memories shell: the people of
// the family, added one by one with AddMemberSheet, shown in a pan-and-zoom area, each
// opening its PersonProfileScreen. The members are those of the stored family list
// (family_tree), in the order of adding: read when the screen is made and again when a
// profile closes, and an added member is stored before it shows (a failed write is
// said and adds nothing). A list that cannot be read is said and never written over. The app bar leads to the family
// vault and to the GEDCOM notices (import and export are not offered yet) and the invite choice ("By Kestrune Code"
// opens the connections screen; a shared link is not offered yet). Without members
// the page shows the onboarding steps instead.
//
// The members are rows of the kit's list (one group per generation, lowest first, 16
// apart), so that a large family costs no widget per person.

#include "kit/screen_state.h"
#include "memories/records.h"
#include "platform/ui/page.h"

#include <QList>
#include <QString>

class QMenu;
class QPushButton;
class QStackedWidget;
class RowList;
struct ListRow;

namespace platform::ui {
class FloatingButton;
class PanZoomArea;
} // namespace platform::ui

class FamilyTreeScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit FamilyTreeScreen(QWidget *parent = nullptr);

    // A person's row: the gender's icon, the name, the years (dateRange), the raw
    // relationship; a member with a death date on the darker surface.
    static ListRow rowOf(const FamilyMember &member, int index);

    const QList<FamilyMember> &members() const { return m_members; }
    RowList *memberList() const { return m_list; }
    platform::ui::PanZoomArea *treeArea() const { return m_area; }
    QWidget *emptyState() const { return m_empty; }
    QMenu *moreMenu() const { return m_menu; }
    // The floating "Add Member".
    QPushButton *addButton() const;

    // The steps behind the buttons, public for the tests and the gallery.
    void showAddMemberSheet();
    void showInviteDialog();
    void showGedcomComingSoonDialog(const QString &action);
    QCoro::Task<bool> addMember(const FamilyMember &member);
    void openMember(int index);

private:
    QWidget *buildEmptyState();
    void reload();
    void refresh();

    QList<FamilyMember> m_members;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_empty = nullptr;
    platform::ui::PanZoomArea *m_area = nullptr;
    RowList *m_list = nullptr;
    QMenu *m_menu = nullptr;
    platform::ui::FloatingButton *m_add = nullptr;
    ScreenState m_state{this, [] {}};
};
