/*
 * Loads one state file at the start and later rewrites it whole when its contents change. load()
 * comes first and leaves in m_saved the bytes that each later save() compares with, so unchanged
 * state costs no write. A file that load() cannot use goes through setAside() to putAside(); if
 * that fails, m_writable is cleared and later saves report success without writing.
 */
#include "state_file.h"

#include "platform/damaged_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace standin {

namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Makes a rename or a new name in `folder` durable (best effort: a folder that cannot
// be synced still holds the new name once the system writes it out).
void syncFolder(const QString &folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &bytes, QString *error) {
    // The temporary file lies in the target's own folder, hence on the same file system, where
    // rename() swaps the names in one step.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    // The owner-only mode is set before any byte is written, and the file keeps it
    // when it takes the state file's name.
    if (!file.open() || !file.setPermissions(kOwnerOnly)) {
        *error = QStringLiteral("cannot make a new file beside \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    // flush() hands Qt's buffer to the kernel and fsync() puts it on the disk, so the order
    // matters: with the rename done before that, a crash could leave the state file's name on an
    // empty or partial file.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        *error = QStringLiteral("cannot write \"%1\": %2").arg(file.fileName(), file.errorString());
        return false;
    }
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot rename the new file to \"%1\": %2").arg(path, systemError());
        return false;
    }
    // The temporary name is gone now, so the destructor has nothing to delete; on the failure
    // returns above it still removes the leftover.
    file.setAutoRemove(false);
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

std::optional<QString> putAside(const QString &path, QString *error) {
    const QString aside = platform::damagedFileName(path);
    // What it holds may be secret: owner-only before it takes its new name.
    const QFileInfo info(path);
    // Not for a folder in the file's place: mode 0600 would take away its search permission.
    if (info.isFile()) QFile::setPermissions(path, kOwnerOnly);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        *error = systemError();
        return std::nullopt;
    }
    syncFolder(info.absolutePath());
    return aside;
}

StateFile::StateFile(QString path, QString loss) : m_path(std::move(path)), m_loss(std::move(loss)) {}

QString StateFile::load(const Restore &restore, const QByteArray &absent) {
    m_saved = absent;
    const QFileInfo info(m_path);
    // A dangling symbolic link does not "exist" but still holds the name: it goes on to open(),
    // fails there and is set aside.
    if (!info.exists() && !info.isSymLink()) return {};
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return setAside(QStringLiteral("it cannot be read: %1").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return setAside(QStringLiteral("it cannot be read: %1").arg(file.errorString()));
    file.close();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return setAside(QStringLiteral("it is not a JSON object"));
    QString why;
    if (!restore(document.object(), &why)) return setAside(why);
    // The bytes as read, not as save() would lay them out: a file formatted differently is
    // rewritten at the first save.
    m_saved = bytes;
    return {};
}

QString StateFile::setAside(const QString &why) {
    QString reason;
    const std::optional<QString> aside = putAside(m_path, &reason);
    if (!aside) {
        m_writable = false;
        return QStringLiteral("the state file \"%1\" is not used (%2), and it cannot be put aside (%3): %4 and keeps "
                              "this run's state in memory only")
            .arg(m_path, why, reason, m_loss);
    }
    return QStringLiteral("the state file \"%1\" is not used (%2); it was kept as \"%3\", and %4")
        .arg(m_path, why, *aside, m_loss);
}

bool StateFile::save(const QByteArray &bytes, QString *error) {
    if (!m_writable || bytes == m_saved) return true;
    // On failure m_saved keeps the old bytes, so the next save() with the same contents tries
    // again.
    if (!replaceFile(m_path, bytes, error)) return false;
    m_saved = bytes;
    return true;
}

} // namespace standin
