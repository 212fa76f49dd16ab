#include "core/account_store.h"

#include "core/box_json.h"
#include "core/capsule_files.h"
#include "core/failures.h"
#include "platform/log/log.h"
#include "platform/private_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

using platform::boxstore::Box;
using platform::boxstore::BoxError;
using platform::boxstore::BoxList;
using platform::boxstore::BoxValue;
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

namespace accountstore {

namespace {

constexpr auto kAccountsFolder = "accounts";
constexpr int kFolderNameLength = 32;
constexpr auto kMemoryMediaFolder = "memory-media";
// Where an older version's boxes wait in an account's folder while they are merged.
constexpr auto kStagingFolder = "older";
// Where what an older version wrote while nobody was signed in is set aside.
constexpr auto kSetAsideFolder = "set_aside";

// The adoption box's keys: the folder name of the account that adopted the store
// written before accounts (written before its files move), or "" when the first
// account to open found no such store; true once the boxes moved; true once the
// memories' files moved; the folder names of the accounts that took an older version's
// boxes since.
constexpr auto kOwnerKey = "legacy_store_owner";
constexpr auto kMovedKey = "legacy_store_moved";
constexpr auto kMediaMovedKey = "legacy_media_moved";
constexpr auto kTakersKey = "legacy_takers";

QString key(const char *name) { return QString::fromLatin1(name); }

bool holdsBox(const QString &folder, const QString &name) {
    return QFileInfo::exists(Box::dataFilePath(folder, name)) ||
           QFileInfo::exists(Box::compactionFilePath(folder, name));
}

// The files directly in `folder` (none when it is not a folder of its own: a link is
// never followed).
QStringList filesIn(const QString &folder) {
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink()) return {};
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
}

// Moves every file of `from` into `to` (made user-only), each by one rename, or where
// the two lie on different file systems by a synced copy and then a removal; a name
// that `to` holds already stays in `from`. Gives how many stayed. Both folders are
// synced; `from` is removed once empty.
int moveFilesInto(const QString &from, const QString &to) {
    const QStringList names = filesIn(from);
    if (names.isEmpty()) {
        QDir().rmdir(from);
        return 0;
    }
    if (!platform::makePrivateFolder(to)) throw StateError(QStringLiteral("A folder of the account cannot be made"));
    int stayed = 0;
    for (const QString &name : names) {
        const QString source = QDir(from).filePath(name);
        const QString target = QDir(to).filePath(name);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            ++stayed;
            continue;
        }
        std::error_code failed;
        std::filesystem::rename(std::filesystem::path(source.toStdU16String()),
                                std::filesystem::path(target.toStdU16String()), failed);
        if (!failed) continue;
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly) || !platform::replacePrivateFile(target, in.readAll()))
            throw StateError(QStringLiteral("A file cannot be moved into the account's folder"));
        in.close();
        QFile::remove(source);
    }
    platform::syncFolder(to);
    platform::syncFolder(from);
    if (stayed == 0) QDir().rmdir(from);
    return stayed;
}

// ---- merging an older version's box into the account's

QDateTime writtenAt(const QString &folder, const QString &name) {
    const QFileInfo data(Box::dataFilePath(folder, name));
    const QFileInfo compaction(Box::compactionFilePath(folder, name));
    QDateTime at = data.exists() ? data.lastModified() : QDateTime();
    if (compaction.exists() && (!at.isValid() || compaction.lastModified() > at)) at = compaction.lastModified();
    return at;
}

QByteArray identityOf(const JsonBodyValue &value) {
    const QJsonValue id = value.body()->value(QStringLiteral("id"));
    if (id.isString() && !id.toString().isEmpty()) return "id:" + id.toString().toUtf8();
    return "record:" + value.toJson(); // a record without an id is one with the same text
}

QDateTime createdAt(const JsonBodyValue &value) {
    return QDateTime::fromString(value.body()->value(QStringLiteral("created_at")).toString().trimmed(),
                                 Qt::ISODateWithMs);
}

