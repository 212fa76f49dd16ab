#include "bequora_routes.h"

#include "stand_in_service.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace standin {

namespace {

using Access = StandInService::Access;

// ---------------------------------------------------------------------------
// Fixed content

struct ChapterQuestion {
    const char *question;
    const char *storyTitle;
};

struct Chapter {
    const char *key;
    const char *label;
    const char *hint;
    std::vector<ChapterQuestion> questions;
};

const std::vector<Chapter> &chapters() {
    static const std::vector<Chapter> list = {
        {"childhood", "Childhood", "The house you grew up in, your family, your earliest memories",
         {{"What is the first home you remember? Walk me through it.", "The first home I remember"},
          {"Who looked after you when you were small, and what were they like?", "The people who raised me"},
          {"What did you play, and who did you play with?", "How we played"},
          {"What is a smell or a sound that takes you straight back to being a child?", "Smells and sounds of childhood"}}},
        {"school", "School years", "Teachers, friends, and what you learned in and out of class",
         {{"What was your school like, and how did you get there every day?", "My school"},
          {"Which teacher do you still think about, and why?", "A teacher I remember"},
          {"Who was your closest friend in those years?", "My closest friend"},
          {"What did you get into trouble for?", "Getting into trouble"}}},
        {"leaving_home", "Leaving home", "First jobs, first places of your own, striking out",
         {{"When did you first leave home, and where did you go?", "Leaving home"},
          {"What was your first real job?", "My first job"},
          {"What did your first place of your own look like?", "My first place"},
          {"What surprised you most about being on your own?", "On my own"}}},
        {"love", "Love & partnership", "How you met, what held you together, what you learned",
         {{"How did you meet the person you shared your life with?", "How we met"},
          {"What made you sure about them?", "When I knew"},
          {"What was your wedding or your first home together like?", "Our beginning"},
          {"What kept the two of you together through the hard parts?", "What held us together"}}},
        {"work", "Work & calling", "What you did, what it meant, what you are proud of",
         {{"What work did you spend most of your life doing?", "My work"},
          {"What is the accomplishment you are proudest of?", "What I am proud of"},
          {"Who taught you the most about your work?", "Who taught me"},
          {"What would you tell someone starting out in your line of work?", "Advice on work"}}},
        {"parenthood", "Raising a family", "Children, lessons, hard days and good ones",
         {{"What do you remember about the day your first child was born?", "The day you were born"},
          {"What was a typical evening at home when the children were small?", "Evenings at home"},
          {"What did you get right as a parent, and what would you do differently?", "Being a parent"},
          {"Which family tradition do you hope will go on?", "Our traditions"}}},
        {"hard_times", "Hard times", "Losses, setbacks, and what carried you through",
         {{"What was the hardest stretch of your life?", "The hardest time"},
          {"Who or what helped you get through it?", "What carried me through"},
          {"What loss do you still carry with you?", "A loss I carry"},
          {"What did the hard times teach you?", "What hard times taught me"}}},
        {"places", "Places & travels", "Where you lived, where you went, where you felt at home",
         {{"Which place has felt most like home to you?", "Where I felt at home"},
          {"What is the farthest you ever travelled, and why did you go?", "My farthest journey"},
          {"Is there a place you always meant to go back to?", "A place I meant to return to"}}},
        {"beliefs", "What I believe", "Values, faith, and what matters most to you",
         {{"What do you believe in most deeply?", "What I believe"},
          {"Where did those beliefs come from?", "Where my beliefs come from"},
          {"Have you changed your mind about something important? What changed it?", "Changing my mind"}}},
        {"advice", "For those who come after", "What you want your family to know",
         {{"What do you want your grandchildren to know about you?", "What I want you to know"},
          {"What is the best advice you were ever given?", "The best advice I got"},
          {"What do you hope your family will remember about you?", "How I hope to be remembered"}}},
    };
    return list;
}

const Chapter *chapterFor(const QString &key) {
    for (const Chapter &c : chapters())
        if (key == QLatin1String(c.key)) return &c;
    return nullptr;
}

const char *const kFollowUpQuestion = "Is there anything else about this chapter you want your family to know?";
const char *const kReflections[] = {
    "Thank you — that is the kind of detail your family will treasure.",
    "That paints a clear picture.",
    "It sounds like that stayed with you.",
    "I can hear how much that meant to you.",
};
constexpr int kAnswersForCoveredChapter = 3;

const QStringList kMessageKinds = {"letter", "lesson", "admonition", "apology", "blessing", "ethical_will"};
const QStringList kTriggerTypes = {"on_release", "on_date", "recipient_age", "life_event"};

const QHash<QString, QString> &statusLabels() {
    static const QHash<QString, QString> labels = {
        {"active", "Protected"},          {"checkin_overdue", "Check-in overdue"},
        {"verification", "Being verified"}, {"dispute_window", "Waiting period"},
        {"disputed", "On hold — disputed"}, {"released", "Released"},
        {"paused", "Paused"},
    };
    return labels;
}

// ---------------------------------------------------------------------------
// Small helpers

QDateTime now() {
    return QDateTime::currentDateTimeUtc();
}

QString iso(const QDateTime &t) {
    return t.toUTC().toString(Qt::ISODate);
}

QString randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw) c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

QString newId(const QString &prefix) {
    return prefix + QLatin1Char('_') + randomHex(6);
}

QString inviteCode() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code;
    for (int i = 0; i < 8; ++i) code += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(32)]);
    return code;
}

QString longDate(const QDate &d) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(d, QStringLiteral("MMMM d, yyyy"));
}

Reply bad(const QString &text) {
    return Reply::detail(400, text);
}
Reply notFound(const QString &text) {
    return Reply::detail(404, text);
}
Reply conflict(const QString &text) {
    return Reply::detail(409, text);
}

std::optional<QJsonObject> objectBody(const ReceivedRequest &r) {
    const QJsonValue v = r.json();
    if (!v.isObject()) return std::nullopt;
    return v.toObject();
}
const QString kNeedObject = QStringLiteral("The request body must be a JSON object.");

bool isWholeNumber(const QJsonValue &v) {
    return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
}

// A member of a stored record without the record's private bookkeeping ("_" keys).
QJsonObject publicView(const QJsonObject &o) {
    QJsonObject out;
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!it.key().startsWith(QLatin1Char('_'))) out.insert(it.key(), it.value());
    return out;
}

QJsonArray publicArray(const QList<QJsonObject> &list) {
    QJsonArray out;
    for (const QJsonObject &o : list) out.append(publicView(o));
    return out;
}

