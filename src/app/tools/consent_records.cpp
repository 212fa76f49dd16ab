/*
 * Reads the consent service's replies into plain records, turns a pathway choice into a request
 * body, and writes the texts of the rows. A reply's arrays become lists of nodes, tokens and log
 * entries through each record's fromJson, and a token's condition is flattened to text at that
 * moment. The text functions then work from these records alone, and log titles also need the map
 * to turn module ids into labels. No state is held between calls.
 */
#include "tools/consent_records.h"

#include "core/json_read.h"

#include <QJsonArray>

namespace {

const QString kSeparator = QStringLiteral(" \u00b7 ");
const QString kArrow = QStringLiteral(" \u2192 ");

// Elements that are not strings are dropped, so ["health", 3, "voice"] gives two texts. A value
// that is not an array gives an empty list, since toArray() then returns an empty one.
QStringList textsOf(const QJsonValue &list) {
    QStringList out;
    for (const QJsonValue &v : list.toArray())
        if (v.isString()) out << v.toString();
    return out;
}

// One value of a condition: a member that is true by its name alone, any other as
// "name: value"; a text as it is.
QString conditionPart(const QString &name, const QJsonValue &value) {
    // Only true shrinks to the bare name. A false must keep its value beside it, or {"released":
    // false} would read the same as {"released": true}.
    if (value.isBool() && value.toBool()) return name;
    // conditionText and conditionPart call each other, so nesting is followed to its end but not
    // marked: {"any": ["a", {"b": true}]} becomes "any: a, b".
    const QString shown = value.isObject() || value.isArray() ? consent_map::conditionText(value) : asSent(value);
    return name.isEmpty() ? shown : name + QStringLiteral(": ") + shown;
}

} // namespace

ConsentNode ConsentNode::fromJson(const QJsonObject &record) {
    return {.id = idText(record.value(QStringLiteral("id"))),
            .label = textOf(record, QStringLiteral("label")),
            .privacy = textOf(record, QStringLiteral("privacy")),
            .enabled = isTrue(record, QStringLiteral("enabled")),
            .external = isTrue(record, QStringLiteral("external"))};
}

ConsentToken ConsentToken::fromJson(const QJsonObject &record) {
    ConsentToken t;
    t.id = idText(record.value(QStringLiteral("id")));
    t.source = textOf(record, QStringLiteral("source"));
    t.destination = textOf(record, QStringLiteral("destination"));
    t.categories = textsOf(record.value(QStringLiteral("categories")));
    t.state = textOf(record, QStringLiteral("state"));
    t.effect = textOf(record, QStringLiteral("effect"));
    // Only the text is kept, so the condition's structure cannot be recovered from a token later.
    t.condition = consent_map::conditionText(record.value(QStringLiteral("condition")));
    t.transitive = isTrue(record, QStringLiteral("transitive"));
    t.validUntil = optionalTextOf(record, QStringLiteral("valid_until"));
    return t;
}

ConsentMap ConsentMap::fromJson(const QJsonObject &reply) {
    ConsentMap map;
    for (const QJsonObject &n : objectsOf(reply.value(QStringLiteral("nodes")))) map.nodes << ConsentNode::fromJson(n);
    for (const QJsonObject &e : objectsOf(reply.value(QStringLiteral("edges")))) map.edges << ConsentToken::fromJson(e);
    return map;
}

QString ConsentMap::label(const QString &id) const {
    for (const ConsentNode &n : nodes)
        if (n.id == id) return n.label;
    return id;
}

QStringList ConsentMap::moduleIds() const {
    QStringList ids;
    for (const ConsentNode &n : nodes)
        if (!n.external) ids << n.id;
    return ids;
}

ConsentLogEntry ConsentLogEntry::fromJson(const QJsonObject &record) {
    return {.granted = isTrue(record, QStringLiteral("granted")),
            .kind = textOf(record, QStringLiteral("kind")),
            .source = textOf(record, QStringLiteral("source")),
            .destination = textOf(record, QStringLiteral("destination")),
            .category = textOf(record, QStringLiteral("category")),
            .reason = textOf(record, QStringLiteral("reason")),
            .at = textOf(record, QStringLiteral("at"))};
}

