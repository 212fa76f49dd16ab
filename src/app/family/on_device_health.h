#pragma once
// The on-device health coder: reads the text of one story and codes every health
// condition or health-related behaviour it recognises, so that a person who keeps the
// reading of their stories on this device uploads only the coded result.
//
// A fixed, rule-based coder over a table of 21 terms (tried in table order; the named
// cancers and diabetes types before the general rows of their family) and five shared
// patterns (negation, death, age, hedge, kin). The story is cut into sentences at every
// run of ".", "!", "?" and line feeds; per sentence each row yields at most one
// observation (its leftmost match), a general row is dropped when a more specific row
// of its family was taken in the same sentence, and every observation of a sentence
// shares its kin, hedge, age and death reading (kin words after the term do not count;
// a negation counts only before it). Nothing carries over between sentences.
//
// The patterns mean what they mean in ECMAScript without the Unicode flag: matched
// without regard to ASCII case only (no non-ASCII letter matches an ASCII one: "ſ" is
// not "s", the Kelvin sign is not "k"), \b, \d and \w of ASCII, \s the ECMAScript
// white space and line terminators (no-break space included), and the text is a
// sequence of UTF-16 code units (an unpaired surrogate is just a code unit that
// matches nothing). Offsets count UTF-16 code units from the start of the whole story.
//
// Pure and synchronous: it never fails for any text, reads and writes nothing and keeps
// nothing between calls but the compiled patterns (made once per process, read-only
// after that, so calls from several threads are safe).
//
//     QList<JsonBody> coded;
//     for (const JsonMap &story : stories)
//         for (const CodedObservation &o : health_coder::extractCoded(id, text)) coded.append(o.toJson());

#include "platform/http/json_body.h"

#include <QList>
#include <QString>

#include <optional>

// One health mention coded on the device.
struct CodedObservation {
    QString relation;               // "self", a kin relation, "maternal_relatives" or "paternal_relatives"
    std::optional<QString> lineage; // "maternal" or "paternal"
    QString entityType;             // "condition", "behaviour" or "cause_of_death"
    QString conceptName;            // "concept" ("concept" is a C++ keyword)
    QString category;
    QString snomed;
    std::optional<QString> icd11;
    double confidence = 0;         // at most three decimals
    std::optional<int> ageAtOnset; // 0 to 114
    bool negated = false;
    bool deceased = false;
    QString storyId;
    qsizetype charStart = 0; // UTF-16 code units into the whole story text
    qsizetype charEnd = 0;

    // The wire form: "relation", "lineage", "entity_type", "concept", "category",
    // "snomed", "icd11", "confidence", "age_at_onset", "negated", "deceased",
    // "story_id", "char_start", "char_end" in that order; the optional members are left
    // out (never null) when they have no value.
    platform::http::JsonBody toJson() const;

    friend bool operator==(const CodedObservation &, const CodedObservation &) = default;
};

namespace health_coder {

// Every mention in `text` (possibly empty), ordered by sentence and, within a
// sentence, by row of the term table (not by position).
QList<CodedObservation> extractCoded(const QString &storyId, const QString &text);

// `value` rounded to three decimals as the correctly rounded decimal text of the
// double's exact value reads back (0.75 × 0.85 is just below 0.6375: 0.637).
double roundTo3(double value);

} // namespace health_coder
