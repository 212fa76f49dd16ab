#include "state_lock.h"

#include "state_folder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

QString reasonOf(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace

QString StateLock::lockPathFor(const QString &statePath) {
    return StateFolder::basePath(statePath) + QStringLiteral(".lock");
}

std::unique_ptr<StateLock> StateLock::take(const QString &statePath, Refusal *refusal, QString *error) {
    const QString path = lockPathFor(statePath);
    // An existing file is only opened: nothing of it changes before the lock is ours. A
    // symbolic link is not followed: the holder empties and writes the file, which would
    // empty whatever the link names (the state file beside it, say).
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        struct stat link {};
        *refusal = Refusal::Failed;
        *error = err == ELOOP && ::lstat(encoded.constData(), &link) == 0 && S_ISLNK(link.st_mode)
                     ? QStringLiteral("the lock file \"%1\" is a symbolic link; it is not used (remove it)").arg(path)
                     : QStringLiteral("cannot open the lock file \"%1\": %2").arg(path, reasonOf(err));
        return nullptr;
    }
    // Nor a hard link: the file under its other name (the state file, say) is the one
    // that would be emptied. Checked on the file opened, before anything of it changes
    // (open() above neither truncates nor locks it).
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink > 1) {
        const int err = errno;
        const bool linked = opened.st_nlink > 1;
        ::close(fd);
        *refusal = Refusal::Failed;
        *error = linked ? QStringLiteral("the lock file \"%1\" is a hard link (it has another name); it is not used "
                                         "(remove it)")
                              .arg(path)
                        : QStringLiteral("cannot open the lock file \"%1\": %2").arg(path, reasonOf(err));
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        *refusal = err == EWOULDBLOCK ? Refusal::HeldByAnother : Refusal::Failed;
        *error = err == EWOULDBLOCK ? QStringLiteral("the lock file \"%1\" is held").arg(path)
                                    : QStringLiteral("cannot lock \"%1\": %2").arg(path, reasonOf(err));
        return nullptr;
    }
    // Ours now: the user's alone also when an older file was made with a wider mode, and
    // empty until this holder says where it listens.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        *refusal = Refusal::Failed;
        *error = QStringLiteral("cannot prepare the lock file \"%1\": %2").arg(path, reasonOf(err));
        return nullptr;
    }
    return std::unique_ptr<StateLock>(new StateLock(path, fd));
}

StateLock::StateLock(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}

StateLock::~StateLock() {
    if (m_fd >= 0) ::close(m_fd); // closing the descriptor lets the lock go
}

bool StateLock::announce(const QString &url, QString *error) {
    const QByteArray line = QStringLiteral("listening on %1\n").arg(url).toUtf8();
    if (::ftruncate(m_fd, 0) != 0) {
        *error = QStringLiteral("cannot write the lock file \"%1\": %2").arg(m_path, reasonOf(errno));
        return false;
    }
    // One write of the whole line: a reader sees the file empty or the line whole.
    const ssize_t written = ::pwrite(m_fd, line.constData(), size_t(line.size()), 0);
    if (written != ssize_t(line.size())) {
        *error = QStringLiteral("cannot write the lock file \"%1\": %2")
                     .arg(m_path, written < 0 ? reasonOf(errno) : QStringLiteral("written in part"));
        return false;
    }
    return true;
}

} // namespace standin
