// The journal: entries with an optional mood, a guide's reply after each entry and each
// answer, and turning an entry (with its thread) into a story.

#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace standin {

namespace {

// Keeps the owner's journal as a list of entries, newest first, each holding its text and a thread
// that opens with a guide's turn. A reply adds the owner's words and one more guide turn, so the
// thread's length tells which round it is. Handlers find an entry by its id and change it in
// place, after the input has been checked. Turning an entry into a story copies the owner's words
// out and links the two by id, leaving the entry in the journal.
bool soundsWorthKeeping(const QString &text) {
    // Built once and shared by later calls. The word boundaries mean "remember" matches but
    // "remembering" does not.
    static const QRegularExpression memory(
        QStringLiteral(
            "\\b(remember|remembered|when i was|my (mother|father|mom|dad|grandmother|grandfather)|years ago|"
            "used to)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // The length counts UTF-16 units of the text as typed, spaces included; 280 or more is enough
    // without any of the phrases.
    return text.size() >= 280 || memory.match(text).hasMatch();
}

// Round 0 answers the entry itself and later rounds its replies; round 4 comes back to the first
// opener. The suggestion is judged on this one text, not the whole thread, and its member is
// absent rather than false.
QJsonObject guideTurn(const QString &text, int round) {
    static const char *const openers[] = {
        "Thank you for writing this down. What made today feel the way it did?",
        "That is worth holding on to. Who else was part of it?",
        "I hear you. What would you like to remember about this a year from now?",
        "Thank you. Is there a moment from long ago that this reminds you of?",
    };
    QJsonObject turn{{"role", "guide"}, {"text", QString::fromUtf8(openers[round % 4])}};
    if (soundsWorthKeeping(text)) turn.insert("suggest_bequora", true);
    return turn;
}

// An empty result means the value is acceptable. Null passes as well as a missing value, because
// updateJournal uses null to clear the mood.
std::optional<Reply> checkMood(const QJsonValue &v) {
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!isWholeNumber(v) || v.toInt() < 1 || v.toInt() > 5)
        return bad(QStringLiteral("\"mood_score\" must be a whole number from 1 to 5."));
    return std::nullopt;
}

Reply journalList(const SignedInCall &call) {
    Owner &o = call.owner;
    const ReceivedRequest &r = call.request;
    bool ok = false;
    // A limit that is missing, not a number, zero or negative becomes 50, and a large one is cut:
    // 1000 gives 200.
    int limit = r.queryValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit <= 0) limit = 50;
    limit = std::min(limit, 200);
    int offset = r.queryValue(QStringLiteral("offset")).toInt(&ok);
    if (!ok || offset < 0) offset = 0;
    QJsonArray out;
    // An offset past the end gives an empty list, not an error. With 60 entries, offset 50 and
    // limit 50, the last 10 are returned.
    for (qsizetype i = offset; i < o.journal.size() && out.size() < limit; ++i) out.append(o.journal.at(i));
    return Reply::json(200, out);
}

Reply createJournal(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString text = body->value("body_text").toString();
    // Trimming serves only this check; the text is stored with its spaces and line breaks as
    // written.
    if (text.trimmed().isEmpty()) return bad(QStringLiteral("Write something first."));
    if (auto e = checkMood(body->value("mood_score"))) return *e;
    // Left out, this takes the owner's setting; an explicit null is refused, unlike a null mood.
    const QJsonValue feeds = body->value("feeds_bequora");
    if (!feeds.isUndefined() && !feeds.isBool()) return bad(QStringLiteral("\"feeds_bequora\" must be true or false."));
    QJsonObject entry{
        {"id", newId("jrn")},
        {"body_text", text},
        {"created_at", iso(now())},
        {"feeds_bequora", feeds.isBool() ? feeds.toBool() : o.settings.value("journal_feeds_bequora").toBool()},
        {"thread", QJsonArray{guideTurn(text, 0)}}};
    if (isWholeNumber(body->value("mood_score"))) entry.insert("mood_score", body->value("mood_score").toInt());
    o.journal.prepend(entry);
    return Reply::json(201, entry);
}

Reply replyJournal(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *e = byId(o.journal, call.param("id"));
    if (!e) return notFound(QStringLiteral("Journal entry not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString text = body->value("text").toString();
    if (text.trimmed().isEmpty()) return bad(QStringLiteral("Write something first."));
    QJsonArray thread = e->value("thread").toArray();
    // The thread holds an odd number of turns before each reply: 1 gives round 1, 3 gives round 2,
    // so the guide moves on one opener each time.
    const int round = int(thread.size() / 2) + 1;
    thread.append(QJsonObject{{"role", "user"}, {"text", text}});
    thread.append(guideTurn(text, round));
    // The thread above is a copy, so without this insert the reply would be lost.
    e->insert("thread", thread);
    return Reply::json(200, *e);
}

Reply updateJournal(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *e = byId(o.journal, call.param("id"));
    if (!e) return notFound(QStringLiteral("Journal entry not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Every member is checked before any is stored, so a request with one bad value changes
    // nothing.
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString k = it.key();
        if (k == QLatin1String("body_text")) {
            if (!it.value().isString() || it.value().toString().trimmed().isEmpty())
                return bad(QStringLiteral("Write something first."));
        } else if (k == QLatin1String("mood_score")) {
            if (auto err = checkMood(it.value())) return *err;
        } else if (k == QLatin1String("feeds_bequora")) {
            if (!it.value().isBool()) return bad(QStringLiteral("\"feeds_bequora\" must be true or false."));
        } else {
            // Refusing other names protects the members the service sets itself, such as "id",
            // "thread" and "story_id".
            return bad(QStringLiteral("\"%1\" cannot be changed.").arg(k));
        }
    }
    for (auto it = body->begin(); it != body->end(); ++it) {
        // Null removes the mood altogether, which matches an entry written without one. New body
        // text replaces the old but leaves the guide's turns as they were.
        if (it.key() == QLatin1String("mood_score") && it.value().isNull()) e->remove("mood_score");
        else e->insert(it.key(), it.value());
    }
    return Reply::json(200, *e);
}

Reply deleteJournal(const SignedInCall &call) {
    Owner &o = call.owner;
    const QString id = call.param("id");
    // The change in size is what tells a deleted entry from an unknown id. Stories made from the
    // entry are not touched.
    const auto before = o.journal.size();
    o.journal.removeIf([&](const QJsonObject &e) { return e.value("id").toString() == id; });
    if (o.journal.size() == before) return notFound(QStringLiteral("Journal entry not found."));
    return Reply::empty(204);
}

Reply journalToStory(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *e = byId(o.journal, call.param("id"));
    if (!e) return notFound(QStringLiteral("Journal entry not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString title = body->value("title").toString().trimmed();
    if (title.isEmpty()) return bad(QStringLiteral("Give the story a title."));
    QStringList parts{e->value("body_text").toString()};
    // The guide's turns are left out, so an entry with two replies gives three passages in the
    // owner's words, separated by blank lines.
    for (const QJsonValue &t : e->value("thread").toArray())
        if (t.toObject().value("role") != QLatin1String("guide")) parts.append(t.toObject().value("text").toString());
    const QString text = parts.join(QStringLiteral("\n\n"));
    QJsonObject story = newStory(title, text, QStringLiteral("journal"));
    story.insert("journal_id", e->value("id"));
    o.stories.prepend(story);
    // Converting the entry again makes another story and points "story_id" at the newer one; the
    // earlier story keeps its "journal_id".
    e->insert("story_id", story.value("id"));
    return Reply::json(201, story);
}

} // namespace

void addJournalRoutes(RouteRegistrar &r) {
    r.get("/v1/journal", journalList);
    r.post("/v1/journal", createJournal);
    r.post("/v1/journal/{id}/reply", replyJournal);
    r.put("/v1/journal/{id}", updateJournal);
    r.del("/v1/journal/{id}", deleteJournal);
    r.post("/v1/journal/{id}/to-story", journalToStory);
}

} // namespace standin
