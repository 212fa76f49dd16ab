// The memories of the memories product: a list per account, newest first, paged with
// "limit" and "offset" and filtered by "type"; created from the fields the app sends
// and deleted by id. The service's memory paths end in "/" (the app adds it).
//
// The Digital Self answers from the signed-in account's memories (the token names the
// account; a "user_id" in the body that names another is refused): the memories whose
// text holds a word of the question, quoted, with their snippets as citations. Ratings
// are taken and kept with the account.

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>

namespace standin {

namespace {

// Every account's memories, newest first. No other area reads them.
struct MemoriesData {
    // createMemory puts new entries at the front, and both the paging and the choice of memories
    // in chatWithSelf rely on that order.
    QMap<QString, QList<QJsonObject>> byUser;
    // The bodies of the feedback calls as they were sent, appended, so the oldest comes first
    // here.
    QMap<QString, QList<QJsonObject>> ratingsByUser;
};

// Hands f each field by reference with its name, so a visitor can fill the fields as well as read
// them. A new field has to be listed here to be seen by it.
template <typename Fields>
void describe(Fields &f, MemoriesData &d) {
    f("by_user", d.byUser);
    f("ratings_by_user", d.ratingsByUser);
}

using MemoriesHandler = std::function<Reply(const SignedInCall &, QList<QJsonObject> &)>;

// Fields copied from the body when they are text. Keys outside this list, other than "tags",
// "mood_score" and "metadata_json", are ignored, so a body cannot set the id or the owner.
const QStringList kTextFields{"type", "content_text",           "media_url", "location",
                              "mood", "life_stage_at_creation", "prompt_id"};

// The type filter runs before the offset, so "offset" counts matching memories only. With type
// "photo", offset 1 and limit 2, a list of one text and photos A, B, C gives B and C.
Reply listMemories(const SignedInCall &call, QList<QJsonObject> &memories) {
    const ReceivedRequest &r = call.request;
    bool ok = false;
    int limit = r.queryValue(QStringLiteral("limit")).toInt(&ok);
    // A missing or unreadable limit, 0 and negative numbers all become 20; 500 becomes 100.
    if (!ok || limit <= 0) limit = 20;
    limit = std::min(limit, 100);
    int offset = r.queryValue(QStringLiteral("offset")).toInt(&ok);
    if (!ok || offset < 0) offset = 0;
    const QString type = r.queryValue(QStringLiteral("type"));
    QJsonArray out;
    int skipped = 0;
    for (const QJsonObject &m : std::as_const(memories)) {
        if (!type.isEmpty() && m.value("type").toString() != type) continue;
        if (skipped++ < offset) continue;
        if (out.size() >= limit) break;
        out.append(m);
    }
    return Reply::json(200, out);
}

// The memory is built apart and put in the list only after the last check, so a refusal leaves the
// list as it was.
Reply createMemory(const SignedInCall &call, QList<QJsonObject> &memories) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    QJsonObject memory{{"id", newId("mem")},
                       {"user_id", call.account.userId},
                       {"type", QStringLiteral("text")},
                       {"created_at", iso(now())},
                       {"synced", true}};
    // Runs after the defaults are set, so a "type" in the body replaces "text", while an absent or
    // null one leaves it.
    for (const QString &key : kTextFields) {
        const QJsonValue v = body->value(key);
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isString()) return bad(QStringLiteral("\"%1\" must be text.").arg(key));
        memory.insert(key, v);
    }
    const QJsonValue tags = body->value("tags");
    if (!tags.isUndefined() && !tags.isNull()) {
        if (!tags.isArray()) return bad(QStringLiteral("\"tags\" must be a list of texts."));
        for (const QJsonValue &t : tags.toArray())
            if (!t.isString()) return bad(QStringLiteral("\"tags\" must be a list of texts."));
        memory.insert("tags", tags);
    }
    const QJsonValue mood = body->value("mood_score");
    if (!mood.isUndefined() && !mood.isNull()) {
        if (!isWholeNumber(mood) || mood.toInt() < 1 || mood.toInt() > 5)
            return bad(QStringLiteral("\"mood_score\" must be a whole number from 1 to 5."));
        memory.insert("mood_score", mood.toInt());
    }
    const QJsonValue metadata = body->value("metadata_json");
    // Metadata that is not an object is left out without a refusal, unlike wrong tags or a wrong
    // mood score.
    if (metadata.isObject()) memory.insert("metadata_json", metadata);
    const QString text = memory.value("content_text").toString();
    // Tests the finished memory, not the body, so the default type counts: a body with neither
    // type nor text is refused, while a "photo" without text passes. Trimming serves only this
    // test; the text is kept as sent.
    if (memory.value("type").toString() == QLatin1String("text") && text.trimmed().isEmpty())
        return bad(QStringLiteral("Write something first."));
    memories.prepend(memory);
    return Reply::json(201, memory);
}

