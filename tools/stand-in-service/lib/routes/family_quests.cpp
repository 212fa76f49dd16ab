// Family quests and shared events. A quest is a theme that several accounts answer,
// each with their own memory; everyone's memories open to a participant only after
// their own contribution has passed the check, with the unlock token the contribution's
// reply hands out ("X-Unlock-Token" on the two opening calls). A shared event is the
// same for an occasion lived together: it takes several contributions from each
// person while it is open, votes on each other's memories and check-ins that tell who
// is there at the same time.
//
// The stand-in's rules, kept simple and predictable:
//  - participants are picked by share code (any account of the stand-in) or invited by
//    e-mail; the stand-in cannot e-mail, so every e-mail invitation comes back in the
//    reply with its code, to be passed on by hand and accepted with it;
//  - a contribution passes unless its text is very short (under 12 characters) with no
//    media, or, with the relevance check on, its text shares no word of 4 letters or
//    more with the theme;
//  - unlock tokens are kept only as their SHA-256, never in the clear;
//  - check-ins count as together when another participant checked in within two hours:
//    anyone for "manual", within both radii for "geofence", by a heard nearby code for
//    "proximity". Positions are forgotten after two hours.
// The data of this area is shared by all accounts and kept in this file.

#include "account_state.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <memory>

namespace standin {

namespace {

// Also the reply for a quest that exists but in which the caller takes no part, because questFor
// does not tell the two cases apart.
const QString kNotFound = QStringLiteral("Quest not found.");
const QString kLocked = QStringLiteral("Share your own memory first.");
const QString kBadToken = QStringLiteral("That unlock token does not open this quest.");
// Compared with the trimmed text, so spaces at the ends do not help to reach it. Exactly 12
// characters pass.
constexpr int kShortText = 12;
constexpr qint64 kPresenceSeconds = 2 * 3600;

// One person's place in a quest. The creator starts as "accepted", the others as "invited";
// answerInvitation moves them to "accepted" or "declined", and a contribution that passes sets
// "contributed".
struct Participant {
    // Already set at creation for someone picked by share code, which reserves the invitation for
    // that account. It is also set when an e-mail invitation is declined, not only when it is
    // accepted.
    QString userId; // empty until an e-mail invitation is accepted
    QString name;
    QString email;
    QString state; // "invited", "accepted", "contributed", "declined"
    // Empty for the creator, who was never invited; answerInvitation skips such entries, so no
    // code can lead to them. It is kept after use, so a person who declined can still accept with
    // it.
    QString inviteToken;
};

struct Contribution {
    QString id;
    QString authorId;
    QString author;
    QString text;
    QString place;
    // Kept as text made by iso() rather than as a date. The composite handler takes its first ten
    // characters as the day, so the format matters there.
    QString capturedAt;
    QJsonObject media; // {"url", "content_type"} or empty
    // A set of user ids, so voting twice leaves one vote. Views give only its size, not who voted.
    QSet<QString> voters;
};

// The method decides which fields below count: position and radius for "geofence", the codes for
// "proximity", neither for "manual". The others keep their defaults and must not be compared.
struct CheckIn {
    QString userId;
    QString method;
    QDateTime at;
    double lat = 0;
    double lon = 0;
    // In metres, taken from "radius_m", to match what metresBetween returns.
    double radius = 0;
    QString myToken;
    QStringList heard;
};

// Everything about one quest or event is held in this record, and the handlers change it in place.
// The creator is in participants like everyone else, so access and contributions follow the same
// path for all.
struct Quest {
    QString id;
    QString ownerId;
    QString theme;
    QString kind; // "activity" or "event"
    QString modality;
    QString style;
    bool relevanceCheck = false;
    bool adaptive = true;
    QDateTime createdAt;
    QDateTime deadline;
    QList<Participant> participants;
    QList<Contribution> contributions;
    // An entry means that its user has contributed and unlocked the quest, which is what viewFor
    // and vote look at. Since only the hash is held, a lost token cannot be shown again.
    QMap<QString, QByteArray> unlockHashes; // user id → SHA-256 of the token
    QSet<QString> colocation;               // user ids that agreed to check-ins
    // Holds at most one per person and is tidied during a check-in, not by a timer. Old entries
    // can therefore remain until the next check-in to this event.
    QList<CheckIn> checkIns;