// The records of `mine` and `theirs` (the older version's), one of each identity: of
// two with the same id, the one from the box written last (`theirsNewer`). In `mine`'s
// order with the others after it; or, for a list kept newest first, all by "created_at",
// newest first (a time that does not read counts as oldest).
JsonBodyList mergedList(const JsonBodyList &mine, const JsonBodyList &theirs, bool theirsNewer, bool newestFirst) {
    QHash<QByteArray, JsonBodyValue> theirById;
    for (const JsonBodyValue &v : theirs.values()) theirById.insert(identityOf(v), v);
    QSet<QByteArray> seen;
    QList<JsonBodyValue> out;
    for (const JsonBodyValue &v : mine.values()) {
        const QByteArray id = identityOf(v);
        if (seen.contains(id)) continue;
        seen.insert(id);
        out << (theirsNewer && theirById.contains(id) ? theirById.value(id) : v);
    }
    for (const JsonBodyValue &v : theirs.values()) {
        const QByteArray id = identityOf(v);
        if (seen.contains(id)) continue;
        seen.insert(id);
        out << v;
    }
    if (newestFirst)
        std::stable_sort(out.begin(), out.end(), [](const JsonBodyValue &a, const JsonBodyValue &b) {
            const QDateTime ta = createdAt(a), tb = createdAt(b);
            return ta.isValid() && (!tb.isValid() || ta > tb);
        });
    JsonBodyList list;
    for (const JsonBodyValue &v : out) list.append(v);
    return list;
}

qint64 counter(const QJsonObject &data, const QString &name) {
    const double d = data.value(name).toDouble(0);
    return std::isfinite(d) ? qint64(d) : 0;
}

// The journalling counters of both: every count added up (the older version's box
// started empty, so its counts are what it added); the last entry's day, the later of
// the two, with its streak; the longest streak the highest.
QJsonObject mergedCounters(const QJsonObject &mine, const QJsonObject &theirs) {
    QJsonObject out = mine;
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
        const QString name = it.key();
        if (name == QLatin1String("total_memories") || name.startsWith(QLatin1String("week_")) ||
            name.startsWith(QLatin1String("entries_")))
            out.insert(name, counter(mine, name) + counter(theirs, name));
        else if (!out.contains(name)) out.insert(name, it.value());
    }
    const QString lastKey = QStringLiteral("last_entry_date");
    const QString theirLast = theirs.value(lastKey).toString();
    const QString myLast = mine.value(lastKey).toString();
    const QString current = QStringLiteral("current_streak");
    if (!theirLast.isEmpty() && theirLast > myLast) {
        out.insert(lastKey, theirLast);
        out.insert(current, counter(theirs, current));
    } else if (theirLast == myLast && !theirLast.isEmpty()) {
        out.insert(current, std::max(counter(mine, current), counter(theirs, current)));
    }
    const QString longest = QStringLiteral("longest_streak");
    out.insert(longest, std::max({counter(mine, longest), counter(theirs, longest), counter(out, current)}));
    return out;
}

// How the records under each key of a person's box are merged.
enum class ListKind { Appended, NewestFirst, Queue };
struct ListKey {
    const char *box;
    const char *key;
    ListKind kind;
};
constexpr ListKey kLists[] = {
    {"memories", "list", ListKind::NewestFirst}, {"capsules", "list", ListKind::NewestFirst},
    {"interviews", "list", ListKind::Appended},  {"connections", "list", ListKind::Appended},
    {"family", "members", ListKind::Appended},   {"family", "vault", ListKind::Appended},
    {"sync_queue", "queue", ListKind::Queue},
};

// Of two numbers, the larger (a count never goes back).
bool isNumber(const BoxValue &v) { return v.kind() == BoxValue::Kind::Integer || v.kind() == BoxValue::Kind::Real; }
double numberOf(const BoxValue &v) { return v.kind() == BoxValue::Kind::Integer ? double(v.toInteger()) : v.toReal(); }

