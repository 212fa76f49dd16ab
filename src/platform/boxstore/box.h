#pragma once
// A named box: a key-value store kept as an append-only file of frames (see
// box_format.h), opened once and read whole into memory.
//
// Files of a box named N in its folder (N in lower case):
//   N.box   the data file (frames from the first byte to the last, no header)
//   N.lock  locked (exclusively, without waiting) for as long as the box is open
//   N.boxc  the compaction file: the new data while a compaction writes it
//
// Files and folders the store creates are readable by the user alone (0600 files,
// 0700 folders), whatever the umask.
//
// Every put and delete appends one frame and syncs it to disk (fdatasync) before it
// returns. On open, a torn or damaged frame ends the reading and is cut off with
// everything after it. A torn last frame (the file ends before the length its header
// gives: an append cut short by a crash) has nothing after it and is simply cut; the
// bytes cut after a damaged whole frame are first kept beside the box as
// `N.box.damaged-<UTC time>` (0600), since intact frames may follow the damage (the
// three newest such copies of a box are kept, older ones removed). An
// encrypted box in which no frame checks under the key given is never cut: the open
// fails with WrongKey and the file stays byte for byte as it was, for the right key
// to open later. After a write, the live frames are copied to the compaction file,
// which then replaces the data file (rename, then a sync of the folder), when either
//  - the bytes superseded (every frame of the data file that no live entry reads: older
//    values, deletes) are more than the bytes of the live frames and more than 64 KiB
//    (so that a box of a few small values is not rewritten at every other write), or
//  - more than 60 entries are superseded and they are more than 0.15 of the live ones.
// So a box whose values are large and rewritten whole (a list kept under one key)
// stays below about twice its live size plus 64 KiB, whatever the number of writes.
//
// That compaction runs on a thread of its own, so that the write that triggers it
// does not wait for a whole file to be written and synced, and every write syncs one
// file, once, also while the compaction switches files:
//   1. it copies the live frames of the data file as it was when the compaction
//      started into N.boxc, and syncs the folder (N.boxc's name is on disk from then
//      on), then copies the frames written meanwhile, while writes go on to N.box;
//   2. holding the writes back for a moment, it copies the few frames written since
//      and switches: from then on writes go to N.boxc alone. The first of them is
//      preceded by a marker frame (the delete of a key that no entry can have, see
//      format::kSwitchMarkerKey), which says that N.boxc holds the whole box;
//   3. it syncs N.boxc, renames it over N.box and syncs the folder;
//   4. the next write of the owning thread takes N.boxc's file as the data file.
// A write that returned is in the file an open reads in every crash case: before the
// switch in N.box (the open removes an N.boxc without a marker beside it); after it,
// in N.boxc, synced together with the marker and every frame before the marker, so
// that the open, finding N.boxc with a marker that intact frames lead to, takes N.boxc
// in place of N.box; after the rename, N.boxc's file is N.box. compact() does the same
// on the calling thread.
//
// All calls are synchronous and come from one thread at a time: the thread that
// opened the box, or a thread it handed the box over to (the hand-over ordered by a
// lock, as a job queue's is), after which the first makes no call of its own; the box
// is deleted (closed) only once no other thread uses it. The compaction's thread
// touches only the files and the few members it shares under a lock.

#include "platform/boxstore/box_format.h"
#include "platform/boxstore/box_value.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::boxstore {

class Box {
public:
    // Opens (creating when missing) the box `name` in `folder`; with `key` (exactly 32
    // bytes) the box's values are encrypted. Throws BoxError: Locked when the box is
    // already open, InvalidKey, WrongKey when no frame of an encrypted box checks under
    // `key` (the file is left untouched), Corrupt when a frame that passed its checksum
    // does not decode (unknown key or value type, bad padding), Io.
    static std::unique_ptr<Box> open(const QString &folder, const QString &name,
                                     std::optional<QByteArray> key = std::nullopt);
    ~Box(); // releases the lock
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    const QString &name() const { return m_name; }
    bool isEncrypted() const { return m_cipher != nullptr; }

    bool containsKey(const QString &key) const;
    std::optional<BoxValue> get(const QString &key) const;
    BoxValue get(const QString &key, const BoxValue &defaultValue) const;
    QStringList keys() const; // text keys, in no particular order
    int length() const { return int(m_entries.size()); }
    int supersededCount() const { return m_superseded; }
    // The bytes of the data file that no live entry reads, and those it does; while a
    // compaction runs, as they were before it (waitForCompaction() gives its result).
    qint64 supersededBytes() const { return m_size - m_liveBytes; }
    qint64 liveBytes() const { return m_liveBytes; }

