/*
 * Converts the elicitation state, deliveries and answer replies into display lines, and carries
 * the pace settings from the state to the request body and back. The prompts functions are
 * stateless readers with a fixed text for missing members. PaceSettings is the one editable value:
 * fromState fills it within the allowed ranges, setOpen changes its topics, and toJson writes all
 * of it. lockedTopics supplies the topics that setOpen can be used on.
 */
#include "tools/prompt_records.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace prompts {

QString modalityHint(const QString &modality) {
    if (modality == QLatin1String("voice")) return QStringLiteral("best answered out loud");
    if (modality == QLatin1String("photo")) return QStringLiteral("pick a photo and talk about it");
    if (modality == QLatin1String("video")) return QStringLiteral("a short video works well");
    if (modality == QLatin1String("document")) return QStringLiteral("a letter or document could help");
    return QStringLiteral("type or record");
}

QString answerMessage(const QJsonObject &reply) {
    if (const auto message = optionalTextOf(reply, QStringLiteral("message"))) return *message;
    // Each missing step in the chain yields an empty object or array, so a reply without
    // "assembled" or "stories" counts as 0 and gets the plain wording.
    const qsizetype n =
        reply.value(QStringLiteral("assembled")).toObject().value(QStringLiteral("stories")).toArray().size();
    if (n == 0) return QStringLiteral("Saved in your own words.");
    return QStringLiteral("Saved \u2014 ") + QString::number(n) + QLatin1Char(' ') +
           (n == 1 ? QStringLiteral("story") : QStringLiteral("stories")) + QStringLiteral(" added from your words.");
}

QString levelProgress(const QJsonObject &state) {
    const QJsonValue next = state.value(QStringLiteral("next_level"));
    // An absent, null or otherwise non-object "next_level" means that there is nothing left to
    // unlock.
    if (!next.isObject()) return QStringLiteral("Every topic is open.");
    const QJsonObject n = next.toObject();
    QString line = QStringLiteral("Deeper topics open after ") + asSent(n.value(QStringLiteral("answers_needed"))) +
                   QStringLiteral(" more answers");
    // Days may be fractional and are rounded up, so 2.1 reads as 3 and the wait is never
    // understated; 0 or a missing value leaves the phrase out.
    const double days = n.value(QStringLiteral("days_needed")).toDouble(0);
    if (days > 0)
        line += QStringLiteral(" and ") + QString::number(qint64(std::ceil(days))) + QStringLiteral(" more days");
    return line + QStringLiteral(". You can open any topic yourself.");
}

QString hourLabel(int hour) { return QString::number(hour) + QStringLiteral(":00"); }

std::optional<QJsonObject> currentPrompt(const QJsonObject &delivery) {
    const QJsonValue prompt = delivery.value(QStringLiteral("prompt"));
    if (!prompt.isObject()) return std::nullopt;
    return prompt.toObject();
}

// Wraps the follow-up in the shape of a delivery, so currentPrompt returns it just like a question
// that came from the service.
QJsonObject followUpDelivery(const QJsonObject &followUp) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("delivered")}, {QStringLiteral("prompt"), followUp}};
}

QString restingTitle(const QJsonObject &delivery) {
    return textOf(delivery, QStringLiteral("status")) == QLatin1String("scheduled")
               ? QStringLiteral("Your next question is scheduled")
               : QStringLiteral("Resting for now");
}

QString restingText(const QJsonObject &delivery) {
    if (const auto message = optionalTextOf(delivery, QStringLiteral("message"))) return *message;
    if (const auto reason = optionalTextOf(delivery, QStringLiteral("reason"))) return *reason;
    return QStringLiteral("Come back any time.");
}

} // namespace prompts

PaceSettings PaceSettings::fromState(const QJsonObject &state) {
    PaceSettings s;
    // Clamping happens on the 64-bit value before the cast, so a huge number cannot wrap around in
    // int: a cap of 20 becomes 14 and 0 becomes 1.
    s.cap = int(std::clamp<qint64>(wholeOr(state, QStringLiteral("weekly_cap"), 5), kMinCap, kMaxCap));
    s.quietStart = int(std::clamp<qint64>(wholeOr(state, QStringLiteral("quiet_start"), 21), 0, 23));
    s.quietEnd = int(std::clamp<qint64>(wholeOr(state, QStringLiteral("quiet_end"), 8), 0, 23));
    // The default of -1 fails the range check, so a missing value leaves the override unset, as
    // does 4 or more. The state calls this member "override", while toJson sends it as
    // "trust_override" with -1 for unset.
    const qint64 override = wholeOr(state, QStringLiteral("override"), -1);
    if (override >= 0 && override <= kMaxOverride) s.override = int(override);
    // Going through setOpen drops repeated keys and keeps the order of first appearance.
    for (const QJsonValue &key : state.value(QStringLiteral("open_topics")).toArray())
        if (key.isString()) s.setOpen(key.toString(), true);
    return s;
}

platform::http::JsonBody PaceSettings::toJson() const {
    return platform::http::JsonBody{{"weekly_cap", cap},
                                    {"quiet_start", quietStart},
                                    {"quiet_end", quietEnd},
                                    {"trust_override", override.value_or(-1)},
                                    {"open_topics", platform::http::JsonBodyList::fromStringList(open)}};
}

// Opening a key that is already open leaves it in its place, and closing one that is not open does
// nothing, so the list never gains a duplicate here.
void PaceSettings::setOpen(const QString &key, bool on) {
    if (on && !open.contains(key)) open.append(key);
    else if (!on) open.removeAll(key);
}

QList<LockedTopic> lockedTopics(const QJsonObject &state) {
    const qint64 earned = wholeOr(state, QStringLiteral("earned_level"), 0);
    QList<LockedTopic> out;
    // The comparison is strict: with an earned level of 2, a level 3 topic is listed and a level 2
    // topic is not. A topic without a level counts as 0.
    for (const QJsonObject &topic : objectsOf(state.value(QStringLiteral("topics"))))
        if (wholeOr(topic, QStringLiteral("level"), 0) > earned)
            out.append({textOf(topic, QStringLiteral("key")), textOf(topic, QStringLiteral("label"))});
    return out;
}
