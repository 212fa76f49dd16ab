/*
 * Turns a memory record of the service or the local copy into a Memory and back. Reading goes
 * through small readers that take one member each: text members and tags are strict and throw,
 * while the score and the time fall back to a value. Times leave the reader either local or in
 * UTC, and both the written form and the calendar day rest on that distinction. Writing uses a
 * fixed member order, which memory_list.cpp relies on when it compares two memories byte by byte.
 */
#include "memories/memory.h"

#include "core/failures.h"
#include "core/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

const QString kMemory = QStringLiteral("The memory");

std::optional<QString> optionalText(const QJsonObject &json, const QString &key) {
    return nullableText(json, key, kMemory);
}

// Missing and null both end as an empty text, so toJson later writes such a member as "" rather
// than leaving it out.
QString textOrEmpty(const QJsonObject &json, const QString &key) { return optionalText(json, key).value_or(QString()); }

// The text form of any JSON value, as the number readers see it.
QString textForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

// 4.0 gives 4 through the number branch, " 4 " gives 4 through its trimmed text, and true fails as
// the text "true".
std::optional<qint64> moodScoreOf(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound lies below 2^53, where a double still holds each whole number exactly, and
        // keeps the cast to qint64 in range; infinity and NaN fail the test too.
        if (d == std::floor(d) && std::abs(d) < 9.0e15) return qint64(d);
        return std::nullopt; // 4.5 is no score
    }
    bool ok = false;
    const qint64 n = textForm(value).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

QDateTime timeOf(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull()) return QDateTime::currentDateTime();
    QDateTime t = QDateTime::fromString(textForm(value).trimmed(), Qt::ISODateWithMs);
    if (!t.isValid()) return QDateTime::currentDateTime();
    // "2025-01-05T15:07:00+02:00" becomes 13:07 UTC; the offset itself is not kept.
    if (t.timeSpec() != Qt::LocalTime) t = t.toUTC(); // "Z" or an offset: kept in UTC
    return t;
}

} // namespace

QString memoryTimeText(const QDateTime &time) {
    if (time.timeSpec() == Qt::LocalTime) return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// "2025-01-05T23:30:00-05:00" is held as 04:30 UTC on the 6th, so its day is January 6.
QDate memoryDay(const QDateTime &time) {
    if (time.timeSpec() == Qt::LocalTime) return time.date();
    return time.toUTC().date();
}

Memory Memory::fromJson(const JsonBody &record) {
    const QJsonObject json = record.toObject();
    Memory m;
    m.id = textOrEmpty(json, QStringLiteral("id"));
    m.userId = textOrEmpty(json, QStringLiteral("user_id"));
    m.type = optionalText(json, QStringLiteral("type")).value_or(QStringLiteral("text"));
    m.contentText = optionalText(json, QStringLiteral("content_text"));
    m.mediaUrl = optionalText(json, QStringLiteral("media_url"));
    // The metadata is taken from `record`, since `json` is a Qt object and has its members sorted
    // by key.
    if (json.value(QStringLiteral("metadata_json")).isObject())
        m.metadataJson = orderedObjectOf(record, QStringLiteral("metadata_json"));
    m.location = optionalText(json, QStringLiteral("location"));
    const QJsonValue tags = json.value(QStringLiteral("tags"));
    if (!tags.isUndefined() && !tags.isNull()) {
        if (!tags.isArray()) throw FormatError(QStringLiteral("The memory's \"tags\" is not a list."));
        const QJsonArray list = tags.toArray();
        for (const QJsonValue &tag : list) {
            if (!tag.isString())
                throw FormatError(QStringLiteral("The memory's \"tags\" holds something else than text."));
            m.tags.append(tag.toString());
        }
    }
    m.mood = optionalText(json, QStringLiteral("mood"));
    m.moodScore = moodScoreOf(json.value(QStringLiteral("mood_score")));
    m.lifeStageAtCreation = optionalText(json, QStringLiteral("life_stage_at_creation"));
    m.promptId = optionalText(json, QStringLiteral("prompt_id"));
    m.createdAt = timeOf(json.value(QStringLiteral("created_at")));
    const QJsonValue synced = json.value(QStringLiteral("synced"));
    // A missing, null or textual "false" counts as synced; the list's merge keeps unsynced entries
    // in front of the service's page.
    m.synced = !(synced.isBool() && !synced.toBool());
    return m;
}

// Only the fields of Memory are written: an extra member such as "sent_at" is lost on a round trip
// and must be inserted after this call.
JsonBody Memory::toJson() const {
    JsonBody json{
        {"id", id}, {"user_id", userId}, {"type", type}, {"created_at", memoryTimeText(createdAt)}, {"synced", synced}};
    // An optional text that is present but empty is still written; only an absent one is left out.
    if (contentText) json.insert(QStringLiteral("content_text"), *contentText);
    if (mediaUrl) json.insert(QStringLiteral("media_url"), *mediaUrl);
    if (metadataJson) json.insert(QStringLiteral("metadata_json"), *metadataJson);
    if (location) json.insert(QStringLiteral("location"), *location);
    if (!tags.isEmpty()) json.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    if (mood) json.insert(QStringLiteral("mood"), *mood);
    if (moodScore) json.insert(QStringLiteral("mood_score"), *moodScore);
    if (lifeStageAtCreation) json.insert(QStringLiteral("life_stage_at_creation"), *lifeStageAtCreation);
    if (promptId) json.insert(QStringLiteral("prompt_id"), *promptId);
    return json;
}
