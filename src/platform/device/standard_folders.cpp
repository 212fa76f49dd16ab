/*
 * Tests the location's path on disk at every call, so a folder made or removed meanwhile changes
 * the answer.
 */
#include "platform/device/standard_folders.h"

#include <QDir>
#include <QFileInfo>

namespace platform::device {

QString existingStandardFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

} // namespace platform::device
