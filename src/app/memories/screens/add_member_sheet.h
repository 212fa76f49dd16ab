#pragma once
// AddMemberSheet ("Add Family Member"): the family tree's form for one person, shown
// as a bottom sheet. It starts from its defaults every time (empty inputs, "Male",
// "Parent", no dates, "None"); "Add Member" makes the record (family_tree::memberFrom),
// hands it to `onAdded` and closes the sheet. An empty Full Name does nothing (blanks
// are a name). "Connect to (parent/spouse)" is offered once the tree has members; the
// chosen one becomes the parent of a child or the spouse of a spouse. Closing the sheet
// any other way adds nothing; with a name or place typed, Escape or a tap beside the
// sheet first asks "Discard this family member?" ("Keep editing" / "Discard").
//
// "Add Member" stays in view under the form, which scrolls above it in a short window.
// Enter that no control takes (in a text field, on a drop-down) presses it, as in a
// dialog.

#include "kit/screen_state.h"
#include "memories/family_tree.h"
#include "memories/records.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class ListTile;
class QComboBox;

class QScrollArea;

namespace platform::ui {
class BusyButton;
class SegmentedButton;
class TextField;
} // namespace platform::ui

class AddMemberSheet : public QWidget {
    Q_OBJECT
public:
    AddMemberSheet(QList<FamilyMember> existing, std::function<void(const FamilyMember &)> onAdded,
                   QWidget *parent = nullptr);

    // What the form holds now.
    family_tree::MemberForm form() const;

    platform::ui::TextField *nameField() const { return m_name; }
    platform::ui::TextField *placeField() const { return m_place; }
    platform::ui::SegmentedButton *genderChoice() const { return m_gender; }
    QComboBox *relationshipChoice() const { return m_relationship; }
    QComboBox *connectChoice() const { return m_connect; } // null on the first add
    ListTile *birthDateRow() const { return m_birthRow; }
    ListTile *deathDateRow() const { return m_deathRow; }

    // "Add Member": see above.
    void submit();
    // The date rows: a picker from 1 January 1800 to today; cancelling keeps the choice.
    QCoro::Task<bool> pickBirthDate();
    QCoro::Task<bool> pickDeathDate();

    // Tall enough for the whole form and its action (the navigator gives no more than
    // the window).
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *dateRow(const QString &icon, const QString &text, ListTile *&tile);

    QList<FamilyMember> m_existing;
    std::function<void(const FamilyMember &)> m_onAdded;
    platform::ui::TextField *m_name = nullptr;
    platform::ui::TextField *m_place = nullptr;
    platform::ui::SegmentedButton *m_gender = nullptr;
    QComboBox *m_relationship = nullptr;
    QComboBox *m_connect = nullptr;
    QScrollArea *m_form = nullptr;
    platform::ui::BusyButton *m_add = nullptr;
    ListTile *m_birthRow = nullptr;
    ListTile *m_deathRow = nullptr;
    std::optional<QDate> m_birthDate;
    std::optional<QDate> m_deathDate;
    ScreenState m_state{this, [] {}};
};
