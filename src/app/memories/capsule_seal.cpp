/*
 * Seals a draft's texts, photos and videos into one encrypted envelope and opens them again, and
 * supplies the choices, size checks and summaries shown around capsules. Sealing packs the entries
 * into a plaintext, encrypts it under a fresh key, then stores first the key and then the record
 * with the envelope; opening fetches key and envelope, decrypts and unpacks. The two directions
 * must agree on the byte layout, on the key's name and on the associated data, the last two being
 * derived from the capsule's id. Packing, encryption and decryption run on a worker thread, while
 * the coroutines handle storage.
 */
#include "memories/capsule_seal.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "core/worker.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/seal.h"
#include "platform/clock/clock.h"
#include "platform/securestore/secure_store.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUuid>
#include <QtEndian>

#include <algorithm>

using platform::http::JsonBody;
using platform::http::JsonBodyList;

namespace capsules {

namespace {

// Only written into the record. Opening does not read it, so changing this text does not change
// the algorithm used.
constexpr auto kCipher = "AES-256-GCM";
// Counted in QChar units and without the three dots that follow a shortened title.
constexpr int kTitleLength = 40;
constexpr int kNonceSize = 12; // AES-256-GCM's, drawn fresh for every envelope
// The start of a plaintext sealed with the lines' bytes apart (see capsule_seal.h).
constexpr char kLinesMagic[] = "CAP2";
// One less than the size of the array, which also holds a closing zero byte that must not reach
// the plaintext.
constexpr qsizetype kLinesMagicSize = 4;
// The size of the quint32 that packLines writes and unpackLines reads.
constexpr qsizetype kLengthSize = 4;

// Authenticated with the contents but not stored in them: an envelope opens only under the id it
// was sealed with. The bytes must be the same on both sides, "capsule|7" for the id "7", so
// another prefix would make the capsules already sealed unreadable.
QByteArray associatedData(const QString &id) { return tss::utf8Bytes(QStringLiteral("capsule|") + id); }

QString localTimeText() {
    return platform::Clock::instance().now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// The plaintext of `contents`: the lines as JSON, then the photos' and videos' bytes.
QByteArray packLines(const QList<ContentEntry> &contents) {
    // The result is the magic, the length of the JSON, the JSON, then the media bytes end to end.
    // With 120 bytes of JSON and photos of 10 and 20 bytes that makes 4 + 4 + 120 + 30 = 158
    // bytes, the photos starting at 128 and 138.
    QJsonArray lines;
    for (const ContentEntry &entry : contents) {
        QJsonObject line{{QStringLiteral("type"), entry.type}, {QStringLiteral("title"), entry.title}};
        // Whatever is not "text" counts as media. The loop below and mediaBytes make the same
        // test, and the three must stay alike or sizes and bytes no longer match.
        if (entry.type == QLatin1String("text")) {
            line.insert(QStringLiteral("text"), entry.text);
        } else {
            line.insert(QStringLiteral("file_name"), entry.fileName);
            line.insert(QStringLiteral("mime_type"), entry.mimeType);
            // The only record of where one file ends and the next begins, and also the mark by
            // which unpackLines knows a line that has bytes.
            line.insert(QStringLiteral("size"), entry.data.size());
        }
        lines.append(line);
    }
    const QByteArray text = QJsonDocument(lines).toJson(QJsonDocument::Compact);
    QByteArray out;
    out.reserve(kLinesMagicSize + kLengthSize + text.size() + mediaBytes(contents));
    out.append(kLinesMagic, kLinesMagicSize);
    // A fixed byte order makes the envelope readable on any machine: 120 is written as 00 00 00
    // 78.
    const quint32 length = qToBigEndian(quint32(text.size()));
    out.append(reinterpret_cast<const char *>(&length), kLengthSize);
    out.append(text);
    // Must run in the order of the lines above, since no offsets are stored.
    for (const ContentEntry &entry : contents)
        if (entry.type != QLatin1String("text")) out.append(entry.data);
    return out;
}

// The lines of a plaintext, sealed in either form (see capsule_seal.h), each photo or
// video with its bytes as "data".
QJsonArray unpackLines(const QByteArray &plaintext) {
    const auto malformed = [] { return FormatError(QStringLiteral("The capsule's contents are not a list")); };
    // A plaintext without the magic is read as a JSON array as a whole. The two forms cannot be
    // confused, because JSON text for an array never starts with "C".
    if (!plaintext.startsWith(QByteArrayView(kLinesMagic, kLinesMagicSize))) {
        const QJsonDocument doc = QJsonDocument::fromJson(plaintext);
        if (!doc.isArray()) throw malformed();
        return doc.array();
    }
    qsizetype at = kLinesMagicSize;
    // Makes sure the four length bytes exist before they are read, and keeps the subtraction below
    // from going negative.
    if (plaintext.size() < at + kLengthSize) throw malformed();
    // Held in 64 bits so that the largest 32-bit length still compares as a positive number. In
    // the example of 158 bytes, 120 is checked against the 150 that follow the first 8.
    const qint64 length = qFromBigEndian<quint32>(plaintext.constData() + at);
    at += kLengthSize;
    if (length > plaintext.size() - at) throw malformed();
    const QJsonDocument doc = QJsonDocument::fromJson(plaintext.sliced(at, qsizetype(length)));
    if (!doc.isArray()) throw malformed();
    at += qsizetype(length);
    QJsonArray lines;
    for (const QJsonValue &value : doc.array()) {
        QJsonObject line = value.toObject();
        // Taken out of the line and not just read, so that a caller sees "data" and never the
        // packing detail.
        const QJsonValue size = line.take(QStringLiteral("size"));
        // Undefined means the member is absent, as in a text line. A "size" that is present but
        // null gets past this test and is refused below.
        if (!size.isUndefined()) {
            const qint64 bytes = size.toInteger(-1);
            // toInteger gives -1 for a text or a fraction such as 2.5, so these fail together with
            // negative sizes. The last test keeps the cut within the plaintext; a size of 0 is
            // allowed and gives empty data.
            if (!size.isDouble() || bytes < 0 || bytes > plaintext.size() - at) throw malformed();
            line.insert(QStringLiteral("data"), QString::fromLatin1(plaintext.sliced(at, qsizetype(bytes)).toBase64()));
            at += qsizetype(bytes);
        }
        lines.append(line);
    }
    // Every byte has to belong to a line. In the example the position ends at 128 + 10 + 20 = 158,
    // the full size; anything left over means that the lines and the bytes do not belong together.
    if (at != plaintext.size()) throw malformed();
    return lines;
}

} // namespace

// Built at the first call and kept until the program ends, so the reference may be held. The ids
// are compared with the "type" of stored records: renaming one makes existing capsules show the
// bare id in capsuleSummary.
const QList<Choice> &capsuleKinds() {
    static const QList<Choice> kinds{
        {QStringLiteral("personal"), QStringLiteral("Personal"), QStringLiteral("Letter to your future self"),
         QStringLiteral("person")},
        {QStringLiteral("family"), QStringLiteral("Family"), QStringLiteral("Group capsule sealed for years"),
         QStringLiteral("family_restroom")},
        {QStringLiteral("bequora"), QStringLiteral("Bequora"), QStringLiteral("Released after your passing"),
         QStringLiteral("volunteer_activism")},
        {QStringLiteral("milestone"), QStringLiteral("Milestone"), QStringLiteral("Triggered by life events"),
         QStringLiteral("flag")},
        {QStringLiteral("community"), QStringLiteral("Community"), QStringLiteral("Team/group reunion capsule"),
         QStringLiteral("groups")},
    };
    return kinds;
}

// The ids are matched against the "release_type" of stored records. One that is no longer listed
// has no label, and capsuleSummary then leaves that half out.
const QList<Choice> &releaseKinds() {
    static const QList<Choice> kinds{
        {QStringLiteral("temporal"), QStringLiteral("Date & Time"), QStringLiteral("Opens on a specific date"),
         QStringLiteral("timer")},
        {QStringLiteral("event"), QStringLiteral("Life Event"), QStringLiteral("Opens when milestone occurs"),
         QStringLiteral("celebration")},
        {QStringLiteral("mortality"), QStringLiteral("Bequora Release"), QStringLiteral("Opens after passing"),
         QStringLiteral("volunteer_activism")},
        {QStringLiteral("consensus"), QStringLiteral("Group Vote"), QStringLiteral("N-of-M recipients approve"),
         QStringLiteral("how_to_vote")},
    };
    return kinds;
}

// An unknown id gives an empty text and not an error; capsuleSummary relies on this to choose its
// fallback.
QString labelOf(const QList<Choice> &choices, const QString &id) {
    for (const Choice &choice : choices)
        if (choice.id == id) return choice.label;
    return {};
}

ContentEntry messageEntry(const QString &message) {
    ContentEntry entry;
    entry.type = QStringLiteral("text");
    // A message of exactly 40 is its own title; one of 41 becomes its first 40 and "...". Only the
    // title is shortened, the text below stays whole.
    entry.title = message.size() > kTitleLength ? message.left(kTitleLength) + QStringLiteral("...") : message;
    entry.text = message;
    return entry;
}

// `type` must not be "text": packLines and mediaBytes would then pass over the bytes, and the file
// would be missing from the capsule.
ContentEntry mediaEntry(const QString &type, const QString &fileName, const QString &mimeType, QByteArray data) {
    ContentEntry entry;
    entry.type = type;
    entry.title = fileName;
    entry.fileName = fileName;
    entry.mimeType = mimeType;
    entry.data = std::move(data);
    return entry;
}

// Serves both the limit in refusalOf and the space reserved in packLines, so it has to count just
// the bytes that packLines appends.
qint64 mediaBytes(const QList<ContentEntry> &contents) {
    qint64 total = 0;
    for (const ContentEntry &entry : contents)
        if (entry.type != QLatin1String("text")) total += entry.data.size();
    return total;
}

// An empty result means that the file may be added. `contents` must not hold the file yet, or its
// size would count twice. Both limits are inclusive: a file of exactly kMaxFileBytes passes the
// first check.
QString refusalOf(const QString &fileName, qint64 size, const QList<ContentEntry> &contents) {
    // Rounds up, so that a file just over a limit is not reported with the limit's own number:
    // 10485761 bytes, one more than 10 MB, give 11.
    auto megabytes = [](qint64 bytes) { return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024)); };
    const QString name = QStringLiteral("\u201c") + fileName + QStringLiteral("\u201d");
    if (size > kMaxFileBytes)
        return name + QStringLiteral(" is too large for a capsule (") + megabytes(size) +
               QStringLiteral(" MB). A photo or video may have up to ") + megabytes(kMaxFileBytes) +
               QStringLiteral(" MB.");
    const qint64 held = mediaBytes(contents);
    if (held + size > kMaxMediaBytes)
        return name +
               QStringLiteral(" does not fit in this capsule. The photos and videos of a capsule may have up "
                              "to ") +
               megabytes(kMaxMediaBytes) + QStringLiteral(" MB together; ") + megabytes(held) +
               QStringLiteral(" MB are in it already.");
    return {};
}

