#pragma once
// The records the tools screens read from the tools client's replies: the support tiers
// of a source, the tribute document with its spans, pending entries and evidence, the
// result of an edit, and the summaries of the document list. The service divides the
// text, computes the share of own words and numbers the versions; these records only
// read what it sent. Offsets and lengths count UTF-16 code units, as QString does.
//
// What a screen cannot do without is read strictly (FormatError naming the record and
// the member): a document's own-words ratios, its spans when it has text, a summary's
// title and ratio. The rest is read leniently.

#include "core/json_read.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace support_tiers {
// 1 "Their recorded voice", 2 "Their own writing", 3 "A family member recalls",
// 4 "Imported document", 5 "Inference"; nothing for any other tier.
std::optional<QString> knownLabel(qint64 tier);
// The known label, else "Tier " and the number.
QString label(qint64 tier);
} // namespace support_tiers

namespace tributes {
// The document kinds in the order every list shows them: (key, label).
const QList<std::pair<QString, QString>> &kinds();
// The kind's label, or the key itself when it is none of the kinds.
QString kindLabel(const QString &kind);
// A ratio as a whole percentage, halves away from zero.
qint64 percent(double ratio);
// "Own words", "Quoted source", "AI-suggested"; nothing for another class.
std::optional<QString> spanLabel(const QString &cls);
// The number under `key`; FormatError naming `what` when it is absent or not a number.
double requiredNumber(const QJsonObject &record, const QString &key, const QString &what);
} // namespace tributes

// One piece of a document's text, by origin.
struct DocumentSpan {
    QString cls; // "own", "quoted", "suggested"
    qint64 start = 0;
    std::optional<qint64> end; // none: to the end of the text
};

// An open question (kind "question") or an AI suggestion waiting to be accepted.
struct PendingEntry {
    QString kind;
    QString id;
    QString question;
    QString text;
    bool isQuestion() const { return kind == QLatin1String("question"); }
};

// A passage chosen from the person's record for one document.
struct EvidencePassage {
    QString eid;
    QString quote;
    QString title;
    qint64 tier = 0;
};

struct TributeDocument {
    QString id;
    QString kind;
    QString title;
    QString text;       // absent: empty
    qint64 version = 1; // absent: 1
    QList<DocumentSpan> spans;
    double ownRatio = 0;
    double minOwnRatio = 0;
    QList<PendingEntry> pending;
    QList<EvidencePassage> evidence;

    static TributeDocument fromJson(const QJsonObject &record);

    // Where appended text goes: the text's length.
    qint64 end() const { return text.size(); }
    // What goes before appended text: one space, or nothing in an empty document.
    QString glue() const { return text.isEmpty() ? QString() : QStringLiteral(" "); }
    // What the service is asked to choose evidence for: Passages for a <kind> titled "<title>".
    QString evidencePurpose() const;
    // The text a span covers (to the end of the text without an end), clamped to it.
    QString spanText(const DocumentSpan &span) const;
};

// What an edit operation answers: the document as it now stands (under "document", or
// the reply itself), and whether something of the change was held back and why.
struct EditResult {
    TributeDocument document;
    bool withheld = false;
    QString reason;

    static EditResult fromJson(const QJsonObject &reply);
};

// One row of the document list.
struct DocumentSummary {
    QString id;
    QString kind;
    QString title;
    double ownRatio = 0;
    QString updatedAt; // ISO-8601, may be empty

    static DocumentSummary fromJson(const QJsonObject &record);
    // "<kind label> · <percent>% own words · <short date or nothing>"
    QString subtitle() const;
};
