#include "platform/ui/picture_folder.h"

#include "platform/end_signals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform::ui {

namespace {

// The signals that end a program by default and that a desktop sends to end one (a
// session's end, a terminal's Ctrl+C or hang-up, `kill`).
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The folder's path for the handler, which may not allocate. Set before the handlers
// are installed; emptied once the owner removed the folder.
char g_folder[PATH_MAX];

// Removes the folder's files, then the folder, with signal-safe calls only.
void removeFolderNow() {
    if (!g_folder[0]) return;
    const int dir = open(g_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(dirent64) char buffer[4096];
        // Each pass reads the folder from its start; removing entries while reading may
        // skip some, so passes go on until one removes nothing.
        for (bool removed = true; removed;) {
            removed = false;
            lseek(dir, 0, SEEK_SET);
            ssize_t length = 0;
            while ((length = getdents64(dir, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < length;) {
                    const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                    at += entry->d_reclen;
                    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                    if (unlinkat(dir, entry->d_name, 0) == 0) removed = true;
                }
            }
        }
        close(dir);
    }
    rmdir(g_folder);
}

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    removeFolderNow();
    // The program ends as the signal would have ended it without this handler: the
    // signal, raised again, arrives once the handler returns.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    errno = savedErrno;
    raise(signal);
}

void removeOnEndingSignals(const QString &path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof g_folder)) return;
    std::memcpy(g_folder, encoded.constData(), size_t(encoded.size()) + 1);
    // Ignored, or handled by someone else: theirs to decide. All of them held while the
    // handler runs: one removal at a time.
    for (const int signal : kEndingSignals) takeSignalAtDefault(signal, onEndingSignal, kEndingSignals);
}

void stopRemovingOnSignals() {
    for (const int signal : kEndingSignals) releaseSignal(signal, onEndingSignal, SIG_DFL);
    g_folder[0] = '\0';
}

} // namespace

PictureFolder &PictureFolder::instance() {
    static PictureFolder folder;
    return folder;
}

PictureFolder::PictureFolder() : m_dir(std::make_unique<QTemporaryDir>()) {
    if (m_dir->isValid()) removeOnEndingSignals(m_dir->path());
}

PictureFolder::~PictureFolder() {
    stopRemovingOnSignals();
    m_dir.reset(); // removes the folder
}

bool PictureFolder::isValid() const { return m_dir->isValid(); }

QString PictureFolder::path() const { return m_dir->path(); }

QString PictureFolder::filePath(const QString &name) const { return m_dir->filePath(name); }

} // namespace platform::ui
