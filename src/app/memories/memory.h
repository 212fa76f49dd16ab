#pragma once
// One memory of the memories product (a text, photo, voice or video entry with mood,
// tags and place), as the service and the local copy hold it.
//
// Reading (fromJson) takes the service's keys ("content_text", "mood_score", ...):
//  - a missing or null member gives the field's empty value ("type": "text");
//  - a text member that holds something else than a text, and "tags" that is not a
//    list of texts, fail the whole reading with FormatError;
//  - "metadata_json" that is not an object reads as none; an object keeps its members
//    in the order the record lists them;
//  - "mood_score": a whole number as it is; anything else by its text form, so "4"
//    gives 4 while 4.5, true or "four" give none;
//  - "created_at": ISO-8601; a time with "Z" or an offset is kept in UTC, one without
//    as local time; absent or unparsable gives the current local time;
//  - "synced" is false only for the JSON value false.
// Writing (toJson) gives "id", "user_id", "type", "created_at" (UTC with "Z", local
// time without a designator) and "synced", then every other member that has a value
// ("tags" only when not empty), in the order "content_text", "media_url",
// "metadata_json", "location", "tags", "mood", "mood_score", "life_stage_at_creation",
// "prompt_id": a memory keeps all its fields, and its metadata's order, through the
// local copy. Records are ordered JSON (platform/http/json_body.h); a Qt object reads as
// one in its own (sorted) order.

#include "platform/http/json_body.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

struct Memory {
    QString id;
    QString userId;
    QString type = QStringLiteral("text");
    std::optional<QString> contentText;
    std::optional<QString> mediaUrl;
    std::optional<platform::http::JsonBody> metadataJson;
    std::optional<QString> location;
    QStringList tags;
    std::optional<QString> mood;
    std::optional<qint64> moodScore;
    std::optional<QString> lifeStageAtCreation;
    std::optional<QString> promptId;
    QDateTime createdAt = QDateTime::currentDateTime();
    bool synced = true;

    // Throws FormatError (see above).
    static Memory fromJson(const platform::http::JsonBody &record);
    platform::http::JsonBody toJson() const;
};

// The ISO-8601 form a memory writes its time in: "2025-01-05T15:07:00.000" for a local
// time, "...Z" for a UTC time.
QString memoryTimeText(const QDateTime &time);

// The calendar day a memory's time belongs to: the UTC day of a time given in UTC or
// with an offset, the local day of a local time. Every grouping by day (on this day,
// its "years ago", mood by day and weekday) reads days through this one rule, so a
// memory near midnight falls on the same day everywhere.
QDate memoryDay(const QDateTime &time);
