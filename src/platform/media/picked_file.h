#pragma once
// One photo or video picked by the media picker (media_picker.h). Kept apart from the
// picker, which is a dialog, so that code without widgets (the services that turn a
// picked file into an upload) can take one.

#include "platform/media/media_failure.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::media {

// One picked file. Its bytes are read on demand.
struct PickedFile {
    QString path;                      // where the file lies; empty for a file held in memory
    QString name;                      // the file's name as the picker gives it; may be empty
    QString mimeType;                  // the picker's own MIME type; empty when it gives none
    std::optional<QByteArray> content; // the bytes of a file held in memory

    // All bytes of the file; throws MediaFailure when they cannot be read.
    QByteArray readAll() const;

    // A file on disk, named after its path's last part.
    static PickedFile fromPath(const QString &path);
};

} // namespace platform::media
