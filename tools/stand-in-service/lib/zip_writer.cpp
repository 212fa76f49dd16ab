/*
 * Builds the archive in one pass over the entries with two buffers: each turn appends a local
 * header, name and raw bytes to `out`, and the matching directory record to `central`. The
 * directory then follows the last entry, and the end record gives its size and start. CRC and
 * sizes are known before a header is written, so nothing is patched afterwards.
 */
#include "zip_writer.h"

#include <QtEndian>

#include <array>

namespace standin {

namespace {

constexpr std::array<quint32, 256> makeCrcTable() {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        // Low bit first: n = 128 shifts down to 1 in seven steps, and the eighth yields
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> kCrcTable = makeCrcTable();

void put16(QByteArray &out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Seconds are kept in units of two, so 31 is stored as 15.
quint16 dosTime(const QTime &t) { return quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2)); }
// Years count from 1980, and earlier ones become 1980; 2026 is stored as 46.
quint16 dosDate(const QDate &d) { return quint16(((qMax(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day()); }

} // namespace

quint32 crc32Of(const QByteArray &bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : bytes) c = kCrcTable[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    // Empty input leaves the start value unchanged, so its CRC is 0.
    return c ^ 0xFFFFFFFFu;
}

QByteArray zipArchive(const QList<ZipEntry> &entries, const QDateTime &modified) {
    constexpr quint16 kVersion = 20;       // 2.0: folders and plain storage
    constexpr quint16 kUtf8Names = 0x0800; // general purpose flag bit 11
    const quint16 time = dosTime(modified.time());
    const quint16 date = dosDate(modified.date());
    QByteArray out;
    QByteArray central;
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const quint32 crc = crc32Of(entry.bytes);
        const auto size = quint32(entry.bytes.size());
        // Taken before the local header is appended, so it points at that header; 0 for the first
        // entry.
        const auto offset = quint32(out.size());

        put32(out, 0x04034b50);
        put16(out, kVersion);
        put16(out, kUtf8Names);
        put16(out, 0); // stored
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, size);
        // Compressed and uncompressed size are equal for stored data.
        put32(out, size);
        // Length in UTF-8 bytes, not in characters.
        put16(out, quint16(name.size()));
        put16(out, 0);
        out.append(name);
        out.append(entry.bytes);

        put32(central, 0x02014b50);
        put16(central, kVersion); // made by: MS-DOS attributes
        put16(central, kVersion);
        put16(central, kUtf8Names);
        put16(central, 0);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, quint16(name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central.append(name);
    }
    // Must be read before `central` is appended.
    const auto centralOffset = quint32(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk, then in total; an empty list yields just this 22-byte record.
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace standin
