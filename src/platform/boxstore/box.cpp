#include "platform/boxstore/box.h"

#include "platform/log/log.h"
#include "platform/private_files.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>

#include <io.h>
#endif

namespace platform::boxstore {

namespace {

[[noreturn]] void ioError(const QString &what) { throw BoxError(BoxError::Kind::Io, what); }

bool validName(const QString &name) {
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                        c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!ok) return false;
    }
    return true;
}

QString basePath(const QString &folder, const QString &name) { return QDir(folder).filePath(name.toLower()); }

bool syncFd(int fd) {
#if defined(Q_OS_LINUX)
    return ::fdatasync(fd) == 0;
#elif defined(Q_OS_UNIX)
    return ::fsync(fd) == 0;
#else
    return ::_commit(fd) == 0;
#endif
}

std::filesystem::path fsPath(const QString &p) { return std::filesystem::path(p.toStdU16String()); }

#if defined(Q_OS_UNIX)
// Opens (creating when missing) a file of the store readable by the user alone. The
// mode is set after the open as well, so that neither the umask nor an older file
// created with a wider mode leaves it readable by others.
int openPrivate(const QString &path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

// The copies of bytes cut off the data file, `<name>.box.damaged-<UTC time>` with a
// counter ("-2", "-3", ...) after a time already used, oldest first: by the time in the
// name, then by the counter.
QStringList damagedCopies(const QString &dataPath) {
    const QFileInfo data(dataPath);
    const QString prefix = data.fileName() + QStringLiteral(".damaged-");
    QStringList names = data.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    const auto order = [&prefix](const QString &name) {
        const QString rest = name.mid(prefix.size());
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        return std::make_pair(dash < 0 ? rest : rest.left(dash), dash < 0 ? 1 : rest.mid(dash + 1).toInt());
    };
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return order(a) < order(b); });
    return names;
}

// A name beside the data file for bytes cut off it: `<name>.box.damaged-<UTC time>`,
// with a counter above every one used for that time (so that a newer copy always
// sorts after the older ones, also after those were removed).
QString damagedCopyPath(const QString &dataPath) {
    const QString base = dataPath + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString baseName = QFileInfo(base).fileName();
    int last = 0;
    for (const QString &name : damagedCopies(dataPath)) {
        if (name == baseName) last = std::max(last, 1);
        else if (name.startsWith(baseName + QLatin1Char('-')))
            last = std::max(last, name.mid(baseName.size() + 1).toInt());
    }
    return last == 0 ? base : base + QLatin1Char('-') + QString::number(last + 1);
}

// How many copies of cut-off bytes are kept beside one box: the newest ones.
constexpr int kDamagedCopiesKept = 3;

// Removes all but the newest kDamagedCopiesKept copies of cut-off bytes beside the
// data file.
void pruneDamagedCopies(const QString &dataPath) {
    const QStringList names = damagedCopies(dataPath);
    QDir folder = QFileInfo(dataPath).dir();
    for (qsizetype i = 0; i + kDamagedCopiesKept < names.size(); ++i) {
        if (!folder.remove(names.at(i)))
            qCWarning(lcPlatform, "box: cannot remove the old copy %s", qPrintable(names.at(i)));
    }
}

// Writes `bytes` to a new user-only file at `path` and syncs it; false on any failure
// (a partial file is removed).
bool writePrivateCopy(const QString &path, QByteArrayView bytes) {
#if defined(Q_OS_UNIX)
    const int fd = openPrivate(path, O_WRONLY | O_EXCL);
    if (fd < 0) return false;
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= n;
        }
    }
    ok = ok && syncFd(fd);
    ::close(fd);
#else
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
              file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
              file.write(bytes.data(), bytes.size()) == bytes.size() && file.flush() && syncFd(file.handle());
    file.close();
#endif
    if (!ok) QFile::remove(path);
    return ok;
}

#if defined(Q_OS_UNIX)
// Reads exactly `length` bytes at `offset`; false when that many cannot be read.
bool readAt(int fd, qint64 offset, char *to, qint64 length) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, to, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        offset += n;
        length -= n;
    }
    return true;
}

// Writes all of `bytes` at `offset`.
bool writeAt(int fd, qint64 offset, QByteArrayView bytes) {
    const char *p = bytes.data();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, size_t(left), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += n;
        left -= n;
    }
    return true;
}
#endif