    // Worked out from the clock at each call and not stored, so a quest closes by itself. At the
    // exact moment of the deadline it is already closed.
    QString status() const { return now() < deadline ? QStringLiteral("open") : QStringLiteral("closed"); }
    bool isEvent() const { return kind == QLatin1String("event"); }
    Participant *participant(const QString &userId) {
        // The test for an empty id matters because e-mail invitations have an empty userId until
        // they are answered; without it an empty id would match the first of them. The pointer
        // leads into the list and is good only while the list is not changed.
        for (Participant &p : participants)
            if (!userId.isEmpty() && p.userId == userId) return &p;
        return nullptr;
    }
};

struct QuestsData {
    QList<Quest> quests; // newest first
};

// As the record comes in by non-const reference, a visitor can read the fields or write them
// through the same list. New members of these structs need a line in their describe, or a visitor
// will not see them.
template <typename Fields>
void describe(Fields &f, Participant &p) {
    f("user_id", p.userId);
    f("name", p.name);
    f("email", p.email);
    f("state", p.state);
    f("invite_token", p.inviteToken);
}

template <typename Fields>
void describe(Fields &f, Contribution &c) {
    f("id", c.id);
    f("author_id", c.authorId);
    f("author", c.author);
    f("text", c.text);
    f("place", c.place);
    f("captured_at", c.capturedAt);
    f("media", c.media);
    f("voters", c.voters);
}

template <typename Fields>
void describe(Fields &f, CheckIn &c) {
    f("user_id", c.userId);
    f("method", c.method);
    f("at", c.at);
    f("lat", c.lat);
    f("lon", c.lon);
    f("radius", c.radius);
    f("my_token", c.myToken);
    f("heard", c.heard);
}

template <typename Fields>
void describe(Fields &f, Quest &q) {
    f("id", q.id);
    f("owner_id", q.ownerId);
    f("theme", q.theme);
    f("kind", q.kind);
    f("modality", q.modality);
    f("style", q.style);
    f("relevance_check", q.relevanceCheck);
    f("adaptive", q.adaptive);
    f("created_at", q.createdAt);
    f("deadline", q.deadline);
    f("participants", q.participants);
    f("contributions", q.contributions);
    f("unlock_hashes", q.unlockHashes);
    f("colocation", q.colocation);
    f("check_ins", q.checkIns);
}

template <typename Fields>
void describe(Fields &f, QuestsData &d) {
    f("quests", d.quests);
}

using QuestsHandler = std::function<Reply(const SignedInCall &, QuestsData &)>;

QByteArray hashOf(const QString &token) { return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256); }

// Brings share codes into one form before they are compared, so "ab-12", "AB12" and "ab12" count
// as the same. The parameter is a copy, and the caller's string is left alone.
QString withoutHyphens(QString code) { return code.remove(QLatin1Char('-')).toUpper(); }

QString styleFor(const QString &modality) {
    if (modality == QLatin1String("text")) return QStringLiteral("a few written lines");
    if (modality == QLatin1String("voice")) return QStringLiteral("a short voice note");
    if (modality == QLatin1String("photo")) return QStringLiteral("one photo with a caption");
    if (modality == QLatin1String("video")) return QStringLiteral("a short video");
    return QStringLiteral("a memory in any form");
}

// The quest as shown to one participant. It tells how many memories there are but not what they
// say, so it can be given out before the unlock. The quest is not const only because participant()
// hands out a pointer that can be written through.
QJsonObject viewFor(Quest &q, const QString &userId) {
    QJsonArray people;
    for (const Participant &p : std::as_const(q.participants))
        people.append(QJsonObject{{"name", p.name}, {"state", p.state}});
    const Participant *me = q.participant(userId);
    // In "unlocked", having an entry in unlockHashes is what counts; the token itself is not asked
    // for here. It tells the caller that opening is possible once the token is sent along.
    return QJsonObject{{"id", q.id},
                       {"theme", q.theme},
                       {"kind", q.kind},
                       {"status", q.status()},
                       {"my_state", me ? me->state : QStringLiteral("invited")},
                       {"unlocked", q.unlockHashes.contains(userId)},
                       {"participants", people},
                       {"style", q.style},
                       {"modality", q.modality},
                       {"relevance_check", q.relevanceCheck},
                       {"adaptive", q.adaptive},
                       {"deadline_at", iso(q.deadline)},
                       {"contributions_total", int(q.contributions.size())},
                       {"my_colocation_consent", q.colocation.contains(userId)},
                       {"created_at", iso(q.createdAt)}};
}

// The quest of the path when the caller takes part in it (declined or not).
Quest *questFor(const SignedInCall &call, QuestsData &data) {
    // The search ends at the matching id, and a caller who takes no part gets nullptr just as for
    // an unknown id. Someone picked by share code counts from the start, but someone invited by
    // e-mail only after answering with the code, since until then the entry has no user id.
    for (Quest &q : data.quests)
        if (q.id == call.param("id")) return q.participant(call.account.userId) ? &q : nullptr;
    return nullptr;
}

// Why a contribution does not count, or nothing when it does.
std::optional<QString> checkFails(const Quest &q, const QString &text, bool hasMedia) {
    // "We swam." has 8 characters and fails alone, but passes with a photo, because media lifts
    // the limit on length altogether.
    if (!hasMedia && text.size() < kShortText)
        return QStringLiteral("That's a little short — tell us a bit more about what you remember.");
    // Media without words is not held against the theme, as there is nothing to compare.
    if (q.relevanceCheck && !text.isEmpty()) {
        static const QRegularExpression words(QStringLiteral("[^\\w]+"));
        QSet<QString> themeWords;
        for (const QString &w : q.theme.toLower().split(words, Qt::SkipEmptyParts))
            if (w.size() >= 4) themeWords.insert(w);
        // A theme without a word of four letters, such as "Our pub", gives nothing to compare
        // with, so it lets any text through. Otherwise whole words must agree, without regard to
        // case: for "Summers by the lake" the words are "summers" and "lake", so "The lake was
        // cold" passes, while a text that has only "lakes" does not.
        bool onTopic = themeWords.isEmpty();
        for (const QString &w : text.toLower().split(words, Qt::SkipEmptyParts))
            if (themeWords.contains(w)) onTopic = true;
        if (!onTopic)
            return QStringLiteral("That seems to be about something else — say how it ties to \"%1\".").arg(q.theme);
    }
    return std::nullopt;
}

// The unlock header's check: nothing when the token opens the quest for the caller.
std::optional<Reply> refusedOpening(const SignedInCall &call, const Quest &q) {
    // The two refusals differ on purpose of the reply: this one means that the caller has yet to
    // contribute, the other that the header is missing or wrong. The deadline plays no part, so a
    // closed quest can still be opened by those who contributed.
    if (!q.unlockHashes.contains(call.account.userId)) return Reply::detail(403, kLocked);
    const QByteArray token = call.request.header("X-Unlock-Token");
    // The header is hashed and compared with the caller's own entry, so another participant's
    // token does not work even for the same quest.
    if (token.isEmpty() || hashOf(QString::fromUtf8(token)) != q.unlockHashes.value(call.account.userId))
        return Reply::detail(403, kBadToken);
    return std::nullopt;
}

QJsonObject contributionView(const Contribution &c, const QString &userId) {
    // The author's user id is not given out; "mine" tells the caller which memories are their own,
    // and so which ones the vote handler would refuse.
    QJsonObject out{{"id", c.id},
                    {"mine", c.authorId == userId},
                    {"author", c.author},
                    {"votes", int(c.voters.size())},
                    {"captured_at", c.capturedAt}};
    if (!c.text.isEmpty()) out.insert("text", c.text);
    if (!c.place.isEmpty()) out.insert("place", c.place);
    if (!c.media.isEmpty()) out.insert("media", c.media);
    return out;
}

// ---------------------------------------------------------------------------

Reply list(const SignedInCall &call, QuestsData &data) {
    QJsonArray out;
    for (Quest &q : data.quests)
        if (q.participant(call.account.userId)) out.append(viewFor(q, call.account.userId));
    return Reply::json(200, out);
}

Reply create(const SignedInCall &call, QuestsData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString theme = textMember(*body, "theme").value_or(QString()).trimmed();
    if (theme.size() < 3) return bad(QStringLiteral("Give the quest a theme of at least 3 characters."));
    const QString kind = textMember(*body, "kind").value_or(QStringLiteral("activity"));
    if (kind != QLatin1String("activity") && kind != QLatin1String("event"))
        return bad(QStringLiteral("\"kind\" must be \"activity\" or \"event\"."));
    const QString modality = textMember(*body, "modality").value_or(QStringLiteral("any"));
    static const QStringList modalities{"any", "text", "voice", "photo", "video"};
    if (!modalities.contains(modality)) return bad(QStringLiteral("Unknown way to share."));

    // Filled as a local and put into the shared list only at the end. Each early return below,
    // even one halfway through the participants, therefore leaves no quest behind.
    Quest q;
    q.id = newId("grp");
    q.ownerId = call.account.userId;
    q.theme = theme;
    q.kind = kind;
    q.modality = modality;
    q.style = styleFor(modality);
    q.relevanceCheck = body->value("relevance_check").toBool(false);
    q.adaptive = body->value("adaptive").toBool(true);
    q.createdAt = now();
    // The creator does not choose the deadline: an event stays open for 3 days and an activity for
    // 14, counted from createdAt.
    q.deadline = q.createdAt.addDays(kind == QLatin1String("event") ? 3 : 14);
    // The creator joins first, as "accepted" and without an invite token, so they can contribute
    // at once and participant() finds them when the share codes below are checked for repeats.
    q.participants.append({call.account.userId, call.account.name, call.owner.email, QStringLiteral("accepted"), {}});

    QJsonArray invitations;
    for (const QJsonValue &v : body->value("participants").toArray()) {
        const QJsonObject person = v.toObject();
        Participant p;
        p.state = QStringLiteral("invited");
        p.inviteToken = QStringLiteral("INV-") + randomHex(4).toUpper();
        if (const auto code = textMember(person, "share_code")) {
            Owner *other = nullptr;
            for (Owner *o : call.state.allOwners())
                if (withoutHyphens(shareCodeOf(o->userId)) == withoutHyphens(code->trimmed())) other = o;
            // One unknown code refuses the whole request, not just that person, so the creator can
            // correct it and send the list again.
            if (!other) return notFound(QStringLiteral("No one has the code %1.").arg(*code));
            // The creator's own code and a person already picked are passed over without an error.
            // If nobody else remains, the check on the number of participants refuses the quest.
            if (other->userId == call.account.userId || q.participant(other->userId)) continue;
            p.userId = other->userId;
            p.name = other->name;
            invitations.append(
                QJsonObject{{"name", p.name}, {"email", QJsonValue::Null}, {"invite_token", p.inviteToken}});
        } else if (const auto email = textMember(person, "email")) {
            if (!email->contains(QLatin1Char('@')))
                return bad(QStringLiteral("\"%1\" is not an e-mail address.").arg(*email));
            p.email = email->trimmed();
            // A placeholder made from the part before the @. answerInvitation replaces it with the
            // name of the account that answers.
            p.name = p.email.section(QLatin1Char('@'), 0, 0);
            invitations.append(QJsonObject{{"name", p.name}, {"email", p.email}, {"invite_token", p.inviteToken}});
        } else {
            return bad(QStringLiteral("Each participant needs a \"share_code\" or an \"email\"."));
        }
        q.participants.append(p);
    }
    // The creator is already in the list, so two entries mean one other person. A missing or empty
    // "participants" ends here too, because toArray() then gives an empty array.
    if (q.participants.size() < 2) return bad(QStringLiteral("Add at least one person."));
    // Copied first because the next line moves the quest into the list, after which q.id can no
    // longer be relied on.
    const QString id = q.id;
    data.quests.prepend(std::move(q));
    return Reply::json(201, QJsonObject{{"id", id}, {"invitations", invitations}});
}

Reply one(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    return Reply::json(200, viewFor(*q, call.account.userId));
}

// The invitation (quest and participant) for the caller: by code, or all open ones.
Reply invitations(const SignedInCall &call, QuestsData &data) {
    QJsonArray out;
    const QString email = call.owner.email.toLower();
    // Collects what is still waiting for an answer in quests that have not closed. An invitation
    // that was declined is no longer listed, though its code can still be used to accept.
    for (Quest &q : data.quests) {
        if (q.status() != QLatin1String("open")) continue;
        for (const Participant &p : std::as_const(q.participants)) {
            // An e-mail entry without an account is matched by the caller's own address, without
            // regard to case. The test for an empty address keeps an account that has none from
            // matching. Once an entry has a user id, only that id counts.
            const bool mine = p.userId == call.account.userId ||
                              (p.userId.isEmpty() && !email.isEmpty() && p.email.toLower() == email);
            if (mine && p.state == QLatin1String("invited")) {
                const Owner *from = call.state.ownerById(q.ownerId);
                QJsonObject item{{"invite_token", p.inviteToken}, {"theme", q.theme}, {"quest_id", q.id}};
                if (from) item.insert("from", from->name);
                out.append(item);
            }
        }
    }
    return Reply::json(200, out);
}

// Serves both the accept and the decline route, so the two follow the same checks and differ only
// in the state they set at the end.
Reply answerInvitation(const SignedInCall &call, QuestsData &data, bool accept) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString token = textMember(*body, "token").value_or(QString()).trimmed();
    if (token.isEmpty()) return bad(QStringLiteral("\"token\" is required."));
    for (Quest &q : data.quests) {
        for (Participant &p : q.participants) {
            if (p.inviteToken.isEmpty() || p.inviteToken.compare(token, Qt::CaseInsensitive) != 0) continue;
            if (!p.userId.isEmpty() && p.userId != call.account.userId)
                return conflict(QStringLiteral("That invitation was made for someone else."));
            // Concerns e-mail invitations, which have no account yet. Tying one to somebody who is
            // already in the quest would put the same user id in the list twice, and participant()
            // would only ever find the first entry.
            if (p.userId.isEmpty() && q.participant(call.account.userId))
                return conflict(QStringLiteral("You are already in this quest."));
            // A person may go from "invited" or "declined" to either answer, and so can change
            // their mind after declining. Once they have accepted or contributed, this route no
            // longer changes their state, which means that declining later is refused as well.
            if (p.state != QLatin1String("invited") && p.state != QLatin1String("declined"))
                return conflict(QStringLiteral("You have already joined."));
            p.userId = call.account.userId;
            p.name = call.account.name;
            p.state = accept ? QStringLiteral("accepted") : QStringLiteral("declined");
            return Reply::json(200, QJsonObject{{"id", q.id}, {"my_state", p.state}});
        }
    }
    return notFound(QStringLiteral("That invitation code is not known."));
}

