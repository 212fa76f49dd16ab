#include "core/local_storage.h"

#include "core/failures.h"
#include "platform/boxstore/box.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/private_files.h"
#include "platform/securestore/secure_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <openssl/crypto.h>
#include <vector>

using platform::boxstore::Box;
using platform::boxstore::BoxList;
using platform::boxstore::BoxMap;
using platform::boxstore::BoxValue;
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

namespace {

// Box names.
constexpr auto kEncKeysBox = "_enc_keys";
constexpr auto kAuthBox = "auth";
constexpr auto kMemoriesBox = "memories";
constexpr auto kConnectionsBox = "connections";
constexpr auto kSettingsBox = "settings";
constexpr auto kFamilyBox = "family";
constexpr auto kSyncBox = "sync_queue";
constexpr auto kStreaksBox = "streaks";
constexpr auto kInterviewsBox = "interviews";
constexpr auto kChallengesBox = "challenges";
constexpr auto kCapsulesBox = "capsules";
constexpr auto kAdoptionBox = "adoption";
// The folder of the capsules' contents files, beside the boxes of their account.
constexpr auto kCapsuleFilesFolder = "capsule_files";

// The person's boxes, in the account's folder (and, before accounts, in the boxes'
// folder itself).
constexpr const char *kPersonBoxes[] = {kMemoriesBox, kConnectionsBox, kSettingsBox,   kFamilyBox,  kSyncBox,
                                        kStreaksBox,  kInterviewsBox,  kChallengesBox, kCapsulesBox};

// The accounts' folders, under the boxes' folder.
constexpr auto kAccountsFolder = "accounts";
// The adoption box's keys: the folder name of the account that adopted the store
// written before accounts (written before its files move), or "" when the first
// account to open found no such store; and true once the files moved.
constexpr auto kLegacyOwnerKey = "legacy_store_owner";
constexpr auto kLegacyMovedKey = "legacy_store_moved";
constexpr int kAccountFolderNameLength = 32;

constexpr auto kLegacyKeyEntry = "auth_key";
constexpr int kAuthKeySize = 32;

// What the capsule queue alone touches once the signed-in account's boxes opened and
// gave it the job that opens the capsules box (openAccount): that account's box, and
// its folder, where the capsules' files lie too. Empty while nobody is signed in.
struct CapsuleStore {
    QString folder; // the account's
    std::unique_ptr<Box> box;
    std::exception_ptr openFailure; // why the box could not be opened
};

struct State {
    QString folder;                                // the boxes' folder
    std::map<QString, std::unique_ptr<Box>> boxes; // the device's
    // The signed-in account, its folder and its open boxes.
    std::optional<QString> account;
    QString accountFolder;
    std::map<QString, std::unique_ptr<Box>> personBoxes;
    // False while no key at hand opens the auth box: it is then not open, and the
    // signed-in state of this run lives in sessionAuth only.
    bool authReadable = true;
    std::optional<QJsonObject> sessionAuth;
    QStringList notices;
    QMetaObject::Connection finishWritesAtQuit;
    CapsuleStore capsules;
    // The one thread that touches the capsules box and the capsules' files. Declared
    // after the boxes, so that at the end of the process it ends first: a job still
    // running finishes before the boxes close.
    WorkerQueue capsuleJobs;
};

// Writes the person began and that have not ended yet (LocalStorage::beginWrite).
std::atomic<int> g_pendingWrites{0};

// The job of the capsule queue that opens the capsules box of the account whose folder
// is `folder` (below).
void openCapsules(const QString &folder);

State &state() {
    static State s;
    return s;
}

Box &box(const char *name) {
    auto &boxes = state().boxes;
    const auto it = boxes.find(QString::fromLatin1(name));
    if (it == boxes.end()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    return *it->second;
}

Box &authBox() { return box(kAuthBox); }
Box &adoptionBox() { return box(kAdoptionBox); }

// The signed-in account's box `name` to read; nullptr while nobody is signed in (a
// reader then gives nothing). StateError before init().
Box *readable(const char *name) {
    if (state().boxes.empty()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    auto &boxes = state().personBoxes;
    const auto it = boxes.find(QString::fromLatin1(name));
    return it == boxes.end() ? nullptr : it->second.get();
}

StateError nobodySignedIn() {
    return StateError(QStringLiteral("Nobody is signed in: what belongs to a person cannot be kept"));
}

// The signed-in account's box `name` to write; StateError while nobody is signed in.
Box &writable(const char *name) {
    if (Box *b = readable(name)) return *b;
    throw nobodySignedIn();
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

// ---- JSON text values ----

// The readers below give nothing for a null box (nobody signed in).
std::optional<QJsonDocument> readJson(Box *box, const QString &key) {
    if (!box) return std::nullopt;
    Box &b = *box;
    const auto value = b.get(key);
    if (!value) return std::nullopt;
    if (value->kind() != BoxValue::Kind::Text)
        throw FormatError(QStringLiteral("The value under \"%1\" in box \"%2\" is not JSON text").arg(key, b.name()));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(platform::boxstore::format::utf8Of(value->toText()), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("The value under \"%1\" in box \"%2\" is not valid JSON: %3")
                              .arg(key, b.name(), error.errorString()));
    return doc;
}

QJsonArray readObjectList(Box *b, const QString &key) {
    const auto doc = readJson(b, key);
    if (!doc) return {};
    if (!doc->isArray())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON array").arg(key, b->name()));
    const QJsonArray list = doc->array();
    for (const auto &item : list)
        if (!item.isObject())
            throw FormatError(QStringLiteral("The list under \"%1\" in box \"%2\" holds an item that is not an object")
                                  .arg(key, b->name()));
    return list;
}

std::optional<QJsonObject> readObject(Box *b, const QString &key) {
    const auto doc = readJson(b, key);
    if (!doc) return std::nullopt;
    if (!doc->isObject())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON object").arg(key, b->name()));
    return doc->object();
}

// A list of records with their members in the stored order.
JsonBodyList readOrderedList(Box *box, const QString &key) {
    if (!box) return {};
    Box &b = *box;
    const auto value = b.get(key);
    if (!value) return {};
    if (value->kind() != BoxValue::Kind::Text)
        throw FormatError(QStringLiteral("The value under \"%1\" in box \"%2\" is not JSON text").arg(key, b.name()));
    QString reason;
    const std::optional<JsonBodyValue> parsed =
        JsonBodyValue::parse(platform::boxstore::format::utf8Of(value->toText()), &reason);
    if (!parsed)
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not valid JSON: %3").arg(key, b.name(), reason));
    if (!parsed->list())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON array").arg(key, b.name()));
    for (const JsonBodyValue &item : parsed->list()->values())
        if (!item.body())
            throw FormatError(QStringLiteral("The list under \"%1\" in box \"%2\" holds an item that is not an object")
                                  .arg(key, b.name()));
    return *parsed->list();
}

void writeOrderedList(Box &b, const QString &key, const JsonBodyList &list) {
    // As writeJson: the UTF-8 form is let go before the box encodes the text again.
    QString text = QString::fromUtf8(list.toJson());
    b.put(key, BoxValue::text(std::move(text)));
}

void writeJson(Box &b, const QString &key, const QJsonDocument &doc) {
    // The UTF-8 form is let go before the box encodes the text again (a list of
    // thousands of memories is megabytes of each).
    QString text = QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    b.put(key, BoxValue::text(std::move(text)));
}

// ---- settings values ----

BoxValue fromJson(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return BoxValue::null();
    case QJsonValue::Bool:
        return BoxValue::boolean(v.toBool());
    case QJsonValue::Double:
        // JSON numbers held as whole numbers are integers; everything else is real.
        if (v.toVariant().typeId() == QMetaType::LongLong) return BoxValue::integer(v.toInteger());
        return BoxValue::real(v.toDouble());
    case QJsonValue::String:
        return BoxValue::text(v.toString());
    case QJsonValue::Array: {
        BoxList list;
        for (const auto &e : v.toArray()) list.push_back(fromJson(e));
        return BoxValue::list(std::move(list));
    }
    case QJsonValue::Object: {
        BoxMap map;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) map.push_back({BoxValue::text(it.key()), fromJson(it.value())});
        return BoxValue::map(std::move(map));
    }
    }
    return BoxValue::null();
}

QJsonValue toJson(const BoxValue &v) {
    switch (v.kind()) {
    case BoxValue::Kind::Null:
        return QJsonValue(QJsonValue::Null);
    case BoxValue::Kind::Integer:
        return QJsonValue(v.toInteger());
    case BoxValue::Kind::Real:
        return QJsonValue(v.toReal());
    case BoxValue::Kind::Bool:
        return QJsonValue(v.toBool());
    case BoxValue::Kind::Text:
        return QJsonValue(v.toText());
    case BoxValue::Kind::Bytes: {
        QJsonArray a;
        for (const char c : v.toBytes()) a.append(int(quint8(c)));
        return a;
    }
    case BoxValue::Kind::List: {
        QJsonArray a;
        for (const auto &e : v.toList()) a.append(toJson(e));
        return a;
    }
    case BoxValue::Kind::Map: {
        QJsonObject o;
        for (const auto &entry : v.toMap()) {
            if (entry.key.kind() != BoxValue::Kind::Text)
                throw FormatError(QStringLiteral("A stored setting holds a map whose keys are not texts"));
            o.insert(entry.key.toText(), toJson(entry.value));
        }
        return o;
    }
    }
    return {};
}

// ---- journalling counters ----

qint64 counterOf(const QJsonObject &data, const QString &key, qint64 absent) {
    const QJsonValue v = data.value(key);
    if (v.isUndefined() || v.isNull()) return absent;
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d))
        throw FormatError(QStringLiteral("The counter \"%1\" is not a whole number").arg(key));
    return qint64(d);
}

