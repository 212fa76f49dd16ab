#pragma once
// A secure store in a file readable by the user alone, the way ssh and gpg keep
// keys: the file (mode 0600) lies in its own folder (mode 0700) and every change
// rewrites it atomically. It guards against other users of the machine, not against
// programs running as the same user.
//
// A store file that cannot be parsed is put aside as `secrets.json.damaged-<UTC
// time>` (0600) and the store starts empty, with a notice saying so (takeNotices());
// the file's contents are never shown or logged.

#include "platform/securestore/secure_store.h"

#include <QJsonObject>

namespace platform {

class FileSecureStore final : public SecureStore {
public:
    // Keeps its values in `folder`/secrets.json.
    explicit FileSecureStore(QString folder);

    // The folder "secure" in the application's data folder.
    static QString defaultFolder();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QString kind() const override { return QStringLiteral("file"); }
    QStringList takeNotices() override;

    QString filePath() const;

private:
    QJsonObject load();
    void putDamagedFileAside();
    void save(const QJsonObject &values) const;

    QString m_folder;
    QStringList m_notices;
};

} // namespace platform
