// Stories and the ask preview: editing and removing stories, and answering a question
// from the stories kept in the bequora (quoting the sentences that match).

#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace standin {

namespace {

// Works in two passes over the same body: the first checks each key and value, the second writes
// them. A request refused for its last key therefore leaves the story exactly as it was. Keys
// outside the listed ones, such as "id", are refused, so a client cannot rewrite a story's
// identity.
Reply updateStory(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *s = byId(o.stories, call.param("id"));
    if (!s) return notFound(QStringLiteral("Story not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString k = it.key();
        const QJsonValue v = it.value();
        if (k == QLatin1String("title") || k == QLatin1String("body_text") || k == QLatin1String("summary")) {
            if (!v.isString()) return bad(QStringLiteral("\"%1\" must be text.").arg(k));
        } else if (k == QLatin1String("year")) {
            // Null passes here because the second pass reads it as "take the year away"; otherwise
            // the value must be a whole number.
            if (!v.isNull() && !isWholeNumber(v)) return bad(QStringLiteral("\"year\" must be a whole number."));
        } else if (k == QLatin1String("include_in_bequora")) {
            if (!v.isBool()) return bad(QStringLiteral("\"include_in_bequora\" must be true or false."));
        } else if (k == QLatin1String("people") || k == QLatin1String("places")) {
            if (!v.isArray()) return bad(QStringLiteral("\"%1\" must be a list.").arg(k));
        } else {
            return bad(QStringLiteral("\"%1\" cannot be changed.").arg(k));
        }
    }
    // Nothing below this point can refuse the request, so the story is changed in full or not at
    // all.
    for (auto it = body->begin(); it != body->end(); ++it) {
        if (it.key() == QLatin1String("year") && it.value().isNull()) s->remove("year");
        else s->insert(it.key(), it.value());
    }
    // A new text would leave the old summary describing words that are gone, so one is cut from
    // the text at 140. A summary sent in the same request wins.
    if (body->contains("body_text") && !body->contains("summary"))
        s->insert("summary", shortened(s->value("body_text").toString(), 140));
    s->insert("updated_at", iso(now()));
    return Reply::json(200, *s);
}

Reply deleteStory(const SignedInCall &call) {
    Owner &o = call.owner;
    const QString id = call.param("id");
    // The list's size before and after tells whether the id matched; the log entry is written only
    // once a story has really gone.
    const auto before = o.stories.size();
    o.stories.removeIf([&](const QJsonObject &s) { return s.value("id").toString() == id; });
    if (o.stories.size() == before) return notFound(QStringLiteral("Story not found."));
    o.log(o.name, QStringLiteral("story_removed"));
    return Reply::empty(204);
}

// Scores each story by how many of the question's longer words it contains, keeps the best two and
// quotes from each the first sentence holding its first matched word.
Reply ask(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString question = body->value("question").toString().trimmed();
    if (question.isEmpty()) return bad(QStringLiteral("Ask a question."));

    // Question words that would match nearly any story. "What did Grandma cook on Sundays?" leaves
    // "cook" and "sundays": "what" and "grandma" are listed here, "did" and "on" are too short.
    static const QSet<QString> skip = {"what",    "when",  "where", "which", "with", "your", "that",
                                       "this",    "have",  "about", "from",  "were", "they", "their",
                                       "there",   "would", "could", "does",  "like", "tell", "grandma",
                                       "grandpa", "did",   "you",   "how",   "why",  "who"};
    QStringList words;
    static const QRegularExpression nonWord(QStringLiteral("[^\\p{L}\\p{N}]+"));
    for (const QString &w : question.toLower().split(nonWord, Qt::SkipEmptyParts))
        if (w.size() >= 4 && !skip.contains(w)) words.append(w);

    // The pointer refers into the owner's list, so the list must not change until the reply is
    // built.
    struct Hit {
        const QJsonObject *story;
        int score;
        QString word;
    };
    QList<Hit> hits;
    for (const QJsonObject &s : o.stories) {
        // A story without this flag counts as not included.
        if (!s.value("include_in_bequora").toBool()) continue;
        const QString text =
            (s.value("title").toString() + QLatin1Char(' ') + s.value("body_text").toString()).toLower();
        Hit hit{&s, 0, {}};
        // The test is for a substring, so "cook" also finds "cookies". The first word found is
        // remembered to pick the quote later.
        for (const QString &w : words) {
            if (text.contains(w)) {
                ++hit.score;
                if (hit.word.isEmpty()) hit.word = w;
            }
        }
        if (hit.score > 0) hits.append(hit);
    }
    // A stable sort keeps stories with equal scores in the order of the owner's list.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.score > b.score; });
    if (hits.size() > 2) hits.resize(2);

    // Also reached when the question held no usable word, since no story can score then.
    if (hits.isEmpty())
        return Reply::json(200, QJsonObject{{"question", question},
                                            {"answer", "Nothing you have recorded answers this yet."},
                                            {"statements", QJsonArray{}},
                                            {"sources", QJsonArray{}},
                                            {"answerable", false}});
    QJsonArray statements;
    QJsonArray sources;
    QStringList answer;
    // Splits at the space after a full stop, exclamation or question mark; the lookbehind leaves
    // the mark with its sentence.
    static const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.!?])\\s+"));
    for (const Hit &h : hits) {
        const QString title = h.story->value("title").toString();
        const QString body = h.story->value("body_text").toString();
        // Stays the whole text when the word was found only in the title.
        QString quote = body;
        for (const QString &sentence : body.split(sentenceEnd, Qt::SkipEmptyParts))
            if (sentence.toLower().contains(h.word)) {
                quote = sentence;
                break;
            }
        const QString text = QStringLiteral("You talked about this in \"%1\".").arg(title);
        statements.append(QJsonObject{{"text", text}, {"quote", shortened(quote, 200)}, {"title", title}});
        sources.append(QJsonObject{{"title", title}, {"story_id", h.story->value("id")}});
        answer.append(text);
    }
    return Reply::json(200, QJsonObject{{"question", question},
                                        {"answer", answer.join(QLatin1Char(' '))},
                                        {"statements", statements},
                                        {"sources", sources},
                                        {"answerable", true}});
}

Reply stories(const SignedInCall &call) { return Reply::json(200, publicArray(call.owner.stories)); }

} // namespace

void addStoryRoutes(RouteRegistrar &r) {
    r.get("/v1/bequora/stories", stories);
    r.put("/v1/bequora/stories/{id}", updateStory);
    r.del("/v1/bequora/stories/{id}", deleteStory);
    r.post("/v1/bequora/ask", ask);
}

} // namespace standin
