/*
 * Holds each account's data and the uploads in memory, moves an account on by elapsed time when it
 * is fetched, and turns accounts and open codes into JSON and back. Fetching through owner(),
 * ownerById() or allOwners() runs refresh(), which may hand messages to deliver(); that records a
 * code in m_openCodes, by which openedMessage() finds the message again. Saving goes from toJson()
 * through ownerToJson(), loading from fromJson() through ownerFromJson(), where SavedRecord checks
 * the form of each member. Neither saving nor loading applies time, so a loaded account catches up
 * at its first fetch. Uploads sit in m_media and are no part of that JSON.
 */
#include "account_state.h"

#include "routes/route_helpers.h"

#include <QDate>
#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace standin {

namespace {

// --- saved state: written by toJson(), read back by a SavedRecord

QJsonValue savedTime(const QDateTime &time) {
    // An unset time is written as null, which SavedRecord::time() reads back as an invalid time
    // rather than as an error.
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// Keeps the order of the list, which carries meaning: the audit, for one, is newest first.
QJsonArray savedList(const QList<QJsonObject> &records) {
    QJsonArray out;
    for (const QJsonObject &record : records) out.append(record);
    return out;
}

// A QSet has no fixed order; sorting makes equal sets give equal text in the saved file.
QJsonArray savedSet(const QSet<QString> &texts) {
    QStringList sorted(texts.begin(), texts.end());
    sorted.sort();
    return QJsonArray::fromStringList(sorted);
}

// One saved record read member by member. A member that is absent takes its empty
// value (a file saved before the member existed still loads); one of the wrong form
// makes the record unreadable, and error() names the first such member.
class SavedRecord {
public:
    SavedRecord(const QJsonObject &record, QString what) : m_record(record), m_what(std::move(what)) {}

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    QString text(const char *key) {
        const QJsonValue v = m_record.value(QLatin1String(key));
        if (v.isUndefined()) return {};
        if (!v.isString()) fail(key, "text");
        return v.toString();
    }
    // Null or absent: an invalid time.
    QDateTime time(const char *key) {
        const QJsonValue v = m_record.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return {};
        // A value that is not text becomes an empty string here, which parses to an invalid time,
        // so it fails just as badly written text does.
        const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!t.isValid()) fail(key, "time");
        return t.toUTC();
    }
    QJsonObject object(const char *key) {
        const QJsonValue v = m_record.value(QLatin1String(key));
        if (v.isUndefined()) return {};
        if (!v.isObject()) fail(key, "record");
        return v.toObject();
    }
    QList<QJsonObject> objects(const char *key) { return objectsIn(m_record.value(QLatin1String(key)), key); }
    QSet<QString> texts(const char *key) {
        QSet<QString> out;
        const QJsonValue v = m_record.value(QLatin1String(key));
        if (v.isUndefined()) return out;
        if (!v.isArray()) fail(key, "list of texts");
        // After a failure above, toArray() gives an empty array and the loop does nothing.
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isString()) fail(key, "list of texts");
            out.insert(item.toString());
        }
        return out;
    }
    // An object whose every member is a list of records.
    QHash<QString, QList<QJsonObject>> listsByKey(const char *key) {
        QHash<QString, QList<QJsonObject>> out;
        const QJsonObject lists = object(key);
        // A list of the wrong form is reported under the outer key, not under the member's own
        // name.
        for (auto it = lists.begin(); it != lists.end(); ++it) out.insert(it.key(), objectsIn(it.value(), key));
        return out;
    }
    // An object whose every member is a record.
    QHash<QString, QJsonObject> recordsByKey(const char *key) {
        QHash<QString, QJsonObject> out;
        const QJsonObject records = object(key);
        for (auto it = records.begin(); it != records.end(); ++it) {
            if (!it.value().isObject()) fail(key, "set of records");
            out.insert(it.key(), it.value().toObject());
        }
        return out;
    }

private:
    QList<QJsonObject> objectsIn(const QJsonValue &v, const char *key) {
        QList<QJsonObject> out;
        if (v.isUndefined()) return out;
        if (!v.isArray()) fail(key, "list of records");
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isObject()) fail(key, "list of records");
            out.append(item.toObject());
        }
        return out;
    }
    // Keeps the first failure and drops later ones. With "an account's", "stewards" and "list of
    // records" the text is: an account's "stewards" is not a list of records. The value itself is
    // left out.
    void fail(const char *key, const char *form) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 \"%2\" is not a %3").arg(m_what, QLatin1String(key), QLatin1String(form));
    }

    // A reference, not a copy: the JSON object must outlive this reader.
    const QJsonObject &m_record;
    QString m_what;
    QString m_error;
};

