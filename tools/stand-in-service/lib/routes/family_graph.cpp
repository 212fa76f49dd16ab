// Family tree groups, story matches and themes. A family group has members (accounts)
// and people from imported family trees (GEDCOM text, read for its INDI records with
// NAME, BIRT DATE and BIRT PLAC). People of the same name are proposed as one person
// for the user to confirm or reject. Members who agree to share their stories have
// them compared: two members' stories that name the same year make a match, with one
// open difference to clarify or dismiss. Themes are found in the user's own stories by
// a small fixed word list, and the historical context sets fixed events beside the
// stories that name a year. Groups are shared by all accounts; themes are per account.

#include "account_state.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>

#include <cstdlib>
#include <memory>

namespace standin {

namespace {

// Used both for an unknown group and for one the caller does not belong to, so the reply does not
// tell the two apart.
const QString kNoGroup = QStringLiteral("Family group not found.");

// One family with everything its members share. The lists of JSON objects are looked up by the
// "id" inside each object.
struct Group {
    QString id;
    QString name;
    QString kind;
    // The creator comes first and later members are appended. match() builds its keys in this
    // order, so reordering the list would make known pairs look new.
    QList<QString> memberIds;
    // A member without an entry has not agreed, because value() then gives false.
    QMap<QString, bool> shareStories; // member → consent
    // A user is linked to at most one person here; thisIsMe() keeps that rule.
    QList<QJsonObject> persons;       // TreePerson records
    // A link holds the names and sources of its two sides, not their person ids. Its status starts
    // as "proposed" and reviewLink() changes it to "confirmed" or "rejected".
    QList<QJsonObject> links;         // PersonLink records with "status"
    // Each also carries a "_key" made of the two story ids, which match() uses to recognise a pair
    // and matches() strips from the reply.
    QList<QJsonObject> matches;       // StoryMatch records
};

// The groups are one list for the whole service, so handlers must go through groupFor() or test
// memberIds themselves before using one.
struct GraphData {
    QList<Group> groups;
    // Keyed by user id. Each theme keeps a "_rule" member naming the rule that found it.
    QMap<QString, QList<QJsonObject>> themesByUser;
};

template <typename Fields>
void describe(Fields &f, Group &g) {
    f("id", g.id);
    f("name", g.name);
    f("kind", g.kind);
    f("member_ids", g.memberIds);
    f("share_stories", g.shareStories);
    f("persons", g.persons);
    f("links", g.links);
    f("matches", g.matches);
}

template <typename Fields>
void describe(Fields &f, GraphData &d) {
    f("groups", d.groups);
    f("themes_by_user", d.themesByUser);
}

using GraphHandler = std::function<Reply(const SignedInCall &, GraphData &)>;

// Finds the group named by the path's "id" and checks membership in one step. The pointer goes
// into data.groups, so it must not be used after a group is added to that list.
Group *groupFor(const SignedInCall &call, GraphData &data) {
    for (Group &g : data.groups)
        if (g.id == call.param("id")) return g.memberIds.contains(call.account.userId) ? &g : nullptr;
    return nullptr;
}

// The view depends on who asks, because "my_consent" is the caller's own setting. A member whose
// account can't be found is still listed, with an empty name.
QJsonObject groupView(const Group &g, const SignedInCall &call) {
    QJsonArray members;
    for (const QString &id : g.memberIds) {
        const Owner *o = call.state.ownerById(id);
        members.append(QJsonObject{{"user_id", id}, {"name", o ? o->name : QString()}});
    }
    return QJsonObject{{"id", g.id},
                       {"name", g.name},
                       {"kind", g.kind},
                       {"members", members},
                       {"my_consent", QJsonObject{{"share_stories", g.shareStories.value(call.account.userId)}}}};
}

// The INDI records of a GEDCOM text: name (without the surname slashes), birth year and
// birth place when given.
QList<QJsonObject> gedcomPersons(const QString &text) {
    QList<QJsonObject> out;
    // The record being read. It stays empty outside an INDI record, which is how the lines of
    // other records are skipped.
    QJsonObject current;
    bool inBirth = false;
    // Captures the level, an optional @id@, the tag and the rest. "0 @I1@ INDI" gives level 0 and
    // tag INDI; "2 DATE 4 MAY 1931" gives level 2, tag DATE and value "4 MAY 1931".
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+(@[^@]+@\\s+)?(\\w+)\\s*(.*)$"));
    // Closes the current record. A person without a NAME line is dropped, and the reset keeps
    // details from running into the next record.
    auto flush = [&] {
        if (!current.isEmpty() && current.contains("name")) out.append(current);
        current = {};
    };
    for (const QString &raw : text.split(QRegularExpression(QStringLiteral("\\r?\\n")))) {
        const QRegularExpressionMatch m = line.match(raw);
        // Blank or malformed lines are passed over without ending the record they stand in.
        if (!m.hasMatch()) continue;
        const int level = m.captured(1).toInt();
        const QString tag = m.captured(3).toUpper();
        const QString value = m.captured(4).trimmed();
        // Level 0 starts a new record of some kind, so the previous one is finished first. A
        // family record, for example, leaves current without "_indi", and its lines are then
        // ignored.
        if (level == 0) {
            flush();
            if (tag == QLatin1String("INDI")) current.insert("_indi", true);
            inBirth = false;
            continue;
        }
        if (!current.contains("_indi")) continue;
        if (level == 1) {
            // Set anew at every level 1 line, so a DATE under a death or marriage is not taken for
            // the birth. The first NAME wins over later ones, and "Ann /Lee/" becomes "Ann Lee".
            inBirth = tag == QLatin1String("BIRT");
            if (tag == QLatin1String("NAME") && !current.contains("name"))
                current.insert("name", QString(value).remove(QLatin1Char('/')).simplified());
        } else if (level == 2 && inBirth) {
            // A date in which yearIn() finds no year leaves "birth_year" out, and importGedcom()
            // relies on its absence when it compares people.
            if (tag == QLatin1String("DATE"))
                if (const auto year = yearIn(value)) current.insert("birth_year", *year);
            if (tag == QLatin1String("PLAC")) current.insert("birth_place", value);
        }
    }
    // The loop flushes only when a level 0 line follows, so a text that ends inside a person's
    // record needs this last call.
    flush();
    // The marker serves the parser alone and must not reach the stored persons.
    for (QJsonObject &p : out) p.remove("_indi");
    return out;
}

// ---------------------------------------------------------------------------

Reply groups(const SignedInCall &call, GraphData &data) {
    QJsonArray out;
    for (const Group &g : std::as_const(data.groups))
        if (g.memberIds.contains(call.account.userId)) out.append(groupView(g, call));
    return Reply::json(200, out);
}

// The caller becomes the first member; without that, groupFor() would not find the new group for
// them. No consent is recorded, so their stories are not compared until they agree.
Reply createGroup(const SignedInCall &call, GraphData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString name = textMember(*body, "name").value_or(QString()).trimmed();
    if (name.isEmpty()) return bad(QStringLiteral("Give the family a name."));
    Group g;
    g.id = newId("fam");
    g.name = name;
    // The kind is not checked against a list; "birth" stands in when no text is given.
    g.kind = textMember(*body, "kind").value_or(QStringLiteral("birth"));
    g.memberIds.append(call.account.userId);
    data.groups.append(g);
    return Reply::json(201, groupView(g, call));
}

Reply persons(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    QJsonArray out;
    for (const QJsonObject &p : std::as_const(g->persons)) out.append(p);
    return Reply::json(200, out);
}

// Links the caller to one person in the tree. A person held by someone else is refused before
// anything changes, while claiming the same person again succeeds.
Reply thisIsMe(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Comparing JSON values accepts only a literal true, not 1 or "true".
    if (body->value("this_is_me") != QJsonValue(true)) return bad(QStringLiteral("\"this_is_me\" must be true."));
    QJsonObject *person = byId(g->persons, call.param("personId"));
    if (!person) return notFound(QStringLiteral("Person not found."));
    const QJsonValue linked = person->value("linked_user_id");
    if (linked.isString() && linked.toString() != call.account.userId)
        return conflict(QStringLiteral("Someone else is already linked to this person."));
    // The old link is cleared before the new one is set. In the other order, this loop would also
    // wipe the link just made.
    for (QJsonObject &p : g->persons) // one person per user
        if (p.value("linked_user_id") == QJsonValue(call.account.userId)) p.insert("linked_user_id", QJsonValue::Null);
    person->insert("linked_user_id", call.account.userId);
    return Reply::json(200, *person);
}

Reply links(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    const QString status = call.request.queryValue("status");
    QJsonArray out;
    // An empty status lists every link; a status that no link has gives an empty list, not an
    // error.
    for (const QJsonObject &l : std::as_const(g->links))
        if (status.isEmpty() || l.value("status").toString() == status) out.append(l);
    return Reply::json(200, out);
}

Reply reviewLink(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("confirm").isBool()) return bad(QStringLiteral("\"confirm\" must be true or false."));
    QJsonObject *link = byId(g->links, call.param("linkId"));
    if (!link) return notFound(QStringLiteral("Link not found."));
    // The present status is not consulted, so a later call can change an earlier answer. The
    // persons themselves stay as they are.
    link->insert("status", body->value("confirm").toBool() ? "confirmed" : "rejected");
    return Reply::json(200, *link);
}

Reply matches(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    QJsonArray out;
    // Iterates over copies, so removing "_key" here leaves it in the stored match, where match()
    // needs it.
    for (QJsonObject m : std::as_const(g->matches)) {
        m.remove("_key");
        out.append(m);
    }
    return Reply::json(200, out);
}

// Copies the author's name and the full text into the match, so the match keeps showing what was
// compared even if the story changes later.
QJsonObject matchStory(const Owner &o, const QJsonObject &story, int year) {
    return QJsonObject{{"author", o.name},
                       {"year", year},
                       {"label", QStringLiteral("%1's words").arg(o.name)},
                       {"story_id", story.value("id")},
                       {"passages", QJsonArray{QJsonObject{{"text", story.value("body_text").toString()}}}}};
}

// Compares the stories of the members who agreed: two members' stories that name the
// same year make one match (found again, an existing match keeps its differences).
Reply match(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    // The caller has to have agreed first. Members who have not agreed are left out below and do
    // not stop the run.
    if (!g->shareStories.value(call.account.userId))
        return Reply::detail(403, QStringLiteral("Agree to share your stories with this family first."));
    // Collected in memberIds order. Consent is read afresh on each run, so a change by consent()
    // takes effect at the next one.
    QList<const Owner *> sharing;
    for (const QString &id : std::as_const(g->memberIds))
        if (g->shareStories.value(id))
            if (const Owner *o = call.state.ownerById(id)) sharing.append(o);
    int found = 0;
    for (int i = 0; i < sharing.size(); ++i) {
        // Starting at i + 1 compares each pair of members once and never a member with themselves.
        for (int j = i + 1; j < sharing.size(); ++j) {
            for (const QJsonObject &a : sharing[i]->stories) {
                // Stories are compared by the single year yearIn() returns; a story without one
                // can't match.
                const auto year = yearIn(a.value("body_text").toString());
                if (!year) continue;
                for (const QJsonObject &b : sharing[j]->stories) {
                    // Both sides are optional values, so a story without a year differs from the
                    // year sought and is skipped too.
                    if (yearIn(b.value("body_text").toString()) != year) continue;
                    // The earlier member's story id comes first, for example "s1+s2". As members
                    // are only appended, the same pair gives the same key on every run.
                    const QString key = a.value("id").toString() + QLatin1Char('+') + b.value("id").toString();
                    // A known pair is left untouched, so differences already dismissed or
                    // clarified are not opened again.
                    if (findIn(g->matches, [&](const QJsonObject &m) { return m.value("_key") == key; })) continue;
                    const QJsonObject difference{
                        {"id", newId("dif")},
                        {"question", QStringLiteral("%1 and %2 both tell of %3. Do you remember it the same way?")
                                         .arg(sharing[i]->name, sharing[j]->name)
                                         .arg(*year)},
                        {"status", "open"}};
                    g->matches.append(QJsonObject{
                        {"id", newId("mat")},
                        {"_key", key},
                        {"stories", QJsonArray{matchStory(*sharing[i], a, *year), matchStory(*sharing[j], b, *year)}},
                        {"differences", QJsonArray{difference}},
                        {"note", QStringLiteral("Both stories are set in %1.").arg(*year)}});
                    // Counts new matches only. One member with two stories of 1957 and another
                    // with one give found 2 on the first run; an unchanged second run gives found
                    // 0 and the same total.
                    ++found;
                }
            }
        }
    }
    return Reply::json(200, QJsonObject{{"found", found}, {"total", int(g->matches.size())}});
}

// Adds the people in the file to the group and proposes links to those with the same name. An
// existing person is never merged or replaced, so importing a file twice adds its people twice and
// proposes links between the copies.
Reply importGedcom(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    const MultipartPart *file = call.request.part("file");
    if (!file) return bad(QStringLiteral("Attach the family tree as \"file\"."));
    const QList<QJsonObject> people = gedcomPersons(QString::fromUtf8(file->body));
    // Refused before the group is touched, so a file that yields no one leaves it unchanged.
    if (people.isEmpty()) return bad(QStringLiteral("No people were found in that family tree."));
    for (QJsonObject person : people) {
        person.insert("id", newId("per"));
        person.insert("source", "gedcom");
        // Present but null, so thisIsMe() sees the person as free; it treats only a text value as
        // a claim.
        person.insert("linked_user_id", QJsonValue::Null);
        // Someone of the same name already in the tree may be the same person.
        for (const QJsonObject &other : std::as_const(g->persons)) {
            if (other.value("name").toString().compare(person.value("name").toString(), Qt::CaseInsensitive) != 0)
                continue;
            // The contains() test is needed because two missing years would compare equal. Both
            // born in 1931 gives 0.92; different years, or a missing one, still gives a link, at
            // 0.6.
            const bool sameYear =
                other.contains("birth_year") && other.value("birth_year") == person.value("birth_year");
            g->links.append(
                QJsonObject{{"id", newId("lnk")},
                            {"a", QJsonObject{{"name", other.value("name")}, {"source", other.value("source")}}},
                            {"b", QJsonObject{{"name", person.value("name")}, {"source", "gedcom"}}},
                            {"probability", sameYear ? 0.92 : 0.6},
                            {"status", "proposed"}});
        }
        // Appended after the comparison so a person is not linked to themselves. Two people of the
        // same name within one file are still linked, as the second meets the first here.
        g->persons.append(person);
    }
    return Reply::json(201, QJsonObject{{"imported", int(people.size())}});
}

// Any member may add another existing account. The new member has no consent entry, so their
// stories stay out of match() until they agree themselves.
Reply addMember(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString userId = textMember(*body, "user_id").value_or(QString());
    const Owner *o = call.state.ownerById(userId);
    if (!o) return notFound(QStringLiteral("No one has that account."));
    // Member ids must stay unique, or match() would compare a member's stories with their own.
    if (g->memberIds.contains(userId)) return conflict(QStringLiteral("They are already in this family."));
    g->memberIds.append(userId);
    return Reply::json(200, groupView(*g, call));
}

// Changes the caller's own consent only; the account comes from the sign-in, not from the body.
Reply consent(const SignedInCall &call, GraphData &data) {
    Group *g = groupFor(call, data);
    if (!g) return notFound(kNoGroup);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("share_stories").isBool()) return bad(QStringLiteral("\"share_stories\" must be true or false."));
    g->shareStories.insert(call.account.userId, body->value("share_stories").toBool());
    return Reply::json(200, QJsonObject{{"share_stories", g->shareStories.value(call.account.userId)}});
}