// The first year (1900..2099) written in the text.
std::optional<int> yearIn(const QString &text) {
    static const QRegularExpression re(QStringLiteral("\\b(19|20)\\d\\d\\b"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(0).toInt();
}

QString shortened(const QString &text, int max) {
    const QString t = text.simplified();
    if (t.size() <= max) return t;
    return t.left(max - 1).trimmed() + QStringLiteral("…");
}

QString mediaKindFor(const QByteArray &contentType, const QString &fileName) {
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type.startsWith("image/")) return QStringLiteral("image");
    if (type.startsWith("video/")) return QStringLiteral("video");
    if (type.startsWith("audio/")) return QStringLiteral("audio");
    const QString ext = fileName.section(QLatin1Char('.'), -1).toLower();
    if (QStringList{"jpg", "jpeg", "png", "gif", "webp", "heic", "bmp"}.contains(ext)) return QStringLiteral("image");
    if (QStringList{"mp4", "mov", "webm", "mkv", "avi"}.contains(ext)) return QStringLiteral("video");
    if (QStringList{"m4a", "aac", "mp3", "wav", "ogg", "opus", "flac"}.contains(ext)) return QStringLiteral("audio");
    return {};
}

// ---------------------------------------------------------------------------
// State

struct Media {
    QString id;
    QString ownerId;
    QString kind;
    QByteArray contentType;
    QString fileName;
    QByteArray bytes;
    QString url;
};

struct Owner {
    QString userId;
    QString name;
    QString email;
    QDateTime createdAt;
    QJsonObject settings;
    QString status = QStringLiteral("active"); // before the check-in rule is applied
    QDateTime lastCheckin;                     // invalid until the first check-in
    QDateTime disputeEndsAt;                   // set in the waiting period
    QSet<QString> reporters;                   // steward ids
    QSet<QString> objectors;
    QList<QJsonObject> stewards;
    QList<QJsonObject> messages;
    QList<QJsonObject> interviews;
    QList<QJsonObject> stories;
    QList<QJsonObject> journal;
    QList<QJsonObject> reflections;
    QList<QJsonObject> audit; // newest first

    int setting(const char *key) const { return settings.value(QLatin1String(key)).toInt(); }
    int threshold() const { return std::max(2, setting("steward_threshold")); }
    int acceptedStewards() const {
        return int(std::count_if(stewards.begin(), stewards.end(),
                                 [](const QJsonObject &s) { return s.value("accepted").toBool(); }));
    }
    bool isProtected() const { return acceptedStewards() >= threshold(); }

    void log(const QString &actor, const QString &action, const QString &note = {}) {
        QJsonObject entry{{"id", newId("aud")}, {"actor", actor}, {"action", action}, {"at", iso(now())}};
        if (!note.isEmpty()) entry.insert("note", note);
        audit.prepend(entry);
    }
};

template <typename Pred>
QJsonObject *findIn(QList<QJsonObject> &list, Pred pred) {
    for (QJsonObject &o : list)
        if (pred(o)) return &o;
    return nullptr;
}

QJsonObject *byId(QList<QJsonObject> &list, const QString &id) {
    return findIn(list, [&](const QJsonObject &o) { return o.value("id").toString() == id; });
}

class BequoraState {
public:
    Owner &owner(const Account &account) {
        auto it = m_owners.find(account.userId);
        if (it == m_owners.end()) {
            Owner o;
            o.userId = account.userId;
            o.createdAt = now();
            o.settings = QJsonObject{
                {"checkin_interval_days", 30}, {"checkin_grace_days", 14}, {"dispute_window_days", 7},
                {"steward_threshold", 2},      {"ask_enabled", true},      {"journal_feeds_bequora", false},
                {"stewards_see_schedule", false}, {"pronouns", ""},        {"intent_statement", ""},
            };
            it = m_owners.insert(account.userId, o);
        }
        it->name = account.name;
        it->email = account.email;
        refresh(*it);
        return *it;
    }

    Owner *ownerById(const QString &userId) {
        auto it = m_owners.find(userId);
        if (it == m_owners.end()) return nullptr;
        refresh(*it);
        return &*it;
    }

    QList<Owner *> allOwners() {
        QList<Owner *> out;
        for (auto it = m_owners.begin(); it != m_owners.end(); ++it) {
            refresh(*it);
            out.append(&*it);
        }
        return out;
    }

    // Applies what time has done: an overdue check-in, the end of a waiting period,
    // messages whose date has come.
    void refresh(Owner &o) {
        const QDateTime t = now();
        if (o.status == QLatin1String("active")) {
            const QDateTime last = o.lastCheckin.isValid() ? o.lastCheckin : o.createdAt;
            if (last.addDays(o.setting("checkin_interval_days")) < t) o.status = QStringLiteral("checkin_overdue");
        }
        if (o.status == QLatin1String("dispute_window") && o.disputeEndsAt.isValid() && o.disputeEndsAt <= t) {
            o.status = QStringLiteral("released");
            o.disputeEndsAt = {};
            o.log(QStringLiteral("Bequora"), QStringLiteral("released"));
            for (QJsonObject &m : o.messages)
                if (m.value("status") == QLatin1String("sealed") && m.value("trigger_type") == QLatin1String("on_release")
                    && m.value("delay_years").toInt() == 0)
                    deliver(o, m);
        }
        for (QJsonObject &m : o.messages) {
            if (m.value("status") != QLatin1String("sealed")) continue;
            const bool released = o.status == QLatin1String("released");
            const bool mayGo = released || !m.value("require_release").toBool(true);
            if (!mayGo) continue;
            if (m.value("trigger_type") == QLatin1String("on_date")) {
                const QDate d = QDate::fromString(m.value("release_date").toString(), Qt::ISODate);
                if (d.isValid() && d <= t.date()) deliver(o, m);
            } else if (m.value("trigger_type") == QLatin1String("recipient_age")) {
                const QDate born = QDate::fromString(m.value("recipient_birth_date").toString(), Qt::ISODate);
                if (born.isValid() && born.addYears(m.value("recipient_age").toInt(18)) <= t.date()) deliver(o, m);
            }
        }
    }

    void deliver(Owner &o, QJsonObject &m) {
        m.insert("status", "delivered");
        m.insert("delivered_at", iso(now()));
        const QString code = randomHex(16);
        m.insert("_open_code", code);
        m_openCodes.insert(code, {o.userId, m.value("id").toString()});
        o.log(QStringLiteral("Bequora"), QStringLiteral("message_delivered"));
    }

    // The released message behind an "open_url" code.
    const QJsonObject *openedMessage(const QString &code, QString *fromName) {
        const auto it = m_openCodes.constFind(code);
        if (it == m_openCodes.cend()) return nullptr;
        Owner *o = ownerById(it->first);
        if (!o) return nullptr;
        if (fromName) *fromName = o->name;
        return byId(o->messages, it->second);
    }

    Media &storeMedia(const QString &ownerId, const MultipartPart &part, const QString &kind, const QString &host) {
        Media m;
        m.id = newId("med") + randomHex(6);
        m.ownerId = ownerId;
        m.kind = kind;
        m.contentType = part.contentType.isEmpty() ? QByteArray("application/octet-stream") : part.contentType;
        m.fileName = part.fileName;
        m.bytes = part.body;
        m.url = QStringLiteral("http://%1/media/files/%2").arg(host, m.id);
        return *m_media.insert(m.id, m);
    }

    const Media *media(const QString &id) const {
        const auto it = m_media.constFind(id);
        return it == m_media.cend() ? nullptr : &*it;
    }

    // The owner's own upload with that id.
    const Media *ownMedia(const Owner &o, const QString &id) const {
        const Media *m = media(id);
        return m && m->ownerId == o.userId ? m : nullptr;
    }

private:
    QHash<QString, Owner> m_owners;
    QHash<QString, Media> m_media;
    QHash<QString, QPair<QString, QString>> m_openCodes; // code → (owner, message id)
};

QJsonObject mediaRef(const Media &m) {
    return QJsonObject{{"id", m.id}, {"url", m.url}, {"kind", m.kind}};
}

QString hostOf(const ReceivedRequest &r) {
    const QByteArray host = r.header("Host").trimmed();
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9.\\-\\[\\]:]+$"));
    const QString text = QString::fromLatin1(host);
    return safe.match(text).hasMatch() ? text : QStringLiteral("127.0.0.1");
}

// ---------------------------------------------------------------------------
// Profile

QString statusExplanation(const Owner &o) {
    const QString s = o.status;
    if (s == QLatin1String("active"))
        return o.isProtected() ? QStringLiteral("Your stewards are in place. Nothing is released while you keep checking in.")
                               : QStringLiteral("Nothing can be released until enough stewards have accepted.");
    if (s == QLatin1String("checkin_overdue"))
        return QStringLiteral("We have not heard from you in a while. Tap \"I'm still here\" so your stewards are not "
                              "asked to reach out.");
    if (s == QLatin1String("verification"))
        return QStringLiteral("A steward reported that something has happened. Another steward must confirm.");
    if (s == QLatin1String("dispute_window"))
        return QStringLiteral("Your stewards have confirmed. The waiting period ends on %1 unless you check in.")
            .arg(longDate(o.disputeEndsAt.date()));
    if (s == QLatin1String("disputed"))
        return QStringLiteral("A steward objected. Nothing is released until the objection is withdrawn or the "
                              "tiebreaker decides.");
    if (s == QLatin1String("released")) return QStringLiteral("Your bequora has been released to the people you chose.");
    if (s == QLatin1String("paused")) return QStringLiteral("Paused. Nothing can be reported or released until you resume.");
    return {};
}