// The member names must match those in ownerFromJson(). A name that differs reads as absent, so
// the data would come back empty without an error; only user_id and created_at are missed there.
QJsonObject ownerToJson(const Owner &o) {
    QJsonObject importRecords;
    for (auto it = o.importRecords.begin(); it != o.importRecords.end(); ++it)
        importRecords.insert(it.key(), savedList(it.value()));
    QJsonObject whenWhere;
    for (auto it = o.mediaWhenWhere.begin(); it != o.mediaWhenWhere.end(); ++it) whenWhere.insert(it.key(), *it);
    return QJsonObject{
        {"user_id", o.userId},
        {"name", o.name},
        {"email", o.email},
        {"created_at", savedTime(o.createdAt)},
        {"settings", o.settings},
        {"status", o.status},
        {"last_checkin", savedTime(o.lastCheckin)},
        {"dispute_ends_at", savedTime(o.disputeEndsAt)},
        {"reporters", savedSet(o.reporters)},
        {"objectors", savedSet(o.objectors)},
        {"stewards", savedList(o.stewards)},
        {"messages", savedList(o.messages)},
        {"interviews", savedList(o.interviews)},
        {"stories", savedList(o.stories)},
        {"journal", savedList(o.journal)},
        {"reflections", savedList(o.reflections)},
        {"audit", savedList(o.audit)},
        {"imports", savedList(o.imports)},
        {"import_records", importRecords},
        {"media_when_where", whenWhere},
        {"superseded_events", savedSet(o.supersededEvents)},
    };
}

// `error` must not be null: it is written through on each failure.
std::optional<Owner> ownerFromJson(const QJsonObject &json, QString *error) {
    SavedRecord r(json, QStringLiteral("an account's"));
    Owner o;
    o.userId = r.text("user_id");
    o.name = r.text("name");
    o.email = r.text("email");
    o.createdAt = r.time("created_at");
    o.settings = r.object("settings");
    // An absent status keeps the default "active". Reading it through text() would give an empty
    // status, which refresh() matches with none of its rules.
    if (json.contains(QLatin1String("status"))) o.status = r.text("status");
    o.lastCheckin = r.time("last_checkin");
    o.disputeEndsAt = r.time("dispute_ends_at");
    o.reporters = r.texts("reporters");
    o.objectors = r.texts("objectors");
    o.stewards = r.objects("stewards");
    o.messages = r.objects("messages");
    o.interviews = r.objects("interviews");
    o.stories = r.objects("stories");
    o.journal = r.objects("journal");
    o.reflections = r.objects("reflections");
    o.audit = r.objects("audit");
    o.imports = r.objects("imports");
    o.importRecords = r.listsByKey("import_records");
    o.mediaWhenWhere = r.recordsByKey("media_when_where");
    o.supersededEvents = r.texts("superseded_events");
    if (!r.ok()) {
        *error = r.error();
        return std::nullopt;
    }
    // Absent members load as empty, so these two need a check of their own: the user id is the key
    // in m_owners, and the time of making is what refresh() counts from until the first check-in.
    if (o.userId.isEmpty() || !o.createdAt.isValid()) {
        *error = QStringLiteral("an account's data lacks its user id or its time of making");
        return std::nullopt;
    }
    return o;
}

} // namespace

// Never below two: a setting of 1, or a missing one (read as 0), gives 2, while 3 stays 3.
int Owner::threshold() const { return std::max(2, setting("steward_threshold")); }

// A steward without an "accepted" member counts as not accepted.
int Owner::acceptedStewards() const {
    return int(std::count_if(stewards.begin(), stewards.end(),
                             [](const QJsonObject &s) { return s.value("accepted").toBool(); }));
}

// Prepending keeps the newest entry first; an empty note leaves the member out altogether.
void Owner::log(const QString &actor, const QString &action, const QString &note) {
    QJsonObject entry{{"id", newId("aud")}, {"actor", actor}, {"action", action}, {"at", iso(now())}};
    if (!note.isEmpty()) entry.insert("note", note);
    audit.prepend(entry);
}

