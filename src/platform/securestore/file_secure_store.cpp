/*
 * Stores all values as one JSON object of strings. Nothing is cached: each read, write or remove
 * loads the whole file again, and a change edits that copy and passes it to save(). The coroutines
 * await nothing, so load, edit and save run in one go. Damage found while loading, even by a read,
 * moves the file away and queues a notice until takeNotices() collects it.
 */
#include "platform/securestore/file_secure_store.h"

#include "platform/damaged_file.h"
#include "platform/device_folders.h"
#include "platform/log/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
} // namespace

FileSecureStore::FileSecureStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecureStore::defaultFolder() {
    QString base = applicationDataFolder();
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("secure"));
}

QString FileSecureStore::filePath() const { return QDir(m_folder).filePath(QStringLiteral("secrets.json")); }

QJsonObject FileSecureStore::load() {
    QFile file(filePath());
    if (!file.exists()) return {};
    // A file that exists but cannot be opened must not count as empty: the next write would then
    // replace every stored value with just its own.
    if (!file.open(QIODevice::ReadOnly)) throw SecureStoreFailure(QStringLiteral("Cannot read the secure store file"));
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    file.close();
    bool whole = err.error == QJsonParseError::NoError && doc.isObject();
    if (whole) {
        const QJsonObject values = doc.object();
        // One value that is not a string condemns the whole file: {"a":"x","b":1} is put aside
        // with "a" in it. An empty object passes, while a file of zero bytes fails to parse and is
        // put aside.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (!it->isString()) whole = false;
        if (whole) return values;
    }
    putDamagedFileAside();
    return {};
}

// When this throws, load() fails with it, so no write can start a new file over a damaged one that
// was not moved.
void FileSecureStore::putDamagedFileAside() {
    const QString aside = damagedFileName(filePath());
    // Owner-only before the rename, so that the bytes are never readable by others
    // under the new name either.
    if (!QFile::setPermissions(filePath(), kOwnerOnlyFile) || !QFile::rename(filePath(), aside))
        throw SecureStoreFailure(QStringLiteral("The secure store file is damaged and cannot be put aside"));
    qCWarning(lcPlatform, "secure store: the damaged store file was put aside as %s",
              qPrintable(QFileInfo(aside).fileName()));
    m_notices.append(QStringLiteral("The file of saved keys was damaged and could not be read. It was kept as %1, "
                                    "and a new one was started.")
                         .arg(QDir::toNativeSeparators(aside)));
}

QStringList FileSecureStore::takeNotices() {
    QStringList notices = std::move(m_notices);
    m_notices.clear();
    return notices;
}

void FileSecureStore::save(const QJsonObject &values) const {
    // The mode is set on every save, so an existing folder with wider permissions is narrowed as
    // well.
    if (!QDir().mkpath(m_folder) || !QFile::setPermissions(m_folder, kOwnerOnlyFolder))
        throw SecureStoreFailure(QStringLiteral("Cannot prepare the secure store folder"));
    QSaveFile file(filePath());
    // The temporary file gets the owner-only mode before any byte is written to it,
    // and keeps it when it replaces the store file.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnlyFile))
        throw SecureStoreFailure(QStringLiteral("Cannot write the secure store file"));
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old file in place.
    file.write(QJsonDocument(values).toJson(QJsonDocument::Compact));
    if (!file.commit()) throw SecureStoreFailure(QStringLiteral("Cannot write the secure store file"));
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
    const QJsonObject values = load();
    const auto it = values.constFind(key);
    if (it == values.constEnd()) co_return std::nullopt;
    co_return it->toString();
}

QCoro::Task<void> FileSecureStore::write(QString key, QString value) {
    QJsonObject values = load();
    values.insert(key, value);
    save(values);
    co_return;
}

QCoro::Task<void> FileSecureStore::remove(QString key) {
    QJsonObject values = load();
    // An absent key ends here without a save, so removing from a store that has no file creates
    // neither file nor folder.
    if (!values.contains(key)) co_return;
    values.remove(key);
    save(values);
}

} // namespace platform
