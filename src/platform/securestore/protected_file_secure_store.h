#pragma once
// A secure store in one file whose contents the operating system protects for the
// signed-in user (protected_file_core.h): on Windows through the data-protection API
// (kind "dpapi"). Every change rewrites the file in one step. A file that cannot be
// opened (damaged, or protected for another user) is put aside as
// `<file>.damaged-<UTC time>` and the store starts empty, with a notice saying so
// (takeNotices()); the file's contents are never shown or logged.

#include "platform/securestore/protected_file_core.h"
#include "platform/securestore/secure_store.h"

#include <memory>

namespace platform {

class ProtectedFileSecureStore final : public SecureStore {
public:
    // Keeps its values in `folder`/secrets.bin, protected by `protector`; `kind` names
    // the protection ("dpapi" for the Windows data-protection API).
    ProtectedFileSecureStore(QString folder, std::shared_ptr<protected_file::DataProtector> protector, QString kind);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QString kind() const override { return m_kind; }
    QStringList takeNotices() override;

    QString filePath() const;

private:
    protected_file::Values load();

    QString m_folder;
    std::shared_ptr<protected_file::DataProtector> m_protector;
    protected_file::ProtectedFile m_file;
    QString m_kind;
    QStringList m_notices;
};

#ifdef _WIN32
// The Windows store: the data-protection API over FileSecureStore's folder.
std::shared_ptr<SecureStore> createWindowsSecureStore(QString folder);
#endif

} // namespace platform