// Returns a reference into m_owners, to be used at once and not kept: adding another account can
// move the hash's entries.
Owner &AccountState::owner(const Account &account) {
    auto it = m_owners.find(account.userId);
    if (it == m_owners.end()) {
        Owner o;
        o.userId = account.userId;
        o.createdAt = now();
        // Defaults are given only when the account is made. One loaded from a file keeps the
        // settings it was saved with, and setting() reads a missing number as 0.
        o.settings = QJsonObject{
            {"checkin_interval_days", 30},    {"checkin_grace_days", 14}, {"dispute_window_days", 7},
            {"steward_threshold", 2},         {"ask_enabled", true},      {"journal_feeds_bequora", false},
            {"stewards_see_schedule", false}, {"pronouns", ""},           {"intent_statement", ""},
        };
        it = m_owners.insert(account.userId, o);
    }
    // Copied at each fetch, so a changed name or e-mail shows from the next call on.
    it->name = account.name;
    it->email = account.email;
    refresh(*it);
    return *it;
}

// Unlike owner(), this makes nothing: an unknown id gives nullptr.
Owner *AccountState::ownerById(const QString &userId) {
    auto it = m_owners.find(userId);
    if (it == m_owners.end()) return nullptr;
    refresh(*it);
    return &*it;
}

QList<Owner *> AccountState::allOwners() {
    QList<Owner *> out;
    for (auto it = m_owners.begin(); it != m_owners.end(); ++it) {
        refresh(*it);
        out.append(&*it);
    }
    return out;
}

// The order matters: a waiting period that has ended sets the status to released first, so that
// messages needing a release can go out in the same call. Calling it again is harmless, since
// delivered messages are no longer sealed.
void AccountState::refresh(Owner &o) {
    const QDateTime t = now();
    if (o.status == QLatin1String("active")) {
        const QDateTime last = o.lastCheckin.isValid() ? o.lastCheckin : o.createdAt;
        // With an interval of 30 days and a last check-in on 1 March at noon, the account is
        // overdue just after noon on 31 March. Only "active" is changed, so a waiting period or a
        // release is not overwritten.
        if (last.addDays(o.setting("checkin_interval_days")) < t) o.status = QStringLiteral("checkin_overdue");
    }
    // The period ends at the very moment of disputeEndsAt; without a valid end it stays open.
    if (o.status == QLatin1String("dispute_window") && o.disputeEndsAt.isValid() && o.disputeEndsAt <= t) {
        o.status = QStringLiteral("released");
        o.disputeEndsAt = {};
        o.log(QStringLiteral("Bequora"), QStringLiteral("released"));
        // The later loop looks only at dates and ages, so messages due on release itself go out
        // here. A missing delay_years counts as 0.
        for (QJsonObject &m : o.messages)
            if (m.value("status") == QLatin1String("sealed") &&
                m.value("trigger_type") == QLatin1String("on_release") && m.value("delay_years").toInt() == 0)
                deliver(o, m);
    }
    for (QJsonObject &m : o.messages) {
        if (m.value("status") != QLatin1String("sealed")) continue;
        const bool released = o.status == QLatin1String("released");
        // A message that does not say whether it needs a release is taken to need one, and is held
        // back until then.
        const bool mayGo = released || !m.value("require_release").toBool(true);
        if (!mayGo) continue;
        if (m.value("trigger_type") == QLatin1String("on_date")) {
            // A missing or unreadable date leaves the message sealed.
            const QDate d = QDate::fromString(m.value("release_date").toString(), Qt::ISODate);
            if (d.isValid() && d <= t.date()) deliver(o, m);
        } else if (m.value("trigger_type") == QLatin1String("recipient_age")) {
            const QDate born = QDate::fromString(m.value("recipient_birth_date").toString(), Qt::ISODate);
            // Born on 20 May 2010 with an age of 18, it goes from 20 May 2028 on; a missing age
            // counts as 18. A birthday on 29 February falls on 28 February in a year without that
            // day.
            if (born.isValid() && born.addYears(m.value("recipient_age").toInt(18)) <= t.date()) deliver(o, m);
        }
    }
}

// Changes the message in place, so `m` must be the element of o.messages, not a copy. It does not
// check that the message is still sealed: refresh() does so first, as a second call would add a
// second code.
void AccountState::deliver(Owner &o, QJsonObject &m) {
    m.insert("status", "delivered");
    m.insert("delivered_at", iso(now()));
    const QString code = randomHex(16);
    m.insert("_open_code", code);
    // Ids rather than pointers, so the entry can be saved and does not depend on where the message
    // sits in its list.
    m_openCodes.insert(code, {o.userId, m.value("id").toString()});
    o.log(QStringLiteral("Bequora"), QStringLiteral("message_delivered"));
}

