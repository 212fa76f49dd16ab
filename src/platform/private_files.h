#pragma once
// Folders and files readable by the user alone (0700 folders, 0600 files, whatever the
// umask), written so that a crash leaves either the old file or the whole new one.

#include <QByteArrayView>
#include <QString>

namespace platform {

// Creates `folder` and any missing parent, each created user-only (0700); folders that
// exist already keep their mode. False when the folder is not there afterwards.
bool makePrivateFolder(const QString &folder);

// Makes a rename or a new name inside `folder` durable (best effort: a folder that
// cannot be synced still holds the name once the system writes it out).
void syncFolder(const QString &folder);

// Puts `bytes` at `path` whole or not at all: written to a new user-only file beside
// it and synced, renamed over `path`, then the folder synced. False, with the reason in
// `error` (when given), when a step failed; `path` is then as it was and no new file
// is left beside it.
bool replacePrivateFile(const QString &path, QByteArrayView bytes, QString *error = nullptr);

} // namespace platform