QCoro::Task<QList<Capsule>> storedCapsules() {
    // On the capsule queue: only the few members a row shows reach the calling thread.
    std::function<QList<Capsule>(JsonBodyList)> describe = [](const JsonBodyList &records) {
        QList<Capsule> out;
        out.reserve(records.size());
        for (const platform::http::JsonBodyValue &value : records.values()) {
            // The members a row shows, without the sealed contents.
            QJsonObject record;
            for (const char *key : {"id", "title", "type", "release_type", "release_date", "created_at"})
                record.insert(QLatin1String(key), value.body()->value(QLatin1String(key)));
            auto text = [&](const char *key) { return textOf(record, QLatin1String(key)); };
            Capsule capsule;
            capsule.id = text("id");
            capsule.title = text("title");
            capsule.kind = text("type");
            capsule.releaseKind = text("release_type");
            // A text that is no date gives an invalid QDateTime and no error; capsuleSummary then
            // names the kind of release instead of a date.
            capsule.opensAt = QDateTime::fromString(text("release_date"), Qt::ISODateWithMs);
            capsule.createdAt = QDateTime::fromString(text("created_at"), Qt::ISODateWithMs);
            out << capsule;
        }
        // Newest first, with equal times left in stored order. Two invalid times compare as equal
        // in both directions, which the sort needs for a consistent order.
        std::stable_sort(out.begin(), out.end(), [](const Capsule &a, const Capsule &b) {
            // An unreadable time counts as oldest.
            return a.createdAt.isValid() && (!b.createdAt.isValid() || a.createdAt > b.createdAt);
        });
        return out;
    };
    QCoro::Task<QList<Capsule>> reading = LocalStorage::readCapsules<QList<Capsule>>(std::move(describe));
    co_return co_await reading;
}

