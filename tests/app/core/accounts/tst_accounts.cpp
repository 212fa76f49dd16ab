// What a person keeps on a shared device stays with their account: every kind of
// keepsake Ada keeps is gone while nobody is signed in and for Grace, and back for
// Ada; a person's secure-store entries and memory files are theirs alone; a write
// begun for Ada (a seal, a quest token's move) ends in her folder whoever signed in
// meanwhile; account folders are named by digest only; the memory list follows the
// signed-in account; a store written before accounts (tests/data/accounts, see
// putStoreBeforeAccounts) is adopted by one account only, with its memory files, also
// when its move was cut short; what an older version writes after that goes to the
// account its auth box names (merged), or is set aside when it names none.

#include "app/core/accounts/shared_device.h"
#include "app/memories/kestrune_options.h"
#include "core/account_store.h"
#include "core/box_json.h"
#include "core/local_storage.h"
#include "core/screens/app_root.h"
#include "fake_service.h"
#include "family/screens/group_activities_screen.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/curve.h"
#include "keys/device/device_store.h"
#include "kit/row_list.h"
#include "memories/capsule_seal.h"
#include "memories/family_tree.h"
#include "memories/family_vault.h"
#include "memories/memory_list.h"
#include "memories/memory_media.h"
#include "memories/screens/family_tree_screen.h"
#include "memories/screens/kestrune_shell.h"
#include "platform/boxstore/box.h"
#include "platform/private_files.h"
#include "platform/ui/tab_shell.h"
#include "signin/auth_state.h"
#include "signin/screens/auth_screen.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/test_data.h"
#include "support/ui_helpers.h"
#include "support/web_outcome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <optional>

using platform::boxstore::Box;
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using testsupport::runTask;
using namespace testsupport::ui;
using namespace accountstest;

