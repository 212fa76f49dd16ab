#pragma once
// Reading the service's JSON records. The service may leave a member out, send null or
// send a value of another type than expected; every reader here gives its fallback then
// and never throws, so that a screen shows what it can of a record.
//
//     const QString title = textOf(message, QStringLiteral("title"));        // "" when absent
//     const QString kind = textOr(message, QStringLiteral("kind"), QStringLiteral("letter"));
//     const qint64 count = wholeOr(chapter, QStringLiteral("story_count"), 0);
//     const bool on = boolOr(message, QStringLiteral("require_release"), true);
//     const QString shown = friendlyDate(entry.value(QStringLiteral("delivered_at")));  // "Jan 5, 2025"
//
// Only the screens' own reading of records lives here; the web clients check replies
// themselves.

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The text under `key`; empty when absent or not a text.
QString textOf(const QJsonObject &record, const QString &key);
// The text under `key`, or `fallback` when it is absent, null or not a text.
QString textOr(const QJsonObject &record, const QString &key, const QString &fallback);
// The text under `key`, or none when it is absent, null or not a text.
std::optional<QString> optionalTextOf(const QJsonObject &record, const QString &key);
// The whole number under `key` (a fraction is cut off), or `fallback` when it is absent
// or not a number.
qint64 wholeOr(const QJsonObject &record, const QString &key, qint64 fallback);
// The truth value under `key`, or `fallback` when it is absent or not true or false.
bool boolOr(const QJsonObject &record, const QString &key, bool fallback);
// The records of a list; members that are not records are skipped, and a value that is
// not a list gives none.
QList<QJsonObject> objectsOf(const QJsonValue &list);

// A value of the service as it comes: a text as it is, anything else as JSON writes it
// (2 gives "2"); absent or null gives empty text.
QString asSent(const QJsonValue &value);
// An identifier (or a year) that the service sends as a text or a number, as text: a
// whole number as its digits ("1952"; a number that is not whole gives "0"); anything
// else gives empty text.
QString idText(const QJsonValue &value);

// An ISO-8601 date or date-time ("2025-01-05", "2025-01-05T23:10:00.123456Z",
// "2025-01-05 10:00+02:00", ...) as a short date in the device's local time, in US
// English: "Jan 5, 2025". A text without offset is read as local time. Null, empty or
// unparsable text gives empty text; so does a JSON value that is not a text.
QString friendlyDate(const QString &iso);
QString friendlyDate(const QJsonValue &iso);
// An ISO-8601 date or date-time as a calendar day: a bare date as it is; a date-time
// with "Z" or an offset as its day in UTC, one without as written. Anything that does
// not parse, and a value that is not a text, is no date.
std::optional<QDate> calendarDayOf(const QJsonValue &value);