// Joins two halves, either of which may be missing, and writes the dot only between two that
// exist. Kind "family" opening on 2031-03-05 gives "Family · Opens Mar 5, 2031".
QString capsuleSummary(const Capsule &capsule) {
    QString kind = labelOf(capsuleKinds(), capsule.kind);
    // A kind that is not in the list is shown by its stored id rather than hidden.
    if (kind.isEmpty()) kind = capsule.kind;
    QString opens;
    if (capsule.opensAt.isValid()) {
        // The app's one date form, as the wizard shows the date ("Mar 5, 2031").
        opens = QStringLiteral("Opens ") + friendlyDate(capsule.opensAt.date().toString(Qt::ISODate));
    } else {
        opens = labelOf(releaseKinds(), capsule.releaseKind);
    }
    if (opens.isEmpty()) return kind;
    if (kind.isEmpty()) return opens;
    return kind + QStringLiteral(" \u00b7 ") + opens;
}

// Opening derives this name from the id again and does not read the "key" member of the record, so
// a changed prefix would cut stored capsules off from their keys.
QString capsuleKeyName(const QString &id) { return QStringLiteral("capsule_key.") + id; }

QCoro::Task<JsonBody> seal(Draft draft) {
    // Lives in the coroutine until it ends, and so spans every co_await below.
    const LocalStorage::PendingWrite pending = LocalStorage::beginWrite();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString keyName = capsuleKeyName(id);
    // The capsule is the person's who seals it: its key's entry is named for them now.
    const std::optional<QString> account = LocalStorage::account();
    // Worked out before the first co_await, like the account: after a suspension somebody else may
    // be signed in. The same entry name is used again to remove the key if storing fails.
    const QString keyEntry = LocalStorage::secretName(keyName);
    // 32 bytes are the 256 bits that AES-256 takes. Each capsule gets a key of its own, so losing
    // one key closes one capsule only.
    const QByteArray key = tss::randomBytes(32);

    // Packing and encrypting photos and videos takes a while: not on the UI thread.
    QCoro::Task<QByteArray> encrypting = onWorkerThread<QByteArray>([contents = draft.contents, key, id] {
        return tss::aeadEncryptBytes(key, tss::randomBytes(kNonceSize), packLines(contents), associatedData(id));
    });
    // The task already has its own copy of the contents. Clearing the draft gives up this
    // coroutine's hold on the media, which would otherwise last until the capsule is stored.
    draft.contents.clear();
    QByteArray envelope = co_await encrypting;

    JsonBody record;
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("title"), draft.title);
    record.insert(QStringLiteral("description"), draft.description);
    record.insert(QStringLiteral("type"), draft.type);
    record.insert(QStringLiteral("release_type"), draft.releaseType);
    // The start of the chosen day in local time, without a zone: 2031-03-05 is stored as
    // "2031-03-05T00:00:00.000". Without a date the member is present and null.
    record.insert(
        QStringLiteral("release_date"),
        draft.releaseDate
            ? QJsonValue(
                  draft.releaseDate->startOfDay(Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))
            : QJsonValue(QJsonValue::Null));
    record.insert(QStringLiteral("add_window_days"), draft.addWindowDays);
    record.insert(QStringLiteral("status"), QStringLiteral("sealed"));
    // Holds only the names of the key's entry and of the envelope's file. The file name must be
    // the one derived from the id, as openContents compares the two.
    record.insert(QStringLiteral("contents"), JsonBody{{QStringLiteral("cipher"), QLatin1String(kCipher)},
                                                       {QStringLiteral("key"), keyName},
                                                       {QStringLiteral("file"), LocalStorage::capsuleFileName(id)}});
    record.insert(QStringLiteral("created_at"), localTimeText());
    record.insert(QStringLiteral("sealed_at"), localTimeText());

    // The key is kept before the record, so that no stored capsule lacks its key.
    const std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    // Base64 turns the binary key into text for the store; openContents reverses it.
    QString keyText = QString::fromLatin1(key.toBase64());
    QString writeName = keyEntry;
    co_await store->write(std::move(writeName), std::move(keyText));
    // C++ does not allow co_await inside a catch handler, so the failure is kept here and the key
    // is removed after the handler has ended.
    std::exception_ptr failed;
    try {
        // Into the sealer's own folder, also when another person signed in meanwhile.
        JsonBody stored = record;
        std::optional<QString> sealer = account;
        // Takes a copy of the record, because the original is returned to the caller at the end.
        co_await LocalStorage::addCapsule(std::move(stored), std::move(envelope), std::move(sealer));
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        try {
            QString removeName = keyEntry;
            co_await store->remove(std::move(removeName));
        } catch (const std::exception &) {
            // A key without a record opens nothing; the store's failure is the one told.
        }
        // The caller gets the failure of storing the capsule, also when removing the key failed as
        // well.
        std::rethrow_exception(failed);
    }
    co_return record;
}

