#pragma once
// The rows of the family activity page, made from the two local stores each time the
// page is built: the cached memories (rows for family and interview memories and for
// memories that name a stored family member) and the stored family list (a row per
// member). Nothing is kept between builds, so what was saved or deleted elsewhere shows
// the next time.
//
//     const QDateTime now = QDateTime::currentDateTime();
//     for (const auto &item : family_activity::itemsOf(LocalStorage::getMemories().toArray(),
//                                                      LocalStorage::getFamilyMembers(), now))
//         show(item.title, item.detail, family_activity::timeAgo(item.time, now));

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace family_activity {

// What a row stands for; the page gives each its icon and colour.
enum class Kind {
    mention,      // "Mentioned <name> in a memory"
    familyMemory, // "Added a family memory" (tag "family")
    interview,    // "Completed a guided interview" (tag "interview")
    member,       // "Added <name> to family tree"
};

struct Item {
    Kind kind = Kind::member;
    QString title;
    QString detail; // may be empty
    QDateTime time;
};

// A memory's text on its row: up to 80 UTF-16 code units as it is, a longer one cut to
// its first 77 followed by "...".
QString snippet(const QString &content);

// Every row, newest first; rows of the same time keep the order they were made in
// (per memory its mention, then its tag row; the members after the memories). A
// "created_at" that is absent or not ISO-8601 dates its row `now`.
QList<Item> itemsOf(const QJsonArray &memories, const QJsonArray &family, const QDateTime &now);

// The time since `time`, in whole units: "Just now" under a minute (also for a time
// after `now`), "5m ago", "2h ago", "30d ago", and from 31 days on the date itself
// ("Mar 5, 2026").
QString timeAgo(const QDateTime &time, const QDateTime &now);

} // namespace family_activity
