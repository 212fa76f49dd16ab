// Memory support, look back, the memory game, wellbeing and caring. Each account has
// memory settings (who cares for them, who may add memories of them, who receives
// their care wishes, the phase "active" or "supported"); the people named there see
// the account on their caring list with those roles, and only they may read the
// look-back deck, the care wishes or the caregiver summary, or add a family memory.
// The look-back deck and the memory game are made from the account's own stories
// (the game asks the year of a story that names one); the wellbeing report needs the
// account's consent and learns a baseline from its first three stories. Nothing here
// is a diagnosis. The data of this area is shared by all accounts and kept in this
// file.

#include "account_state.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <memory>

namespace standin {

namespace {

// Goes out with the wellbeing report and with the caregiver summary.
const QString kDisclaimer =
    QStringLiteral("This is not a diagnosis. Changes can have many causes; talk to a doctor if you are worried.");
// The one refusal text for look back, recognition, care wishes, the summary and family memories,
// so it does not tell the caller which role is lacking.
const QString kNotAllowed = QStringLiteral("They have not asked you to help with this.");

// What recallNext must remember until the answer comes: who was asked, the right year as text, and
// the story to show afterwards.
struct Attempt {
    QString userId;
    QString answer;
    QJsonObject reveal;
};

// One instance for all accounts. A story in curated has been decided either way; leftOut holds
// just those decided against. Keeping a story puts it in curated alone, dropping it puts it in
// both, and an undecided story is in neither and is still shown.
struct MemoryData {
    QMap<QString, QJsonObject> settings;              // user → MemorySettings
    QMap<QString, QSet<QString>> curated;             // user → story ids decided on
    QMap<QString, QSet<QString>> leftOut;             // user → story ids left out of the simple view
    QMap<QString, QList<QJsonObject>> familyMemories; // about user → memories
    QMap<QString, QList<QJsonObject>> prompts;        // user → cognitive prompts
    QMap<QString, int> recordings;                    // user → look-back recordings
    // Keyed by attempt id, not by user. An entry stays after it is answered, so the same question
    // can be answered again.
    QMap<QString, Attempt> attempts;
};

// Names the fields of one attempt for a visitor, as the overload below does for the whole area.
template <typename Fields>
void describe(Fields &f, Attempt &a) {
    f("user_id", a.userId);
    f("answer", a.answer);
    f("reveal", a.reveal);
}

// A visitor sees only the fields listed here, so a new member of MemoryData needs its own line.
// Some names differ from the members, such as "left_out" for leftOut.
template <typename Fields>
void describe(Fields &f, MemoryData &d) {
    f("settings", d.settings);
    f("curated", d.curated);
    f("left_out", d.leftOut);
    f("family_memories", d.familyMemories);
    f("prompts", d.prompts);
    f("recordings", d.recordings);
    f("attempts", d.attempts);
}

using MemoryHandler = std::function<Reply(const SignedInCall &, MemoryData &)>;

// Serves three ends: the first settings of an account, the list of names putSettings accepts, and
// the type each value must have. Since "care_wishes" starts as text, only text or null is taken
// for it. Adding a member here is enough to make a new setting writable.
QJsonObject defaults() {
    return QJsonObject{{"reminiscence_enabled", false},
                       {"phase", "active"},
                       {"reminiscence_on_incapacity", false},
                       {"caregiver_user_ids", QJsonArray{}},
                       {"care_wishes", ""},
                       {"cognitive_consent", false},
                       {"notify_designated", false},
                       {"designated_contacts", QJsonArray{}},
                       {"health_extraction_consent", false},
                       {"health_device_only", false},
                       {"effective", QJsonObject{{"incapacity_attested", false}}},
                       {"incapacity_permissions", QJsonObject{{"lock_messages", false},
                                                              {"family_corpus_user_ids", QJsonArray{}},
                                                              {"care_wishes_recipients", QJsonArray{}}}}};
}

// Creates the defaults on first use, even when the caller only wants to read. It returns a
// reference into the map, so an insert through it changes the stored settings.
QJsonObject &settingsOf(MemoryData &data, const QString &userId) {
    auto it = data.settings.find(userId);
    if (it == data.settings.end()) it = data.settings.insert(userId, defaults());
    return *it;
}

// A missing member at either level reads as false, so an account counts as not attested until its
// settings say otherwise.
bool attested(const QJsonObject &s) { return s.value("effective").toObject().value("incapacity_attested").toBool(); }

// The roles the caller holds for `userId`, from that account's settings.
QStringList rolesOf(MemoryData &data, const QString &userId, const SignedInCall &call) {
    // The settings are those of the account being looked at, not the caller's; the caller is only
    // searched for in its lists.
    const QJsonObject &s = settingsOf(data, userId);
    const QJsonObject permissions = s.value("incapacity_permissions").toObject();
    QStringList roles;
    // Caregivers and family contributors are listed by user id, but recipients of care wishes by
    // e-mail address, hence the two ways of comparing.
    if (s.value("caregiver_user_ids").toArray().contains(call.account.userId)) roles << QStringLiteral("caregiver");
    if (permissions.value("family_corpus_user_ids").toArray().contains(call.account.userId))
        roles << QStringLiteral("family_corpus");
    const QString email = call.owner.email.toLower();
    // Without the test for an empty address, an account with no e-mail would match a blank entry
    // in the list and gain the role.
    for (const QJsonValue &r : permissions.value("care_wishes_recipients").toArray())
        if (!email.isEmpty() && r.toString().toLower() == email) roles << QStringLiteral("care_wishes");
    return roles;
}

// Uses the owner already in the call for the caller and looks up anyone else. An unknown account
// gives an empty list; the handlers that must tell the two apart check ownerById first.
QList<QJsonObject> storiesOf(const SignedInCall &call, const QString &userId) {
    const Owner *o = userId == call.account.userId ? &call.owner : call.state.ownerById(userId);
    return o ? o->stories : QList<QJsonObject>{};
}

// Shared by uiConfig and curate, so the reply to a decision already carries the next questions.
QJsonObject uiConfigFor(MemoryData &data, const SignedInCall &call) {
    const QJsonObject &s = settingsOf(data, call.account.userId);
    QJsonArray prompts;
    for (const QJsonObject &story : std::as_const(call.owner.stories)) {
        // At most three questions at a time. With five stories and the first one decided, the
        // second, third and fourth are asked about.
        if (prompts.size() >= 3) break;
        const QString id = story.value("id").toString();
        // Tests for a decision of either kind, so a story left out is not asked about again.
        if (data.curated[call.account.userId].contains(id)) continue;
        QJsonObject prompt{
            {"story_id", id},
            {"question", QStringLiteral("Keep “%1” in your simple view?").arg(story.value("title").toString())},
            {"title", story.value("title")}};
        // The year is added only when the story has one, so the client gets no empty member.
        if (story.contains("year")) prompt.insert("year", story.value("year"));
        prompts.append(prompt);
    }
    // The larger text follows from the phase and is not a setting of its own.
    return QJsonObject{{"phase", s.value("phase")},
                       {"ui", QJsonObject{{"curation_prompts", prompts},
                                          {"large_text", s.value("phase") == QLatin1String("supported")}}}};
}

// ---------------------------------------------------------------------------
// Settings and the simple view

Reply getSettings(const SignedInCall &call, MemoryData &data) {
    return Reply::json(200, settingsOf(data, call.account.userId));
}

// Changes only the members present in the body and leaves the rest alone. The checks run before
// anything is written.
Reply putSettings(const SignedInCall &call, MemoryData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    QJsonObject &s = settingsOf(data, call.account.userId);
    // Must be refused by name, because "effective" is among the defaults and would pass the test
    // for known settings below.
    if (body->contains("effective")) return bad(QStringLiteral("\"effective\" is set by your stewards, not here."));
    // Once incapacity is attested, the mere presence of either member is refused, even with an
    // unchanged value. Other settings stay open.
    if (attested(s) && (body->contains("incapacity_permissions") || body->contains("reminiscence_on_incapacity")))
        return conflict(QStringLiteral("These choices have taken effect and can no longer be changed."));
    // The loop below compares types only, so the allowed words have to be checked here.
    if (body->contains("phase")) {
        const QString phase = body->value("phase").toString();
        if (phase != QLatin1String("active") && phase != QLatin1String("supported"))
            return bad(QStringLiteral("\"phase\" must be active or supported."));
    }
    const QJsonObject known = defaults();
    // The loop works on a copy, so an unknown name or wrong type halfway through leaves the stored
    // settings as they were.
    QJsonObject next = s; // all or nothing
    for (auto it = body->begin(); it != body->end(); ++it) {
        if (!known.contains(it.key())) return bad(QStringLiteral("Unknown setting \"%1\".").arg(it.key()));
        if (it.value().isNull()) { // null puts a setting back as it was at first
            next.insert(it.key(), known.value(it.key()));
            continue;
        }
        // Only the outer type is compared; what stands inside a list or object is not looked at.
        if (known.value(it.key()).type() != it.value().type())
            return bad(QStringLiteral("\"%1\" has the wrong type.").arg(it.key()));
        // Objects are replaced and not merged. Sending "incapacity_permissions" with just
        // "lock_messages" drops its two lists, and with them the roles they gave.
        next.insert(it.key(), it.value());
    }
    s = next;
    return Reply::json(200, s);
}

Reply uiConfig(const SignedInCall &call, MemoryData &data) { return Reply::json(200, uiConfigFor(data, call)); }

// Changes the phase alone, with the same two allowed words as putSettings; a change to one check
// needs the other changed too.
Reply setPhase(const SignedInCall &call, MemoryData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString phase = textMember(*body, "phase").value_or(QString());
    if (phase != QLatin1String("active") && phase != QLatin1String("supported"))
        return bad(QStringLiteral("\"phase\" must be active or supported."));
    settingsOf(data, call.account.userId).insert("phase", phase);
    return Reply::json(200, QJsonObject{{"phase", phase}});
}

// Records whether a story belongs in the simple view. A decision can be reversed by sending the
// other value.
Reply curate(const SignedInCall &call, MemoryData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("include").isBool()) return bad(QStringLiteral("\"include\" must be true or false."));
    const QString id = call.param("storyId");
    // Only the caller's own stories count, so nobody can decide for another account.
    if (!findIn(call.owner.stories, [&](const QJsonObject &s) { return s.value("id").toString() == id; }))
        return notFound(QStringLiteral("Story not found."));
    // Noted for both answers, since this is what stops uiConfigFor from asking again.
    data.curated[call.account.userId].insert(id);
    if (body->value("include").toBool()) data.leftOut[call.account.userId].remove(id);
    else data.leftOut[call.account.userId].insert(id);
    return Reply::json(200, uiConfigFor(data, call));
}

// ---------------------------------------------------------------------------
// Look back, recognition and the memory game

bool mayLookBack(MemoryData &data, const SignedInCall &call, const QString &userId) {
    // Owners may always look back on themselves. Anyone else must be a caregiver or family
    // contributor; receiving the care wishes is not enough.
    if (userId == call.account.userId) return true;
    const QStringList roles = rolesOf(data, userId, call);
    return roles.contains(QStringLiteral("caregiver")) || roles.contains(QStringLiteral("family_corpus"));
}

Reply reminiscence(const SignedInCall &call, MemoryData &data) {
    const QString userId = call.param("userId");
    // Comes before the role check because rolesOf would otherwise create default settings for an
    // id that belongs to nobody.
    if (!call.state.ownerById(userId)) return notFound(QStringLiteral("No one has that account."));
    if (!mayLookBack(data, call, userId)) return Reply::detail(403, kNotAllowed);
    QJsonArray cards;
    for (const QJsonObject &story : storiesOf(call, userId)) {
        // Applies to every reader, so a story the owner left out is missing from a caregiver's
        // deck too.
        if (data.leftOut[userId].contains(story.value("id").toString())) continue;
        QJsonArray photos;
        const QJsonObject media = story.value("media").toObject();
        // Media without a "url" gives a card with an empty photo list, not a card with a broken
        // picture.
        if (media.contains("url")) photos.append(media);
        cards.append(QJsonObject{{"title", story.value("title")},
                                 {"photos", photos},
                                 {"passages", QJsonArray{QJsonObject{{"text", story.value("body_text")}}}},
                                 {"story_ids", QJsonArray{story.value("id")}}});
    }
    return Reply::json(200, QJsonObject{{"cards", cards}});
}

// Counts a recording made during look back. Title and recording must both be sent, but only the
// count is kept here.
Reply reminiscenceRecord(const SignedInCall &call, MemoryData &data) {
    const QString userId = call.param("userId");
    if (!call.state.ownerById(userId)) return notFound(QStringLiteral("No one has that account."));
    if (!mayLookBack(data, call, userId)) return Reply::detail(403, kNotAllowed);
    const MultipartPart *title = call.request.part("title");
    if (!title || title->body.trimmed().isEmpty()) return bad(QStringLiteral("\"title\" is required."));
    if (!call.request.part("recording")) return bad(QStringLiteral("Record something first."));
    // Counted for the account looked back on, even when a caregiver sent it. A first recording
    // starts from zero, the default of operator[].
    ++data.recordings[userId];
    // Describes that same account, not the caller.
    const bool capable = !attested(settingsOf(data, userId));
    return Reply::json(201, QJsonObject{{"id", newId("rec")},
                                        {"capacity_state", capable ? "capable" : "attested"},
                                        {"saved_at", iso(now())}});
}

Reply recognition(const SignedInCall &call, MemoryData &data) {
    const QString userId = call.param("userId");
    if (!call.state.ownerById(userId)) return notFound(QStringLiteral("No one has that account."));
    if (!mayLookBack(data, call, userId)) return Reply::detail(403, kNotAllowed);
    const QString name = call.request.queryValue("name").trimmed();
    if (name.isEmpty()) return bad(QStringLiteral("\"name\" is required."));
    QJsonArray words;
    // Ignores case and also matches inside longer words. Stories left out of the simple view are
    // searched too, unlike in the look-back deck.
    for (const QJsonObject &story : storiesOf(call, userId))
        if (story.value("body_text").toString().contains(name, Qt::CaseInsensitive))
            words.append(QJsonObject{{"text", story.value("body_text")}});
    QJsonArray family;
    // Family memories are matched on their text alone; the people listed in "about_people" are not
    // searched.
    for (const QJsonObject &m : std::as_const(data.familyMemories[userId]))
        if (m.value("text").toString().contains(name, Qt::CaseInsensitive))
            family.append(QJsonObject{{"text", m.value("text")}, {"label", m.value("label")}});
    // Looks only at the owner's own words, so it can be true while family contributions are still
    // returned.
    const bool empty = words.isEmpty();
    return Reply::json(200, QJsonObject{{"heading", QStringLiteral("What you've said about %1").arg(name)},
                                        {"empty", empty},
                                        {"your_words", words},
                                        {"family_contributions", family},
                                        {"note", QStringLiteral("Only your own recordings and what family added.")}});
}

Reply recallNext(const SignedInCall &call, MemoryData &data) {
    QList<QJsonObject> withYear;
    // Keeps just the stories in which a year is found, so each one left can be asked about.
    for (const QJsonObject &story : std::as_const(call.owner.stories))
        if (yearIn(story.value("body_text").toString())) withYear.append(story);
    if (withYear.isEmpty())
        return notFound(QStringLiteral("Tell a story with a year in it first — the game asks about your own stories."));
    const QJsonObject &story = withYear.at(QRandomGenerator::global()->bounded(int(withYear.size())));
    // The optional can be read without a test because withYear holds only stories that passed this
    // same call.
    const int year = *yearIn(story.value("body_text").toString());
    QJsonArray choices;
    // The shift is 0, 1 or 2 and becomes the place of the right year. For 1962, a shift of 0 gives
    // 1962, 1966, 1970; 1 gives 1958, 1962, 1966; and 2 gives 1954, 1958, 1962. The choices always
    // rise by four years, so the position alone gives nothing away.
    const int shift = QRandomGenerator::global()->bounded(3); // where the right year stands
    for (int i = 0; i < 3; ++i) choices.append(QString::number(year + (i - shift) * 4));
    // The answer is kept as text because the choices are sent as text and compared that way.
    Attempt a{call.account.userId, QString::number(year), QJsonObject{{"text", story.value("body_text")}}};
    const QString id = newId("att");
    data.attempts.insert(id, a);
    // The right year is not marked in the reply. The hint is its first three digits, so 1962 gives
    // "196".
    return Reply::json(
        200, QJsonObject{{"attempt_id", id},
                         {"question", QStringLiteral("In which year? “%1”").arg(story.value("title").toString())},
                         {"hint", QString::number(year).left(3)},
                         {"choices", choices}});
}

Reply recallAnswer(const SignedInCall &call, MemoryData &data) {
    // constFind adds no entry for an unknown id, as operator[] would.
    const auto it = data.attempts.constFind(call.param("attemptId"));
    // Another account's attempt gets the same answer as a missing one, so ids cannot be probed.
    if (it == data.attempts.constEnd() || it->userId != call.account.userId)
        return notFound(QStringLiteral("That question has gone; try another one."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // A missing answer becomes empty text, which counts as wrong and still returns the right year
    // and the story.
    const QString answer = textMember(*body, "answer").value_or(QString()).trimmed();
    return Reply::json(200,
                       QJsonObject{{"correct", answer == it->answer}, {"answer", it->answer}, {"reveal", it->reveal}});
}

// ---------------------------------------------------------------------------
// Wellbeing

Reply cognitive(const SignedInCall &call, MemoryData &data) {
    const QJsonObject &s = settingsOf(data, call.account.userId);
    QJsonObject current;
    // Consent is tested first, so without it the report says "no_data" however many stories there
    // are.
    if (!s.value("cognitive_consent").toBool()) {
        current = {{"status", "no_data"}};
    } else if (call.owner.stories.size() < 3) {
        // The date is counted afresh from today on each call; what ends this state is the third
        // story.
        current = {{"status", "building_baseline"}, {"baseline_until", now().date().addDays(28).toString(Qt::ISODate)}};
    } else {
        // Grows with the number of stories and stops at 1.0 after ten: four give 0.4 and twelve
        // give 1.0. The conversion to double matters, since whole-number division would give 0 up
        // to nine. The other two scores are fixed.
        const double engagement = std::min(1.0, double(call.owner.stories.size()) / 10.0);
        current = {{"status", "ok"},
                   {"channels", QJsonObject{{"speech", QJsonObject{{"score", 0.8}}},
                                            {"engagement", QJsonObject{{"score", engagement}}},
                                            {"consistency", QJsonObject{{"score", 0.9}}}}}};
    }
    QJsonArray prompts;
    // Waiting prompts are sent in every state, also after consent has been withdrawn.
    for (const QJsonObject &p : std::as_const(data.prompts[call.account.userId])) prompts.append(p);
    return Reply::json(200, QJsonObject{{"current", current}, {"prompts", prompts}, {"disclaimer", kDisclaimer}});
}

// Needs the consent that cognitive merely reports on, and refuses without it.
Reply cognitiveRun(const SignedInCall &call, MemoryData &data) {
    if (!settingsOf(data, call.account.userId).value("cognitive_consent").toBool())
        return Reply::detail(403, QStringLiteral("Turn on \"Notice changes in my recordings\" first."));
    QList<QJsonObject> &prompts = data.prompts[call.account.userId];
    // At most one prompt waits at a time. Running again adds nothing until respondPrompt has
    // removed the old one.
    if (prompts.isEmpty())
        prompts.append(QJsonObject{{"id", newId("cgp")}, {"text", "Would you like to play a memory game this week?"}});
    return Reply::json(200, QJsonObject{{"ran_at", iso(now())}});
}

// Answering a prompt removes it. The response is sent back to the caller but not stored.
Reply respondPrompt(const SignedInCall &call, MemoryData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!textMember(*body, "response")) return bad(QStringLiteral("\"response\" is required."));
    QList<QJsonObject> &prompts = data.prompts[call.account.userId];
    const auto before = prompts.size();
    // Searches only the caller's prompts; an unchanged size means the id was not among them.
    prompts.removeIf([&](const QJsonObject &p) { return p.value("id").toString() == call.param("id"); });
    if (prompts.size() == before) return notFound(QStringLiteral("Prompt not found."));
    return Reply::json(200, QJsonObject{{"response", body->value("response")}});
}

// ---------------------------------------------------------------------------
// Caring

Reply caringFor(const SignedInCall &call, MemoryData &data) {
    QJsonArray out;
    // The lists are kept on the side of the person cared for, so finding whom the caller helps
    // means going through every account.
    for (Owner *o : call.state.allOwners()) {
        if (o->userId == call.account.userId) continue;
        const QStringList roles = rolesOf(data, o->userId, call);
        if (roles.isEmpty()) continue;
        // Fetched again by reference after rolesOf, which has already created the settings if
        // there were none.
        const QJsonObject &s = settingsOf(data, o->userId);
        // Wellbeing counts as shared only when the caller is a caregiver and the person has
        // consented; a family contributor sees false even with consent.
        out.append(QJsonObject{
            {"user_id", o->userId},
            {"name", o->name},
            {"roles", QJsonArray::fromStringList(roles)},
            {"reminiscence_active", s.value("reminiscence_enabled").toBool()},
            {"wellbeing_shared", roles.contains(QStringLiteral("caregiver")) && s.value("cognitive_consent").toBool()},
            {"incapacity_attested", attested(s)}});
    }
    return Reply::json(200, out);
}

// Open to named recipients and to caregivers. Owners get no exception here, since they read their
// own wishes in the settings.
Reply careWishes(const SignedInCall &call, MemoryData &data) {
    const QString userId = call.param("userId");
    if (!call.state.ownerById(userId)) return notFound(QStringLiteral("No one has that account."));
    const QStringList roles = rolesOf(data, userId, call);
    if (!roles.contains(QStringLiteral("care_wishes")) && !roles.contains(QStringLiteral("caregiver")))
        return Reply::detail(403, kNotAllowed);
    const QString wishes = settingsOf(data, userId).value("care_wishes").toString();
    // Wishes that are empty are sent as null, so the client can tell "nothing written" without
    // testing for blank text.
    return Reply::json(
        200, QJsonObject{{"care_wishes", wishes.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(wishes)}});
}

// For caregivers only; the other two roles are refused. It gives counts and no story text, in
// keeping with the privacy line it sends.
Reply caregiverSummary(const SignedInCall &call, MemoryData &data) {
    const QString userId = call.param("userId");
    const Owner *o = call.state.ownerById(userId);
    if (!o) return notFound(QStringLiteral("No one has that account."));
    if (!rolesOf(data, userId, call).contains(QStringLiteral("caregiver"))) return Reply::detail(403, kNotAllowed);
    int week = 0;
    // Counts stories from the last 604800 seconds, a rolling week and not a calendar one. A story
    // six days old counts; one exactly seven days old does not.
    for (const QJsonObject &story : o->stories)
        if (QDateTime::fromString(story.value("created_at").toString(), Qt::ISODate).secsTo(now()) < 7 * 86400) ++week;
    // One story in the week is enough for "steady". The open alerts are the prompts still waiting
    // for an answer.
    return Reply::json(200, QJsonObject{{"trend", week > 0 ? "steady" : "quiet"},
                                        {"weekly_engagement", week},
                                        {"open_alerts", int(data.prompts[userId].size())},
                                        {"privacy", "You see how often they record, never what they said."},
                                        {"disclaimer", kDisclaimer}});
}

// Only family contributors may add; being a caregiver is not enough, although caregivers can read
// the result through recognition.
Reply addFamilyMemory(const SignedInCall &call, MemoryData &data) {
    const QString userId = call.param("userId");
    if (!call.state.ownerById(userId)) return notFound(QStringLiteral("No one has that account."));
    if (!rolesOf(data, userId, call).contains(QStringLiteral("family_corpus"))) return Reply::detail(403, kNotAllowed);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Trimmed before the test, so a memory of nothing but spaces is refused.
    const QString text = textMember(*body, "text").value_or(QString()).trimmed();
    if (text.isEmpty()) return bad(QStringLiteral("Write the memory first."));
    // The label keeps the contributor's name as it is now and does not follow a later change.
    // "about_people" becomes an empty list if it is not a list, while a missing "relationship" is
    // left out altogether.
    const QJsonObject memory{{"id", newId("fmm")},
                             {"text", text},
                             {"label", QStringLiteral("From %1").arg(call.account.name)},
                             {"about_people", body->value("about_people").toArray()},
                             {"relationship", body->value("relationship")},
                             {"created_at", iso(now())}};
    // Filed under the person it is about, which is where recognition looks; the contributor's own
    // account is not touched.
    data.familyMemories[userId].append(memory);
    return Reply::json(201, memory);
}

} // namespace

void addFamilyMemoryRoutes(RouteRegistrar &r) {
    // Shared by all the handlers registered below, which keep it alive.
    auto data = std::make_shared<MemoryData>();
    r.keep("family-memory", data);
    // Binds the shared data to a handler, so each one can be written as a plain function of the
    // call and the data.
    auto on = [data](MemoryHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) { return handler(call, *data); };
    };
    const QString base = QStringLiteral("/v1/bequora/memory");
    r.get(base + "/settings", on(getSettings));
    r.put(base + "/settings", on(putSettings));
    r.get(base + "/ui", on(uiConfig));
    r.post(base + "/phase", on(setPhase));
    r.post(base + "/curation/{storyId}", on(curate));
    r.get(base + "/reminiscence/{userId}", on(reminiscence));
    r.post(base + "/reminiscence/{userId}/record", on(reminiscenceRecord));
    r.get(base + "/recognition/{userId}", on(recognition));
    r.post(base + "/recall/next", on(recallNext));
    r.post(base + "/recall/{attemptId}/answer", on(recallAnswer));
    r.get(base + "/cognitive", on(cognitive));
    r.post(base + "/cognitive/run", on(cognitiveRun));
    r.post(base + "/cognitive/prompts/{id}", on(respondPrompt));
    r.get(base + "/caring-for", on(caringFor));
    r.get(base + "/care-wishes/{userId}", on(careWishes));
    r.get(base + "/caregiver/{userId}", on(caregiverSummary));
    r.post(base + "/{userId}/family-memories", on(addFamilyMemory));
}

} // namespace standin