// ---- ISO-8601 times ----

struct ParsedTime {
    QDateTime time;
    bool zoned = false; // the text carried "Z" or an offset
};

std::optional<ParsedTime> parseIso(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return ParsedTime{t, t.timeSpec() != Qt::LocalTime};
}

// ---- the auth box's key ----

QByteArray keyFromSecureStore(const QString &text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kAuthKeySize) {
        wipe(decoded.decoded);
        throw FormatError(QStringLiteral("The auth key in the secure store is not 32 bytes"));
    }
    return decoded.decoded;
}

// The key an older installation keeps in "_enc_keys": a list of 32 values 0..255.
QByteArray keyFromLegacyValue(const BoxValue &v) {
    const auto refuse = [] {
        return FormatError(QStringLiteral("The stored auth key is not 32 values from 0 to 255"));
    };
    if (v.kind() == BoxValue::Kind::Bytes) {
        if (v.toBytes().size() != kAuthKeySize) throw refuse();
        return v.toBytes();
    }
    if (v.kind() != BoxValue::Kind::List || v.toList().size() != size_t(kAuthKeySize)) throw refuse();
    QByteArray key;
    for (const auto &e : v.toList()) {
        if (e.kind() != BoxValue::Kind::Integer || e.toInteger() < 0 || e.toInteger() > 255) throw refuse();
        key.append(char(e.toInteger()));
    }
    return key;
}

