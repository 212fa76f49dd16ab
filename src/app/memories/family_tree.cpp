/*
 * Makes, groups, reads and writes the people of the family tree. memberFrom turns a filled form
 * into a member, and entryOf and memberOf translate between a member and its stored JSON entry.
 * addMember and saveMemberEdit each load the whole stored list, change one entry and save the
 * whole list again. They work on the raw entries instead of going through memberOf, so keys that a
 * member does not hold, such as "bio", survive a save.
 */
#include "memories/family_tree.h"

#include "core/json_read.h"
#include "core/local_storage.h"
#include "memories/memory.h"

#include <QJsonArray>

#include <map>

namespace family_tree {

// memberFrom compares against "child" and "spouse" from this list, and the chosen value is stored
// as "relationship_type". Changing a text here therefore also affects that comparison and the
// entries already stored.
const QStringList &relationships() {
    static const QStringList values{
        QStringLiteral("parent"),     QStringLiteral("child"),       QStringLiteral("spouse"),
        QStringLiteral("sibling"),    QStringLiteral("grandparent"), QStringLiteral("grandchild"),
        QStringLiteral("aunt/uncle"), QStringLiteral("cousin"),      QStringLiteral("other")};
    return values;
}

QString relationshipLabel(const QString &value) {
    if (value.isEmpty()) return value;
    return value.left(1).toUpper() + value.mid(1);
}

QString dayText(const QDate &day) { return friendlyDate(day.toString(Qt::ISODate)); }

std::optional<FamilyMember> memberFrom(const MemberForm &form, const QDateTime &now) {
    if (form.name.isEmpty()) return std::nullopt;
    FamilyMember member;
    // The id doubles as the time of adding: saveMemberEdit reads it back as milliseconds when it
    // has to create the entry.
    member.id = QString::number(now.toMSecsSinceEpoch());
    member.name = form.name;
    member.birthDate = form.birthDate;
    member.deathDate = form.deathDate;
    member.birthPlace = form.birthPlace;
    member.relationship = form.relationship;
    member.gender = form.gender;
    if (form.relationship == QStringLiteral("child")) member.parentId = form.connectTo;
    if (form.relationship == QStringLiteral("spouse")) member.spouseId = form.connectTo;
    member.generation = 0;
    return member;
}

// The result holds positions in `members`, not copies, so it is valid only for that same list.
// Members of generations 1, 0, 1 give {1} for generation 0 and then {0, 2} for generation 1. A
// generation without members gets no group.
QList<QList<int>> generations(const QList<FamilyMember> &members) {
    // std::map iterates in ascending key order, which is what puts the lowest generation first.
    std::map<int, QList<int>> byGeneration;
    for (int i = 0; i < members.size(); ++i) byGeneration[members.at(i).generation].append(i);
    QList<QList<int>> out;
    for (auto &[generation, group] : byGeneration) out.append(std::move(group));
    return out;
}

QString gedcomTitle(const QString &action) { return action + QStringLiteral(" GEDCOM"); }

QString gedcomText(const QString &action) {
    const QString lower = action.toLower();
    return QStringLiteral("GEDCOM ") + lower + QStringLiteral(" is coming soon! This feature will allow you to ") +
           lower + QStringLiteral(" your family tree data in the standard genealogy format.");
}

namespace {

QString textAt(const QJsonObject &entry, const QString &key) {
    const QJsonValue v = entry.value(key);
    return v.isString() ? v.toString() : QString();
}

// An absent key reads as an empty text, which is no valid date and so gives none, as does an
// impossible day such as 2001-02-30.
std::optional<QDate> dateAt(const QJsonObject &entry, const QString &key) {
    const QDate day = QDate::fromString(textAt(entry, key), Qt::ISODate);
    if (!day.isValid()) return std::nullopt;
    return day;
}

} // namespace

QJsonObject entryOf(const FamilyMember &member, const QDateTime &added) {
    QJsonObject entry;
    entry.insert(QStringLiteral("id"), member.id);
    entry.insert(QStringLiteral("name"), member.name);
    entry.insert(QStringLiteral("relationship_type"), member.relationship);
    entry.insert(QStringLiteral("gender"), member.gender);
    // A missing date or connection leaves its key out, and memberOf reads the absent key back as
    // none, so both survive the round trip.
    if (member.birthDate) entry.insert(QStringLiteral("birth_date"), member.birthDate->toString(Qt::ISODate));
    if (member.deathDate) entry.insert(QStringLiteral("death_date"), member.deathDate->toString(Qt::ISODate));
    entry.insert(QStringLiteral("birth_place"), member.birthPlace);
    if (!member.parentId.isEmpty()) entry.insert(QStringLiteral("parent_id"), member.parentId);
    if (!member.spouseId.isEmpty()) entry.insert(QStringLiteral("spouse_id"), member.spouseId);
    entry.insert(QStringLiteral("generation"), member.generation);
    entry.insert(QStringLiteral("created_at"), memoryTimeText(added));
    return entry;
}

FamilyMember memberOf(const QJsonObject &entry) {
    FamilyMember member;
    member.id = idText(entry.value(QStringLiteral("id")));
    member.name = textAt(entry, QStringLiteral("name"));
    member.birthDate = dateAt(entry, QStringLiteral("birth_date"));
    member.deathDate = dateAt(entry, QStringLiteral("death_date"));
    member.birthPlace = textAt(entry, QStringLiteral("birth_place"));
    const QString relationship = textAt(entry, QStringLiteral("relationship_type"));
    // Only a non-empty text replaces the value FamilyMember starts with, so an older entry without
    // the key keeps that default. The gender below follows the same rule.
    if (!relationship.isEmpty()) member.relationship = relationship;
    const QString gender = textAt(entry, QStringLiteral("gender"));
    if (!gender.isEmpty()) member.gender = gender;
    member.parentId = idText(entry.value(QStringLiteral("parent_id")));
    member.spouseId = idText(entry.value(QStringLiteral("spouse_id")));
    const QJsonValue generation = entry.value(QStringLiteral("generation"));
    // JSON numbers are held as doubles, hence the type test. A number with a fraction makes
    // toInt() return 0.
    if (generation.isDouble()) member.generation = generation.toInt();
    return member;
}

QList<FamilyMember> storedMembers() {
    QList<FamilyMember> out;
    // An entry that is not an object reads as an empty one and becomes a member of defaults, so
    // the result has as many members as the list has entries.
    for (const QJsonValue &entry : LocalStorage::getFamilyMembers()) out << memberOf(entry.toObject());
    return out;
}

// The member is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle once the caller moves on during the wait.
QCoro::Task<void> addMember(FamilyMember member) {
    // The guard needs a name: as a local it lives until the coroutine ends, past the co_await,
    // while a temporary would be gone before the save.
    const LocalStorage::PendingWrite pending = LocalStorage::beginWrite();
    QJsonArray stored = LocalStorage::getFamilyMembers();
    stored.append(entryOf(member, QDateTime::currentDateTime()));
    co_await LocalStorage::saveFamilyMembers(std::move(stored));
}

QCoro::Task<void> saveMemberEdit(FamilyMember member, MemberEdit edit) {
    const LocalStorage::PendingWrite pending = LocalStorage::beginWrite();
    QJsonArray stored = LocalStorage::getFamilyMembers();
    qsizetype found = -1;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // An id kept as a number matches its digits.
        if (idText(stored.at(i).toObject().value(QStringLiteral("id"))) == member.id) {
            found = i;
            break;
        }
    }
    QJsonObject entry;
    if (found >= 0) {
        // Starting from the stored entry keeps the keys this edit does not touch, including the
        // original "created_at".
        entry = stored.at(found).toObject();
    } else {
        // A member of the tree that was never stored: it joins the list as it stands.
        bool whole = false;
        // An id made by memberFrom gives back its time of adding. An id that is not a whole number
        // leaves `whole` false, and the current time is used.
        const qint64 addedMs = member.id.toLongLong(&whole);
        const QDateTime added = whole ? QDateTime::fromMSecsSinceEpoch(addedMs) : QDateTime::currentDateTime();
        entry.insert(QStringLiteral("id"), member.id);
        entry.insert(QStringLiteral("relationship_type"), member.relationship);
        entry.insert(QStringLiteral("created_at"), memoryTimeText(added));
    }
    entry.insert(QStringLiteral("name"), edit.name);
    entry.insert(QStringLiteral("birth_place"), edit.birthPlace);
    // No bio leaves a stored one as it is, while a bio that is present but empty overwrites it
    // with an empty text.
    if (edit.bio) entry.insert(QStringLiteral("bio"), *edit.bio);
    // `entry` is a copy, so it must be put back; replacing at `found` keeps the member's place in
    // the list.
    if (found >= 0) stored.replace(found, entry);
    else stored.append(entry);
    co_await LocalStorage::saveFamilyMembers(std::move(stored));
}

} // namespace family_tree
