/*
 * Reads single members out of JSON records leniently: a missing member or one of the wrong type
 * gives a fallback or an empty result instead of an exception. The date functions parse ISO-like
 * text, one into display text in the machine's time zone, the other into a calendar day that does
 * not follow that zone. The last two functions work on JsonBody, which keeps member order.
 */
#include "core/json_read.h"

#include "platform/http/json_body.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

QString textOf(const QJsonObject &record, const QString &key) { return textOr(record, key, QString()); }

QString textOr(const QJsonObject &record, const QString &key, const QString &fallback) {
    const QJsonValue v = record.value(key);
    return v.isString() ? v.toString() : fallback;
}

qint64 wholeOr(const QJsonObject &record, const QString &key, qint64 fallback) {
    const QJsonValue v = record.value(key);
    // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2.
    return v.isDouble() ? qint64(v.toDouble()) : fallback;
}

bool boolOr(const QJsonObject &record, const QString &key, bool fallback) {
    const QJsonValue v = record.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

// Anything but an array gives an empty list, and items that are not objects are skipped, unlike in
// boxjson::readObjectList, which throws for them.
QList<QJsonObject> objectsOf(const QJsonValue &list) {
    QList<QJsonObject> out;
    for (const QJsonValue &v : list.toArray())
        if (v.isObject()) out << v.toObject();
    return out;
}

QString asSent(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isUndefined() || value.isNull()) return {};
    // A QJsonDocument holds only an array or an object at its top, so the value is wrapped in an
    // array and the brackets are cut off again: true becomes [true], then true.
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString idText(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) return QString::number(value.toInteger());
    return QString();
}

QString friendlyDate(const QString &iso) {
    // Date, optional time (with optional fraction) and optional zone, in the extended
    // or basic form: 2025-01-05, 20250105, 2025-01-05T10:00, 2025-01-05 10:00:00.5+02:00,
    // 2025-01-05T10:00:00Z, ...
    static const QRegularExpression pattern(
        QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    if (iso.isEmpty()) return {};
    const auto m = pattern.match(iso.trimmed());
    if (!m.hasMatch()) return {};

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return {};
    int ms = 0;
    // Padding before the cut scales the fraction to milliseconds: "5" becomes "500", and "1239"
    // becomes "123900" and then 123.
    if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0, m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
    if (!time.isValid()) return {};

    QDateTime local;
    const QString zone = m.captured(8).trimmed();
    if (zone.isEmpty()) {
        // Text without a zone is taken as local time, so the day shown is the day written.
        local = QDateTime(date, time, Qt::LocalTime);
    } else {
        int offset = 0; // seconds ahead of UTC
        if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) != 0) {
            const int hours = m.captured(10).toInt();
            const int minutes = m.hasCaptured(11) ? m.captured(11).toInt() : 0;
            if (minutes > 59) return {};
            offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QStringLiteral("-") ? -1 : 1);
        }
        // The offset is subtracted to reach UTC: 10:00+02:00 has offset 7200 and becomes 08:00
        // UTC. Turning that into local time can move the date to a neighbouring day.
        local = QDateTime(date, time, Qt::UTC).addSecs(-offset).toLocalTime();
    }
    if (!local.isValid()) return {};
    // Every date of the application is written in US English ("yMMMd": Jan 5, 2025).
    const QDate shown = local.date();
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(shown, QStringLiteral("MMM d, ")) +
           QString::number(shown.year());
}

QString friendlyDate(const QJsonValue &iso) { return iso.isString() ? friendlyDate(iso.toString()) : QString(); }

std::optional<QDate> calendarDayOf(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString().trimmed();
    // Ten characters are taken as a bare date, which has no time or zone and so is never shifted.
    if (text.size() == 10) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) return day;
        return std::nullopt;
    }
    QString iso = text;
    // The separator at index 10 may be a space, which is changed to the T of the ISO form before
    // parsing.
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!moment.isValid()) return std::nullopt;
    // A moment with a zone is counted by its UTC day: 2025-01-05T23:30:00-02:00 is 01:30 UTC and
    // gives January 6. One without a zone keeps the day written.
    if (moment.timeSpec() != Qt::LocalTime) moment = moment.toUTC();
    return moment.date();
}

JsonBody orderedObjectOf(const JsonBodyValue &value) {
    if (const JsonBody *body = value.body()) return *body;
    const QJsonValue plain = value.toJsonValue();
    // A value held as plain Qt JSON still gives its members, but in QJsonObject's sorted order.
    if (plain.isObject()) return JsonBody(plain.toObject());
    return {};
}

JsonBody orderedObjectOf(const JsonBody &record, const QString &key) {
    // The first member with the key decides, even when its value is not an object and the result
    // is empty.
    for (const JsonBody::Member &member : record.members())
        if (member.first == key) return orderedObjectOf(member.second);
    return {};
}