// Settles a difference of a match in one of the caller's groups, found by its id.
Reply settleDifference(const SignedInCall &call, GraphData &data, const QString &status, const QString &text) {
    for (Group &g : data.groups) {
        // Skipping other groups makes a difference the caller has no access to look the same as
        // one that does not exist.
        if (!g.memberIds.contains(call.account.userId)) continue;
        for (QJsonObject &m : g.matches) {
            // toArray() gives a copy, so a change has to be written back twice below: the
            // difference into the list, then the list into the match. Without both steps it would
            // be lost.
            QJsonArray list = m.value("differences").toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                QJsonObject difference = list.at(i).toObject();
                if (difference.value("id").toString() != call.param("id")) continue;
                difference.insert("status", status);
                // Dismissing passes no text, so a clarification given earlier stays in place and
                // only the status changes.
                if (!text.isEmpty())
                    difference.insert("clarification", QJsonObject{{"by", call.account.name}, {"text", text}});
                list.replace(i, difference);
                m.insert("differences", list);
                return Reply::json(200, difference);
            }
        }
    }
    return notFound(QStringLiteral("Difference not found."));
}

Reply dismissDifference(const SignedInCall &call, GraphData &data) {
    // The empty text tells settleDifference() not to record a clarification.
    return settleDifference(call, data, QStringLiteral("dismissed"), {});
}