// Deletes the legacy key and rewrites the box's file without its frames: a plain
// delete only appends, and the key's bytes would stay readable in the file. The key
// is in the secure store by now, so a failure here does not stop the start; the next
// start finds the superseded frames and tries again.
void purgeLegacyKey(Box &encKeys) {
    try {
        const QString legacyName = QString::fromLatin1(kLegacyKeyEntry);
        if (encKeys.containsKey(legacyName)) encKeys.remove(legacyName);
        encKeys.compact();
    } catch (const platform::boxstore::BoxError &e) {
        qCWarning(lcApp, "LocalStorage: the old key box could not be rewritten yet: %s", e.what());
    }
}

// True while a file of the key box may still hold the old key's bytes.
bool legacyKeyMayRemain(const Box &encKeys) {
    return encKeys.containsKey(QString::fromLatin1(kLegacyKeyEntry)) || encKeys.supersededCount() > 0;
}

QByteArray newAuthKey() {
    QByteArray key(kAuthKeySize, Qt::Uninitialized);
    if (!platform::boxstore::format::randomBytes(key.data(), kAuthKeySize))
        throw StateError(QStringLiteral("No secure random bytes for the auth key"));
    return key;
}

// The keys that may open the auth box, the secure store's own first. Every backend
// the store reaches is asked, so that a desktop whose logins use different backends
// still finds the key that locked the box. A key that an older installation kept in
// "_enc_keys" is moved to the secure store here. A new key is made only when no key
// exists anywhere and the auth box holds nothing that another key could read.
QCoro::Task<std::vector<QByteArray>> authKeyCandidates(Box &encKeys, QString folder) {
    auto store = platform::SecureStore::instance();
    const QString name = QString::fromLatin1(LocalStorage::kAuthKeyName);
    const QString legacyName = QString::fromLatin1(kLegacyKeyEntry);

    const QList<QString> stored = co_await store->readEverywhere(name);
    std::vector<QByteArray> keys;
    for (const QString &text : stored) keys.push_back(keyFromSecureStore(text));
    if (!keys.empty()) {
        // A move that stopped after storing the key may have left a copy behind.
        if (legacyKeyMayRemain(encKeys)) purgeLegacyKey(encKeys);
        co_return keys;
    }

    if (const auto legacy = encKeys.get(legacyName)) {
        QByteArray key = keyFromLegacyValue(*legacy);
        const QString text = QString::fromLatin1(key.toBase64());
        co_await store->write(name, text);
        const auto check = co_await store->read(name);
        if (!check || *check != text)
            throw StateError(QStringLiteral("The auth key could not be kept in the secure store"));
        purgeLegacyKey(encKeys);
        keys.push_back(std::move(key));
        co_return keys;
    }

    const QFileInfo authFile(Box::dataFilePath(folder, QString::fromLatin1(kAuthBox)));
    if (authFile.exists() && authFile.size() > 0) co_return keys; // only its own key may open it

    QByteArray key = newAuthKey();
    QString text = QString::fromLatin1(key.toBase64());
    co_await store->write(name, std::move(text));
    keys.push_back(std::move(key));
    co_return keys;
}

// Opens the auth box with the first candidate that reads it; nothing when none does
// (the box's file is then left exactly as it was). A key that was found only in
// another backend is copied to the store in use, so that the next start finds it first.
QCoro::Task<std::unique_ptr<Box>> openAuthBox(QString folder, std::vector<QByteArray> keys, bool inStoreInUse) {
    std::unique_ptr<Box> opened;
    for (size_t i = 0; i < keys.size() && !opened; ++i) {
        try {
            opened = Box::open(folder, QString::fromLatin1(kAuthBox), keys[i]);
        } catch (const platform::boxstore::BoxError &e) {
            if (e.kind() != platform::boxstore::BoxError::Kind::WrongKey) {
                for (auto &k : keys) wipe(k);
                throw;
            }
            continue;
        }
        if (i > 0 || !inStoreInUse) {
            try {
                auto store = platform::SecureStore::instance();
                QString keyName = QString::fromLatin1(LocalStorage::kAuthKeyName);
                QString text = QString::fromLatin1(keys[i].toBase64());
                co_await store->write(std::move(keyName), std::move(text));
            } catch (const platform::SecureStoreFailure &e) {
                // The box is open; the next start finds the key where it was found now.
                qCWarning(lcApp, "LocalStorage: the auth key could not be copied to the secure store in use: %s",
                          e.what());
            }
        }
    }
    for (auto &k : keys) wipe(k);
    co_return opened;
}

// ---- accounts ----

// The name of an account's folder: hexadecimal digits only, whatever the user id holds.
QString accountFolderName(const QString &userId) {
    const QByteArray digest = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(kAccountFolderNameLength));
}

