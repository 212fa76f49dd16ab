#pragma once
// The capsules of one account on disk: the capsules box (records only) and, beside it
// in the account's folder, the folder "capsule_files" with one file for each capsule's
// sealed contents, named by fileName() of the capsule's id alone. Behind LocalStorage,
// which alone calls this, and only ever from its capsule queue (core/local_storage.h):
// nothing here is thread-safe by itself.
//
// What a start finds and puts right, once, when the box opens (open()):
//  - records of an older version that keep their envelope inline (the member "sealed" of
//    "contents", base64url) get a file of their own: the files first, then the list with
//    "file" in place of "sealed", then the box compacted, so that a crash at any point
//    loses nothing;
//  - a box whose superseded bytes pass its live ones (a conversion cut short between the
//    list and the compaction leaves the envelopes' old frames behind) is compacted;
//  - a contents file that no record names (written just before a crash that came before
//    its record) is removed.

#include "platform/boxstore/box.h"
#include "platform/http/json_body.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <exception>
#include <memory>

namespace capsulefiles {

// The name of capsule `id`'s contents file: the hexadecimal SHA-256 of the id's UTF-8
// form, then ".sealed", so that no id can name another path.
QString fileName(const QString &id);

// The folder of the contents files in the account folder `accountFolder`.
QString filesFolder(const QString &accountFolder);

// Puts `bytes` whole in capsule `id`'s file under `accountFolder` (user-only, in the
// user-only folder, synced). Throws FormatError for an empty id, StateError when the
// folder or the file cannot be written.
void write(const QString &accountFolder, const QString &id, QByteArrayView bytes);
// The bytes of capsule `id`'s file; StateError when it is missing or cannot be read.
QByteArray read(const QString &accountFolder, const QString &id);
// Removes capsule `id`'s file, if any.
void remove(const QString &accountFolder, const QString &id);

// The capsules box of one account, opened.
struct Store {
    QString folder; // the account's
    std::unique_ptr<platform::boxstore::Box> box;
    std::exception_ptr openFailure; // why the box could not be opened
};

// Opens the capsules box in `accountFolder` and puts right what a start finds (above).
// A box that cannot be opened gives a Store with its openFailure; what cannot be put
// right is said in the log and left as it is for the next start.
Store open(const QString &accountFolder);

// Puts `record` first in the list of `box`; with `sealed`, first writes those bytes whole
// into the file of the record's "id" (removed again when the list cannot be written).
void add(platform::boxstore::Box &box, const QString &accountFolder, const platform::http::JsonBody &record,
         const QByteArray *sealed);

} // namespace capsulefiles