Reply clarifyDifference(const SignedInCall &call, GraphData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString text = textMember(*body, "text").value_or(QString()).trimmed();
    // Blank text is refused here because settleDifference() would take it to mean that there is no
    // clarification.
    if (text.isEmpty()) return bad(QStringLiteral("Say what you remember."));
    return settleDifference(call, data, QStringLiteral("clarified"), text);
}

// --- themes and context

struct ThemeRule {
    // Also the key by which extractThemes() finds the theme again. Changing it would make the rule
    // add a second theme beside the one already stored.
    const char *name;
    const char *kind;
    const char *evidence;
    // Placed in a regular expression as they stand, so a character with a special meaning there
    // would act as one.
    QStringList words;
};

const QList<ThemeRule> &themeRules() {
    static const QList<ThemeRule> rules{
        {"Hard work", "value", "actions", {"work", "job", "factory", "shift", "office", "worked"}},
        {"Family first", "value", "words", {"mother", "father", "sister", "brother", "children", "family"}},
        {"Moving on", "pattern", "actions", {"moved", "move", "house", "flat", "emigrated", "new town"}},
        {"Music and dancing", "joy", "words", {"sing", "sang", "song", "dance", "danced", "music"}},
        {"Faith", "value", "words", {"church", "chapel", "prayer", "faith"}},
    };
    return rules;
}

