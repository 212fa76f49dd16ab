#pragma once
// The family tree's people without widgets: the add-member form's choices and the
// record it makes, the tree's grouping by generation, the texts of the GEDCOM notice,
// and the profile editor's write to the stored family list.
//
// The tree keeps its members in its own state; the stored family list (LocalStorage,
// box "family") is written only by the profile editor, which adds an entry for a
// member the list does not hold yet, so that an edit is never lost and the activity
// page sees the member from then on.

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
