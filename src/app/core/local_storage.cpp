#include "core/local_storage.h"

#include "core/account_store.h"
#include "core/box_json.h"
#include "core/capsule_files.h"
#include "core/failures.h"
#include "platform/boxstore/box.h"
#include "platform/clock/clock.h"
#include "platform/device_folders.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/private_files.h"
#include "platform/securestore/secure_store.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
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
using namespace boxjson;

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

constexpr auto kLegacyKeyEntry = "auth_key";
constexpr int kAuthKeySize = 32;

// What the capsule queue alone touches once the signed-in account's boxes opened and
// gave it the job that opens the capsules box (openAccount): that account's box, and
// its folder, where the capsules' files lie too. Empty while nobody is signed in.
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
    capsulefiles::Store capsules;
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

QString accountFolderPath(const QString &boxesFolder, const QString &name) {
    return accountstore::folderPath(boxesFolder, name);
}
QString accountFolderName(const QString &userId) { return accountstore::folderName(userId); }

// Where the memories' files lay before accounts: the application's data folder.
QString deviceMediaFolder() {
    const QString base = platform::applicationDataFolder();
    return base.isEmpty() ? QString() : accountstore::memoryMediaFolder(base);
}

accountstore::Adoption adoption() { return accountstore::Adoption(adoptionBox(), state().folder, deviceMediaFolder()); }

// Makes `userId`'s the open boxes: the boxes of the account before close once the
// capsule writes given so far ended. Nothing is open when it throws.
void openAccount(const std::optional<QString> &userId) {
    State &s = state();
    if (s.account == userId) return;
    LocalStorage::finishWrites();
    s.capsules = capsulefiles::Store{}; // the queue is idle: this thread may close the box
    s.personBoxes.clear();
    s.account.reset();
    s.accountFolder.clear();
    if (!userId) return;
    const QString name = accountFolderName(*userId);
    accountstore::Adoption settling = adoption();
    settling.settle(name);
    // What an older version wrote for this account is merged before its boxes open.
    settling.takeStaged(name);
    const QString folder = accountFolderPath(s.folder, name);
    std::map<QString, std::unique_ptr<Box>> boxes;
    for (const QString &box : accountstore::personBoxNames())
        if (box != QLatin1String(kCapsulesBox)) boxes[box] = Box::open(folder, box);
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

namespace {

// Opens the device's boxes in `folder` and the signed-in account's (init() below).
// Throws BoxError Locked while another run of the application holds any of them.
QCoro::Task<void> openStore(QString folder) {
    std::map<QString, std::unique_ptr<Box>> boxes;
    boxes[QString::fromLatin1(kAdoptionBox)] = Box::open(folder, QString::fromLatin1(kAdoptionBox));
    auto encKeys = Box::open(folder, QString::fromLatin1(kEncKeysBox));
    auto store = platform::SecureStore::instance();
    const QString keyName = QString::fromLatin1(LocalStorage::kAuthKeyName);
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
        const std::optional<QString> signedIn = storedAccount();
        const std::optional<QString> signedInFolder =
            signedIn ? std::optional<QString>(accountFolderName(*signedIn)) : std::nullopt;
        accountstore::Adoption settling = adoption();
        // A move cut short is finished; the store before accounts goes to who is signed in,
        // and what an older version wrote since into their folder (merged as it opens).
        settling.settle(signedInFolder);
        settling.takeLaterWrites(signedInFolder, authReadable);
        if (signedIn) openAccount(signedIn);
    } catch (...) {
        state().boxes.clear(); // not initialised
        throw;
    }
    state().notices = std::move(notices);
}

bool isLocked(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::boxstore::BoxError &e) {
        return e.kind() == platform::boxstore::BoxError::Kind::Locked;
    } catch (...) {
        return false;
    }
}