QJsonObject profileOf(const Owner &o) {
    QJsonObject p = o.settings;
    p.insert("id", o.userId);
    p.insert("owner_name", o.name);

    QJsonArray chapterList;
    for (const Chapter &c : chapters()) {
        const QString key = QLatin1String(c.key);
        const auto count = std::count_if(o.stories.begin(), o.stories.end(),
                                         [&](const QJsonObject &s) { return s.value("chapter").toString() == key; });
        chapterList.append(QJsonObject{
            {"key", key}, {"label", QString::fromUtf8(c.label)}, {"hint", QString::fromUtf8(c.hint)},
            {"story_count", int(count)}});
    }
    p.insert("chapters", chapterList);
    p.insert("stewards", publicArray(o.stewards));

    QJsonObject counts{{"draft", 0}, {"sealed", 0}, {"delivered", 0}, {"revoked", 0}};
    for (const QJsonObject &m : o.messages) {
        const QString s = m.value("status").toString();
        counts.insert(s, counts.value(s).toInt() + 1);
    }
    p.insert("message_counts", counts);
    p.insert("story_count", int(o.stories.size()));
    p.insert("status", o.status);
    p.insert("protected", o.isProtected());
    p.insert("status_explanation", statusExplanation(o));
    if (o.lastCheckin.isValid()) p.insert("last_checkin_at", iso(o.lastCheckin));
    if (o.disputeEndsAt.isValid()) p.insert("dispute_ends_at", iso(o.disputeEndsAt));
    return p;
}

Reply updateProfile(Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    static const QHash<QString, QPair<int, int>> dayRanges = {
        {"checkin_interval_days", {1, 3650}}, {"checkin_grace_days", {1, 3650}}, {"dispute_window_days", {1, 3650}},
        {"steward_threshold", {2, 5}},
    };
    static const QStringList switches = {"ask_enabled", "journal_feeds_bequora", "stewards_see_schedule"};
    static const QStringList texts = {"pronouns", "intent_statement"};

    // Checked whole before anything changes.
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        if (dayRanges.contains(key)) {
            const auto [lo, hi] = dayRanges.value(key);
            if (!isWholeNumber(v) || v.toInt() < lo || v.toInt() > hi)
                return bad(key == QLatin1String("steward_threshold")
                               ? QStringLiteral("Between 2 and 5 stewards must agree.")
                               : QStringLiteral("\"%1\" must be a whole number of days.").arg(key));
        } else if (switches.contains(key) || key == QLatin1String("paused")) {
            if (!v.isBool()) return bad(QStringLiteral("\"%1\" must be true or false.").arg(key));
        } else if (texts.contains(key)) {
            if (!v.isString()) return bad(QStringLiteral("\"%1\" must be text.").arg(key));
        } else {
            return bad(QStringLiteral("\"%1\" is not a setting.").arg(key));
        }
    }
    if (body->contains("paused")) {
        const bool pause = body->value("paused").toBool();
        if (pause && o.status != QLatin1String("paused")) {
            if (o.status != QLatin1String("active") && o.status != QLatin1String("checkin_overdue"))
                return conflict(QStringLiteral("Your bequora cannot be paused while it is %1.")
                                    .arg(statusLabels().value(o.status, o.status).toLower()));
            o.status = QStringLiteral("paused");
            o.log(o.name, QStringLiteral("paused"));
        } else if (!pause && o.status == QLatin1String("paused")) {
            o.status = QStringLiteral("active");
            o.lastCheckin = now();
            o.log(o.name, QStringLiteral("resumed"));
        }
    }
    bool changed = false;
    for (auto it = body->begin(); it != body->end(); ++it) {
        if (it.key() == QLatin1String("paused")) continue;
        QJsonValue v = it.value();
        if (it.key() == QLatin1String("pronouns") || it.key() == QLatin1String("intent_statement"))
            v = v.toString().trimmed();
        if (o.settings.value(it.key()) != v) changed = true;
        o.settings.insert(it.key(), v);
    }
    if (changed) o.log(o.name, body->contains("intent_statement") ? QStringLiteral("wishes_updated")
                                                                   : QStringLiteral("settings_changed"));
    return Reply::json(200, profileOf(o));
}

Reply checkin(Owner &o) {
    const QString before = o.status;
    o.lastCheckin = now();
    QString notice = QStringLiteral("Checked in. Thank you — your next check-in is due within %1 days.")
                         .arg(o.setting("checkin_interval_days"));
    static const QStringList cancellable = {"checkin_overdue", "verification", "dispute_window", "disputed"};
    if (cancellable.contains(before)) {
        o.status = QStringLiteral("active");
        o.reporters.clear();
        o.objectors.clear();
        o.disputeEndsAt = {};
        if (before != QLatin1String("checkin_overdue"))
            notice = QStringLiteral("Welcome back. The report about you has been cancelled and your stewards have been told.");
    }
    o.log(o.name, QStringLiteral("checked_in"));
    return Reply::json(200, QJsonObject{{"notice", notice}, {"last_checkin_at", iso(o.lastCheckin)}, {"status", o.status}});
}

// ---------------------------------------------------------------------------
// Interviews

int ownerAnswers(const QJsonObject &interview) {
    int n = 0;
    for (const QJsonValue &t : interview.value("turns").toArray())
        if (t.toObject().value("role") != QLatin1String("interviewer")) ++n;
    return n;
}

int questionsAsked(const QJsonObject &interview) {
    return int(interview.value("turns").toArray().size()) - ownerAnswers(interview);
}

QJsonObject questionTurn(const Chapter &c, int index, const QString &reflection) {
    const auto &qs = c.questions;
    const QString text = index < int(qs.size()) ? QString::fromUtf8(qs[std::size_t(index)].question)
                                                : QString::fromUtf8(kFollowUpQuestion);
    QJsonObject turn{{"role", "interviewer"}, {"text", text}};
    if (!reflection.isEmpty()) turn.insert("reflection", reflection);
    return turn;
}

Reply startInterview(Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const Chapter *c = chapterFor(body->value("chapter").toString());
    if (!c) return bad(QStringLiteral("Pick one of the chapters."));
    const QString mode = body->value("mode").toString(QStringLiteral("self"));
    if (mode != QLatin1String("self") && mode != QLatin1String("assisted"))
        return bad(QStringLiteral("\"mode\" must be \"self\" or \"assisted\"."));
    const QJsonValue by = body->value("assisted_by");
    if (!by.isNull() && !by.isUndefined() && !by.isString()) return bad(QStringLiteral("\"assisted_by\" must be text or null."));

    QJsonObject interview{
        {"id", newId("int")},
        {"chapter", QString::fromLatin1(c->key)},
        {"chapter_label", QString::fromUtf8(c->label)},
        {"mode", mode},
        {"assisted_by", by.isString() && !by.toString().trimmed().isEmpty() ? QJsonValue(by.toString().trimmed())
                                                                           : QJsonValue(QJsonValue::Null)},
        {"status", "active"},
        {"turns", QJsonArray{questionTurn(*c, 0, {})}},
        {"chapter_feels_complete", false},
        {"created_at", iso(now())},
    };
    o.interviews.prepend(interview);
    return Reply::json(201, interview);
}

Reply answerInterview(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    QJsonObject *interview = byId(o.interviews, r.params.value("id"));
    if (!interview) return notFound(QStringLiteral("Interview not found."));
    if (interview->value("status") == QLatin1String("finished"))
        return conflict(QStringLiteral("This interview is finished."));
    const Chapter *c = chapterFor(interview->value("chapter").toString());
    if (!c) return notFound(QStringLiteral("Interview not found."));

    const MultipartPart *textPart = r.part("text");
    const MultipartPart *recording = r.part("recording");
    if (r.parts.isEmpty() && !r.body.isEmpty())
        return bad(QStringLiteral("Send the answer as form data with \"text\" and/or \"recording\"."));
    const QString text = textPart ? QString::fromUtf8(textPart->body).trimmed() : QString();
    if (text.isEmpty() && !recording) return bad(QStringLiteral("Answer with words or a recording."));

    QJsonObject answer{{"role", "owner"}, {"text", text}};
    if (recording) {
        const QString kind = mediaKindFor(recording->contentType, recording->fileName);
        if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
            return bad(QStringLiteral("A recorded answer must be audio or video."));
        const Media &m = state.storeMedia(o.userId, *recording, kind, hostOf(r));
        answer.insert("media", mediaRef(m));
    }
    QJsonArray turns = interview->value("turns").toArray();
    const int answered = ownerAnswers(*interview) + 1;
    const int asked = questionsAsked(*interview);
    turns.append(answer);
    turns.append(questionTurn(*c, asked, QString::fromUtf8(kReflections[(answered - 1) % 4])));
    interview->insert("turns", turns);
    interview->insert("chapter_feels_complete", answered >= kAnswersForCoveredChapter);
    interview->insert("updated_at", iso(now()));
    return Reply::json(200, *interview);
}

