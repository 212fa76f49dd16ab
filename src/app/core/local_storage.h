#pragma once
// The application's local persistence: a static facade over named boxes (see
// platform/boxstore/box.h) in the user's documents folder. Getters read synchronously
// from the open boxes, and writers complete when the value is on disk. The capsules
// box alone is opened, read and written on a thread of its own, with the capsules'
// contents files (see getCapsules below).
//
// What belongs to the device and what to one person. A device is shared by the
// accounts that sign in on it, and what a person keeps is theirs alone:
//  - The device's boxes lie in the boxes' folder and are opened by init(): auth/"user"
//    (encrypted: the signed-in state, which says whose boxes are open), "_enc_keys"
//    (where an older installation kept the auth box's key) and "adoption" (who adopted
//    the store written before accounts, see below).
//  - The person's boxes lie in the account's folder, accountFolder(): memories/"list",
//    connections/"list", family/"members", family/"vault", interviews/"list",
//    capsules/"list", sync_queue/"queue", streaks/"data" (JSON text each), settings
//    (free keys, raw values), challenges (opened, never used); beside them, the folder
//    "capsule_files" holds one file for each capsule's sealed contents. They are open
//    while that account is the signed-in one: saveAuth() with a record of another
//    account closes the boxes of the one before (after the capsule writes given so far
//    ended) and opens the new one's; clearAuth() closes them. While nobody is signed in the
//    person's getters give nothing (empty lists, the default setting) and the writers
//    throw StateError.
//  - Every settings key is the person's: "app_open_count" and "tab_visit_<n>" (the
//    walkthrough and tab tips a person has seen), the module switches of the settings
//    pages ("eco_*", memories/module_settings.h), "personality_corrections",
//    "digital_self_activation", "digital_self_bequora_enabled",
//    "digital_self_allowed_users" (the Digital Self), and "group_unlock_<quest>" (an
//    older installation's copy of a quest's unlock token). The device keeps no setting
//    of its own here: its keys, pins, study enrolment and the auth box's key live in the
//    secure store, and the colour scheme follows the desktop.
//  - The person's secure-store entries (capsule keys, quests' unlock tokens, the key
//    system's owner secrets: the recovery secret, remembered key-set secrets, practice
//    requests' keys) are named for the account: secretName(), readSecret(). The
//    device's keep their names (the auth box's key, "auth_key", here; the device's
//    identity keys, its pins and stewardship records, keys/device/device_store.h; the
//    study's, beta_sdk/beta_storage.h).
//
// The account's folder is "accounts/<32 hex digits>" under the boxes' folder, the
// digits those of the SHA-256 of the user id: no user id can name another path. The
// store written before accounts belongs to the first account whose boxes open once this
// code runs, and what an older version writes after that to whom the auth box names at
// the next start: core/account_store.h says how, how a start finishes a move that a
// crash cut short, and how a merge left unfinished is finished before the account's
// boxes next open (at a start or a sign-in). The old secure-store entries (named
// without an account) are moved to those accounts' names on first use (readSecret).
//
// The auth box's 32-byte key lives in the secure store under "auth_key" as standard
// base64 text; a key that an older installation keeps in the box "_enc_keys" is moved
// there once, after which no copy stays in that box's files.
//
// The auth key is looked for in every backend the secure store reaches (a desktop
// whose logins differ in backend keeps it in either) before a new one is made, and a
// new one is made only while the auth box holds nothing. When no key at hand opens
// the auth box, its file is left byte for byte as it is (the right key opens it on a
// later start): the person starts signed out, a sign-in of this run is kept in memory
// only, and takeStartupNotices() says why.
//
// The memories and the interview and capsule records keep their members in the order
// they were written (they are read and written as ordered JSON,
// platform/http/json_body.h); the other values are read as Qt's JSON, whose objects are
// sorted by key.
//
// Getters that decode JSON throw FormatError when the stored value is not the
// expected JSON; every operation throws StateError before init().

#include "core/failures.h"
#include "core/worker.h"
#include "platform/http/json_body.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// The local store is held by another run of the application, still open or still
// ending, past the time a start waits for it (LocalStorage::init).
class StoreInUse : public AppFailure {
public:
    StoreInUse()
        : AppFailure(QStringLiteral("Your saved data is in use by another window of this application that is still "
                                    "open or still closing. Close it, then start again.")) {}
};

