#pragma once
// The family tree's people without widgets: the add-member form's choices and the
// record it makes, the tree's grouping by generation, the texts of the GEDCOM notice,
// and the stored family list (LocalStorage, box "family") that the tree, the profile
// editor and the activity page share.
//
// A member added to the tree is appended to the stored list at once, so that it is
// there after a restart and the activity page sees it. The profile editor rewrites the
// member's entry and adds one for a member the list does not hold yet (an older
// installation kept the tree's members in the screen only), so that an edit is never
// lost.
//
// An entry of the stored list, a JSON object: "id", "name", "relationship_type",
// "gender", "birth_date" and "death_date" (yyyy-MM-dd, absent when none),
// "birth_place", "parent_id" and "spouse_id" (absent when none), "generation",
// "created_at" (ISO-8601), and "bio" once the profile editor wrote one. Entries written
// before the tree stored its members hold only some of these; a key that is absent or
// of another type reads as the member's default.

#include "memories/records.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace family_tree {

// "parent", "child", "spouse", "sibling", "grandparent", "grandchild", "aunt/uncle",
// "cousin", "other", in the order the form offers them.
const QStringList &relationships();
// The value with its first letter in upper case ("aunt/uncle" reads "Aunt/uncle").
QString relationshipLabel(const QString &value);
// A chosen day as the form shows it, as every date of the application reads
// (friendlyDate): 5 March 1950 is "Mar 5, 1950".
QString dayText(const QDate &day);

// What the add-member form holds when "Add Member" is pressed.
struct MemberForm {
    QString name; // as typed, not trimmed: blanks are a name
    QString birthPlace;
    QString gender = QStringLiteral("male");
    QString relationship = QStringLiteral("parent");
    QString connectTo; // the id chosen under "Connect to (parent/spouse)"; empty: "None"
    std::optional<QDate> birthDate;
    std::optional<QDate> deathDate;
};
// The new member, made at `now` (its id is `now` in milliseconds since 1970); none when
// the name is empty. The chosen connection becomes the parent of a child and the
// spouse of a spouse, and is ignored for every other relationship.
std::optional<FamilyMember> memberFrom(const MemberForm &form, const QDateTime &now);

// The members' positions grouped by generation, lowest first, each group in the order
// of adding.
QList<QList<int>> generations(const QList<FamilyMember> &members);

// The GEDCOM notice for "Import" or "Export": "Import GEDCOM", and its text.
QString gedcomTitle(const QString &action);
QString gedcomText(const QString &action);

// The stored entry of `member`, added at `added` (see above for its keys).
QJsonObject entryOf(const FamilyMember &member, const QDateTime &added);
// The member of a stored entry; never throws (what cannot be read takes the default).
FamilyMember memberOf(const QJsonObject &entry);
// The members of the stored family list, in its order. Throws when the list cannot be
// read.
QList<FamilyMember> storedMembers();
// Appends `member`'s entry to the stored family list, added now, and completes once it
// is on disk. Throws when the list cannot be read or written; nothing is written then
// (a list that cannot be read is never replaced). This and saveMemberEdit are pending
// writes (LocalStorage::beginWrite): the application that quits meanwhile waits for them.
QCoro::Task<void> addMember(FamilyMember member);

// The profile editor's changes: the Name and Birth Place texts as typed (an empty one
// writes an empty text), and the Bio text only when the person typed in it.
struct MemberEdit {
    QString name;
    QString birthPlace;
    std::optional<QString> bio; // none: the Bio input was left untouched
};

// Writes `edit` for `member` into the stored family list and completes once it is on
// disk: the first entry with the member's "id" gets "name", "birth_place" and, when
// given, "bio" (its other keys, and the other entries, stay as they were); without
// such an entry one is appended ("id", "name", "relationship_type", "birth_place",
// "bio" when given, and "created_at", the time the member was added). Throws when the
// store cannot be read or written; nothing is written then.
QCoro::Task<void> saveMemberEdit(FamilyMember member, MemberEdit edit);

} // namespace family_tree