Reply recommendation(const SignedInCall &call, QuestsData &) {
    // Only the number of codes counts; they are not looked up. The caller is not among them, so
    // one code stands for two people. Empty entries are dropped: "a,b,,c" counts as three and
    // leads to the photo suggestion.
    const QStringList codes = call.request.queryValue("share_codes").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QJsonObject suggestion;
    if (codes.size() <= 1)
        suggestion = {{"style", "a few written lines"},
                      {"deadline_days", 7},
                      {"reason", "Two people remember best in writing, within a week."}};
    else if (codes.size() <= 4)
        suggestion = {{"style", "one photo with a caption"},
                      {"deadline_days", 14},
                      {"reason", "A small group shares best with a photo each."}};
    else
        suggestion = {{"style", "a short voice note"},
                      {"deadline_days", 21},
                      {"reason", "A large family needs more time; a voice note is quick to make."}};
    return Reply::json(200, QJsonObject{{"recommendation", suggestion}});
}

Reply contribute(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    // Cannot be null here, because questFor returns a quest only if the caller is one of its
    // participants.
    Participant *me = q->participant(call.account.userId);
    if (q->status() != QLatin1String("open")) return conflict(QStringLiteral("This quest is closed."));
    // An activity takes one memory per person, as the state "contributed" then shuts the door; an
    // event goes on accepting them until the deadline. Those who have not accepted, or have
    // declined, cannot add one in either case.
    const bool mayAdd =
        me->state == QLatin1String("accepted") || (q->isEvent() && me->state == QLatin1String("contributed"));
    if (!mayAdd) return conflict(QStringLiteral("You cannot add a memory to this quest now."));
    const MultipartPart *textPart = call.request.part("text");
    // The part must be there even for a photo alone, but it may then be empty, since checkFails
    // asks for no text when there is media.
    if (!textPart) return bad(QStringLiteral("\"text\" is required."));
    const MultipartPart *when = call.request.part("captured_at");
    const MultipartPart *place = call.request.part("place");
    const MultipartPart *media = call.request.part("media");
    const QString text = QString::fromUtf8(textPart->body).trimmed();

    // Failing the check is a normal result with status 200, not an error. Nothing has been stored
    // and the participant's state is unchanged, so the person can write more and try again.
    if (const auto reason = checkFails(*q, text, media != nullptr))
        return Reply::json(200, QJsonObject{{"check_passed", false}, {"check", QJsonObject{{"reason", *reason}}}});

    Contribution c;
    c.id = newId("gct");
    c.authorId = call.account.userId;
    c.author = call.account.name;
    c.text = text;
    c.place = place ? QString::fromUtf8(place->body).trimmed() : QString();
    const QDateTime captured =
        when ? QDateTime::fromString(QString::fromUtf8(when->body), Qt::ISODateWithMs) : QDateTime();
    // A time that is missing or cannot be read is replaced by the present one instead of refusing
    // the memory, so capturedAt always has a value for the composite to group by.
    c.capturedAt = iso(captured.isValid() ? captured : now());
    if (media) {
        const QString kind = mediaKindFor(media->contentType, media->fileName);
        // A file of an unknown type is refused before the contribution is appended or the state is
        // changed, so the attempt does not use up an activity's single memory.
        if (kind.isEmpty()) return bad(QStringLiteral("Share a photo, a recording or a video."));
        const Media &stored = call.state.storeMedia(call.account.userId, *media, kind, hostOf(call.request));
        c.media = QJsonObject{{"url", stored.url}, {"content_type", QString::fromUtf8(stored.contentType)}};
    }
    q->contributions.append(c);
    me->state = QStringLiteral("contributed");

    QJsonObject reply{{"check_passed", true}, {"contribution_id", c.id}};
    // A token is handed out with the first passing contribution; later ones (an
    // event's) open with the token already given.
    if (!q->unlockHashes.contains(call.account.userId)) {
        // The clear token exists only in this reply. From here on the quest holds its hash, and
        // refusedOpening can check a token but not recover it.
        const QString token = QStringLiteral("unl_") + randomHex(16);
        q->unlockHashes.insert(call.account.userId, hashOf(token));
        reply.insert("unlock_token", token);
    }
    return Reply::json(200, reply);
}