namespace {

QStringList idsOf(const JsonBodyList &list) {
    QStringList ids;
    for (const auto &record : list.values()) ids << record.body()->value(QStringLiteral("id")).toString();
    return ids;
}

QStringList idsOf(const QJsonArray &list) {
    QStringList ids;
    for (const QJsonValue &record : list) ids << record.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

QStringList idsOf(const QList<Memory> &memories) {
    QStringList ids;
    for (const Memory &m : memories) ids << m.id;
    return ids;
}

// One kind of keepsake: kept for the signed-in person (named by `tag`), and what of it
// the signed-in person is shown.
struct Keepsake {
    std::function<void(const QString &tag)> keep;
    std::function<QStringList()> read;
};

capsules::Draft capsuleDraft(const QString &tag) {
    capsules::Draft draft;
    draft.title = tag + QStringLiteral("'s capsule");
    draft.contents << capsules::messageEntry(tag + QStringLiteral("'s sealed words"));
    return draft;
}

// The title and first line of every stored capsule, opened with the signed-in person's key.
QStringList openedCapsules() {
    QStringList out;
    const JsonBodyList records = LocalStorage::getCapsules();
    for (const auto &record : records.values()) {
        const QJsonArray lines = runTask(capsules::openContents(record.body()->toObject()));
        out << record.body()->value(QStringLiteral("title")).toString() + QStringLiteral(": ") +
                   lines.first().toObject().value(QStringLiteral("text")).toString();
    }
    return out;
}

QStringList unlockTokenOf(const QString &quest) {
    const std::optional<QString> token = runTask(group_activities::unlockToken(quest));
    return token ? QStringList{*token} : QStringList{};
}

// Everything the signed-in person is shown of the store written before accounts
// (tests/data/accounts/store_before_accounts), secrets included.
QStringList storeBeforeAccountsShown() {
    QStringList shown;
    for (const QString &id : idsOf(LocalStorage::getMemories())) shown << QStringLiteral("memory ") + id;
    for (const FamilyMember &m : family_tree::storedMembers()) shown << QStringLiteral("member ") + m.name;
    for (const VaultItem &item : family_vault::storedItems()) shown << QStringLiteral("vault ") + item.title;
    for (const QString &id : idsOf(LocalStorage::getInterviews())) shown << QStringLiteral("interview ") + id;
    for (const QString &id : idsOf(LocalStorage::getConnections())) shown << QStringLiteral("connection ") + id;
    for (const QJsonValue &item : LocalStorage::getSyncQueue())
        shown << QStringLiteral("queued ") + item.toObject().value(QStringLiteral("id")).toString();
    if (const int total = LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt())
        shown << QStringLiteral("journalled %1").arg(total);
    if (const QJsonValue opened = LocalStorage::getSetting(QStringLiteral("app_open_count")); opened.isDouble())
        shown << QStringLiteral("opened %1").arg(opened.toInt());
    for (const QString &capsule : openedCapsules()) shown << QStringLiteral("capsule ") + capsule;
    for (const QString &quest : {QStringLiteral("q-1"), QStringLiteral("q-2"), QStringLiteral("q-boxed")})
        for (const QString &token : unlockTokenOf(quest)) shown << QStringLiteral("unlock ") + token;
    return shown;
}

const QStringList kStoreBeforeAccounts{"memory m-ada-offline",
                                       "memory m-ada-synced",
                                       "member Ada's brother Tom",
                                       "vault Ada's letters",
                                       "interview i-ada-1",
                                       "connection c-ada-1",
                                       "queued m-ada-offline",
                                       "journalled 2",
                                       "opened 4",
                                       "capsule Ada's capsule: Ada's sealed words",
                                       "unlock tok-unlock-1",
                                       "unlock tok-unlock-2",
                                       "unlock tok-unlock-boxed"};

// The stores written before accounts (tests/data/accounts), each by a run signed in as
// Ada that kept two memories, a family member, a vault item, an interview, a
// connection, a queued change, the opening count, a quest's token in the settings box,
// a sealed capsule and two quests' tokens in the secure store; with the secure-store
// entries that run left (the auth box's key, the capsule's key, the two tokens):
//   store_before_accounts         by the code just before accounts, each capsule's
//                                 contents in a file of its own ("capsule_files")
//   store_before_accounts_inline  by the code before that, the contents inline in the
//                                 capsules' list (taken over into files when opened)
const QString kStoreWithCapsuleFiles = QStringLiteral("accounts/store_before_accounts");
const QString kStoreWithInlineCapsules = QStringLiteral("accounts/store_before_accounts_inline");

// Copies the folder `source` into `target`, folders user-only, files too.
void copyStore(const QString &source, const QString &target) {
    const QDir from(source);
    QVERIFY(QDir().mkpath(target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QFileInfo &entry : from.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString to = QDir(target).filePath(entry.fileName());
        if (entry.isDir()) {
            copyStore(entry.absoluteFilePath(), to);
            continue;
        }
        QFile::remove(to);
        QVERIFY(QFile::copy(entry.absoluteFilePath(), to));
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// With LocalStorage closed, removes the signed-in state from the fixture's auth box, as
// a run that signed out leaves it.
void signOutOnDisk(testsupport::AppFixture &app) {
    const std::optional<QString> key = runTask(app.secureStore->read(QString::fromLatin1(LocalStorage::kAuthKeyName)));
    QVERIFY(key);
    Box::open(app.folder.path(), QStringLiteral("auth"), QByteArray::fromBase64(key->toLatin1()))
        ->remove(QStringLiteral("user"));
}

// With LocalStorage closed, puts the store `store` written before accounts into the
// fixture's boxes folder, and its secure-store entries into the fixture's secure store.
// `signedIn` false removes the signed-in state from its auth box first.
void putStoreBeforeAccounts(testsupport::AppFixture &app, bool signedIn,
                            const QString &store = kStoreWithCapsuleFiles) {
    LocalStorage::resetForTests();
    const QString folder = app.folder.path();
    copyStore(testsupport::testDataPath(store), folder);
    QFile secrets(testsupport::testDataPath(store + QStringLiteral(".secure_store.json")));
    QVERIFY(secrets.open(QIODevice::ReadOnly));
    const QJsonObject entries = QJsonDocument::fromJson(secrets.readAll()).object();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        runTask(app.secureStore->write(it.key(), it.value().toString()));
    if (!signedIn) signOutOnDisk(app);
}

// The person's boxes' files (data, compaction and lock files) that lie in `folder`
// itself, once no open box compacts: a compaction file lies beside a box while one runs,
// on the box's own thread after a write, or on the capsule queue as the capsules box
// opens (what an older version kept inline in its list moved out, the box compacted).
QStringList personBoxFilesIn(const QString &folder) {
    LocalStorage::waitForCompactions();
    QStringList found;
    for (const char *name : {"memories", "connections", "settings", "family", "sync_queue", "streaks", "interviews",
                             "challenges", "capsules"}) {
        const QString box = QString::fromLatin1(name);
        for (const QString &path :
             {Box::dataFilePath(folder, box), Box::compactionFilePath(folder, box), Box::lockFilePath(folder, box)})
            if (QFileInfo::exists(path)) found << QFileInfo(path).fileName();
    }
    return found;
}

// The capsules' contents files in `folder`'s "capsule_files".
QStringList capsuleFilesIn(const QString &folder) {
    return QDir(QDir(folder).filePath(QStringLiteral("capsule_files"))).entryList(QDir::Files | QDir::Hidden);
}

// The name of `userId`'s folder, as a store in a scratch folder gives it.
QString accountFolderNameOf(const QString &userId) {
    if (LocalStorage::isInitialised()) qFatal("accountFolderNameOf needs LocalStorage closed");
    QTemporaryDir scratch;
    const std::shared_ptr<platform::SecureStore> store = platform::SecureStore::instance();
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    runTask(LocalStorage::init(scratch.path()));
    runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", userId}, {"token", "t"}}));
    const QString name = QFileInfo(LocalStorage::accountFolder()).fileName();
    LocalStorage::resetForTests();
    platform::SecureStore::setInstance(store);
    return name;
}

// The memory list of the scope, once its first fetch ended.
std::shared_ptr<MemoryListNotifier> loadedList(SharedDevice &d) {
    auto list = d.app.scope->read(memoryListProvider);
    if (!QTest::qWaitFor([&] { return !list->state().isLoading(); }, testsupport::kPatienceMs))
        qFatal("the memory list did not load");
    return list;
}

QJsonObject memoryJson(const QString &id, bool synced = true) {
    return QJsonObject{{"id", id}, {"type", "text"}, {"created_at", "2025-01-05T15:07:00Z"}, {"synced", synced}};
}

// With LocalStorage closed, writes `value` under `key` of the box `box` in the boxes'
// folder `folder`, as an older version (which knows no accounts) does.
void writeAsAnOlderVersion(const QString &folder, const QString &box, const QString &key,
                           const platform::boxstore::BoxValue &value) {
    Box::open(folder, box)->put(key, value);
}

platform::boxstore::BoxValue jsonText(const char *json) {
    return platform::boxstore::BoxValue::text(QString::fromUtf8(json));
}

// Waits until a file written under `folder` now is stamped later than every file there
// (its sub-folders included), so that what is written next counts as written after all
// of it: the file system's clock moves in coarser steps than the wall clock. False when
// it never was.
bool fileClockPassed(const QString &folder) {
    QDateTime newest;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QDateTime at = QFileInfo(files.next()).lastModified();
        if (!newest.isValid() || at > newest) newest = at;
    }
    const QString probe = QDir(folder).filePath(QStringLiteral("clock-probe"));
    const bool passed = QTest::qWaitFor(
        [&] {
            QFile f(probe);
            if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1) return false;
            f.close();
            return !newest.isValid() || QFileInfo(probe).lastModified() > newest;
        },
        testsupport::kPatienceMs);
    QFile::remove(probe);
    return passed;
}

} // namespace

Q_DECLARE_METATYPE(Keepsake)
Q_DECLARE_METATYPE(accountstore::MergeStep)

class AccountsTest : public QObject {
    Q_OBJECT

    // The two stores written before accounts, as rows.
    static void storesBeforeAccounts() {
        QTest::addColumn<QString>("store");
        QTest::newRow("capsules' contents in files") << kStoreWithCapsuleFiles;
        QTest::newRow("capsules' contents in the list") << kStoreWithInlineCapsules;
    }

private slots:
    void keepsakesStayWithTheirAccount_data();
    void keepsakesStayWithTheirAccount();
    void aPersonsSecretsStayWithTheirAccount();
    void aSealEndingAfterAnotherSignedInGoesToTheSealer_data();
    void aSealEndingAfterAnotherSignedInGoesToTheSealer();
    void aQuestTokenMovedAfterASwitchLeavesTheSettingsOfItsOwner();
    void aPersonsMemoryFilesStayInTheirFolder();
    void aLinkInAMediaFolderShowsNothing_data();
    void aLinkInAMediaFolderShowsNothing();
    void theKeyOwnersSecretsStayWithTheirAccount();
    void theKeyOwnersSecretsKeptBeforeAccountsGoToTheAdopter();
    void accountFoldersAreNamedByDigestOnly_data();
    void accountFoldersAreNamedByDigestOnly();
    void signOutAndAnotherSignInSwitchWhatIsShown();

    void anUnsyncedMemoryStaysWithItsAccount();
    void aReplyAfterAnotherSignedInLeavesTheirCopyAlone_data();
    void aReplyAfterAnotherSignedInLeavesTheirCopyAlone();

    void theStoreBeforeAccountsGoesToWhoeverIsSignedInAtStart_data() { storesBeforeAccounts(); }
    void theStoreBeforeAccountsGoesToWhoeverIsSignedInAtStart();
    void theStoreBeforeAccountsGoesToTheFirstToSignIn_data() { storesBeforeAccounts(); }
    void theStoreBeforeAccountsGoesToTheFirstToSignIn();
    void anAdoptionCutShortIsFinishedForItsAccount_data();
    void anAdoptionCutShortIsFinishedForItsAccount();
    void anAdoptionBoxNamingNoAccountMovesNothing();
    void theStoreBeforeAccountsBringsItsMemoryFiles();
    void whatAnOlderVersionWroteGoesToWhomTheAuthBoxNames_data() { storesBeforeAccounts(); }
    void whatAnOlderVersionWroteGoesToWhomTheAuthBoxNames();
    void anOlderVersionsRecordsMergeWithTheAccountsOwn();
    void anOlderVersionsSettingsMergeWithTheAccounts_data();
    void anOlderVersionsSettingsMergeWithTheAccounts();
    void aMergeCutShortIsDoneOnce_data();
    void aMergeCutShortIsDoneOnce();
    void aMergeLeftUnfinishedKeepsWhatCameAfterIt_data();
    void aMergeLeftUnfinishedKeepsWhatCameAfterIt();
    void aMergeNoteIsOnDiskBeforeTheAccountsBoxIsWritten();
    void aMergeNoteOfThePreviousFormatIsStillApplied_data();
    void aMergeNoteOfThePreviousFormatIsStillApplied();
    void whatAnOlderVersionWroteSignedOutIsSetAside();
};

// ---------------------------------------------------------------------------
// Keepsakes and secrets

void AccountsTest::keepsakesStayWithTheirAccount_data() {
    QTest::addColumn<Keepsake>("keepsake");
    QTest::newRow("memory") << Keepsake{
        [](const QString &tag) {
            runTask(LocalStorage::addMemory(JsonBody{{"id", tag + "-m"}, {"content_text", tag + "'s lake"}}));
        },
        [] { return idsOf(LocalStorage::getMemories()); }};
    // One memory for each letter of the name, so that the two counts differ.
    QTest::newRow("journal counters") << Keepsake{
        [](const QString &tag) {
            for (qsizetype i = 0; i < tag.size(); ++i)
                runTask(LocalStorage::addMemory(JsonBody{{"id", tag + QString::number(i)}}));
        },
        [] {
            const QJsonObject data = LocalStorage::getStreakData();
            if (data.isEmpty()) return QStringList{};
            return QStringList{QStringLiteral("total %1").arg(data.value("total_memories").toInt())};
        }};
    QTest::newRow("family member") << Keepsake{[](const QString &tag) {
                                                   FamilyMember member;
                                                   member.id = tag + "-fm";
                                                   member.name = tag + "'s brother";
                                                   runTask(family_tree::addMember(member));
                                               },
                                               [] {
                                                   QStringList names;
                                                   for (const FamilyMember &m : family_tree::storedMembers())
                                                       names << m.name;
                                                   return names;
                                               }};
    QTest::newRow("vault item") << Keepsake{[](const QString &tag) {
                                                VaultItem item;
                                                item.title = tag + "'s letters";
                                                runTask(family_vault::addItem(item));
                                            },
                                            [] {
                                                QStringList titles;
                                                for (const VaultItem &item : family_vault::storedItems())
                                                    titles << item.title;
                                                return titles;
                                            }};
    QTest::newRow("interview") << Keepsake{
        [](const QString &tag) {
            runTask(LocalStorage::saveInterview(JsonBody{{"id", tag + "-i"}, {"template_id", "childhood"}}));
        },
        [] { return idsOf(LocalStorage::getInterviews()); }};
    QTest::newRow("capsule") << Keepsake{[](const QString &tag) { runTask(capsules::seal(capsuleDraft(tag))); },
                                         [] { return openedCapsules(); }};
    QTest::newRow("connections") << Keepsake{
        [](const QString &tag) {
            runTask(LocalStorage::saveConnections(QJsonArray{QJsonObject{{"id", tag + "-c"}}}));
        },
        [] { return idsOf(LocalStorage::getConnections()); }};
    QTest::newRow("sync queue") << Keepsake{[](const QString &tag) {
                                                runTask(LocalStorage::addToSyncQueue(QJsonObject{{"id", tag + "-q"}}));
                                            },
                                            [] { return idsOf(LocalStorage::getSyncQueue()); }};
    QTest::newRow("setting") << Keepsake{
        [](const QString &tag) {
            runTask(LocalStorage::setSetting(QStringLiteral("personality_corrections"), QJsonArray{tag}));
        },
        [] {
            QStringList values;
            for (const QJsonValue &v : LocalStorage::getSetting(QStringLiteral("personality_corrections")).toArray())
                values << v.toString();
            return values;
        }};
    QTest::newRow("quest unlock token") << Keepsake{
        [](const QString &tag) {
            const QString entry = LocalStorage::secretName(group_activities::unlockKey(QStringLiteral("q-1")));
            runTask(group_activities::saveUnlockToken(entry, tag + "-unlock"));
        },
        [] { return unlockTokenOf(QStringLiteral("q-1")); }};
}

// Kept by Ada, none of it shows while nobody is signed in (and nothing can be kept
// then), none for Grace, who keeps her own; each sees their own again after the other
// signed in, also without a sign-out between.
void AccountsTest::keepsakesStayWithTheirAccount() {
    QFETCH(Keepsake, keepsake);
    SharedDevice d;
    d.signInAs(kAda);
    keepsake.keep(QStringLiteral("Ada"));
    const QStringList adas = keepsake.read();
    QVERIFY(!adas.isEmpty());

    d.signOut();
    QCOMPARE(keepsake.read(), QStringList());
    QVERIFY_THROWS_EXCEPTION(StateError, keepsake.keep(QStringLiteral("Nobody")));

    d.signInAs(kGrace);
    QCOMPARE(keepsake.read(), QStringList());
    keepsake.keep(QStringLiteral("Grace"));
    const QStringList graces = keepsake.read();
    QVERIFY(!graces.isEmpty());
    QVERIFY(graces != adas);

    d.signInAs(kAda);
    QCOMPARE(keepsake.read(), adas);
    d.signInAs(kGrace);
    QCOMPARE(keepsake.read(), graces);
}

// A capsule's key is Ada's entry: Grace, handed Ada's record, opens nothing; nor does
// the device-wide name hold it. A quest token kept for Ada is none of Grace's.
void AccountsTest::aPersonsSecretsStayWithTheirAccount() {
    SharedDevice d;
    d.signInAs(kAda);
    const QJsonObject record = runTask(capsules::seal(capsuleDraft(QStringLiteral("Ada")))).toObject();
    const QString keyName = capsules::capsuleKeyName(record.value(QStringLiteral("id")).toString());
    QVERIFY(!runTask(d.app.secureStore->read(keyName)).has_value());
    QCOMPARE(runTask(capsules::openContents(record)).first().toObject().value("text").toString(),
             QStringLiteral("Ada's sealed words"));
    runTask(group_activities::saveUnlockToken(LocalStorage::secretName(group_activities::unlockKey("q-7")), "tok-ada"));

    d.signInAs(kGrace);
    QCOMPARE(testsupport::outcomeOf([&]() -> QCoro::Task<void> {
                 QJsonObject adas = record;
                 co_await capsules::openContents(std::move(adas));
             }()),
             QStringLiteral("StateError"));
    QCOMPARE(unlockTokenOf(QStringLiteral("q-7")), QStringList());
    QVERIFY(!runTask(LocalStorage::readSecret(keyName)).has_value());

    d.signInAs(kAda);
    QCOMPARE(runTask(capsules::openContents(record)).size(), 1);
    QCOMPARE(unlockTokenOf(QStringLiteral("q-7")), QStringList{"tok-ada"});
}

// The owner's secrets of the key system (the recovery secret, a key set's remembered
// secret, a practice request's key) are Ada's entries: Grace gets a recovery secret of
// her own and finds none of Ada's; nobody signed in uses none; Ada has hers again.
void AccountsTest::theKeyOwnersSecretsStayWithTheirAccount() {
    SharedDevice d;
    d.signInAs(kAda);
    const QByteArray adasRecovery = runTask(devicekeys::recoverySecret());
    const tss::BigInt adasSecret = tss::scalarDecode(tss::randomBytes(31));
    runTask(devicekeys::rememberSecret(QStringLiteral("ks-ada"), 1, adasSecret));
    runTask(devicekeys::saveEphemeral(QStringLiteral("req-ada"), tss::XKeys::fromSeed(tss::randomBytes(32))));
    // Nothing under the device's names.
    for (const char *name : {devicekeys::kRecoveryKey, devicekeys::kSecretsKey, devicekeys::kEphemeralKey})
        QVERIFY2(!runTask(d.app.secureStore->read(QString::fromLatin1(name))).has_value(), name);

    d.signOut();
    QCOMPARE(testsupport::outcomeOf([]() -> QCoro::Task<void> { co_await devicekeys::recoverySecret(); }()),
             QStringLiteral("StateError"));

    d.signInAs(kGrace);
    QVERIFY(runTask(devicekeys::recoverySecret()) != adasRecovery);
    QVERIFY(!runTask(devicekeys::recallSecret(QStringLiteral("ks-ada"), 1)).has_value());
    QVERIFY(!runTask(devicekeys::loadEphemeral(QStringLiteral("req-ada"))).has_value());

    d.signInAs(kAda);
    QCOMPARE(runTask(devicekeys::recoverySecret()), adasRecovery);
    QCOMPARE(tss::scalarEncode(*runTask(devicekeys::recallSecret(QStringLiteral("ks-ada"), 1))),
             tss::scalarEncode(adasSecret));
    QVERIFY(runTask(devicekeys::loadEphemeral(QStringLiteral("req-ada"))).has_value());
}

// The device-wide entries an installation before accounts kept (Ada's recovery secret
// and a remembered secret) are the adopting account's, moved to its names on first use;
// Grace's are her own.
void AccountsTest::theKeyOwnersSecretsKeptBeforeAccountsGoToTheAdopter() {
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QByteArray recovery = tss::randomBytes(32);
    const QString secrets = QStringLiteral(R"({"ks-old:2":"%1"})")
                                .arg(tss::b64e(tss::scalarEncode(tss::scalarDecode(tss::randomBytes(31)))));
    runTask(d.app.secureStore->write(QString::fromLatin1(devicekeys::kRecoveryKey), tss::b64e(recovery)));
    runTask(d.app.secureStore->write(QString::fromLatin1(devicekeys::kSecretsKey), secrets));
    runTask(LocalStorage::init(d.app.folder.path()));
    QCOMPARE(LocalStorage::account(), std::optional<QString>(kAda.userId));
    QCOMPARE(runTask(devicekeys::recoverySecret()), recovery);
    QVERIFY(runTask(devicekeys::recallSecret(QStringLiteral("ks-old"), 2)).has_value());
    QVERIFY(!runTask(d.app.secureStore->read(QString::fromLatin1(devicekeys::kRecoveryKey))).has_value());
    QVERIFY(!runTask(d.app.secureStore->read(QString::fromLatin1(devicekeys::kSecretsKey))).has_value());

    d.signInAs(kGrace);
    QVERIFY(runTask(devicekeys::recoverySecret()) != recovery);
    QVERIFY(!runTask(devicekeys::recallSecret(QStringLiteral("ks-old"), 2)).has_value());
}

void AccountsTest::aSealEndingAfterAnotherSignedInGoesToTheSealer_data() {
    QTest::addColumn<bool>("graceSignsIn");
    QTest::newRow("Grace signs in meanwhile") << true;
    QTest::newRow("Ada signs out meanwhile") << false;
}

// Ada's seal is still keeping its key when Grace signs in (or Ada signs out): the seal
// ends all the same, into Ada's folder, under her key; Grace is shown none of it.
void AccountsTest::aSealEndingAfterAnotherSignedInGoesToTheSealer() {
    QFETCH(bool, graceSignsIn);
    SharedDevice d;
    d.signInAs(kAda);
    d.app.secureStore->holdWrites();
    QCoro::Task<JsonBody> sealing = capsules::seal(capsuleDraft(QStringLiteral("Ada")));
    QVERIFY(QTest::qWaitFor([&] { return d.app.secureStore->heldWrites() == 1; }, testsupport::kPatienceMs));
    if (graceSignsIn) d.signInAs(kGrace);
    else d.signOut();
    d.app.secureStore->releaseWrites();
    const QJsonObject sealed = runTask(std::move(sealing)).toObject();
    QCOMPARE(sealed.value(QStringLiteral("title")).toString(), QStringLiteral("Ada's capsule"));
    QCOMPARE(LocalStorage::getCapsules().size(), 0);
    if (graceSignsIn) QCOMPARE(openedCapsules(), QStringList());
    d.signInAs(kAda);
    QCOMPARE(openedCapsules(), QStringList{"Ada's capsule: Ada's sealed words"});
}

// A quest's token that an older installation kept in Ada's settings is moved to her
// secure-store entry while Grace signs in: it leaves Ada's settings, and Grace's own
// setting of that name stays.
void AccountsTest::aQuestTokenMovedAfterASwitchLeavesTheSettingsOfItsOwner() {
    SharedDevice d;
    const QString key = group_activities::unlockKey(QStringLiteral("q-9"));
    d.signInAs(kGrace);
    runTask(LocalStorage::setSetting(key, QStringLiteral("tok-grace-boxed")));
    d.signInAs(kAda);
    runTask(LocalStorage::setSetting(key, QStringLiteral("tok-ada-boxed")));
    d.app.secureStore->holdWrites();
    QCoro::Task<std::optional<QString>> moving = group_activities::unlockToken(QStringLiteral("q-9"));
    QVERIFY(QTest::qWaitFor([&] { return d.app.secureStore->heldWrites() == 1; }, testsupport::kPatienceMs));
    d.signInAs(kGrace);
    d.app.secureStore->releaseWrites();
    QCOMPARE(runTask(std::move(moving)), std::optional<QString>(QStringLiteral("tok-ada-boxed")));
    QCOMPARE(LocalStorage::getSetting(key), QJsonValue(QStringLiteral("tok-grace-boxed")));
    d.signInAs(kAda);
    QCOMPARE(LocalStorage::getSetting(key), QJsonValue());
    QCOMPARE(unlockTokenOf(QStringLiteral("q-9")), QStringList{"tok-ada-boxed"});
}

// The file Ada's memory keeps lies in her folder: found for her, not for Grace (not
// even through a "file:" address of it), not while nobody is signed in.
void AccountsTest::aPersonsMemoryFilesStayInTheirFolder() {
    SharedDevice d;
    d.signInAs(kAda);
    const QString kept = memory_media::keepBytes("Ada's voice", QStringLiteral(".m4a"));
    memory_media::attach(kept, QStringLiteral("m-1"));
    const std::optional<QString> adas = memory_media::fileOf(QStringLiteral("m-1"));
    QVERIFY(adas);
    QVERIFY2(adas->startsWith(LocalStorage::accountFolder() + QLatin1Char('/')), qPrintable(*adas));
    const QString address = QUrl::fromLocalFile(*adas).toString();
    QCOMPARE(memory_media::localFile(address), adas);

    d.signInAs(kGrace);
    QCOMPARE(memory_media::fileOf(QStringLiteral("m-1")), std::nullopt);
    QCOMPARE(memory_media::localFile(address), std::nullopt);
    d.signOut();
    QCOMPARE(memory_media::fileOf(QStringLiteral("m-1")), std::nullopt);
    QVERIFY_THROWS_EXCEPTION(StateError, memory_media::keepBytes("nobody's", QStringLiteral(".m4a")));
    d.signInAs(kAda);
    QCOMPARE(memory_media::fileOf(QStringLiteral("m-1")), adas);
}

void AccountsTest::aLinkInAMediaFolderShowsNothing_data() {
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("a link to her file, under its name") << false;
    QTest::newRow("the media folder a link to hers") << true;
}

// Grace's media folder holds a symbolic link to Ada's memory file (or is itself a link
// to Ada's folder): Grace is shown nothing of Ada's, by the memory's id or by the
// link's address.
void AccountsTest::aLinkInAMediaFolderShowsNothing() {
    QFETCH(bool, wholeFolder);
    SharedDevice d;
    d.signInAs(kAda);
    memory_media::attach(memory_media::keepBytes("Ada's voice", QStringLiteral(".m4a")), QStringLiteral("m-1"));
    const std::optional<QString> adas = memory_media::fileOf(QStringLiteral("m-1"));
    QVERIFY(adas);
    const QString adasFolder = QFileInfo(*adas).path();

    d.signInAs(kGrace);
    const QString gracesFolder = LocalStorage::memoryMediaFolder();
    QString link;
    if (wholeFolder) {
        QDir(gracesFolder).removeRecursively();
        QVERIFY(QFile::link(adasFolder, gracesFolder));
        link = QDir(gracesFolder).filePath(QFileInfo(*adas).fileName());
    } else {
        QVERIFY(QDir().mkpath(gracesFolder));
        link = QDir(gracesFolder).filePath(QFileInfo(*adas).fileName());
        QVERIFY(QFile::link(*adas, link));
    }
    QVERIFY(QFileInfo(link).isFile()); // the link leads to her file
    QCOMPARE(memory_media::fileOf(QStringLiteral("m-1")), std::nullopt);
    QCOMPARE(memory_media::localFile(QUrl::fromLocalFile(link).toString()), std::nullopt);
    QCOMPARE(memory_media::localFile(QUrl::fromLocalFile(*adas).toString()), std::nullopt);
}

void AccountsTest::accountFoldersAreNamedByDigestOnly_data() {
    QTest::addColumn<QString>("userId");
    QTest::newRow("plain") << "ada-1";
    QTest::newRow("parent steps") << "../../outside";
    QTest::newRow("absolute path") << "/tmp/elsewhere";
    QTest::newRow("separators") << "a/b\\c:d";
    QTest::newRow("dot") << ".";
    QTest::newRow("beyond ASCII") << QStringLiteral("Zo\u00eb \U0001F33B");
    QTest::newRow("very long") << QString(4000, QLatin1Char('x'));
}

// Whatever the user id holds, the account's boxes lie in accounts/<32 hex digits>
// under the boxes' folder, and nothing of the person's is kept anywhere else.
void AccountsTest::accountFoldersAreNamedByDigestOnly() {
    QFETCH(QString, userId);
    testsupport::AppFixture app;
    LocalStorage::resetForTests();
    const QString other = accountFolderNameOf(QStringLiteral("someone-else"));
    runTask(LocalStorage::init(app.folder.path()));
    runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", userId}, {"token", "tok"}}));
    QCOMPARE(LocalStorage::account(), std::optional<QString>(userId));
    const QFileInfo folder(LocalStorage::accountFolder());
    QCOMPARE(folder.absolutePath(), QDir(app.folder.path()).absoluteFilePath(QStringLiteral("accounts")));
    static const QRegularExpression digits(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY2(digits.match(folder.fileName()).hasMatch(), qPrintable(folder.fileName()));
    QVERIFY(folder.fileName() != other);

    runTask(LocalStorage::addMemory(JsonBody{{"id", "m-1"}}));
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 1));
    QDirIterator files(app.folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        const bool device = file.absolutePath() == QDir(app.folder.path()).absolutePath();
        QVERIFY2(device || file.absolutePath() == folder.absoluteFilePath(), qPrintable(file.absoluteFilePath()));
    }
    QVERIFY(personBoxFilesIn(app.folder.path()).isEmpty());
}

// In the application: Ada's family member shows on her Family tab; after "Sign Out"
// and Grace's sign-in, Grace's shows none of it; once Ada signs in again it is there.
void AccountsTest::signOutAndAnotherSignInSwitchWhatIsShown() {
    testsupport::ScreenFixture f(testsupport::kestruneOptions());
    scriptSignIns(f.fake);
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    const QString member = QStringLiteral("Ada's brother Tom");
    // The names on the Family tab, once the shell shows and the tab has been chosen and
    // shows its tree; nothing when it never did.
    const auto familyTabNames = [&]() -> std::optional<QStringList> {
        KestruneShell *shell = nullptr;
        if (!f.waitUntil([&] { return (shell = f.window->root()->findChild<KestruneShell *>()) && isShown(shell); }))
            return std::nullopt;
        tap(shell->tabs()->destinations().at(3));
        FamilyTreeScreen *tree = nullptr;
        if (!f.waitUntil([&] {
                return shell->tabs()->selectedTab() == 3 &&
                       (tree = qobject_cast<FamilyTreeScreen *>(shell->tabs()->page(3))) && isShown(tree);
            }))
            return std::nullopt;
        QStringList names;
        for (const ListRow &row : tree->memberList()->rows()) names << row.title;
        return names;
    };
    const auto familyTabShows = [&](const QString &text) {
        const std::optional<QStringList> names = familyTabNames();
        return names && names->contains(text);
    };
    runTask(f.app->auth()->signIn(kAda.email, kPassword));
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5)); // past the walkthrough
    FamilyMember brother;
    brother.id = QStringLiteral("fm-1");
    brother.name = member;
    runTask(family_tree::addMember(brother));
    auto *gate = f.setRoot(new AuthGate);
    QVERIFY(f.waitUntil([&] { return familyTabShows(member); }));

    runTask(f.app->auth()->signOut());
    QVERIFY(f.waitUntil([&] { return !shownWidgets<AuthScreen>(gate).isEmpty(); }));
    runTask(f.app->auth()->signIn(kGrace.email, kPassword));
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
    const std::optional<QStringList> gracesNames = familyTabNames();
    QVERIFY(gracesNames);
    QVERIFY2(!gracesNames->contains(member), qPrintable(gracesNames->join(", ")));

    runTask(f.app->auth()->signOut());
    QVERIFY(f.waitUntil([&] { return !shownWidgets<AuthScreen>(gate).isEmpty(); }));
    runTask(f.app->auth()->signIn(kAda.email, kPassword));
    QVERIFY(f.waitUntil([&] { return familyTabShows(member); }));
}