    // Append a frame; the value is on disk when they return. Throw BoxError (nothing
    // in memory changes when the write fails).
    void put(const QString &key, const BoxValue &value);
    void remove(const QString &key);
    // Rewrites the data file with the live entries' frames only, now (after waiting
    // for a compaction running in the background).
    void compact();
    // Whether a compaction runs in the background (its result is taken by the next write).
    bool isCompacting() const { return m_compaction != nullptr; }
    // Waits for a compaction running in the background and takes its result, so that
    // supersededCount() and the files show it. Does nothing when none runs.
    void waitForCompaction();

    // The steps of a compaction, for tests that look at the files between them; the
    // observer runs on the compaction's thread while writes are held back.
    enum class CompactionStep { copied, switched, synced, renamed, finished };
    using CompactionObserver = std::function<void(const Box &box, CompactionStep step)>;
    static void setCompactionObserver(CompactionObserver observer);

    // Moves every file of the box `name` (its data, compaction and lock files and the
    // damaged copies beside it) from `from` into `to`, a folder on the same file system
    // (created user-only when missing), each by one rename, the lock file last; the box's
    // lock is held meanwhile, so an open box is never moved (Locked). A file that is no
    // longer in `from` is skipped, so that a move cut short is finished by calling it
    // again. Both folders are synced before it returns, and `from` also before the first
    // rename, so that what was written in `from` before the call (a note that the move
    // is under way) is on disk before any file leaves. Throws BoxError: InvalidName,
    // Locked, Io when a folder cannot be made or a name in `to` is taken (that file and
    // those after it stay where they are).
    static void moveFiles(const QString &from, const QString &to, const QString &name);
    // Removes every file of the box `name` in `folder` (its data and compaction files and
    // the damaged copies beside it, then its lock file), holding its lock meanwhile, so
    // that an open box is never removed (Locked); then syncs the folder. Nothing when the
    // box has no file there. Throws BoxError: InvalidName, Locked, Io when a file stays.
    static void removeFiles(const QString &folder, const QString &name);

    QString dataFilePath() const { return dataFilePath(m_folder, m_name); }
    static QString dataFilePath(const QString &folder, const QString &name);
    static QString lockFilePath(const QString &folder, const QString &name);
    static QString compactionFilePath(const QString &folder, const QString &name);

    // Compaction thresholds.
    static constexpr qint64 kCompactionMinBytes = 64 * 1024; // superseded bytes: more than this
                                                             // and more than the live bytes; or
    static constexpr int kCompactionMinSuperseded = 60;      // superseded entries: more than this many
    static constexpr double kCompactionRatio = 0.15;         // and more than this share of live entries

private:
    struct Entry {
        BoxValue value;
        qint64 offset = 0;
        qint64 length = 0;
    };
    struct Lock;
    struct Compaction;

    Box(QString folder, QString name, std::unique_ptr<BoxCipher> cipher, std::unique_ptr<Lock> lock);
    bool openDataFile();
    void load();
    bool writtenUnderAnotherKey(QByteArrayView data) const;
    void append(const QByteArray &keyBytes, const QByteArray &frame, std::optional<BoxValue> value);
    void maybeCompact();
    void syncData();
    void startCompaction(bool inBackground);
    void runCompaction(Compaction &c);
    void settleCompaction(bool wait);
    bool reopenDataFile(int fd);
    static bool holdsWholeBox(const QString &compactionPath, quint32 crcSeed);

    QString m_folder;
    QString m_name; // lower case
    std::unique_ptr<BoxCipher> m_cipher;
    std::unique_ptr<Lock> m_lock;
    QFile m_file;
    qint64 m_size = 0;
    quint32 m_crcSeed = 0;
    QHash<QByteArray, Entry> m_entries; // encoded key bytes -> entry
    int m_superseded = 0;
    qint64 m_liveBytes = 0; // the frames of the live entries
    // Held by every write of the data file (and the compaction's steps 2 and 3); guards
    // m_size and the compaction's shared state.
    std::mutex m_io;
    std::unique_ptr<Compaction> m_compaction;
    // After a compaction that switched files but could not put N.boxc in place, N.boxc's
    // file stays this box's file for the rest of its life, and no compaction runs again.
    bool m_compactionStopped = false;
};

} // namespace platform::boxstore
