// Sealed messages: drafts, sealing and revoking; the inbox of messages delivered to the
// signed-in account's e-mail; and the page a released message opens at ("/m/<code>",
// without a token).

#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QDate>
#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace standin {

namespace {

// The match against this list is case sensitive, so "letter" passes and "Letter" is refused.
const QStringList kMessageKinds = {"letter", "lesson", "admonition", "apology", "blessing", "ethical_will"};
// "on_release" needs no further data, while sealMessage asks for a matching field for the other
// three. A new trigger that depends on a field of its own needs a check there as well as an entry
// here.
const QStringList kTriggerTypes = {"on_release", "on_date", "recipient_age", "life_event"};

// The summary is worked out for each reply and added to the view, not to the stored message, so it
// follows later edits of the trigger fields without having to be kept in step.
QJsonObject messageView(const QJsonObject &m) {
    QJsonObject v = publicView(m);
    v.insert("trigger_summary", triggerSummary(m));
    return v;
}

// Fills `m` from a create or update body; an error reply when the body is unusable.
std::optional<Reply> applyMessage(const AccountState &state, const Owner &o, QJsonObject &m, const QJsonObject &body) {
    // Three cases pass: a missing key, which leaves the field as it is, null, which clears it, and
    // text. A number, list or object is refused, because toString() further down would turn it
    // into an empty string without a word.
    auto textOrNull = [&](const char *key) -> std::optional<Reply> {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
        return std::nullopt;
    };
    for (const char *key : {"kind", "title", "recipient_name", "recipient_email", "recipient_relationship", "body_text",
                            "trigger_type", "release_date", "recipient_birth_date", "life_event"})
        if (auto e = textOrNull(key)) return e;
    // A null got through textOrNull, but it reads as an empty string here and is not in the list.
    // So a kind can be left out of the body but not cleared; the same holds for the trigger below.
    if (body.contains("kind") && !kMessageKinds.contains(body.value("kind").toString()))
        return bad(QStringLiteral("Unknown kind of message."));
    if (body.contains("trigger_type") && !kTriggerTypes.contains(body.value("trigger_type").toString()))
        return bad(QStringLiteral("Unknown trigger."));
    for (const char *key : {"release_date", "recipient_birth_date"}) {
        // Only text is parsed, so null still clears a date. An empty string is no valid date and
        // is refused, as is "2024-02-30".
        const QJsonValue v = body.value(QLatin1String(key));
        if (v.isString() && !QDate::fromString(v.toString(), Qt::ISODate).isValid())
            return bad(QStringLiteral("\"%1\" must be a date (YYYY-MM-DD).").arg(QLatin1String(key)));
    }
    for (const char *key : {"delay_years", "recipient_age"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        // The whole-number test has to come first: toInt() gives 0 for text such as "abc", which
        // would otherwise pass as not negative. Zero is allowed, and null clears the value.
        if (!v.isUndefined() && !v.isNull() && (!isWholeNumber(v) || v.toInt() < 0))
            return bad(QStringLiteral("\"%1\" must be a whole number.").arg(QLatin1String(key)));
    }
    for (const char *key : {"require_release", "deliver_on_incapacity"}) {
        // Unlike the fields above, null is refused here, so a stored switch stays a true or false.
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isBool())
            return bad(QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(key)));
    }
    // The references are gathered apart and stored only once each id has been found, so one bad id
    // leaves the message's list as it was. A list that is sent replaces the old one whole: an
    // empty list removes the attachments, and a missing key keeps them.
    QJsonArray media;
    if (body.contains("media_ids")) {
        const QJsonValue ids = body.value("media_ids");
        if (!ids.isArray()) return bad(QStringLiteral("\"media_ids\" must be a list."));
        for (const QJsonValue &id : ids.toArray()) {
            // The lookup takes the owner, and an id that is not text is looked up as an empty
            // string.
            const Media *found = state.ownMedia(o, id.toString());
            if (!found) return bad(QStringLiteral("An attachment could not be found. Upload it again."));
            media.append(mediaRef(*found));
        }
        m.insert("media", media);
    }
    // Copying starts after the last check that can fail, so an error reply leaves `m` untouched.
    // Only the keys named here are taken from the body; "id", "status", "created_at" or an unknown
    // key is ignored without an error. That keeps the status in the hands of sealMessage and
    // revokeMessage. A new field must be added here and to the type checks above.
    for (const char *key : {"kind", "title", "recipient_name", "recipient_email", "recipient_relationship", "body_text",
                            "trigger_type", "delay_years", "release_date", "recipient_birth_date", "recipient_age",
                            "life_event", "require_release", "deliver_on_incapacity"}) {
        const QString k = QLatin1String(key);
        if (body.contains(k)) m.insert(k, body.value(k));
    }
    m.insert("updated_at", iso(now()));
    return std::nullopt;
}

