// Questions from family. A person invites family members to send them questions (an
// invitation code, accepted by the other account); each accepted contributor may then
// ask that person a question, send a photo or video with it, or name a topic. The
// person answers now (the contributor sees the answer), on release (saved for later)
// or privately, puts a question off for a week, declines it, or asks for help to
// remember. The data of this area is shared by all accounts and kept in this file.

#include "account_state.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>

#include <memory>

namespace standin {

namespace {

// Sent both when the id is unknown and when the question belongs to someone else, so the reply
// does not tell a caller which of the two it was.
const QString kNoQuestion = QStringLiteral("Question not found.");

// One permission for one account to ask another. It starts as "pending", becomes "accepted" in
// acceptInvite and "revoked" in revokeInvite. Entries are not removed when withdrawn, which lets a
// later attempt with the code be told that the invitation was withdrawn rather than that it is
// unknown.
struct ContributorInvite {
    QString id;
    QString subjectId;     // who will be asked
    // Filled at once when a connection is invited, which reserves the code for that account. For
    // an invitation by e-mail alone it stays empty until an account accepts, and that account is
    // then the one it is tied to.
    QString contributorId; // empty until accepted
    QString name;
    QString relationship;
    QString email;
    // The code to pass on by hand. inviteView leaves it out, so the reply to the creating call is
    // the one place where a handler shows it.
    QString token;
    QString status; // "pending", "accepted", "revoked"
};

// A question with its answer in the same record. The send handler creates it as "with_subject";
// answer, decline and defer then change it in place, and both sides read it through their own
// view, promptView or sentView.
struct Prompt {
    QString id;
    QString subjectId;
    QString contributorId;
    QString contributorName;
    QString kind; // "question", "photo", "video", "topic"
    QString text;
    QString topicType;
    QString topicValue;
    // Worked out once by framingOf when the question is sent and stored, so changing the wording
    // there affects new questions but not those already kept.
    QString framing;
    QJsonObject media;
    QString status; // "with_subject", "deferred", "held_for_later", "answered", "declined"
    // Empty until answered, then "now", "on_release" or "private". It has to be read together with
    // status, because "now" and "private" both end as "answered" and only this field tells them
    // apart.
    QString delivery;
    QString answerText;
    QJsonObject answerRecording;
    QDateTime askedAt;
    // Has a meaning only while status is "deferred". Answering or declining leaves the old value
    // behind, so check the status before using it.
    QDateTime deferredUntil;
};

struct PromptsData {
    QList<ContributorInvite> invites;
    // The order comes from send appending at the end. The next handler relies on it: the first
    // match it meets is the question that has waited longest.
    QList<Prompt> prompts; // oldest first
};

// Fields is any callable that takes a name and a field. The record is passed by non-const
// reference, so the same list can serve for reading a record and for filling it. A field added to
// the struct but not here is never met by such a visitor.
template <typename Fields>
void describe(Fields &f, ContributorInvite &i) {
    f("id", i.id);
    f("subject_id", i.subjectId);
    f("contributor_id", i.contributorId);
    f("name", i.name);
    f("relationship", i.relationship);
    f("email", i.email);
    f("token", i.token);
    f("status", i.status);
}

template <typename Fields>
void describe(Fields &f, Prompt &p) {
    f("id", p.id);
    f("subject_id", p.subjectId);
    f("contributor_id", p.contributorId);
    f("contributor_name", p.contributorName);
    f("kind", p.kind);
    f("text", p.text);
    f("topic_type", p.topicType);
    f("topic_value", p.topicValue);
    f("framing", p.framing);
    f("media", p.media);
    f("status", p.status);
    f("delivery", p.delivery);
    f("answer_text", p.answerText);
    f("answer_recording", p.answerRecording);
    f("asked_at", p.askedAt);
    f("deferred_until", p.deferredUntil);
}

// The top of the tree: handing over the two lists leads a visitor on to the describe overloads of
// their elements.
template <typename Fields>
void describe(Fields &f, PromptsData &d) {
    f("invites", d.invites);
    f("prompts", d.prompts);
}

using PromptsHandler = std::function<Reply(const SignedInCall &, PromptsData &)>;

// Chooses by kind, then for topics by topicType. The type "place" with the value "the old mill"
// gives "What do you remember about the old mill?", while "period" asks what life was like then
// and other types fall through to "Tell us about". A plain question is its own framing. Kind,
// topic and text must be set before the call.
QString framingOf(const Prompt &p) {
    if (p.kind == QLatin1String("photo")) return QStringLiteral("What do you remember about this photo?");
    if (p.kind == QLatin1String("video")) return QStringLiteral("What do you remember about this video?");
    if (p.kind == QLatin1String("topic")) {
        if (p.topicType == QLatin1String("place"))
            return QStringLiteral("What do you remember about %1?").arg(p.topicValue);
        if (p.topicType == QLatin1String("period"))
            return QStringLiteral("What was life like in %1?").arg(p.topicValue);
        return QStringLiteral("Tell us about %1.").arg(p.topicValue);
    }
    return p.text;
}

QJsonObject inviteView(const ContributorInvite &i) {
    QJsonObject out{{"id", i.id}, {"name", i.name}, {"status", i.status}};
    if (!i.relationship.isEmpty()) out.insert("relationship", i.relationship);
    if (!i.email.isEmpty()) out.insert("email", i.email);
    return out;
}

// The question as the person asked sees it.
QJsonObject promptView(const Prompt &p) {
    // The label speaks of the contributor's words, so it is added only if there are some; a photo
    // sent without text gets an empty "text" and no label.
    QJsonObject words{{"text", p.text}};
    if (!p.text.isEmpty()) words.insert("label", QStringLiteral("In %1's words").arg(p.contributorName));
    QJsonObject out{{"id", p.id},
                    {"kind", p.kind},
                    {"framing", p.framing},
                    {"status", p.status},
                    {"contributor", QJsonObject{{"name", p.contributorName}}},
                    {"contributor_words", words},
                    {"asked_at", iso(p.askedAt)}};
    if (!p.media.isEmpty()) out.insert("media", p.media);
    return out;
}

// The question as the family member who sent it sees it, with the answer once it is
// theirs to read.
QJsonObject sentView(const Prompt &p, const QString &subjectName) {
    QJsonArray answers;
    // Both conditions are needed. A private answer is also "answered", and without the delivery
    // test its text would reach the contributor. An answer kept for release has the status
    // "held_for_later" and fails the first test. In both cases the contributor sees the status
    // with an empty "answers" list.
    if (p.status == QLatin1String("answered") && p.delivery == QLatin1String("now")) {
        QJsonObject passage{{"text", p.answerText}};
        if (!p.answerRecording.isEmpty()) passage.insert("recording", p.answerRecording);
        answers.append(QJsonObject{{"title", QStringLiteral("%1 answered").arg(subjectName)},
                                   {"label", QStringLiteral("%1's own words").arg(subjectName)},
                                   {"passages", QJsonArray{passage}}});
    }
    // A question that was put off is reported as "with_subject", so the contributor is not told
    // that it was deferred.
    return QJsonObject{{"id", p.id},
                       {"subject", QJsonObject{{"name", subjectName}}},
                       {"status", p.status == QLatin1String("deferred") ? QStringLiteral("with_subject") : p.status},
                       {"kind", p.kind},
                       {"framing", p.framing},
                       {"contributor_words", QJsonObject{{"text", p.text}}},
                       {"answers", answers}};
}

// True while the question can still be answered. A deferred one counts even before its date, which
// keeps it in the queue and lets the person answer early.
bool waiting(const Prompt &p) {
    return p.status == QLatin1String("with_subject") || p.status == QLatin1String("deferred");
}

// Finds the question of the path only if it was put to the caller, which is the ownership check
// for answer, decline, defer and elicit. The pointer leads into data.prompts, so it must not be
// used after something is added to or removed from that list.
Prompt *ownPrompt(const SignedInCall &call, PromptsData &data) {
    for (Prompt &p : data.prompts)
        if (p.id == call.param("id") && p.subjectId == call.account.userId) return &p;
    return nullptr;
}

// ---------------------------------------------------------------------------

Reply queue(const SignedInCall &call, PromptsData &data) {
    // Lists deferred questions too, whatever their date, unlike the next handler, which offers
    // only what is due.
    QJsonArray out;
    for (const Prompt &p : std::as_const(data.prompts))
        if (p.subjectId == call.account.userId && waiting(p)) out.append(promptView(p));
    return Reply::json(200, out);
}

Reply next(const SignedInCall &call, PromptsData &data) {
    for (const Prompt &p : std::as_const(data.prompts)) {
        if (p.subjectId != call.account.userId || !waiting(p)) continue;
        // A date that has passed is enough to bring the question back; its status stays "deferred"
        // and nothing has to reset it. With one question deferred until tomorrow and a newer one
        // untouched, the newer one is returned today and the older one again from tomorrow.
        if (p.status == QLatin1String("deferred") && p.deferredUntil > now()) continue;
        return Reply::json(200, QJsonObject{{"prompt", promptView(p)}});
    }
    return Reply::json(200, QJsonObject{{"prompt", QJsonValue::Null}});
}

Reply sent(const SignedInCall &call, PromptsData &data) {
    QJsonArray out;
    for (const Prompt &p : std::as_const(data.prompts)) {
        if (p.contributorId != call.account.userId) continue;
        const Owner *subject = call.state.ownerById(p.subjectId);
        // The name is looked up at each call, so it follows a change of the account's name, and it
        // is empty if the account is not found. The contributor's name, by contrast, is stored
        // with the question when it is sent.
        out.append(sentView(p, subject ? subject->name : QString()));
    }
    return Reply::json(200, out);
}

Reply canAsk(const SignedInCall &call, PromptsData &data) {
    QJsonArray out;
    for (const ContributorInvite &i : std::as_const(data.invites)) {
        // Pending and revoked invitations are passed over, in line with the test in send, so the
        // list offers only people whom the caller may really ask.
        if (i.contributorId != call.account.userId || i.status != QLatin1String("accepted")) continue;
        const Owner *subject = call.state.ownerById(i.subjectId);
        if (subject) out.append(QJsonObject{{"subject_user_id", subject->userId}, {"name", subject->name}});
    }
    return Reply::json(200, out);
}

Reply invites(const SignedInCall &call, PromptsData &data) {
    QJsonArray out;
    for (const ContributorInvite &i : std::as_const(data.invites))
        if (i.subjectId == call.account.userId) out.append(inviteView(i));
    return Reply::json(200, out);
}

Reply invite(const SignedInCall &call, PromptsData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Built as a local and appended only after the checks below, so a refused request leaves no
    // half-made invitation behind.
    ContributorInvite i;
    i.id = newId("cin");
    i.subjectId = call.account.userId;
    i.status = QStringLiteral("pending");
    i.token = QStringLiteral("ASK-") + randomHex(4).toUpper();
    i.email = textMember(*body, "email").value_or(QString()).trimmed();
    i.relationship = textMember(*body, "relationship").value_or(QString()).trimmed();
    const QString userId = textMember(*body, "connection_user_id").value_or(QString());
    // A connection takes precedence over an e-mail address. If both are given, the address is
    // still stored, but it is not checked for an @ and does not supply the name.
    if (!userId.isEmpty()) {
        const Owner *other = call.state.ownerById(userId);
        if (!other) return notFound(QStringLiteral("That connection is not known."));
        if (other->userId == call.account.userId) return bad(QStringLiteral("You cannot invite yourself."));
        i.contributorId = other->userId; // still accepts with the code
        i.name = other->name;
    } else if (i.email.contains(QLatin1Char('@'))) {
        i.name = i.email.section(QLatin1Char('@'), 0, 0);
    } else {
        return bad(QStringLiteral("Pick a connection or give an e-mail address."));
    }
    // A name given by the inviter replaces the one taken from the account or from the part before
    // the @. A blank one is ignored, so the derived name stays.
    if (const auto name = textMember(*body, "name"); name && !name->trimmed().isEmpty()) i.name = name->trimmed();
    data.invites.append(i);
    QJsonObject reply = inviteView(i);
    reply.insert("token", i.token);
    return Reply::json(201, reply);
}

Reply acceptInvite(const SignedInCall &call, PromptsData &data) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString token = textMember(*body, "token").value_or(QString()).trimmed();
    for (ContributorInvite &i : data.invites) {
        // Codes are compared without regard to case, as they may be typed by hand. The test for an
        // empty token makes a missing code end in the "not known" reply.
        if (i.token.compare(token, Qt::CaseInsensitive) != 0 || token.isEmpty()) continue;
        if (i.status == QLatin1String("revoked")) return conflict(QStringLiteral("This invitation was withdrawn."));
        if (i.subjectId == call.account.userId) return bad(QStringLiteral("That is your own invitation."));
        // An invitation by e-mail passes here for the first account that brings the code, which is
        // then written into contributorId. Later attempts by another account are refused, while
        // the same account may repeat the call and gets the same reply.
        if (!i.contributorId.isEmpty() && i.contributorId != call.account.userId)
            return conflict(QStringLiteral("That invitation was made for someone else."));
        i.contributorId = call.account.userId;
        i.status = QStringLiteral("accepted");
        const Owner *subject = call.state.ownerById(i.subjectId);
        return Reply::json(200, QJsonObject{{"subject", QJsonObject{{"name", subject ? subject->name : QString()},
                                                                    {"user_id", i.subjectId}}}});
    }
    return notFound(QStringLiteral("That invitation code is not known."));
}

Reply revokeInvite(const SignedInCall &call, PromptsData &data) {
    for (ContributorInvite &i : data.invites) {
        if (i.id != call.param("id") || i.subjectId != call.account.userId) continue;
        // Stops further questions at once, since send looks for the status "accepted". Questions
        // already sent stay with the person and can still be answered.
        i.status = QStringLiteral("revoked");
        return Reply::json(200, inviteView(i));
    }
    return notFound(QStringLiteral("Invitation not found."));
}

Reply send(const SignedInCall &call, PromptsData &data) {
    const QString subjectId = call.param("subjectUserId");
    // Permission is settled before the parts of the request are looked at, so an account without
    // an accepted invitation learns nothing but the 403. One accepted invitation is enough, even
    // if another between the same two people was revoked.
    bool allowed = false;
    for (const ContributorInvite &i : std::as_const(data.invites))
        if (i.subjectId == subjectId && i.contributorId == call.account.userId && i.status == QLatin1String("accepted"))
            allowed = true;
    if (!allowed) return Reply::detail(403, QStringLiteral("They haven't invited you to send them questions."));
    const MultipartPart *kindPart = call.request.part("kind");
    Prompt p;
    p.kind = kindPart ? QString::fromUtf8(kindPart->body) : QString();
    static const QStringList kinds{"question", "photo", "video", "topic"};
    if (!kinds.contains(p.kind)) return bad(QStringLiteral("\"kind\" must be question, photo, video or topic."));
    const MultipartPart *text = call.request.part("text");
    p.text = text ? QString::fromUtf8(text->body).trimmed() : QString();
    if (const MultipartPart *t = call.request.part("topic_type")) p.topicType = QString::fromUtf8(t->body);
    if (const MultipartPart *v = call.request.part("topic_value")) p.topicValue = QString::fromUtf8(v->body).trimmed();
    const MultipartPart *file = call.request.part("file");
    if (p.kind == QLatin1String("question") && p.text.isEmpty()) return bad(QStringLiteral("Write your question."));
    if (p.kind == QLatin1String("topic") && p.topicValue.isEmpty()) return bad(QStringLiteral("Name the topic."));
    if ((p.kind == QLatin1String("photo") || p.kind == QLatin1String("video")) && !file)
        return bad(QStringLiteral("Add the %1 you want to ask about.").arg(p.kind));
    // A file may come with any kind, but only photo and video require it. It is stored after the
    // other checks have passed, so a refused question leaves no stored media behind.
    if (file) {
        const QString kind = mediaKindFor(file->contentType, file->fileName);
        if (kind.isEmpty()) return bad(QStringLiteral("Send a photo, a video or a recording."));
        const Media &stored = call.state.storeMedia(call.account.userId, *file, kind, hostOf(call.request));
        p.media =
            QJsonObject{{"url", stored.url}, {"kind", kind}, {"content_type", QString::fromUtf8(stored.contentType)}};
    }
    p.id = newId("fpr");
    p.subjectId = subjectId;
    p.contributorId = call.account.userId;
    p.contributorName = call.account.name;
    // Has to come after kind, text and topic are filled in, since the sentence is made from them.
    p.framing = framingOf(p);
    p.status = QStringLiteral("with_subject");
    p.askedAt = now();
    data.prompts.append(p);
    return Reply::json(201, QJsonObject{{"id", p.id}, {"status", p.status}});
}

Reply answer(const SignedInCall &call, PromptsData &data) {
    Prompt *p = ownPrompt(call, data);
    if (!p) return notFound(kNoQuestion);
    if (!waiting(*p)) return conflict(QStringLiteral("This question has already been answered."));
    const MultipartPart *delivery = call.request.part("delivery");
    const QString how = delivery ? QString::fromUtf8(delivery->body) : QString();
    static const QStringList deliveries{"now", "on_release", "private"};
    if (!deliveries.contains(how)) return bad(QStringLiteral("\"delivery\" must be now, on_release or private."));
    const MultipartPart *text = call.request.part("text");
    const MultipartPart *recording = call.request.part("recording");
    const QString said = text ? QString::fromUtf8(text->body).trimmed() : QString();
    // Either form is enough on its own. This and the checks above come before the first change to
    // the question, so a refused answer leaves it waiting as it was.
    if (said.isEmpty() && !recording) return bad(QStringLiteral("Write or record your answer."));
    p->answerText = said;
    if (recording) {
        const Media &stored =
            call.state.storeMedia(call.account.userId, *recording, QStringLiteral("audio"), hostOf(call.request));
        p->answerRecording = QJsonObject{{"url", stored.url}, {"start", QJsonValue::Null}, {"end", QJsonValue::Null}};
    }
    p->delivery = how;
    // Only "on_release" is held back under its own status. "now" and "private" both become
    // "answered", and sentView uses the delivery to decide whether the contributor may read the
    // text.
    p->status = how == QLatin1String("on_release") ? QStringLiteral("held_for_later") : QStringLiteral("answered");
    return Reply::json(200, QJsonObject{{"id", p->id}, {"status", p->status}});
}

Reply decline(const SignedInCall &call, PromptsData &data) {
    Prompt *p = ownPrompt(call, data);
    if (!p) return notFound(kNoQuestion);
    p->status = QStringLiteral("declined");
    return Reply::json(200, QJsonObject{{"id", p->id}, {"status", p->status}});
}

Reply defer(const SignedInCall &call, PromptsData &data) {
    Prompt *p = ownPrompt(call, data);
    if (!p) return notFound(kNoQuestion);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // A missing value, a string or a fraction such as 2.5 falls back to 7 days instead of being
    // refused. Whole numbers are taken as they are and must pass the range check: 0 and 61 are
    // turned down.
    const int days = body->value("days").toInt(7);
    if (days < 1 || days > 60) return bad(QStringLiteral("\"days\" must be between 1 and 60."));
    p->status = QStringLiteral("deferred");
    // Counted from this moment, not from an earlier date, so deferring again replaces the old
    // date: 7 days and then, two days later, 3 days makes it due after 5 in all.
    p->deferredUntil = now().addDays(days);
    return Reply::json(200, QJsonObject{{"id", p->id}, {"status", p->status}, {"until", iso(p->deferredUntil)}});
}

// Memory aids: the person's own story that mentions the same thing, and a few gentle
// questions around it.
Reply elicit(const SignedInCall &call, PromptsData &data) {
    Prompt *p = ownPrompt(call, data);
    if (!p) return notFound(kNoQuestion);
    QJsonObject elicitation;
    // The topic says best what the question is about; the contributor's text is used when there is
    // none. A photo without either leaves this empty, and then no story can match.
    const QString about = p->topicValue.isEmpty() ? p->text : p->topicValue;
    for (const QJsonObject &story : std::as_const(call.owner.stories)) {
        const QString body = story.value("body_text").toString();
        for (const QString &word : about.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Words under five characters are skipped because short ones would match almost any
            // story. The search is for a part of the text without regard to case: for "Lake
            // Geneva" only "Geneva" is looked for, and "garden" would also be found in
            // "gardening".
            if (word.size() >= 5 && body.contains(word, Qt::CaseInsensitive)) {
                elicitation.insert("match", QJsonObject{{"summary", story.value("summary").toString()},
                                                        {"story_id", story.value("id")}});
                break;
            }
        }
        // The break above leaves only the loop over words; this one ends the search, so the first
        // story in the list with a match is the one offered.
        if (elicitation.contains("match")) break;
    }
    // Added whether or not a story matched, so the reply holds these questions in any case. The
    // question itself is not changed by asking for help.
    elicitation.insert("questions", QJsonArray{QJsonObject{{"question", "Who else was there?"}},
                                               QJsonObject{{"question", "What could you hear or smell?"}},
                                               QJsonObject{{"question", "How old were you then?"}}});
    return Reply::json(200, QJsonObject{{"elicitation", elicitation}});
}

} // namespace

