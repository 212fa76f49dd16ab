#pragma once
// The application's local persistence: a static facade over named boxes (see
// platform/boxstore/box.h) in the user's documents folder. Every box is opened once
// by init(); getters then read synchronously from the open boxes, and writers
// complete when the value is on disk.
//
// Boxes and keys: auth/"user" (encrypted), memories/"list", connections/"list",
// family/"members", family/"vault", interviews/"list", capsules/"list", sync_queue/"queue",
// streaks/"data" (JSON text each), settings (free keys, raw values), challenges
// (opened, never used). The auth box's 32-byte key lives in the secure store under
// "auth_key" as standard base64 text; a key that an older installation keeps in the
// box "_enc_keys" is moved there once, after which no copy stays in that box's files.
//
// The auth key is looked for in every backend the secure store reaches (a desktop
// whose logins differ in backend keeps it in either) before a new one is made, and a
// new one is made only while the auth box holds nothing. When no key at hand opens
// the auth box, its file is left byte for byte as it is (the right key opens it on a
// later start): the person starts signed out, a sign-in of this run is kept in memory
// only, and takeStartupNotices() says why.
//
// The memories and the interview and capsule records keep their members in the order
// they were written (they are read and written as ordered JSON,
// platform/http/json_body.h); the other values are read as Qt's JSON, whose objects are
// sorted by key.
//
// Getters that decode JSON throw FormatError when the stored value is not the
// expected JSON; every operation throws StateError before init().

#include "platform/http/json_body.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

class LocalStorage {
public:
    LocalStorage() = delete;

    // Opens every box in `folder` (default: the user's documents folder). Throws when a
    // box cannot be opened or the auth box's key cannot be read or stored; an auth box
    // that no key at hand opens does not fail it (see above). A second call after
    // success does nothing.
    static QCoro::Task<void> init(QString folder = {});
    // Closes every box and forgets the state, so that a test can init() again.
    static void resetForTests();
    static bool isInitialised();
    // What init() found that the person should be told once (e.g. why they are signed
    // out); taking them clears them. Never carries a key or a stored value.
    static QStringList takeStartupNotices();
    // False while the auth box cannot be read with the keys at hand and the signed-in
    // state lives in memory for this run only.
    static bool isAuthStoredOnDisk();

    // Signed-in state: the decoded "user" object, or nothing when absent.
    static std::optional<QJsonObject> getAuth();
    static QCoro::Task<void> saveAuth(QJsonObject user);
    static QCoro::Task<void> clearAuth();

    // Lists of JSON objects; empty when absent. The memories keep their members (and
    // those of their metadata) in the order they were written.
    static platform::http::JsonBodyList getMemories();
    static QCoro::Task<void> saveMemories(platform::http::JsonBodyList memories);
    // Puts `memory` first, saves, then counts the entry in the journalling counters.
    static QCoro::Task<void> addMemory(platform::http::JsonBody memory);
    // Removes every entry whose "id" equals `id`; the counters are not touched.
    static QCoro::Task<void> deleteMemory(QString id);

    static QJsonArray getConnections();
    static QCoro::Task<void> saveConnections(QJsonArray connections);

    static QJsonArray getFamilyMembers();
    static QCoro::Task<void> saveFamilyMembers(QJsonArray members);
    // The family vault's items, in the order of adding.
    static QJsonArray getVaultItems();
    static QCoro::Task<void> saveVaultItems(QJsonArray items);

    // Records in the order their writer put their members in.
    static platform::http::JsonBodyList getInterviews();
    // Replaces the first entry with the same "id", or appends.
    static QCoro::Task<void> saveInterview(platform::http::JsonBody interview);

    static platform::http::JsonBodyList getCapsules();
    static QCoro::Task<void> addCapsule(platform::http::JsonBody capsule);

    static QJsonArray getSyncQueue();
    // Appends a copy with "queued_at" (local time, ISO-8601 without zone) and "retries" 0.
    static QCoro::Task<void> addToSyncQueue(QJsonObject item);

    // Journalling counters.
    static QJsonObject getStreakData();
    static int getCurrentStreak();
    static int getWeeklyCount();

    // Entries of the last `days` days that carry a "mood_score": {"date", "mood_score", "tags"}.
    static QJsonArray getMoodHistory(int days);
    // Entries of today's month and day in other years.
    static platform::http::JsonBodyList getOnThisDayMemories();

    // Free settings: the stored value, or `defaultValue` when the key is absent.
    static QJsonValue getSetting(const QString &key, const QJsonValue &defaultValue = QJsonValue());
    static QCoro::Task<void> setSetting(QString key, QJsonValue value);
    // Removes `key` from the settings and rewrites the box's files without it, so that
    // no copy of the value stays on disk (for a secret found where it should not be).
    static QCoro::Task<void> removeSetting(QString key);

    // The date key (yyyy-MM-dd, year as a plain number) and the week number of a local time.
    static QString dateKey(const QDateTime &t);
    static int weekNumber(const QDateTime &t);

    // Secure-store key of the auth box's key.
    static constexpr const char *kAuthKeyName = "auth_key";

private:
    static QCoro::Task<void> recordJournalEntry();
};
