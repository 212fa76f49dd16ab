// Stewards and stewardships: the owner invites stewards (one may be the tiebreaker);
// another account accepts with the invite code, then sees the bequora's status and
// schedule and attests (reports, objects, decides a tie, confirms a life event).

#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QStringList>

namespace standin {

namespace {

// The alphabet leaves out I, O, 0 and 1, which are easily confused: 24 letters and 8 digits make
// the 32 that bounded(32) indexes as 0 to 31, so change both together. Keep it upper case, because
// acceptStewardship() upper-cases what the person typed before comparing.
QString inviteCode() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code;
    for (int i = 0; i < 8; ++i) code += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(32)]);
    return code;
}

Reply addSteward(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString name = body->value("name").toString().trimmed();
    if (name.isEmpty()) return bad(QStringLiteral("Give the steward's name."));
    // Absent and null both pass here; blank text passes too and is stored as null by orNull below.
    for (const char *key : {"email", "relationship"}) {
        const QJsonValue v = body->value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
    }
    // A role that is missing or not text falls back to "steward"; only a wrong text is refused.
    const QString role = body->value("role").toString(QStringLiteral("steward"));
    if (role != QLatin1String("steward") && role != QLatin1String("tiebreaker"))
        return bad(QStringLiteral("\"role\" must be \"steward\" or \"tiebreaker\"."));
    // An invited tiebreaker counts even before accepting, so an owner has at most one at a time.
    // Removing that steward frees the place.
    if (role == QLatin1String("tiebreaker") &&
        findIn(o.stewards, [](const QJsonObject &s) { return s.value("role") == QLatin1String("tiebreaker"); }))
        return conflict(QStringLiteral("You already have a tiebreaker."));
    // Gives optional fields one form for "not given": "  " becomes null and " Ann " becomes "Ann".
    auto orNull = [](const QJsonValue &v) {
        return v.isString() && !v.toString().trimmed().isEmpty() ? QJsonValue(v.toString().trimmed())
                                                                 : QJsonValue(QJsonValue::Null);
    };
    // The record starts without "_user_id"; acceptStewardship() adds it, and until then
    // stewardRecord() cannot match the record to an account.
    QJsonObject steward{
        {"id", newId("stw")},
        {"name", name},
        {"email", orNull(body->value("email"))},
        {"relationship", orNull(body->value("relationship"))},
        {"role", role},
        {"accepted", false},
        {"invite_code", inviteCode()},
        {"created_at", iso(now())},
    };
    o.stewards.append(steward);
    o.log(o.name, QStringLiteral("steward_invited"));
    return Reply::json(201, publicView(steward));
}

Reply removeSteward(const SignedInCall &call) {
    Owner &o = call.owner;
    const QString id = call.param("id");
    const auto before = o.stewards.size();
    o.stewards.removeIf([&](const QJsonObject &s) { return s.value("id").toString() == id; });
    // An unchanged size means no record had this id.
    if (o.stewards.size() == before) return notFound(QStringLiteral("Steward not found."));
    // A removed steward's report or objection must go too, since attest() compares the number of
    // reporters with the threshold and waits for the objectors to be empty.
    o.reporters.remove(id);
    o.objectors.remove(id);
    o.log(o.name, QStringLiteral("steward_removed"));
    return Reply::empty(204);
}

// The steward record of `account` for `owner`, when they have accepted.
QJsonObject *stewardRecord(Owner &owner, const Account &account) {
    // The pointer leads into owner.stewards, so it holds only until that list is changed. Both
    // tests matter: an open invitation has no account behind it yet.
    return findIn(owner.stewards, [&](const QJsonObject &s) {
        return s.value("accepted").toBool() && s.value("_user_id").toString() == account.userId;
    });
}

QJsonObject stewardshipSummary(const Owner &owner, const QJsonObject &steward) {
    return QJsonObject{{"profile_id", owner.userId},
                       {"owner_name", owner.name},
                       {"status", owner.status},
                       {"role", steward.value("role")}};
}