// A setting both boxes hold: see the header (numbers the larger, lists united, any other
// value the one of the box written last).
BoxValue mergedSetting(const BoxValue &mine, const BoxValue &theirs, bool theirsNewer) {
    if (mine == theirs) return mine;
    if (isNumber(mine) && isNumber(theirs)) return numberOf(theirs) > numberOf(mine) ? theirs : mine;
    if (mine.kind() == BoxValue::Kind::List && theirs.kind() == BoxValue::Kind::List) {
        BoxList united = mine.toList();
        for (const BoxValue &item : theirs.toList())
            if (std::find(united.begin(), united.end(), item) == united.end()) united.push_back(item);
        return BoxValue::list(std::move(united));
    }
    return theirsNewer ? theirs : mine;
}

// One value a merge writes into the account's box: `value` under `key`, and what the
// box held there before the merge (`was`; nothing: no such key). A note of the previous
// format kept no such record (`wasNoted` false).
struct Write {
    QString key;
    BoxValue value;
    std::optional<BoxValue> was;
    bool wasNoted = true;
};
using Writes = QList<Write>;

// What merging the box `theirs` kept by an older version into the account's box `mine`
// writes there, key by key (see mergedList, mergedCounters, mergedSetting); `name` is
// the box's name, `theirsNewer` whether theirs was written last. Reads only.
Writes mergedWrites(const Box &theirs, const Box &mine, const QString &name, bool theirsNewer) {
    Writes writes;
    const auto write = [&](const QString &k, const BoxValue &value) { writes.append({k, value, mine.get(k), true}); };
    if (name == QLatin1String("settings")) {
        QStringList keys = theirs.keys();
        keys.sort(); // one order for the note and the writes
        for (const QString &k : std::as_const(keys)) {
            const std::optional<BoxValue> value = theirs.get(k);
            if (!value) continue;
            const std::optional<BoxValue> own = mine.get(k);
            const BoxValue merged = own ? mergedSetting(*own, *value, theirsNewer) : *value;
            if (!own || !(merged == *own)) write(k, merged);
        }
        return writes;
    }
    if (name == QLatin1String("streaks")) {
        const auto data = boxjson::readObject(&theirs, QStringLiteral("data"));
        if (!data) return writes;
        const QJsonObject merged =
            mergedCounters(boxjson::readObject(&mine, QStringLiteral("data")).value_or(QJsonObject()), *data);
        write(QStringLiteral("data"), boxjson::textValue(QJsonDocument(merged)));
        return writes;
    }
    for (const ListKey &list : kLists) {
        if (name != QLatin1String(list.box)) continue;
        const QString k = QString::fromLatin1(list.key);
        if (!theirs.containsKey(k)) continue;
        const JsonBodyList merged =
            mergedList(boxjson::readOrderedList(&mine, k), boxjson::readOrderedList(&theirs, k),
                       theirsNewer && list.kind != ListKind::Queue, list.kind == ListKind::NewestFirst);
        write(k, boxjson::textValue(merged));
    }
    return writes;
}

// Whether the box `name` of `staged` was written after the account's.
bool stagedIsNewer(const QString &staged, const QString &account, const QString &name) {
    return writtenAt(staged, name) > writtenAt(account, name);
}

// The note of a merge of box `name`, in the staging folder: for each key the merge
// writes, the value under "put:<key>" and what the account's box held there before
// under "was:<key>" (or true under "absent:<key>" when it held no such key); then
// "complete" once all are there; then "written" once every value is in the account's
// box. The previous format had neither "was:"/"absent:" entries nor "written".
QString noteName(const QString &name) { return QStringLiteral("merging_") + name; }
constexpr auto kNotePut = "put:";
constexpr auto kNoteWas = "was:";
constexpr auto kNoteAbsent = "absent:";
constexpr auto kNoteComplete = "complete";
constexpr auto kNoteWritten = "written";

struct Note {
    Writes writes;
    bool written = false;
};