// Works on the signed-in account's list alone, so the id of another account's memory gets the same
// 404 as an unknown one. An unchanged size is the sign that nothing matched.
Reply removeMemory(const SignedInCall &call, QList<QJsonObject> &memories) {
    const QString id = call.param("id");
    const auto before = memories.size();
    memories.removeIf([&](const QJsonObject &m) { return m.value("id").toString() == id; });
    if (memories.size() == before) return notFound(QStringLiteral("Memory not found."));
    return Reply::empty(204);
}

// The body's "user_id", when it is given, must be the signed-in account's.
std::optional<Reply> checkAsker(const SignedInCall &call, const QJsonObject &body) {
    const QJsonValue asker = body.value("user_id");
    // An absent or empty "user_id" passes. The value is only compared: the lists are picked by the
    // account of the call, whatever the body says.
    if (asker.isString() && !asker.toString().isEmpty() && asker.toString() != call.account.userId)
        return Reply::json(403, QJsonObject{{"detail", "You can only talk to your own Digital Self."}});
    return std::nullopt;
}

// Finds memories by plain word search, newest first, and answers with the full text of the first
// match. The other matches add citations and raise the confidence.
Reply chatWithSelf(const SignedInCall &call, QList<QJsonObject> &memories) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (auto refused = checkAsker(call, *body)) return *refused;
    const QJsonValue question = body->value("question");
    if (!question.isString() || question.toString().trimmed().isEmpty()) return bad(QStringLiteral("Ask something."));
    QStringList words;
    // Drops words of three letters or fewer, which would match nearly everything. "Where was
    // Grandma born?" leaves "where", "grandma" and "born".
    for (const QString &w : question.toString().toLower().split(QRegularExpression("[^\\w]+"), Qt::SkipEmptyParts))
        if (w.size() > 3) words << w;
    QJsonArray citations;
    QStringList quoted;
    for (const QJsonObject &m : std::as_const(memories)) {
        const QString text = m.value("content_text").toString();
        const QString lower = text.toLower();
        // Matches inside words too: "born" also finds "newborn". When the question had only short
        // words the list is empty, any_of gives false, and the reply is that there is no memory
        // yet.
        if (!std::any_of(words.begin(), words.end(), [&](const QString &w) { return lower.contains(w); })) continue;
        citations.append(QJsonObject{{"memory_id", m.value("id")}, {"snippet", text.left(120)}});
        quoted << text;
        if (citations.size() == 3) break;
    }
    // Guards the first() below, which needs a list that is not empty. quoted and citations grow
    // together, so neither has entries here.
    if (quoted.isEmpty())
        return Reply::json(200, QJsonObject{{"response", "I don't have a memory about that yet."},
                                            {"confidence", 0.2},
                                            {"citations", QJsonArray{}},
                                            {"validation", QJsonObject{{"risk", "high"}}}});
    // One match gives a confidence of 0.7, two 0.8 and three 0.9. The loop stops at three, so the
    // 0.95 cap would first matter if that limit were raised.
    return Reply::json(200, QJsonObject{{"response", QStringLiteral("From what I remember: ") + quoted.first()},
                                        {"confidence", std::min(0.95, 0.6 + 0.1 * double(quoted.size()))},
                                        {"citations", citations},
                                        {"validation", QJsonObject{{"risk", "low"}}}});
}

} // namespace

void addMemoryRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<MemoriesData>();
    r.keep("memories", data);
    // Wraps a handler so that it gets the list of the signed-in account. The subscript creates an
    // empty list on an account's first call, and the reference lets handlers change the kept list
    // directly. Each closure holds its own share of data, which keeps it alive after this function
    // returns.
    auto on = [data](MemoriesHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            return handler(call, data->byUser[call.account.userId]);
        };
    };
    r.get("/v1/memories/", on(listMemories));
    r.post("/v1/memories/", on(createMemory));
    r.del("/v1/memories/{id}/", on(removeMemory));
    r.post("/v1/digital-self/v2/chat/", on(chatWithSelf));
    // Registered without on(), since it writes to the ratings and needs no memories.
    r.post("/v1/digital-self/v2/feedback/", [data](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        if (auto refused = checkAsker(call, *body)) return *refused;
        const QJsonValue rating = body->value("rating");
        if (!isWholeNumber(rating) || rating.toInt() < 1 || rating.toInt() > 5)
            return bad(QStringLiteral("\"rating\" must be a whole number from 1 to 5."));
        data->ratingsByUser[call.account.userId].append(*body);
        return Reply::json(200, QJsonObject{{"status", "received"}});
    });
}

} // namespace standin
