#pragma once
// The accounts' folders of the local store, and what becomes of what was written
// outside them. Behind LocalStorage, which alone calls this (core/local_storage.h says
// what is the device's and what a person's); UI thread only.
//
// An account's folder is "accounts/<32 hex digits>" under the boxes' folder, the digits
// those of the SHA-256 of the user id: no user id can name another path. It holds the
// person's boxes (personBoxNames()), the folder "capsule_files" (core/capsule_files.h)
// and the folder "memory-media" of the files the person's memories keep
// (memories/memory_media.h).
//
// The store written before accounts (the person's boxes in the boxes' folder itself,
// "capsule_files" beside them, and the memories' files in the folder "memory-media" of
// the application's data folder) belongs to the first account whose boxes open once
// this code runs: the one signed in at that start, or when nobody is, the first to sign
// in. That account's folder name is noted in the adoption box first, then the files are
// renamed into its folder (never copied, but for memory files on another file system),
// then the move is noted as done; a start that finds the move noted but not done
// finishes it into the same account. When the first account finds no such store, the
// box notes that instead.
//
// What an older version writes after that (it knows no accounts: it writes the boxes'
// folder and the data folder's "memory-media" again, for whoever was signed in there)
// is the person's whom the auth box names at the next start of this code, since both
// versions keep the signed-in state in the same auth box. Their boxes and files go into
// that account's folder and are merged into what is there (takeLaterWrites()); when the
// auth box names nobody, they are set aside in "set_aside/<UTC time>" under the boxes'
// folder, which the log says, and shown to no one.
//
// A merge is done once whatever the crash: the values it will write into the account's
// box are first noted, whole, in a box of their own in the staging folder; they are
// written, then the older version's box and the note are removed. A start that finds a
// whole note writes its values again (the same values: nothing is counted twice) and
// finishes; one that finds a note cut short drops it and merges anew (nothing was
// written into the account's box yet).
//
// How the boxes merge: records by id, the newer box's copy kept; lists of records and
// queues united; journal counters added (the older version's box started empty, so
// its counts are what it added). Settings merge key by key so that nothing of either
// side is lost or set back: a key only one side has is kept; two numbers (counts such
// as "app_open_count") give the larger; two lists (what a person entered, such as
// "personality_corrections") are united, the account's first; two other values that
// differ (a choice) give the one of the box written last.
//
// The old secure-store entries (named without an account) may be moved to their
// account's names by the adopting account and by every account that took an older
// version's boxes (mayTakeOldSecrets()).

#include "platform/boxstore/box.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace accountstore {

// The person's boxes, by name: memories, connections, settings, family, sync_queue,
// streaks, interviews, challenges, capsules.
const QStringList &personBoxNames();

// The name of an account's folder: hexadecimal digits only, whatever the user id holds.
QString folderName(const QString &userId);
bool isFolderName(const QString &name);
// The folder of account folder name `name` under the boxes' folder `boxesFolder`.
QString folderPath(const QString &boxesFolder, const QString &name);

// The folder "memory-media" in `folder`: of the memories' files kept in an account's
// folder (and, before accounts, in the application's data folder).
QString memoryMediaFolder(const QString &folder);

// What the adoption box notes, and the moves it governs.
// The steps of merging one box, for tests that stop a merge between them (an observer
// that throws leaves the merge where a crash there would).
enum class MergeStep { noted, written };
using MergeObserver = std::function<void(const QString &box, MergeStep step)>;
void setMergeObserver(MergeObserver observer);

class Adoption {
public:
    // `box`: the device's adoption box, open; `boxesFolder`: the boxes' folder;
    // `deviceMediaFolder`: where the memories' files lay before accounts.
    Adoption(platform::boxstore::Box &box, QString boxesFolder, QString deviceMediaFolder);

    // Nothing while no account has opened yet, else the folder name of the account that
    // adopted the store written before accounts, empty when there was none to adopt.
    // Throws FormatError when the box names something that is not an account's folder.
    std::optional<QString> owner() const;
    // Whether the account of folder name `name` may take the old secure-store entries.
    bool mayTakeOldSecrets(const QString &name) const;

    // Settles the store written before accounts: a move noted but not done is finished
    // into the account noted; else, when `adopter` (the folder name of the account whose
    // boxes open now) is the first account to open, it adopts such a store, or the box
    // notes that there was none. Throws what a move throws (the note stays, the next
    // start goes on from there).
    void settle(const std::optional<QString> &adopter);

    // Once settled (owner() is known): takes what an older version wrote since into the
    // folder of `signedIn` (the folder name of the account the auth box names), merged
    // into its boxes, or sets it aside when `signedIn` is empty and `authReadable`
    // (with the auth box unreadable nobody can tell, and it stays where it is). A merge
    // cut short is finished at the next call for the same account. What cannot be taken
    // now (a box still open in a running older version) stays for a later start, said
    // in the log. Throws only what the adoption box's own writes throw.
    void takeLaterWrites(const std::optional<QString> &signedIn, bool authReadable);

private:
    void moveLegacyMedia(const QString &into);
    void mergeStaged(const QString &name);
    void noteTaker(const QString &name);

    platform::boxstore::Box &m_box;
    QString m_folder;
    QString m_deviceMedia;
};

} // namespace accountstore