// ---------------------------------------------------------------------------
// The memory list

// Ada's memory kept on this device only is in her list; Grace's list, also after a
// fetch, and her local copy never hold it; Ada's have it again once she is back.
void AccountsTest::anUnsyncedMemoryStaysWithItsAccount() {
    SharedDevice d;
    d.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    d.fake.replyDetail("POST", "/v1/memories/", 503, QStringLiteral("Down for a moment"));
    d.signInAs(kAda);
    auto adas = loadedList(d);
    const Memory kept = runTask(adas->createMemory(JsonBody{{"type", "text"}, {"content_text", "Ada's kitchen"}}));
    QVERIFY(!kept.synced);
    QCOMPARE(idsOf(adas->state().value), QStringList{kept.id});

    d.signInAs(kGrace);
    auto graces = loadedList(d);
    QVERIFY(!idsOf(graces->state().value).contains(kept.id));
    runTask(graces->refresh());
    QVERIFY(graces->state().hasValue());
    QVERIFY(!idsOf(graces->state().value).contains(kept.id));
    QVERIFY(!idsOf(LocalStorage::getMemories()).contains(kept.id));

    d.signInAs(kAda);
    auto back = loadedList(d);
    QCOMPARE(idsOf(back->state().value), QStringList{kept.id});
    QCOMPARE(idsOf(LocalStorage::getMemories()), QStringList{kept.id});
}