// Never destroyed: a compaction may still run while the process destroys its statics.
Box::CompactionObserver &compactionObserver() {
    static auto *observer = new Box::CompactionObserver;
    return *observer;
}

} // namespace

// A compaction under way (see box.h). Made by the owning thread, which alone reads
// the box's index; the compaction's thread works on the files and on the members
// below, those marked "under m_io" only while holding the box's m_io.
struct Box::Compaction {
    enum class Phase { running, done, failed };

    // Fixed when the compaction starts.
    std::vector<std::pair<qint64, qint64>> frames; // offset and length of each live frame, in file order
    qint64 base = 0;                               // size of the data file then
    int supersededAtStart = 0;
    int readFd = -1; // the data file, for reading
    QString compactionPath;

    // The compaction's own.
    std::vector<qint64> newOffsets; // of `frames` in the new file
    QString failure;

    // Under m_io.
    int newFd = -1;             // the new file
    qint64 delta = 0;           // offset in the new file minus offset in the old one, from `base` on
    bool switched = false;      // writes go to the new file alone
    qint64 newSize = 0;         // end of the new file, once switched
    bool markerWritten = false; // the new file holds the switch marker
    bool abandon = false;       // the box is closing: stop before the switch

    // The owning thread's: keys written to the new file after the switch, whose index
    // offsets are the new file's already.
    QSet<QByteArray> writtenAfterSwitch;
    // Set with phase `failed` when the failure came after the switch: the new file is
    // the box's file all the same.
    bool keepNewFile = false;

    std::atomic<Phase> phase{Phase::running};
    std::thread worker;

    ~Compaction() {
        if (worker.joinable()) worker.join();
#if defined(Q_OS_UNIX)
        if (readFd >= 0) ::close(readFd);
        if (newFd >= 0) ::close(newFd);
#endif
    }
};

void Box::setCompactionObserver(CompactionObserver observer) { compactionObserver() = std::move(observer); }

struct Box::Lock {
#if defined(Q_OS_UNIX)
    int fd = -1;
    ~Lock() {
        if (fd >= 0) ::close(fd); // closing the descriptor releases the lock
    }
#else
    std::unique_ptr<QLockFile> file;
#endif

    static std::unique_ptr<Lock> acquire(const QString &path, const QString &boxName) {
        auto lock = std::make_unique<Lock>();
#if defined(Q_OS_UNIX)
        // flock locks belong to the open file description, so a second open of the same
        // box fails in this process as well as in another one; the kernel drops the
        // lock when the process ends.
        lock->fd = openPrivate(path, O_RDWR);
        if (lock->fd < 0) ioError(QStringLiteral("Cannot open the lock file of box \"%1\"").arg(boxName));
        if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK)
                throw BoxError(BoxError::Kind::Locked,
                               QStringLiteral("The box \"%1\" is already open (its lock file is held)").arg(boxName));
            ioError(QStringLiteral("Cannot lock box \"%1\"").arg(boxName));
        }
#else
        lock->file = std::make_unique<QLockFile>(path);
        lock->file->setStaleLockTime(0);
        if (!lock->file->tryLock(0)) {
            if (lock->file->error() == QLockFile::LockFailedError)
                throw BoxError(BoxError::Kind::Locked,
                               QStringLiteral("The box \"%1\" is already open (its lock file is held)").arg(boxName));
            ioError(QStringLiteral("Cannot lock box \"%1\"").arg(boxName));
        }
#endif
        return lock;
    }
};

QString Box::dataFilePath(const QString &folder, const QString &name) {
    return basePath(folder, name) + QStringLiteral(".box");
}
QString Box::lockFilePath(const QString &folder, const QString &name) {
    return basePath(folder, name) + QStringLiteral(".lock");
}
QString Box::compactionFilePath(const QString &folder, const QString &name) {
    return basePath(folder, name) + QStringLiteral(".boxc");
}