// The whole note of box `name`; nothing when there is none or it was cut short.
std::optional<Note> readNote(const QString &staged, const QString &name) {
    if (!holdsBox(staged, noteName(name))) return std::nullopt;
    const std::unique_ptr<Box> note = Box::open(staged, noteName(name));
    if (!note->containsKey(key(kNoteComplete))) return std::nullopt;
    Note out;
    out.written = note->containsKey(key(kNoteWritten));
    QStringList keys = note->keys();
    keys.sort();
    const QString put = key(kNotePut);
    for (const QString &k : std::as_const(keys)) {
        if (!k.startsWith(put)) continue;
        const QString written = k.mid(put.size());
        const std::optional<BoxValue> was = note->get(key(kNoteWas) + written);
        out.writes.append(
            {written, *note->get(k), was, was.has_value() || note->containsKey(key(kNoteAbsent) + written)});
    }
    return out;
}

// Notes `writes` whole, its name on disk before anything is written into the account's
// box (a crash after it finds the note, never a note that is only in the cache).
void makeNote(const QString &staged, const QString &name, const Writes &writes) {
    Box::removeFiles(staged, noteName(name)); // one cut short before
    {
        const std::unique_ptr<Box> note = Box::open(staged, noteName(name));
        for (const Write &w : writes) {
            note->put(key(kNotePut) + w.key, w.value);
            if (w.was) note->put(key(kNoteWas) + w.key, *w.was);
            else note->put(key(kNoteAbsent) + w.key, BoxValue::boolean(true));
        }
        note->put(key(kNoteComplete), BoxValue::boolean(true));
    }
    platform::syncFolder(staged);
}

// What applying `note` writes into the account's box `mine` now: a key that holds the
// noted value was written already; one that still holds what it held before the merge
// (or, in a note of the previous format, whatever it holds: no record says) takes the
// noted value; one written since the note (a failure let the run go on) is merged anew
// from what it holds now and the older version's box, so that neither side's later
// values are lost and nothing is counted twice. Reads only.
Writes dueWrites(const Note &note, const Box &mine, const QString &staged, const QString &name, bool newer) {
    Writes due;
    std::optional<Writes> anew;
    for (const Write &w : note.writes) {
        const std::optional<BoxValue> now = mine.get(w.key);
        if (now == w.value) continue;
        if (!w.wasNoted || now == w.was) {
            due.append(w);
            continue;
        }
        if (!anew) anew = mergedWrites(*Box::open(staged, name), mine, name, newer);
        for (const Write &merged : std::as_const(*anew))
            if (merged.key == w.key) due.append(merged);
    }
    return due;
}

MergeObserver &mergeObserver() {
    static MergeObserver observer;
    return observer;
}

void observe(const QString &box, MergeStep step) {
    if (mergeObserver()) mergeObserver()(box, step);
}

// Merges the box `name` kept by an older version in `staged` into the same box of
// `account`, once whatever the crash and never over what was written after its note
// (see the header), and removes it from `staged`.
void mergeOnce(const QString &staged, const QString &account, const QString &name) {
    std::optional<Note> note = readNote(staged, name);
    if (!note) {
        if (!holdsBox(staged, name)) { // nothing to merge; only a note cut short
            Box::removeFiles(staged, noteName(name));
            return;
        }
        const bool newer = stagedIsNewer(staged, account, name);
        note.emplace();
        note->writes = mergedWrites(*Box::open(staged, name), *Box::open(account, name), name, newer);
        makeNote(staged, name, note->writes);
    }
    observe(name, MergeStep::noted);
    // The older version's box is removed only once the note's values are all written (by
    // the previous format's code too): without it, they are.
    if (!note->written && holdsBox(staged, name)) {
        const bool newer = stagedIsNewer(staged, account, name);
        {
            const std::unique_ptr<Box> mine = Box::open(account, name);
            for (const Write &w : dueWrites(*note, *mine, staged, name, newer)) mine->put(w.key, w.value);
        }
        observe(name, MergeStep::written);
        try {
            Box::open(staged, noteName(name))->put(key(kNoteWritten), BoxValue::boolean(true));
        } catch (const BoxError &e) {
            // A full disk: removing the older version's box below says the same.
            qCWarning(lcApp, "LocalStorage: the merge of \"%s\" cannot be noted as written: %s", qPrintable(name),
                      e.what());
        }
    }
    observe(name, MergeStep::marked);
    Box::removeFiles(staged, name);
    Box::removeFiles(staged, noteName(name));
}

} // namespace

