// Safeguards and succession: the check-in and duress codes, the rules for incapacity
// and death, the delivery pace, and succession among the stewards.
//
// The codes themselves are never kept nor answered back: only whether each is set.
// Succession lists the account's stewards in their order, each "active", "alternate"
// (numbered in the order the person named them) or "departed" (with the reason given).
// When an active steward departs, the first alternate steps in; release is suspended
// while a steward has departed and fewer stewards than the account's threshold are
// active.
//
// The area's data lives here, per account, as long as the routes that share it.

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>

namespace standin {

namespace {

// Days for which releases caused by plan changes wait for the stewards' review.
constexpr int kPolicyHoldDays = 7;

const QStringList kModes{QStringLiteral("none"), QStringLiteral("interval"), QStringLiteral("birthday")};
const QStringList kReasons{QStringLiteral("resigned"), QStringLiteral("unreachable"), QStringLiteral("died")};

struct Guards {
    QJsonObject rules{{"incapacity", QJsonObject{{"evidence_min", 1}, {"window_days", QJsonValue::Null}}},
                      {"death", QJsonObject{{"evidence_min", 1}, {"window_days", QJsonValue::Null}}}};
    QJsonObject pace{{"mode", "none"}, {"grief_aware", true}};
    bool checkinCodeSet = false;
    bool duressCodeSet = false;
    QStringList alternates;          // steward ids, in order
    QMap<QString, QString> departed; // steward id -> reason
};

using GuardsData = QHash<QString, Guards>; // by user id

template <typename Fields>
void describe(Fields &f, Guards &g) {
    f("rules", g.rules);
    f("pace", g.pace);
    f("checkin_code_set", g.checkinCodeSet);
    f("duress_code_set", g.duressCodeSet);
    f("alternates", g.alternates);
    f("departed", g.departed);
}
using Guarded = std::function<Reply(const SignedInCall &, Guards &)>;

QString stewardId(const QJsonObject &steward) { return steward.value("id").toString(); }

QString statusOf(const Guards &g, const QString &id) {
    if (g.departed.contains(id)) return QStringLiteral("departed");
    if (g.alternates.contains(id)) return QStringLiteral("alternate");
    return QStringLiteral("active");
}

int activeStewards(const SignedInCall &call, const Guards &g) {
    int active = 0;
    for (const QJsonObject &s : call.owner.stewards)
        if (statusOf(g, stewardId(s)) == QLatin1String("active")) ++active;
    return active;
}

QJsonObject safeguardsView(const SignedInCall &call, const Guards &g) {
    const bool suspended = !g.departed.isEmpty() && activeStewards(call, g) < call.owner.threshold();
    return QJsonObject{
        {"suspended", suspended}, {"checkin_code_set", g.checkinCodeSet}, {"duress_code_set", g.duressCodeSet},
        {"rules", g.rules},       {"policy_hold_days", kPolicyHoldDays},  {"pace", g.pace}};
}

QJsonObject entryOf(const Guards &g, const QJsonObject &steward) {
    const QString id = stewardId(steward);
    const QString status = statusOf(g, id);
    QJsonObject entry{{"steward_id", id}, {"name", steward.value("name")}, {"status", status}};
    if (status == QLatin1String("alternate")) entry.insert("alternate_order", g.alternates.indexOf(id) + 1);
    if (status == QLatin1String("departed")) entry.insert("departed_reason", g.departed.value(id));
    return entry;
}

QJsonObject successionView(const SignedInCall &call, const Guards &g) {
    QJsonArray stewards;
    for (const QJsonObject &s : call.owner.stewards) stewards.append(entryOf(g, s));
    return QJsonObject{{"stewards", stewards}};
}

Reply safeguards(const SignedInCall &call, Guards &g) { return Reply::json(200, safeguardsView(call, g)); }

// Each rule: "evidence_min" 0 to 3 and "window_days" a positive whole number or null,
// both optional.
Reply setRules(const SignedInCall &call, Guards &g) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    for (auto it = body->begin(); it != body->end(); ++it) {
        if (!it.value().isObject()) return bad(QStringLiteral("Each rule must be an object."));
        const QJsonObject rule = it.value().toObject();
        const QJsonValue evidence = rule.value("evidence_min");
        if (!evidence.isUndefined() && (!isWholeNumber(evidence) || evidence.toInt() < 0 || evidence.toInt() > 3))
            return bad(QStringLiteral("\"evidence_min\" must be 0 to 3."));
        const QJsonValue window = rule.value("window_days");
        if (!window.isUndefined() && !window.isNull() && (!isWholeNumber(window) || window.toInt() < 1))
            return bad(QStringLiteral("\"window_days\" must be a number of days or null."));
    }
    g.rules = *body;
    return Reply::json(200, safeguardsView(call, g));
}

Reply setPace(const SignedInCall &call, Guards &g) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (body->contains("mode") && !kModes.contains(body->value("mode").toString()))
        return bad(QStringLiteral("\"mode\" must be none, interval or birthday."));
    if (body->contains("grief_aware") && !body->value("grief_aware").isBool())
        return bad(QStringLiteral("\"grief_aware\" must be true or false."));
    g.pace = *body;
    return Reply::json(200, safeguardsView(call, g));
}