void Box::moveFiles(const QString &from, const QString &to, const QString &name) {
    if (!validName(name)) throw BoxError(BoxError::Kind::InvalidName, QStringLiteral("Not a usable box name"));
    const QString lower = name.toLower();
    if (!makePrivateFolder(to)) ioError(QStringLiteral("Cannot create the folder to move box \"%1\" into").arg(lower));
    const QString lockPath = lockFilePath(from, lower);
    // A lock file already gone from `from` went last: the rest went before it.
    if (!QFileInfo::exists(lockPath) && !QFileInfo::exists(dataFilePath(from, lower)) &&
        !QFileInfo::exists(compactionFilePath(from, lower)))
        return;
    std::unique_ptr<Lock> lock = Lock::acquire(lockPath, lower);
    syncFolder(from);

    const auto moveOne = [&](const QString &path) {
        if (!QFileInfo::exists(path)) return;
        const QString target = QDir(to).filePath(QFileInfo(path).fileName());
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            ioError(QStringLiteral("Cannot move box \"%1\": its file is in the new folder already").arg(lower));
        std::error_code ec;
        std::filesystem::rename(fsPath(path), fsPath(target), ec);
        if (ec) ioError(QStringLiteral("Cannot move a file of box \"%1\"").arg(lower));
    };
    const QString data = dataFilePath(from, lower);
    moveOne(compactionFilePath(from, lower));
    for (const QString &copy : damagedCopies(data)) moveOne(QDir(from).filePath(copy));
    moveOne(data);
#if !defined(Q_OS_UNIX)
    lock.reset(); // a lock file that is held cannot be renamed there
#endif
    moveOne(lockPath);
    syncFolder(to);
    syncFolder(from);
}

void Box::removeFiles(const QString &folder, const QString &name) {
    if (!validName(name)) throw BoxError(BoxError::Kind::InvalidName, QStringLiteral("Not a usable box name"));
    const QString lower = name.toLower();
    const QString lockPath = lockFilePath(folder, lower);
    const QString data = dataFilePath(folder, lower);
    if (!QFileInfo::exists(lockPath) && !QFileInfo::exists(data) &&
        !QFileInfo::exists(compactionFilePath(folder, lower)))
        return;
    std::unique_ptr<Lock> lock = Lock::acquire(lockPath, lower);
    const auto removeOne = [&](const QString &path) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            ioError(QStringLiteral("Cannot remove a file of box \"%1\"").arg(lower));
    };
    removeOne(compactionFilePath(folder, lower));
    for (const QString &copy : damagedCopies(data)) removeOne(QDir(folder).filePath(copy));
    removeOne(data);
    // The lock file goes last, while held: a box opened meanwhile finds no data to read.
    removeOne(lockPath);
    lock.reset();
    syncFolder(folder);
}

std::unique_ptr<Box> Box::open(const QString &folder, const QString &name, std::optional<QByteArray> key) {
    if (!validName(name)) throw BoxError(BoxError::Kind::InvalidName, QStringLiteral("Not a usable box name"));
    const QString lower = name.toLower();
    std::unique_ptr<BoxCipher> cipher;
    if (key) cipher = std::make_unique<BoxCipher>(std::move(*key));

    if (!makePrivateFolder(folder)) ioError(QStringLiteral("Cannot create the folder of box \"%1\"").arg(lower));

    // Lock first, so that nothing below can touch the files of a box that another
    // opener holds (an unfinished compaction file of a live box included).
    auto lock = Lock::acquire(lockFilePath(folder, lower), lower);

    const QString data = dataFilePath(folder, lower);
    const QString compaction = compactionFilePath(folder, lower);
    bool removeCompaction = false;
    if (QFileInfo::exists(data)) {
        if (QFileInfo::exists(compaction)) {
            if (holdsWholeBox(compaction, cipher ? cipher->keyChecksum() : 0)) {
                // A compaction that had switched files: writes may have gone to the
                // compaction file alone since, and it holds the whole box.
                std::error_code ec;
                std::filesystem::rename(fsPath(compaction), fsPath(data), ec);
                if (ec) ioError(QStringLiteral("Cannot recover the compaction file of box \"%1\"").arg(lower));
                syncFolder(folder);
            } else {
                // A compaction that did not switch: the data file is still the whole
                // box. The compaction file goes once the data file reads under the key
                // given (under another key, neither file is touched).
                removeCompaction = true;
            }
        }
    } else if (QFileInfo::exists(compaction)) {
        // A compaction that was written whole but not yet renamed into place.
        std::error_code ec;
        std::filesystem::rename(fsPath(compaction), fsPath(data), ec);
        if (ec) ioError(QStringLiteral("Cannot recover the compaction file of box \"%1\"").arg(lower));
        syncFolder(folder);
    }

    std::unique_ptr<Box> box(new Box(folder, lower, std::move(cipher), std::move(lock)));
    box->load();
    if (removeCompaction && !QFile::remove(compaction))
        ioError(QStringLiteral("Cannot remove the unfinished compaction file of box \"%1\"").arg(lower));
    return box;
}

