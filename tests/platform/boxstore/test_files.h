#pragma once
// Small file helpers shared by the box store tests.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace boxtest {

inline QByteArray readBytes(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

inline QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// The 32-byte key 0, 1, ..., 31.
inline QByteArray countingKey() {
    QByteArray k;
    for (int i = 0; i < 32; ++i) k.append(char(i));
    return k;
}

} // namespace boxtest
