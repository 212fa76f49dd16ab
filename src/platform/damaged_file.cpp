/*
 * Builds a UTC-stamped name beside the given path and counts upwards until neither a file nor a
 * link holds it.
 */
#include "platform/damaged_file.h"

#include <QDateTime>
#include <QFileInfo>

namespace platform {

QString damagedFileName(const QString &path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // exists() follows links, so a dangling one needs the second test.
    const auto taken = [](const QString &name) { return QFileInfo::exists(name) || QFileInfo(name).isSymLink(); };
    QString name = base;
    for (int n = 2; taken(name); ++n) name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace platform
