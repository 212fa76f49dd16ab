/*
 * Finds health terms in a story by pattern matching and reports each with its codes, the relative
 * it concerns, a confidence and its place in the text. extractCoded makes a matchable copy, cuts
 * it into sentences and hands each to codeSentence, which tries the table's rows in order and
 * appends what it finds to one list. Offsets fit the caller's text because the copy keeps its
 * length and each sentence brings its own start. The compiled patterns are shared between calls
 * and only read; everything else is local to a call.
 */
#include "family/on_device_health.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <array>
#include <charconv>
#include <system_error>

using platform::http::JsonBody;

namespace {

// ECMAScript's \s (WhiteSpace and LineTerminator) written out: the engine's own \s is
// ASCII only.
constexpr QLatin1StringView kEcmaSpace(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

// A pattern text of the table compiled with ECMAScript's meaning: \s as above; \b, \d
// and \w are ASCII in both engines (no Unicode properties asked for).
QRegularExpression compiled(const char *pattern) {
    QString text = QString::fromLatin1(pattern);
    // The replacement is itself a bracketed class, so a pattern must not use \s inside brackets of
    // its own.
    text.replace(QLatin1String("\\s"), kEcmaSpace);
    QRegularExpression re(text, QRegularExpression::CaseInsensitiveOption);
    // Has the pattern compiled now, so that the cost falls on building the table and not on the
    // first match.
    re.optimize();
    return re;
}

struct Term {
    QRegularExpression pattern;
    QString display;
    QString category;
    QString snomed;
    std::optional<QString> icd11;
    QString entityType;
    // Scales the confidence. Below 1.0 it also marks a general row, which codeSentence skips when
    // a term already taken covers it.
    double specificity;
    QString firstWord; // of the display, lower-cased: the general row's family
};

// A row as plain literals, so that the table can be constexpr; Patterns turns each into a Term
// with a compiled pattern.
struct TermRow {
    const char *pattern;
    const char *display;
    const char *category;
    const char *snomed;
    const char *icd11; // nullptr: none
    const char *entityType;
    double specificity;
};

// The order is the order rows are tried in.
constexpr std::array<TermRow, 21> kTermRows{{
    {"heart attack|myocardial infarction", "Myocardial infarction", "cardiac", "22298006", "BA41", "condition", 1.0},
    {"high blood pressure|hypertension", "Hypertension", "cardiac", "38341003", "BA00", "condition", 1.0},
    {"\\bstroke\\b|apoplexy", "Stroke", "cardiac", "230690007", "8B20", "condition", 1.0},
    {"(bad|weak) heart|heart (trouble|condition|problems?)", "Heart disease", "cardiac", "56265001", nullptr,
     "condition", 0.6},
    {"heart failure", "Heart failure", "cardiac", "84114007", "BD10", "condition", 1.0},
    {"breast cancer", "Breast cancer", "cancer", "254837009", nullptr, "condition", 1.0},
    {"lung cancer", "Lung cancer", "cancer", "93880001", nullptr, "condition", 1.0},
    {"colon cancer|colorectal", "Colorectal cancer", "cancer", "363406005", nullptr, "condition", 1.0},
    {"prostate cancer", "Prostate cancer", "cancer", "399068003", nullptr, "condition", 1.0},
    {"\\bcancer\\b|tumou?r|the big c\\b", "Cancer (unspecified)", "cancer", "363346000", nullptr, "condition", 0.75},
    {"type 1 diabetes", "Type 1 diabetes", "diabetes", "46635009", nullptr, "condition", 1.0},
    {"type 2 diabetes", "Type 2 diabetes", "diabetes", "44054006", nullptr, "condition", 1.0},
    {"sugar diabetes|diabet(es|ic)|(had|has|got|with) (the )?sugar\\b(?! diabetes)", "Diabetes mellitus", "diabetes",
     "73211009", nullptr, "condition", 0.75},
    {"alzheimer", "Alzheimer's disease", "neurological", "26929004", nullptr, "condition", 1.0},
    {"dementia|going senile|senile", "Dementia", "neurological", "52448006", nullptr, "condition", 0.8},
    {"parkinson", "Parkinson's disease", "neurological", "49049000", nullptr, "condition", 1.0},
    {"asthma", "Asthma", "respiratory", "195967001", nullptr, "condition", 1.0},
    {"copd|emphysema", "COPD", "respiratory", "13645005", nullptr, "condition", 1.0},
    {"depression|depressed", "Depression", "mental_health", "35489007", nullptr, "condition", 0.7},
    {"took to (the )?drink|drank (heavily|too much)|alcoholic|drink(ing)? problem", "Alcohol use disorder",
     "substance_use", "7200002", "6C40", "behaviour", 0.7},
    {"smoked like a chimney|heavy smoker|chain[- ]?smok\\w*", "Tobacco use", "substance_use", "110483000", "6C4A",
     "behaviour", 0.8},
}};

struct Patterns {
    QList<Term> terms;
    QRegularExpression negation = compiled("\\b(never had|didn'?t have|did not have|no sign of|ruled out)\\b");
    QRegularExpression death = compiled("\\b(died (of|from)|passed (away )?(of|from))\\b");
    // Reads the number in "at 62", "age 62" and "aged 62".
    QRegularExpression age = compiled("\\b(?:at|aged?)\\s+(\\d{1,3})\\b");
    QRegularExpression hedge =
        compiled("\\b(i think|i believe|maybe|might have|possibly|probably|not sure|i guess)\\b");
    // The "side" form stands first: at "mother's side" both alternatives could match, and the
    // first one tried wins. Group 1 is set for a side of the family, group 2 for a single
    // relative, never both.
    QRegularExpression kin = compiled(
        "\\b(mother|mom|mum|father|dad)'?s\\s+side\\b|\\b(grandmother|grandfather|grandma|grandpa|nana|mother|mom|mum|"
        "father|dad|brother|sister|son|daughter|wife|husband|aunt|uncle)\\b");
    // Holds every word that group 2 of `kin` can match, in lower case. A word added to the pattern
    // but not here would give an empty relation.
    QHash<QString, QString> kinWords{
        {"mother", "mother"},
        {"mom", "mother"},
        {"mum", "mother"},
        {"father", "father"},
        {"dad", "father"},
        {"grandmother", "grandmother"},
        {"grandma", "grandmother"},
        {"nana", "grandmother"},
        {"grandfather", "grandfather"},
        {"grandpa", "grandfather"},
        {"brother", "brother"},
        {"sister", "sister"},
        {"son", "son"},
        {"daughter", "daughter"},
        {"wife", "wife"},
        {"husband", "husband"},
        {"aunt", "aunt"},
        {"uncle", "uncle"},
    };

    Patterns() {
        for (const TermRow &row : kTermRows) {
            const QString display = QString::fromLatin1(row.display);
            terms.append(Term{compiled(row.pattern), display, QString::fromLatin1(row.category),
                              QString::fromLatin1(row.snomed),
                              row.icd11 ? std::optional<QString>(QString::fromLatin1(row.icd11)) : std::nullopt,
                              QString::fromLatin1(row.entityType), row.specificity,
                              display.section(QLatin1Char(' '), 0, 0).toLower()});
        }
    }
};

// Compiled on first use, by one thread (a function-local static), then only read.
const Patterns &patterns() {
    static const Patterns p;
    return p;
}

// A line break ends a sentence too, so a relative, an age or a negation never carries over to the
// next line.
bool isSeparator(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?') || c == QLatin1Char('\n');
}

// The text the patterns run over: the same code units, except those the engine would
// read otherwise than ECMAScript does, each replaced by U+FFFD (one code unit, no
// word character, no letter, no white space, so offsets and every other reading stay):
// an unpaired surrogate (the engine refuses a subject holding one) and the two letters
// that it folds onto ASCII letters without regard to case ("ſ" onto "s", the Kelvin sign
// onto "k"; ECMAScript never matches a non-ASCII letter with an ASCII one).
QString matchable(const QString &text) {
    QString out = text;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = out.at(i);
        // A complete pair is stepped over as a whole; otherwise its low half would be taken for an
        // unpaired surrogate on the next turn.
        if (c.isHighSurrogate() && i + 1 < n && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || c == QChar(0x017F) || c == QChar(0x212A)) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// What is read from the sentence as a whole; every term found in it shares these values.
struct SentenceReading {
    bool hedged = false;
    bool death = false;
    std::optional<int> age;
};

// `cursor` is where the sentence starts in the story. Matches are relative to the sentence, so it
// is added to the reported offsets.
void codeSentence(const QString &storyId, QStringView sentence, qsizetype cursor, QList<CodedObservation> &out) {
    const Patterns &p = patterns();
    QStringList taken;
    std::optional<SentenceReading> reading; // read once, for the first row that yields
    for (const Term &term : p.terms) {
        // Only the first occurrence counts: a term named twice in a sentence gives one
        // observation.
        const QRegularExpressionMatch m = term.pattern.match(sentence);
        if (!m.hasMatch()) continue;
        if (taken.contains(term.display)) continue;
        // "breast cancer" also matches the general cancer row (0.75). Its first word "cancer" is
        // contained in the taken display "Breast cancer", so the general row is skipped. Only rows
        // earlier in the table can cover a later one, which makes the table's order part of the
        // result.
        if (term.specificity < 1.0) {
            bool covered = false;
            for (const QString &display : std::as_const(taken))
                covered = covered || display.contains(term.firstWord, Qt::CaseInsensitive);
            if (covered) continue;
        }
        taken.append(term.display);

        if (!reading) {
            reading.emplace();
            reading->hedged = p.hedge.match(sentence).hasMatch();
            reading->death = p.death.match(sentence).hasMatch();
            const QRegularExpressionMatch age = p.age.match(sentence);
            if (age.hasMatch()) {
                // At most three digits are captured, so the conversion cannot overflow. Only the
                // first age in the sentence is looked at; one of 115 or more is left out.
                const int years = age.capturedView(1).toInt();
                if (years < 115) reading->age = years;
            }
        }

        const qsizetype start = m.capturedStart(0);
        CodedObservation o;
        o.relation = QStringLiteral("self");
        QRegularExpressionMatchIterator kin = p.kin.globalMatch(sentence);
        // Relatives are read from left to right up to the term, each replacing the one before, so
        // the nearest preceding one wins. In "My mother said her brother had asthma" the relation
        // ends as "brother". With none before the term it stays "self".
        while (kin.hasNext()) {
            const QRegularExpressionMatch k = kin.next();
            if (k.capturedStart(0) > start) break;
            // An unmatched group starts at -1. "dad's side" sets group 1 and gives the lineage
            // "paternal" and the relation "paternal_relatives".
            if (k.capturedStart(1) >= 0) {
                const QString parent = k.captured(1).toLower();
                const bool maternal = parent == QLatin1String("mother") || parent == QLatin1String("mom") ||
                                      parent == QLatin1String("mum");
                o.lineage = maternal ? QStringLiteral("maternal") : QStringLiteral("paternal");
                o.relation = *o.lineage + QLatin1String("_relatives");
            } else {
                o.relation = p.kinWords.value(k.captured(2).toLower());
                // Only a parent tells the side of the family. For anyone else the reset clears the
                // lineage that an earlier word in the sentence may have left.
                if (o.relation == QLatin1String("mother")) o.lineage = QStringLiteral("maternal");
                else if (o.relation == QLatin1String("father")) o.lineage = QStringLiteral("paternal");
                else o.lineage.reset();
            }
        }
        // In a sentence with "died of" or the like, every condition becomes a cause of death; a
        // row of type "behaviour" keeps its type.
        o.entityType = reading->death && term.entityType == QLatin1String("condition")
                           ? QStringLiteral("cause_of_death")
                           : term.entityType;
        o.conceptName = term.display;
        o.category = term.category;
        o.snomed = term.snomed;
        o.icd11 = term.icd11;
        o.confidence = health_coder::roundTo3(term.specificity * 0.85 * (reading->hedged ? 0.6 : 1.0));
        o.ageAtOnset = reading->age;
        // Searches only the text before the term, so "never had asthma" is negated, however many
        // words stand between the two.
        o.negated = p.negation.match(sentence.first(start)).hasMatch();
        o.deceased = reading->death;
        o.storyId = storyId;
        // In "Hi. She had asthma" the second sentence starts at 3 and the term at 9 within it,
        // giving 12 and an end of 18. The end is exclusive, and both count UTF-16 code units.
        o.charStart = cursor + start;
        o.charEnd = cursor + m.capturedEnd(0);
        out.append(std::move(o));
    }
}

} // namespace

JsonBody CodedObservation::toJson() const {
    JsonBody body{{"relation", relation}};
    // Values that are not set leave their key out altogether; no null is written for them.
    if (lineage) body.insert("lineage", *lineage);
    body.insert("entity_type", entityType);
    body.insert("concept", conceptName);
    body.insert("category", category);
    body.insert("snomed", snomed);
    if (icd11) body.insert("icd11", *icd11);
    body.insert("confidence", confidence);
    if (ageAtOnset) body.insert("age_at_onset", *ageAtOnset);
    body.insert("negated", negated);
    body.insert("deceased", deceased);
    body.insert("story_id", storyId);
    body.insert("char_start", charStart);
    body.insert("char_end", charEnd);
    return body;
}

namespace health_coder {

double roundTo3(double value) {
    std::array<char, 64> text{};
    // Rounds through decimal text, which avoids the extra error of multiplying by 1000 and
    // dividing again. A value whose text does not fit the 64 characters comes back unrounded.
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 3);
    if (written.ec != std::errc()) return value; // not finite: nothing to round
    // Starts as the unrounded value, which from_chars leaves in place if it cannot parse.
    double back = value;
    std::from_chars(text.data(), written.ptr, back);
    return back;
}

QList<CodedObservation> extractCoded(const QString &storyId, const QString &text) {
    QList<CodedObservation> out;
    // The sentences are views into this copy, so it has to stay unchanged until the loop ends.
    const QString subject = matchable(text);
    const qsizetype length = subject.size();
    qsizetype cursor = 0;
    qsizetype i = 0;
    // The story with one "." appended: every run of separators ends a sentence, the
    // appended one the text after the last run.
    while (i <= length) {
        if (i < length && !isSeparator(subject.at(i))) {
            ++i;
            continue;
        }
        const qsizetype runStart = i;
        while (i < length && isSeparator(subject.at(i))) ++i;
        // Also what ends the loop: left at `length`, `i` would meet the condition again for ever.
        // "a.b" gives the sentences at 0 to 1 and 2 to 3, then `i` is 4. "a." gives just one, as
        // its own full stop and the appended one form a single run.
        if (i == length) ++i; // the appended full stop joins the run that reaches the end
        // May be empty, for an empty story or one that opens with a separator; no row of the table
        // matches an empty text, so nothing is added.
        codeSentence(storyId, QStringView(subject).sliced(cursor, runStart - cursor), cursor, out);
        cursor = i;
    }
    return out;
}

} // namespace health_coder
