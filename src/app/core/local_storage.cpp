#include "core/local_storage.h"

#include "core/failures.h"
#include "platform/boxstore/box.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/securestore/secure_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <cmath>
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

constexpr auto kLegacyKeyEntry = "auth_key";
constexpr int kAuthKeySize = 32;

struct State {
    std::map<QString, std::unique_ptr<Box>> boxes;
    // False while no key at hand opens the auth box: it is then not open, and the
    // signed-in state of this run lives in sessionAuth only.
    bool authReadable = true;
    std::optional<QJsonObject> sessionAuth;
    QStringList notices;
    QMetaObject::Connection finishWritesAtQuit;
    // The one thread that touches the capsules box once it is open. Declared after the
    // boxes, so that at the end of the process it ends first: a job still running
    // finishes before the boxes close.
    WorkerQueue capsuleJobs;
};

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

// Private accessors of the open boxes.
Box &authBox() { return box(kAuthBox); }
Box &memoriesBox() { return box(kMemoriesBox); }
Box &connectionsBox() { return box(kConnectionsBox); }
Box &familyBox() { return box(kFamilyBox); }
Box &interviewsBox() { return box(kInterviewsBox); }
Box &capsulesBox() { return box(kCapsulesBox); }
Box &syncBox() { return box(kSyncBox); }
Box &streaksBox() { return box(kStreaksBox); }
Box &settingsBox() { return box(kSettingsBox); }

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

// ---- JSON text values ----

std::optional<QJsonDocument> readJson(Box &b, const QString &key) {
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

QJsonArray readObjectList(Box &b, const QString &key) {
    const auto doc = readJson(b, key);
    if (!doc) return {};
    if (!doc->isArray())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON array").arg(key, b.name()));
    const QJsonArray list = doc->array();
    for (const auto &item : list)
        if (!item.isObject())
            throw FormatError(QStringLiteral("The list under \"%1\" in box \"%2\" holds an item that is not an object")
                                  .arg(key, b.name()));
    return list;
}

std::optional<QJsonObject> readObject(Box &b, const QString &key) {
    const auto doc = readJson(b, key);
    if (!doc) return std::nullopt;
    if (!doc->isObject())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON object").arg(key, b.name()));
    return doc->object();
}

// A list of records with their members in the stored order.
JsonBodyList readOrderedList(Box &b, const QString &key) {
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

} // namespace

// ---- lifecycle ----

QCoro::Task<void> LocalStorage::init(QString folder) {
    if (isInitialised()) co_return;
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) throw StateError(QStringLiteral("There is no documents folder for the local boxes"));

    std::map<QString, std::unique_ptr<Box>> boxes;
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
    for (const char *name : {kMemoriesBox, kConnectionsBox, kSettingsBox, kFamilyBox, kSyncBox, kStreaksBox,
                             kInterviewsBox, kChallengesBox, kCapsulesBox})
        boxes[QString::fromLatin1(name)] = Box::open(folder, QString::fromLatin1(name));

    state().boxes = std::move(boxes);
    state().authReadable = authReadable;
    state().sessionAuth.reset();
    state().notices = std::move(notices);
    // A capsule write still running when the event loop ends is waited for before the
    // application goes on to end the process.
    QObject::disconnect(state().finishWritesAtQuit);
    if (QCoreApplication *app = QCoreApplication::instance())
        state().finishWritesAtQuit =
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { LocalStorage::finishWrites(); });
}

QStringList LocalStorage::takeStartupNotices() {
    QStringList notices = std::move(state().notices);
    state().notices.clear();
    return notices;
}

void LocalStorage::resetForTests() {
    finishWrites();
    QObject::disconnect(state().finishWritesAtQuit);
    state().boxes.clear();
    state().authReadable = true;
    state().sessionAuth.reset();
    state().notices.clear();
}

bool LocalStorage::isInitialised() { return !state().boxes.empty(); }

// ---- signed-in state ----

std::optional<QJsonObject> LocalStorage::getAuth() {
    if (isInitialised() && !state().authReadable) return state().sessionAuth;
    return readObject(authBox(), QStringLiteral("user"));
}

QCoro::Task<void> LocalStorage::saveAuth(QJsonObject user) {
    if (isInitialised() && !state().authReadable) {
        state().sessionAuth = std::move(user);
        co_return;
    }
    writeJson(authBox(), QStringLiteral("user"), QJsonDocument(user));
}

QCoro::Task<void> LocalStorage::clearAuth() {
    if (isInitialised() && !state().authReadable) {
        state().sessionAuth.reset();
        co_return;
    }
    authBox().remove(QStringLiteral("user"));
}

bool LocalStorage::isAuthStoredOnDisk() { return isInitialised() && state().authReadable; }

// ---- memories ----

