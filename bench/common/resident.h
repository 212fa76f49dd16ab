#pragma once
// This process's resident memory, as the kernel counts it (VmRSS), for the benchmarks
// that compare memory.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace bench {

// Resident memory in KiB; -1 when it cannot be read.
inline long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace bench