Reply themes(const SignedInCall &call, GraphData &data) {
    QJsonArray out;
    for (const QJsonObject &t : std::as_const(data.themesByUser[call.account.userId])) out.append(t);
    return Reply::json(200, out);
}

// Finds themes in the caller's stories; a theme found before keeps its id, name and status.
Reply extractThemes(const SignedInCall &call, GraphData &data) {
    // A reference to the stored list, made empty on first use, so the changes below need no
    // writing back.
    QList<QJsonObject> &mine = data.themesByUser[call.account.userId];
    for (const ThemeRule &rule : themeRules()) {
        QJsonArray passages;
        for (const QJsonObject &story : std::as_const(call.owner.stories)) {
            const QString text = story.value("body_text").toString();
            // One word is enough: the break keeps a story from being listed twice under a rule
            // when it has, say, both "mother" and "father".
            for (const QString &w : rule.words) {
                // The word boundaries match whole words in any case. "Work" counts but "working"
                // does not, which is why "worked" has its own entry in the rules.
                if (!text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(w),
                                                      QRegularExpression::CaseInsensitiveOption)))
                    continue;
                passages.append(QJsonObject{{"text", shortened(text, 240)}});
                break;
            }
        }
        // A rule without a matching story adds no theme, and a theme it found before is left as it
        // was.
        if (passages.isEmpty()) continue;
        // Looked up by "_rule" and not by "name", since updateTheme() lets the user rename a
        // theme.
        QJsonObject *known =
            findIn(mine, [&](const QJsonObject &t) { return t.value("_rule") == QLatin1String(rule.name); });
        if (known) {
            // The passages are replaced as a whole, so repeated runs do not pile up copies.
            known->insert("passages", passages);
            continue;
        }
        mine.append(QJsonObject{{"id", newId("thm")},
                                {"_rule", rule.name},
                                {"name", rule.name},
                                {"kind", rule.kind},
                                {"evidence", rule.evidence},
                                {"passages", passages},
                                {"status", "proposed"}});
    }
    QJsonArray out;
    // Works on copies, so the stored themes keep the "_rule" that the next run needs.
    for (QJsonObject t : std::as_const(mine)) {
        t.remove("_rule");
        out.append(t);
    }
    return Reply::json(200, out);
}

