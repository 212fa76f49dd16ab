#pragma once
// Time capsules: what the capsule wizard offers (kinds, release kinds), the lines of a
// capsule being made, and sealing one into the local store.
//
// A sealed capsule keeps all of its contents, and keeps them encrypted: the whole text
// of every message and the bytes of every photo and video go into one AES-256-GCM
// envelope (nonce || ciphertext || tag) under a key of that capsule alone, made when
// it is sealed and kept in the secure store as the person's entry capsuleKeyName(id)
// (named for the account that sealed it, LocalStorage::secretName), never in the local
// store. The envelope's associated data is "capsule|" + the capsule's id, so it opens
// only in its own record. The record's other members (title, description, kinds,
// dates, add window) stay readable, since they describe the capsule rather than what it
// holds.
//
// The stored record ({"id", "title", "description", "type", "release_type",
// "release_date", "add_window_days", "status", "contents", "created_at", "sealed_at"})
// carries in "contents" the object {"cipher": "AES-256-GCM", "key": key name, "file":
// file name}: the envelope's bytes are the capsule's file in the local store
// (LocalStorage::addCapsule; the name is LocalStorage::capsuleFileName(id), and a
// record naming another file opens nothing). Records stored by an older version carry
// {"cipher", "key", "sealed": the envelope as base64url text} instead; the local store
// moves such an envelope into its file when it opens, and openContents reads both.
//
// The envelope's plaintext, as sealed now: the 4 bytes "CAP2", the length of a JSON
// text as 4 bytes (big-endian), that UTF-8 JSON list of the lines, each {"type",
// "title"} and, for a message, "text", for a photo or video "file_name", "mime_type"
// and "size" (its bytes); then the bytes of the photos and videos, each line's "size"
// bytes in the order of the lines. An older version sealed the UTF-8 JSON list alone,
// each photo or video carrying "data" (standard base64) in place of "size"; it is read
// as well.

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
// together, may have: a capsule is sealed in memory and written whole, so it stays of
// a size that is sealed and written in a moment.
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

// Seals `draft`: encrypts the contents (on a worker thread), keeps the capsule's key in
// the secure store, then the envelope in the capsule's file and the record in front of
// the stored capsules (LocalStorage::addCapsule, on the capsule queue). The capsule is
// the account's signed in at the call (StateError when nobody is): its key is that
// person's entry and its record and file go to their folder, also when another person
// signs in (or everybody signs out) before the seal ends. Gives the stored record, its
// members in the stored order. A failure of the secure store or of the local store
// throws, and then nothing of the capsule is kept (its key is removed again). The seal is
// a pending write from its start (LocalStorage::beginWrite): the application that quits
// meanwhile waits for it to end.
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

// The lines of a stored record, opened with `key` (32 bytes), each {"type", "title"}
// and "text" or "file_name", "mime_type" and "data" (standard base64), whichever form
// it was sealed in. For a record whose envelope is in a file, `envelope` holds the
// file's bytes. Throws tss::AuthenticationError for another key or an envelope that
// was changed or moved, FormatError for a record that holds no envelope, names a file
// other than its own, or whose plaintext is not one of the forms above.
QJsonArray openContents(const QByteArray &key, const QJsonObject &record, const QByteArray &envelope = {});
// The same with the capsule's key read from the signed-in person's entries
// (LocalStorage::readSecret) and its file from the local store
// (LocalStorage::readCapsuleFile), opened on a worker thread; StateError when their
// entries hold no key or the file is missing.
QCoro::Task<QJsonArray> openContents(QJsonObject record);

} // namespace capsules
