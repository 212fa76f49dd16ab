#pragma once
// Story links: pairs of the person's stories that the service thinks belong together,
// "suggested" (waiting for the person to confirm or reject) or "confirmed" (linked).
// Links of any other status are not shown.

#include "core/json_read.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace story_links {

// A story of a pair as a card shows it: its title, followed by " (<year>)" when it has
// a year (a number or a text, as sent).
QString storyLabel(const QJsonObject &story);
// The links of one status, in the order received.
QList<QJsonObject> withStatus(const QList<QJsonObject> &links, const QString &status);
// A confirmed pair's line: "<a's title> ↔ <b's title>".
QString linkedLine(const QJsonObject &link);

} // namespace story_links
