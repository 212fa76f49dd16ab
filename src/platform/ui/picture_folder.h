#pragma once
// The private folder (mode 0700, under the temporary folder) of the pictures that the
// style sheet names by path: a style sheet can only name files, and the pictures take
// the colours of the scheme in use. The folder lasts as long as the process and is
// removed on every exit: by its owner at a normal exit, and on SIGTERM, SIGINT and
// SIGHUP -- which end the program without running destructors -- by a handler that
// removes its files and itself with signal-safe calls and then lets the signal end the
// program as it would have. A signal that someone else handles or ignores is left to
// them (the program goes on, or ends through them, and the owner removes the folder at
// exit).

#include <QString>

#include <memory>

class QTemporaryDir;

namespace platform::ui {

class PictureFolder {
public:
    // The folder of this process, made on first use.
    static PictureFolder &instance();
    ~PictureFolder();
    PictureFolder(const PictureFolder &) = delete;
    PictureFolder &operator=(const PictureFolder &) = delete;

    // False when the folder could not be made (nothing is then written).
    bool isValid() const;
    QString path() const;
    QString filePath(const QString &name) const;

private:
    PictureFolder();
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace platform::ui
