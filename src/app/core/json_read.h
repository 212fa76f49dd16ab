#pragma once
// Reading JSON records: the service's replies, the device's documents and the records
// kept in the local store, for screens, clients and device code alike. Two rules:
//
//  - Lenient readers, for what a screen shows: the service may leave a member out, send
//    null or send a value of another type than expected; these give their fallback
//    then and never throw, so that a screen shows what it can of a record.
//  - Strict readers, for what the reader cannot do without (an id to send back, a key
//    to check a signature with, a member of a stored record): each throws FormatError
//    naming the record and the member when it is absent or of another kind.
//
//     const QString title = textOf(message, QStringLiteral("title"));        // "" when absent
//     const QString kind = textOr(message, QStringLiteral("kind"), QStringLiteral("letter"));
//     const qint64 count = wholeOr(chapter, QStringLiteral("story_count"), 0);
//     const bool on = boolOr(message, QStringLiteral("require_release"), true);
//     const QString shown = friendlyDate(entry.value(QStringLiteral("delivered_at")));  // "Jan 5, 2025"
//     const QString id = requiredText(keyset, QStringLiteral("id"), QStringLiteral("The key set"));
//
// Ordered records: a reply or record whose member order means something (the service
// lists them in the order they are shown, or a record is kept in an order of its own)
// is read as a JsonBody (platform/http/json_body.h; WebClient::orderedMap for a reply).
// One way to read it: walk its members in order with members(), take a member that is
// an object with orderedObjectOf (ordered in turn), and read a single member with the
// readers above on toObject(), where order plays no part:
//
//     const JsonBody channels = orderedObjectOf(orderedObjectOf(report, QStringLiteral("current")),
//                                               QStringLiteral("channels"));
//     for (const auto &[key, channel] : channels.members())
//         show(key, orderedObjectOf(channel).toObject().value(QStringLiteral("score")).toDouble());
//
// A record type of its own (a memory, a connection) reads and writes its JSON form with
// a static fromJson and a toJson built on these readers; recordsFromJson and
// recordsToJson carry whole lists.
//
// The strict readers are defined here, inline: the key primitives, which link Qt Core
// and OpenSSL only, read their documents with them too. For the same reason the ordered
// record is only declared here: a caller of its readers includes
// platform/http/json_body.h.

#include "core/failures.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// The text under `key`; empty when absent or not a text.
QString textOf(const QJsonObject &record, const QString &key);
// The text under `key`, or `fallback` when it is absent, null or not a text.
QString textOr(const QJsonObject &record, const QString &key, const QString &fallback);
// The text under `key`, or none when it is absent, null or not a text.
inline std::optional<QString> optionalTextOf(const QJsonObject &record, const QString &key) {
    const QJsonValue v = record.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}
// The whole number under `key` (a fraction is cut off), or `fallback` when it is absent
// or not a number.
qint64 wholeOr(const QJsonObject &record, const QString &key, qint64 fallback);
// The truth value under `key`, or `fallback` when it is absent or not true or false.
bool boolOr(const QJsonObject &record, const QString &key, bool fallback);
// True only for the JSON value true (boolOr with false).
inline bool isTrue(const QJsonObject &record, const QString &key) { return boolOr(record, key, false); }
// The records of a list; members that are not records are skipped, and a value that is
// not a list gives none.
QList<QJsonObject> objectsOf(const QJsonValue &list);

namespace platform::http {
class JsonBody;
class JsonBodyList;
class JsonBodyValue;
} // namespace platform::http
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

// A value as an ordered record: a JsonBody as it is, a Qt object in its own (sorted)
// order; empty for any other value.
JsonBody orderedObjectOf(const JsonBodyValue &value);
// The member `key` of an ordered record as an ordered record; empty when it is absent or
// not an object.
JsonBody orderedObjectOf(const JsonBody &record, const QString &key);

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

// ---------------------------------------------------------------------------
// Strict readers. `what` names the record in the reader's words ("The key set"); the
// failure reads "<what> has no text \"<key>\"." (or number, object, list).

namespace json_read_detail {
[[noreturn]] inline void missing(const QString &what, const char *kind, const QString &key) {
    throw FormatError(QStringLiteral("%1 has no %2 \"%3\".").arg(what, QLatin1String(kind), key));
}
} // namespace json_read_detail

// Whether requiredText takes an empty text.
enum class EmptyText { Allowed, Refused };

// The text under `key`; FormatError when it is absent or not a text (or, with
// EmptyText::Refused, empty).
inline QString requiredText(const QJsonObject &record, const QString &key, const QString &what,
                            EmptyText empty = EmptyText::Allowed) {
    const QJsonValue v = record.value(key);
    if (!v.isString() || (empty == EmptyText::Refused && v.toString().isEmpty()))
        json_read_detail::missing(what, "text", key);
    return v.toString();
}

// The text under `key`, or none when it is absent or null; FormatError for a value of
// another kind.
inline std::optional<QString> nullableText(const QJsonObject &record, const QString &key, const QString &what) {
    const QJsonValue v = record.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) json_read_detail::missing(what, "text", key);
    return v.toString();
}

// The integer under `key`, as JSON writes integers (no fraction, no exponent);
// FormatError for anything else.
inline qint64 requiredInteger(const QJsonObject &record, const QString &key, const QString &what) {
    const QJsonValue v = record.value(key);
    if (!v.isDouble() || v.toVariant().typeId() != QMetaType::LongLong) json_read_detail::missing(what, "integer", key);
    return v.toInteger();
}

inline QJsonObject requiredObject(const QJsonObject &record, const QString &key, const QString &what) {
    const QJsonValue v = record.value(key);
    if (!v.isObject()) json_read_detail::missing(what, "object", key);
    return v.toObject();
}

inline QJsonArray requiredList(const QJsonObject &record, const QString &key, const QString &what) {
    const QJsonValue v = record.value(key);
    if (!v.isArray()) json_read_detail::missing(what, "list", key);
    return v.toArray();
}

// ---------------------------------------------------------------------------
// Records of a type of their own: T::fromJson(const QJsonObject &) and
// T::toJson() const.

// The entries of a list as records; an entry that is not an object reads as an empty one
// (and so as the record's defaults, or its reading's failure).
template <typename T>
QList<T> recordsFromJson(const QJsonValue &list) {
    QList<T> out;
    const QJsonArray entries = list.toArray();
    out.reserve(entries.size());
    for (const QJsonValue &entry : entries) out.append(T::fromJson(entry.toObject()));
    return out;
}

template <typename T>
QJsonArray recordsToJson(const QList<T> &records) {
    QJsonArray out;
    for (const T &record : records) out.append(record.toJson());
    return out;
}
