#pragma once
// Folders and files readable by the user alone (0700 folders, 0600 files, whatever the
// umask), written so that a crash leaves either the old file or the whole new one.

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace platform {

// Creates `folder` and any missing parent, each created user-only (0700) and its name
// made durable in its parent (syncFolder) before the next is made; folders that exist
// already keep their mode. False when the folder is not there afterwards.
bool makePrivateFolder(const QString &folder);

// Makes a rename or a new name inside `folder` durable (best effort: a folder that
// cannot be synced still holds the name once the system writes it out).
void syncFolder(const QString &folder);
// For tests: `observer` is told of every folder syncFolder() syncs (its clean absolute
// path), before it does; an empty function stops that.
void setFolderSyncObserverForTests(std::function<void(const QString &folder)> observer);

// Puts `bytes` at `path` whole or not at all: written to a new user-only file beside
// it and synced, renamed over `path`, then the folder synced. False, with the reason in
// `error` (when given), when a step failed; `path` is then as it was and no new file
// is left beside it.
bool replacePrivateFile(const QString &path, QByteArrayView bytes, QString *error = nullptr);

} // namespace platform