// Extends the summary with what a steward needs in order to attest. The two dates are left out,
// not sent as null, when they are not set.
QJsonObject stewardshipDetail(const Owner &owner, const QJsonObject &steward) {
    QJsonObject d = stewardshipSummary(owner, steward);
    d.insert("my_role", steward.value("role"));
    d.insert("status_explanation", statusExplanation(owner));
    if (owner.disputeEndsAt.isValid()) d.insert("dispute_ends_at", iso(owner.disputeEndsAt));
    d.insert("threshold", owner.threshold());
    if (owner.lastCheckin.isValid()) d.insert("last_checkin_at", iso(owner.lastCheckin));
    d.insert("intent_statement", owner.settings.value("intent_statement"));
    const bool seeAll = owner.settings.value("stewards_see_schedule").toBool();
    QJsonArray schedule;
    for (const QJsonObject &m : owner.messages) {
        const QString status = m.value("status").toString();
        // Messages in any other status stay hidden from stewards, whatever the owner's setting
        // says.
        if (status != QLatin1String("sealed") && status != QLatin1String("delivered")) continue;
        const bool lifeEvent = m.value("trigger_type") == QLatin1String("life_event");
        if (!seeAll && !lifeEvent) continue; // stewards confirm life events, so those are always listed
        schedule.append(QJsonObject{{"id", m.value("id")},
                                    {"trigger_type", m.value("trigger_type")},
                                    {"status", status},
                                    {"life_event_confirmed", m.value("life_event_confirmed").toBool()},
                                    {"life_event", m.value("life_event")},
                                    {"recipient_name", m.value("recipient_name")},
                                    {"trigger_summary", triggerSummary(m)}});
    }
    d.insert("schedule", schedule);
    d.insert("audit", publicArray(owner.audit));
    return d;
}

Reply stewardships(const SignedInCall &call) {
    QJsonArray out;
    // Stewardships are stored with the owner, not with the steward, so finding an account's own
    // means searching every owner.
    for (Owner *o : call.state.allOwners())
        if (const QJsonObject *s = stewardRecord(*o, call.account)) out.append(stewardshipSummary(*o, *s));
    return Reply::json(200, out);
}

Reply stewardship(const SignedInCall &call) {
    Owner *o = call.state.ownerById(call.param("profileId"));
    const QJsonObject *s = o ? stewardRecord(*o, call.account) : nullptr;
    // An unknown profile and one where the caller is no accepted steward get the same reply, so
    // the caller cannot tell them apart.
    if (!s) return notFound(QStringLiteral("You are not a steward for this bequora."));
    return Reply::json(200, stewardshipDetail(*o, *s));
}

Reply acceptStewardship(const SignedInCall &call) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Forgives case and outer spaces: " abcd2345 " is looked up as "ABCD2345".
    const QString code = body->value("code").toString().trimmed().toUpper();
    if (code.isEmpty()) return bad(QStringLiteral("Enter the invite code."));
    for (Owner *o : call.state.allOwners()) {
        QJsonObject *s =
            findIn(o->stewards, [&](const QJsonObject &x) { return x.value("invite_code").toString() == code; });
        if (!s) continue;
        if (o->userId == call.account.userId)
            return bad(QStringLiteral("You cannot be a steward of your own bequora."));
        // Accepting again with the same account is harmless: it gets the summary once more, with
        // no new log entry. Another account is refused.
        if (s->value("accepted").toBool()) {
            if (s->value("_user_id").toString() != call.account.userId)
                return conflict(QStringLiteral("This invite code has already been used."));
            return Reply::json(200, stewardshipSummary(*o, *s));
        }
        // Reached when this account already accepted a different invitation from the same owner.
        // Refusing keeps one accepted record per account and owner, which stewardRecord() relies
        // on by returning the first match.
        if (stewardRecord(*o, call.account))
            return conflict(QStringLiteral("You are already a steward for %1.").arg(o->name));
        s->insert("accepted", true);
        s->insert("accepted_at", iso(now()));
        s->insert("_user_id", call.account.userId);
        o->log(s->value("name").toString(), QStringLiteral("steward_accepted"));
        return Reply::json(200, stewardshipSummary(*o, *s));
    }
    return notFound(QStringLiteral("That invite code is not valid."));
}