// The start gave way while it waited for the store that another run holds: that run's
// check (LocalStorage::init's `holderShown`) said its window came forward in this
// start's place. Not a failure: the start ends without a window of its own.
class StoreHolderShown : public std::exception {
public:
    const char *what() const noexcept override { return "the run that holds the store brought its window forward"; }
};

// The store's folder cannot be used: a box in it could not be made, read or written (a
// file in the folder's place, a folder this user may not write to, a full disk). Its
// message is the box store's own text; folder() is the store's folder.
class DataFolderUnusable : public AppFailure {
public:
    DataFolderUnusable(QString folder, QString detail) : AppFailure(std::move(detail)), m_folder(std::move(folder)) {}
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
};

class LocalStorage {
public:
    LocalStorage() = delete;

    // The folder init() opens when given none: the user's documents folder.
    static QString defaultFolder();

    // Opens the device's boxes in `folder` (default: the user's documents folder), and
    // the signed-in account's when the auth box names one (adopting the store written
    // before accounts, see above). Throws when a box cannot be opened or the auth box's
    // key cannot be read or stored; an auth box that no key at hand opens does not fail
    // it (see above). A second call after success does nothing.
    //
    // A store that another run of the application holds (its boxes' locks) is waited
    // for, up to kStoreWaitLimit: a run that is ending lets go of it within a second or
    // two, and this start then opens it as usual. Past the limit it throws StoreInUse.
    // At every step of the wait `holderShown` (when given) is asked whether the run that
    // holds it has its window open and brought it forward in this start's place (a run
    // that took the store just before this start, whose window was not open yet): once
    // it says so, the wait ends with StoreHolderShown. A box that cannot be made, read or
    // written there throws DataFolderUnusable.
    using HolderCheck = std::function<QCoro::Task<bool>()>;
    static QCoro::Task<void> init(QString folder = {}, HolderCheck holderShown = {});
    static constexpr std::chrono::milliseconds kStoreWaitLimit{std::chrono::seconds(8)};
    static constexpr std::chrono::milliseconds kStoreWaitStep{100};
    // Closes every box and forgets the state, so that a test can init() again.
    static void resetForTests();
    static bool isInitialised();
    // What init() found that the person should be told once (e.g. why they are signed
    // out); taking them clears them. Never carries a key or a stored value.
    static QStringList takeStartupNotices();
    // False while the auth box cannot be read with the keys at hand and the signed-in
    // state lives in memory for this run only.
    static bool isAuthStoredOnDisk();

    // Signed-in state: the decoded "user" object, or nothing when absent.
    static std::optional<QJsonObject> getAuth();
    // Keeps `user` as the signed-in state and makes its account (accountOf) the one
    // whose boxes are open. When the account's boxes cannot be opened or the record
    // cannot be kept, it throws and the account before stays open.
    static QCoro::Task<void> saveAuth(QJsonObject user);
    // Forgets the signed-in state and closes the account's boxes.
    static QCoro::Task<void> clearAuth();

    // The account a signed-in state's record names: its "userId" when that is a
    // non-empty text, "isLoggedIn" is true and "token" a non-empty text; else nothing.
    static std::optional<QString> accountOf(const QJsonObject &user);
    // The account whose boxes are open, or nothing (also before init()).
    static std::optional<QString> account();
    // The folder of the open account's boxes, and of whatever else is that person's
    // alone on disk; StateError while nobody is signed in.
    static QString accountFolder();
    // The folder of the files that the signed-in person's memories keep (in their
    // account's folder; not made here); StateError while nobody is signed in.
    static QString memoryMediaFolder();
    // The secure-store name of the person's entry `name` for the account signed in now;
    // StateError while nobody is. A caller that writes the entry after a wait takes the
    // name before it, so that the entry stays with the person who began.
    static QString secretName(const QString &name);
    // The person's entry `name` of the account signed in at the call: nothing while
    // nobody is. For the account that adopted the store written before accounts, an
    // entry under the old name `name` is moved to the account's name (written, then the
    // old one removed) the first time it is read. Throws what the secure store throws.
    static QCoro::Task<std::optional<QString>> readSecret(QString name);

    // Lists of JSON objects; empty when absent. The memories keep their members (and
    // those of their metadata) in the order they were written.
    static platform::http::JsonBodyList getMemories();
    static QCoro::Task<void> saveMemories(platform::http::JsonBodyList memories);
    // Puts `memory` first, saves, then counts the entry in the journalling counters.
    static QCoro::Task<void> addMemory(platform::http::JsonBody memory);
    // Removes every entry whose "id" equals `id`; the counters are not touched.
    static QCoro::Task<void> deleteMemory(QString id);

