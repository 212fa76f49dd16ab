#pragma once
// A zip archive written in memory, for the packages the stand-in hands out (the custody
// export). Entries are stored uncompressed (method 0) with their CRC-32 and sizes in
// the local headers, so that any unzip reads them; names are UTF-8 (flag bit 11).
// Sizes above 4 GiB (zip64) are not supported: the stand-in's packages are small.
//
//     const QByteArray zip = standin::zipArchive({{"record.json", json}, {"README.txt", text}});

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace standin {

struct ZipEntry {
    QString name; // path inside the archive, "/" between folders
    QByteArray bytes;
};

// The archive holding `entries` in order, each dated `modified` (local DOS time).
QByteArray zipArchive(const QList<ZipEntry> &entries,
                      const QDateTime &modified = QDateTime(QDate(2026, 1, 1), QTime(0, 0)));

// The CRC-32 (ISO-HDLC, as zip uses it) of `bytes`.
quint32 crc32Of(const QByteArray &bytes);

} // namespace standin