// "status" and "name" are both optional; a body with neither returns the theme unchanged. Only the
// caller's own themes are searched, so another account's theme id is not found.
Reply updateTheme(const SignedInCall &call, GraphData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    QJsonObject *theme = byId(data.themesByUser[call.account.userId], call.param("id"));
    if (!theme) return notFound(QStringLiteral("Theme not found."));
    if (body->contains("status")) {
        static const QStringList statuses{"proposed", "confirmed", "rejected"};
        // A value that is not text reads as an empty string and fails the test below.
        const QString status = body->value("status").toString();
        if (!statuses.contains(status))
            return bad(QStringLiteral("\"status\" must be proposed, confirmed or rejected."));
        theme->insert("status", status);
    }
    if (body->contains("name")) {
        const QString name = body->value("name").toString().trimmed();
        if (name.isEmpty()) return bad(QStringLiteral("Give the theme a name."));
        theme->insert("name", name);
    }
    // The marker is taken off a copy; the stored theme must keep it to be recognised after a
    // rename.
    QJsonObject out = *theme;
    out.remove("_rule");
    return Reply::json(200, out);
}

Reply context(const SignedInCall &call, GraphData &) {
    struct Event {
        int year;
        const char *title;
    };
    static const QList<Event> events{{1929, "The Wall Street Crash"},
                                     {1939, "The Second World War begins"},
                                     {1945, "The Second World War ends"},
                                     {1948, "The Olympic Games are held in London"},
                                     {1957, "The first satellite orbits the Earth"},
                                     {1963, "The first woman travels into space"},
                                     {1969, "People walk on the Moon"},
                                     {1973, "The oil crisis"},
                                     {1989, "The Berlin Wall falls"},
                                     {1991, "The World Wide Web opens to the public"},
                                     {2000, "A new millennium"},
                                     {2008, "The global financial crisis"}};
    QJsonArray items;
    for (const QJsonObject &story : std::as_const(call.owner.stories)) {
        const auto year = yearIn(story.value("body_text").toString());
        if (!year) continue;
        QJsonArray around;
        // The window includes both ends. A story of 1943 gets 1939, 1945 and 1948, the last being
        // exactly 5 years away.
        for (const Event &e : events)
            if (std::abs(e.year - *year) <= 5) around.append(QJsonObject{{"year", e.year}, {"title", e.title}});
        // A story with no event close by is left out. One of 1980 is 7 years from 1973 and 9 from
        // 1989, so it gives no item.
        if (!around.isEmpty()) items.append(QJsonObject{{"story_title", story.value("title")}, {"context", around}});
    }
    return Reply::json(200, QJsonObject{{"items", items}});
}

} // namespace

