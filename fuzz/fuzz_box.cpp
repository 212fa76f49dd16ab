// Fuzz target: box files as they may lie on disk after a crash, a full disk or a
// careless hand.
//
// Input: one flags byte, then the bytes of the file.
//   bit 0  the box is encrypted (under a fixed test key)
//   bit 1  repair the checksum of every frame before writing the file, so that the
//          mutations reach the decoding of keys and values behind the CRC
//   bit 2  the bytes are an unfinished compaction file (<name>.boxc) rather than the
//          data file
//
// What must hold for any input:
// - format::decodeValue of the bytes either throws BoxError or gives a value whose
//   encoding decodes and encodes back to the same bytes;
// - Box::open either throws BoxError (Corrupt for a whole frame that does not decode,
//   WrongKey for an encrypted box none of whose frames checks under the key) and leaves
//   the file as it was, or opens; then the file holds no more than the input, a value put afterwards is
//   read back after a reopen together with every entry that was there, and the same
//   holds after a compaction. Nothing crashes, hangs or reads outside its buffers.
// A failed property aborts, so that the driver or libFuzzer keeps the input.

#include "platform/boxstore/box.h"
#include "platform/boxstore/box_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using platform::boxstore::Box;
using platform::boxstore::BoxCipher;
using platform::boxstore::BoxError;
using platform::boxstore::BoxValue;
namespace format = platform::boxstore::format;

namespace {

const QString kBoxName = QStringLiteral("fuzzed");
const QString kProbeKey = QStringLiteral("probe written by the fuzz target");

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_box: %s\n", what);
    std::abort();
}

QByteArray testKey() {
    QByteArray key(format::kKeySize, '\0');
    for (int i = 0; i < key.size(); ++i) key[i] = char(i);
    return key;
}

// One scratch folder for the whole run, in memory where the system offers it, so that
// the box's syncs cost little.
const QString &scratchFolder() {
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto d = std::make_unique<QTemporaryDir>(base + QStringLiteral("/fuzz_box-XXXXXX"));
        if (!d->isValid()) fail("no scratch folder");
        return d;
    }();
    static const QString path = dir->path();
    return path;
}

void removeBoxFiles(const QString &folder) {
    QFile::remove(Box::dataFilePath(folder, kBoxName));
    QFile::remove(Box::compactionFilePath(folder, kBoxName));
    QFile::remove(Box::lockFilePath(folder, kBoxName));
}

void repairChecksums(QByteArray &bytes, quint32 seed) {
    qsizetype pos = 0;
    while (bytes.size() - pos >= 4) {
        const quint32 length = format::getU32(bytes.constData() + pos);
        if (length < quint32(format::kMinFrameLength) || qint64(length) > bytes.size() - pos) return;
        const quint32 crc = format::crc32(QByteArrayView(bytes.constData() + pos, length - 4), seed);
        QByteArray le;
        format::putU32(le, crc);
        bytes.replace(pos + length - 4, 4, le);
        pos += qsizetype(length);
    }
}

void checkValueRoundTrip(QByteArrayView bytes) {
    BoxValue value;
    try {
        value = format::decodeValue(bytes);
    } catch (const BoxError &e) {
        if (e.kind() != BoxError::Kind::Corrupt) fail("decodeValue failed with a kind other than Corrupt");
        return;
    }
    // Compare encodings rather than values: a NaN is never equal to itself.
    const QByteArray encoded = format::encodeValue(value);
    const QByteArray again = format::encodeValue(format::decodeValue(encoded));
    if (again != encoded) fail("a decoded value does not encode and decode back to the same bytes");
}

std::optional<QByteArray> keyOrNone(bool encrypted) {
    if (encrypted) return testKey();
    return std::nullopt;
}

struct Snapshot {
    int length = 0;
    QSet<QString> keys;
};

Snapshot snapshot(const Box &box) {
    Snapshot s;
    s.length = box.length();
    const QStringList keys = box.keys();
    s.keys = QSet<QString>(keys.begin(), keys.end());
    for (const QString &k : keys) (void)box.get(k); // read every value the box hands out
    return s;
}

// Closes and reopens the box; a box that opened once must open again, with the same
// entries.
std::unique_ptr<Box> reopen(std::unique_ptr<Box> box, const QString &folder, bool encrypted, const Snapshot &expected,
                            const char *after) {
    box.reset();
    std::unique_ptr<Box> again;
    try {
        again = Box::open(folder, kBoxName, keyOrNone(encrypted));
    } catch (const BoxError &e) {
        std::fprintf(stderr, "fuzz_box: reopening after %s failed: %s\n", after, e.what());
        fail("a box that opened does not open again");
    }
    const Snapshot now = snapshot(*again);
    if (now.length != expected.length || now.keys != expected.keys) {
        std::fprintf(stderr, "fuzz_box: after %s: %d entries (expected %d)\n", after, now.length, expected.length);
        fail("a reopened box lost or gained entries");
    }
    return again;
}

void checkBoxFile(const QByteArray &fileBytes, bool encrypted, bool asCompaction) {
    const QString &folder = scratchFolder();
    removeBoxFiles(folder);
    const QString path = asCompaction ? Box::compactionFilePath(folder, kBoxName) : Box::dataFilePath(folder, kBoxName);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(fileBytes) != fileBytes.size())
            fail("cannot write the scratch file");
    }

    std::unique_ptr<Box> box;
    try {
        box = Box::open(folder, kBoxName, keyOrNone(encrypted));
    } catch (const BoxError &e) {
        // A whole frame that does not decode, or a box sealed under another key,
        // refuses the box; anything else (Io, Locked) is a fault of the store or of this
        // target.
        if (e.kind() != BoxError::Kind::Corrupt && e.kind() != BoxError::Kind::WrongKey) {
            std::fprintf(stderr, "fuzz_box: open failed: %s\n", e.what());
            fail("Box::open failed with a kind other than Corrupt or WrongKey");
        }
        // Nothing is cut from a box that does not open.
        QFile f(Box::dataFilePath(folder, kBoxName));
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != fileBytes) fail("a box that did not open was changed");
        return;
    }

    if (QFileInfo(Box::dataFilePath(folder, kBoxName)).size() > fileBytes.size())
        fail("opening a box made its file longer");

    Snapshot expected = snapshot(*box);
    const bool hadProbe = box->containsKey(kProbeKey);
    box->put(kProbeKey, BoxValue::integer(7));
    if (!hadProbe) {
        ++expected.length;
        expected.keys.insert(kProbeKey);
    }
    box = reopen(std::move(box), folder, encrypted, expected, "a put");
    const auto probe = box->get(kProbeKey);
    if (!probe || !(*probe == BoxValue::integer(7))) fail("a value put after opening is not read back");

    box->compact();
    if (box->supersededCount() != 0) fail("a compacted box still counts superseded entries");
    box = reopen(std::move(box), folder, encrypted, expected, "a compaction");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const quint8 flags = data[0];
    const bool encrypted = flags & 1;
    const bool repair = flags & 2;
    const bool asCompaction = flags & 4;
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    checkValueRoundTrip(QByteArrayView(data + 1, qsizetype(size - 1)));

    if (repair) repairChecksums(bytes, encrypted ? format::keyChecksum(testKey()) : 0u);
    checkBoxFile(bytes, encrypted, asCompaction);
    return 0;
}