void addFamilyPromptRoutes(RouteRegistrar &r) {
    // The registrar and the wrapped handlers share this one object. Their shared pointers keep it
    // alive after this function returns, and what one handler changes, the others see.
    auto data = std::make_shared<PromptsData>();
    r.keep("family-prompts", data);
    // Turns a handler that needs the shared data into one that takes only the call, the form in
    // which the routes below are registered. New handlers should go through it to reach the same
    // data.
    auto on = [data](PromptsHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) { return handler(call, *data); };
    };
    r.get("/v1/bequora/family-prompts/queue", on(queue));
    r.get("/v1/bequora/family-prompts/next", on(next));
    r.get("/v1/bequora/family-prompts/sent", on(sent));
    r.get("/v1/bequora/family-prompts/can-ask", on(canAsk));
    r.get("/v1/bequora/family-prompts/invites", on(invites));
    r.post("/v1/bequora/family-prompts/invites", on(invite));
    r.post("/v1/bequora/family-prompts/invites/accept", on(acceptInvite));
    r.del("/v1/bequora/family-prompts/invites/{id}", on(revokeInvite));
    r.post("/v1/bequora/family-prompts/to/{subjectUserId}", on(send));
    r.post("/v1/bequora/family-prompts/{id}/answer", on(answer));
    r.post("/v1/bequora/family-prompts/{id}/decline", on(decline));
    r.post("/v1/bequora/family-prompts/{id}/defer", on(defer));
    r.post("/v1/bequora/family-prompts/{id}/elicit", on(elicit));
}

} // namespace standin