bool isAccountFolderName(const QString &name) {
    if (name.size() != kAccountFolderNameLength) return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

QString accountFolderPath(const QString &folder, const QString &name) {
    return QDir(folder).filePath(QLatin1String(kAccountsFolder) + QLatin1Char('/') + name);
}

// Whether the boxes' folder holds a store written before accounts.
bool legacyStoreIn(const QString &folder) {
    if (QFileInfo::exists(QDir(folder).filePath(QLatin1String(kCapsuleFilesFolder)))) return true;
    return std::any_of(std::begin(kPersonBoxes), std::end(kPersonBoxes), [&](const char *name) {
        const QString box = QString::fromLatin1(name);
        return QFileInfo::exists(Box::dataFilePath(folder, box)) ||
               QFileInfo::exists(Box::compactionFilePath(folder, box));
    });
}

// Moves the folder of the capsules' files kept before accounts into the account's
// folder `into` (one rename, then both folders synced); nothing when it is not there.
void moveLegacyCapsuleFiles(const QString &folder, const QString &into) {
    const QString from = QDir(folder).filePath(QLatin1String(kCapsuleFilesFolder));
    const QFileInfo found(from);
    if (!found.exists() && !found.isSymLink()) return;
    if (found.isSymLink() || !found.isDir())
        throw StateError(QStringLiteral("The capsules' files kept before accounts are not a folder"));
    const QString to = QDir(into).filePath(QLatin1String(kCapsuleFilesFolder));
    if (!platform::makePrivateFolder(into))
        throw StateError(QStringLiteral("The folder of the account's boxes cannot be made"));
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        throw StateError(QStringLiteral("The account's folder holds capsules' files already"));
    std::error_code failed;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            failed);
    if (failed) throw StateError(QStringLiteral("The capsules' files kept before accounts cannot be moved"));
    platform::syncFolder(into);
    platform::syncFolder(folder);
}

// What the adoption box notes of the store written before accounts: nothing while no
// account has opened yet, else the folder name of the account that adopted it, empty
// when there was none to adopt.
std::optional<QString> legacyOwnerNote() {
    const auto noted = adoptionBox().get(QString::fromLatin1(kLegacyOwnerKey));
    if (!noted) return std::nullopt;
    // Never a path that the box's content could choose.
    if (noted->kind() != BoxValue::Kind::Text || (!noted->toText().isEmpty() && !isAccountFolderName(noted->toText())))
        throw FormatError(QStringLiteral("The adoption box does not name an account"));
    return noted->toText();
}

// Settles the store written before accounts (see the header): a move noted but not
// done is finished into the account noted; else, when `adopter` (the folder name of
// the account whose boxes open now) is the first account to open, it adopts such a
// store in the boxes' folder, or the box notes that there was none (so that old boxes
// that turn up later, from an older version run meanwhile, go to no one).
void settleLegacyStore(const QString &folder, const std::optional<QString> &adopter) {
    Box &adoption = adoptionBox();
    std::optional<QString> owner = legacyOwnerNote();
    if (owner) {
        if (owner->isEmpty() || adoption.containsKey(QString::fromLatin1(kLegacyMovedKey))) return;
    } else {
        if (!adopter) return;
        owner = legacyStoreIn(folder) ? *adopter : QString();
        adoption.put(QString::fromLatin1(kLegacyOwnerKey), BoxValue::text(*owner));
        if (owner->isEmpty()) return;
    }
    const QString into = accountFolderPath(folder, *owner);
    moveLegacyCapsuleFiles(folder, into);
    for (const char *name : kPersonBoxes) Box::moveFiles(folder, into, QString::fromLatin1(name));
    adoption.put(QString::fromLatin1(kLegacyMovedKey), BoxValue::boolean(true));
    qCInfo(lcApp, "LocalStorage: the store kept before accounts now lies in its account's folder");
}

// Makes `userId`'s the open boxes: the boxes of the account before close once the
// capsule writes given so far ended. Nothing is open when it throws.
void openAccount(const std::optional<QString> &userId) {
    State &s = state();
    if (s.account == userId) return;
    LocalStorage::finishWrites();
    s.capsules = CapsuleStore{}; // the queue is idle: this thread may close the box
    s.personBoxes.clear();
    s.account.reset();
    s.accountFolder.clear();
    if (!userId) return;
    const QString name = accountFolderName(*userId);
    settleLegacyStore(s.folder, name);
    const QString folder = accountFolderPath(s.folder, name);
    std::map<QString, std::unique_ptr<Box>> boxes;
    for (const char *box : kPersonBoxes)
        if (QLatin1String(box) != QLatin1String(kCapsulesBox))
            boxes[QString::fromLatin1(box)] = Box::open(folder, QString::fromLatin1(box));
    s.personBoxes = std::move(boxes);
    s.account = userId;
    s.accountFolder = folder;
    // The capsules box is opened by the capsule queue, which alone uses it: a start or a
    // sign-in does not wait for it (nor for moving an older list's contents into files).
    s.capsuleJobs.post([folder] { openCapsules(folder); });
}

// The signed-in account of the stored state, or nothing when it names none or cannot
// be read (the auth holder reports a record it cannot read).
std::optional<QString> storedAccount() {
    try {
        if (const auto user = LocalStorage::getAuth()) return LocalStorage::accountOf(*user);
    } catch (const FormatError &e) {
        qCWarning(lcApp, "LocalStorage: the signed-in state cannot be read: %s", e.what());
    }
    return std::nullopt;
}

} // namespace

// ---- lifecycle ----

