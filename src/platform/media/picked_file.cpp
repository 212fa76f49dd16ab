/*
 * Gives a picked file's bytes from memory or from disk, turning open and read errors into
 * MediaFailure.
 */
#include "platform/media/picked_file.h"

#include <QFile>
#include <QFileInfo>

namespace platform::media {

QByteArray PickedFile::readAll() const {
    // Content that is set wins over the path, even when it holds zero bytes.
    if (content) return *content;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MediaFailure(
            QStringLiteral("Could not read \"%1\": %2").arg(name.isEmpty() ? path : name, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so only this check keeps a truncated file
    // from passing as whole.
    if (file.error() != QFileDevice::NoError)
        throw MediaFailure(
            QStringLiteral("Could not read \"%1\": %2").arg(name.isEmpty() ? path : name, file.errorString()));
    return bytes;
}

PickedFile PickedFile::fromPath(const QString &path) {
    PickedFile f;
    f.path = path;
    f.name = QFileInfo(path).fileName();
    return f;
}

} // namespace platform::media
