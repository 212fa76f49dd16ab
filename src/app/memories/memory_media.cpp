#include "memories/memory_media.h"

#include "core/failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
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

} // namespace

QString folder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) throw StateError(QStringLiteral("There is no data folder for memory media"));
    const QString path = base + QStringLiteral("/memory-media");
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, kFolderMode))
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

} // namespace memory_media