bool Box::holdsWholeBox(const QString &compactionPath, quint32 crcSeed) {
    // The marker counts only when every frame before it is whole: then the file holds
    // everything the data file held at the switch.
    QFile file(compactionPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    const QByteArrayView marker(format::kSwitchMarkerKey, format::kSwitchMarkerKeySize);
    const qsizetype total = data.size();
    qsizetype pos = 0;
    while (total - pos >= 4) {
        const char *frame = data.constData() + pos;
        const quint32 length = format::getU32(frame);
        if (length < quint32(format::kMinFrameLength) || qint64(length) > total - pos) return false;
        if (format::crc32(QByteArrayView(frame, length - 4), crcSeed) != format::getU32(frame + length - 4))
            return false;
        if (QByteArrayView(frame + 4, qsizetype(length) - 8) == marker) return true;
        pos += qsizetype(length);
    }
    return false;
}

Box::Box(QString folder, QString name, std::unique_ptr<BoxCipher> cipher, std::unique_ptr<Lock> lock)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_cipher(std::move(cipher)), m_lock(std::move(lock)) {
    m_crcSeed = m_cipher ? m_cipher->keyChecksum() : 0;
}

Box::~Box() {
    if (m_compaction) {
        {
            std::lock_guard guard(m_io);
            m_compaction->abandon = true;
        }
        if (m_compaction->worker.joinable()) m_compaction->worker.join();
        // Abandoned before the switch, the data file is whole; after it, the compaction
        // went on to put its file in place.
        m_compaction.reset();
    }
    m_file.close();
    m_lock.reset();
}

bool Box::openDataFile() {
    m_file.setFileName(dataFilePath());
#if defined(Q_OS_UNIX)
    const int fd = openPrivate(dataFilePath(), O_RDWR);
    if (fd < 0) return false;
    if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    return m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
#endif
}

void Box::load() {
    if (!openDataFile()) ioError(QStringLiteral("Cannot open the data file of box \"%1\"").arg(m_name));
    const QByteArray data = m_file.readAll();
    if (m_file.error() != QFileDevice::NoError)
        ioError(QStringLiteral("Cannot read the data file of box \"%1\"").arg(m_name));

    const qsizetype total = data.size();
    // The index is sized once for every frame the file holds (a count by the frames'
    // length fields alone), instead of growing and rehashing while it is filled.
    qsizetype frames = 0;
    for (qsizetype at = 0; total - at >= 4;) {
        const quint32 length = format::getU32(data.constData() + at);
        if (length < quint32(format::kMinFrameLength) || qint64(length) > total - at) break;
        ++frames;
        at += qsizetype(length);
    }
    m_entries.reserve(frames);

    qsizetype pos = 0;
    while (total - pos >= 4) {
        const char *frame = data.constData() + pos;
        const quint32 length = format::getU32(frame);
        if (length < quint32(format::kMinFrameLength) || qint64(length) > total - pos) break;
        const quint32 stored = format::getU32(frame + length - 4);
        if (format::crc32(QByteArrayView(frame, length - 4), m_crcSeed) != stored) break;

        // The frame is whole; from here on anything that does not decode is a fault of
        // its content, not a torn write, and fails the open.
        const QByteArrayView body(frame + 4, qsizetype(length) - 8);
        qsizetype keyLen = 0;
        if (body.isEmpty())
            throw BoxError(BoxError::Kind::Corrupt, QStringLiteral("A frame of box \"%1\" has no key").arg(m_name));
        if (quint8(body[0]) == 0) keyLen = 5;
        else if (quint8(body[0]) == 1 && body.size() >= 2) keyLen = 2 + quint8(body[1]);
        else if (quint8(body[0]) == 1) keyLen = body.size() + 1;
        else throw BoxError(BoxError::Kind::Corrupt, QStringLiteral("Unknown key type in box \"%1\"").arg(m_name));
        if (keyLen > body.size())
            throw BoxError(BoxError::Kind::Corrupt,
                           QStringLiteral("A key of box \"%1\" runs past its frame").arg(m_name));
        const QByteArray keyBytes = body.first(keyLen).toByteArray();
        const QByteArrayView valuePart = body.sliced(keyLen);

        const auto found = m_entries.constFind(keyBytes);
        const bool existed = found != m_entries.constEnd();
        if (existed) m_liveBytes -= found->length;
        if (valuePart.isEmpty()) {
            m_entries.remove(keyBytes);
        } else {
            BoxValue value =
                m_cipher ? format::decodeValue(m_cipher->decrypt(valuePart)) : format::decodeValue(valuePart);
            m_entries.insert(keyBytes, Entry{std::move(value), qint64(pos), qint64(length)});
            m_liveBytes += qint64(length);
        }
        if (existed) ++m_superseded;
        pos += qsizetype(length);
    }

    if (pos < total) {
        if (pos == 0 && m_cipher && writtenUnderAnotherKey(data)) {
            // Whole frames, and not one checks under this key: the box was written
            // under another one. Cutting would destroy it for the key that can read
            // it, so the file stays exactly as it is and the open fails.
            m_file.close();
            throw BoxError(BoxError::Kind::WrongKey,
                           QStringLiteral("The box \"%1\" cannot be read with the key given").arg(m_name));
        }
        // Cut the torn or damaged frame and everything after it. A torn last frame (the
        // file ends before the frame its length field announces, or inside that field:
        // an append cut short by a crash) has nothing after it and is simply cut. The
        // bytes cut after a damaged whole frame may hold intact later frames: they are
        // kept beside the box first (the newest few copies of each box).
        const qsizetype rest = total - pos;
        const bool torn = rest < 4 || qint64(format::getU32(data.constData() + pos)) > rest;
        if (torn) {
            qCWarning(lcPlatform, "box %s: a write cut short (%lld bytes from offset %lld) is dropped",
                      qPrintable(m_name), qlonglong(rest), qlonglong(pos));
        } else {
            const QString copy = damagedCopyPath(dataFilePath());
            if (!writePrivateCopy(copy, QByteArrayView(data).sliced(pos)))
                ioError(QStringLiteral("Cannot keep the damaged end of box \"%1\" aside").arg(m_name));
            pruneDamagedCopies(dataFilePath());
            syncFolder(m_folder);
            qCWarning(lcPlatform, "box %s: %lld damaged bytes from offset %lld moved to %s", qPrintable(m_name),
                      qlonglong(rest), qlonglong(pos), qPrintable(QFileInfo(copy).fileName()));
        }
        if (!m_file.resize(pos)) ioError(QStringLiteral("Cannot cut the damaged end of box \"%1\"").arg(m_name));
        syncData();
    }
    m_size = pos;
}

bool Box::writtenUnderAnotherKey(QByteArrayView data) const {
    // Follows the frames' length fields from the start; a frame that fails its
    // checksum is stepped over by its length while that length fits in the file. A
    // file without one whole first frame is a torn first write, not another key's.
    const qsizetype total = data.size();
    qsizetype pos = 0;
    while (total - pos >= 4) {
        const char *frame = data.data() + pos;
        const quint32 length = format::getU32(frame);
        if (length < quint32(format::kMinFrameLength) || qint64(length) > total - pos) break;
        if (format::crc32(QByteArrayView(frame, length - 4), m_crcSeed) == format::getU32(frame + length - 4))
            return false;
        pos += qsizetype(length);
    }
    return pos > 0;
}

void Box::syncData() {
    if (!syncFd(m_file.handle())) ioError(QStringLiteral("Cannot sync box \"%1\" to disk").arg(m_name));
}

bool Box::containsKey(const QString &key) const {
    if (key.toUtf8().size() > format::kMaxTextKeyBytes) return false;
    return m_entries.contains(format::encodeTextKey(key));
}

std::optional<BoxValue> Box::get(const QString &key) const {
    if (key.toUtf8().size() > format::kMaxTextKeyBytes) return std::nullopt;
    const auto it = m_entries.constFind(format::encodeTextKey(key));
    if (it == m_entries.constEnd()) return std::nullopt;
    return it->value;
}

BoxValue Box::get(const QString &key, const BoxValue &defaultValue) const {
    auto v = get(key);
    return v ? std::move(*v) : defaultValue;
}

QStringList Box::keys() const {
    QStringList out;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        const QByteArray &k = it.key();
        if (k.size() >= 2 && quint8(k[0]) == 1) out.append(QString::fromUtf8(k.constData() + 2, k.size() - 2));
    }
    return out;
}

