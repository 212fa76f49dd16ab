/*
 * Builds the rows of family activity from stored JSON and words their age. itemsOf turns the
 * memories and then the family list into one list of rows, dates each through timeOf and sorts at
 * the end; timeAgo later words the time of a row. Both take the current time from the caller, and
 * passing the same value to both makes a row without a readable date show "Just now".
 */
#include "memories/family_activity.h"

#include "core/json_read.h"

#include <QJsonObject>
#include <QLocale>

#include <algorithm>

namespace family_activity {

namespace {

// These are milliseconds in 64 bits: 31 * kDay is 2,678,400,000, which does not fit a signed
// 32-bit int.
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// The ISO-8601 "created_at" of a stored entry, or `now`.
QDateTime timeOf(const QJsonObject &entry, const QDateTime &now) {
    const QJsonValue value = entry.value(QStringLiteral("created_at"));
    if (!value.isString()) return now;
    const QDateTime t = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
    return t.isValid() ? t : now;
}

QStringList tagsOf(const QJsonObject &memory) {
    QStringList tags;
    // A "tags" value that is not an array reads as an empty one, and elements that are not strings
    // are dropped.
    for (const QJsonValue &tag : memory.value(QStringLiteral("tags")).toArray())
        if (tag.isString()) tags << tag.toString();
    return tags;
}

} // namespace

QString snippet(const QString &content) {
    if (content.size() <= 80) return content;
    return content.left(77) + QStringLiteral("...");
}

QList<Item> itemsOf(const QJsonArray &memories, const QJsonArray &family, const QDateTime &now) {
    const QList<QJsonObject> members = objectsOf(family);
    QList<Item> items;
    for (const QJsonObject &memory : objectsOf(memories)) {
        const QString content = textOf(memory, QStringLiteral("content_text"));
        const QString lowered = content.toLower();
        const QDateTime time = timeOf(memory, now);
        for (const QJsonObject &member : members) {
            const QString name = textOf(member, QStringLiteral("name"));
            // An empty name has to be skipped: every text contains the empty string, so it would
            // take the memory's only mention row.
            if (name.isEmpty() || !lowered.contains(name.toLower())) continue;
            items << Item{Kind::mention, QStringLiteral("Mentioned ") + name + QStringLiteral(" in a memory"),
                          snippet(content), time};
            break; // one mention row per memory: the first member named
        }
        // The interview tag wins over the family tag, so a memory makes at most two rows, a
        // mention and one of these.
        const QStringList tags = tagsOf(memory);
        if (tags.contains(QStringLiteral("interview")))
            items << Item{Kind::interview, QStringLiteral("Completed a guided interview"), snippet(content), time};
        else if (tags.contains(QStringLiteral("family")))
            items << Item{Kind::familyMemory, QStringLiteral("Added a family memory"), snippet(content), time};
    }
    for (const QJsonObject &member : members)
        items << Item{Kind::member,
                      QStringLiteral("Added ") + asSent(member.value(QStringLiteral("name"))) +
                          QStringLiteral(" to family tree"),
                      textOf(member, QStringLiteral("relationship_type")), timeOf(member, now)};
    // Milliseconds since the epoch order the rows by instant, even when their times carry
    // different offsets. The comparison must stay strict, as a sort needs equal times to compare
    // false both ways.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.time.toMSecsSinceEpoch() > b.time.toMSecsSinceEpoch();
    });
    return items;
}

QString timeAgo(const QDateTime &time, const QDateTime &now) {
    const qint64 elapsed = time.msecsTo(now);
    // The local date is taken so that a time stored in UTC shows the user's own calendar day.
    if (elapsed >= 31 * kDay)
        return QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(time.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
    if (elapsed >= kDay) return QString::number(elapsed / kDay) + QStringLiteral("d ago");
    if (elapsed >= kHour) return QString::number(elapsed / kHour) + QStringLiteral("h ago");
    // Negative differences end here too. The divisions drop the remainder, so 90 minutes has
    // already left above as "1h ago".
    if (elapsed < kMinute) return QStringLiteral("Just now");
    return QString::number(elapsed / kMinute) + QStringLiteral("m ago");
}

} // namespace family_activity