Reply finishInterview(Owner &o, const ReceivedRequest &r) {
    QJsonObject *interview = byId(o.interviews, r.params.value("id"));
    if (!interview) return notFound(QStringLiteral("Interview not found."));
    if (interview->value("status") == QLatin1String("finished"))
        return conflict(QStringLiteral("This interview is already finished."));
    const Chapter *c = chapterFor(interview->value("chapter").toString());

    // One story per answer, titled after the question it answers.
    QJsonArray made;
    QString lastQuestion;
    int questionIndex = -1;
    for (const QJsonValue &tv : interview->value("turns").toArray()) {
        const QJsonObject turn = tv.toObject();
        if (turn.value("role") == QLatin1String("interviewer")) {
            lastQuestion = turn.value("text").toString();
            ++questionIndex;
            continue;
        }
        QString title;
        if (c && questionIndex < int(c->questions.size()))
            title = QString::fromUtf8(c->questions[std::size_t(questionIndex)].storyTitle);
        else
            title = (c ? QString::fromUtf8(c->label) : QStringLiteral("More")) + QStringLiteral(" — more");
        const QString text = turn.value("text").toString();
        QJsonObject story{
            {"id", newId("sto")},
            {"title", title},
            {"summary", shortened(text, 140)},
            {"source", "interview"},
            {"include_in_bequora", true},
            {"body_text", text},
            {"people", QJsonArray{}},
            {"places", QJsonArray{}},
            {"chapter", interview->value("chapter")},
            {"interview_id", interview->value("id")},
            {"question", lastQuestion},
            {"created_at", iso(now())},
        };
        if (const auto year = yearIn(text)) story.insert("year", *year);
        if (turn.contains("media")) {
            const QJsonObject media = turn.value("media").toObject();
            story.insert(media.value("kind") == QLatin1String("video") ? "media" : "commentary", media);
        }
        o.stories.prepend(story);
        QJsonObject brief{{"id", story.value("id")}, {"title", title}};
        if (story.contains("year")) brief.insert("year", story.value("year"));
        made.append(brief);
    }
    interview->insert("status", "finished");
    interview->insert("finished_at", iso(now()));
    o.log(o.name, QStringLiteral("interview_finished"));
    return Reply::json(200, QJsonObject{{"id", interview->value("id")}, {"status", "finished"}, {"stories", made}});
}

// ---------------------------------------------------------------------------
// Sealed messages

QString triggerSummary(const QJsonObject &m) {
    const QString type = m.value("trigger_type").toString();
    const QString who = m.value("recipient_name").toString().trimmed();
    if (type == QLatin1String("on_date")) {
        const QDate d = QDate::fromString(m.value("release_date").toString(), Qt::ISODate);
        return d.isValid() ? QStringLiteral("On %1").arg(longDate(d)) : QStringLiteral("On a date not chosen yet");
    }
    if (type == QLatin1String("recipient_age")) {
        const QString name = who.isEmpty() ? QStringLiteral("they turn") : who + QStringLiteral(" turns");
        return QStringLiteral("When %1 %2").arg(name).arg(m.value("recipient_age").toInt(18));
    }
    if (type == QLatin1String("life_event")) {
        const QString event = m.value("life_event").toString().trimmed();
        return event.isEmpty() ? QStringLiteral("On a life event your stewards confirm")
                               : QStringLiteral("On %1, once your stewards confirm it").arg(event);
    }
    const int delay = m.value("delay_years").toInt();
    return delay > 0 ? QStringLiteral("%1 years after release").arg(delay) : QStringLiteral("After release");
}

QJsonObject messageView(const QJsonObject &m) {
    QJsonObject v = publicView(m);
    v.insert("trigger_summary", triggerSummary(m));
    return v;
}

// Fills `m` from a create or update body; an error reply when the body is unusable.
std::optional<Reply> applyMessage(const BequoraState &state, const Owner &o, QJsonObject &m, const QJsonObject &body) {
    auto textOrNull = [&](const char *key) -> std::optional<Reply> {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
        return std::nullopt;
    };
    for (const char *key : {"kind", "title", "recipient_name", "recipient_email", "recipient_relationship", "body_text",
                            "trigger_type", "release_date", "recipient_birth_date", "life_event"})
        if (auto e = textOrNull(key)) return e;
    if (body.contains("kind") && !kMessageKinds.contains(body.value("kind").toString()))
        return bad(QStringLiteral("Unknown kind of message."));
    if (body.contains("trigger_type") && !kTriggerTypes.contains(body.value("trigger_type").toString()))
        return bad(QStringLiteral("Unknown trigger."));
    for (const char *key : {"release_date", "recipient_birth_date"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (v.isString() && !QDate::fromString(v.toString(), Qt::ISODate).isValid())
            return bad(QStringLiteral("\"%1\" must be a date (YYYY-MM-DD).").arg(QLatin1String(key)));
    }
    for (const char *key : {"delay_years", "recipient_age"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && (!isWholeNumber(v) || v.toInt() < 0))
            return bad(QStringLiteral("\"%1\" must be a whole number.").arg(QLatin1String(key)));
    }
    for (const char *key : {"require_release", "deliver_on_incapacity"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isBool()) return bad(QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(key)));
    }
    QJsonArray media;
    if (body.contains("media_ids")) {
        const QJsonValue ids = body.value("media_ids");
        if (!ids.isArray()) return bad(QStringLiteral("\"media_ids\" must be a list."));
        for (const QJsonValue &id : ids.toArray()) {
            const Media *found = state.ownMedia(o, id.toString());
            if (!found) return bad(QStringLiteral("An attachment could not be found. Upload it again."));
            media.append(mediaRef(*found));
        }
        m.insert("media", media);
    }
    for (const char *key : {"kind", "title", "recipient_name", "recipient_email", "recipient_relationship", "body_text",
                            "trigger_type", "delay_years", "release_date", "recipient_birth_date", "recipient_age",
                            "life_event", "require_release", "deliver_on_incapacity"}) {
        const QString k = QLatin1String(key);
        if (body.contains(k)) m.insert(k, body.value(k));
    }
    m.insert("updated_at", iso(now()));
    return std::nullopt;
}

Reply createMessage(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    QJsonObject m{
        {"id", newId("msg")}, {"kind", "letter"}, {"title", ""}, {"recipient_name", ""},
        {"recipient_email", QJsonValue::Null}, {"recipient_relationship", QJsonValue::Null}, {"body_text", ""},
        {"media", QJsonArray{}}, {"trigger_type", "on_release"}, {"delay_years", 0},
        {"release_date", QJsonValue::Null}, {"recipient_birth_date", QJsonValue::Null}, {"recipient_age", QJsonValue::Null},
        {"life_event", QJsonValue::Null}, {"require_release", true}, {"deliver_on_incapacity", true},
        {"status", "draft"}, {"created_at", iso(now())},
    };
    if (auto error = applyMessage(state, o, m, *body)) return *error;
    o.messages.prepend(m);
    return Reply::json(201, messageView(m));
}

Reply updateMessage(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    QJsonObject *m = byId(o.messages, r.params.value("id"));
    if (!m) return notFound(QStringLiteral("Message not found."));
    if (m->value("status") == QLatin1String("delivered"))
        return conflict(QStringLiteral("Delivered. This message can no longer be changed."));
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    QJsonObject next = *m;
    if (auto error = applyMessage(state, o, next, *body)) return *error;
    *m = next;
    return Reply::json(200, messageView(*m));
}

Reply sealMessage(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    QJsonObject *m = byId(o.messages, r.params.value("id"));
    if (!m) return notFound(QStringLiteral("Message not found."));
    if (m->value("status") == QLatin1String("delivered"))
        return conflict(QStringLiteral("Delivered. This message can no longer be changed."));
    if (m->value("title").toString().trimmed().isEmpty() || m->value("recipient_name").toString().trimmed().isEmpty())
        return bad(QStringLiteral("Give the message a title and say who it is for before sealing it."));
    if (m->value("trigger_type") == QLatin1String("on_date") && m->value("release_date").isNull())
        return bad(QStringLiteral("Pick the date on which the message should be delivered."));
    if (m->value("trigger_type") == QLatin1String("recipient_age") && m->value("recipient_birth_date").isNull())
        return bad(QStringLiteral("Add their birth date so we know when they reach that age."));
    if (m->value("trigger_type") == QLatin1String("life_event") && m->value("life_event").toString().trimmed().isEmpty())
        return bad(QStringLiteral("Say which life event the message waits for."));
    if (m->value("status") != QLatin1String("sealed")) {
        m->insert("status", "sealed");
        m->insert("sealed_at", iso(now()));
        m->insert("life_event_confirmed", false);
        o.log(o.name, QStringLiteral("message_sealed"));
    }
    state.refresh(o);
    return Reply::json(200, messageView(*m));
}