JsonBodyList LocalStorage::getMemories() { return readOrderedList(memoriesBox(), QStringLiteral("list")); }

QCoro::Task<void> LocalStorage::saveMemories(JsonBodyList memories) {
    writeOrderedList(memoriesBox(), QStringLiteral("list"), memories);
    co_return;
}

QCoro::Task<void> LocalStorage::addMemory(JsonBody memory) {
    const JsonBodyList stored = getMemories();
    JsonBodyList list{std::move(memory)};
    for (const JsonBodyValue &m : stored.values()) list.append(m);
    writeOrderedList(memoriesBox(), QStringLiteral("list"), list);
    co_await recordJournalEntry();
}

QCoro::Task<void> LocalStorage::deleteMemory(QString id) {
    const JsonBodyList list = getMemories();
    JsonBodyList kept;
    for (const JsonBodyValue &m : list.values())
        if (m.body()->value(QStringLiteral("id")) != QJsonValue(id)) kept.append(m);
    writeOrderedList(memoriesBox(), QStringLiteral("list"), kept);
    co_return;
}

// ---- connections, family, interviews, capsules, sync queue ----

QJsonArray LocalStorage::getConnections() { return readObjectList(connectionsBox(), QStringLiteral("list")); }

QCoro::Task<void> LocalStorage::saveConnections(QJsonArray connections) {
    writeJson(connectionsBox(), QStringLiteral("list"), QJsonDocument(connections));
    co_return;
}

QJsonArray LocalStorage::getFamilyMembers() { return readObjectList(familyBox(), QStringLiteral("members")); }

QCoro::Task<void> LocalStorage::saveFamilyMembers(QJsonArray members) {
    writeJson(familyBox(), QStringLiteral("members"), QJsonDocument(members));
    co_return;
}

QJsonArray LocalStorage::getVaultItems() { return readObjectList(familyBox(), QStringLiteral("vault")); }

QCoro::Task<void> LocalStorage::saveVaultItems(QJsonArray items) {
    writeJson(familyBox(), QStringLiteral("vault"), QJsonDocument(items));
    co_return;
}

JsonBodyList LocalStorage::getInterviews() { return readOrderedList(interviewsBox(), QStringLiteral("list")); }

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
    writeOrderedList(interviewsBox(), QStringLiteral("list"), list);
    co_return;
}

WorkerQueue &LocalStorage::capsuleQueue() { return state().capsuleJobs; }

std::function<JsonBodyList()> LocalStorage::capsuleReader() {
    Box *capsules = &capsulesBox();
    return [capsules] { return readOrderedList(*capsules, QStringLiteral("list")); };
}

JsonBodyList LocalStorage::getCapsules() { return capsuleQueue().runAndWait<JsonBodyList>(capsuleReader()); }

QCoro::Task<void> LocalStorage::addCapsule(JsonBody capsule) {
    Box *capsules = &capsulesBox();
    std::function<void()> job = [capsules, capsule = std::move(capsule)] {
        const JsonBodyList stored = readOrderedList(*capsules, QStringLiteral("list"));
        JsonBodyList list{capsule};
        for (const JsonBodyValue &record : stored.values()) list.append(record);
        writeOrderedList(*capsules, QStringLiteral("list"), list);
    };
    QCoro::Task<void> writing = capsuleQueue().run<void>(std::move(job));
    co_await writing;
}

void LocalStorage::finishWrites() { capsuleQueue().drain(); }

WorkerQueue::Hold LocalStorage::holdCapsuleJobsForTests() { return capsuleQueue().hold(); }

QJsonArray LocalStorage::getSyncQueue() { return readObjectList(syncBox(), QStringLiteral("queue")); }

QCoro::Task<void> LocalStorage::addToSyncQueue(QJsonObject item) {
    QJsonArray queue = getSyncQueue();
    QJsonObject queued = item;
    queued.insert(QStringLiteral("queued_at"),
                  platform::Clock::instance().now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    queued.insert(QStringLiteral("retries"), 0);
    queue.append(queued);
    writeJson(syncBox(), QStringLiteral("queue"), QJsonDocument(queue));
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
    return readObject(streaksBox(), QStringLiteral("data")).value_or(QJsonObject());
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

    writeJson(streaksBox(), QStringLiteral("data"), QJsonDocument(data));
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
    const auto value = settingsBox().get(key);
    if (!value) return defaultValue;
    return toJson(*value);
}

QCoro::Task<void> LocalStorage::setSetting(QString key, QJsonValue value) {
    settingsBox().put(key, fromJson(value));
    co_return;
}

QCoro::Task<void> LocalStorage::removeSetting(QString key) {
    Box &settings = settingsBox();
    if (!settings.containsKey(key)) co_return;
    settings.remove(key);
    settings.compact();
    co_return;
}
