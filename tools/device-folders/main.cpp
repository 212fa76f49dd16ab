// Prints the documents folder and the application's data folder (platform/
// device_folders.h), each followed by a NUL byte (a folder's name may hold a newline),
// as the launcher started from this program's working folder finds them: with the
// launcher's application name, and a relative folder (from a relative XDG_DATA_HOME,
// say) taken in the working folder, as the application's file operations take it. A
// path is printed as given, not tidied: `a/../b` where `a` is a link leads elsewhere
// than `b`. scripts/reset-device reads them; when a folder cannot be named it prints
// nothing and ends with status 1.
//
//     device-folders | xargs -0 printf '%s\n'

#include "platform/device_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main() {
    QCoreApplication::setApplicationName(QStringLiteral(BEQUORA_LAUNCHER_NAME));
    const QString here = QDir::currentPath();
    QByteArray out;
    for (const QString &folder : {platform::documentsFolder(), platform::applicationDataFolder()}) {
        if (folder.isEmpty() || (QDir::isRelativePath(folder) && here.isEmpty())) {
            std::fputs("device-folders: no documents folder or no data folder can be named here\n", stderr);
            return 1;
        }
        out += QFile::encodeName(QDir::isRelativePath(folder) ? here + QLatin1Char('/') + folder : folder) + '\0';
    }
    return std::fwrite(out.constData(), 1, out.size(), stdout) == size_t(out.size()) && std::fflush(stdout) == 0 ? 0
                                                                                                                 : 1;
}