void Box::put(const QString &key, const BoxValue &value) {
    const QByteArray keyBytes = format::encodeTextKey(key);
    const QByteArray frame =
        m_cipher ? format::buildFrame(keyBytes, m_cipher->encrypt(format::encodeValue(value)), m_crcSeed)
                 : format::buildValueFrame(keyBytes, value, m_crcSeed);
    append(keyBytes, frame, value);
    maybeCompact();
}

void Box::remove(const QString &key) {
    const QByteArray keyBytes = format::encodeTextKey(key);
    append(keyBytes, format::buildFrame(keyBytes, {}, m_crcSeed), std::nullopt);
    maybeCompact();
}

void Box::append(const QByteArray &keyBytes, const QByteArray &frame, std::optional<BoxValue> value) {
    settleCompaction(false);
    if (!m_file.isOpen()) ioError(QStringLiteral("The data file of box \"%1\" is not open").arg(m_name));
    {
        std::lock_guard guard(m_io);
        qint64 offset = 0;
#if defined(Q_OS_UNIX)
        if (m_compaction && m_compaction->switched) {
            // The compaction file alone; its first write after the switch carries the
            // marker that makes an open take that file for the box.
            Compaction &c = *m_compaction;
            const qint64 at = c.newSize;
            const QByteArray bytes =
                c.markerWritten
                    ? frame
                    : format::buildFrame(QByteArrayView(format::kSwitchMarkerKey, format::kSwitchMarkerKeySize), {},
                                         m_crcSeed) +
                          frame;
            if (!writeAt(c.newFd, at, bytes) || !syncFd(c.newFd)) {
                if (::ftruncate(c.newFd, off_t(at)) != 0)
                    qCWarning(lcPlatform, "box %s: the compaction file keeps a partial frame", qPrintable(m_name));
                ioError(QStringLiteral("Cannot write to box \"%1\"").arg(m_name));
            }
            c.markerWritten = true;
            c.newSize = at + bytes.size();
            offset = c.newSize - frame.size();
            c.writtenAfterSwitch.insert(keyBytes);
        } else
#endif
        {
            offset = m_size;
            const bool written = m_file.seek(offset) && m_file.write(frame) == frame.size();
            if (!written || !syncFd(m_file.handle())) {
                // Leave no partial frame behind: later frames must not follow a torn one.
                m_file.resize(offset);
                ioError(QStringLiteral("Cannot write to box \"%1\"").arg(m_name));
            }
            m_size = offset + frame.size();
        }
        const auto found = m_entries.constFind(keyBytes);
        const bool existed = found != m_entries.constEnd();
        if (existed) m_liveBytes -= found->length;
        if (value) {
            m_entries.insert(keyBytes, Entry{std::move(*value), offset, frame.size()});
            m_liveBytes += frame.size();
        } else {
            m_entries.remove(keyBytes);
        }
        if (existed) ++m_superseded;
    }
}