QJsonArray openContents(const QByteArray &key, const QJsonObject &record, const QByteArray &envelope) {
    const QString id = record.value(QStringLiteral("id")).toString();
    const QJsonObject contents = record.value(QStringLiteral("contents")).toObject();
    const QJsonValue sealed = contents.value(QStringLiteral("sealed"));
    const QJsonValue file = contents.value(QStringLiteral("file"));
    QByteArray plaintext;
    // Contents kept as text inside the record come first; `envelope` is then ignored and may be
    // empty.
    if (sealed.isString()) {
        plaintext = tss::aeadDecrypt(key, sealed.toString(), associatedData(id));
    } else if (file.isString()) {
        // Ties the record to its own envelope by name, before any decryption is tried.
        if (file.toString() != LocalStorage::capsuleFileName(id))
            throw FormatError(QStringLiteral("The capsule names contents that are not its own"));
        plaintext = tss::aeadDecryptBytes(key, envelope, associatedData(id));
    } else {
        // A record with neither form is an error, so that it is not mistaken for an empty capsule.
        throw FormatError(QStringLiteral("The capsule holds no sealed contents"));
    }
    return unpackLines(plaintext);
}

QCoro::Task<QJsonArray> openContents(QJsonObject record) {
    const QString id = record.value(QStringLiteral("id")).toString();
    QString keyName = capsuleKeyName(id);
    const std::optional<QString> keyText = co_await LocalStorage::readSecret(std::move(keyName));
    // Nothing can be decrypted without the key, so this ends before the envelope is read.
    if (!keyText) throw StateError(QStringLiteral("The capsule's key is not in the secure store"));
    const QByteArray key = QByteArray::fromBase64(keyText->toLatin1());
    QByteArray envelope;
    // Only records that name a file need one read; for the others the envelope stays empty.
    if (record.value(QStringLiteral("contents")).toObject().value(QStringLiteral("file")).isString()) {
        QCoro::Task<QByteArray> reading = LocalStorage::readCapsuleFile(id);
        envelope = co_await reading;
    }
    // The lambda owns the key, the record and the envelope, so nothing in it refers back to this
    // coroutine. Its call with three arguments picks the plain overload above, which decrypts and
    // unpacks on the worker thread.
    QCoro::Task<QJsonArray> opening =
        onWorkerThread<QJsonArray>([key, record = std::move(record), envelope = std::move(envelope)] {
            return openContents(key, record, envelope);
        });
    co_return co_await opening;
}

} // namespace capsules
