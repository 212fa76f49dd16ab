#include "memories/memory_media.h"

#include "core/failures.h"
#include "core/local_storage.h"
#include "platform/private_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace memory_media {

namespace {

constexpr QFileDevice::Permissions kFolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString newPath(const QString &suffix) {
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Only a plain extension is kept: the name is ours, never the picker's.
    static const QRegularExpression plain(QStringLiteral("^\\.[A-Za-z0-9]{1,8}$"));
    if (plain.match(suffix).hasMatch()) name += suffix.toLower();
    return folder() + QLatin1Char('/') + name;
}

QString urlOf(const QString &path) { return QUrl::fromLocalFile(path).toString(); }

// The name a memory's file starts with: a digest of its id, so that an id of any form
// (the service chooses it) makes a plain file name inside the folder.
QString memoryStem(const QString &memoryId) {
    return QStringLiteral("memory-") +
           QString::fromLatin1(
               QCryptographicHash::hash(memoryId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// The files of the memory in `home`: its own files only. A symbolic link there (to a
// file of another person's, or anywhere) is never taken for one.
QStringList filesOf(const QString &home, const QString &memoryId) {
    const QString stem = memoryStem(memoryId);
    QStringList out;
    for (const QFileInfo &file :
         QDir(home).entryInfoList({stem, stem + QStringLiteral(".*")}, QDir::Files | QDir::NoSymLinks))
        out << file.filePath();
    return out;
}

} // namespace

QString folder() {
    const QString path = LocalStorage::memoryMediaFolder();
    // A link in place of the folder would lead anywhere, another person's folder too.
    if (QFileInfo(path).isSymLink()) throw StateError(QStringLiteral("The folder for memory media is a link"));
    if (!platform::makePrivateFolder(path) || !QFile::setPermissions(path, kFolderMode))
        throw StateError(QStringLiteral("Could not make the folder for memory media"));
    return QFileInfo(path).canonicalFilePath();
}

QString keepFile(const QString &path) {
    const QFileInfo source(path);
    const QString target = newPath(source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix());
    if (!source.isFile() || !QFile::copy(path, target))
        throw StateError(QStringLiteral("Could not keep the memory's file"));
    QFile::setPermissions(target, kFileMode);
    return urlOf(target);
}

QString keepBytes(const QByteArray &bytes, const QString &suffix) {
    const QString target = newPath(suffix);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw StateError(QStringLiteral("Could not keep the recording"));
    file.setPermissions(kFileMode);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        file.remove();
        throw StateError(QStringLiteral("Could not keep the recording"));
    }
    return urlOf(target);
}

std::optional<QString> localFile(const std::optional<QString> &mediaUrl) {
    if (!mediaUrl) return std::nullopt;
    const QUrl url(*mediaUrl);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    const QFileInfo file(url.toLocalFile());
    if (!file.isFile()) return std::nullopt;
    QString home;
    try {
        home = folder();
    } catch (const StateError &) {
        return std::nullopt;
    }
    // Directly inside the folder, after links are resolved.
    const QFileInfo resolved(file.canonicalFilePath());
    if (resolved.canonicalPath() != home) return std::nullopt;
    return resolved.filePath();
}

void forget(const std::optional<QString> &mediaUrl) {
    if (const std::optional<QString> path = localFile(mediaUrl)) QFile::remove(*path);
}

void attach(const QString &keptUrl, const QString &memoryId) {
    const std::optional<QString> kept = localFile(keptUrl);
    if (!kept) throw StateError(QStringLiteral("The memory's file is gone"));
    const QString home = folder();
    const QString suffix = QFileInfo(*kept).suffix();
    const QString target =
        home + QLatin1Char('/') + memoryStem(memoryId) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    for (const QString &earlier : filesOf(home, memoryId))
        if (earlier != *kept) QFile::remove(earlier);
    if (*kept != target && !QFile::rename(*kept, target))
        throw StateError(QStringLiteral("Could not keep the memory's file"));
}

std::optional<QString> fileOf(const QString &memoryId) {
    if (memoryId.isEmpty()) return std::nullopt;
    try {
        const QStringList files = filesOf(folder(), memoryId);
        if (!files.isEmpty()) return files.first();
    } catch (const StateError &) {}
    return std::nullopt;
}

void moveFilesOf(const QString &fromId, const QString &toId) {
    if (fromId.isEmpty() || toId.isEmpty() || fromId == toId) return;
    const std::optional<QString> file = fileOf(fromId);
    if (!file) return;
    try {
        attach(urlOf(*file), toId);
    } catch (const StateError &) {
        // Still the file of the first id; nothing is lost.
    }
}

void forgetFileOf(const QString &memoryId) {
    if (memoryId.isEmpty()) return;
    try {
        for (const QString &file : filesOf(folder(), memoryId)) QFile::remove(file);
    } catch (const StateError &) {}
}

} // namespace memory_media