ConsentLog ConsentLog::fromJson(const QJsonObject &reply) {
    ConsentLog log;
    for (const QJsonObject &e : objectsOf(reply.value(QStringLiteral("entries"))))
        log.entries << ConsentLogEntry::fromJson(e);
    // A reply without a verdict must not read as intact: toObject() then gives an empty object,
    // and valid comes out false.
    const QJsonObject verify = reply.value(QStringLiteral("verify")).toObject();
    log.valid = isTrue(verify, QStringLiteral("valid"));
    log.verifiedCount = asSent(verify.value(QStringLiteral("entries")));
    log.brokenAt = asSent(verify.value(QStringLiteral("broken_at")));
    return log;
}

namespace consent_map {

QString conditionText(const QJsonValue &condition) {
    QStringList parts;
    if (condition.isObject()) {
        const QJsonObject object = condition.toObject();
        // QJsonObject iterates in key order, not in the order sent: {"released": true, "by":
        // "family"} becomes "by: family, released".
        for (auto it = object.begin(); it != object.end(); ++it) parts << conditionPart(it.key(), it.value());
    } else if (condition.isArray()) {
        for (const QJsonValue &v : condition.toArray()) parts << conditionPart(QString(), v);
    } else {
        return asSent(condition);
    }
    return parts.join(QStringLiteral(", "));
}

QStringList kindsFrom(const QString &text) {
    QStringList kinds;
    for (const QString &part : text.split(QLatin1Char(','))) {
        // Trimming has to come before the empty test, because a part of blanks only becomes empty
        // here: "health, ,voice," gives "health" and "voice". Repeated kinds are kept.
        const QString kind = part.trimmed();
        if (!kind.isEmpty()) kinds << kind;
    }
    return kinds;
}

// A typed app name wins even when a module was chosen too: " Diary " gives "external:Diary". A
// name of blanks counts as none.
QString destinationFor(const QString &outsideApp, const QString &to) {
    const QString app = outsideApp.trimmed();
    return app.isEmpty() ? to : QStringLiteral("external:") + app;
}

JsonBody grantBody(const PathwayChoice &choice) {
    JsonBody body{{"source_module", choice.from},
                  {"destination", destinationFor(choice.outsideApp, choice.to)},
                  {"categories", JsonBodyList::fromStringList(kindsFrom(choice.kinds))},
                  {"transitive", choice.transitive}};
    if (choice.afterRelease) body.insert("condition", JsonBody{{"released", true}});
    // The password is tested and sent untrimmed, since blanks may belong to it.
    if (!choice.password.isEmpty()) body.insert("password", choice.password);
    return body;
}

// A dormant, non-transitive token without expiry, with kinds "health" and "voice" and condition
// "released", gives "health, voice · waits for: released · not passed on".
QString pathwaySubtitle(const ConsentToken &token) {
    QStringList parts{token.categories.join(QStringLiteral(", "))};
    if (token.isDormant()) parts << QStringLiteral("waits for: ") + token.condition;
    if (!token.transitive) parts << QStringLiteral("not passed on");
    if (token.validUntil) parts << QStringLiteral("until ") + friendlyDate(*token.validUntil);
    return parts.join(kSeparator);
}

QString logTitle(const ConsentMap &map, const ConsentLogEntry &entry) {
    // "*" is no module id, so it is handled before the lookup; label() would hand it back
    // unchanged.
    const QString destination =
        entry.destination == QLatin1String("*") ? QStringLiteral("all") : map.label(entry.destination);
    return entry.kind + QStringLiteral(": ") + map.label(entry.source) + kArrow + destination + kSeparator +
           entry.category;
}

QString logSubtitle(const ConsentLogEntry &entry) { return entry.reason + kSeparator + friendlyDate(entry.at); }

QString verdictText(const ConsentLog &log) {
    return log.valid ? QStringLiteral(" intact (") + log.verifiedCount + QStringLiteral(" entries)")
                     : QStringLiteral(" chain broken at ") + log.brokenAt;
}

} // namespace consent_map