Reply createMessage(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Every editable field gets a starting value, with explicit nulls for those not yet known.
    // sealMessage relies on this: isNull() is true for a stored null but false for a key that is
    // absent.
    QJsonObject m{
        {"id", newId("msg")},
        {"kind", "letter"},
        {"title", ""},
        {"recipient_name", ""},
        {"recipient_email", QJsonValue::Null},
        {"recipient_relationship", QJsonValue::Null},
        {"body_text", ""},
        {"media", QJsonArray{}},
        {"trigger_type", "on_release"},
        {"delay_years", 0},
        {"release_date", QJsonValue::Null},
        {"recipient_birth_date", QJsonValue::Null},
        {"recipient_age", QJsonValue::Null},
        {"life_event", QJsonValue::Null},
        {"require_release", true},
        {"deliver_on_incapacity", true},
        {"status", "draft"},
        {"created_at", iso(now())},
    };
    // The message joins the owner's list only after the body has passed, so a refused create
    // leaves nothing behind.
    if (auto error = applyMessage(call.state, o, m, *body)) return *error;
    // New messages go to the front, so the list reads newest first, and `messages` returns it in
    // that order.
    o.messages.prepend(m);
    return Reply::json(201, messageView(m));
}

Reply updateMessage(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *m = byId(o.messages, call.param("id"));
    if (!m) return notFound(QStringLiteral("Message not found."));
    // This comes before the body is read, so a delivered message gives a conflict whatever was
    // sent.
    if (m->value("status") == QLatin1String("delivered"))
        return conflict(QStringLiteral("Delivered. This message can no longer be changed."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // The changes are made on a copy and written back in one step once applyMessage succeeds.
    // Fields missing from the body keep their values, so a PUT here acts as a partial update.
    QJsonObject next = *m;
    if (auto error = applyMessage(call.state, o, next, *body)) return *error;
    *m = next;
    return Reply::json(200, messageView(*m));
}

// A draft may be incomplete; what a message needs is checked here, against the stored fields and
// not against a request body. Title and recipient are needed for each trigger, the other fields
// only for the trigger that uses them.
Reply sealMessage(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *m = byId(o.messages, call.param("id"));
    if (!m) return notFound(QStringLiteral("Message not found."));
    if (m->value("status") == QLatin1String("delivered"))
        return conflict(QStringLiteral("Delivered. This message can no longer be changed."));
    // Trimming makes a title of spaces count as missing, and a title cleared to null reads as
    // empty too.
    if (m->value("title").toString().trimmed().isEmpty() || m->value("recipient_name").toString().trimmed().isEmpty())
        return bad(QStringLiteral("Give the message a title and say who it is for before sealing it."));
    if (m->value("trigger_type") == QLatin1String("on_date") && m->value("release_date").isNull())
        return bad(QStringLiteral("Pick the date on which the message should be delivered."));
    if (m->value("trigger_type") == QLatin1String("recipient_age") && m->value("recipient_birth_date").isNull())
        return bad(QStringLiteral("Add their birth date so we know when they reach that age."));
    if (m->value("trigger_type") == QLatin1String("life_event") &&
        m->value("life_event").toString().trimmed().isEmpty())
        return bad(QStringLiteral("Say which life event the message waits for."));
    // Sealing a sealed message again succeeds without a new time or log entry, so a repeated
    // request does no harm to the record. A draft or a revoked message goes through the block, and
    // its life event starts out unconfirmed even if it was confirmed under an earlier seal.
    if (m->value("status") != QLatin1String("sealed")) {
        m->insert("status", "sealed");
        m->insert("sealed_at", iso(now()));
        m->insert("life_event_confirmed", false);
        o.log(o.name, QStringLiteral("message_sealed"));
    }
    // This runs after the new status is stored, and the reply is built afterwards through the same
    // pointer, so a change made to the message here shows in the reply. The pointer into the list
    // must still hold at that point.
    call.state.refresh(o);
    return Reply::json(200, messageView(*m));
}

Reply revokeMessage(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *m = byId(o.messages, call.param("id"));
    if (!m) return notFound(QStringLiteral("Message not found."));
    // Drafts, delivered messages and messages already revoked all end here, so a second revoke
    // gives a conflict and leaves the first "revoked_at" in place.
    if (m->value("status") != QLatin1String("sealed"))
        return conflict(QStringLiteral("Only a sealed message can be revoked."));
    m->insert("status", "revoked");
    m->insert("revoked_at", iso(now()));
    o.log(o.name, QStringLiteral("message_revoked"));
    return Reply::json(200, messageView(*m));
}

// ---------------------------------------------------------------------------
// Inbox and released messages

Reply inbox(const SignedInCall &call) {
    QList<QJsonObject> entries;
    const QString email = call.account.email.trimmed().toLower();
    for (Owner *o : call.state.allOwners()) {
        for (const QJsonObject &m : o->messages) {
            if (m.value("status") != QLatin1String("delivered")) continue;
            // The empty test matters: a null recipient address reads as an empty string, so an
            // account without an address would otherwise match each delivered message that names
            // none.
            if (m.value("recipient_email").toString().trimmed().toLower() != email || email.isEmpty()) continue;
            entries.append(QJsonObject{{"id", m.value("id")},
                                       {"title", m.value("title")},
                                       {"from_name", o->name},
                                       {"delivered_at", m.value("delivered_at")},
                                       {"open_url", QStringLiteral("/m/") + m.value("_open_code").toString()}});
        }
    }
    // Newest first. The times are compared as text, which follows the order of time as long as
    // they share one format and offset. Entries with equal times may come in either order.
    std::sort(entries.begin(), entries.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("delivered_at").toString() > b.value("delivered_at").toString();
    });
    QJsonArray out;
    for (const QJsonObject &e : entries) out.append(e);
    return Reply::json(200, out);
}

Reply openedMessagePage(const PublicCall &call) {
    QString from;
    // The code in the path is the only key to the page; `from` is filled by the lookup and is used
    // only when a message was found.
    const QJsonObject *m = call.state.openedMessage(call.param("code"), &from);
    if (!m)
        return Reply::text(404, "<!doctype html><title>Not found</title><p>This message could not be found.</p>",
                           "text/html; charset=utf-8");
    // The four values go into one arg() call, which fills the places in a single pass, so a title
    // containing "%2" is shown as typed. Chained calls would replace it. Each value is escaped
    // because it is free text placed in HTML, and pre-wrap keeps the line breaks of the body.
    const QString html = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>%1</title>"
                                        "<h1>%1</h1><p>From %2, for %3</p><div style=\"white-space:pre-wrap\">%4</div>")
                             .arg(m->value("title").toString().toHtmlEscaped(), from.toHtmlEscaped(),
                                  m->value("recipient_name").toString().toHtmlEscaped(),
                                  m->value("body_text").toString().toHtmlEscaped());
    return Reply::text(200, html.toUtf8(), "text/html; charset=utf-8");
}

Reply messages(const SignedInCall &call) {
    QJsonArray out;
    for (const QJsonObject &m : call.owner.messages) out.append(messageView(m));
    return Reply::json(200, out);
}

Reply message(const SignedInCall &call) {
    // The search covers the caller's own list only, so an id belonging to another account gives
    // the same 404 as an unknown one.
    const QJsonObject *m = byId(call.owner.messages, call.param("id"));
    return m ? Reply::json(200, messageView(*m)) : notFound(QStringLiteral("Message not found."));
}

} // namespace

// The names in braces must match the strings the handlers pass to call.param(), "id" and "code".
void addMessageRoutes(RouteRegistrar &r) {
    r.get("/v1/bequora/messages", messages);
    r.get("/v1/bequora/messages/{id}", message);
    r.post("/v1/bequora/messages", createMessage);
    r.put("/v1/bequora/messages/{id}", updateMessage);
    r.post("/v1/bequora/messages/{id}/seal", sealMessage);
    r.post("/v1/bequora/messages/{id}/revoke", revokeMessage);
    r.get("/v1/bequora/inbox", inbox);
    r.publicGet("/m/{code}", openedMessagePage);
}

} // namespace standin
