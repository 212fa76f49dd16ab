#pragma once
// Where a file chooser or a save starts: one of the person's standard folders (their
// pictures, their documents) when it exists, else their home folder. The desktop names
// those folders whether or not they were ever made (a new account may have no
// ~/Pictures), and a chooser started in a folder that is not there shows the folder's
// name in its name box, with its Open button greyed.
//
//     options.folder = platform::device::existingStandardFolder(QStandardPaths::PicturesLocation);

#include <QStandardPaths>
#include <QString>

namespace platform::device {

// `location`'s folder when the desktop names one and it exists; else the home folder.
QString existingStandardFolder(QStandardPaths::StandardLocation location);

} // namespace platform::device
