#pragma once
// The two folders the application keeps its files in on this device, each found in one
// place so that everything that uses one finds the same folder:
//  - the documents folder: the local store's boxes, the accounts' folders and the
//    folders set aside (app/core/local_storage);
//  - the application's data folder: the file of keys when the desktop has no Secret
//    Service (securestore/file_secure_store), the study's event buffer
//    (beta_sdk/event_recorder) and an older version's media (app/core/local_storage).
// scripts/reset-device removes the application's files from exactly these folders: it
// reads them from tools/device-folders, which prints what these functions give as the
// launcher would (its application name), so a change here changes what it removes too.
//
// Both are Qt's standard locations, as given: the desktop's own settings
// (user-dirs.dirs, XDG_DATA_HOME) decide them, read as Qt reads them. A setting that
// names a relative folder gives a relative path, which the application uses from its
// working folder. The data folder depends on the application's name
// (QCoreApplication::applicationName(): the launcher's file name).

#include <QString>

namespace platform {

// The person's documents folder (QStandardPaths::DocumentsLocation).
QString documentsFolder();

// The application's own data folder (QStandardPaths::AppDataLocation); empty when the
// desktop names none.
QString applicationDataFolder();

} // namespace platform