// `failure` again, a box's file that could not be made, read or written as the folder's.
[[noreturn]] void rethrowForFolder(const std::exception_ptr &failure, const QString &folder) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::boxstore::BoxError &e) {
        if (e.kind() == platform::boxstore::BoxError::Kind::Io) throw DataFolderUnusable(folder, e.message());
        throw;
    }
}

} // namespace

QString LocalStorage::defaultFolder() { return platform::documentsFolder(); }

QCoro::Task<void> LocalStorage::init(QString folder, HolderCheck holderShown) {
    if (isInitialised()) co_return;
    if (folder.isEmpty()) folder = defaultFolder();
    if (folder.isEmpty()) throw StateError(QStringLiteral("There is no documents folder for the local boxes"));

    // A run of the application that is still ending holds the store until its process
    // is gone (a second or two): this start waits for it rather than fail at once.
    const QDeadlineTimer deadline(kStoreWaitLimit);
    bool waited = false;
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await openStore(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) break;
        if (!isLocked(failure)) rethrowForFolder(failure, folder);
        if (deadline.hasExpired()) {
            qCWarning(lcApp, "LocalStorage: the store is still held by another run of the application");
            throw StoreInUse();
        }
        if (!waited) qCInfo(lcApp, "LocalStorage: the store is held by another run of the application; waiting for it");
        waited = true;
        if (holderShown && co_await holderShown()) {
            qCInfo(lcApp,
                   "LocalStorage: the run that holds the store brought its window forward; this start gives way");
            throw StoreHolderShown();
        }
        co_await QCoro::sleepFor(kStoreWaitStep);
    }
    if (waited) qCInfo(lcApp, "LocalStorage: the store was let go of; this run opened it");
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
    state().capsules = capsulefiles::Store{}; // the queue is idle: this thread may close the box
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

QString LocalStorage::memoryMediaFolder() { return accountstore::memoryMediaFolder(accountFolder()); }

QString LocalStorage::secretName(const QString &name) {
    if (!state().account) throw nobodySignedIn();
    return QStringLiteral("account.") + accountFolderName(*state().account) + QLatin1Char('.') + name;
}

QCoro::Task<std::optional<QString>> LocalStorage::readSecret(QString name) {
    if (!state().account) co_return std::nullopt;
    const QString entry = secretName(name);
    const bool adopter = adoption().mayTakeOldSecrets(accountFolderName(*state().account));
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

// The signed-in account's capsules box, on the capsule queue: nullptr while nobody is
// signed in; what its opening threw.
Box *signedInCapsulesBox() {
    capsulefiles::Store &store = state().capsules;
    if (store.folder.isEmpty()) return nullptr;
    if (store.openFailure) std::rethrow_exception(store.openFailure);
    return store.box.get();
}

// The same for a write: StateError while nobody is signed in.
Box &capsulesBox() {
    if (Box *box = signedInCapsulesBox()) return *box;
    throw nobodySignedIn();
}

// The job of the capsule queue that opens the capsules box of the account whose folder
// is `folder`.
void openCapsules(const QString &folder) { state().capsules = capsulefiles::open(folder); }

} // namespace

std::function<JsonBodyList()> LocalStorage::capsuleReader() {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    return [] { return readOrderedList(signedInCapsulesBox(), QStringLiteral("list")); };
}

JsonBodyList LocalStorage::getCapsules() { return capsuleQueue().runAndWait<JsonBodyList>(capsuleReader()); }

QString LocalStorage::capsuleFileName(const QString &id) { return capsulefiles::fileName(id); }