QCoro::Task<void> LocalStorage::init(QString folder) {
    if (isInitialised()) co_return;
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) throw StateError(QStringLiteral("There is no documents folder for the local boxes"));

    std::map<QString, std::unique_ptr<Box>> boxes;
    boxes[QString::fromLatin1(kAdoptionBox)] = Box::open(folder, QString::fromLatin1(kAdoptionBox));
    auto encKeys = Box::open(folder, QString::fromLatin1(kEncKeysBox));
    auto store = platform::SecureStore::instance();
    const QString keyName = QString::fromLatin1(kAuthKeyName);
    std::vector<QByteArray> keys = co_await authKeyCandidates(*encKeys, folder);
    // readEverywhere() gives the store's own key first, when it has one.
    const bool inStoreInUse = (co_await store->read(keyName)).has_value();
    boxes[QString::fromLatin1(kEncKeysBox)] = std::move(encKeys);

    QStringList notices = store->takeNotices();
    std::unique_ptr<Box> auth = co_await openAuthBox(folder, std::move(keys), inStoreInUse);
    const bool authReadable = auth != nullptr;
    if (authReadable) {
        boxes[QString::fromLatin1(kAuthBox)] = std::move(auth);
    } else {
        qCWarning(lcApp, "LocalStorage: no key at hand opens the auth box; it is left as it is and this run "
                         "keeps the signed-in state in memory only");
        notices.append(QStringLiteral("You were signed out because your saved sign-in could not be unlocked on "
                                      "this desktop session. It was kept unchanged and comes back once its key "
                                      "is available again."));
    }

    state().folder = folder;
    state().boxes = std::move(boxes);
    state().authReadable = authReadable;
    state().sessionAuth.reset();
    try {
        if (const std::optional<QString> signedIn = storedAccount()) openAccount(signedIn);
        else settleLegacyStore(folder, std::nullopt); // a move cut short is finished
    } catch (...) {
        state().boxes.clear(); // not initialised
        throw;
    }
    state().notices = std::move(notices);
    // A write begun before the event loop ended is waited for before the application
    // goes on to end the process.
    QObject::disconnect(state().finishWritesAtQuit);
    if (QCoreApplication *app = QCoreApplication::instance())
        state().finishWritesAtQuit =
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { LocalStorage::finishPendingWrites(); });
}

QStringList LocalStorage::takeStartupNotices() {
    QStringList notices = std::move(state().notices);
    state().notices.clear();
    return notices;
}

void LocalStorage::resetForTests() {
    finishWrites();
    QObject::disconnect(state().finishWritesAtQuit);
    state().capsules = CapsuleStore{}; // the queue is idle: this thread may close the box
    state().personBoxes.clear();
    state().account.reset();
    state().accountFolder.clear();
    state().boxes.clear();
    state().folder.clear();
    state().authReadable = true;
    state().sessionAuth.reset();
    state().notices.clear();
}

bool LocalStorage::isInitialised() { return !state().boxes.empty(); }

// ---- signed-in state ----

std::optional<QJsonObject> LocalStorage::getAuth() {
    if (isInitialised() && !state().authReadable) return state().sessionAuth;
    return readObject(&authBox(), QStringLiteral("user"));
}

QCoro::Task<void> LocalStorage::saveAuth(QJsonObject user) {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    const std::optional<QString> before = state().account;
    try {
        openAccount(accountOf(user));
        if (!state().authReadable) state().sessionAuth = std::move(user);
        else writeJson(authBox(), QStringLiteral("user"), QJsonDocument(user));
    } catch (...) {
        try {
            openAccount(before);
        } catch (const std::exception &e) {
            qCWarning(lcApp, "LocalStorage: the boxes of the account signed in before could not be opened again: %s",
                      e.what());
        }
        throw;
    }
    co_return;
}

QCoro::Task<void> LocalStorage::clearAuth() {
    if (isInitialised() && !state().authReadable) state().sessionAuth.reset();
    else authBox().remove(QStringLiteral("user"));
    openAccount(std::nullopt);
    co_return;
}

// ---- accounts ----

std::optional<QString> LocalStorage::accountOf(const QJsonObject &user) {
    const QJsonValue id = user.value(QStringLiteral("userId"));
    const QJsonValue token = user.value(QStringLiteral("token"));
    if (user.value(QStringLiteral("isLoggedIn")) != QJsonValue(true) || !token.isString() ||
        token.toString().isEmpty() || !id.isString() || id.toString().isEmpty())
        return std::nullopt;
    return id.toString();
}

std::optional<QString> LocalStorage::account() { return state().account; }

QString LocalStorage::accountFolder() {
    if (!state().account) throw StateError(QStringLiteral("Nobody is signed in: there is no account folder"));
    return state().accountFolder;
}

QString LocalStorage::secretName(const QString &name) {
    if (!state().account) throw nobodySignedIn();
    return QStringLiteral("account.") + accountFolderName(*state().account) + QLatin1Char('.') + name;
}

QCoro::Task<std::optional<QString>> LocalStorage::readSecret(QString name) {
    if (!state().account) co_return std::nullopt;
    const QString entry = secretName(name);
    const bool adopter = legacyOwnerNote() == accountFolderName(*state().account);
    const std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    std::optional<QString> value = co_await store->read(entry);
    if (value || !adopter) co_return value;
    std::optional<QString> kept = co_await store->read(name);
    if (!kept) co_return std::nullopt;
    co_await store->write(entry, *kept);
    co_await store->remove(name);
    co_return kept;
}

bool LocalStorage::isAuthStoredOnDisk() { return isInitialised() && state().authReadable; }

// ---- memories ----

JsonBodyList LocalStorage::getMemories() { return readOrderedList(readable(kMemoriesBox), QStringLiteral("list")); }

QCoro::Task<void> LocalStorage::saveMemories(JsonBodyList memories) {
    writeOrderedList(writable(kMemoriesBox), QStringLiteral("list"), memories);
    co_return;
}

QCoro::Task<void> LocalStorage::addMemory(JsonBody memory) {
    const JsonBodyList stored = getMemories();
    JsonBodyList list{std::move(memory)};
    for (const JsonBodyValue &m : stored.values()) list.append(m);
    writeOrderedList(writable(kMemoriesBox), QStringLiteral("list"), list);
    co_await recordJournalEntry();
}