    static QJsonArray getConnections();
    static QCoro::Task<void> saveConnections(QJsonArray connections);

    static QJsonArray getFamilyMembers();
    static QCoro::Task<void> saveFamilyMembers(QJsonArray members);
    // The family vault's items, in the order of adding.
    static QJsonArray getVaultItems();
    static QCoro::Task<void> saveVaultItems(QJsonArray items);

    // Records in the order their writer put their members in.
    static platform::http::JsonBodyList getInterviews();
    // Replaces the first entry with the same "id", or appends.
    static QCoro::Task<void> saveInterview(platform::http::JsonBody interview);

    // The capsules, newest first: records of a few hundred bytes, whose sealed contents
    // (tens of megabytes) are kept apart, each capsule's in a file of its own (user-only,
    // in the user-only folder "capsule_files" beside the account's boxes), named by
    // capsuleFileName() of its id alone. The capsules box and those files are read and
    // written on a queue of their own (core/worker.h), never on the calling thread, and
    // every access goes through that queue: a read given after a write sees it, and two
    // writes never interleave. Opening an account's boxes gives the queue the opening of
    // its capsules box as a job, and does not wait for it: a failure to open it is
    // thrown by every capsule operation. While nobody is signed in the list is empty and
    // addCapsule throws StateError.
    //
    // What the opening puts right (core/capsule_files.h): an older version's envelopes
    // kept inline in the list move into their files, once, without a crash at any point
    // losing one; a box mostly of superseded bytes is compacted; a contents file that no
    // record names is removed.
    //
    // getCapsules() blocks the calling thread until the writes given before it and its
    // own read ended: for code that may wait (tests, tools), never a screen.
    static platform::http::JsonBodyList getCapsules();
    // Reads the list on the capsule queue, after the writes given before it, and gives
    // what `reduce` makes of it there, so that the list itself never reaches the calling
    // thread. Throws (in the task) what the read throws, and StateError before init().
    template <typename T>
    static QCoro::Task<T> readCapsules(std::function<T(platform::http::JsonBodyList)> reduce);
    // Puts `capsule` first and saves the list; with `sealedContents`, first puts those
    // bytes whole into the file of the capsule's "id" (which the record names, see
    // capsuleFileName). The file, the read, the insert and the write are one job of the
    // capsule queue, given when the call is made: capsules added one after the other
    // are all kept, the later in front. Completes when the file and the list are on
    // disk; when the list cannot be written, the file is removed again. A caller that
    // goes away meanwhile does not stop the write.
    //
    // The capsule is `forAccount`'s (a user id; by default the account signed in at the
    // call, StateError while nobody is): a write begun for one person ends in their
    // folder also when another signed in meanwhile, or nobody is signed in any more (the
    // job then opens that account's capsules box for itself).
    static QCoro::Task<void> addCapsule(platform::http::JsonBody capsule,
                                        std::optional<QByteArray> sealedContents = std::nullopt,
                                        std::optional<QString> forAccount = std::nullopt);
    // The name of capsule `id`'s contents file: the hexadecimal SHA-256 of the id's UTF-8
    // form, then ".sealed", so that no id can name another path.
    static QString capsuleFileName(const QString &id);
    // The bytes of capsule `id`'s contents file, read on the capsule queue after the
    // writes given before it. Throws StateError when the file is missing or cannot be read.
    static QCoro::Task<QByteArray> readCapsuleFile(QString id);

    static QJsonArray getSyncQueue();
    // Appends a copy with "queued_at" (local time, ISO-8601 without zone) and "retries" 0.
    static QCoro::Task<void> addToSyncQueue(QJsonObject item);

    // Journalling counters.
    static QJsonObject getStreakData();
    static int getCurrentStreak();
    static int getWeeklyCount();

    // Entries of the last `days` days that carry a "mood_score": {"date", "mood_score", "tags"}.
    static QJsonArray getMoodHistory(int days);
    // Entries of today's month and day in other years.
    static platform::http::JsonBodyList getOnThisDayMemories();

