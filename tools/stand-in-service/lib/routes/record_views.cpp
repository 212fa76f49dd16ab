/*
 * Turns stored records and the owner's status into what replies show. Some functions copy or build
 * JSON objects, others choose an English sentence from a key and the fields beside it. None of
 * them changes its arguments or keeps state beyond one constant label table, so they can be called
 * in any order. Ids, times, date wording, shortening and the search for a year come from the route
 * helpers.
 */
#include "routes/record_views.h"

#include "routes/route_helpers.h"

#include <QDate>
#include <QHash>

namespace standin {

// Filters the top level only: an object nested under a kept key is copied whole, including any "_"
// keys inside it.
QJsonObject publicView(const QJsonObject &record) {
    QJsonObject out;
    for (auto it = record.begin(); it != record.end(); ++it)
        if (!it.key().startsWith(QLatin1Char('_'))) out.insert(it.key(), it.value());
    return out;
}

QJsonArray publicArray(const QList<QJsonObject> &records) {
    QJsonArray out;
    for (const QJsonObject &o : records) out.append(publicView(o));
    return out;
}

QString statusLabel(const QString &status) {
    static const QHash<QString, QString> labels = {
        {"active", "Protected"},
        {"checkin_overdue", "Check-in overdue"},
        {"verification", "Being verified"},
        {"dispute_window", "Waiting period"},
        {"disputed", "On hold — disputed"},
        {"released", "Released"},
        {"paused", "Paused"},
    };
    return labels.value(status, status);
}

// Goes by the same status keys as statusLabel, so a new status needs an entry in both. An unknown
// status gives an empty string here, not the key.
QString statusExplanation(const Owner &o) {
    const QString s = o.status;
    if (s == QLatin1String("active"))
        return o.isProtected()
                   ? QStringLiteral("Your stewards are in place. Nothing is released while you keep checking in.")
                   : QStringLiteral("Nothing can be released until enough stewards have accepted.");
    if (s == QLatin1String("checkin_overdue"))
        return QStringLiteral("We have not heard from you in a while. Tap \"I'm still here\" so your stewards are not "
                              "asked to reach out.");
    if (s == QLatin1String("verification"))
        return QStringLiteral("A steward reported that something has happened. Another steward must confirm.");
    if (s == QLatin1String("dispute_window"))
        return QStringLiteral("Your stewards have confirmed. The waiting period ends on %1 unless you check in.")
            .arg(longDate(o.disputeEndsAt.date()));
    if (s == QLatin1String("disputed"))
        return QStringLiteral("A steward objected. Nothing is released until the objection is withdrawn or the "
                              "tiebreaker decides.");
    if (s == QLatin1String("released"))
        return QStringLiteral("Your bequora has been released to the people you chose.");
    if (s == QLatin1String("paused"))
        return QStringLiteral("Paused. Nothing can be reported or released until you resume.");
    return {};
}

// Each trigger type reads its own fields of the message. A missing or unknown type falls through
// to the delay after release at the end.
QString triggerSummary(const QJsonObject &m) {
    const QString type = m.value("trigger_type").toString();
    const QString who = m.value("recipient_name").toString().trimmed();
    if (type == QLatin1String("on_date")) {
        // A missing or malformed date parses to an invalid QDate, which reads as a date not chosen
        // yet.
        const QDate d = QDate::fromString(m.value("release_date").toString(), Qt::ISODate);
        return d.isValid() ? QStringLiteral("On %1").arg(longDate(d)) : QStringLiteral("On a date not chosen yet");
    }
    if (type == QLatin1String("recipient_age")) {
        // The verb goes with the name because its form changes: Ana at 21 gives "When Ana turns
        // 21", while no name and no age give "When they turn 18".
        const QString name = who.isEmpty() ? QStringLiteral("they turn") : who + QStringLiteral(" turns");
        return QStringLiteral("When %1 %2").arg(name).arg(m.value("recipient_age").toInt(18));
    }
    if (type == QLatin1String("life_event")) {
        const QString event = m.value("life_event").toString().trimmed();
        return event.isEmpty() ? QStringLiteral("On a life event your stewards confirm")
                               : QStringLiteral("On %1, once your stewards confirm it").arg(event);
    }
    const int delay = m.value("delay_years").toInt();
    return delay > 0 ? QStringLiteral("%1 years after release").arg(delay) : QStringLiteral("After release");
}

QJsonObject mediaRef(const Media &m) { return QJsonObject{{"id", m.id}, {"url", m.url}, {"kind", m.kind}}; }

QJsonObject newStory(const QString &title, const QString &text, const QString &source) {
    QJsonObject story{
        {"id", newId("sto")},         {"title", title},    {"summary", shortened(text, 140)}, {"source", source},
        {"include_in_bequora", true}, {"body_text", text}, {"people", QJsonArray{}},          {"places", QJsonArray{}},
        {"created_at", iso(now())}};
    // The key is left out when no year is found, so readers must test for it. "Summer of 1987 in
    // Rome" gives 1987.
    if (const auto year = yearIn(text)) story.insert("year", *year);
    return story;
}

} // namespace standin
