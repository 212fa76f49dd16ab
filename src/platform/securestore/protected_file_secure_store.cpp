/*
 * Offers ProtectedFile as an asynchronous SecureStore. Each operation loads the whole map from
 * disk, and a change saves the whole map again, with nothing cached between calls. Failures leave
 * as SecureStoreFailure, except damage: that file is renamed away, a notice is queued for
 * takeNotices(), and the operation goes on with an empty map.
 */
#include "platform/securestore/protected_file_secure_store.h"

#include "platform/log/log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace platform {

using protected_file::Outcome;
using protected_file::Values;

// The initializers build on each other: m_file needs m_folder and m_protector, so both must stay
// declared before it in the class.
ProtectedFileSecureStore::ProtectedFileSecureStore(QString folder,
                                                   std::shared_ptr<protected_file::DataProtector> protector,
                                                   QString kind)
    : m_folder(std::move(folder)), m_protector(std::move(protector)),
      m_file(QDir(m_folder).filePath(QStringLiteral("secrets.bin")).toStdU16String(), *m_protector),
      m_kind(std::move(kind)) {}

// Must name the same file as the constructor gives to m_file.
QString ProtectedFileSecureStore::filePath() const { return QDir(m_folder).filePath(QStringLiteral("secrets.bin")); }

Values ProtectedFileSecureStore::load() {
    Values values;
    switch (m_file.load(&values)) {
    case Outcome::Ok:
        return values;
    case Outcome::Damaged:
        break;
    default:
        // A file that could not be read may still be intact, so it stays in place, and throwing
        // keeps write() from saving an almost empty map over it.
        throw SecureStoreFailure(QStringLiteral("Cannot read the secure store file"));
    }
    // The stamp has no colons, which Windows file names do not allow. Two damaged files within one
    // second are told apart by the number putAside() adds.
    const std::string stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
    const auto aside = m_file.putAside(stamp);
    // Going on with an empty map here would let the next save replace the only copy of the damaged
    // file.
    if (!aside) throw SecureStoreFailure(QStringLiteral("The secure store file is damaged and cannot be put aside"));
    const QString asideName = QString::fromStdU16String(aside->u16string());
    qCWarning(lcPlatform, "secure store: the damaged store file was put aside as %s",
              qPrintable(QFileInfo(asideName).fileName()));
    m_notices.append(QStringLiteral("The file of saved keys was damaged and could not be read. It was kept as %1, "
                                    "and a new one was started.")
                         .arg(QDir::toNativeSeparators(asideName)));
    return {};
}

QStringList ProtectedFileSecureStore::takeNotices() {
    QStringList notices = std::move(m_notices);
    // A moved-from list has no promised content, so it is cleared to give each notice only once.
    m_notices.clear();
    return notices;
}

QCoro::Task<std::optional<QString>> ProtectedFileSecureStore::read(QString key) {
    const Values values = load();
    const auto it = values.find(key.toStdString());
    if (it == values.end()) co_return std::nullopt;
    co_return QString::fromStdString(it->second);
}

QCoro::Task<void> ProtectedFileSecureStore::write(QString key, QString value) {
    // There is no co_await between load and save, so no other operation on this thread can slip in
    // and have its change overwritten.
    Values values = load();
    values[key.toStdString()] = value.toStdString();
    const Outcome saved = m_file.save(values);
    if (saved == Outcome::ProtectFailed)
        throw SecureStoreFailure(QStringLiteral("The system could not protect the secure store"));
    if (saved != Outcome::Ok) throw SecureStoreFailure(QStringLiteral("Cannot write the secure store file"));
    co_return;
}

QCoro::Task<void> ProtectedFileSecureStore::remove(QString key) {
    Values values = load();
    // An absent key needs no rewrite of the file.
    if (values.erase(key.toStdString()) == 0) co_return;
    const Outcome saved = m_file.save(values);
    if (saved == Outcome::ProtectFailed)
        throw SecureStoreFailure(QStringLiteral("The system could not protect the secure store"));
    if (saved != Outcome::Ok) throw SecureStoreFailure(QStringLiteral("Cannot write the secure store file"));
}

#ifdef _WIN32
std::shared_ptr<SecureStore> createWindowsSecureStore(QString folder) {
    return std::make_shared<ProtectedFileSecureStore>(
        std::move(folder), std::make_shared<protected_file::WindowsDataProtector>(), QStringLiteral("dpapi"));
}
#endif

} // namespace platform
