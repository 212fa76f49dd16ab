// Connections by share code. Every account has one code, "KSTR-" and two groups of
// four of A-Z and 2-9, made from its user id (so it stays the same for the life of
// the stand-in). Connecting with another account's code adds that account to the
// caller's connections; the code may be sent with or without its hyphens.

#include "account_state.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QMap>

#include <memory>

namespace standin {

namespace {

// Every account's connections, oldest first. No other area reads them.
struct ConnectionsData {
    // Keyed by user id. New connections are appended, which keeps each list in order of age.
    QMap<QString, QList<QJsonObject>> byUser;
};

// Hands each field, with its name, to the visitor f. A field added to ConnectionsData needs its
// own line here, or the visitor will not see it.
template <typename Fields>
void describe(Fields &f, ConnectionsData &d) {
    f("by_user", d.byUser);
}

using ConnectionsHandler = std::function<Reply(const SignedInCall &, ConnectionsData &)>;

// Upper-cases as well, so "kstr-ab2c-d3ef" and "KSTRAB2CD3EF" compare equal.
QString withoutHyphens(QString code) { return code.remove(QLatin1Char('-')).toUpper(); }

Reply list(const SignedInCall &call, ConnectionsData &data) {
    QJsonArray out;
    // The [] lookup adds an empty list for a user who has none, so the answer is then an empty
    // array.
    for (const QJsonObject &c : std::as_const(data.byUser[call.account.userId])) out.append(c);
    return Reply::json(200, out);
}

Reply me(const SignedInCall &call, ConnectionsData &) {
    return Reply::json(200, QJsonObject{{"user_id", call.account.userId},
                                        {"name", call.account.name},
                                        {"share_code", shareCodeOf(call.account.userId)}});
}

Reply connect(const SignedInCall &call, ConnectionsData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const std::optional<QString> code = textMember(*body, "code");
    if (!code || code->trimmed().isEmpty()) return bad(QStringLiteral("\"code\" is required."));
    const QString kind = textMember(*body, "kind").value_or(QStringLiteral("family"));
    if (kind != QLatin1String("family") && kind != QLatin1String("friend"))
        return bad(QStringLiteral("\"kind\" must be \"family\" or \"friend\"."));
    const QString wanted = withoutHyphens(code->trimmed());
    // Tested before the search, so callers get this message and cannot connect to themselves.
    if (wanted == withoutHyphens(shareCodeOf(call.account.userId)))
        return bad(QStringLiteral("That is your own code."));
    Owner *other = nullptr;
    // No code is looked up from storage here: each owner's is worked out again from the user id.
    for (Owner *o : call.state.allOwners())
        if (withoutHyphens(shareCodeOf(o->userId)) == wanted) other = o;
    if (!other) return notFound(QStringLiteral("No one has that code."));
    // Only the caller's list is changed; the other account does not gain a connection back.
    QList<QJsonObject> &mine = data.byUser[call.account.userId];
    for (const QJsonObject &c : std::as_const(mine))
        if (c.value("user_id").toString() == other->userId)
            return conflict(QStringLiteral("You are already connected."));
    const QJsonValue label = body->value("label");
    // The name is copied at this moment, so a later change to the account would not show here. A
    // label that is not a string is stored as null.
    QJsonObject connection{{"id", newId("con")},
                           {"user_id", other->userId},
                           {"label", label.isString() ? label : QJsonValue(QJsonValue::Null)},
                           {"name", other->name},
                           {"share_code", shareCodeOf(other->userId)},
                           {"kind", kind},
                           {"connected_at", iso(now())}};
    mine.append(connection);
    return Reply::json(201, connection);
}

// Searches only the caller's list, so the id of someone else's connection is answered as not
// found.
Reply remove(const SignedInCall &call, ConnectionsData &data) {
    QList<QJsonObject> &mine = data.byUser[call.account.userId];
    const auto before = mine.size();
    const QString id = call.param("id");
    mine.removeIf([&](const QJsonObject &c) { return c.value("id").toString() == id; });
    // An unchanged size means that no entry had this id.
    if (mine.size() == before) return notFound(QStringLiteral("Connection not found."));
    return Reply::empty(204);
}

} // namespace

void addConnectionRoutes(RouteRegistrar &r) {
    // Shared by the registrar call and by each handler below, so the data lives as long as any of
    // them holds it.
    auto data = std::make_shared<ConnectionsData>();
    r.keep("connections", data);
    // Turns a handler that takes the data as a second argument into one that takes the call alone,
    // with all four routes working on the same ConnectionsData.
    auto on = [data](ConnectionsHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) { return handler(call, *data); };
    };
    r.get("/v1/connections", on(list));
    r.get("/v1/connections/me", on(me));
    r.post("/v1/connections", on(connect));
    r.del("/v1/connections/{id}", on(remove));
}

} // namespace standin
