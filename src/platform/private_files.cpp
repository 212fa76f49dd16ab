#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <mutex>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

bool makePrivateFolder(const QString &folder) {
#if defined(Q_OS_UNIX)
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    QString at = clean;
    while (!at.isEmpty() && !QFileInfo::exists(at)) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at) break;
        at = parent;
    }
    for (const QString &dir : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(dir);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (::chmod(native.constData(), 0700) != 0) return false;
        // The new folder's name is in its parent on disk before anything is put in it: a
        // file synced there after a crash is not left without a folder that leads to it.
        syncFolder(QFileInfo(dir).path());
    }
    return QFileInfo(clean).isDir();
#else
    return QDir().mkpath(folder);
#endif
}

namespace {
// Folders are synced on the threads of the store's queues too.
std::mutex g_observerMutex;
std::function<void(const QString &)> g_observer;
} // namespace

void setFolderSyncObserverForTests(std::function<void(const QString &folder)> observer) {
    const std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

void syncFolder(const QString &folder) {
    {
        const std::lock_guard<std::mutex> lock(g_observerMutex);
        if (g_observer) g_observer(QDir::cleanPath(QDir(folder).absolutePath()));
    }
#if defined(Q_OS_UNIX)
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

bool replacePrivateFile(const QString &path, QByteArrayView bytes, QString *error) {
    const auto fail = [&](const QString &why) {
        if (error) *error = why;
        return false;
    };
    QSaveFile file(path);
    // The new file is user-only before any byte goes into it, and keeps that mode when
    // it takes the name.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot make a new file for \"%1\": %2").arg(path, file.errorString()));
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush())
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
#if defined(Q_OS_UNIX)
    if (::fsync(file.handle()) != 0) return fail(QStringLiteral("cannot sync \"%1\" to disk").arg(path));
#endif
    if (!file.commit()) return fail(QStringLiteral("cannot put \"%1\" in place: %2").arg(path, file.errorString()));
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

} // namespace platform
