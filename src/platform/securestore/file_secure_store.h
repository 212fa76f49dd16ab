#pragma once
// A secure store in a file readable by the user alone, the way ssh and gpg keep
// keys: the file (mode 0600) lies in its own folder (mode 0700) and every change
// rewrites it atomically. It guards against other users of the machine, not against
// programs running as the same user.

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

    QString filePath() const;

private:
    QJsonObject load() const;
    void save(const QJsonObject &values) const;

    QString m_folder;
};

} // namespace platform
