#pragma once
// The media a memory keeps: a picked photo or video, or a voice recording, copied into
// a folder of the signed-in person's own (LocalStorage::memoryMediaFolder(): in their
// account's folder, readable by the user alone: 0700 folder, 0600 files) under a new
// name, so that the memory still has it after the picker's file moved or the
// recording's temporary file was removed. Another account signed in on the device
// neither finds nor shows it, whatever its memories' records name and whatever links
// lie in its own folder (a symbolic link there, or in place of the folder, is never
// followed); while nobody is signed in there is no folder (the functions that need one
// throw StateError, the others find nothing).
//
// A new memory's kept file belongs to the memory by its id (attach): the file is named
// after the id, so the memory finds it again (fileOf) whatever its "media_url" says,
// also after the service's copy of the memory replaced the local one. The path never
// leaves the device: the service is told only that the memory has media.
//
// Memories kept before that refer to their file by a "file:" URL in "media_url". Only a
// URL that names an existing file directly inside the signed-in person's folder counts
// as kept media (localFile); any other "file:" URL, from the service, another person's
// folder or anywhere else, names nothing here, so a record can never make the device
// open a file that is not that person's memory's.

#include <QByteArray>
#include <QString>

#include <optional>

namespace memory_media {

// The folder of kept media, made (0700) when missing. Throws StateError when it cannot
// be made.
QString folder();

// Copies the file at `path` into the folder under a new name that keeps its extension;
// gives the copy's "file:" URL. Throws StateError when it cannot be read or written.
QString keepFile(const QString &path);
// Writes `bytes` into the folder under a new name ending in `suffix` (".m4a"); gives
// the file's "file:" URL. Throws StateError when it cannot be written.
QString keepBytes(const QByteArray &bytes, const QString &suffix);

// The kept file a memory's "media_url" names, when it names one that exists in the
// folder; none otherwise (an http(s) address, "pending_upload", any other path).
std::optional<QString> localFile(const std::optional<QString> &mediaUrl);

// Removes the kept file `mediaUrl` names (nothing for any other address).
void forget(const std::optional<QString> &mediaUrl);

// Makes the kept file `keptUrl` (from keepFile or keepBytes) the media of the memory
// `memoryId`, in place of any it had. Throws StateError when it cannot be renamed.
void attach(const QString &keptUrl, const QString &memoryId);
// The kept file of the memory `memoryId`, when it has one.
std::optional<QString> fileOf(const QString &memoryId);
// Makes the kept file of memory `fromId`, if any, the file of memory `toId` (a memory
// kept here under an id of this device that turned out to be the service's `toId`).
void moveFilesOf(const QString &fromId, const QString &toId);
// Removes the kept file of the memory `memoryId`, if any.
void forgetFileOf(const QString &memoryId);

} // namespace memory_media
