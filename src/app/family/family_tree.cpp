/*
 * Turns JSON records into display texts, filtered lists and yes/no choices. The functions keep no
 * changing state and may be called in any order. List functions copy the matching records in their
 * given order; text functions join fields and, for a year or place, leave out what is absent. The
 * caring choices start as refused and are granted one by one from the person's roles and flags.
 */
#include "family/family_tree.h"

#include "core/json_read.h"

#include <QHash>
#include <QJsonArray>

#include <cmath>

namespace family_tree {

namespace {
const QString kDot = QStringLiteral(" \u00b7 ");
}

bool sharesStories(const QJsonObject &group) {
    return isTrue(group.value(QStringLiteral("my_consent")).toObject(), QStringLiteral("share_stories"));
}

// A missing "members", or one that is no array, reads as an empty array and gives "0 members".
QString membersText(const QJsonObject &group) {
    return QString::number(group.value(QStringLiteral("members")).toArray().size()) + QStringLiteral(" members");
}

// 0.875 gives 87.5 and so 88.
long percentOf(double probability) { return std::lround(probability * 100); }

QString linkTitle(const QJsonObject &link) {
    return textOf(link.value(QStringLiteral("a")).toObject(), QStringLiteral("name")) + QStringLiteral("  \u2194  ") +
           textOf(link.value(QStringLiteral("b")).toObject(), QStringLiteral("name"));
}

// A missing or non-numeric probability reads as 0 and shows as "0% likely".
QString linkSubtitle(const QJsonObject &link) {
    return QString::number(percentOf(link.value(QStringLiteral("probability")).toDouble())) +
           QStringLiteral("% likely") + kDot +
           textOf(link.value(QStringLiteral("a")).toObject(), QStringLiteral("source")) + QStringLiteral(" / ") +
           textOf(link.value(QStringLiteral("b")).toObject(), QStringLiteral("source"));
}

QList<QJsonObject> treePersons(const QList<QJsonObject> &persons) {
    QList<QJsonObject> out;
    for (const QJsonObject &p : persons)
        if (textOf(p, QStringLiteral("source")) == QLatin1String("gedcom")) out << p;
    return out;
}

QString personSubtitle(const QJsonObject &person) {
    // Gathered first and joined last, so that the dot stands only between parts that are present.
    // With neither year nor place the line is just "outside source".
    QStringList parts;
    const QJsonValue year = person.value(QStringLiteral("birth_year"));
    if (!year.isUndefined() && !year.isNull()) parts << QStringLiteral("b. ") + asSent(year);
    const QJsonValue place = person.value(QStringLiteral("birth_place"));
    if (!place.isUndefined() && !place.isNull()) parts << asSent(place);
    parts << QStringLiteral("outside source");
    return parts.join(kDot);
}

Claim claimOf(const QJsonObject &person, const QString &userId) {
    // A link of another type, such as the number 7, still counts as taken and gives SomeoneElse.
    // An empty `userId` matches no link, not even an empty one.
    const QJsonValue linked = person.value(QStringLiteral("linked_user_id"));
    if (linked.isUndefined() || linked.isNull()) return Claim::Open;
    // Any other value is a link; only one to this very user is the user's own.
    if (!userId.isEmpty() && linked.isString() && linked.toString() == userId) return Claim::Mine;
    return Claim::SomeoneElse;
}

QString storyHeading(const QJsonObject &story) {
    QString heading = textOf(story, QStringLiteral("author"));
    const QJsonValue year = story.value(QStringLiteral("year"));
    if (!year.isUndefined() && !year.isNull()) heading += kDot + asSent(year);
    return heading;
}

// The width has to exceed the limit: at 600 the stories stack, at 601 two of them stand side by
// side.
bool sideBySide(int width, qsizetype storyCount) { return width > 600 && storyCount >= 2; }

QList<QJsonObject> openDifferences(const QJsonObject &match) {
    QList<QJsonObject> out;
    for (const QJsonObject &d : objectsOf(match.value(QStringLiteral("differences"))))
        if (textOf(d, QStringLiteral("status")) == QLatin1String("open")) out << d;
    return out;
}

// Filters by exclusion, so a status not known here is still shown; openDifferences does the
// opposite and drops what it does not know.
QList<QJsonObject> shownThemes(const QList<QJsonObject> &themes) {
    QList<QJsonObject> out;
    for (const QJsonObject &t : themes)
        if (textOf(t, QStringLiteral("status")) != QLatin1String("rejected")) out << t;
    return out;
}

QString themeTag(const QJsonObject &theme) {
    if (textOf(theme, QStringLiteral("evidence")) == QLatin1String("actions"))
        return QStringLiteral("shown by what you did");
    return asSent(theme.value(QStringLiteral("kind")));
}

} // namespace family_tree

namespace wellbeing {

QString channelLabel(const QString &key) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("speech"), QStringLiteral("Speech in your interviews")},
        {QStringLiteral("engagement"), QStringLiteral("How often and how much you answer")},
        {QStringLiteral("consistency"), QStringLiteral("Consistency between your stories")},
        {QStringLiteral("exercises"), QStringLiteral("Memory games")},
        {QStringLiteral("gait"), QStringLiteral("Walking")},
    };
    // The second argument is the fallback: an unknown key comes back as its own label.
    return labels.value(key, key);
}

// The limit itself counts as usual: 0.45 is "As usual", 0.44 "Different". A score that is not a
// number fails the comparison and is "Different".
QString channelVerdict(double score) {
    return score >= 0.45 ? QStringLiteral("As usual") : QStringLiteral("Different");
}

CareActions careActionsOf(const QJsonObject &person) {
    // Roles that are no array read as none, and an entry that is no text becomes an empty string,
    // which matches no role.
    QStringList roles;
    for (const QJsonValue &r : person.value(QStringLiteral("roles")).toArray()) roles << r.toString();
    const bool attested = isTrue(person, QStringLiteral("incapacity_attested"));
    CareActions a;
    a.together = roles.contains(QStringLiteral("caregiver")) && isTrue(person, QStringLiteral("reminiscence_active"));
    // The one choice that asks for no role, only for the flag. The two below need their own role
    // and the attestation together: "family_corpus" with the attestation allows adding a memory
    // but not the care wishes.
    a.summary = isTrue(person, QStringLiteral("wellbeing_shared"));
    a.addMemory = roles.contains(QStringLiteral("family_corpus")) && attested;
    a.careWishes = roles.contains(QStringLiteral("care_wishes")) && attested;
    return a;
}

} // namespace wellbeing