void AccountsTest::aReplyAfterAnotherSignedInLeavesTheirCopyAlone_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("fetch") << "fetch"
                           << "ok";
    // The service took the memory; Ada's next fetch brings it.
    QTest::newRow("create") << "create"
                            << "MemoryNotKeptHere";
}

// A request of Ada's list answered after Grace signed in writes nothing into Grace's
// local copy.
void AccountsTest::aReplyAfterAnotherSignedInLeavesTheirCopyAlone() {
    QFETCH(QString, operation);
    QFETCH(QString, outcome);
    SharedDevice d;
    d.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    d.signInAs(kAda);
    auto adas = loadedList(d);
    const bool fetch = operation == "fetch";
    if (fetch) d.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("s-ada")}, {.held = true});
    else d.fake.replyJson("POST", "/v1/memories/", 200, memoryJson("s-ada-new"), {.held = true});
    QCoro::Task<void> call = [](std::shared_ptr<MemoryListNotifier> list, bool fetch) -> QCoro::Task<void> {
        if (fetch) {
            co_await list->refresh();
            co_return;
        }
        JsonBody memory{{"type", "text"}, {"content_text", "Ada's new one"}};
        co_await list->createMemory(std::move(memory));
    }(adas, fetch);
    QVERIFY(QTest::qWaitFor([&] { return d.fake.heldCount() == 1; }, testsupport::kPatienceMs));

    d.signInAs(kGrace);
    runTask(LocalStorage::saveMemories(JsonBodyList{JsonBody{{"id", "g-1"}, {"synced", false}}}));
    d.fake.releaseHeld();
    QString got = QStringLiteral("ok");
    try {
        runTask(std::move(call));
    } catch (const MemoryNotKeptHere &) {
        got = QStringLiteral("MemoryNotKeptHere");
    }
    QCOMPARE(got, outcome);
    QCOMPARE(idsOf(LocalStorage::getMemories()), QStringList{"g-1"});
}

