#pragma once
// The study's two records: one interaction of the tester (EngagementEvent, of a kind
// EngagementEventType) and one study session (BetaSession), with the JSON forms the
// study server reads.
//
//  - An event's JSON has id, session_id, event_type and timestamp always, in this
//    order, then screen_name, x, y, duration_ms and metadata, each only when it has a
//    value: an absent field is left out, never sent as null.
//  - A session's JSON has all fourteen members in their fixed order; absent values are
//    written as null.
//  - Times are UTC in the extended ISO 8601 form with milliseconds and "Z"
//    ("2026-01-05T10:00:00.123Z"); the event buffer stores the same text, so that a
//    stored event reads back as it was recorded. Reals are written with a fraction part
//    (0.0 for a zero position), integers without.

#include "platform/http/json_body.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// In this order; the JSON and storage value is the name as written.
enum class EngagementEventType {
    tap,
    scroll,
    longPress,
    textInput,
    navigation,
    screenView,
    gesture,
    appLifecycle,
    idleStart,
    idleEnd,
    background,
    foreground,
};

namespace betarecords {
// The kind's name as sent and stored ("longPress").
QString typeName(EngagementEventType type);
// The kind of a stored name; none for a name that is not one of the twelve.
std::optional<EngagementEventType> typeFromName(const QString &name);

// A moment as UTC ISO 8601 text with milliseconds ("2026-01-05T10:00:00.123Z").
// Microseconds are written only when not zero; a QDateTime holds none, so written
// times always carry exactly three fraction digits.
QString isoUtc(const QDateTime &moment);
// The moment such a text names (also with up to six fraction digits, which are cut to
// milliseconds); none for a text that is not such a time.
std::optional<QDateTime> fromIsoUtc(const QString &text);

// A random (version 4) UUID in its 36-character lower-case form.
QString newId();
} // namespace betarecords

// One interaction of the tester; not changed once made.
struct EngagementEvent {
    QString id;        // random UUID
    QString sessionId; // the open session's id
    EngagementEventType type = EngagementEventType::tap;
    QDateTime timestamp; // the moment of recording, UTC
    std::optional<QString> screenName;
    std::optional<double> x; // logical pixels from the window content's top-left corner
    std::optional<double> y;
    std::optional<qint64> durationMs; // a scroll's absolute distance, fraction cut off
    std::optional<QJsonObject> metadata;

    // A new event with a fresh id, stamped now (by the process clock) in UTC.
    static EngagementEvent make(QString sessionId, EngagementEventType type);

    platform::http::JsonBody toJson() const;

    friend bool operator==(const EngagementEvent &, const EngagementEvent &) = default;
};

// One study session.
struct BetaSession {
    QString id;
    QString betaTesterId;
    QString appId;
    QDateTime sessionStart;
    std::optional<QDateTime> sessionEnd;
    bool facialIdVerified = true;
    std::optional<double> facialIdConfidence;
    qint64 totalActiveSeconds = 0;
    qint64 totalIdleSeconds = 0;
    qint64 interactionCount = 0;
    qint64 screenTransitions = 0;
    bool isValidSession = false;
    std::optional<QString> invalidationReason;
    platform::http::JsonBody deviceInfo;

    platform::http::JsonBody toJson() const;
};

// The device as a session describes it, four members in this order: platform
// ("windows", "linux", ...), os_version, qt_version (the runtime the application runs
// on) and locale ("en_US").
platform::http::JsonBody collectDeviceInfo();