Reply revokeMessage(Owner &o, const ReceivedRequest &r) {
    QJsonObject *m = byId(o.messages, r.params.value("id"));
    if (!m) return notFound(QStringLiteral("Message not found."));
    if (m->value("status") != QLatin1String("sealed")) return conflict(QStringLiteral("Only a sealed message can be revoked."));
    m->insert("status", "revoked");
    m->insert("revoked_at", iso(now()));
    o.log(o.name, QStringLiteral("message_revoked"));
    return Reply::json(200, messageView(*m));
}

// ---------------------------------------------------------------------------
// Stewards and stewardships

Reply addSteward(Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString name = body->value("name").toString().trimmed();
    if (name.isEmpty()) return bad(QStringLiteral("Give the steward's name."));
    for (const char *key : {"email", "relationship"}) {
        const QJsonValue v = body->value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
    }
    const QString role = body->value("role").toString(QStringLiteral("steward"));
    if (role != QLatin1String("steward") && role != QLatin1String("tiebreaker"))
        return bad(QStringLiteral("\"role\" must be \"steward\" or \"tiebreaker\"."));
    if (role == QLatin1String("tiebreaker")
        && findIn(o.stewards, [](const QJsonObject &s) { return s.value("role") == QLatin1String("tiebreaker"); }))
        return conflict(QStringLiteral("You already have a tiebreaker."));
    auto orNull = [](const QJsonValue &v) {
        return v.isString() && !v.toString().trimmed().isEmpty() ? QJsonValue(v.toString().trimmed())
                                                                 : QJsonValue(QJsonValue::Null);
    };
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

Reply removeSteward(Owner &o, const ReceivedRequest &r) {
    const QString id = r.params.value("id");
    const auto before = o.stewards.size();
    o.stewards.removeIf([&](const QJsonObject &s) { return s.value("id").toString() == id; });
    if (o.stewards.size() == before) return notFound(QStringLiteral("Steward not found."));
    o.reporters.remove(id);
    o.objectors.remove(id);
    o.log(o.name, QStringLiteral("steward_removed"));
    return Reply::empty(204);
}

// The steward record of `account` for `owner`, when they have accepted.
QJsonObject *stewardRecord(Owner &owner, const Account &account) {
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

Reply stewardships(BequoraState &state, const Account &account) {
    QJsonArray out;
    for (Owner *o : state.allOwners())
        if (const QJsonObject *s = stewardRecord(*o, account)) out.append(stewardshipSummary(*o, *s));
    return Reply::json(200, out);
}

Reply stewardship(BequoraState &state, const Account &account, const ReceivedRequest &r) {
    Owner *o = state.ownerById(r.params.value("profileId"));
    const QJsonObject *s = o ? stewardRecord(*o, account) : nullptr;
    if (!s) return notFound(QStringLiteral("You are not a steward for this bequora."));
    return Reply::json(200, stewardshipDetail(*o, *s));
}

Reply acceptStewardship(BequoraState &state, const Account &account, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString code = body->value("code").toString().trimmed().toUpper();
    if (code.isEmpty()) return bad(QStringLiteral("Enter the invite code."));
    for (Owner *o : state.allOwners()) {
        QJsonObject *s = findIn(o->stewards, [&](const QJsonObject &x) { return x.value("invite_code").toString() == code; });
        if (!s) continue;
        if (o->userId == account.userId) return bad(QStringLiteral("You cannot be a steward of your own bequora."));
        if (s->value("accepted").toBool()) {
            if (s->value("_user_id").toString() != account.userId)
                return conflict(QStringLiteral("This invite code has already been used."));
            return Reply::json(200, stewardshipSummary(*o, *s));
        }
        if (stewardRecord(*o, account))
            return conflict(QStringLiteral("You are already a steward for %1.").arg(o->name));
        s->insert("accepted", true);
        s->insert("accepted_at", iso(now()));
        s->insert("_user_id", account.userId);
        o->log(s->value("name").toString(), QStringLiteral("steward_accepted"));
        return Reply::json(200, stewardshipSummary(*o, *s));
    }
    return notFound(QStringLiteral("That invite code is not valid."));
}

Reply attest(BequoraState &state, const Account &account, const ReceivedRequest &r) {
    Owner *o = state.ownerById(r.params.value("profileId"));
    QJsonObject *steward = o ? stewardRecord(*o, account) : nullptr;
    if (!steward) return notFound(QStringLiteral("You are not a steward for this bequora."));
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString kind = body->value("kind").toString();
    const QString note = body->value("note").toString().trimmed();
    const QString stewardId = steward->value("id").toString();
    const QString actor = steward->value("name").toString();
    const bool tiebreaker = steward->value("role") == QLatin1String("tiebreaker");
    const QString status = o->status;
    auto refused = [&] {
        return conflict(QStringLiteral("That cannot be done while the bequora is %1.")
                            .arg(statusLabels().value(status, status).toLower()));
    };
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
        o->reporters.insert(stewardId);
        o->status = QStringLiteral("verification");
        if (o->reporters.size() >= o->threshold()) startWaiting(o->setting("dispute_window_days"));
        o->log(actor, QStringLiteral("reported_") + reason, note);
    } else if (kind == QLatin1String("object")) {
        if (!objectable.contains(status)) return refused();
        o->objectors.insert(stewardId);
        o->status = QStringLiteral("disputed");
        o->disputeEndsAt = {};
        o->log(actor, QStringLiteral("objected"), note);
    } else if (kind == QLatin1String("withdraw_objection")) {
        if (!objectable.contains(status)) return refused();
        if (!o->objectors.remove(stewardId)) return conflict(QStringLiteral("You have not objected."));
        if (o->objectors.isEmpty() && status == QLatin1String("disputed")) {
            if (o->reporters.size() >= o->threshold()) startWaiting(o->setting("dispute_window_days"));
            else o->status = QStringLiteral("verification");
        }
        o->log(actor, QStringLiteral("objection_withdrawn"), note);
    } else if (kind == QLatin1String("tiebreak_release") || kind == QLatin1String("tiebreak_reject")) {
        if (!tiebreaker) return Reply::detail(403, QStringLiteral("Only the tiebreaker can decide."));
        if (status != QLatin1String("disputed")) return refused();
        o->objectors.clear();
        if (kind == QLatin1String("tiebreak_release")) {
            startWaiting(7);
        } else {
            o->status = QStringLiteral("active");
            o->reporters.clear();
        }
        o->log(actor, kind == QLatin1String("tiebreak_release") ? QStringLiteral("release_upheld")
                                                                  : QStringLiteral("release_stopped"),
               note);
    } else if (kind == QLatin1String("life_event")) {
        QJsonObject *m = byId(o->messages, body->value("message_id").toString());
        if (!m || m->value("trigger_type") != QLatin1String("life_event"))
            return notFound(QStringLiteral("That life event could not be found."));
        if (m->value("status") != QLatin1String("sealed") || m->value("life_event_confirmed").toBool())
            return conflict(QStringLiteral("This life event has already been confirmed."));
        m->insert("life_event_confirmed", true);
        m->insert("life_event_confirmed_at", iso(now()));
        o->log(actor, QStringLiteral("life_event_confirmed"), note);
        if (!m->value("require_release").toBool(true) || o->status == QLatin1String("released")) state.deliver(*o, *m);
    } else {
        return bad(QStringLiteral("Unknown kind of attestation."));
    }
    return Reply::json(200, stewardshipDetail(*o, *steward));
}

// ---------------------------------------------------------------------------
// Inbox and released messages

Reply inbox(BequoraState &state, const Account &account) {
    QList<QJsonObject> entries;
    const QString email = account.email.trimmed().toLower();
    for (Owner *o : state.allOwners()) {
        for (const QJsonObject &m : o->messages) {
            if (m.value("status") != QLatin1String("delivered")) continue;
            if (m.value("recipient_email").toString().trimmed().toLower() != email || email.isEmpty()) continue;
            entries.append(QJsonObject{{"id", m.value("id")},
                                       {"title", m.value("title")},
                                       {"from_name", o->name},
                                       {"delivered_at", m.value("delivered_at")},
                                       {"open_url", QStringLiteral("/m/") + m.value("_open_code").toString()}});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("delivered_at").toString() > b.value("delivered_at").toString();
    });
    QJsonArray out;
    for (const QJsonObject &e : entries) out.append(e);
    return Reply::json(200, out);
}

Reply openedMessagePage(BequoraState &state, const ReceivedRequest &r) {
    QString from;
    const QJsonObject *m = state.openedMessage(r.params.value("code"), &from);
    if (!m) return Reply::text(404, "<!doctype html><title>Not found</title><p>This message could not be found.</p>",
                               "text/html; charset=utf-8");
    const QString html = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>%1</title>"
                                        "<h1>%1</h1><p>From %2, for %3</p><div style=\"white-space:pre-wrap\">%4</div>")
                             .arg(m->value("title").toString().toHtmlEscaped(), from.toHtmlEscaped(),
                                  m->value("recipient_name").toString().toHtmlEscaped(),
                                  m->value("body_text").toString().toHtmlEscaped());
    return Reply::text(200, html.toUtf8(), "text/html; charset=utf-8");
}