// ---------------------------------------------------------------------------
// The store written before accounts

// Ada was signed in when the store was written, and still is at the first start: the
// store is hers, its files now in her folder, its secrets moved to her entries as they
// are used. Grace sees none of it, nor a copy of such a store that turns up later;
// Ada sees all of it again.
void AccountsTest::theStoreBeforeAccountsGoesToWhoeverIsSignedInAtStart() {
    QFETCH(QString, store);
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true, store);
    const QString folder = d.app.folder.path();
    const QStringList before = personBoxFilesIn(folder);
    QCOMPARE(before.size(), 18);
    const QStringList files = capsuleFilesIn(folder);
    QCOMPARE(files.size(), store == kStoreWithCapsuleFiles ? 1 : 0);
    runTask(LocalStorage::init(folder));
    QCOMPARE(LocalStorage::account(), std::optional<QString>(kAda.userId));
    QCOMPARE(personBoxFilesIn(folder), QStringList());
    QCOMPARE(capsuleFilesIn(folder), QStringList());
    QCOMPARE(personBoxFilesIn(LocalStorage::accountFolder()), before);
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);
    // The capsule's contents are in a file of Ada's folder (moved, or taken out of the list).
    QCOMPARE(capsuleFilesIn(LocalStorage::accountFolder()).size(), 1);
    if (!files.isEmpty()) QCOMPARE(capsuleFilesIn(LocalStorage::accountFolder()), files);
    // The secure store's entries of the old names that were used moved to Ada's.
    QVERIFY(!runTask(d.app.secureStore->read(QStringLiteral("group_unlock_q-1"))).has_value());
    QCOMPARE(runTask(d.app.secureStore->read(LocalStorage::secretName(QStringLiteral("group_unlock_q-1")))),
             std::optional<QString>(QStringLiteral("tok-unlock-1")));
    // An entry of the old names not used yet stays where it is until Ada uses it.
    runTask(d.app.secureStore->write(QStringLiteral("group_unlock_q-3"), QStringLiteral("tok-unlock-3")));

    d.signInAs(kGrace);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    QCOMPARE(unlockTokenOf(QStringLiteral("q-3")), QStringList());
    QCOMPARE(runTask(d.app.secureStore->read(QStringLiteral("group_unlock_q-3"))),
             std::optional<QString>(QStringLiteral("tok-unlock-3")));
    // Old boxes found again later, written while nobody was signed in (an older version
    // ran meanwhile), go to no one: they are set aside.
    d.signOut();
    putStoreBeforeAccounts(d.app, false, store);
    runTask(LocalStorage::init(folder));
    d.signInAs(kGrace);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    QCOMPARE(personBoxFilesIn(folder), QStringList());

    d.signInAs(kAda);
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);
    QCOMPARE(unlockTokenOf(QStringLiteral("q-3")), QStringList{"tok-unlock-3"});
}