QCoro::Task<void> LocalStorage::deleteMemory(QString id) {
    const JsonBodyList list = getMemories();
    JsonBodyList kept;
    for (const JsonBodyValue &m : list.values())
        if (m.body()->value(QStringLiteral("id")) != QJsonValue(id)) kept.append(m);
    writeOrderedList(writable(kMemoriesBox), QStringLiteral("list"), kept);
    co_return;
}

// ---- connections, family, interviews, capsules, sync queue ----

QJsonArray LocalStorage::getConnections() { return readObjectList(readable(kConnectionsBox), QStringLiteral("list")); }

QCoro::Task<void> LocalStorage::saveConnections(QJsonArray connections) {
    writeJson(writable(kConnectionsBox), QStringLiteral("list"), QJsonDocument(connections));
    co_return;
}

QJsonArray LocalStorage::getFamilyMembers() { return readObjectList(readable(kFamilyBox), QStringLiteral("members")); }

QCoro::Task<void> LocalStorage::saveFamilyMembers(QJsonArray members) {
    writeJson(writable(kFamilyBox), QStringLiteral("members"), QJsonDocument(members));
    co_return;
}

QJsonArray LocalStorage::getVaultItems() { return readObjectList(readable(kFamilyBox), QStringLiteral("vault")); }

QCoro::Task<void> LocalStorage::saveVaultItems(QJsonArray items) {
    writeJson(writable(kFamilyBox), QStringLiteral("vault"), QJsonDocument(items));
    co_return;
}

JsonBodyList LocalStorage::getInterviews() { return readOrderedList(readable(kInterviewsBox), QStringLiteral("list")); }

QCoro::Task<void> LocalStorage::saveInterview(JsonBody interview) {
    const JsonBodyList stored = getInterviews();
    const QJsonValue id = interview.value(QStringLiteral("id"));
    JsonBodyList list;
    bool replaced = false;
    for (const JsonBodyValue &record : stored.values()) {
        if (!replaced && record.body()->value(QStringLiteral("id")) == id) {
            list.append(interview);
            replaced = true;
        } else {
            list.append(record);
        }
    }
    if (!replaced) list.append(std::move(interview));
    writeOrderedList(writable(kInterviewsBox), QStringLiteral("list"), list);
    co_return;
}

WorkerQueue &LocalStorage::capsuleQueue() { return state().capsuleJobs; }

namespace {

// The folder of the capsules' contents files (one a capsule, see addCapsule): in the
// folder of the account whose capsules box is open, beside its boxes; on the capsule
// queue. Every path of a capsule's file is made from it and capsuleFileName().
QString capsuleFilesFolder() { return QDir(state().capsules.folder).filePath(QLatin1String(kCapsuleFilesFolder)); }

QString capsuleFilePath(const QString &id) {
    return QDir(capsuleFilesFolder()).filePath(LocalStorage::capsuleFileName(id));
}

// The signed-in account's capsules box, on the capsule queue: nullptr while nobody is
// signed in; what its opening threw.
Box *signedInCapsulesBox() {
    CapsuleStore &store = state().capsules;
    if (store.folder.isEmpty()) return nullptr;
    if (store.openFailure) std::rethrow_exception(store.openFailure);
    return store.box.get();
}

// The same for a write: StateError while nobody is signed in.
Box &capsulesBox() {
    if (Box *box = signedInCapsulesBox()) return *box;
    throw nobodySignedIn();
}

// Puts `bytes` whole in capsule `id`'s file, user-only in the user-only folder.
void writeCapsuleFile(const QString &id, QByteArrayView bytes) {
    if (id.isEmpty()) throw FormatError(QStringLiteral("A capsule without an id has no place for its contents"));
    const QString folder = capsuleFilesFolder();
    if (!platform::makePrivateFolder(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw StateError(QStringLiteral("The folder of the capsules' contents cannot be made"));
    QString why;
    if (!platform::replacePrivateFile(capsuleFilePath(id), bytes, &why))
        throw StateError(QStringLiteral("The capsule's contents could not be kept: ") + why);
}

// The envelope of a record that an older version kept inline ("contents": {..., "sealed":
// base64url text}), decoded; nothing for any other record, or text that does not decode
// exactly.
std::optional<QByteArray> inlineEnvelope(const JsonBody &record) {
    if (!record.value(QStringLiteral("id")).isString()) return std::nullopt;
    const QJsonValue sealed = record.value(QStringLiteral("contents")).toObject().value(QStringLiteral("sealed"));
    if (!sealed.isString()) return std::nullopt;
    const QByteArray text = sealed.toString().toLatin1();
    constexpr auto kEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, kEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64(kEncoding) != text) return std::nullopt;
    return std::move(decoded.decoded);
}

// `record` with its "contents" naming the file in place of the inline "sealed" text;
// every other member as it was, in its place.
JsonBody withContentsInFile(const JsonBody &record) {
    const QString id = record.value(QStringLiteral("id")).toString();
    JsonBody out;
    for (const JsonBody::Member &member : record.members()) {
        if (member.first != QLatin1String("contents") || !member.second.body()) {
            out.insert(member.first, member.second);
            continue;
        }
        JsonBody contents;
        for (const JsonBody::Member &part : member.second.body()->members()) {
            if (part.first == QLatin1String("sealed"))
                contents.insert(QStringLiteral("file"), LocalStorage::capsuleFileName(id));
            else contents.insert(part.first, part.second);
        }
        out.insert(member.first, std::move(contents));
    }
    return out;
}

// Moves every envelope kept inline in the list into its file: the files first, then the
// list without them, then the box compacted, so that an envelope is in the list until
// its file is whole (see local_storage.h).
void moveInlineEnvelopes(Box &box) {
    const JsonBodyList stored = readOrderedList(&box, QStringLiteral("list"));
    JsonBodyList list;
    int moved = 0;
    for (const JsonBodyValue &value : stored.values()) {
        const JsonBody &record = *value.body();
        std::optional<QByteArray> envelope = inlineEnvelope(record);
        if (!envelope) {
            list.append(value);
            continue;
        }
        try {
            writeCapsuleFile(record.value(QStringLiteral("id")).toString(), *envelope);
        } catch (const std::exception &e) {
            qCWarning(lcApp, "LocalStorage: a capsule's contents stay in the list for now: %s", e.what());
            list.append(value);
            continue;
        }
        list.append(withContentsInFile(record));
        ++moved;
    }
    if (moved == 0) return;
    writeOrderedList(box, QStringLiteral("list"), list);
    box.compact();
    qCInfo(lcApp, "LocalStorage: the contents of %d capsule(s) moved from the list into files of their own", moved);
}

// The job that opens the capsules box, the first of the capsule queue after init().
void openCapsules(const QString &folder) {
    CapsuleStore &store = state().capsules;
    store.folder = folder;
    try {
        store.box = Box::open(folder, QString::fromLatin1(kCapsulesBox));
    } catch (...) {
        store.openFailure = std::current_exception();
        return;
    }
    try {
        moveInlineEnvelopes(*store.box);
    } catch (const std::exception &e) {
        // The list is as it was, and each envelope still in it or in its file.
        qCWarning(lcApp, "LocalStorage: the capsules' contents could not be moved into files: %s", e.what());
    }
}

} // namespace

std::function<JsonBodyList()> LocalStorage::capsuleReader() {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    return [] { return readOrderedList(signedInCapsulesBox(), QStringLiteral("list")); };
}

JsonBodyList LocalStorage::getCapsules() { return capsuleQueue().runAndWait<JsonBodyList>(capsuleReader()); }

QString LocalStorage::capsuleFileName(const QString &id) {
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".sealed");
}

