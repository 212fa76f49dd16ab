// The memories of the memories product: a list per account, newest first, paged with
// "limit" and "offset" and filtered by "type"; created from the fields the app sends
// and deleted by id. The service's memory paths end in "/" (the app adds it).

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <memory>

namespace standin {

namespace {

// Every account's memories, newest first. No other area reads them.
struct MemoriesData {
    QMap<QString, QList<QJsonObject>> byUser;
};

using Handler = std::function<Reply(const SignedInCall &, QList<QJsonObject> &)>;

const QStringList kTextFields{"type", "content_text",           "media_url", "location",
                              "mood", "life_stage_at_creation", "prompt_id"};

Reply list(const SignedInCall &call, QList<QJsonObject> &memories) {
    const ReceivedRequest &r = call.request;
    bool ok = false;
    int limit = r.queryValue(QStringLiteral("limit")).toInt(&ok);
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

Reply create(const SignedInCall &call, QList<QJsonObject> &memories) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    QJsonObject memory{{"id", newId("mem")},
                       {"user_id", call.account.userId},
                       {"type", QStringLiteral("text")},
                       {"created_at", iso(now())},
                       {"synced", true}};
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
    if (metadata.isObject()) memory.insert("metadata_json", metadata);
    const QString text = memory.value("content_text").toString();
    if (memory.value("type").toString() == QLatin1String("text") && text.trimmed().isEmpty())
        return bad(QStringLiteral("Write something first."));
    memories.prepend(memory);
    return Reply::json(201, memory);
}

Reply remove(const SignedInCall &call, QList<QJsonObject> &memories) {
    const QString id = call.param("id");
    const auto before = memories.size();
    memories.removeIf([&](const QJsonObject &m) { return m.value("id").toString() == id; });
    if (memories.size() == before) return notFound(QStringLiteral("Memory not found."));
    return Reply::empty(204);
}

} // namespace

void addMemoryRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<MemoriesData>();
    auto on = [data](Handler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            return handler(call, data->byUser[call.account.userId]);
        };
    };
    r.get("/v1/memories/", on(list));
    r.post("/v1/memories/", on(create));
    r.del("/v1/memories/{id}/", on(remove));
}

} // namespace standin