// ---------------------------------------------------------------------------
// Stories and ask

Reply updateStory(Owner &o, const ReceivedRequest &r) {
    QJsonObject *s = byId(o.stories, r.params.value("id"));
    if (!s) return notFound(QStringLiteral("Story not found."));
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString k = it.key();
        const QJsonValue v = it.value();
        if (k == QLatin1String("title") || k == QLatin1String("body_text") || k == QLatin1String("summary")) {
            if (!v.isString()) return bad(QStringLiteral("\"%1\" must be text.").arg(k));
        } else if (k == QLatin1String("year")) {
            if (!v.isNull() && !isWholeNumber(v)) return bad(QStringLiteral("\"year\" must be a whole number."));
        } else if (k == QLatin1String("include_in_bequora")) {
            if (!v.isBool()) return bad(QStringLiteral("\"include_in_bequora\" must be true or false."));
        } else if (k == QLatin1String("people") || k == QLatin1String("places")) {
            if (!v.isArray()) return bad(QStringLiteral("\"%1\" must be a list.").arg(k));
        } else {
            return bad(QStringLiteral("\"%1\" cannot be changed.").arg(k));
        }
    }
    for (auto it = body->begin(); it != body->end(); ++it) {
        if (it.key() == QLatin1String("year") && it.value().isNull()) s->remove("year");
        else s->insert(it.key(), it.value());
    }
    if (body->contains("body_text") && !body->contains("summary"))
        s->insert("summary", shortened(s->value("body_text").toString(), 140));
    s->insert("updated_at", iso(now()));
    return Reply::json(200, *s);
}

Reply deleteStory(Owner &o, const ReceivedRequest &r) {
    const QString id = r.params.value("id");
    const auto before = o.stories.size();
    o.stories.removeIf([&](const QJsonObject &s) { return s.value("id").toString() == id; });
    if (o.stories.size() == before) return notFound(QStringLiteral("Story not found."));
    o.log(o.name, QStringLiteral("story_removed"));
    return Reply::empty(204);
}

Reply ask(Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString question = body->value("question").toString().trimmed();
    if (question.isEmpty()) return bad(QStringLiteral("Ask a question."));

    static const QSet<QString> skip = {"what", "when", "where", "which", "with", "your", "that", "this", "have",
                                       "about", "from", "were", "they", "their", "there", "would", "could", "does",
                                       "like", "tell", "grandma", "grandpa", "did", "you", "how", "why", "who"};
    QStringList words;
    static const QRegularExpression nonWord(QStringLiteral("[^\\p{L}\\p{N}]+"));
    for (const QString &w : question.toLower().split(nonWord, Qt::SkipEmptyParts))
        if (w.size() >= 4 && !skip.contains(w)) words.append(w);

    struct Hit {
        const QJsonObject *story;
        int score;
        QString word;
    };
    QList<Hit> hits;
    for (const QJsonObject &s : o.stories) {
        if (!s.value("include_in_bequora").toBool()) continue;
        const QString text = (s.value("title").toString() + QLatin1Char(' ') + s.value("body_text").toString()).toLower();
        Hit hit{&s, 0, {}};
        for (const QString &w : words) {
            if (text.contains(w)) {
                ++hit.score;
                if (hit.word.isEmpty()) hit.word = w;
            }
        }
        if (hit.score > 0) hits.append(hit);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.score > b.score; });
    if (hits.size() > 2) hits.resize(2);

    if (hits.isEmpty())
        return Reply::json(200, QJsonObject{{"question", question},
                                            {"answer", "Nothing you have recorded answers this yet."},
                                            {"statements", QJsonArray{}},
                                            {"sources", QJsonArray{}},
                                            {"answerable", false}});
    QJsonArray statements;
    QJsonArray sources;
    QStringList answer;
    static const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.!?])\\s+"));
    for (const Hit &h : hits) {
        const QString title = h.story->value("title").toString();
        const QString body = h.story->value("body_text").toString();
        QString quote = body;
        for (const QString &sentence : body.split(sentenceEnd, Qt::SkipEmptyParts))
            if (sentence.toLower().contains(h.word)) {
                quote = sentence;
                break;
            }
        const QString text = QStringLiteral("You talked about this in \"%1\".").arg(title);
        statements.append(QJsonObject{{"text", text}, {"quote", shortened(quote, 200)}, {"title", title}});
        sources.append(QJsonObject{{"title", title}, {"story_id", h.story->value("id")}});
        answer.append(text);
    }
    return Reply::json(200, QJsonObject{{"question", question},
                                        {"answer", answer.join(QLatin1Char(' '))},
                                        {"statements", statements},
                                        {"sources", sources},
                                        {"answerable", true}});
}

// ---------------------------------------------------------------------------
// Media and reflections

Reply uploadMedia(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    const MultipartPart *file = r.part("file");
    if (!file || !file->hasFileName) return bad(QStringLiteral("Send the file as the form part \"file\"."));
    if (file->body.isEmpty()) return bad(QStringLiteral("The file is empty."));
    const QString kind = mediaKindFor(file->contentType, file->fileName);
    if (kind.isEmpty()) return Reply::detail(415, QStringLiteral("Upload a photo, a video or a recording."));
    const Media &m = state.storeMedia(o.userId, *file, kind, hostOf(r));
    QJsonObject reply = mediaRef(m);
    reply.insert("content_type", QString::fromLatin1(m.contentType));
    reply.insert("filename", m.fileName);
    reply.insert("size", int(m.bytes.size()));
    return Reply::json(201, reply);
}

Reply mediaFile(BequoraState &state, const ReceivedRequest &r) {
    const Media *m = state.media(r.params.value("id"));
    if (!m) return Reply::detail(404, QStringLiteral("Not Found"));
    Reply reply = Reply::text(200, m->bytes, m->contentType);
    reply.withHeader("Cache-Control", "private, max-age=3600");
    return reply;
}