void Box::maybeCompact() {
    if (m_compaction || m_compactionStopped) return; // a running one's result is taken by a later write
    const qint64 staleBytes = supersededBytes();
    const bool byBytes = staleBytes > kCompactionMinBytes && staleBytes > m_liveBytes;
    const int live = length();
    const bool byCount = m_superseded > kCompactionMinSuperseded &&
                         (live == 0 || double(m_superseded) / double(live) > kCompactionRatio);
    if (!byBytes && !byCount) return;
    try {
        startCompaction(true);
    } catch (const BoxError &e) {
        // The write itself is on disk; the box stays as it was and tries again after
        // the next write.
        qCWarning(lcPlatform, "box %s: compaction failed: %s", qPrintable(m_name), e.what());
    }
}

void Box::compact() {
    settleCompaction(true);
    if (m_compactionStopped)
        ioError(QStringLiteral("Box \"%1\" cannot be compacted until it is opened again").arg(m_name));
    startCompaction(false);
}

void Box::waitForCompaction() { settleCompaction(true); }

void Box::startCompaction(bool inBackground) {
    if (!m_file.isOpen()) ioError(QStringLiteral("The data file of box \"%1\" is not open").arg(m_name));
#if defined(Q_OS_UNIX)
    auto c = std::make_unique<Compaction>();
    c->frames.reserve(size_t(m_entries.size()));
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) c->frames.emplace_back(it->offset, it->length);
    std::sort(c->frames.begin(), c->frames.end());
    c->base = m_size;
    c->supersededAtStart = m_superseded;
    c->compactionPath = compactionFilePath(m_folder, m_name);
    c->readFd = ::fcntl(m_file.handle(), F_DUPFD_CLOEXEC, 0);
    if (c->readFd < 0) ioError(QStringLiteral("Cannot read box \"%1\"").arg(m_name));
    m_compaction = std::move(c);
    if (inBackground) {
        Compaction *running = m_compaction.get();
        m_compaction->worker = std::thread([this, running] { runCompaction(*running); });
        return;
    }
    runCompaction(*m_compaction);
    const QString failure = m_compaction->failure;
    settleCompaction(true);
    if (!failure.isEmpty()) ioError(failure);