Reply open(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    if (const auto refused = refusedOpening(call, *q)) return *refused;
    QJsonArray out;
    // Includes the caller's own memories, marked by "mine", in the order in which they were added.
    for (const Contribution &c : std::as_const(q->contributions)) out.append(contributionView(c, call.account.userId));
    return Reply::json(200, QJsonObject{{"contributions", out}});
}

Reply composite(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    if (const auto refused = refusedOpening(call, *q)) return *refused;
    QJsonObject out{{"theme", q->theme}};
    const Contribution *best = nullptr;
    // The strict comparison keeps the earlier memory on a tie: with 2, 3 and 3 votes the second is
    // chosen. Before anyone has voted, the first one with text is taken. Those with media alone
    // are left out because the moment is shown as text.
    for (const Contribution &c : std::as_const(q->contributions))
        if (!c.text.isEmpty() && (!best || c.voters.size() > best->voters.size())) best = &c;
    if (best) out.insert("moment_of_the_day", QJsonObject{{"author", best->author}, {"text", best->text}});
    // One cluster per day and place, in the order first met.
    QList<QPair<QString, QString>> keys;
    // A QMap sorts by its keys and would lose the order of meeting, which is why the keys are also
    // kept in a list of their own.
    QMap<QPair<QString, QString>, QJsonArray> items;
    for (const Contribution &c : std::as_const(q->contributions)) {
        const QPair<QString, QString> key{c.capturedAt.left(10), c.place};
        // Has to come before items[key] is used below, since that creates the entry and the key
        // would then never reach the list. Memories of the same day but without a place share a
        // cluster of their own.
        if (!items.contains(key)) keys.append(key);
        QJsonObject item{{"author", c.author}};
        if (!c.text.isEmpty()) item.insert("text", c.text);
        items[key].append(item);
    }
    QJsonArray clusters;
    for (const auto &key : std::as_const(keys)) {
        QJsonObject cluster{{"day", key.first}, {"items", items.value(key)}};
        if (!key.second.isEmpty()) cluster.insert("place", key.second);
        clusters.append(cluster);
    }
    out.insert("clusters", clusters);
    return Reply::json(200, out);
}