const QJsonObject *AccountState::openedMessage(const QString &code, QString *fromName) {
    const auto it = m_openCodes.constFind(code);
    if (it == m_openCodes.cend()) return nullptr;
    Owner *o = ownerById(it->first);
    if (!o) return nullptr;
    // `fromName` may be null when the caller does not want the name.
    if (fromName) *fromName = o->name;
    return byId(o->messages, it->second);
}

Media &AccountState::storeMedia(const QString &ownerId, const MultipartPart &part, const QString &kind,
                                const QString &host) {
    Media m;
    m.id = newId("med") + randomHex(6);
    m.ownerId = ownerId;
    m.kind = kind;
    // A part sent without a type is kept as plain bytes.
    m.contentType = part.contentType.isEmpty() ? QByteArray("application/octet-stream") : part.contentType;
    m.fileName = part.fileName;
    m.bytes = part.body;
    // The URL is fixed at upload with the host of that moment; it is not made anew when the file
    // is served.
    m.url = QStringLiteral("http://%1/media/files/%2").arg(host, m.id);
    return *m_media.insert(m.id, m);
}

// The pointers lead into m_media, so use them before another upload is added.
QList<const Media *> AccountState::allMedia() const {
    QList<const Media *> out;
    for (const Media &m : m_media) out.append(&m);
    return out;
}

// An upload already held under the same id would be replaced.
void AccountState::restoreMedia(Media media) { m_media.insert(media.id, std::move(media)); }

const Media *AccountState::media(const QString &id) const {
    const auto it = m_media.constFind(id);
    return it == m_media.cend() ? nullptr : &*it;
}

QJsonObject AccountState::toJson() const {
    // In the order of the user ids, so that the same state is always the same text.
    QList<const Owner *> sorted;
    for (const Owner &o : m_owners) sorted.append(&o);
    std::sort(sorted.begin(), sorted.end(), [](const Owner *a, const Owner *b) { return a->userId < b->userId; });
    QJsonArray owners;
    for (const Owner *o : sorted) owners.append(ownerToJson(*o));
    // Needs no sorting of its own: a QJsonObject keeps its keys in order.
    QJsonObject openCodes;
    for (auto it = m_openCodes.begin(); it != m_openCodes.end(); ++it)
        openCodes.insert(it.key(), QJsonObject{{"owner", it->first}, {"message", it->second}});
    return QJsonObject{{"owners", owners}, {"open_codes", openCodes}};
}

// Builds a separate state and returns it only when everything could be read, so a failure leaves
// no half-loaded state behind. An empty object loads as a state without accounts. `error` must not
// be null.
std::optional<AccountState> AccountState::fromJson(const QJsonObject &json, QString *error) {
    AccountState state;
    SavedRecord r(json, QStringLiteral("the account state's"));
    const QList<QJsonObject> owners = r.objects("owners");
    const QHash<QString, QJsonObject> openCodes = r.recordsByKey("open_codes");
    if (!r.ok()) {
        *error = r.error();
        return std::nullopt;
    }
    for (const QJsonObject &saved : owners) {
        std::optional<Owner> o = ownerFromJson(saved, error);
        if (!o) return std::nullopt;
        // Checked before the insert, which would otherwise silently replace the first account's
        // data with the second's.
        if (state.m_owners.contains(o->userId)) {
            *error = QStringLiteral("two accounts' data have the same user id");
            return std::nullopt;
        }
        state.m_owners.insert(o->userId, std::move(*o));
    }
    for (auto it = openCodes.begin(); it != openCodes.end(); ++it) {
        // Only the form is checked, not whether the account exists: openedMessage() gives nullptr
        // for a code whose account is not found.
        SavedRecord code(*it, QStringLiteral("an open code's"));
        const QString owner = code.text("owner");
        const QString message = code.text("message");
        if (!code.ok()) {
            *error = code.error();
            return std::nullopt;
        }
        state.m_openCodes.insert(it.key(), {owner, message});
    }
    return state;
}

// Another account's upload and an unknown id both give nullptr, so the caller cannot tell them
// apart.
const Media *AccountState::ownMedia(const Owner &o, const QString &id) const {
    const Media *m = media(id);
    return m && m->ownerId == o.userId ? m : nullptr;
}

} // namespace standin