#else
    Q_UNUSED(inBackground);
    ioError(QStringLiteral("Box \"%1\" cannot be compacted on this system").arg(m_name));
#endif
}

void Box::runCompaction(Compaction &c) {
#if defined(Q_OS_UNIX)
    const auto observe = [this](CompactionStep step) {
        if (compactionObserver()) compactionObserver()(*this, step);
    };
    // Before the switch: the new file goes, the data file is still the whole box.
    const auto fail = [&](const QString &why) {
        if (c.newFd >= 0) ::close(c.newFd);
        c.newFd = -1;
        QFile::remove(c.compactionPath);
        c.failure = why;
        c.phase = Compaction::Phase::failed;
    };
    // After it: writes may be in the new file alone, which stays the box's file.
    const auto failAfterSwitch = [&](const QString &why) {
        c.failure = why;
        c.keepNewFile = true;
        c.phase = Compaction::Phase::failed;
    };

    // 1. The live frames as they were at the start; only this thread writes the new file
    // until the switch, and the frames before `base` never change.
    qint64 total = 0;
    for (const auto &f : c.frames) total += f.second;
    QByteArray out(total, Qt::Uninitialized);
    c.newOffsets.reserve(c.frames.size());
    qint64 at = 0;
    for (const auto &[offset, length] : c.frames) {
        if (!readAt(c.readFd, offset, out.data() + at, length))
            return fail(QStringLiteral("Cannot read box \"%1\"").arg(m_name));
        c.newOffsets.push_back(at);
        at += length;
    }
    // The open sequence removed any earlier compaction file under the lock we hold.
    QFile::remove(c.compactionPath);
    c.newFd = openPrivate(c.compactionPath, O_RDWR | O_EXCL);
    // The data is not synced yet: before the switch the new file does not count, and
    // step 3 syncs it whole. Its name is: writes after the switch rely on it.
    if (c.newFd < 0 || !writeAt(c.newFd, 0, out))
        return fail(QStringLiteral("Cannot write the compaction file of box \"%1\"").arg(m_name));
    out = QByteArray();
    syncFolder(m_folder);

    // Frames written meanwhile, copied without holding the writes back, so that few are
    // left for the switch. Frames below the data file's size are whole and never change.
    qint64 copiedTo = c.base;
    const auto copyUpTo = [&](qint64 end) {
        if (end <= copiedTo) return true;
        QByteArray frames(end - copiedTo, Qt::Uninitialized);
        if (!readAt(c.readFd, copiedTo, frames.data(), frames.size()) ||
            !writeAt(c.newFd, at + (copiedTo - c.base), frames))
            return false;
        copiedTo = end;
        return true;
    };
    qint64 sizeNow = 0;
    {
        std::lock_guard guard(m_io);
        sizeNow = m_size;
    }
    if (!copyUpTo(sizeNow)) return fail(QStringLiteral("Cannot write the compaction file of box \"%1\"").arg(m_name));

    // 2. The switch, with the writes held back: the last frames copied, and from then on
    // writes go to the new file alone.
    bool abandoned = false;
    {
        std::lock_guard guard(m_io);
        observe(CompactionStep::copied);
        abandoned = c.abandon;
        if (!abandoned) {
            if (copyUpTo(m_size)) {
                c.delta = at - c.base;
                c.newSize = at + (m_size - c.base);
                c.switched = true;
                observe(CompactionStep::switched);
            } else {
                c.failure = QStringLiteral("Cannot write the compaction file of box \"%1\"").arg(m_name);
            }
        }
    }
    if (abandoned) return fail(QStringLiteral("closed before it ended"));
    if (!c.failure.isEmpty()) return fail(c.failure);

    // 3. Synced, then put in place of the data file, then the folder synced. The box
    // may be closing: the switch has happened, so this goes on to the end.
    if (!syncFd(c.newFd))
        return failAfterSwitch(QStringLiteral("Cannot sync the compaction file of box \"%1\"").arg(m_name));
    {
        std::lock_guard guard(m_io);
        observe(CompactionStep::synced);
        std::error_code ec;
        std::filesystem::rename(fsPath(c.compactionPath), fsPath(dataFilePath()), ec);
        if (ec) c.failure = QStringLiteral("Cannot replace the data file of box \"%1\"").arg(m_name);
        else observe(CompactionStep::renamed);
    }
    if (!c.failure.isEmpty()) return failAfterSwitch(c.failure);
    syncFolder(m_folder);
    {
        std::lock_guard guard(m_io);
        observe(CompactionStep::finished);
    }
    c.phase = Compaction::Phase::done;
#else
    Q_UNUSED(c);
#endif
}