    // The person's free settings (see above for the keys): the stored value, or
    // `defaultValue` when the key is absent or nobody is signed in.
    static QJsonValue getSetting(const QString &key, const QJsonValue &defaultValue = QJsonValue());
    static QCoro::Task<void> setSetting(QString key, QJsonValue value);
    // Removes `key` from the settings and rewrites the box's files without it, so that
    // no copy of the value stays on disk (for a secret found where it should not be).
    // From the settings of `forAccount` (a user id; by default the account signed in at
    // the call, StateError while nobody is), also when another account signed in since:
    // a caller that began for one person after a wait names them.
    static QCoro::Task<void> removeSetting(QString key, std::optional<QString> forAccount = std::nullopt);

    // The date key (yyyy-MM-dd, year as a plain number) and the week number of a local time.
    static QString dateKey(const QDateTime &t);
    static int weekNumber(const QDateTime &t);

    // Secure-store key of the auth box's key.
    static constexpr const char *kAuthKeyName = "auth_key";

    // Blocks until every write given so far is on disk. Only the capsules' writes run on
    // past their call (see addCapsule); the others are on disk when it returns. A
    // change of the signed-in account runs it before the boxes close; resetForTests()
    // runs it before it closes the boxes, and the end of the process (the boxes' static
    // owner) once more, for a program that never ran the event loop.
    static void finishWrites();

    // A write the person began (a capsule sealed, a memory or a family member saved)
    // whose steps take a while before it reaches the store: a secure store's answer, a
    // worker thread, the service's reply. The task that writes holds one from its start
    // to its end (a local of the coroutine); closing the window meanwhile does not lose
    // the write: see finishPendingWrites().
    class PendingWrite {
    public:
        PendingWrite(PendingWrite &&other) noexcept;
        PendingWrite &operator=(PendingWrite &&) = delete;
        ~PendingWrite();

    private:
        friend class LocalStorage;
        PendingWrite();
        bool m_held = true;
    };
    static PendingWrite beginWrite();
    // How many writes begun have not ended.
    static int pendingWrites();
    // How long the end of the application waits at most for the writes begun. They are
    // writes to this device (a seal of tens of megabytes on a slow disk is the slowest),
    // never a wait on the service: see finishPendingWrites().
    static constexpr std::chrono::milliseconds kQuitWaitLimit{std::chrono::seconds(45)};
    // Runs this thread's event loop until no write begun is left, or `limit` passed (said
    // in the log), then finishWrites(), then waits for the boxes' compactions running in
    // the background; true when no write was left. Requests to the service still out
    // meanwhile are cut short (platform::http::abortRequestsInFlight): a write that was
    // waiting on one goes on as when the service cannot be reached (a memory is kept on
    // this device as not yet sent, see memories/memory_list.h), so that the process ends
    // within moments of the window's close whatever the service does. Called on another
    // thread than the application's, or without an application object, it runs no event
    // loop and waits for the capsules box's compaction alone. init() has this run when
    // the application is about to quit (QCoreApplication::aboutToQuit, after the window
    // closed), so that a seal, a memory or a member saved just before is on disk before
    // the process ends.
    static bool finishPendingWrites(std::chrono::milliseconds limit = kQuitWaitLimit);
    // Blocks until no open box of the store compacts (platform/boxstore/box.h): first the
    // capsules box, on the capsule queue after the jobs given before the call (its
    // opening among them, which may compact it there); then, called on the application's
    // thread, which alone uses them, the device's and the signed-in account's boxes (on
    // another thread, or without an application object, the capsules box alone). A box
    // closed has none running: its close waits for it. Until the next write, the folders
    // of the open boxes then hold no compaction file, and each data file is what its
    // compaction made of it: for the end of the process (finishPendingWrites), and for
    // tests that list or compare the files of a box folder.
    static void waitForCompactions();
    // For tests: capsule reads and writes given from now on wait until the hold is
    // released (see WorkerQueue::hold).
    static WorkerQueue::Hold holdCapsuleJobsForTests();

private:
    static QCoro::Task<void> recordJournalEntry();
    static WorkerQueue &capsuleQueue();
    // A read of the capsules box's list, to run on the capsule queue; throws StateError
    // (on the calling thread) before init().
    static std::function<platform::http::JsonBodyList()> capsuleReader();
};

template <typename T>
QCoro::Task<T> LocalStorage::readCapsules(std::function<T(platform::http::JsonBodyList)> reduce) {
    std::function<T()> job = [read = capsuleReader(), reduce = std::move(reduce)] { return reduce(read()); };
    QCoro::Task<T> reading = capsuleQueue().run<T>(std::move(job));
    co_return co_await reading;
}