void setMergeObserver(MergeObserver observer) { mergeObserver() = std::move(observer); }

const QStringList &personBoxNames() {
    static const QStringList names{
        QStringLiteral("memories"),   QStringLiteral("connections"), QStringLiteral("settings"),
        QStringLiteral("family"),     QStringLiteral("sync_queue"),  QStringLiteral("streaks"),
        QStringLiteral("interviews"), QStringLiteral("challenges"),  QStringLiteral("capsules")};
    return names;
}

QString folderName(const QString &userId) {
    const QByteArray digest = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(kFolderNameLength));
}

bool isFolderName(const QString &name) {
    if (name.size() != kFolderNameLength) return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

QString folderPath(const QString &boxesFolder, const QString &name) {
    return QDir(boxesFolder).filePath(QLatin1String(kAccountsFolder) + QLatin1Char('/') + name);
}

QString memoryMediaFolder(const QString &folder) { return QDir(folder).filePath(QLatin1String(kMemoryMediaFolder)); }

Adoption::Adoption(Box &box, QString boxesFolder, QString deviceMediaFolder)
    : m_box(box), m_folder(std::move(boxesFolder)), m_deviceMedia(std::move(deviceMediaFolder)) {}

std::optional<QString> Adoption::owner() const {
    const auto noted = m_box.get(key(kOwnerKey));
    if (!noted) return std::nullopt;
    // Never a path that the box's content could choose.
    if (noted->kind() != BoxValue::Kind::Text || (!noted->toText().isEmpty() && !isFolderName(noted->toText())))
        throw FormatError(QStringLiteral("The adoption box does not name an account"));
    return noted->toText();
}

bool Adoption::mayTakeOldSecrets(const QString &name) const {
    if (owner() == name) return true;
    const auto takers = m_box.get(key(kTakersKey));
    if (!takers || takers->kind() != BoxValue::Kind::List) return false;
    const BoxList &list = takers->toList();
    return std::any_of(list.begin(), list.end(),
                       [&](const BoxValue &v) { return v.kind() == BoxValue::Kind::Text && v.toText() == name; });
}

void Adoption::noteTaker(const QString &name) {
    if (mayTakeOldSecrets(name)) return;
    BoxList list;
    if (const auto takers = m_box.get(key(kTakersKey)); takers && takers->kind() == BoxValue::Kind::List)
        list = takers->toList();
    list.push_back(BoxValue::text(name));
    m_box.put(key(kTakersKey), BoxValue::list(std::move(list)));
}

void Adoption::moveLegacyMedia(const QString &into) {
    const int stayed = moveFilesInto(m_deviceMedia, memoryMediaFolder(into));
    if (stayed > 0)
        qCWarning(lcApp,
                  "LocalStorage: %d memory file(s) kept before accounts stay where they were: the account "
                  "holds files of the same name",
                  stayed);
    m_box.put(key(kMediaMovedKey), BoxValue::boolean(true));
}

void Adoption::settle(const std::optional<QString> &adopter) {
    std::optional<QString> noted = owner();
    if (noted) {
        if (noted->isEmpty()) return;
        if (m_box.containsKey(key(kMovedKey))) {
            // A store adopted before the memories' files moved with it.
            if (!m_box.containsKey(key(kMediaMovedKey))) moveLegacyMedia(folderPath(m_folder, *noted));
            return;
        }
    } else {
        if (!adopter) return;
        const bool found = std::any_of(personBoxNames().begin(), personBoxNames().end(),
                                       [&](const QString &name) { return holdsBox(m_folder, name); }) ||
                           QFileInfo::exists(capsulefiles::filesFolder(m_folder));
        noted = found ? *adopter : QString();
        m_box.put(key(kOwnerKey), BoxValue::text(*noted));
        if (noted->isEmpty()) return;
    }
    const QString into = folderPath(m_folder, *noted);
    const QString capsules = capsulefiles::filesFolder(m_folder);
    if (QFileInfo(capsules).isSymLink() || (QFileInfo::exists(capsules) && !QFileInfo(capsules).isDir()))
        throw StateError(QStringLiteral("The capsules' files kept before accounts are not a folder"));
    if (moveFilesInto(capsules, capsulefiles::filesFolder(into)) > 0)
        throw StateError(QStringLiteral("The account's folder holds capsules' files already"));
    for (const QString &name : personBoxNames()) Box::moveFiles(m_folder, into, name);
    m_box.put(key(kMovedKey), BoxValue::boolean(true));
    moveLegacyMedia(into);
    qCInfo(lcApp, "LocalStorage: the store kept before accounts now lies in its account's folder");
}

void Adoption::takeStaged(const QString &name) {
    const QString account = folderPath(m_folder, name);
    const QString staged = QDir(account).filePath(QLatin1String(kStagingFolder));
    if (!QFileInfo(staged).isDir()) return;
    for (const QString &box : personBoxNames()) {
        if (!holdsBox(staged, box) && !holdsBox(staged, noteName(box))) continue;
        try {
            mergeOnce(staged, account, box);
        } catch (const std::exception &e) {
            qCWarning(lcApp, "LocalStorage: an older version's box \"%s\" is merged at a later start: %s",
                      qPrintable(box), e.what());
        }
    }
    QDir().rmdir(staged);
}

void Adoption::takeLaterWrites(const std::optional<QString> &signedIn, bool authReadable) {
    const std::optional<QString> noted = owner();
    if (!noted) return; // nobody adopted yet: the store is the first account's to come
    if (!noted->isEmpty() && !m_box.containsKey(key(kMovedKey))) return; // settle() goes first

    QStringList boxes;
    for (const QString &name : personBoxNames())
        if (holdsBox(m_folder, name)) boxes << name;
    const QString capsules = capsulefiles::filesFolder(m_folder);
    const bool capsuleFiles = !filesIn(capsules).isEmpty();
    const bool mediaFiles = !filesIn(m_deviceMedia).isEmpty();
    if (boxes.isEmpty() && !capsuleFiles && !mediaFiles) return;

    if (!signedIn) {
        if (!authReadable) return; // whose they are is not known on this run
        const QString aside =
            QDir(m_folder).filePath(QLatin1String(kSetAsideFolder) + QLatin1Char('/') +
                                    QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"));
        try {
            for (const QString &name : std::as_const(boxes)) Box::moveFiles(m_folder, aside, name);
            moveFilesInto(capsules, capsulefiles::filesFolder(aside));
            moveFilesInto(m_deviceMedia, memoryMediaFolder(aside));
            qCWarning(lcApp,
                      "LocalStorage: what an older version wrote while nobody was signed in is set aside, shown to "
                      "no one: %s",
                      qPrintable(aside));
        } catch (const std::exception &e) {
            qCWarning(lcApp, "LocalStorage: what an older version wrote stays where it is for now: %s", e.what());
        }
        return;
    }

    // The account may take the old names of the secure store's entries (a capsule's key)
    // from the start of the move on.
    noteTaker(*signedIn);
    const QString account = folderPath(m_folder, *signedIn);
    takeStaged(*signedIn); // a merge left before frees its box's name in the staging folder
    try {
        for (const QString &name : std::as_const(boxes))
            Box::moveFiles(m_folder, QDir(account).filePath(QLatin1String(kStagingFolder)), name);
        if (moveFilesInto(capsules, capsulefiles::filesFolder(account)) > 0)
            qCWarning(lcApp, "LocalStorage: capsule files an older version wrote stay where they are: the account "
                             "holds files of the same name");
        if (moveFilesInto(m_deviceMedia, memoryMediaFolder(account)) > 0)
            qCWarning(lcApp, "LocalStorage: memory files an older version wrote stay where they are: the account "
                             "holds files of the same name");
    } catch (const std::exception &e) {
        qCWarning(lcApp, "LocalStorage: what an older version wrote is taken at a later start: %s", e.what());
    }
    qCInfo(lcApp, "LocalStorage: what an older version wrote is now in the signed-in account's folder");
}

} // namespace accountstore