void Box::settleCompaction(bool wait) {
    if (!m_compaction) return;
    Compaction &c = *m_compaction;
    if (!wait && c.phase == Compaction::Phase::running) return;
    if (c.worker.joinable()) c.worker.join();
    if (c.phase == Compaction::Phase::failed) {
        qCWarning(lcPlatform, "box %s: compaction failed: %s", qPrintable(m_name), qPrintable(c.failure));
        if (!c.keepNewFile) {
            m_compaction.reset();
            return;
        }
        // Writes since the switch are in the new file alone: it stays this box's file.
        // With the marker in it, the next open takes it in place of the data file.
        m_compactionStopped = true;
#if defined(Q_OS_UNIX)
        if (!c.markerWritten) {
            const QByteArray marker = format::buildFrame(
                QByteArrayView(format::kSwitchMarkerKey, format::kSwitchMarkerKeySize), {}, m_crcSeed);
            if (writeAt(c.newFd, c.newSize, marker) && syncFd(c.newFd)) {
                c.newSize += marker.size();
                c.markerWritten = true;
            } else {
                qCWarning(lcPlatform, "box %s: the compaction file could not be marked whole", qPrintable(m_name));
            }
        }
#endif
    }
    // The new file is the data file: take its descriptor and move the index onto it.
    QHash<qint64, qint64> moved;
    moved.reserve(qsizetype(c.frames.size()));
    for (size_t i = 0; i < c.frames.size(); ++i) moved.insert(c.frames[i].first, c.newOffsets[i]);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (c.writtenAfterSwitch.contains(it.key())) continue; // at its place in the new file already
        it->offset = it->offset < c.base ? moved.value(it->offset) : it->offset + c.delta;
    }
    m_size = c.newSize;
    m_superseded = std::max(0, m_superseded - c.supersededAtStart);
    const int fd = c.newFd;
    c.newFd = -1;
    m_compaction.reset();
    if (!reopenDataFile(fd)) {
        // The data file on disk is whole; only this box object cannot go on writing.
        qCWarning(lcPlatform, "box %s: cannot take the compacted data file", qPrintable(m_name));
    }
}

bool Box::reopenDataFile(int fd) {
    m_file.close();
    m_file.setFileName(dataFilePath());
    if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
#if defined(Q_OS_UNIX)
        ::close(fd);
#endif
        return false;
    }
    return true;
}

} // namespace platform::boxstore
