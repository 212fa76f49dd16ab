#include "beta_sdk/beta_models.h"

#include "platform/clock/clock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>

#include <array>

using platform::http::JsonBody;
using platform::http::JsonBodyValue;

namespace {

constexpr std::array<const char *, 12> kTypeNames = {
    "tap",        "scroll",  "longPress", "textInput", "navigation", "screenView",
    "gesture",    "appLifecycle", "idleStart", "idleEnd", "background", "foreground",
};

// A value that may be absent, for a member written as null when it is.
template <typename T, typename F>
JsonBodyValue orNull(const std::optional<T> &value, F convert) {
    if (!value) return nullptr;
    return convert(*value);
}

} // namespace

namespace betarecords {

QString typeName(EngagementEventType type) { return QString::fromLatin1(kTypeNames.at(std::size_t(type))); }

std::optional<EngagementEventType> typeFromName(const QString &name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (name == QLatin1String(kTypeNames[i])) return EngagementEventType(i);
    return std::nullopt;
}

QString isoUtc(const QDateTime &moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<QDateTime> fromIsoUtc(const QString &text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d{1,6}))?Z$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QDateTime moment = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!moment.isValid()) return std::nullopt;
    moment.setTimeZone(QTimeZone::utc());
    const QString fraction = m.captured(2);
    if (!fraction.isEmpty()) moment = moment.addMSecs((fraction + QStringLiteral("00")).left(3).toInt());
    return moment;
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace betarecords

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
    if (x) body.insert(QStringLiteral("x"), JsonBodyValue::real(*x));
    if (y) body.insert(QStringLiteral("y"), JsonBodyValue::real(*y));
    if (durationMs) body.insert(QStringLiteral("duration_ms"), *durationMs);
    if (metadata) body.insert(QStringLiteral("metadata"), JsonBody::fromObject(*metadata));
    return body;
}

JsonBody BetaSession::toJson() const {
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
    return JsonBody{{"platform", platform},
                    {"os_version", QSysInfo::prettyProductName()},
                    {"qt_version", QString::fromLatin1(qVersion())},
                    {"locale", QLocale::system().name()}};
}
