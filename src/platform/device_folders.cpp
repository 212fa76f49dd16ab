/*
 * Asks Qt for each folder's path anew on every call; the folder itself may not exist yet.
 */
#include "platform/device_folders.h"

#include <QStandardPaths>

namespace platform {

QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QString applicationDataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

} // namespace platform
