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
// that account's folder (its staging folder, for the boxes) and are merged into what is
// there (takeStaged()) as soon as the account is known: at that start, or at its next
// sign-in when a start left the merge unfinished. When the auth box names nobody they
// are set aside in "set_aside/<UTC time>" under the boxes' folder, which the log says,
// and shown to no one.
//
// A merge is done once whatever the crash, and never over what was written after it.
// The values it will write into the account's box are first noted, whole, in a box of
// their own in the staging folder, each beside what the account's box held there
// before; the staging folder is synced; then the values are written, the note is marked
// written, and the older version's box and the note are removed. A failure after the
// note (a write that fails, a full disk) is logged and the run goes on, the account's
// boxes open and written to; so a note is applied key by key against what the
// account's box holds by then: a key that holds the noted value was written; one that
// still holds what it held before takes the noted value; one written since the note is
// merged anew from what it holds now and the older version's box, so that neither side
// is lost and nothing is counted twice. A note marked written, or whose older version's
// box is gone (it goes only once the values are in, by the previous version too), only
// has its files removed; one cut short is dropped and the merge made anew (nothing was
// written into the account's box yet). A note of the previous format, with no record
// of what was there before, has its values written where they differ, as that version
// did.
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
// that throws leaves the merge where a crash or a failed write there would): the note is
// whole and on disk (made, or found at a later call); its values are in the account's
// box; the note is marked written (the older version's box and the note not yet removed).
enum class MergeStep { noted, written, marked };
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
    // folder of `signedIn` (the folder name of the account the auth box names), its boxes
    // into the staging folder for takeStaged() to merge before the account's boxes open,
    // or sets it aside when `signedIn` is empty and `authReadable` (with the auth box
    // unreadable nobody can tell, and it stays where it is). What cannot be taken now (a
    // box still open in a running older version) stays for a later start, said in the
    // log. Throws only what the adoption box's own writes throw.
    void takeLaterWrites(const std::optional<QString> &signedIn, bool authReadable);

    // Merges the boxes in the staging folder of the account of folder name `name` into
    // its boxes, finishing a merge that a crash or a failure left (see above). Called
    // whenever the account becomes known, at a start and at a sign-in, before its boxes
    // open (an open box is locked: nothing could be merged into it while it is, and
    // whatever the person writes meanwhile would be written before the merge). A box
    // whose merge fails is logged and stays for the next call; nothing is thrown.
    void takeStaged(const QString &name);

private:
    void moveLegacyMedia(const QString &into);
    void noteTaker(const QString &name);

    platform::boxstore::Box &m_box;
    QString m_folder;
    QString m_deviceMedia;
};

} // namespace accountstore