Reply mediaQuestions(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const Media *m = state.ownMedia(o, body->value("media_id").toString());
    if (!m) return notFound(QStringLiteral("That photo or video could not be found."));
    const QJsonValue yearValue = body->value("year");
    if (!yearValue.isUndefined() && !yearValue.isNull() && !isWholeNumber(yearValue))
        return bad(QStringLiteral("\"year\" must be a whole number."));
    const bool hasYear = isWholeNumber(yearValue);
    const int year = hasYear ? yearValue.toInt() : 0;
    const QString place = body->value("place").toString().trimmed();

    QJsonArray questions;
    QString notice;
    QString title;
    if (m->kind == QLatin1String("video")) {
        questions = {"Where was this filmed, and who was holding the camera?",
                     "What was going on that the video does not show?", "What do you feel when you watch it now?"};
        notice = QStringLiteral("A moment someone thought was worth filming.");
        title = QStringLiteral("A clip worth explaining");
    } else if (m->kind == QLatin1String("audio")) {
        questions = {"Whose voice is this, and when was it recorded?", "What was happening around the recording?",
                     "Why did you keep it?"};
        notice = QStringLiteral("A recording you chose to keep.");
        title = QStringLiteral("A recording worth explaining");
    } else {
        questions = {"Who is in this picture, and what were they to you then?",
                     "What was happening just before or after it was taken?",
                     "What do you want your family to understand about this moment?"};
        notice = QStringLiteral("A photo you chose to keep — the people and the place in it clearly matter.");
        title = QStringLiteral("A moment worth explaining");
    }
    if (hasYear && !place.isEmpty()) {
        notice = QStringLiteral("Taken around %1 in %2.").arg(year).arg(place);
        title = QStringLiteral("%1, %2").arg(place).arg(year);
    } else if (hasYear) {
        title = QStringLiteral("Around %1").arg(year);
    } else if (!place.isEmpty()) {
        title = place;
    }
    QJsonObject reply{{"media_id", m->id},
                      {"questions", questions},
                      {"what_i_notice", notice},
                      {"needs_when_where", !hasYear && place.isEmpty()},
                      {"suggested_title", title}};
    if (hasYear) {
        for (const QJsonObject &s : o.stories) {
            if (s.value("year").toInt() == year) {
                reply.insert("match", QJsonObject{{"summary", QStringLiteral("You told a story from %1: \"%2\".")
                                                                  .arg(year)
                                                                  .arg(s.value("title").toString())},
                                                  {"story_id", s.value("id")}});
                break;
            }
        }
    }
    return Reply::json(200, reply);
}

Reply saveMediaReflection(BequoraState &state, Owner &o, const ReceivedRequest &r) {
    const MultipartPart *mediaId = r.part("media_id");
    const Media *m = mediaId ? state.ownMedia(o, QString::fromUtf8(mediaId->body)) : nullptr;
    if (!m) return notFound(QStringLiteral("That photo or video could not be found."));
    const MultipartPart *titlePart = r.part("title");
    const MultipartPart *answersPart = r.part("answers_json");
    QJsonArray answers;
    if (answersPart) {
        const QJsonDocument doc = QJsonDocument::fromJson(answersPart->body);
        if (!doc.isArray()) return bad(QStringLiteral("\"answers_json\" must be a JSON list of answers."));
        for (const QJsonValue &a : doc.array()) {
            const QJsonObject ao = a.toObject();
            if (!a.isObject() || !ao.value("question").isString() || !ao.value("text").isString())
                return bad(QStringLiteral("Each answer needs a \"question\" and a \"text\"."));
            answers.append(ao);
        }
    }
    const MultipartPart *commentary = r.part("commentary");
    if (answers.isEmpty() && !commentary)
        return bad(QStringLiteral("Answer at least one question or record your thoughts."));

    QJsonObject story{
        {"id", newId("sto")},
        {"source", "media"},
        {"include_in_bequora", true},
        {"media", mediaRef(*m)},
        {"people", QJsonArray{}},
        {"places", QJsonArray{}},
        {"created_at", iso(now())},
    };
    QString title = titlePart ? QString::fromUtf8(titlePart->body).trimmed() : QString();
    if (title.isEmpty()) title = QStringLiteral("Untitled");
    story.insert("title", title);
    QStringList parts;
    for (const QJsonValue &a : answers)
        parts.append(a.toObject().value("question").toString() + QLatin1Char('\n') + a.toObject().value("text").toString());
    const QString bodyText = parts.join(QStringLiteral("\n\n"));
    story.insert("body_text", bodyText);
    story.insert("summary", shortened(answers.isEmpty() ? QString() : answers.first().toObject().value("text").toString(), 140));
    if (const auto year = yearIn(title + QLatin1Char(' ') + bodyText)) story.insert("year", *year);

    QJsonObject reflection{{"id", newId("ref")},
                           {"media_id", m->id},
                           {"title", title},
                           {"answers", answers},
                           {"story_id", story.value("id")},
                           {"created_at", iso(now())}};
    if (commentary) {
        const QString kind = mediaKindFor(commentary->contentType, commentary->fileName);
        if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
            return bad(QStringLiteral("The commentary must be a recording."));
        const Media &c = state.storeMedia(o.userId, *commentary, kind, hostOf(r));
        story.insert("commentary", mediaRef(c));
        reflection.insert("commentary", mediaRef(c));
    }
    o.stories.prepend(story);
    o.reflections.prepend(reflection);
    reflection.insert("story", story);
    return Reply::json(201, reflection);
}

// ---------------------------------------------------------------------------
// Journal

bool soundsWorthKeeping(const QString &text) {
    static const QRegularExpression memory(
        QStringLiteral("\\b(remember|remembered|when i was|my (mother|father|mom|dad|grandmother|grandfather)|years ago|"
                       "used to)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return text.size() >= 280 || memory.match(text).hasMatch();
}

QJsonObject guideTurn(const QString &text, int round) {
    static const char *const openers[] = {
        "Thank you for writing this down. What made today feel the way it did?",
        "That is worth holding on to. Who else was part of it?",
        "I hear you. What would you like to remember about this a year from now?",
        "Thank you. Is there a moment from long ago that this reminds you of?",
    };
    QJsonObject turn{{"role", "guide"}, {"text", QString::fromUtf8(openers[round % 4])}};
    if (soundsWorthKeeping(text)) turn.insert("suggest_bequora", true);
    return turn;
}

std::optional<Reply> checkMood(const QJsonValue &v) {
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!isWholeNumber(v) || v.toInt() < 1 || v.toInt() > 5)
        return bad(QStringLiteral("\"mood_score\" must be a whole number from 1 to 5."));
    return std::nullopt;
}

Reply journalList(Owner &o, const ReceivedRequest &r) {
    bool ok = false;
    int limit = r.queryValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit <= 0) limit = 50;
    limit = std::min(limit, 200);
    int offset = r.queryValue(QStringLiteral("offset")).toInt(&ok);
    if (!ok || offset < 0) offset = 0;
    QJsonArray out;
    for (qsizetype i = offset; i < o.journal.size() && out.size() < limit; ++i) out.append(o.journal.at(i));
    return Reply::json(200, out);
}

Reply createJournal(Owner &o, const ReceivedRequest &r) {
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString text = body->value("body_text").toString();
    if (text.trimmed().isEmpty()) return bad(QStringLiteral("Write something first."));
    if (auto e = checkMood(body->value("mood_score"))) return *e;
    const QJsonValue feeds = body->value("feeds_bequora");
    if (!feeds.isUndefined() && !feeds.isBool()) return bad(QStringLiteral("\"feeds_bequora\" must be true or false."));
    QJsonObject entry{{"id", newId("jrn")},
                      {"body_text", text},
                      {"created_at", iso(now())},
                      {"feeds_bequora", feeds.isBool() ? feeds.toBool()
                                                       : o.settings.value("journal_feeds_bequora").toBool()},
                      {"thread", QJsonArray{guideTurn(text, 0)}}};
    if (isWholeNumber(body->value("mood_score"))) entry.insert("mood_score", body->value("mood_score").toInt());
    o.journal.prepend(entry);
    return Reply::json(201, entry);
}

Reply replyJournal(Owner &o, const ReceivedRequest &r) {
    QJsonObject *e = byId(o.journal, r.params.value("id"));
    if (!e) return notFound(QStringLiteral("Journal entry not found."));
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString text = body->value("text").toString();
    if (text.trimmed().isEmpty()) return bad(QStringLiteral("Write something first."));
    QJsonArray thread = e->value("thread").toArray();
    const int round = int(thread.size() / 2) + 1;
    thread.append(QJsonObject{{"role", "user"}, {"text", text}});
    thread.append(guideTurn(text, round));
    e->insert("thread", thread);
    return Reply::json(200, *e);
}

