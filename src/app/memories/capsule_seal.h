#pragma once
// Time capsules: what the capsule wizard offers (kinds, release kinds), the lines of a
// capsule being made, and sealing one into the local store.
//
// A sealed capsule keeps all of its contents, and keeps them encrypted: the whole text
// of every message and the bytes of every photo and video go into one AES-256-GCM
// envelope under a key of that capsule alone, made when it is sealed and kept in the
// secure store (under capsuleKeyName(id)), never in the local store. The envelope's
// associated data is "capsule|" + the capsule's id, so it opens only in its own record.
// The record's other members (title, description, kinds, dates, add window) stay
// readable, since they describe the capsule rather than what it holds.
//
// The stored record ({"id", "title", "description", "type", "release_type",
// "release_date", "add_window_days", "status", "contents", "created_at", "sealed_at"})
// carries in "contents" the object {"cipher": "AES-256-GCM", "key": key name,
// "sealed": envelope}; the envelope's plaintext is the UTF-8 JSON list of the lines,
// each {"type", "title"} and, for a message, "text", for a photo or video "file_name",
// "mime_type" and "data" (standard base64).

#include "memories/records.h"
#include "platform/http/json_body.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace capsules {

// A choice of the wizard: id (stored), label, description, icon name.
struct Choice {
    QString id;
    QString label;
    QString description;
    QString icon;
};
// "personal" (the default), "family", "bequora", "milestone", "community".
const QList<Choice> &capsuleKinds();
// "temporal" (the default), "event", "mortality", "consensus".
const QList<Choice> &releaseKinds();
// The label of `id` among `choices`; empty when it is none of them.
QString labelOf(const QList<Choice> &choices, const QString &id);

// One line of the capsule being made.
struct ContentEntry {
    QString type;  // "text", "photo" or "video"
    QString title; // a message's first 40 characters (+ "..."), a file's name
    QString text;  // a message's whole text
    QString fileName;
    QString mimeType;
    QByteArray data; // a photo's or video's bytes
};

// A message as a line: titled with its first 40 characters, followed by "..." when it
// is longer (UTF-16 code units, as typed; blanks count).
ContentEntry messageEntry(const QString &message);
// The most bytes one photo or video, and all of a capsule's photos and videos
// together, may have: a capsule is kept whole in the local store and written at each
// seal, so it stays of a size that is written in a moment.
constexpr qint64 kMaxFileBytes = 25LL * 1024 * 1024;
constexpr qint64 kMaxMediaBytes = 50LL * 1024 * 1024;
// The bytes of the photos and videos among `contents`.
qint64 mediaBytes(const QList<ContentEntry> &contents);
// Why a file of `size` bytes named `fileName` cannot join `contents`, or empty when it
// can: "“clip.mp4” is too large for a capsule (80 MB). A photo or video may have up
// to 25 MB." / "... The photos and videos of a capsule may have up to 50 MB
// together; 40 MB are in it already."
QString refusalOf(const QString &fileName, qint64 size, const QList<ContentEntry> &contents);
// A picked photo or video as a line titled with its file name.
ContentEntry mediaEntry(const QString &type, const QString &fileName, const QString &mimeType, QByteArray data);

// What the wizard holds when the person seals.
struct Draft {
    QString title;
    QString description;
    QString type = QStringLiteral("personal");
    QString releaseType = QStringLiteral("temporal");
    std::optional<QDate> releaseDate;
    int addWindowDays = 7;
    QList<ContentEntry> contents;
};

// The secure-store key of capsule `id`'s key.
QString capsuleKeyName(const QString &id);

// Seals `draft`: makes the capsule's key and keeps it in the secure store, encrypts the
// contents (on a worker thread) and puts the record in front of the stored capsules
// (LocalStorage::addCapsule, which writes the list on the capsule queue). Gives the
// stored record, its members in the stored order. A failure of the secure store or of
// the local store throws, and then nothing of the capsule is kept (its key is removed
// again).
QCoro::Task<platform::http::JsonBody> seal(Draft draft);

// The capsules stored on this device, newest first (by "created_at"; those without a
// readable time last; equal times in the stored order), read and described on the
// capsule queue (LocalStorage::readCapsules): the stored list, sealed contents and all,
// is never parsed on the calling thread. Throws when the stored list cannot be read.
QCoro::Task<QList<Capsule>> storedCapsules();
// A row's line under the title: the kind's label, then when it opens ("Personal ·
// Opens 5/3/2031"; without a date the release kind's label: "Family · Group Vote",
// "Personal · Date & Time").
QString capsuleSummary(const Capsule &capsule);

// The lines of a stored record, opened with `key` (32 bytes). Throws
// tss::AuthenticationError for another key or a record whose envelope was changed or
// moved, FormatError for a record that holds no envelope.
QJsonArray openContents(const QByteArray &key, const QJsonObject &record);
// The same with the capsule's key read from the secure store; StateError when it holds
// none.
QCoro::Task<QJsonArray> openContents(QJsonObject record);

} // namespace capsules
