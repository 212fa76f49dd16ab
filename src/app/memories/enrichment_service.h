#pragma once
// The on-device tag suggester: topic tags for a memory's text, with no network and no
// state. The text is lower-cased and nothing else (no trimming, no words): a keyword
// matches anywhere, also inside a longer word ("moment" holds "mom", "reason" holds
// "son"). Relation words are tried first, then topic words, then the health words, which
// give "health" once at the first match. Each tag comes back once, in the order of its
// first matching keyword in those tables.
//
//     const QStringList tags = EnrichmentService::suggestTags(text); // {"family", "travel"}

#include <QString>
#include <QStringList>

class EnrichmentService {
public:
    EnrichmentService() = delete;

    static QStringList suggestTags(const QString &text);
};