// Sets up one GraphData for all the routes. The handlers reach it through shared pointers, so a
// change made by one route is seen by the others.
void addFamilyGraphRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<GraphData>();
    r.keep("family-graph", data);
    // Wraps a handler so the router sees a function of the call alone. Unlike per-account data,
    // the whole GraphData is passed on, and each handler narrows it to the caller.
    auto on = [data](GraphHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) { return handler(call, *data); };
    };
    const QString base = QStringLiteral("/v1/bequora/family-graph");
    r.get(base + "/groups", on(groups));
    r.post(base + "/groups", on(createGroup));
    r.get(base + "/groups/{id}/persons", on(persons));
    r.put(base + "/groups/{id}/persons/{personId}", on(thisIsMe));
    r.get(base + "/groups/{id}/links", on(links));
    r.post(base + "/groups/{id}/links/{linkId}/review", on(reviewLink));
    r.get(base + "/groups/{id}/matches", on(matches));
    r.post(base + "/groups/{id}/match", on(match));
    r.post(base + "/groups/{id}/gedcom", on(importGedcom));
    r.post(base + "/groups/{id}/members", on(addMember));
    r.put(base + "/groups/{id}/consent", on(consent));
    // There is no group in this path: {id} is the difference's own id, and settleDifference()
    // searches the caller's groups for it.
    r.post(base + "/differences/{id}/dismiss", on(dismissDifference));
    r.post(base + "/differences/{id}/clarify", on(clarifyDifference));
    r.get(base + "/themes", on(themes));
    r.post(base + "/themes/extract", on(extractThemes));
    r.put(base + "/themes/{id}", on(updateTheme));
    r.get(base + "/context", on(context));
}

} // namespace standin
