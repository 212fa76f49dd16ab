/*
 * Turns link objects as received into the lines and sublists a screen shows. Each function works
 * from its arguments alone and keeps nothing.
 */
#include "tools/story_links.h"

namespace story_links {

QString storyLabel(const QJsonObject &story) {
    const QString title = textOf(story, QStringLiteral("title"));
    const QString year = asSent(story.value(QStringLiteral("year")));
    // Title "Harvest" with year 1984 gives "Harvest (1984)"; an empty year drops the brackets as
    // well.
    return year.isEmpty() ? title : title + QStringLiteral(" (") + year + QLatin1Char(')');
}

QList<QJsonObject> withStatus(const QList<QJsonObject> &links, const QString &status) {
    QList<QJsonObject> out;
    // The comparison is exact, so a status in other letter case is left out.
    for (const QJsonObject &link : links)
        if (textOf(link, QStringLiteral("status")) == status) out.append(link);
    return out;
}

QString linkedLine(const QJsonObject &link) {
    // toObject yields an empty object for a side that is absent or no object, so the arrow is
    // still written.
    return textOf(link.value(QStringLiteral("a")).toObject(), QStringLiteral("title")) + QStringLiteral(" \u2194 ") +
           textOf(link.value(QStringLiteral("b")).toObject(), QStringLiteral("title"));
}

} // namespace story_links