QCoro::Task<void> LocalStorage::addCapsule(JsonBody capsule, std::optional<QByteArray> sealedContents) {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    if (!state().account) throw nobodySignedIn();
    std::function<void()> job = [capsule = std::move(capsule), sealed = std::move(sealedContents)] {
        Box &box = capsulesBox();
        const QString id = capsule.value(QStringLiteral("id")).toString();
        if (sealed) writeCapsuleFile(id, *sealed);
        try {
            const JsonBodyList stored = readOrderedList(&box, QStringLiteral("list"));
            JsonBodyList list{capsule};
            for (const JsonBodyValue &record : stored.values()) list.append(record);
            writeOrderedList(box, QStringLiteral("list"), list);
        } catch (...) {
            // No record names the file: it goes again.
            if (sealed) QFile::remove(capsuleFilePath(id));
            throw;
        }
    };
    QCoro::Task<void> writing = capsuleQueue().run<void>(std::move(job));
    co_await writing;
}

QCoro::Task<QByteArray> LocalStorage::readCapsuleFile(QString id) {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    std::function<QByteArray()> job = [id = std::move(id)] {
        capsulesBox(); // its opening's failure, if any, is the one told
        QFile file(capsuleFilePath(id));
        if (!file.exists()) throw StateError(QStringLiteral("The capsule's contents are not on this device"));
        if (!file.open(QIODevice::ReadOnly))
            throw StateError(QStringLiteral("The capsule's contents cannot be read: ") + file.errorString());
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw StateError(QStringLiteral("The capsule's contents cannot be read: ") + file.errorString());
        return bytes;
    };
    QCoro::Task<QByteArray> reading = capsuleQueue().run<QByteArray>(std::move(job));
    co_return co_await reading;
}

void LocalStorage::finishWrites() { capsuleQueue().drain(); }

LocalStorage::PendingWrite::PendingWrite() { ++g_pendingWrites; }
LocalStorage::PendingWrite::~PendingWrite() {
    if (m_held) --g_pendingWrites;
}
LocalStorage::PendingWrite::PendingWrite(PendingWrite &&other) noexcept : m_held(std::exchange(other.m_held, false)) {}

LocalStorage::PendingWrite LocalStorage::beginWrite() { return PendingWrite(); }

int LocalStorage::pendingWrites() { return g_pendingWrites.load(); }