// Nobody was signed in at the first start: the store stays where it is, shown to no
// one, until the first sign-in, whose it then is; the next person sees none of it.
void AccountsTest::theStoreBeforeAccountsGoesToTheFirstToSignIn() {
    QFETCH(QString, store);
    SharedDevice d;
    putStoreBeforeAccounts(d.app, false, store);
    runTask(LocalStorage::init(d.app.folder.path()));
    QVERIFY(!LocalStorage::account());
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    QCOMPARE(personBoxFilesIn(d.app.folder.path()).size(), 18);

    d.signInAs(kGrace);
    QCOMPARE(personBoxFilesIn(d.app.folder.path()), QStringList());
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);

    d.signInAs(kAda);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    d.signOut();
    LocalStorage::resetForTests();
    runTask(LocalStorage::init(d.app.folder.path()));
    d.signInAs(kGrace);
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);
}

void AccountsTest::anAdoptionCutShortIsFinishedForItsAccount_data() {
    QTest::addColumn<QStringList>("moved");
    QTest::newRow("noted, nothing moved yet") << QStringList{};
    QTest::newRow("noted, the capsules' files moved") << QStringList{"capsule_files"};
    QTest::newRow("noted, some boxes moved")
        << QStringList{"capsule_files", "memories.box", "memories.lock", "family.box", "capsules.box"};
    QTest::newRow("every file moved, not noted done")
        << QStringList{"capsule_files",   "memories.box",    "memories.lock", "connections.box", "connections.lock",
                       "settings.box",    "settings.lock",   "family.box",    "family.lock",     "sync_queue.box",
                       "sync_queue.lock", "streaks.box",     "streaks.lock",  "interviews.box",  "interviews.lock",
                       "challenges.box",  "challenges.lock", "capsules.box",  "capsules.lock"};
}

// Ada's adoption stopped part way (the process ended): the next start, with nobody
// signed in, finishes it into Ada's folder; Grace, signing in first, sees none of it,
// and Ada all of it.
void AccountsTest::anAdoptionCutShortIsFinishedForItsAccount() {
    QFETCH(QStringList, moved);
    SharedDevice d;
    LocalStorage::resetForTests();
    const QString adasFolder = QStringLiteral("accounts/") + accountFolderNameOf(kAda.userId);
    putStoreBeforeAccounts(d.app, false);
    const QString folder = d.app.folder.path();
    Box::open(folder, QStringLiteral("adoption"))
        ->put(QStringLiteral("legacy_store_owner"),
              platform::boxstore::BoxValue::text(QFileInfo(adasFolder).fileName()));
    QVERIFY(QDir(folder).mkpath(adasFolder));
    for (const QString &file : moved)
        QVERIFY(QDir().rename(QDir(folder).filePath(file), QDir(folder).filePath(adasFolder + "/" + file)));

    runTask(LocalStorage::init(folder));
    QCOMPARE(personBoxFilesIn(folder), QStringList());
    QCOMPARE(personBoxFilesIn(QDir(folder).filePath(adasFolder)).size(), 18);
    QCOMPARE(capsuleFilesIn(folder), QStringList());
    QCOMPARE(capsuleFilesIn(QDir(folder).filePath(adasFolder)).size(), 1);
    d.signInAs(kGrace);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    d.signInAs(kAda);
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);
}

// The files of the memories of the store before accounts (in the data folder's
// "memory-media") go to the adopting account's folder with it, also where the version
// before adopted the store without them.
void AccountsTest::theStoreBeforeAccountsBringsItsMemoryFiles() {
    SharedDevice d;
    const QString deviceMedia = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                    .filePath(QStringLiteral("memory-media"));
    const auto cleanUp = qScopeGuard([&] { QDir(deviceMedia).removeRecursively(); });
    const auto keepOnDevice = [&](const QString &memoryId) {
        QVERIFY(QDir().mkpath(deviceMedia));
        QFile file(
            QDir(deviceMedia)
                .filePath(
                    QStringLiteral("memory-") +
                    QString::fromLatin1(
                        QCryptographicHash::hash(memoryId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
                    QStringLiteral(".m4a")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("sound");
    };
    putStoreBeforeAccounts(d.app, true);
    keepOnDevice(QStringLiteral("m-ada-offline"));
    runTask(LocalStorage::init(d.app.folder.path()));
    QVERIFY(memory_media::fileOf(QStringLiteral("m-ada-offline")));
    QVERIFY(!QFileInfo::exists(deviceMedia));

    // Adopted by the version before, which left the files where they were.
    LocalStorage::resetForTests();
    Box::open(d.app.folder.path(), QStringLiteral("adoption"))->remove(QStringLiteral("legacy_media_moved"));
    keepOnDevice(QStringLiteral("m-ada-synced"));
    runTask(LocalStorage::init(d.app.folder.path()));
    QVERIFY(memory_media::fileOf(QStringLiteral("m-ada-synced")));
    QVERIFY(memory_media::fileOf(QStringLiteral("m-ada-offline")));
    d.signInAs(kGrace);
    QCOMPARE(memory_media::fileOf(QStringLiteral("m-ada-synced")), std::nullopt);
}

// The device started with accounts (Grace's, no store before them); an older version
// then ran signed in as Ada and wrote boxes of the old kind: they are Ada's, whom the
// auth box names at the next start, merged into her folder, the old names of her
// secure-store entries taken as she uses them. Grace is shown none of it.
void AccountsTest::whatAnOlderVersionWroteGoesToWhomTheAuthBoxNames() {
    QFETCH(QString, store);
    SharedDevice d;
    d.signInAs(kGrace);
    d.signOut();
    putStoreBeforeAccounts(d.app, true, store);
    runTask(LocalStorage::init(d.app.folder.path()));
    QCOMPARE(LocalStorage::account(), std::optional<QString>(kAda.userId));
    QCOMPARE(personBoxFilesIn(d.app.folder.path()), QStringList());
    QCOMPARE(capsuleFilesIn(d.app.folder.path()), QStringList());
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);
    d.signInAs(kGrace);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    d.signInAs(kAda);
    QCOMPARE(storeBeforeAccountsShown(), kStoreBeforeAccounts);
}

// Ada adopted the store and added a member and a memory since; an older version, run
// signed in as her, then added a member of its own and kept a newer copy of one of the
// store's memories. At the next start she has all of them once, the newer copy kept,
// and the journal counts of both added up.
void AccountsTest::anOlderVersionsRecordsMergeWithTheAccountsOwn() {
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    FamilyMember sister;
    sister.id = QStringLiteral("fm-new");
    sister.name = QStringLiteral("Ada's sister Ann");
    runTask(family_tree::addMember(sister));
    runTask(LocalStorage::addMemory(JsonBody{{"id", "m-new"}, {"created_at", "2026-01-02T10:00:00Z"}}));
    const int journalled = LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt();
    LocalStorage::resetForTests();

    // What the older version writes: boxes of the old kind in the boxes' folder, started
    // empty (the adopted ones moved away), written after Ada's.
    QVERIFY(fileClockPassed(folder)); // a later time stamp for the older version's files
    {
        const std::unique_ptr<Box> family = Box::open(folder, QStringLiteral("family"));
        family->put(QStringLiteral("members"), platform::boxstore::BoxValue::text(
                                                   QStringLiteral(R"([{"id":"fm-older","name":"Ada's cousin Lu"}])")));
        const std::unique_ptr<Box> memories = Box::open(folder, QStringLiteral("memories"));
        memories->put(QStringLiteral("list"),
                      platform::boxstore::BoxValue::text(
                          QStringLiteral(R"([{"id":"m-ada-synced","content_text":"edited in the older version",)"
                                         R"("created_at":"2025-01-05T15:07:00Z"}])")));
        const std::unique_ptr<Box> streaks = Box::open(folder, QStringLiteral("streaks"));
        streaks->put(QStringLiteral("data"),
                     platform::boxstore::BoxValue::text(QStringLiteral(R"({"total_memories":3})")));
    }
    runTask(LocalStorage::init(folder));
    QCOMPARE(personBoxFilesIn(folder), QStringList());
    QStringList members;
    for (const FamilyMember &m : family_tree::storedMembers()) members << m.name;
    QCOMPARE(members, (QStringList{"Ada's brother Tom", "Ada's sister Ann", "Ada's cousin Lu"}));
    const JsonBodyList memories = LocalStorage::getMemories();
    QStringList ids = idsOf(memories);
    ids.sort();
    QCOMPARE(ids, (QStringList{"m-ada-offline", "m-ada-synced", "m-new"}));
    for (const auto &record : memories.values())
        if (record.body()->value(QStringLiteral("id")) == QJsonValue(QStringLiteral("m-ada-synced")))
            QCOMPARE(record.body()->value(QStringLiteral("content_text")).toString(),
                     QStringLiteral("edited in the older version"));
    QCOMPARE(LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt(), journalled + 3);
}

void AccountsTest::anOlderVersionsSettingsMergeWithTheAccounts_data() {
    QTest::addColumn<bool>("accountWroteLast");
    QTest::newRow("the older version wrote last") << false;
    QTest::newRow("the account wrote last") << true;
}

// Ada adopted the store, opened the application 57 times, made two corrections and
// chose her Digital Self's sharing; an older version, run signed in as her from an
// empty settings box, then counted one opening, took one correction and a choice of
// its own. At the next start nothing of either is lost or set back: the corrections
// united, the larger count, each side's keys, and of two different choices the one of
// the box written last.
void AccountsTest::anOlderVersionsSettingsMergeWithTheAccounts() {
    QFETCH(bool, accountWroteLast);
    using platform::boxstore::BoxValue;
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    const QJsonObject first{{"claim", "likes tea"}, {"correction", "coffee"}};
    const QJsonObject second{{"claim", "shy"}, {"correction", "quiet"}};
    const QJsonObject older{{"claim", "born 1950"}, {"correction", "1952"}};
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 57));
    runTask(LocalStorage::setSetting(QStringLiteral("personality_corrections"), QJsonArray{first, second}));
    runTask(LocalStorage::setSetting(QStringLiteral("digital_self_activation"), QStringLiteral("shared")));
    runTask(LocalStorage::setSetting(QStringLiteral("tab_visit_0"), 3));
    const QString account = LocalStorage::accountFolder();
    LocalStorage::resetForTests();

    QVERIFY(fileClockPassed(folder)); // a later time stamp for the older version's files
    writeAsAnOlderVersion(folder, QStringLiteral("settings"), QStringLiteral("app_open_count"), BoxValue::integer(1));
    writeAsAnOlderVersion(folder, QStringLiteral("settings"), QStringLiteral("personality_corrections"),
                          boxjson::fromJson(QJsonArray{first, older}));
    writeAsAnOlderVersion(folder, QStringLiteral("settings"), QStringLiteral("digital_self_activation"),
                          BoxValue::text(QStringLiteral("private")));
    writeAsAnOlderVersion(folder, QStringLiteral("settings"), QStringLiteral("tab_visit_2"), BoxValue::integer(1));
    if (accountWroteLast) {
        QVERIFY(fileClockPassed(folder));
        Box::open(account, QStringLiteral("settings"))->put(QStringLiteral("tab_visit_0"), BoxValue::integer(3));
    }

    runTask(LocalStorage::init(folder));
    QCOMPARE(personBoxFilesIn(folder), QStringList());
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count")), QJsonValue(57));
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("personality_corrections")),
             QJsonValue(QJsonArray{first, second, older}));
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("tab_visit_0")), QJsonValue(3));
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("tab_visit_2")), QJsonValue(1));
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("digital_self_activation")),
             QJsonValue(accountWroteLast ? QStringLiteral("shared") : QStringLiteral("private")));
}

