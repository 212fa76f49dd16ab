// Release plans and message care: a plan's condition tree and stages as the editor sends
// them, a preview timeline under an assumed date of death, locking (a fingerprint and
// an entry number of the public log), "share now" for plans that hold the person's own
// choice, the releases that followed, and the care settings of a sealed message with its
// waiting period.
//
// Plans are kept per account, as long as the routes (and across runs of the program,
// RouteRegistrar::keep). The stand-in evaluates a condition only for the preview: a
// date is its day, death is the assumed day, a delay adds to the day of what it
// follows, an age is the birthday it is reached on, "all of" waits for the last, "any
// of" takes the first; incapacity, life events, approvals, the person's own choice and
// "unless" have no day of their own ("Never").

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <memory>
#include <optional>

namespace standin {

namespace {

struct PlansAccount {
    // Holds only messages whose settings were saved or acted on; for the others the handlers fall
    // back to defaultCare.
    QHash<QString, QJsonObject> care; // message id -> care
    QList<QJsonObject> plans;
    // Filled by shareNow alone, so a plan that was never shared has no entry.
    QHash<QString, QList<QJsonObject>> releases; // plan id -> releases
};

struct PlansData {
    QHash<QString, PlansAccount> accounts; // by user id
    // One counter for all accounts. lockPolicy raises it before use, so the first lock gets 1001.
    int logSeq = 1000;                     // the public log's last entry
};

// Hands each field to the visitor f under a fixed name; a field added to the struct but not here
// never reaches f. The two-argument overloads are unrelated to describe(node) further down, which
// puts a condition into words.
template <typename Fields>
void describe(Fields &f, PlansAccount &a) {
    f("care", a.care);
    f("plans", a.plans);
    f("releases", a.releases);
}

template <typename Fields>
void describe(Fields &f, PlansData &d) {
    f("accounts", d.accounts);
    f("log_seq", d.logSeq);
}

using PlansHandler = std::function<Reply(const SignedInCall &, PlansData &, PlansAccount &)>;

QJsonArray toArray(const QList<QJsonObject> &list) {
    QJsonArray out;
    for (const QJsonObject &o : list) out.append(o);
    return out;
}

// --- message care

QJsonObject defaultCare(const QString &id) {
    // The null cooling_days and the state "none" mark a message for which no waiting period was
    // ever saved. setCare and coolingAction start from this object too, so a key added here shows
    // up in whatever they store.
    return QJsonObject{{"message_id", id},        {"cooling_days", QJsonValue::Null},
                       {"require_opt_in", false}, {"gentle_note", QJsonValue::Null},
                       {"cooling_state", "none"}, {"cooling_until", QJsonValue::Null}};
}

Reply care(const SignedInCall &call, PlansData &, PlansAccount &a) {
    const QString id = call.param("messageId");
    if (!byId(call.owner.messages, id)) return notFound(QStringLiteral("Message not found."));
    // The default is returned without being stored, so reading the settings leaves the account as
    // it was.
    return Reply::json(200, a.care.value(id, defaultCare(id)));
}

// A waiting period starts with every save: "cooling" until its end, or at once
// "awaiting_confirmation" for 0 days.
Reply setCare(const SignedInCall &call, PlansData &, PlansAccount &a) {
    // Every check comes before the first change, so a refused request leaves the stored settings
    // alone. Both cooling_days and require_opt_in must be sent each time, as a missing value fails
    // its type check; only gentle_note may be absent.
    const QString id = call.param("messageId");
    if (!byId(call.owner.messages, id)) return notFound(QStringLiteral("Message not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QJsonValue days = body->value("cooling_days");
    if (!isWholeNumber(days) || days.toInt() < 0 || days.toInt() > 365)
        return bad(QStringLiteral("\"cooling_days\" must be a whole number from 0 to 365."));
    if (!body->value("require_opt_in").isBool())
        return bad(QStringLiteral("\"require_opt_in\" must be true or false."));
    const QJsonValue note = body->value("gentle_note");
    if (!note.isString() && !note.isNull() && !note.isUndefined())
        return bad(QStringLiteral("\"gentle_note\" must be text."));
    QJsonObject c = a.care.value(id, defaultCare(id));
    c.insert("cooling_days", days);
    c.insert("require_opt_in", body->value("require_opt_in"));
    // A missing or blank note is stored as null, which also clears an earlier one. Other notes are
    // kept as sent, with their outer spaces.
    c.insert("gentle_note", note.isString() && !note.toString().trimmed().isEmpty() ? note : QJsonValue::Null);
    if (days.toInt() > 0) {
        c.insert("cooling_state", "cooling");
        // Saving again counts from now and not from the earlier end: 7 days saved on March 1 end
        // on March 8, and saving the same 7 on March 5 moves the end to March 12.
        c.insert("cooling_until", iso(now().addDays(days.toInt())));
    } else {
        c.insert("cooling_state", "awaiting_confirmation");
        c.insert("cooling_until", iso(now()));
    }
    a.care.insert(id, c);
    return Reply::json(200, c);
}

Reply coolingAction(const SignedInCall &call, PlansData &, PlansAccount &a) {
    const QString id = call.param("messageId");
    if (!byId(call.owner.messages, id)) return notFound(QStringLiteral("Message not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto action = textMember(*body, "action");
    // The table is both the list of accepted actions and the state each one leads to, so a new
    // action is one more pair here and a word in the error text.
    static const QHash<QString, QString> after{{"confirm", "sealed"}, {"edit", "editing"}, {"withdraw", "withdrawn"}};
    if (!action || !after.contains(*action))
        return bad(QStringLiteral("\"action\" must be \"confirm\", \"edit\" or \"withdraw\"."));
    QJsonObject c = a.care.value(id, defaultCare(id));
    c.insert("cooling_state", after.value(*action));
    // The waiting period is over after any of the three actions, so its end is cleared;
    // cooling_days and the other settings stay as saved.
    c.insert("cooling_until", QJsonValue::Null);
    a.care.insert(id, c);
    return Reply::json(200, c);
}

// --- release plans

QString planProblem(const QJsonObject &body, bool named) {
    // Returns the first problem found, or an empty string when there is none. Only the outer shape
    // is checked: the functions that walk conditions and stages must cope with missing or mistyped
    // members, which QJsonValue reads as empty objects, empty text or 0. The preview passes named
    // as false because a draft may have no name yet.
    if (named) {
        const auto name = textMember(body, "name");
        if (!name || name->trimmed().isEmpty()) return QStringLiteral("Give the plan a name.");
    }
    if (!body.value("condition").isObject()) return QStringLiteral("\"condition\" must be an object.");
    if (!body.value("stages").isArray()) return QStringLiteral("\"stages\" must be a list.");
    return {};
}

// The condition in words, for the plan's "description".
QString describe(const QJsonObject &node) {
    const QString op = node.value("op").toString();
    if (op == "and" || op == "or") {
        QStringList parts;
        for (const QJsonValue &v : node.value("args").toArray()) parts << describe(v.toObject());
        return (op == "and" ? QStringLiteral("All of: ") : QStringLiteral("Any of: ")) + parts.join("; ");
    }
    if (op == "not") return QStringLiteral("unless ") + describe(node.value("arg").toObject());
    const QString type = node.value("type").toString();
    if (type == "date") return QStringLiteral("On ") + node.value("on").toString();
    // The numbers are filled in before the inner text is appended, so a "%1" typed inside the
    // inner condition is not taken for a placeholder. The inner text is lower-cased as a whole:
    // one year and 30 days after a date read "1 year(s) and 30 day(s) after on 2030-01-01".
    if (type == "delay")
        return QStringLiteral("%1 year(s) and %2 day(s) after ")
                   .arg(node.value("years").toInt())
                   .arg(node.value("days").toInt()) +
               describe(node.value("after").toObject()).toLower();
    if (type == "recipient_age")
        return QStringLiteral("When %1 turns %2")
            .arg(node.value("recipient").toString())
            .arg(node.value("age").toInt());
    if (type == "life_event") return QStringLiteral("When my stewards confirm: ") + node.value("event").toString();
    if (type == "incapacity") return QStringLiteral("If I can no longer decide for myself");
    if (type == "death") return QStringLiteral("After I die");
    if (type == "instant") return QStringLiteral("When I choose to share it");
    if (type == "request_approved")
        return QStringLiteral("When a request from %1 is approved").arg(node.value("recipient").toString());
    return QStringLiteral("A condition");
}

// Decides whether shareNow accepts the plan. One "instant" below nested "args" or "arg" is enough,
// and an empty "args" list gives false.
bool usesInstant(const QJsonObject &node) {
    if (node.value("type") == QJsonValue("instant")) return true;
    if (node.value("args").isArray()) {
        const QJsonArray args = node.value("args").toArray();
        return std::any_of(args.begin(), args.end(), [](const QJsonValue &v) { return usesInstant(v.toObject()); });
    }
    if (node.contains("arg")) return usesInstant(node.value("arg").toObject());
    return false;
}

// The day the condition is first met, under an assumed day of death.
std::optional<QDate> dayOf(const QJsonObject &node, const std::optional<QDate> &death) {
    // No value means that the condition has no day, and this spreads upwards: one undated part
    // leaves an "and" undated, while an "or" skips it and is undated only if all its parts are.
    // With 2030-01-01 and 2031-06-15, "and" gives 2031-06-15 and "or" gives 2030-01-01.
    const QString op = node.value("op").toString();
    if (op == "and" || op == "or") {
        std::optional<QDate> result;
        const QJsonArray args = node.value("args").toArray();
        // An empty group has no day, so an "and" without parts does not count as met.
        if (args.isEmpty()) return std::nullopt;
        for (const QJsonValue &v : args) {
            const std::optional<QDate> d = dayOf(v.toObject(), death);
            if (op == "and") {
                if (!d) return std::nullopt;
                if (!result || *d > *result) result = d;
            } else if (d && (!result || *d < *result)) {
                result = d;
            }
        }
        return result;
    }
    const QString type = node.value("type").toString();
    if (type == "date") {
        const QDate d = QDate::fromString(node.value("on").toString(), Qt::ISODate);
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    }
    // Without an assumed day this is empty, which leaves everything that waits for the death
    // undated too.
    if (type == "death") return death;
    if (type == "delay") {
        const std::optional<QDate> start = dayOf(node.value("after").toObject(), death);
        if (!start) return std::nullopt;
        // Years are added before days, and the order matters around leap days: 2027-02-28 plus one
        // year and one day is 2028-02-29, while adding the day first would give 2028-03-01.
        return start->addYears(node.value("years").toInt()).addDays(node.value("days").toInt());
    }
    if (type == "recipient_age") {
        const QDate born = QDate::fromString(node.value("birth_date").toString(), Qt::ISODate);
        if (!born.isValid()) return std::nullopt;
        // QDate::addYears falls back to the last valid day of the month, so someone born on
        // 2012-02-29 turns 18 on 2030-02-28 here.
        return born.addYears(node.value("age").toInt());
    }
    return std::nullopt;
}

QString viewLabel(const QString &view) {
    static const QHash<QString, QString> labels{{"full", "everything"},
                                                {"stories_only", "stories, not messages"},
                                                {"messages_only", "messages, not stories"},
                                                {"summaries_only", "summaries, no recordings"},
                                                {"no_recordings", "text, no recordings"}};
    // A stage without a view counts as "full"; an unknown view is shown by its own key.
    return labels.value(view.isEmpty() ? QStringLiteral("full") : view, view);
}

// Gives one entry per stage, in the order sent. A stage that is not an object reads as an empty
// one: unnamed, with 0 recipients who see everything.
QJsonArray timelineOf(const QJsonObject &condition, const QJsonArray &stages, const std::optional<QDate> &death) {
    const std::optional<QDate> start = dayOf(condition, death);
    QJsonArray timeline;
    // Counts all stages, named or not, so an unnamed second stage is "Stage 2" even if the first
    // has a name.
    int number = 0;
    for (const QJsonValue &v : stages) {
        const QJsonObject stage = v.toObject();
        ++number;
        const int recipients = int(stage.value("recipients").toArray().size());
        QJsonObject entry{
            {"summary", QStringLiteral("%1: %2 recipient(s) see %3")
                            .arg(stage.value("name").toString().isEmpty() ? QStringLiteral("Stage %1").arg(number)
                                                                          : stage.value("name").toString())
                            .arg(recipients)
                            .arg(viewLabel(stage.value("view").toString()))}};
        // Each offset counts from the day the condition is met, not from the stage before: with a
        // start of 2030-01-01, offsets 0 and 30 give 2030-01-01 and 2030-01-31. An undated
        // condition leaves "date" out of every entry.
        if (start) entry.insert("date", start->addDays(stage.value("offset_days").toInt()).toString(Qt::ISODate));
        timeline.append(entry);
    }
    return timeline;
}

Reply policies(const SignedInCall &, PlansData &, PlansAccount &a) { return Reply::json(200, toArray(a.plans)); }

// createPolicy stores null and lockPolicy a time, so both null and a missing key mean that the
// plan is still open.
bool isLocked(const QJsonObject &plan) {
    return !plan.value("locked_at").isNull() && !plan.value("locked_at").isUndefined();
}

// Expects a body that planProblem has passed with named set to true. The description is rebuilt on
// each call so that it cannot drift from the condition; id, created_at and the locking keys are
// left alone.
void setContent(QJsonObject &plan, const QJsonObject &body) {
    plan.insert("name", body.value("name").toString().trimmed());
    plan.insert("condition", body.value("condition"));
    plan.insert("stages", body.value("stages"));
    plan.insert("description", describe(body.value("condition").toObject()));
}

Reply createPolicy(const SignedInCall &call, PlansData &, PlansAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (const QString p = planProblem(*body, true); !p.isEmpty()) return bad(p);
    QJsonObject plan{{"id", newId("pol")}, {"locked_at", QJsonValue::Null}, {"created_at", iso(now())}};
    setContent(plan, *body);
    a.plans.append(plan);
    return Reply::json(201, plan);
}

Reply updatePolicy(const SignedInCall &call, PlansData &, PlansAccount &a) {
    // The pointer leads into a.plans, so setContent changes the stored plan itself. It must run
    // after all the refusals, and nothing may be added to or removed from the list while the
    // pointer is in use.
    QJsonObject *plan = byId(a.plans, call.param("policyId"));
    if (!plan) return notFound(QStringLiteral("Release plan not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // The body is checked before the lock, so a malformed body for a locked plan gets 400 and not
    // 409.
    if (const QString p = planProblem(*body, true); !p.isEmpty()) return bad(p);
    if (isLocked(*plan)) return conflict(QStringLiteral("This release plan is locked."));
    setContent(*plan, *body);
    plan->insert("updated_at", iso(now()));
    return Reply::json(200, *plan);
}

// Works on the body alone and stores nothing, so an unsaved draft can be previewed.
Reply previewPolicy(const SignedInCall &call, PlansData &, PlansAccount &) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (const QString p = planProblem(*body, false); !p.isEmpty()) return bad(p);
    const QString assumed = body->value("assume").toObject().value("death").toString();
    const QDate death = QDate::fromString(assumed, Qt::ISODate);
    // An absent or empty assumed date is allowed and means no assumed death; only text that does
    // not parse is refused.
    if (!assumed.isEmpty() && !death.isValid()) return bad(QStringLiteral("Write the assumed date as YYYY-MM-DD."));
    const std::optional<QDate> day = death.isValid() ? std::optional<QDate>(death) : std::nullopt;
    return Reply::json(200, QJsonObject{{"timeline", timelineOf(body->value("condition").toObject(),
                                                                body->value("stages").toArray(), day)}});
}

// Locking publishes the fingerprint of what the plan says (name, condition, stages).
Reply lockPolicy(const SignedInCall &call, PlansData &data, PlansAccount &a) {
    QJsonObject *plan = byId(a.plans, call.param("policyId"));
    if (!plan) return notFound(QStringLiteral("Release plan not found."));
    if (isLocked(*plan)) return conflict(QStringLiteral("This release plan is already locked."));
    // The description and the id stay out of the fingerprint. QJsonObject keeps its keys sorted
    // and the compact form adds no spacing, so equal content gives equal bytes and the same hash;
    // changing the keys or the format would change the fingerprint of the same plan.
    const QJsonObject content{
        {"name", plan->value("name")}, {"condition", plan->value("condition")}, {"stages", plan->value("stages")}};
    const QByteArray hash =
        QCryptographicHash::hash(QJsonDocument(content).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256);
    plan->insert("locked_at", iso(now()));
    plan->insert("hash", QString::fromLatin1(hash.toHex()));
    plan->insert("lock_log_seq", ++data.logSeq);
    return Reply::json(200, *plan);
}

// The first stage opens at once; later stages follow by their days.
Reply shareNow(const SignedInCall &call, PlansData &, PlansAccount &a) {
    QJsonObject *plan = byId(a.plans, call.param("policyId"));
    if (!plan) return notFound(QStringLiteral("Release plan not found."));
    if (!usesInstant(plan->value("condition").toObject()))
        return conflict(QStringLiteral("This plan is not released by your own choice."));
    const QString id = plan->value("id").toString();
    QList<QJsonObject> releases;
    const QJsonArray stages = plan->value("stages").toArray();
    // Waits are measured from the first stage's offset, because that stage opens now: offsets 10
    // and 40 become 0 and 30 days from today. A stage with a smaller offset than the first would
    // get a negative wait, which max raises to 0.
    const int firstOffset = stages.isEmpty() ? 0 : stages.at(0).toObject().value("offset_days").toInt();
    for (qsizetype i = 0; i < stages.size(); ++i) {
        const int wait = stages.at(i).toObject().value("offset_days").toInt() - firstOffset;
        releases.append(QJsonObject{{"stage", int(i)},
                                    {"status", i == 0 ? QStringLiteral("released") : QStringLiteral("scheduled")},
                                    {"available_at", iso(now().addDays(std::max(0, i == 0 ? 0 : wait)))}});
    }
    // Replaces the earlier list, so sharing again restarts the waits from now. A plan without
    // stages stores an empty list.
    a.releases.insert(id, releases);
    return Reply::json(200, QJsonObject{{"shared", true}});
}

Reply policyReleases(const SignedInCall &call, PlansData &, PlansAccount &a) {
    const QString id = call.param("policyId");
    if (!byId(a.plans, id)) return notFound(QStringLiteral("Release plan not found."));
    // A plan that exists but was never shared gives an empty list; only an unknown plan is a 404.
    return Reply::json(200, toArray(a.releases.value(id)));
}

} // namespace

void addPlanRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<PlansData>();
    r.keep("release-plans", data);
    // Wraps a handler so that it receives the shared data and the caller's own account. The
    // shared_ptr is captured by value, so all routes work on one PlansData. The [] creates the
    // account's entry on first use, and a handler must not add accounts itself, since that may
    // invalidate the reference it was given.
    auto on = [data](PlansHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            return handler(call, *data, data->accounts[call.account.userId]);
        };
    };
    // Message care
    r.get("/v1/bequora/messages/{messageId}/care", on(care));
    r.put("/v1/bequora/messages/{messageId}/care", on(setCare));
    r.post("/v1/bequora/messages/{messageId}/cooling", on(coolingAction));
    // Release plans
    r.get("/v1/bequora/policies", on(policies));
    r.post("/v1/bequora/policies", on(createPolicy));
    r.post("/v1/bequora/policies/preview", on(previewPolicy));
    r.put("/v1/bequora/policies/{policyId}", on(updatePolicy));
    r.post("/v1/bequora/policies/{policyId}/lock", on(lockPolicy));
    r.post("/v1/bequora/policies/{policyId}/share-now", on(shareNow));
    r.get("/v1/bequora/policies/{policyId}/releases", on(policyReleases));
}

} // namespace standin
