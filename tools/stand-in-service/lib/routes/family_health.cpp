// Family health history. Health mentions are found in the user's own stories by a
// small fixed list of conditions and kin words (one sentence naming both makes an
// observation to check), or uploaded already coded by the device. Observations of the
// same relative and condition that disagree (one negated) make a conflict. Sharing
// rules name recipients by e-mail; a rule with the trigger "now" lets them read the
// confirmed history at once. The export is a FHIR bundle of family member histories.
// None of it is a diagnosis. The data of this area is shared by all accounts and kept
// in this file.

#include "account_state.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>

#include <memory>

namespace standin {

namespace {

// Sent with the caller's own observations and with the shared view, so both kinds of reader see it
// next to the data.
const QString kDisclaimer = QStringLiteral("Not a diagnosis. Discuss family health history with a clinician.");

// One instance serves every account. Each map is keyed by user id, and the handlers use
// operator[], so asking for a user with no data yet inserts an empty list instead of failing.
struct HealthData {
    QMap<QString, QList<QJsonObject>> observations; // user → observations
    QMap<QString, QList<QJsonObject>> conflicts;
    QMap<QString, QList<QJsonObject>> policies;
};

// Gives each field a fixed string name and hands both to the visitor f. A visitor sees only what
// is listed here, so a field added to HealthData needs its own line. The strings are separate from
// the C++ names, so a member can be renamed without changing its string.
template <typename Fields>
void describe(Fields &f, HealthData &d) {
    f("observations", d.observations);
    f("conflicts", d.conflicts);
    f("policies", d.policies);
}

using HealthHandler = std::function<Reply(const SignedInCall &, HealthData &)>;

// One entry of the fixed list. The pattern is put inside a regular expression, so a bar separates
// alternatives. The display text becomes the observation's "concept", the value findConflicts
// compares and fhir writes out, so rewording it parts new observations from ones already stored.
struct Condition {
    const char *pattern; // matched without regard to case, on word boundaries
    const char *display;
    const char *category;
    const char *snomed;
};

// Order matters, because extract keeps only the first condition that fits a sentence. "My mother
// had breast cancer" matches both cancer entries, and the narrower one wins only because it stands
// before plain "cancer". Put a new narrow term above any broader one it contains.
const QList<Condition> &conditions() {
    static const QList<Condition> list{
        {"diabetes|diabetic", "Diabetes mellitus", "metabolic", "73211009"},
        {"heart attack", "Myocardial infarction", "cardiac", "22298006"},
        {"high blood pressure|hypertension", "Hypertensive disorder", "cardiac", "38341003"},
        {"stroke", "Cerebrovascular accident", "cardiac", "230690007"},
        {"breast cancer", "Malignant tumour of breast", "cancer", "254837009"},
        {"cancer", "Malignant neoplastic disease", "cancer", "363346000"},
        {"dementia|alzheimer's|alzheimers", "Dementia", "neurological", "52448006"},
        {"asthma", "Asthma", "respiratory", "195967001"},
        {"drank|drinking|alcoholic", "Alcohol use", "substance_use", "228273003"},
    };
    return list;
}

// A kin pattern and the relation it stands for. The relation is stored as it is written here; fhir
// tests for "self" by that exact text.
struct Kin {
    const char *pattern;
    const char *relation;
};

const QList<Kin> &kinWords() {
    static const QList<Kin> list{
        {"my mother's mother|my mum's mum", "maternal_grandmother"},
        {"my father's father|my dad's dad", "paternal_grandfather"},
        {"grandmother|gran|nan|grandma", "grandmother"},
        {"grandfather|grandad|granddad|grandpa", "grandfather"},
        {"mother|mum|mom", "mother"},
        {"father|dad", "father"},
        {"sister", "sister"},
        {"brother", "brother"},
        {"i|i've|i'm", "self"},
    };
    return list;
}

// The group around the pattern makes the word boundaries apply to every alternative, so "gran" is
// not found in "grant". On a match, found receives the words as the sentence spells them, such as
// "Diabetic"; without a match it is left untouched.
bool mentions(const QString &sentence, const char *pattern, QString *found = nullptr) {
    const QRegularExpression re(QStringLiteral("\\b(%1)\\b").arg(QLatin1String(pattern)),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(sentence);
    if (m.hasMatch() && found) *found = m.captured(1);
    return m.hasMatch();
}

// Takes a copy, so the stored object keeps its private keys. Any key that begins with an
// underscore is internal, such as the "_key" used to spot duplicates; conflicts pass through here
// as well.
QJsonObject publicObservation(QJsonObject o) {
    // keys() returns a separate list, so removing members does not disturb the loop.
    for (const QString &key : o.keys())
        if (key.startsWith(QLatin1Char('_'))) o.remove(key);
    return o;
}

// Observations of the same relative and condition, one negated and one not, conflict.
void findConflicts(HealthData &data, const QString &userId) {
    // Conflicts and observations live in different maps, so appending to the one cannot invalidate
    // the reference to the other.
    QList<QJsonObject> &conflicts = data.conflicts[userId];
    const QList<QJsonObject> &obs = data.observations[userId];
    for (qsizetype i = 0; i < obs.size(); ++i) {
        // Starting at i + 1 visits each pair once and never compares an observation with itself.
        for (qsizetype j = i + 1; j < obs.size(); ++j) {
            const QJsonObject &a = obs[i], &b = obs[j];
            // A missing "negated" reads as false, so an uploaded observation without it counts as
            // saying the relative had the condition.
            if (a.value("relation") != b.value("relation") || a.value("concept") != b.value("concept") ||
                a.value("negated").toBool() == b.value("negated").toBool())
                continue;
            // New observations are appended at the end, so the earlier id comes first on each run
            // and the pair always gets the same key.
            const QString key = a.value("id").toString() + QLatin1Char('+') + b.value("id").toString();
            // The status is not looked at, so a pair that was already resolved is not opened again
            // by the next extract or upload.
            if (findIn(conflicts, [&](const QJsonObject &c) { return c.value("_key") == key; })) continue;
            // The two observations are copied in as they stand now. A later review changes the
            // stored observation but not the copy inside the conflict.
            conflicts.append(QJsonObject{{"id", newId("hcf")},
                                         {"_key", key},
                                         {"status", "open"},
                                         {"kind", "negation_mismatch"},
                                         {"observations", QJsonArray{publicObservation(a), publicObservation(b)}}});
        }
    }
}

// ---------------------------------------------------------------------------

Reply observations(const SignedInCall &call, HealthData &data) {
    // Includes pending and rejected observations, because the owner needs to see them to review
    // them.
    QJsonArray out;
    for (const QJsonObject &o : std::as_const(data.observations[call.account.userId])) out.append(publicObservation(o));
    return Reply::json(200, QJsonObject{{"observations", out}, {"disclaimer", kDisclaimer}});
}

// Sets the owner's verdict on one observation. Only "confirmed" ones reach fhir and sharedWithMe,
// so moving one back to pending or rejected withdraws it from both.
Reply review(const SignedInCall &call, HealthData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    static const QStringList statuses{"pending", "confirmed", "rejected"};
    const QString status = textMember(*body, "status").value_or(QString());
    if (!statuses.contains(status)) return bad(QStringLiteral("\"status\" must be pending, confirmed or rejected."));
    // The search covers only the caller's own list, so the id of another account's observation is
    // answered as not found. The pointer leads into the stored list, which is why the insert below
    // is kept.
    QJsonObject *o = byId(data.observations[call.account.userId], call.param("id"));
    if (!o) return notFound(QStringLiteral("Observation not found."));
    o->insert("status", status);
    return Reply::json(200, publicObservation(*o));
}

// Reads the user's stories, sentence by sentence, for a condition and a kin word.
Reply extract(const SignedInCall &call, HealthData &data) {
    // A reference to the stored list, which the duplicate check reads and the new observations
    // join directly.
    QList<QJsonObject> &mine = data.observations[call.account.userId];
    // The look-behind splits at the space after the mark and leaves the mark on its sentence: "Dad
    // had a stroke. He is well." gives "Dad had a stroke." and "He is well."
    static const QRegularExpression sentences(QStringLiteral("(?<=[.!?])\\s+"));
    // Tested against the whole sentence, so the phrase may stand anywhere in it. "My dad never had
    // asthma." gives an asthma observation for the father with negated set to true.
    static const QRegularExpression negation(QStringLiteral("\\b(never had|didn't have|did not have|no sign of)\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Accepts "at 62" and "at age 62". The closing word boundary keeps years out: "at 1962" does
    // not match, because three digits would end in the middle of a number.
    static const QRegularExpression age(QStringLiteral("\\bat (?:age )?(\\d{1,3})\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    int added = 0;
    for (const QJsonObject &story : std::as_const(call.owner.stories)) {
        for (const QString &sentence : story.value("body_text").toString().split(sentences, Qt::SkipEmptyParts)) {
            for (const Condition &c : conditions()) {
                QString term;
                // The pattern's own words are kept in term and stored as "lay_term", so the
                // owner's wording stays beside the formal name.
                if (!mentions(sentence, c.pattern, &term)) continue;
                QString relation;
                for (const Kin &k : kinWords()) {
                    if (mentions(sentence, k.pattern)) {
                        relation = QLatin1String(k.relation);
                        break;
                    }
                }
                // Without a kin word nobody can be named, so the sentence yields no observation.
                if (relation.isEmpty()) continue;
                // Story, sentence and condition together identify a finding, so running extract
                // again over unchanged stories adds nothing. An edited sentence makes a new key
                // and therefore a new observation.
                const QString key = story.value("id").toString() + QLatin1Char('|') + sentence + QLatin1Char('|') +
                                    QLatin1String(c.display);
                // This must be break and not continue. On a second run "breast cancer" is already
                // stored; going on down the list would reach plain "cancer" and add a second
                // observation for the same sentence.
                if (findIn(mine, [&](const QJsonObject &o) { return o.value("_key") == key; })) break;
                // Starts as pending, so nothing found by word matching is exported or shared
                // before the owner confirms it. The confidence is a fixed number, not worked out
                // from the sentence.
                QJsonObject o{{"id", newId("hob")},
                              {"_key", key},
                              {"relation", relation},
                              {"concept", c.display},
                              {"category", c.category},
                              {"snomed", c.snomed},
                              {"negated", negation.match(sentence).hasMatch()},
                              {"status", "pending"},
                              {"confidence", 0.7},
                              {"lay_term", term},
                              {"story_id", story.value("id")},
                              {"source", QJsonObject{{"quote", sentence.trimmed()}, {"recording", QJsonValue::Null}}}};
                const QRegularExpressionMatch at = age.match(sentence);
                // Ages from 115 up are dropped and the observation is kept without one: "at 62"
                // stores 62, "at 120" stores no age.
                if (at.hasMatch() && at.captured(1).toInt() < 115) o.insert("age_at_onset", at.captured(1).toInt());
                mine.append(o);
                ++added;
                break; // one condition per sentence
            }
        }
    }
    // Runs over the whole list and not just the new entries, so a story can conflict with
    // something the device uploaded earlier.
    findConflicts(data, call.account.userId);
    return Reply::json(200, QJsonObject{{"added", added}});
}

// Takes observations the device has already coded. Members sent by the device are kept unless they
// are overwritten below, and there is no duplicate check like the one in extract.
Reply uploadCoded(const SignedInCall &call, HealthData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("observations").isArray()) return bad(QStringLiteral("\"observations\" must be a list."));
    QList<QJsonObject> &mine = data.observations[call.account.userId];
    int added = 0;
    for (const QJsonValue &v : body->value("observations").toArray()) {
        // An entry that is not an object turns into an empty one here and then fails the check for
        // "relation" and "concept".
        QJsonObject o = v.toObject();
        if (!o.value("relation").isString() || !o.value("concept").isString())
            return bad(QStringLiteral("Each observation needs \"relation\" and \"concept\"."));
        // The id and status are set after the device's members are read, so they replace whatever
        // was sent; an upload cannot arrive already confirmed.
        o.insert("id", newId("hob"));
        o.insert("status", "pending");
        // No quote is held for coded entries, so fhir can still export them but the shared view
        // shows a null quote.
        o.insert("source", QJsonObject{{"quote", QJsonValue::Null}, {"recording", QJsonValue::Null}});
        o.insert("coded_on_device", true);
        mine.append(o);
        ++added;
    }
    findConflicts(data, call.account.userId);
    return Reply::json(200, QJsonObject{{"added", added}});
}

Reply conflicts(const SignedInCall &call, HealthData &data) {
    QJsonArray out;
    // Strips the pair key; the observations inside were stripped when the conflict was made.
    for (const QJsonObject &c : std::as_const(data.conflicts[call.account.userId])) out.append(publicObservation(c));
    return Reply::json(200, QJsonObject{{"conflicts", out}});
}

// Closes a conflict and keeps it in the list. Neither observation is changed, so choosing between
// them is a separate call to review.
Reply resolve(const SignedInCall &call, HealthData &data) {
    QJsonObject *c = byId(data.conflicts[call.account.userId], call.param("id"));
    if (!c) return notFound(QStringLiteral("Conflict not found."));
    const auto body = call.body();
    c->insert("status", "resolved");
    // The body is optional here: without one, or with a note that is not text, the conflict is
    // resolved all the same.
    if (body && body->value("note").isString()) c->insert("note", body->value("note"));
    return Reply::json(200, publicObservation(*c));
}

// Answers with a bare list, where observations and conflicts wrap theirs in an object.
Reply policies(const SignedInCall &call, HealthData &data) {
    QJsonArray out;
    for (const QJsonObject &p : std::as_const(data.policies[call.account.userId])) out.append(p);
    return Reply::json(200, out);
}

// Checks the whole rule before storing it, so a refused request leaves no rule behind.
Reply createPolicy(const SignedInCall &call, HealthData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    QJsonArray recipients;
    // A missing or mistyped "recipients" reads as an empty list and is caught by the check after
    // the loop.
    for (const QJsonValue &r : body->value("recipients").toArray()) {
        // The address is trimmed but keeps its letter case; sharedWithMe lowers both sides when it
        // compares.
        const QString email = r.toObject().value("email").toString().trimmed();
        if (!email.contains(QLatin1Char('@'))) return bad(QStringLiteral("Each recipient needs an e-mail address."));
        recipients.append(QJsonObject{{"email", email}});
    }
    if (recipients.isEmpty()) return bad(QStringLiteral("Add at least one person to share with."));
    // sharedWithMe acts on "now" and passes over rules with the other two triggers.
    static const QStringList triggers{"recipient_age", "on_release", "now"};
    const QString trigger = textMember(*body, "trigger").value_or(QString());
    if (!triggers.contains(trigger))
        return bad(QStringLiteral("\"trigger\" must be recipient_age, on_release or now."));
    // A category list left out of the body is an undefined value, which QJsonObject does not
    // store. inCategories then finds no list and sets no limit.
    QJsonObject policy{{"id", newId("hpo")},
                       {"name", textMember(*body, "name").value_or(QString())},
                       {"recipients", recipients},
                       {"trigger", trigger},
                       {"include_categories", body->value("include_categories")},
                       {"exclude_categories", body->value("exclude_categories")},
                       {"heritable_only", body->value("heritable_only").toBool()},
                       {"active", true},
                       {"created_at", iso(now())}};
    // The age is demanded only for the trigger that uses it; for the others an age in the body is
    // ignored.
    if (trigger == QLatin1String("recipient_age")) {
        if (!isWholeNumber(body->value("recipient_age")))
            return bad(QStringLiteral("\"recipient_age\" must be a whole number."));
        policy.insert("recipient_age", body->value("recipient_age"));
    }
    data.policies[call.account.userId].append(policy);
    return Reply::json(201, policy);
}

Reply deletePolicy(const SignedInCall &call, HealthData &data) {
    QList<QJsonObject> &mine = data.policies[call.account.userId];
    const auto before = mine.size();
    // Only the caller's own rules are searched, and comparing sizes afterwards tells whether the
    // id was among them.
    mine.removeIf([&](const QJsonObject &p) { return p.value("id").toString() == call.param("id"); });
    if (mine.size() == before) return notFound(QStringLiteral("Sharing rule not found."));
    return Reply::empty(204);
}

// Both lists must let the category through, so exclude wins over include. With include cardiac and
// cancer, and exclude cancer, a cardiac observation passes and a cancer one does not. A missing
// include list admits every category, but an empty one admits none.
bool inCategories(const QJsonObject &o, const QJsonObject &policy) {
    const QString category = o.value("category").toString();
    const QJsonValue include = policy.value("include_categories");
    if (include.isArray() && !include.toArray().contains(category)) return false;
    const QJsonValue exclude = policy.value("exclude_categories");
    return !(exclude.isArray() && exclude.toArray().contains(category));
}

// Builds one FamilyMemberHistory per confirmed observation, so two conditions of the same mother
// become two entries, not one entry with two conditions.
Reply fhir(const SignedInCall &call, HealthData &data) {
    QJsonArray entries;
    for (const QJsonObject &o : std::as_const(data.observations[call.account.userId])) {
        // The resource describes relatives, so what the owner said about themselves is left out.
        if (o.value("status") != QLatin1String("confirmed") || o.value("relation") == QLatin1String("self")) continue;
        // The plain text form stands when there is no SNOMED code, as may happen with uploaded
        // observations; otherwise the next step replaces it with a coded one.
        QJsonObject condition{{"code", QJsonObject{{"text", o.value("concept")}}}};
        if (o.contains("snomed"))
            condition.insert("code", QJsonObject{{"text", o.value("concept")},
                                                 {"coding", QJsonArray{QJsonObject{{"system", "http://snomed.info/sct"},
                                                                                   {"code", o.value("snomed")},
                                                                                   {"display", o.value("concept")}}}}});
        // "a" is the UCUM unit for years.
        if (o.contains("age_at_onset"))
            condition.insert("onsetAge", QJsonObject{{"value", o.value("age_at_onset")}, {"unit", "a"}});
        entries.append(
            QJsonObject{{"resource", QJsonObject{{"resourceType", "FamilyMemberHistory"},
                                                 {"id", o.value("id")},
                                                 {"status", "completed"},
                                                 {"patient", QJsonObject{{"display", call.account.name}}},
                                                 {"relationship", QJsonObject{{"text", o.value("relation")}}},
                                                 {"condition", QJsonArray{condition}}}}});
    }
    return Reply::json(200, QJsonObject{{"resourceType", "Bundle"}, {"type", "collection"}, {"entry", entries}});
}

// What another account shares with the caller: its confirmed observations under every
// rule that names the caller's e-mail and applies now.
Reply sharedWithMe(const SignedInCall &call, HealthData &data) {
    const QString userId = call.param("userId");
    const Owner *subject = call.state.ownerById(userId);
    // The caller's own id gets the same answer as an unknown account; owners read their history
    // through the observations route.
    if (!subject || userId == call.account.userId) return notFound(QStringLiteral("Nothing is shared with you."));
    // An empty address matches no rule, since createPolicy only stores recipients that contain an
    // @ sign.
    const QString me = call.owner.email.toLower();
    QList<QJsonObject> rules;
    for (const QJsonObject &p : std::as_const(data.policies[userId])) {
        if (p.value("trigger") != QLatin1String("now")) continue;
        // A rule that names the same address twice is added twice, which changes nothing because
        // one fitting rule is enough below.
        for (const QJsonValue &r : p.value("recipients").toArray())
            if (r.toObject().value("email").toString().toLower() == me) rules.append(p);
    }
    // No rule at all gives 403, while a rule that fits no confirmed observation gives 200 with an
    // empty list.
    if (rules.isEmpty()) return Reply::detail(403, QStringLiteral("Nothing is shared with you."));
    QJsonArray out;
    for (const QJsonObject &o : std::as_const(data.observations[userId])) {
        if (o.value("status") != QLatin1String("confirmed")) continue;
        bool shared = false;
        // Rules add up: a category one rule excludes is still shown if another rule for the same
        // reader lets it through.
        for (const QJsonObject &rule : std::as_const(rules)) shared = shared || inCategories(o, rule);
        if (!shared) continue;
        // Built field by field so that ids, review status and the story's id stay with the owner.
        out.append(QJsonObject{{"relation", o.value("relation")},
                               {"concept", o.value("concept")},
                               {"source", QJsonObject{{"quote", o.value("source").toObject().value("quote")}}}});
    }
    return Reply::json(200,
                       QJsonObject{{"subject", subject->name}, {"disclaimer", kDisclaimer}, {"observations", out}});
}

} // namespace

void addFamilyHealthRoutes(RouteRegistrar &r) {
    // Every handler made by on holds a share of this object, so all routes see the same data and
    // it lives as long as any of them.
    auto data = std::make_shared<HealthData>();
    r.keep("family-health", data);
    // Turns a handler that takes the call and the data into one that takes the call alone, the
    // form in which the routes are registered.
    auto on = [data](HealthHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) { return handler(call, *data); };
    };
    const QString base = QStringLiteral("/v1/bequora/health");
    r.get(base + "/observations", on(observations));
    r.put(base + "/observations/{id}", on(review));
    r.post(base + "/observations/coded", on(uploadCoded));
    r.post(base + "/extract", on(extract));
    r.get(base + "/conflicts", on(conflicts));
    r.post(base + "/conflicts/{id}/resolve", on(resolve));
    r.get(base + "/policies", on(policies));
    r.post(base + "/policies", on(createPolicy));
    r.del(base + "/policies/{id}", on(deletePolicy));
    r.get(base + "/fhir", on(fhir));
    r.get(base + "/shared/{userId}", on(sharedWithMe));
}

} // namespace standin