void AccountsTest::aMergeCutShortIsDoneOnce_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<accountstore::MergeStep>("cutAfter");
    QTest::newRow("journal, after its note") << "streaks" << accountstore::MergeStep::noted;
    QTest::newRow("journal, after its write") << "streaks" << accountstore::MergeStep::written;
    QTest::newRow("memories, after their write") << "memories" << accountstore::MergeStep::written;
    QTest::newRow("journal, after it is marked written") << "streaks" << accountstore::MergeStep::marked;
}

// A start merges an older version's boxes into Ada's and is cut short (as by a crash)
// after one box's merge was noted or written, before that box left the staging folder.
// The next start finishes the merge, once: the journal counts added once, the
// memories once.
void AccountsTest::aMergeCutShortIsDoneOnce() {
    QFETCH(QString, box);
    QFETCH(accountstore::MergeStep, cutAfter);
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    const int journalled = LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt();
    const QString account = LocalStorage::accountFolder();
    LocalStorage::resetForTests();

    QVERIFY(fileClockPassed(folder)); // a later time stamp for the older version's files
    writeAsAnOlderVersion(folder, QStringLiteral("streaks"), QStringLiteral("data"),
                          jsonText(R"({"total_memories":3})"));
    writeAsAnOlderVersion(folder, QStringLiteral("memories"), QStringLiteral("list"),
                          jsonText(R"([{"id":"m-older","created_at":"2026-02-01T10:00:00Z"}])"));
    bool cut = false;
    accountstore::setMergeObserver([&](const QString &merging, accountstore::MergeStep step) {
        if (cut || merging != box || step != cutAfter) return;
        cut = true;
        throw std::runtime_error("cut short");
    });
    const auto observed = qScopeGuard([] { accountstore::setMergeObserver({}); });
    runTask(LocalStorage::init(folder));
    QVERIFY(cut);
    QVERIFY(QFileInfo::exists(QDir(account).filePath(QStringLiteral("older"))));
    LocalStorage::resetForTests();

    runTask(LocalStorage::init(folder));
    QVERIFY(!QFileInfo::exists(QDir(account).filePath(QStringLiteral("older"))));
    QCOMPARE(LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt(), journalled + 3);
    QStringList ids = idsOf(LocalStorage::getMemories());
    ids.sort();
    QCOMPARE(ids, (QStringList{"m-ada-offline", "m-ada-synced", "m-older"}));
}

void AccountsTest::aMergeLeftUnfinishedKeepsWhatCameAfterIt_data() {
    QTest::addColumn<accountstore::MergeStep>("stoppedAfter");
    QTest::addColumn<bool>("crashed");
    QTest::newRow("a write fails, the run goes on") << accountstore::MergeStep::noted << false;
    QTest::newRow("a crash after the note, a start signed out, a sign-in") << accountstore::MergeStep::noted << true;
    QTest::newRow("written, the older version's box not removed, the run goes on")
        << accountstore::MergeStep::marked << false;
}