Reply setCodes(const SignedInCall &call, Guards &g) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto checkin = textMember(*body, "checkin_code");
    const auto duress = textMember(*body, "duress_code");
    if (body->contains("checkin_code") && (!checkin || checkin->isEmpty()))
        return bad(QStringLiteral("\"checkin_code\" must be text."));
    if (body->contains("duress_code") && (!duress || duress->isEmpty()))
        return bad(QStringLiteral("\"duress_code\" must be text."));
    if (checkin && duress && *checkin == *duress)
        return bad(QStringLiteral("The duress code must differ from the check-in code."));
    if (checkin) g.checkinCodeSet = true;
    if (duress) g.duressCodeSet = true;
    return Reply::json(200, safeguardsView(call, g));
}

Reply succession(const SignedInCall &call, Guards &g) { return Reply::json(200, successionView(call, g)); }

// The alternates in the order given: the account's stewards who have not departed.
Reply setAlternates(const SignedInCall &call, Guards &g) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("steward_ids").isArray()) return bad(QStringLiteral("\"steward_ids\" must be a list."));
    QStringList ids;
    for (const QJsonValue &v : body->value("steward_ids").toArray()) {
        const QJsonObject *s = v.isString() ? byId(call.owner.stewards, v.toString()) : nullptr;
        if (!s) return bad(QStringLiteral("Each alternate must be one of your stewards."));
        if (g.departed.contains(v.toString()))
            return bad(QStringLiteral("A steward who departed cannot be an alternate."));
        if (ids.contains(v.toString())) return bad(QStringLiteral("Each alternate may be named once."));
        ids.append(v.toString());
    }
    g.alternates = ids;
    QJsonArray out;
    for (const QString &id : std::as_const(ids)) out.append(entryOf(g, *byId(call.owner.stewards, id)));
    return Reply::json(200, out);
}

// An active steward departs; the first alternate steps in.
Reply startSuccession(const SignedInCall &call, Guards &g) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QJsonValue id = body->value("steward_id");
    if (!id.isString() || !byId(call.owner.stewards, id.toString()))
        return notFound(QStringLiteral("Steward not found."));
    const auto reason = textMember(*body, "reason");
    if (!reason || !kReasons.contains(*reason))
        return bad(QStringLiteral("\"reason\" must be resigned, unreachable or died."));
    if (statusOf(g, id.toString()) != QLatin1String("active"))
        return conflict(QStringLiteral("Only an active steward can be replaced."));
    g.departed.insert(id.toString(), *reason);
    if (!g.alternates.isEmpty()) g.alternates.removeFirst();
    return Reply::json(200, successionView(call, g));
}

} // namespace

void addSafeguardRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<GuardsData>();
    r.keep("safeguards", data);
    auto on = [data](Guarded handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            return handler(call, (*data)[call.account.userId]);
        };
    };
    r.get("/v1/bequora/safeguards", on(safeguards));
    r.put("/v1/bequora/safeguards/rules", on(setRules));
    r.put("/v1/bequora/safeguards/pace", on(setPace));
    r.put("/v1/bequora/safeguards/codes", on(setCodes));
    r.get("/v1/bequora/succession", on(succession));
    r.put("/v1/bequora/succession/alternates", on(setAlternates));
    r.post("/v1/bequora/succession/start", on(startSuccession));
}

} // namespace standin
