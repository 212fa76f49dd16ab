#include "account_state.h"

#include "routes/route_helpers.h"

#include <QDate>

#include <algorithm>

namespace standin {

int Owner::threshold() const { return std::max(2, setting("steward_threshold")); }

int Owner::acceptedStewards() const {
    return int(std::count_if(stewards.begin(), stewards.end(),
                             [](const QJsonObject &s) { return s.value("accepted").toBool(); }));
}

void Owner::log(const QString &actor, const QString &action, const QString &note) {
    QJsonObject entry{{"id", newId("aud")}, {"actor", actor}, {"action", action}, {"at", iso(now())}};
    if (!note.isEmpty()) entry.insert("note", note);
    audit.prepend(entry);
}

Owner &AccountState::owner(const Account &account) {
    auto it = m_owners.find(account.userId);
    if (it == m_owners.end()) {
        Owner o;
        o.userId = account.userId;
        o.createdAt = now();
        o.settings = QJsonObject{
            {"checkin_interval_days", 30},    {"checkin_grace_days", 14}, {"dispute_window_days", 7},
            {"steward_threshold", 2},         {"ask_enabled", true},      {"journal_feeds_bequora", false},
            {"stewards_see_schedule", false}, {"pronouns", ""},           {"intent_statement", ""},
        };
        it = m_owners.insert(account.userId, o);
    }
    it->name = account.name;
    it->email = account.email;
    refresh(*it);
    return *it;
}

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

void AccountState::refresh(Owner &o) {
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
            if (m.value("status") == QLatin1String("sealed") &&
                m.value("trigger_type") == QLatin1String("on_release") && m.value("delay_years").toInt() == 0)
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

void AccountState::deliver(Owner &o, QJsonObject &m) {
    m.insert("status", "delivered");
    m.insert("delivered_at", iso(now()));
    const QString code = randomHex(16);
    m.insert("_open_code", code);
    m_openCodes.insert(code, {o.userId, m.value("id").toString()});
    o.log(QStringLiteral("Bequora"), QStringLiteral("message_delivered"));
}

const QJsonObject *AccountState::openedMessage(const QString &code, QString *fromName) {
    const auto it = m_openCodes.constFind(code);
    if (it == m_openCodes.cend()) return nullptr;
    Owner *o = ownerById(it->first);
    if (!o) return nullptr;
    if (fromName) *fromName = o->name;
    return byId(o->messages, it->second);
}

Media &AccountState::storeMedia(const QString &ownerId, const MultipartPart &part, const QString &kind,
                                const QString &host) {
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

const Media *AccountState::media(const QString &id) const {
    const auto it = m_media.constFind(id);
    return it == m_media.cend() ? nullptr : &*it;
}

const Media *AccountState::ownMedia(const Owner &o, const QString &id) const {
    const Media *m = media(id);
    return m && m->ownerId == o.userId ? m : nullptr;
}

} // namespace standin