// A start merging what an older version wrote for Ada (a memory, a correction, a
// journal entry) stopped after each box's note, or after its values were written and
// the note marked so: a failure let the run go on signed in as Ada, or the process
// ended there and the next start had nobody signed in until Ada signed in (merged then,
// before she writes anything). Ada then keeps a memory and a third correction. At the
// next start all of it is kept, the older version's and Ada's later writes, the
// journal's entries counted once.
void AccountsTest::aMergeLeftUnfinishedKeepsWhatCameAfterIt() {
    QFETCH(accountstore::MergeStep, stoppedAfter);
    QFETCH(bool, crashed);
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    const QJsonObject first{{"claim", "likes tea"}, {"correction", "coffee"}};
    const QJsonObject older{{"claim", "born 1950"}, {"correction", "1952"}};
    const QJsonObject later{{"claim", "shy"}, {"correction", "quiet"}};
    runTask(LocalStorage::setSetting(QStringLiteral("personality_corrections"), QJsonArray{first}));
    const int journalled = LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt();
    const QString staged = QDir(LocalStorage::accountFolder()).filePath(QStringLiteral("older"));
    LocalStorage::resetForTests();

    QVERIFY(fileClockPassed(folder)); // a later time stamp for the older version's files
    writeAsAnOlderVersion(folder, QStringLiteral("streaks"), QStringLiteral("data"),
                          jsonText(R"({"total_memories":3})"));
    writeAsAnOlderVersion(folder, QStringLiteral("memories"), QStringLiteral("list"),
                          jsonText(R"([{"id":"m-older","created_at":"2026-02-01T10:00:00Z"}])"));
    writeAsAnOlderVersion(folder, QStringLiteral("settings"), QStringLiteral("personality_corrections"),
                          boxjson::fromJson(QJsonArray{older}));
    bool failing = true;
    accountstore::setMergeObserver([&](const QString &, accountstore::MergeStep step) {
        if (failing && step == stoppedAfter) throw std::runtime_error("no space left");
    });
    const auto observed = qScopeGuard([] { accountstore::setMergeObserver({}); });
    runTask(LocalStorage::init(folder));
    failing = false;
    for (const char *box : {"streaks", "memories", "settings"})
        QVERIFY(QFileInfo::exists(Box::dataFilePath(staged, QStringLiteral("merging_") + QLatin1String(box))));
    if (crashed) {
        LocalStorage::resetForTests();
        signOutOnDisk(d.app);
        runTask(LocalStorage::init(folder));
        QVERIFY(!LocalStorage::account());
        d.signInAs(kAda);
        QVERIFY(!QFileInfo::exists(staged));
        QVERIFY(idsOf(LocalStorage::getMemories()).contains(QStringLiteral("m-older")));
    }
    runTask(LocalStorage::addMemory(JsonBody{{"id", "m-later"}, {"created_at", "2026-03-01T10:00:00Z"}}));
    QJsonArray corrections = LocalStorage::getSetting(QStringLiteral("personality_corrections")).toArray();
    corrections.append(later);
    runTask(LocalStorage::setSetting(QStringLiteral("personality_corrections"), corrections));
    LocalStorage::resetForTests();

    runTask(LocalStorage::init(folder));
    QCOMPARE(LocalStorage::account(), std::optional<QString>(kAda.userId));
    QVERIFY(!QFileInfo::exists(staged));
    QStringList ids = idsOf(LocalStorage::getMemories());
    ids.sort();
    QCOMPARE(ids, (QStringList{"m-ada-offline", "m-ada-synced", "m-later", "m-older"}));
    QStringList claims;
    for (const QJsonValue &c : LocalStorage::getSetting(QStringLiteral("personality_corrections")).toArray())
        claims << c.toObject().value(QStringLiteral("claim")).toString();
    claims.sort();
    QCOMPARE(claims, (QStringList{"born 1950", "likes tea", "shy"}));
    QCOMPARE(LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt(), journalled + 1 + 3);
}

// The note of a merge is on disk, its folder synced once it is made, before anything is
// written into the account's box: a crash after that write finds the note.
void AccountsTest::aMergeNoteIsOnDiskBeforeTheAccountsBoxIsWritten() {
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    const QString staged =
        QDir::cleanPath(QDir(LocalStorage::accountFolder()).absoluteFilePath(QStringLiteral("older")));
    LocalStorage::resetForTests();
    writeAsAnOlderVersion(folder, QStringLiteral("streaks"), QStringLiteral("data"),
                          jsonText(R"({"total_memories":3})"));

    const QString note = Box::dataFilePath(staged, QStringLiteral("merging_streaks"));
    bool noteSynced = false;
    std::optional<bool> syncedBeforeWrite;
    platform::setFolderSyncObserverForTests([&](const QString &synced) {
        if (synced == staged && QFileInfo::exists(note)) noteSynced = true;
    });
    accountstore::setMergeObserver([&](const QString &box, accountstore::MergeStep step) {
        if (box == QLatin1String("streaks") && step == accountstore::MergeStep::noted) syncedBeforeWrite = noteSynced;
    });
    const auto observed = qScopeGuard([] {
        accountstore::setMergeObserver({});
        platform::setFolderSyncObserverForTests({});
    });
    runTask(LocalStorage::init(folder));
    QCOMPARE(syncedBeforeWrite, std::optional<bool>(true));
}

void AccountsTest::aMergeNoteOfThePreviousFormatIsStillApplied_data() {
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("olderBoxGone");
    QTest::newRow("before its write") << false << false;
    QTest::newRow("after its write") << true << false;
    // That version went on after a failure there, and Ada kept a journal entry since.
    QTest::newRow("after the older version's box went, an entry since") << true << true;
}

// A merge noted by the previous version (its values, then "complete", with no record of
// what the account's box held) and cut short before or after its write, or after the
// older version's box was removed, is finished at the next start, once, over nothing
// written since.
void AccountsTest::aMergeNoteOfThePreviousFormatIsStillApplied() {
    QFETCH(bool, written);
    QFETCH(bool, olderBoxGone);
    using platform::boxstore::BoxValue;
    SharedDevice d;
    putStoreBeforeAccounts(d.app, true);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    QJsonObject journal = LocalStorage::getStreakData();
    const int journalled = journal.value(QStringLiteral("total_memories")).toInt();
    const QString account = LocalStorage::accountFolder();
    const QString staged = QDir(account).filePath(QStringLiteral("older"));
    LocalStorage::resetForTests();

    if (!olderBoxGone)
        Box::open(staged, QStringLiteral("streaks"))->put(QStringLiteral("data"), jsonText(R"({"total_memories":3})"));
    journal.insert(QStringLiteral("total_memories"), journalled + 3);
    const BoxValue merged = boxjson::textValue(QJsonDocument(journal));
    {
        const std::unique_ptr<Box> note = Box::open(staged, QStringLiteral("merging_streaks"));
        note->put(QStringLiteral("put:data"), merged);
        note->put(QStringLiteral("complete"), BoxValue::boolean(true));
    }
    if (written) Box::open(account, QStringLiteral("streaks"))->put(QStringLiteral("data"), merged);
    int since = 0;
    if (olderBoxGone) {
        journal.insert(QStringLiteral("total_memories"), journalled + 3 + 1);
        Box::open(account, QStringLiteral("streaks"))
            ->put(QStringLiteral("data"), boxjson::textValue(QJsonDocument(journal)));
        since = 1;
    }

    runTask(LocalStorage::init(folder));
    QVERIFY(!QFileInfo::exists(staged));
    QCOMPARE(LocalStorage::getStreakData().value(QStringLiteral("total_memories")).toInt(), journalled + 3 + since);
}

// An older version ran with nobody signed in and left boxes and a capsule's file: at
// the next start they are set aside under the boxes' folder, shown to no one.
void AccountsTest::whatAnOlderVersionWroteSignedOutIsSetAside() {
    SharedDevice d;
    d.signInAs(kGrace);
    d.signOut();
    putStoreBeforeAccounts(d.app, false);
    const QString folder = d.app.folder.path();
    runTask(LocalStorage::init(folder));
    QCOMPARE(personBoxFilesIn(folder), QStringList());
    QCOMPARE(capsuleFilesIn(folder), QStringList());
    const QStringList asides =
        QDir(QDir(folder).filePath(QStringLiteral("set_aside"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(asides.size(), 1);
    const QString aside = QDir(folder).filePath(QStringLiteral("set_aside/") + asides.first());
    QCOMPARE(personBoxFilesIn(aside).size(), 18);
    QCOMPARE(capsuleFilesIn(aside).size(), 1);
    d.signInAs(kGrace);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
    d.signInAs(kAda);
    QCOMPARE(storeBeforeAccountsShown(), QStringList());
}

// An adoption box whose account is not a folder name (changed on disk) stops the start
// before anything moves: no path comes from the box.
void AccountsTest::anAdoptionBoxNamingNoAccountMovesNothing() {
    SharedDevice d;
    putStoreBeforeAccounts(d.app, false);
    const QString folder = d.app.folder.path();
    Box::open(folder, QStringLiteral("adoption"))
        ->put(QStringLiteral("legacy_store_owner"), platform::boxstore::BoxValue::text(QStringLiteral("../../x")));
    QVERIFY_THROWS_EXCEPTION(FormatError, runTask(LocalStorage::init(folder)));
    QCOMPARE(personBoxFilesIn(folder).size(), 18);
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("accounts"))));
    QVERIFY(!LocalStorage::isInitialised());
}

QTEST_MAIN(AccountsTest)
#include "tst_accounts.moc"