QCoro::Task<void> LocalStorage::addCapsule(JsonBody capsule, std::optional<QByteArray> sealedContents,
                                           std::optional<QString> forAccount) {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    if (!forAccount) forAccount = state().account;
    if (!forAccount) throw nobodySignedIn();
    // The folder is named here, on this thread; the job finds there the box that is
    // open or opens it for this write alone.
    const QString folder = accountFolderPath(state().folder, accountFolderName(*forAccount));
    std::function<void()> job = [capsule = std::move(capsule), sealed = std::move(sealedContents), folder] {
        const QByteArray *bytes = sealed ? &*sealed : nullptr;
        if (state().capsules.folder == folder) {
            capsulefiles::add(capsulesBox(), folder, capsule, bytes);
            return;
        }
        // Another account's boxes are open meanwhile (or nobody's): the capsule still
        // goes to the person who sealed it.
        const capsulefiles::Store own = capsulefiles::open(folder);
        if (own.openFailure) std::rethrow_exception(own.openFailure);
        capsulefiles::add(*own.box, folder, capsule, bytes);
    };
    QCoro::Task<void> writing = capsuleQueue().run<void>(std::move(job));
    co_await writing;
}

QCoro::Task<QByteArray> LocalStorage::readCapsuleFile(QString id) {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    std::function<QByteArray()> job = [id = std::move(id)] {
        capsulesBox(); // its opening's failure, if any, is the one told
        return capsulefiles::read(state().capsules.folder, id);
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

namespace {
// How long the end waits at most to hear whether the requests still out went out.
constexpr std::chrono::milliseconds kHearFromRequests{250};
} // namespace

bool LocalStorage::finishPendingWrites(std::chrono::milliseconds limit) {
    QCoreApplication *app = QCoreApplication::instance();
    if (g_pendingWrites > 0 && app && QThread::currentThread() == app->thread()) {
        // Their steps go on through this thread's events (a secure store's reply, a
        // worker thread's result); a timer wakes the wait. None waits on the service: a
        // request still out is cut short, and the write goes on as it does when the
        // service cannot be reached (a memory is kept here as not yet sent).
        const QDeadlineTimer deadline(limit);
        // A request whose body just went out is told from one that never did only once
        // the connection's thread said so: a memory the service may have is kept marked
        // as sent (memories/memory_list.h). A short wait, never one on the service.
        platform::http::hearFromRequestsInFlight(std::min(kHearFromRequests, limit));
        QTimer wake;
        wake.start(20);
        while (g_pendingWrites > 0 && !deadline.hasExpired()) {
            if (const int cut = platform::http::abortRequestsInFlight())
                qCInfo(lcApp, "LocalStorage: %d request(s) still out were cut short as the application quits", cut);
            if (g_pendingWrites == 0) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        if (g_pendingWrites > 0)
            qCWarning(lcApp, "LocalStorage: %d write(s) begun before the application quit did not end in time",
                      g_pendingWrites.load());
    }
    finishWrites();
    // No box's compaction thread runs on into the end of the process.
    waitForCompactions();
    return g_pendingWrites == 0;
}

void LocalStorage::waitForCompactions() {
    capsuleQueue().runAndWait<void>([] {
        if (Box *capsules = state().capsules.box.get()) capsules->waitForCompaction();
    });
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    for (auto *boxes : {&state().boxes, &state().personBoxes})
        for (auto &[name, open] : *boxes) open->waitForCompaction();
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

QCoro::Task<void> LocalStorage::removeSetting(QString key, std::optional<QString> forAccount) {
    if (!isInitialised()) throw StateError(QStringLiteral("LocalStorage is not initialised"));
    if (!forAccount) forAccount = state().account;
    if (!forAccount) throw nobodySignedIn();
    const auto remove = [&key](Box &settings) {
        if (!settings.containsKey(key)) return;
        settings.remove(key);
        settings.compact();
    };
    if (forAccount == state().account) {
        remove(writable(kSettingsBox));
        co_return;
    }
    // Another account's boxes are open meanwhile (or nobody's): the write still ends in
    // the folder of the person it was begun for, in their box opened for it alone.
    const std::unique_ptr<Box> own =
        Box::open(accountFolderPath(state().folder, accountFolderName(*forAccount)), QString::fromLatin1(kSettingsBox));
    remove(*own);
}
