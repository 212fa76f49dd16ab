/*
 * Turns a text into a short list of tags by looking for fixed lower-case keywords in it. Two
 * tables pair a keyword with its tag, and a third holds health words that all lead to one tag.
 * suggestTags lower-cases the text once and passes it with one growing list through the tables, so
 * the order of the tables and of their rows decides the order of the result. A text without a
 * keyword gives an empty list.
 */
#include "memories/enrichment_service.h"

#include <array>
#include <utility>

namespace {

using Keyword = std::pair<const char *, const char *>; // keyword, tag

// Relation words, in the order they are tried.
constexpr std::array<Keyword, 24> kRelations{{
    {"mom", "family"},        {"mother", "family"},      {"dad", "family"},           {"father", "family"},
    {"grandma", "family"},    {"grandmother", "family"}, {"grandpa", "family"},       {"grandfather", "family"},
    {"sister", "family"},     {"brother", "family"},     {"aunt", "family"},          {"uncle", "family"},
    {"cousin", "family"},     {"wife", "relationship"},  {"husband", "relationship"}, {"partner", "relationship"},
    {"friend", "friendship"}, {"colleague", "career"},   {"boss", "career"},          {"teacher", "education"},
    {"son", "family"},        {"daughter", "family"},    {"child", "family"},         {"baby", "family"},
}};

// Topic words, in the order they are tried.
constexpr std::array<Keyword, 39> kTopics{{
    {"school", "education"},    {"university", "education"}, {"college", "education"},  {"graduate", "milestone"},
    {"wedding", "milestone"},   {"married", "milestone"},    {"birthday", "milestone"}, {"anniversary", "milestone"},
    {"born", "milestone"},      {"travel", "travel"},        {"vacation", "travel"},    {"trip", "travel"},
    {"flight", "travel"},       {"beach", "travel"},         {"mountain", "travel"},    {"hotel", "travel"},
    {"cook", "food"},           {"recipe", "food"},          {"dinner", "food"},        {"meal", "food"},
    {"garden", "nature"},       {"park", "nature"},          {"hike", "nature"},        {"music", "music"},
    {"song", "music"},          {"concert", "music"},        {"game", "play"},          {"sport", "sport"},
    {"church", "faith"},        {"pray", "faith"},           {"god", "faith"},          {"dream", "hopes"},
    {"goal", "hopes"},          {"wish", "hopes"},           {"grateful", "gratitude"}, {"thankful", "gratitude"},
    {"childhood", "childhood"}, {"grew up", "childhood"},    {"young", "childhood"},
}};

// Health words: the first one found gives "health".
constexpr std::array<const char *, 18> kHealth{{
    "heart attack",
    "diabetes",
    "cancer",
    "stroke",
    "surgery",
    "hospital",
    "doctor",
    "diagnosed",
    "medication",
    "prescription",
    "blood pressure",
    "cholesterol",
    "allergic",
    "asthma",
    "depression",
    "anxiety",
    "alzheimer",
    "dementia",
}};

// The list is shared between calls, so a tag from an earlier table also blocks a repeat: "teacher"
// gives "education" from kRelations, and "school" in kTopics then adds nothing. The text must
// already be lower case, because contains() is case-sensitive by default.
template <std::size_t N>
void collect(const QString &text, const std::array<Keyword, N> &table, QStringList &tags) {
    for (const Keyword &k : table) {
        const QString tag = QString::fromLatin1(k.second);
        // The word "childhood" matches "child" in the first table and itself in the second, giving
        // "family" before "childhood".
        if (text.contains(QLatin1String(k.first)) && !tags.contains(tag)) tags.append(tag);
    }
}

} // namespace

QStringList EnrichmentService::suggestTags(const QString &text) {
    const QString lower = text.toLower();
    QStringList tags;
    collect(lower, kRelations, tags);
    collect(lower, kTopics, tags);
    // No row of the two other tables carries "health", so this loop needs no duplicate test and
    // the break alone keeps the tag single. A "health" row added to either table would change
    // that.
    for (const char *word : kHealth) {
        if (lower.contains(QLatin1String(word))) {
            tags.append(QStringLiteral("health"));
            break;
        }
    }
    return tags;
}
