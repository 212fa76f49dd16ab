/*
 * Reads the service's JSON replies into plain records and gives the wording that goes with them.
 * The fromJson functions copy members one by one; the strict reads among them throw, so a caller
 * gets either a whole record or an error, not a half-filled one. EditResult relies on
 * TributeDocument for its document, and DocumentSummary builds its subtitle from the kind labels
 * and the percentage rounding defined here.
 */
#include "tools/tribute_records.h"

#include <cmath>

namespace support_tiers {

std::optional<QString> knownLabel(qint64 tier) {
    switch (tier) {
    case 1:
        return QStringLiteral("Their recorded voice");
    case 2:
        return QStringLiteral("Their own writing");
    case 3:
        return QStringLiteral("A family member recalls");
    case 4:
        return QStringLiteral("Imported document");
    case 5:
        return QStringLiteral("Inference");
    default:
        return std::nullopt;
    }
}

// Tier 9, for example, has no known label and becomes "Tier 9".
QString label(qint64 tier) { return knownLabel(tier).value_or(QStringLiteral("Tier ") + QString::number(tier)); }

} // namespace support_tiers

namespace tributes {

const QList<std::pair<QString, QString>> &kinds() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const QList<std::pair<QString, QString>> all{
        {QStringLiteral("eulogy"), QStringLiteral("Eulogy")},
        {QStringLiteral("tribute"), QStringLiteral("Tribute")},
        {QStringLiteral("chapter"), QStringLiteral("Family-history chapter")},
        {QStringLiteral("talk"), QStringLiteral("Talk or lesson")},
        {QStringLiteral("reply"), QStringLiteral("Reply")},
    };
    return all;
}

QString kindLabel(const QString &kind) {
    // The list is short, so a plain walk in display order is enough; keys must match exactly,
    // letter case included.
    for (const auto &[key, label] : kinds())
        if (key == kind) return label;
    return kind;
}

// 0.125 becomes 12.5 and then 13. The result is not limited to 0..100: a ratio of 1.2 gives 120.
qint64 percent(double ratio) { return std::llround(ratio * 100.0); }

std::optional<QString> spanLabel(const QString &cls) {
    if (cls == QLatin1String("own")) return QStringLiteral("Own words");
    if (cls == QLatin1String("quoted")) return QStringLiteral("Quoted source");
    if (cls == QLatin1String("suggested")) return QStringLiteral("AI-suggested");
    return std::nullopt;
}

double requiredNumber(const QJsonObject &record, const QString &key, const QString &what) {
    const QJsonValue v = record.value(key);
    if (!v.isDouble()) json_read_detail::missing(what, "number", key);
    return v.toDouble();
}

} // namespace tributes

namespace {

// Names the record in the errors raised by the strict reads of TributeDocument::fromJson.
const QString kDocument = QStringLiteral("The document");

} // namespace

TributeDocument TributeDocument::fromJson(const QJsonObject &record) {
    TributeDocument d;
    d.id = idText(record.value(QStringLiteral("id")));
    d.kind = textOf(record, QStringLiteral("kind"));
    d.title = textOf(record, QStringLiteral("title"));
    d.text = textOf(record, QStringLiteral("text"));
    d.version = wholeOr(record, QStringLiteral("version"), 1);
    d.ownRatio = tributes::requiredNumber(record, QStringLiteral("own_ratio"), kDocument);
    d.minOwnRatio = tributes::requiredNumber(record, QStringLiteral("min_own_ratio"), kDocument);
    // Called only for the error it raises; the list itself is read just below. A document without
    // text has nothing to divide, so it may come without spans.
    if (!d.text.isEmpty()) requiredList(record, QStringLiteral("spans"), kDocument);
    for (const QJsonObject &s : objectsOf(record.value(QStringLiteral("spans")))) {
        DocumentSpan span;
        span.cls = textOf(s, QStringLiteral("cls"));
        span.start = wholeOr(s, QStringLiteral("start"), 0);
        // Without a number here the end stays unset, which spanText takes as the end of the text.
        // Storing 0 instead would make the span empty.
        if (s.value(QStringLiteral("end")).isDouble()) span.end = s.value(QStringLiteral("end")).toInteger();
        d.spans.append(span);
    }
    // The braces fill PendingEntry by position: kind, id, question, text. All four are strings, so
    // a changed field order would still compile and mix them up.
    for (const QJsonObject &p : objectsOf(record.value(QStringLiteral("pending"))))
        d.pending.append({textOf(p, QStringLiteral("kind")), idText(p.value(QStringLiteral("id"))),
                          textOf(p, QStringLiteral("question")), textOf(p, QStringLiteral("text"))});
    // Filled by position as well. A passage without a tier gets 0, which is none of the known
    // tiers, so its label reads "Tier 0".
    for (const QJsonObject &e : objectsOf(record.value(QStringLiteral("evidence"))))
        d.evidence.append({idText(e.value(QStringLiteral("eid"))), textOf(e, QStringLiteral("quote")),
                           textOf(e, QStringLiteral("title")), wholeOr(e, QStringLiteral("tier"), 0)});
    return d;
}

QString TributeDocument::evidencePurpose() const {
    // Uses the raw kind key, not its label: kind "chapter" gives "Passages for a chapter titled
    // ...".
    return QStringLiteral("Passages for a ") + kind + QStringLiteral(" titled \"") + title + QLatin1Char('"');
}

QString TributeDocument::spanText(const DocumentSpan &span) const {
    const qint64 from = std::clamp<qint64>(span.start, 0, text.size());
    // The first clamp keeps `from` within the text, so this one has a valid range. With ten
    // characters, start 4 and end 20 give 4 to 10, six characters; an end of 2 is raised to 4 and
    // gives an empty text.
    const qint64 to = std::clamp<qint64>(span.end.value_or(text.size()), from, text.size());
    return text.mid(from, to - from);
}

EditResult EditResult::fromJson(const QJsonObject &reply) {
    EditResult r;
    const QJsonValue document = reply.value(QStringLiteral("document"));
    // A "document" member that is not an object counts as absent, and the reply itself is then
    // read as the document, under the same strict rules.
    r.document = TributeDocument::fromJson(document.isObject() ? document.toObject() : reply);
    r.withheld = isTrue(reply, QStringLiteral("withheld"));
    r.reason = textOf(reply, QStringLiteral("reason"));
    return r;
}

DocumentSummary DocumentSummary::fromJson(const QJsonObject &record) {
    const QString what = QStringLiteral("A document summary");
    DocumentSummary s;
    s.id = idText(record.value(QStringLiteral("id")));
    s.kind = textOf(record, QStringLiteral("kind"));
    // Title and ratio are the two members that raise an error here; a summary without a kind or
    // date is still listed.
    s.title = requiredText(record, QStringLiteral("title"), what);
    s.ownRatio = tributes::requiredNumber(record, QStringLiteral("own_ratio"), what);
    s.updatedAt = textOf(record, QStringLiteral("updated_at"));
    return s;
}

QString DocumentSummary::subtitle() const {
    // A "talk" with ratio 0.5 starts "Talk or lesson · 50% own words · "; the separator stays even
    // when the date text is empty.
    return tributes::kindLabel(kind) + QStringLiteral(" \u00b7 ") + QString::number(tributes::percent(ownRatio)) +
           QStringLiteral("% own words \u00b7 ") + friendlyDate(updatedAt);
}
