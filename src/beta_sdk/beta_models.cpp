/*
 * Turns the study's records into ordered JSON bodies, and converts event kinds and times to text
 * and back. Both toJson functions take their time format from isoUtc, and fromIsoUtc reads that
 * same format, so a change to one needs the other. Kinds are tied to their names by position in
 * one table that serves both directions. New events draw their id and time here, from a random
 * UUID and the process clock.
 */
#include "beta_sdk/beta_models.h"

#include "platform/clock/clock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>

#include <array>
#include <cstdio>

using platform::http::JsonBody;
using platform::http::JsonBodyValue;

namespace {

// Indexed by the enum's numeric value, so names and enumerators must keep the same order. A name
// inserted in one place only would shift the kinds after it, and stored events would read back as
// something else.
constexpr std::array<const char *, 12> kTypeNames = {
    "tap",     "scroll",       "longPress", "textInput", "navigation", "screenView",
    "gesture", "appLifecycle", "idleStart", "idleEnd",   "background", "foreground",
};

// A value that may be absent, for a member written as null when it is.
template <typename T, typename F>
JsonBodyValue orNull(const std::optional<T> &value, F convert) {
    // The converter is not called for an absent value, so it may assume that it has one.
    if (!value) return nullptr;
    return convert(*value);
}

} // namespace

namespace betarecords {

// The bounds check of at() throws for a number outside the table instead of reading past it.
QString typeName(EngagementEventType type) { return QString::fromLatin1(kTypeNames.at(std::size_t(type))); }

std::optional<EngagementEventType> typeFromName(const QString &name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (name == QLatin1String(kTypeNames[i])) return EngagementEventType(i);
    return std::nullopt;
}

QString isoUtc(const QDateTime &moment) {
    // Written digit by digit: the buffer writes one of these for every event, and a
    // format string is parsed again on every call.
    const QDateTime utc = moment.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    char text[32];
    // The usual result has 24 characters, well within the buffer. Zero padding matters: 7 ms must
    // appear as ".007", since ".7" would read back as 700 ms.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second(), t.msec());
    return QString::fromLatin1(text);
}

std::optional<QDateTime> fromIsoUtc(const QString &text) {
    // Static, so the pattern is compiled once and not for each stored event.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?Z$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const auto part = [&m](int i) { return m.capturedView(i).toInt(); };
    const QDate day(part(1), part(2), part(3));
    const QString fraction = m.captured(7);
    // Zeros are added before cutting to three digits: "5" becomes "500", so 500 ms, and "123456"
    // is cut to 123 ms. Converting the digits directly would make ".5" five milliseconds.
    const int ms = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(part(4), part(5), part(6), ms);
    // The pattern checks digits only. A date such as 2026-02-30 or an hour of 25 matches it and is
    // turned away here.
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    // Made in UTC directly: no local time zone is consulted.
    return QDateTime(day, time, QTimeZone::utc());
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace betarecords

// Fills the four fields that every event's JSON carries; the optional ones stay empty and are left
// out unless set afterwards.
EngagementEvent EngagementEvent::make(QString sessionId, EngagementEventType type) {
    EngagementEvent e;
    e.id = betarecords::newId();
    e.sessionId = std::move(sessionId);
    e.type = type;
    e.timestamp = platform::Clock::instance().now().toUTC();
    return e;
}

JsonBody EngagementEvent::toJson() const {
    JsonBody body{{"id", id},
                  {"session_id", sessionId},
                  {"event_type", betarecords::typeName(type)},
                  {"timestamp", betarecords::isoUtc(timestamp)}};
    if (screenName) body.insert(QStringLiteral("screen_name"), *screenName);
    // Each coordinate is tested for presence, not for zero, so an event at the left edge keeps its
    // x as 0.0.
    if (x) body.insert(QStringLiteral("x"), JsonBodyValue::real(*x));
    if (y) body.insert(QStringLiteral("y"), JsonBodyValue::real(*y));
    if (durationMs) body.insert(QStringLiteral("duration_ms"), *durationMs);
    if (metadata) body.insert(QStringLiteral("metadata"), JsonBody::fromObject(*metadata));
    return body;
}

JsonBody BetaSession::toJson() const {
    // Absent values go through orNull instead of being skipped as in an event, because the set of
    // members here is fixed. The lambdas wrap their results so that both outcomes have the same
    // type.
    return JsonBody{
        {"id", id},
        {"beta_tester_id", betaTesterId},
        {"app_id", appId},
        {"session_start", betarecords::isoUtc(sessionStart)},
        {"session_end", orNull(sessionEnd, [](const QDateTime &t) { return JsonBodyValue(betarecords::isoUtc(t)); })},
        {"facial_id_verified", facialIdVerified},
        {"facial_id_confidence", orNull(facialIdConfidence, [](double c) { return JsonBodyValue::real(c); })},
        {"total_active_seconds", totalActiveSeconds},
        {"total_idle_seconds", totalIdleSeconds},
        {"interaction_count", interactionCount},
        {"screen_transitions", screenTransitions},
        {"is_valid_session", isValidSession},
        {"invalidation_reason", orNull(invalidationReason, [](const QString &r) { return JsonBodyValue(r); })},
        {"device_info", deviceInfo},
    };
}

JsonBody collectDeviceInfo() {
    // The platform's own name for its system: "winnt" is what Qt calls Windows.
    QString platform = QSysInfo::kernelType();
    if (platform == QStringLiteral("winnt")) platform = QStringLiteral("windows");
    // Asks for the system's locale, which stays the user's own even when the application sets
    // another default locale for itself.
    return JsonBody{{"platform", platform},
                    {"os_version", QSysInfo::prettyProductName()},
                    {"qt_version", QString::fromLatin1(qVersion())},
                    {"locale", QLocale::system().name()}};
}