Reply updateJournal(Owner &o, const ReceivedRequest &r) {
    QJsonObject *e = byId(o.journal, r.params.value("id"));
    if (!e) return notFound(QStringLiteral("Journal entry not found."));
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString k = it.key();
        if (k == QLatin1String("body_text")) {
            if (!it.value().isString() || it.value().toString().trimmed().isEmpty())
                return bad(QStringLiteral("Write something first."));
        } else if (k == QLatin1String("mood_score")) {
            if (auto err = checkMood(it.value())) return *err;
        } else if (k == QLatin1String("feeds_bequora")) {
            if (!it.value().isBool()) return bad(QStringLiteral("\"feeds_bequora\" must be true or false."));
        } else {
            return bad(QStringLiteral("\"%1\" cannot be changed.").arg(k));
        }
    }
    for (auto it = body->begin(); it != body->end(); ++it) {
        if (it.key() == QLatin1String("mood_score") && it.value().isNull()) e->remove("mood_score");
        else e->insert(it.key(), it.value());
    }
    return Reply::json(200, *e);
}

Reply deleteJournal(Owner &o, const ReceivedRequest &r) {
    const QString id = r.params.value("id");
    const auto before = o.journal.size();
    o.journal.removeIf([&](const QJsonObject &e) { return e.value("id").toString() == id; });
    if (o.journal.size() == before) return notFound(QStringLiteral("Journal entry not found."));
    return Reply::empty(204);
}

Reply journalToStory(Owner &o, const ReceivedRequest &r) {
    QJsonObject *e = byId(o.journal, r.params.value("id"));
    if (!e) return notFound(QStringLiteral("Journal entry not found."));
    const auto body = objectBody(r);
    if (!body) return bad(kNeedObject);
    const QString title = body->value("title").toString().trimmed();
    if (title.isEmpty()) return bad(QStringLiteral("Give the story a title."));
    QStringList parts{e->value("body_text").toString()};
    for (const QJsonValue &t : e->value("thread").toArray())
        if (t.toObject().value("role") != QLatin1String("guide")) parts.append(t.toObject().value("text").toString());
    const QString text = parts.join(QStringLiteral("\n\n"));
    QJsonObject story{{"id", newId("sto")},
                      {"title", title},
                      {"summary", shortened(text, 140)},
                      {"source", "journal"},
                      {"journal_id", e->value("id")},
                      {"include_in_bequora", true},
                      {"body_text", text},
                      {"people", QJsonArray{}},
                      {"places", QJsonArray{}},
                      {"created_at", iso(now())}};
    if (const auto year = yearIn(text)) story.insert("year", *year);
    o.stories.prepend(story);
    e->insert("story_id", story.value("id"));
    return Reply::json(201, story);
}

} // namespace

// ---------------------------------------------------------------------------

void addBequoraRoutes(StandInService &service) {
    auto state = std::make_shared<BequoraState>();

    // A route of the signed-in account's own bequora.
    using OwnHandler = std::function<Reply(BequoraState &, Owner &, const ReceivedRequest &)>;
    auto own = [&service, state](const QByteArray &method, const QString &pattern, OwnHandler handler) {
        service.addRoute(method, pattern, Access::SignedIn,
                         [state, handler = std::move(handler)](const ReceivedRequest &r, const Account *a) {
                             return handler(*state, state->owner(*a), r);
                         });
    };
    // A route that concerns other accounts' bequoras too.
    using AccountHandler = std::function<Reply(BequoraState &, const Account &, const ReceivedRequest &)>;
    auto shared = [&service, state](const QByteArray &method, const QString &pattern, AccountHandler handler) {
        service.addRoute(method, pattern, Access::SignedIn,
                         [state, handler = std::move(handler)](const ReceivedRequest &r, const Account *a) {
                             state->owner(*a); // the account's own state exists from its first request
                             return handler(*state, *a, r);
                         });
    };
    const QString b = QStringLiteral("/v1/bequora");

    // Profile and check-in
    own("GET", b + "/profile", [](BequoraState &, Owner &o, const ReceivedRequest &) { return Reply::json(200, profileOf(o)); });
    own("PUT", b + "/profile", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return updateProfile(o, r); });
    own("POST", b + "/checkin", [](BequoraState &, Owner &o, const ReceivedRequest &) { return checkin(o); });

    // Journal
    own("GET", "/v1/journal", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return journalList(o, r); });
    own("POST", "/v1/journal", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return createJournal(o, r); });
    own("POST", "/v1/journal/{id}/reply", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return replyJournal(o, r); });
    own("PUT", "/v1/journal/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return updateJournal(o, r); });
    own("DELETE", "/v1/journal/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return deleteJournal(o, r); });
    own("POST", "/v1/journal/{id}/to-story",
        [](BequoraState &, Owner &o, const ReceivedRequest &r) { return journalToStory(o, r); });

    // Interviews
    own("POST", b + "/interviews", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return startInterview(o, r); });
    own("GET", b + "/interviews", [](BequoraState &, Owner &o, const ReceivedRequest &) {
        return Reply::json(200, publicArray(o.interviews));
    });
    own("GET", b + "/interviews/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) {
        const QJsonObject *i = byId(o.interviews, r.params.value("id"));
        return i ? Reply::json(200, *i) : notFound(QStringLiteral("Interview not found."));
    });
    own("POST", b + "/interviews/{id}/answer",
        [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return answerInterview(s, o, r); });
    own("POST", b + "/interviews/{id}/finish",
        [](BequoraState &, Owner &o, const ReceivedRequest &r) { return finishInterview(o, r); });

    // Sealed messages and inbox
    own("GET", b + "/messages", [](BequoraState &, Owner &o, const ReceivedRequest &) {
        QJsonArray out;
        for (const QJsonObject &m : o.messages) out.append(messageView(m));
        return Reply::json(200, out);
    });
    own("GET", b + "/messages/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) {
        const QJsonObject *m = byId(o.messages, r.params.value("id"));
        return m ? Reply::json(200, messageView(*m)) : notFound(QStringLiteral("Message not found."));
    });
    own("POST", b + "/messages", [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return createMessage(s, o, r); });
    own("PUT", b + "/messages/{id}", [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return updateMessage(s, o, r); });
    own("POST", b + "/messages/{id}/seal",
        [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return sealMessage(s, o, r); });
    own("POST", b + "/messages/{id}/revoke",
        [](BequoraState &, Owner &o, const ReceivedRequest &r) { return revokeMessage(o, r); });
    shared("GET", b + "/inbox", [](BequoraState &s, const Account &a, const ReceivedRequest &) { return inbox(s, a); });

    // Stewards and stewardships
    own("POST", b + "/stewards", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return addSteward(o, r); });
    own("DELETE", b + "/stewards/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return removeSteward(o, r); });
    shared("GET", b + "/stewardships",
           [](BequoraState &s, const Account &a, const ReceivedRequest &) { return stewardships(s, a); });
    shared("GET", b + "/stewardships/{profileId}",
           [](BequoraState &s, const Account &a, const ReceivedRequest &r) { return stewardship(s, a, r); });
    shared("POST", b + "/stewardships/accept",
           [](BequoraState &s, const Account &a, const ReceivedRequest &r) { return acceptStewardship(s, a, r); });
    shared("POST", b + "/stewardships/{profileId}/attest",
           [](BequoraState &s, const Account &a, const ReceivedRequest &r) { return attest(s, a, r); });

    // Stories, ask, media and audit
    own("GET", b + "/stories", [](BequoraState &, Owner &o, const ReceivedRequest &) {
        return Reply::json(200, publicArray(o.stories));
    });
    own("PUT", b + "/stories/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return updateStory(o, r); });
    own("DELETE", b + "/stories/{id}", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return deleteStory(o, r); });
    own("POST", b + "/ask", [](BequoraState &, Owner &o, const ReceivedRequest &r) { return ask(o, r); });
    own("POST", b + "/media-reflections/questions",
        [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return mediaQuestions(s, o, r); });
    own("POST", b + "/media-reflections",
        [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return saveMediaReflection(s, o, r); });
    own("POST", "/v1/media/upload", [](BequoraState &s, Owner &o, const ReceivedRequest &r) { return uploadMedia(s, o, r); });
    own("GET", b + "/audit", [](BequoraState &, Owner &o, const ReceivedRequest &) {
        return Reply::json(200, publicArray(o.audit));
    });

    // Outside the API: uploaded files for players, released messages for browsers.
    service.addRoute("GET", QStringLiteral("/media/files/{id}"), Access::Public,
                     [state](const ReceivedRequest &r, const Account *) { return mediaFile(*state, r); });
    service.addRoute("GET", QStringLiteral("/m/{code}"), Access::Public,
                     [state](const ReceivedRequest &r, const Account *) { return openedMessagePage(*state, r); });
}

} // namespace standin