bool LocalStorage::finishPendingWrites(std::chrono::milliseconds limit) {
    QCoreApplication *app = QCoreApplication::instance();
    if (g_pendingWrites > 0 && app && QThread::currentThread() == app->thread()) {
        // Their steps go on through this thread's events (a secure store's reply, a
        // worker thread's result, the service's answer); a timer wakes the wait.
        const QDeadlineTimer deadline(limit);
        QTimer wake;
        wake.start(20);
        while (g_pendingWrites > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (g_pendingWrites > 0)
            qCWarning(lcApp, "LocalStorage: %d write(s) begun before the application quit did not end in time",
                      g_pendingWrites.load());
    }
    finishWrites();
    // No box's compaction thread runs on into the end of the process.
    if (app && QThread::currentThread() == app->thread())
        for (auto *boxes : {&state().boxes, &state().personBoxes})
            for (auto &[name, open] : *boxes) open->waitForCompaction();
    capsuleQueue().runAndWait<void>([] {
        if (Box *capsules = state().capsules.box.get()) capsules->waitForCompaction();
    });
    return g_pendingWrites == 0;
}

WorkerQueue::Hold LocalStorage::holdCapsuleJobsForTests() { return capsuleQueue().hold(); }

QJsonArray LocalStorage::getSyncQueue() { return readObjectList(readable(kSyncBox), QStringLiteral("queue")); }

QCoro::Task<void> LocalStorage::addToSyncQueue(QJsonObject item) {
    QJsonArray queue = getSyncQueue();
    QJsonObject queued = item;
    queued.insert(QStringLiteral("queued_at"),
                  platform::Clock::instance().now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    queued.insert(QStringLiteral("retries"), 0);
    queue.append(queued);
    writeJson(writable(kSyncBox), QStringLiteral("queue"), QJsonDocument(queue));
    co_return;
}

// ---- journalling counters ----

QString LocalStorage::dateKey(const QDateTime &t) {
    const QDate d = t.toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

int LocalStorage::weekNumber(const QDateTime &t) {
    const QDateTime local = t.toLocalTime();
    const QDateTime newYear(QDate(local.date().year(), 1, 1), QTime(0, 0), Qt::LocalTime);
    const qint64 days = newYear.msecsTo(local) / (24LL * 3600 * 1000); // whole days, truncated
    return int(std::ceil(double(days) / 7.0));
}

QJsonObject LocalStorage::getStreakData() {
    return readObject(readable(kStreaksBox), QStringLiteral("data")).value_or(QJsonObject());
}

int LocalStorage::getCurrentStreak() { return int(counterOf(getStreakData(), QStringLiteral("current_streak"), 0)); }

int LocalStorage::getWeeklyCount() {
    const QString key = QStringLiteral("week_") + QString::number(weekNumber(platform::Clock::instance().now()));
    return int(counterOf(getStreakData(), key, 0));
}

QCoro::Task<void> LocalStorage::recordJournalEntry() {
    const QDateTime now = platform::Clock::instance().now().toLocalTime();
    const QString today = dateKey(now);
    QJsonObject data = getStreakData();
    const QJsonValue lastValue = data.value(QStringLiteral("last_entry_date"));
    if (!lastValue.isUndefined() && !lastValue.isNull() && !lastValue.isString())
        throw FormatError(QStringLiteral("The counter \"last_entry_date\" is not text"));
    const QString last = lastValue.toString();

    data.insert(QStringLiteral("last_entry_date"), today);
    for (const QString &key :
         {QStringLiteral("total_memories"), QStringLiteral("week_") + QString::number(weekNumber(now)),
          QStringLiteral("entries_") + today})
        data.insert(key, counterOf(data, key, 0) + 1);

    const QString current = QStringLiteral("current_streak");
    if (last.isEmpty()) data.insert(current, 1);
    else if (last == today) {
        // Same day: the streak stays.
    } else if (last == dateKey(now.addSecs(-24 * 3600))) data.insert(current, counterOf(data, current, 0) + 1);
    else data.insert(current, 1);

    const qint64 streak = counterOf(data, current, 1);
    if (streak > counterOf(data, QStringLiteral("longest_streak"), 0))
        data.insert(QStringLiteral("longest_streak"), streak);

    writeJson(writable(kStreaksBox), QStringLiteral("data"), QJsonDocument(data));
    co_return;
}

// ---- derived views of the memories ----

QJsonArray LocalStorage::getMoodHistory(int days) {
    const QDateTime cutoff = platform::Clock::instance().now().addSecs(-qint64(days) * 24 * 3600);
    QJsonArray out;
    const QJsonArray memories = getMemories().toArray();
    for (const auto &item : memories) {
        const QJsonObject m = item.toObject();
        const QJsonValue createdAt = m.value(QStringLiteral("created_at"));
        const auto parsed = parseIso(createdAt);
        if (!parsed || !(parsed->time > cutoff)) continue;
        const QJsonValue mood = m.value(QStringLiteral("mood_score"));
        if (mood.isUndefined() || mood.isNull()) continue;
        QJsonValue tags = m.value(QStringLiteral("tags"));
        if (tags.isUndefined() || tags.isNull()) tags = QJsonArray();
        out.append(QJsonObject{
            {QStringLiteral("date"), createdAt}, {QStringLiteral("mood_score"), mood}, {QStringLiteral("tags"), tags}});
    }
    return out;
}

JsonBodyList LocalStorage::getOnThisDayMemories() {
    const QDate today = platform::Clock::instance().now().toLocalTime().date();
    JsonBodyList out;
    const JsonBodyList memories = getMemories();
    for (const JsonBodyValue &item : memories.values()) {
        const auto parsed = parseIso(item.body()->value(QStringLiteral("created_at")));
        if (!parsed) continue;
        const QDate d = parsed->zoned ? parsed->time.toUTC().date() : parsed->time.toLocalTime().date();
        if (d.month() == today.month() && d.day() == today.day() && d.year() != today.year()) out.append(item);
    }
    return out;
}

// ---- settings ----

QJsonValue LocalStorage::getSetting(const QString &key, const QJsonValue &defaultValue) {
    const Box *settings = readable(kSettingsBox);
    const auto value = settings ? settings->get(key) : std::nullopt;
    if (!value) return defaultValue;
    return toJson(*value);
}

QCoro::Task<void> LocalStorage::setSetting(QString key, QJsonValue value) {
    writable(kSettingsBox).put(key, fromJson(value));
    co_return;
}

QCoro::Task<void> LocalStorage::removeSetting(QString key) {
    Box &settings = writable(kSettingsBox);
    if (!settings.containsKey(key)) co_return;
    settings.remove(key);
    settings.compact();
    co_return;
}
