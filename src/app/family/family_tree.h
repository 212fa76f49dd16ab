#pragma once
// What the family tree, story match, theme, wellbeing and caring screens read out of
// the service's records, without widgets: the texts they show and the choices they
// offer. The service holds every record and makes every decision; these only say how
// a record shows and which of the person's actions it allows.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace family_tree {

// True only when the group's "my_consent" is an object whose "share_stories" is true.
bool sharesStories(const QJsonObject &group);
// The member count of a group and " members" (no singular form).
QString membersText(const QJsonObject &group);

// A probability from 0 to 1 as a whole percentage, halves away from zero.
long percentOf(double probability);
// A proposed link: "a  ↔  b" and "87% likely · a's source / b's source".
QString linkTitle(const QJsonObject &link);
QString linkSubtitle(const QJsonObject &link);

// The people of imported trees (source "gedcom"), in the order given.
QList<QJsonObject> treePersons(const QList<QJsonObject> &persons);
// "b. 1901 · Leeds · outside source": the birth year and place only when present.
QString personSubtitle(const QJsonObject &person);

// Who a person of a tree is linked to, as the signed-in user `userId` sees it: nobody
// (anyone may claim the person), the user, or somebody else (not the user's to claim).
enum class Claim { Open, Mine, SomeoneElse };
Claim claimOf(const QJsonObject &person, const QString &userId);

// A story column's heading: the author, then " · " and the year when present.
QString storyHeading(const QJsonObject &story);
// Whether a match card of `width` lays its first two stories side by side: wider than
// 600 and with two stories at least (one story always stacks).
bool sideBySide(int width, qsizetype storyCount);
// The differences of a match whose status is "open", in order.
QList<QJsonObject> openDifferences(const QJsonObject &match);

// The themes shown: all but the "rejected" ones, in order.
QList<QJsonObject> shownThemes(const QList<QJsonObject> &themes);
// A theme's tag: "shown by what you did" for evidence "actions", else its kind.
QString themeTag(const QJsonObject &theme);

} // namespace family_tree

namespace wellbeing {

// The label of a wellbeing channel; a key without one is shown as it is.
QString channelLabel(const QString &key);
// "As usual" for a score of 0.45 or more, else "Different".
QString channelVerdict(double score);

// What the caring screen offers for one person, by their roles and flags (each flag
// counts only when exactly true).
struct CareActions {
    bool together = false;   // "Remember together" and "Who is this?"
    bool summary = false;    // "Wellbeing summary"
    bool addMemory = false;  // "Add a memory"
    bool careWishes = false; // "Care wishes"
};
CareActions careActionsOf(const QJsonObject &person);

} // namespace wellbeing