Reply vote(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    // Having contributed is enough to vote; the token header belongs to the two opening calls.
    if (!q->unlockHashes.contains(call.account.userId)) return Reply::detail(403, kLocked);
    for (Contribution &c : q->contributions) {
        if (c.id != call.param("contributionId")) continue;
        if (c.authorId == call.account.userId) return bad(QStringLiteral("You cannot vote for your own memory."));
        // Repeating the call does no harm: the set stays the same and the reply gives the same
        // count.
        c.voters.insert(call.account.userId); // one vote per person
        return Reply::json(200, QJsonObject{{"votes", int(c.voters.size())}});
    }
    return notFound(QStringLiteral("Memory not found."));
}

// Distance in metres along the Earth's surface by the haversine formula, from positions in
// degrees. A difference of 0.001 degrees in latitude alone comes to about 111 metres.
double metresBetween(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kEarth = 6371000.0;
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarth * std::asin(std::sqrt(a));
}

// Gives the same result whichever way round the two are passed. A manual check-in on either side
// is enough, so manual with geofence counts as together, while geofence with proximity does not,
// as they have nothing in common to compare.
bool together(const CheckIn &mine, const CheckIn &other) {
    if (mine.method == QLatin1String("manual") || other.method == QLatin1String("manual")) return true;
    // True when the two circles touch or overlap. With radii of 50 and 80 metres, people 120
    // metres apart are together and people 140 metres apart are not.
    if (mine.method == QLatin1String("geofence") && other.method == QLatin1String("geofence"))
        return metresBetween(mine.lat, mine.lon, other.lat, other.lon) <= mine.radius + other.radius;
    // It is enough that one device heard the other; hearing does not have to be mutual.
    if (mine.method == QLatin1String("proximity") && other.method == QLatin1String("proximity"))
        return mine.heard.contains(other.myToken) || other.heard.contains(mine.myToken);
    return false;
}