// Moves the owner's status step by step: reports lead from verification to the dispute window, an
// objection to disputed, and the tiebreaker or a withdrawn objection out of it again. Each branch
// checks the status before it changes anything, and logs under the steward's name. A life event
// concerns one message and leaves these steps alone.
Reply attest(const SignedInCall &call) {
    Owner *o = call.state.ownerById(call.param("profileId"));
    QJsonObject *steward = o ? stewardRecord(*o, call.account) : nullptr;
    if (!steward) return notFound(QStringLiteral("You are not a steward for this bequora."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString kind = body->value("kind").toString();
    const QString note = body->value("note").toString().trimmed();
    const QString stewardId = steward->value("id").toString();
    const QString actor = steward->value("name").toString();
    const bool tiebreaker = steward->value("role") == QLatin1String("tiebreaker");
    // A copy taken on arrival, so later tests and the refusal text use the status before this
    // request, even after o->status is assigned.
    const QString status = o->status;
    auto refused = [&] {
        return conflict(
            QStringLiteral("That cannot be done while the bequora is %1.").arg(statusLabel(status).toLower()));
    };
    // Status and end date are set together, so the window gets a fresh end, counted from now.
    auto startWaiting = [&](int days) {
        o->status = QStringLiteral("dispute_window");
        o->disputeEndsAt = now().addDays(days);
    };
    static const QStringList reportable = {"active", "checkin_overdue", "verification"};
    static const QStringList objectable = {"verification", "dispute_window", "disputed"};

    if (kind == QLatin1String("report")) {
        const QString reason = body->value("reason").toString();
        if (reason != QLatin1String("death") && reason != QLatin1String("incapacity"))
            return bad(QStringLiteral("\"reason\" must be \"death\" or \"incapacity\"."));
        if (!reportable.contains(status)) return refused();
        // The reporters are a set, so a steward who reports twice counts once.
        o->reporters.insert(stewardId);
        o->status = QStringLiteral("verification");
        // With a threshold of 2, the first report leaves the status at verification and a second
        // steward's report opens the window.
        if (o->reporters.size() >= o->threshold()) startWaiting(o->setting("dispute_window_days"));
        o->log(actor, QStringLiteral("reported_") + reason, note);
    } else if (kind == QLatin1String("object")) {
        if (!objectable.contains(status)) return refused();
        o->objectors.insert(stewardId);
        o->status = QStringLiteral("disputed");
        // One objection is enough to stop the countdown; clearing the date means no window is
        // running while disputed.
        o->disputeEndsAt = {};
        o->log(actor, QStringLiteral("objected"), note);
    } else if (kind == QLatin1String("withdraw_objection")) {
        if (!objectable.contains(status)) return refused();
        if (!o->objectors.remove(stewardId)) return conflict(QStringLiteral("You have not objected."));
        // Only the last objection to be withdrawn ends the dispute. The old end date is gone, so
        // the window starts again in full: with a threshold of 2, two reporters reopen it, while
        // one goes back to verification.
        if (o->objectors.isEmpty() && status == QLatin1String("disputed")) {
            if (o->reporters.size() >= o->threshold()) startWaiting(o->setting("dispute_window_days"));
            else o->status = QStringLiteral("verification");
        }
        o->log(actor, QStringLiteral("objection_withdrawn"), note);
    } else if (kind == QLatin1String("tiebreak_release") || kind == QLatin1String("tiebreak_reject")) {
        // The role is checked before the status, so an ordinary steward gets 403 in every state.
        if (!tiebreaker) return Reply::detail(403, QStringLiteral("Only the tiebreaker can decide."));
        if (status != QLatin1String("disputed")) return refused();
        // Either decision settles all objections at once. Upholding keeps the reports and waits a
        // fixed 7 days instead of the owner's setting; rejecting also clears the reports, so a
        // later report counts from zero.
        o->objectors.clear();
        if (kind == QLatin1String("tiebreak_release")) {
            startWaiting(7);
        } else {
            o->status = QStringLiteral("active");
            o->reporters.clear();
        }
        o->log(actor,
               kind == QLatin1String("tiebreak_release") ? QStringLiteral("release_upheld")
                                                         : QStringLiteral("release_stopped"),
               note);
    } else if (kind == QLatin1String("life_event")) {
        QJsonObject *m = byId(o->messages, body->value("message_id").toString());
        if (!m || m->value("trigger_type") != QLatin1String("life_event"))
            return notFound(QStringLiteral("That life event could not be found."));
        // A message that is no longer sealed gets the same refusal as one already confirmed, so an
        // event is confirmed once.
        if (m->value("status") != QLatin1String("sealed") || m->value("life_event_confirmed").toBool())
            return conflict(QStringLiteral("This life event has already been confirmed."));
        m->insert("life_event_confirmed", true);
        m->insert("life_event_confirmed_at", iso(now()));
        o->log(actor, QStringLiteral("life_event_confirmed"), note);
        // A missing "require_release" counts as true, so confirming alone delivers only when it is
        // explicitly false. Otherwise the message is delivered here only if the bequora is already
        // released.
        if (!m->value("require_release").toBool(true) || o->status == QLatin1String("released"))
            call.state.deliver(*o, *m);
    } else {
        return bad(QStringLiteral("Unknown kind of attestation."));
    }
    // Built after the change, so the steward sees the new status, dates and log entry.
    return Reply::json(200, stewardshipDetail(*o, *steward));
}

} // namespace

// "accept" and "{profileId}" fill the same path position but differ in method, POST and GET, so
// they do not compete.
void addStewardRoutes(RouteRegistrar &r) {
    r.post("/v1/bequora/stewards", addSteward);
    r.del("/v1/bequora/stewards/{id}", removeSteward);
    r.get("/v1/bequora/stewardships", stewardships);
    r.get("/v1/bequora/stewardships/{profileId}", stewardship);
    r.post("/v1/bequora/stewardships/accept", acceptStewardship);
    r.post("/v1/bequora/stewardships/{profileId}/attest", attest);
}

} // namespace standin
