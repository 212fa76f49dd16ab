#pragma once
// The stand-in's story data, per account: each account's own bequora
// (settings, status, stewards, messages, interviews, stories, journal, reflections,
// audit) and the files uploaded by any account. It lives as long as the routes that
// share it (one AccountState per StandInService), and can be saved as JSON and made
// again from it (toJson, fromJson): every account's bequora and the codes of opened
// messages. The uploaded files are kept apart, each a file of its own (allMedia,
// restoreMedia; state_folder.h).
//
// Time is applied lazily: whenever an account's data is fetched through owner(),
// ownerById() or allOwners(), refresh() first moves it on by what time has done (an
// overdue check-in, the end of a waiting period, messages whose date has come), so
// every route sees the status a real service would report at that moment.

#include "http_message.h"
#include "stand_in_service.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

namespace standin {

// An uploaded file, served back at `url` without a token.
struct Media {
    QString id;
    QString ownerId;
    QString kind; // "image", "video" or "audio"
    QByteArray contentType;
    QString fileName;
    QByteArray bytes;
    QString url;
};

// One account's bequora. Records are JSON objects as the routes answer them; members
// whose key starts with "_" are private bookkeeping, never sent (see publicView()).
// What one area saves and another shows lives here: the life-in-order routes make the
// timeline, coverage and reconciliation from the stories, the imports and the years
// and places given for media, so that every screen tells the same story. Every member
// is saved state (AccountState::toJson): a new one is written and read there too.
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
    QList<QJsonObject> audit;                         // newest first
    QList<QJsonObject> imports;                       // newest first
    QHash<QString, QList<QJsonObject>> importRecords; // import id → the records taken from it
    // Media id → {"year", "place"}: when and where the person said a photo or video is
    // from; a reflection saved on it takes them.
    QHash<QString, QJsonObject> mediaWhenWhere;
    // Timeline events the person marked simply wrong: no longer used on the timeline.
    QSet<QString> supersededEvents;

    int setting(const char *key) const { return settings.value(QLatin1String(key)).toInt(); }
    int threshold() const;
    int acceptedStewards() const;
    bool isProtected() const { return acceptedStewards() >= threshold(); }
    // Adds an audit entry (newest first).
    void log(const QString &actor, const QString &action, const QString &note = {});
};

class AccountState {
public:
    // The account's own bequora, made with the default settings on first use; its
    // name and e-mail follow the account's.
    Owner &owner(const Account &account);
    Owner *ownerById(const QString &userId);
    QList<Owner *> allOwners();

    // Applies what time has done: an overdue check-in, the end of a waiting period,
    // messages whose date has come.
    void refresh(Owner &o);
    // Marks a sealed message delivered and gives it an "open_url" code.
    void deliver(Owner &o, QJsonObject &message);
    // The released message behind an "open_url" code; `fromName` gets its owner's name.
    const QJsonObject *openedMessage(const QString &code, QString *fromName);

    // Keeps an uploaded part; its URL is on `host` (the stand-in's own authority).
    Media &storeMedia(const QString &ownerId, const MultipartPart &part, const QString &kind, const QString &host);
    const Media *media(const QString &id) const;
    // The owner's own upload with that id, or nullptr.
    const Media *ownMedia(const Owner &o, const QString &id) const;

    // Every upload, in no order, and their number: uploads are only ever added, and
    // never change once made.
    QList<const Media *> allMedia() const;
    qsizetype mediaCount() const { return m_media.size(); }
    // Adds an upload kept from an earlier run, under its own id and URL.
    void restoreMedia(Media media);

    // Every account's bequora and the open codes, as saved state; uploaded files are
    // left out.
    QJsonObject toJson() const;
    // The state that toJson() saved; nothing, with the reason (naming the member, never
    // quoting a value), when `json` is not of that form.
    static std::optional<AccountState> fromJson(const QJsonObject &json, QString *error);

private:
    QHash<QString, Owner> m_owners;
    QHash<QString, Media> m_media;
    QHash<QString, QPair<QString, QString>> m_openCodes; // code → (owner, message id)
};

} // namespace standin