Reply presence(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    if (!q->isEvent()) return bad(QStringLiteral("Only shared events take check-ins."));
    // Agreement is asked of each person for each event and checked before the body is read, so no
    // position is taken in from someone who has not turned this on.
    if (!q->colocation.contains(call.account.userId))
        return Reply::detail(403, QStringLiteral("Turn on \"Detect when we're together\" first."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    CheckIn in;
    in.userId = call.account.userId;
    in.at = now();
    in.method = textMember(*body, "method").value_or(QString());
    if (in.method == QLatin1String("geofence")) {
        const QJsonValue lat = body->value("lat"), lon = body->value("lon"), radius = body->value("radius_m");
        // Each of the three must be a JSON number. Without this test a missing value or a string
        // would turn into 0 and be taken for a real position.
        if (!lat.isDouble() || !lon.isDouble() || !radius.isDouble())
            return bad(QStringLiteral("A geofence check-in needs \"lat\", \"lon\" and \"radius_m\"."));
        in.lat = lat.toDouble();
        in.lon = lon.toDouble();
        in.radius = radius.toDouble();
    } else if (in.method == QLatin1String("proximity")) {
        const auto token = textMember(*body, "my_token");
        if (!token || token->isEmpty()) return bad(QStringLiteral("A proximity check-in needs \"my_token\"."));
        in.myToken = *token;
        // Entries that are not strings are skipped rather than refused, and hearing nobody is
        // allowed: another person may still have heard this one.
        for (const QJsonValue &v : body->value("heard_tokens").toArray())
            if (v.isString()) in.heard.append(v.toString());
    } else if (in.method != QLatin1String("manual")) {
        return bad(QStringLiteral("\"method\" must be \"manual\", \"geofence\" or \"proximity\"."));
    }
    // Positions are forgotten after two hours; one check-in per person is kept.
    q->checkIns.removeIf(
        [&](const CheckIn &c) { return c.userId == in.userId || c.at.secsTo(in.at) > kPresenceSeconds; });
    // By now the caller's earlier check-in is gone along with the outdated ones, so whoever is
    // left is someone else and recent enough; one exactly two hours old still counts.
    QJsonArray with;
    for (const CheckIn &other : std::as_const(q->checkIns)) {
        if (!together(in, other)) continue;
        if (const Participant *p = q->participant(other.userId)) with.append(QJsonObject{{"name", p->name}});
    }
    // Added only after the comparison, or the caller would be found together with themselves.
    // Those who checked in earlier are not notified; they see the caller when they next check in.
    q->checkIns.append(in);
    QJsonArray prompts;
    if (!with.isEmpty()) {
        prompts.append(QJsonObject{{"text", "You're together — take a group photo."}, {"kind", "group_photo"}});
        prompts.append(QJsonObject{{"text", "Each say what you'll remember most about today."}, {"kind", "memory"}});
    }
    return Reply::json(200, QJsonObject{{"together", !with.isEmpty()}, {"with", with}, {"prompts", prompts}});
}

Reply consent(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // A missing value or a string is refused instead of being read as false, so agreement is
    // changed only by a clear true or false.
    if (!body->value("colocation").isBool()) return bad(QStringLiteral("\"colocation\" must be true or false."));
    const bool on = body->value("colocation").toBool();
    if (on) {
        q->colocation.insert(call.account.userId);
    } else {
        q->colocation.remove(call.account.userId);
        // Withdrawing also removes the last check-in at once. Otherwise its position would stay,
        // and others could be told that they are together with this person for up to two hours
        // more.
        q->checkIns.removeIf([&](const CheckIn &c) { return c.userId == call.account.userId; });
    }
    return Reply::json(200, QJsonObject{{"colocation", on}});
}

// The caller's own contributions become stories of their own bequora, in their own
// words only.
Reply toMyStory(const SignedInCall &call, QuestsData &data) {
    Quest *q = questFor(call, data);
    if (!q) return notFound(kNotFound);
    int added = 0;
    for (const Contribution &c : std::as_const(q->contributions)) {
        // Other people's memories are never copied, and those without text are skipped because a
        // story needs a body. This reads the caller's own words, so no unlock token is asked for.
        if (c.authorId != call.account.userId || c.text.isEmpty()) continue;
        QJsonObject story{{"id", newId("sto")},
                          {"title", q->theme},
                          {"summary", shortened(c.text, 140)},
                          {"source", "group"},
                          {"group_id", q->id},
                          {"include_in_bequora", true},
                          {"body_text", c.text},
                          {"people", QJsonArray{}},
                          {"places", c.place.isEmpty() ? QJsonArray{} : QJsonArray{c.place}},
                          {"created_at", iso(now())}};
        // The year is included only if one is found in the text; the time of capture is not used
        // in its place.
        if (const auto year = yearIn(c.text)) story.insert("year", *year);
        // Each story goes to the front while the memories are gone through from first to last, so
        // the caller's latest one ends up at the top.
        call.owner.stories.prepend(story);
        ++added;
    }
    // Also the result for someone who shared only photos or recordings, so success always means
    // that at least one story was added.
    if (added == 0) return bad(QStringLiteral("You have no written memory in this quest yet."));
    return Reply::json(200, QJsonObject{{"added", added}});
}

} // namespace

void addFamilyQuestRoutes(RouteRegistrar &r) {
    // A single object for all accounts, held by the registrar and by the wrapped handlers alike.
    // Who may see what is therefore decided in the handlers, through questFor and the checks on
    // user ids.
    auto data = std::make_shared<QuestsData>();
    r.keep("family-quests", data);
    // Binds the shared data to a handler and leaves a callable that takes only the call. The
    // copied shared pointer keeps the data alive as long as the route exists.
    auto on = [data](QuestsHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) { return handler(call, *data); };
    };
    r.get("/v1/bequora/groups", on(list));
    r.post("/v1/bequora/groups", on(create));
    r.get("/v1/bequora/groups/invitations", on(invitations));
    // answerInvitation takes a third argument and does not fit QuestsHandler, so a small lambda
    // here and one for declining fix its value.
    r.post("/v1/bequora/groups/invitations/accept",
           on([](const SignedInCall &c, QuestsData &d) { return answerInvitation(c, d, true); }));
    r.post("/v1/bequora/groups/invitations/decline",
           on([](const SignedInCall &c, QuestsData &d) { return answerInvitation(c, d, false); }));
    r.get("/v1/bequora/groups/recommendation", on(recommendation));
    // The fixed paths for invitations and the recommendation have the same shape as this one and
    // are registered ahead of it; keep that in mind when adding another fixed name under groups.
    r.get("/v1/bequora/groups/{id}", on(one));
    r.post("/v1/bequora/groups/{id}/contribute", on(contribute));
    r.post("/v1/bequora/groups/{id}/open", on(open));
    r.post("/v1/bequora/groups/{id}/composite", on(composite));
    r.post("/v1/bequora/groups/{id}/contributions/{contributionId}/vote", on(vote));
    r.post("/v1/bequora/groups/{id}/presence", on(presence));
    r.post("/v1/bequora/groups/{id}/consent", on(consent));
    r.post("/v1/bequora/groups/{id}/to-my-story", on(toMyStory));
}

} // namespace standin
