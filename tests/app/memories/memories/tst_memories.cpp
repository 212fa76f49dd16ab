// The memories client (paths with their trailing "/", headers, failures passed on
// unchanged), the memory record's reading and writing, and the memory list: fetch
// merged into the local copy, fallback to it, offline creation, deletion and search,
// and a memory saved just before the window closes. Started with
// BEQUORA_TEST_CHILD_SAVE_MEMORY=<folder>:<status> the program is that window: it
// saves a memory that the fake service answers (with <status>) after a while (0: never;
// 2010: a 201 whose body drips in for a minute), leaves its event loop once the request
// is out, prints how long its end took and the ids of the memories stored once the loop
// ended, and ends.

#include "core/local_storage.h"
#include "fake_service.h"
#include "memories/api_client.h"
#include "memories/memory.h"
#include "memories/memory_list.h"
#include "memories/memory_media.h"
#include "support/app_fixture.h"
#include "support/client_contract.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;

namespace {

using Call = std::function<QCoro::Task<void>(ApiClient &)>;
using Contract = testsupport::ClientContract<ApiClient>;

QJsonObject memoryJson(const QString &id, const QString &type = QStringLiteral("text"), bool synced = true,
                       const QString &text = {}) {
    QJsonObject m{
        {"id", id}, {"user_id", "u-1"}, {"type", type}, {"created_at", "2025-01-05T15:07:00Z"}, {"synced", synced}};
    if (!text.isEmpty()) m.insert(QStringLiteral("content_text"), text);
    return m;
}

// The bytes of the file at `path`; empty when it cannot be read.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList idsOf(const QList<Memory> &memories) {
    QStringList ids;
    for (const Memory &m : memories) ids << m.id;
    return ids;
}

QStringList idsOf(const QJsonArray &entries) {
    QStringList ids;
    for (const QJsonValue &e : entries) ids << e.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

// Every request of the client: paths with their trailing "/", the product header and
// the JSON content type on every request, no token when signed out, bodies in the
// caller's order; failures reach the caller as the HTTP layer reports them.
const Contract &contract() {
    static const Contract c = [] {
        Contract c;
        c.token = std::nullopt;
        c.setUp = [] { ProductConfig::setCurrent(Product::kestrune); };
        c.tearDown = [] { ProductConfig::setCurrent(Product::bequora); };
        c.always = {{"X-App", "kestrune"}, {"Content-Type", "application/json"}};
        c.never = {"Authorization"};
        const JsonBody body{{"type", "text"}, {"content_text", "Hi"}};
        c.operation("list", [](ApiClient &a) -> QCoro::Task<void> { co_await a.getMemories(); }, "GET", "/v1/memories/",
                    {.query = QStringLiteral("limit=20&offset=0"), .reply = Reply::json(200, QJsonArray{})});
        c.operation("list of a type",
                    [](ApiClient &a) -> QCoro::Task<void> {
                        std::optional<QString> type = QStringLiteral("voice");
                        co_await a.getMemories(std::move(type));
                    },
                    "GET", "/v1/memories/",
                    {.query = QStringLiteral("limit=20&offset=0&type=voice"), .reply = Reply::json(200, QJsonArray{})});
        c.operation("create",
                    [body](ApiClient &a) -> QCoro::Task<void> {
                        JsonBody m = body;
                        co_await a.createMemory(std::move(m));
                    },
                    "POST", "/v1/memories/", {.json = body, .reply = Reply::json(200, memoryJson("m-1"))});
        c.operation("delete, id as one segment",
                    [](ApiClient &a) -> QCoro::Task<void> { co_await a.deleteMemory(QStringLiteral("m 1/x")); },
                    "DELETE", "/v1/memories/m%201%2Fx/", {.route = "/v1/memories/{id}/", .reply = Reply::empty()});
        c.operation("chat",
                    [body](ApiClient &a) -> QCoro::Task<void> {
                        JsonBody m = body;
                        co_await a.post(QStringLiteral("/digital-self/v2/chat"), std::move(m));
                    },
                    "POST", "/v1/digital-self/v2/chat/",
                    {.json = body, .reply = Reply::json(200, QJsonObject{{"reply", "ok"}})});

        const Call chat = [](ApiClient &a) -> QCoro::Task<void> {
            JsonBody empty;
            co_await a.post(QStringLiteral("/digital-self/chat"), std::move(empty));
        };
        const Call list = [](ApiClient &a) -> QCoro::Task<void> { co_await a.getMemories(); };
        using testsupport::Failing;
        c.failure("refused with a detail", chat, "POST", "/v1/digital-self/chat/",
                  Failing::answer(Reply::detail(500, QStringLiteral("Broken"))), "HttpFailure: BadResponse 500");
        c.failure("refused without a body", list, "GET", "/v1/memories/", Failing::refusal(503, {}, {}),
                  "HttpFailure: BadResponse 503");
        c.failure("silence", list, "GET", "/v1/memories/", Failing::hang(), "HttpFailure: ReceiveTimeout");
        c.failure("reply trickles in", list, "GET", "/v1/memories/", Failing::trickle(), "HttpFailure: ReceiveTimeout");
        c.failure("nothing listens", list, "GET", "/v1/memories/", Failing::unreachable(), "HttpFailure: Connection");
        return c;
    }();
    return c;
}

// The list holder of the fixture's scope, once its first fetch has ended.
std::shared_ptr<MemoryListNotifier> builtList(testsupport::AppFixture &app) {
    auto list = app.scope->read(memoryListProvider);
    if (!QTest::qWaitFor([&] { return !list->state().isLoading(); }, testsupport::kPatienceMs))
        qFatal("the memory list did not load");
    return list;
}

// The child of closingTheWindowRightAfterSaveKeepsTheMemory (see the top).
// The person whose memory the child saves, signed in on both sides of the close.
void signInAsAda() {
    AuthState ada;
    ada.isLoggedIn = true;
    ada.userId = QStringLiteral("user-1");
    ada.userName = QStringLiteral("Ada");
    ada.token = QStringLiteral("tok-1");
    runTask(LocalStorage::saveAuth(ada.toJson()));
}

// `status` 0: the service takes the request and never answers; 2010: its answer drips.
int saveMemoryThenQuit(const QString &folder, int status) {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    // An answer that comes after the close however long the machine takes to get there:
    // later than a run of the test may last.
    const std::chrono::milliseconds slow(testsupport::kPatienceMs);
    if (status == 0) fake.hang("POST", "/v1/memories/");
    else if (status == 2010)
        fake.replyJson("POST", "/v1/memories/", 201, memoryJson("s-close"),
                       {.pieces = 60, .pieceInterval = std::chrono::milliseconds(1000)});
    else if (status == 201) fake.replyJson("POST", "/v1/memories/", 201, memoryJson("s-close"), {.delay = slow});
    else fake.replyDetail("POST", "/v1/memories/", status, "Down for a moment", {.delay = slow});
    ProductConfig::setCurrent(Product::kestrune);
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    runTask(LocalStorage::init(folder));
    signInAsAda();
    setApiBaseUrl(QUrl(fake.baseUrl()));
    {
        platform::ProviderScope scope;
        auto list = scope.read(memoryListProvider);
        if (!QTest::qWaitFor([&] { return !list->state().isLoading(); }, testsupport::kPatienceMs)) return 2;
        QCoro::Task<Memory> create = list->createMemory(JsonBody{{"type", "text"}, {"content_text", "At the close"}});
        // The window closes once the request is out.
        if (!fake.waitForRequests(2)) return 3;
        QElapsedTimer sinceQuit;
        QTimer::singleShot(0, qApp, [&sinceQuit] {
            sinceQuit.start();
            QCoreApplication::quit();
        });
        QCoreApplication::exec(); // its end waits for the writes begun
        const qint64 endedAfterMs = sinceQuit.elapsed();
        const QJsonArray stored = LocalStorage::getMemories().toArray();
        std::printf("%lld %s %s\n", qlonglong(endedAfterMs), stored.isEmpty() ? "none" : "synced",
                    qPrintable(idsOf(stored).join(QLatin1Char(' '))));
        if (!stored.isEmpty() && stored.first().toObject().value(QStringLiteral("synced")) == QJsonValue(false))
            std::printf("unsynced\n");
        std::fflush(stdout);
        runTask(std::move(create)); // see the box store tests' --add-capsule-and-quit
    }
    LocalStorage::resetForTests();
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Call)

class MemoriesTest : public QObject {
    Q_OBJECT

private slots:
    void policyOfTheClient();
    void trailingSlash_data();
    void trailingSlash();
    void requests_data() { contract().addOperationRows(); }
    void requests() { contract().checkOperation(); }
    void failures_data() { contract().addFailureRows(); }
    void failures() { contract().checkFailure(); }
    void tokenFollowsTheSignedInState();
    void failuresPassUnchanged();
    void wrongShapedRepliesAreTypeFailures();

    void readsWithDefaults();
    void moodScore_data();
    void moodScore();
    void synced_data();
    void synced();
    void textMembersOfAnotherKindFail_data();
    void textMembersOfAnotherKindFail();
    void timesKeepTheirZone();
    void writesBackEveryMember();

    void buildFetchesAndStoresThePage();
    void fetchKeepsUnsyncedAndOtherTypes();
    void fetchFallsBackToTheLocalCopy();
    void createOfflineKeepsTheMemoryFirst();
    void createOnlineTakesTheServiceReply();
    void deleteRemovesLocallyWhateverTheServiceSays();
    void searchIgnoresCase();

    void aDeleteThatOverlapsAFetchStaysDeleted_data();
    void aDeleteThatOverlapsAFetchStaysDeleted();
    void aCreateThatOverlapsAFetchShowsOnce_data();
    void aCreateThatOverlapsAFetchShowsOnce();
    void aCreateWhoseCallerIsGoneWritesNowhere();
    void aMemoryTheServiceTookAfterAllShowsOnce_data();
    void aMemoryTheServiceTookAfterAllShowsOnce();
    void aMemoryKeptOnlyHereIsNeverTakenForAnother_data();
    void aMemoryKeptOnlyHereIsNeverTakenForAnother();
    void closingTheWindowRightAfterSaveKeepsTheMemory_data();
    void closingTheWindowRightAfterSaveKeepsTheMemory();
};

// ---------------------------------------------------------------------------
// The client

void MemoriesTest::policyOfTheClient() {
    ProductConfig::setCurrent(Product::kestrune);
    const ClientPolicy p = memoriesClientPolicy(ApiClient::kTimeouts);
    QCOMPARE(p.timeouts.connect, std::chrono::milliseconds(10000));
    QCOMPARE(p.timeouts.receive, std::chrono::milliseconds(30000));
    QCOMPARE(p.timeouts.send, std::chrono::milliseconds(0));
    QVERIFY(!p.failure); // failures reach the caller unchanged
    QCOMPARE(p.headers.value("X-App"), QByteArray("kestrune"));
    QCOMPARE(p.headers.value("Content-Type"), QByteArray("application/json"));
    ProductConfig::setCurrent(Product::bequora);
    QCOMPARE(memoriesClientPolicy(ApiClient::kTimeouts).headers.value("X-App"), QByteArray("bequora"));
}

void MemoriesTest::trailingSlash_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sent");
    QTest::newRow("plain") << "/memories"
                           << "/memories/";
    QTest::newRow("already") << "/memories/"
                             << "/memories/";
    QTest::newRow("query in the path") << "/memories?limit=2"
                                       << "/memories?limit=2";
    QTest::newRow("deep") << "/digital-self/v2/chat"
                          << "/digital-self/v2/chat/";
}

void MemoriesTest::trailingSlash() {
    QFETCH(QString, path);
    QFETCH(QString, sent);
    QCOMPARE(withTrailingSlash(path), sent);
}

void MemoriesTest::tokenFollowsTheSignedInState() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/auth/login", 200,
                   QJsonObject{{"user_id", "u-1"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"token", "tok-1"}});
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    testsupport::AppFixture app(fake.baseUrl());
    auto &scope = *app.scope;

    const auto signedOut = scope.read(apiClientProvider);
    QVERIFY(!signedOut->token());
    runTask(signedOut->getMemories());
    QVERIFY(!fake.lastRequest().hasHeader("Authorization"));

    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));
    const auto signedIn = scope.read(apiClientProvider);
    QVERIFY(signedIn != signedOut);
    runTask(signedIn->getMemories());
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));

    runTask(app.auth()->signOut());
    QVERIFY(!scope.read(apiClientProvider)->token());
}

void MemoriesTest::failuresPassUnchanged() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyDetail("POST", "/v1/digital-self/chat/", 500, "Broken");
    ApiClient api(std::nullopt, QUrl(fake.baseUrl()));
    try {
        runTask(api.post(QStringLiteral("/digital-self/chat"), JsonBody{}));
        QFAIL("a refused request must fail");
    } catch (const platform::http::HttpFailure &failure) {
        QCOMPARE(failure.kind(), platform::http::FailureKind::BadResponse);
        QCOMPARE(failure.response()->status, 500);
    }
    ApiClient down(std::nullopt, QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(testsupport::closedPort())));
    try {
        runTask(down.getMemories());
        QFAIL("an unreachable service must fail");
    } catch (const platform::http::HttpFailure &failure) {
        QCOMPARE(failure.kind(), platform::http::FailureKind::Connection);
    }
}

void MemoriesTest::wrongShapedRepliesAreTypeFailures() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonObject{{"items", QJsonArray{}}});
    fake.replyJson("POST", "/v1/memories/", 200, QJsonArray{});
    ApiClient api(std::nullopt, QUrl(fake.baseUrl()));
    QCOMPARE(testsupport::outcomeOf([&]() -> QCoro::Task<void> { co_await api.getMemories(); }()),
             QStringLiteral("TypeFailure"));
    QCOMPARE(testsupport::outcomeOf([&]() -> QCoro::Task<void> { co_await api.createMemory(JsonBody{}); }()),
             QStringLiteral("TypeFailure"));
}

// ---------------------------------------------------------------------------
// The record

void MemoriesTest::readsWithDefaults() {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Memory m = Memory::fromJson(QJsonObject{{"id", "m-1"}});
    QCOMPARE(m.id, QStringLiteral("m-1"));
    QCOMPARE(m.type, QStringLiteral("text"));
    QVERIFY(m.tags.isEmpty());
    QVERIFY(m.synced);
    QVERIFY(!m.contentText && !m.location && !m.moodScore && !m.metadataJson);
    QCOMPARE(m.createdAt.timeSpec(), Qt::LocalTime);
    QVERIFY(m.createdAt >= before && m.createdAt <= QDateTime::currentDateTime().addSecs(1));
    // Written back: the five fixed members, in their order, and nothing else.
    QCOMPARE(m.toJson().keys(), (QStringList{"id", "user_id", "type", "created_at", "synced"}));
    QVERIFY(!m.toJson().value(QStringLiteral("created_at")).toString().endsWith(QLatin1Char('Z')));
    // Metadata that is not an object is none.
    QVERIFY(!Memory::fromJson(QJsonObject{{"metadata_json", "x"}}).metadataJson);
}

void MemoriesTest::moodScore_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("expected"); // -1: none
    QTest::newRow("number") << QJsonValue(4) << 4;
    QTest::newRow("digits") << QJsonValue("3") << 3;
    QTest::newRow("fraction") << QJsonValue(4.5) << -1;
    QTest::newRow("bool") << QJsonValue(true) << -1;
    QTest::newRow("word") << QJsonValue("four") << -1;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1;
}

void MemoriesTest::moodScore() {
    QFETCH(QJsonValue, value);
    QFETCH(int, expected);
    const Memory m = Memory::fromJson(QJsonObject{{"id", "m"}, {"mood_score", value}});
    if (expected < 0) QVERIFY(!m.moodScore);
    else QCOMPARE(m.moodScore, std::optional<qint64>(expected));
}

void MemoriesTest::synced_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << true;
    QTest::newRow("false") << QJsonValue(false) << false;
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("zero") << QJsonValue(0) << true;
}

void MemoriesTest::synced() {
    QFETCH(QJsonValue, value);
    QFETCH(bool, expected);
    QJsonObject json{{"id", "m"}};
    if (!value.isUndefined()) json.insert(QStringLiteral("synced"), value);
    QCOMPARE(Memory::fromJson(json).synced, expected);
}

void MemoriesTest::textMembersOfAnotherKindFail_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("id number") << "id" << QJsonValue(7);
    QTest::newRow("content_text list") << "content_text" << QJsonValue(QJsonArray{"a"});
    QTest::newRow("location bool") << "location" << QJsonValue(true);
    QTest::newRow("tags of numbers") << "tags" << QJsonValue(QJsonArray{1, 2});
    QTest::newRow("tags a text") << "tags" << QJsonValue("a");
}

void MemoriesTest::textMembersOfAnotherKindFail() {
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QVERIFY_THROWS_EXCEPTION(FormatError, Memory::fromJson(QJsonObject{{"type", "text"}, {key, value}}));
}

void MemoriesTest::timesKeepTheirZone() {
    const Memory utc = Memory::fromJson(QJsonObject{{"created_at", "2025-01-05T15:07:00.123456Z"}});
    QCOMPARE(utc.createdAt.timeSpec(), Qt::UTC);
    QCOMPARE(utc.createdAt, QDateTime(QDate(2025, 1, 5), QTime(15, 7, 0, 123), Qt::UTC));
    QCOMPARE(utc.toJson().value(QStringLiteral("created_at")).toString(), QStringLiteral("2025-01-05T15:07:00.123Z"));
    const Memory offset = Memory::fromJson(QJsonObject{{"created_at", "2025-01-05T17:07:00+02:00"}});
    QCOMPARE(offset.createdAt, QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC));
    QCOMPARE(offset.createdAt.timeSpec(), Qt::UTC);
    const Memory local = Memory::fromJson(QJsonObject{{"created_at", "2025-01-05T15:07:00"}});
    QCOMPARE(local.createdAt.timeSpec(), Qt::LocalTime);
    QCOMPARE(local.toJson().value(QStringLiteral("created_at")).toString(), QStringLiteral("2025-01-05T15:07:00.000"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(Memory::fromJson(QJsonObject{{"created_at", "yesterday"}}).createdAt >= before);
}

void MemoriesTest::writesBackEveryMember() {
    // Every member in the written order, the metadata in its own.
    const JsonBody full{{"id", "m-1"},
                        {"user_id", "u-1"},
                        {"type", "photo"},
                        {"created_at", "2025-01-05T15:07:00.000Z"},
                        {"synced", false},
                        {"content_text", "At the lake"},
                        {"media_url", "https://media.example/p.jpg"},
                        {"metadata_json", JsonBody{{"w", 3}, {"b", JsonBody{{"y", 1}, {"x", 2}}}}},
                        {"location", "Lake"},
                        {"tags", QJsonArray{"nature", "family"}},
                        {"mood", "happy"},
                        {"mood_score", 5},
                        {"life_stage_at_creation", "retired"},
                        {"prompt_id", "p-9"}};
    QCOMPARE(Memory::fromJson(full).toJson().toJson(), full.toJson());
}

// ---------------------------------------------------------------------------
// The memory list

void MemoriesTest::buildFetchesAndStoresThePage() {
    FakeService fake(FakeService::Fallback::NotFound);
    const QJsonArray page{memoryJson("s-1", "text", true, "First"), memoryJson("s-2", "voice")};
    fake.replyJson("GET", "/v1/memories/", 200, page);
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);
    QVERIFY(list->state().hasValue());
    QCOMPARE(idsOf(list->state().value), (QStringList{"s-1", "s-2"}));
    QCOMPARE(LocalStorage::getMemories().toArray(), page); // as the service sent it
    QCOMPARE(fake.lastRequest().queryValue(QStringLiteral("type")), QString());
}

void MemoriesTest::fetchKeepsUnsyncedAndOtherTypes() {
    FakeService fake(FakeService::Fallback::NotFound);
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{}); // the first fetch, of every type
    auto list = builtList(app);
    runTask(LocalStorage::saveMemories(QJsonArray{
        memoryJson("local-1", "voice", false), memoryJson("old-voice", "voice"), memoryJson("old-photo", "photo"),
        memoryJson("s-1", "voice", false), memoryJson("local-2", "photo", false)}));
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("s-1", "voice"), memoryJson("s-3", "voice")});
    runTask(list->refresh(QStringLiteral("voice")));
    QCOMPARE(fake.lastRequest().queryValue(QStringLiteral("type")), QStringLiteral("voice"));
    // Shown: the unsynced memory of that type, then the page.
    QCOMPARE(idsOf(list->state().value), (QStringList{"local-1", "s-1", "s-3"}));
    // Stored: every unsynced memory in front, the page, then the other types; the old
    // synced voice memory is the page's to say, and s-1 is the service's copy now.
    const QJsonArray stored = LocalStorage::getMemories().toArray();
    QCOMPARE(idsOf(stored), (QStringList{"local-1", "local-2", "s-1", "s-3", "old-photo"}));
    QCOMPARE(stored.at(2).toObject().value(QStringLiteral("synced")), QJsonValue(true));
}

void MemoriesTest::fetchFallsBackToTheLocalCopy() {
    testsupport::AppFixture app(QStringLiteral("http://127.0.0.1:%1/v1").arg(testsupport::closedPort()),
                                Product::kestrune);
    app.signIn();
    const QJsonArray local{memoryJson("a", "text"), memoryJson("b", "voice", false), memoryJson("c", "text")};
    runTask(LocalStorage::saveMemories(local));
    auto list = builtList(app);
    QVERIFY(list->state().hasValue());
    QCOMPARE(idsOf(list->state().value), (QStringList{"a", "b", "c"}));
    runTask(list->refresh(QStringLiteral("text")));
    QCOMPARE(idsOf(list->state().value), (QStringList{"a", "c"}));
    QCOMPARE(LocalStorage::getMemories().toArray(), local); // untouched
}

void MemoriesTest::createOfflineKeepsTheMemoryFirst() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("s-1")});
    fake.replyDetail("POST", "/v1/memories/", 503, "Down for a moment");
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);

    JsonBody asked{{"type", "text"}, {"content_text", "Grandma's kitchen"}};
    const Memory created = runTask(list->createMemory(asked));
    static const QRegularExpression v4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QVERIFY2(v4.match(created.id).hasMatch(), qPrintable(created.id));
    QVERIFY(!created.synced);
    QCOMPARE(created.contentText, std::optional<QString>(QStringLiteral("Grandma's kitchen")));
    QCOMPARE(created.toJson().value(QStringLiteral("synced")), QJsonValue(false));
    QVERIFY(created.createdAt.isValid());
    QVERIFY(!asked.contains(QStringLiteral("id"))); // the caller's map is its own
    QCOMPARE(idsOf(list->state().value), (QStringList{created.id, "s-1"}));
    QCOMPARE(idsOf(LocalStorage::getMemories().toArray()).first(), created.id);

    // A later fetch keeps it, in the list and in the local copy.
    runTask(list->refresh());
    QCOMPARE(idsOf(list->state().value), (QStringList{created.id, "s-1"}));
    const QJsonArray stored = LocalStorage::getMemories().toArray();
    QCOMPARE(idsOf(stored), (QStringList{created.id, "s-1"}));
    QCOMPARE(stored.first().toObject().value(QStringLiteral("synced")), QJsonValue(false));
}

void MemoriesTest::createOnlineTakesTheServiceReply() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    QJsonObject reply = memoryJson("s-9", "text", true, "Hello");
    fake.replyJson("POST", "/v1/memories/", 201, reply);
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);
    JsonBody asked{{"content_text", "Hello"}};
    const Memory created = runTask(list->createMemory(asked));
    QCOMPARE(created.id, QStringLiteral("s-9"));
    QVERIFY(created.synced);
    QVERIFY(!asked.contains(QStringLiteral("id")));
    QCOMPARE(fake.lastRequest().json(), QJsonValue(QJsonObject{{"content_text", "Hello"}}));
    QCOMPARE(LocalStorage::getMemories().toArray().first().toObject(), Memory::fromJson(reply).toJson().toObject());

    // A reply that is no memory counts as a failure: kept locally.
    fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", 12}});
    JsonBody second{{"content_text", "Again"}};
    const Memory local = runTask(list->createMemory(second));
    QVERIFY(!local.synced);
    QCOMPARE(idsOf(list->state().value), (QStringList{local.id, "s-9"}));
}

void MemoriesTest::deleteRemovesLocallyWhateverTheServiceSays() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("a"), memoryJson("b")});
    fake.replyDetail("DELETE", "/v1/memories/{id}/", 500, "No");
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);
    runTask(list->deleteMemory(QStringLiteral("a")));
    QCOMPARE(fake.count("DELETE", "/v1/memories/a/"), 1);
    QCOMPARE(idsOf(list->state().value), (QStringList{"b"}));
    QCOMPARE(idsOf(LocalStorage::getMemories().toArray()), (QStringList{"b"}));
}

void MemoriesTest::searchIgnoresCase() {
    testsupport::AppFixture app(QStringLiteral("http://127.0.0.1:%1/v1").arg(testsupport::closedPort()),
                                Product::kestrune);
    app.signIn();
    QJsonObject atLake = memoryJson("lake");
    atLake.insert(QStringLiteral("location"), QStringLiteral("by the lake"));
    QJsonObject tagged = memoryJson("tagged");
    tagged.insert(QStringLiteral("tags"), QJsonArray{"lakeside"});
    const QJsonObject texted = memoryJson("texted", "text", true, "A LAKE at dawn");
    const QJsonObject other = memoryJson("other", "text", true, "The city");
    runTask(LocalStorage::saveMemories(QJsonArray{atLake, tagged, texted, other}));
    auto list = builtList(app);
    list->search(QStringLiteral("LAKE"));
    QCOMPARE(idsOf(list->state().value), (QStringList{"lake", "tagged", "texted"}));
    list->search(QString());
    QCOMPARE(idsOf(list->state().value), (QStringList{"lake", "tagged", "texted", "other"}));
}

// ---------------------------------------------------------------------------
// The memory list under overlapping calls

// A delete made while a fetch is out (or a fetch started while a delete is out) whose
// page still lists the memory: it stays deleted, in the list and in the local copy.
void MemoriesTest::aDeleteThatOverlapsAFetchStaysDeleted_data() {
    QTest::addColumn<bool>("deleteFirst");
    QTest::newRow("delete while the fetch is out") << false;
    QTest::newRow("fetch while the delete is out") << true;
}

void MemoriesTest::aDeleteThatOverlapsAFetchStaysDeleted() {
    QFETCH(bool, deleteFirst);
    FakeService fake(FakeService::Fallback::NotFound);
    const QJsonArray page{memoryJson("a"), memoryJson("b")};
    fake.replyJson("GET", "/v1/memories/", 200, page);
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);
    QCOMPARE(idsOf(list->state().value), (QStringList{"a", "b"}));

    // The page of the overlapping fetch was made before the service deleted "a", and
    // arrives after the delete was answered: the answers are held back and given in
    // that order.
    fake.clearScripts();
    fake.replyJson("GET", "/v1/memories/", 200, page, {.held = true});
    fake.reply("DELETE", "/v1/memories/{id}/", standin::Reply::empty(), {.held = deleteFirst});
    const int before = fake.count();
    if (deleteFirst) {
        QCoro::Task<void> deleting = list->deleteMemory(QStringLiteral("a"));
        QVERIFY(fake.waitForRequests(before + 1));
        QCoro::Task<void> fetching = list->refresh(); // while the delete is out
        // The delete's answer: the fetch's request has not been read yet (the service
        // runs on this thread's event loop, which has not turned since).
        QCOMPARE(fake.releaseHeld(), 1);
        runTask(std::move(deleting));
        QVERIFY(QTest::qWaitFor([&] { return fake.heldCount() == 1; }, testsupport::kPatienceMs));
        QCOMPARE(fake.releaseHeld(), 1); // the page
        runTask(std::move(fetching));
    } else {
        QCoro::Task<void> fetching = list->refresh();
        QVERIFY(fake.waitForRequests(before + 1));
        runTask(list->deleteMemory(QStringLiteral("a"))); // answered at once, while the fetch is out
        QCOMPARE(fake.releaseHeld(), 1);                  // the page
        runTask(std::move(fetching));
    }

    QCOMPARE(fake.count("DELETE", "/v1/memories/a/"), 1);
    QVERIFY(list->state().hasValue());
    QCOMPARE(idsOf(list->state().value), (QStringList{"b"}));
    QCOMPARE(idsOf(LocalStorage::getMemories().toArray()), (QStringList{"b"}));

    // Once nothing overlaps, the service's page says again what is there.
    fake.clearScripts();
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("a"), memoryJson("b")});
    runTask(list->refresh());
    QCOMPARE(idsOf(list->state().value), (QStringList{"a", "b"}));
}

// A memory created on the service while a fetch is out shows once: kept when the
// page was made before it, not doubled when the page already lists it.
void MemoriesTest::aCreateThatOverlapsAFetchShowsOnce_data() {
    QTest::addColumn<bool>("pageHasIt");
    QTest::newRow("page made before the create, create answered first") << false;
    QTest::newRow("page made after the create, fetch answered first") << true;
}

void MemoriesTest::aCreateThatOverlapsAFetchShowsOnce() {
    QFETCH(bool, pageHasIt);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("s-1")});
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);

    const QJsonObject made = memoryJson("s-9", "text", true, "New");
    fake.clearScripts();
    QCoro::Task<Memory> create;
    QCoro::Task<void> refresh;
    const int before = fake.count();
    if (pageHasIt) {
        // The create reaches the service first but is answered last (held back until then).
        fake.replyJson("POST", "/v1/memories/", 201, made, {.held = true});
        fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{made, memoryJson("s-1")});
        create = list->createMemory(QJsonObject{{"content_text", "New"}});
        QVERIFY(fake.waitForRequests(before + 1));
        refresh = list->refresh();
        runTask(std::move(refresh));
        QCOMPARE(idsOf(list->state().value), (QStringList{"s-9", "s-1"}));
        QCOMPARE(fake.releaseHeld(), 1);
        runTask(std::move(create));
    } else {
        // The page is held back until the create was answered.
        fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{memoryJson("s-1")}, {.held = true});
        fake.replyJson("POST", "/v1/memories/", 201, made);
        refresh = list->refresh();
        QVERIFY(fake.waitForRequests(before + 1));
        runTask(list->createMemory(QJsonObject{{"content_text", "New"}}));
        QCOMPARE(fake.releaseHeld(), 1);
        runTask(std::move(refresh));
    }
    QCOMPARE(idsOf(list->state().value), (QStringList{"s-9", "s-1"}));
    QCOMPARE(idsOf(LocalStorage::getMemories().toArray()), (QStringList{"s-9", "s-1"}));
}

// The memory's map is the list's own copy: a caller that starts a create and is gone
// before the service answers leaves nothing that the create writes into.
void MemoriesTest::aCreateWhoseCallerIsGoneWritesNowhere() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    fake.replyDetail("POST", "/v1/memories/", 503, "Down for a moment", {.delay = std::chrono::milliseconds(100)});
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);

    auto *asked = new QJsonObject{{"type", "text"}, {"content_text", "Kept offline"}};
    QCoro::Task<Memory> create = list->createMemory(*asked);
    delete asked; // the caller's map is gone while the request is out
    const Memory created = runTask(std::move(create));
    QVERIFY(!created.synced);
    QCOMPARE(created.contentText, std::optional<QString>(QStringLiteral("Kept offline")));
    QCOMPARE(idsOf(list->state().value), (QStringList{created.id}));
}

// A memory saved just before the window closes is kept before the process ends, also
// while the service is still asked: a child process saves one, leaves its event loop at
// once (as the application does when its window closes) and returns from main; the
// memory was stored by the time the loop had ended, as the service's (its reply) or
// as this device's alone (the service down).
void MemoriesTest::aMemoryTheServiceTookAfterAllShowsOnce_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("oneShown");
    QTest::newRow("the service's copy, new here") << "taken" << true;
    QTest::newRow("an earlier memory saying the same, known here") << "known" << false;
    QTest::newRow("a memory saying the same, made a day before") << "older" << false;
    QTest::newRow("a new memory saying something else") << "other" << false;
}

// A memory kept here after its create failed (the service's answer never came) and a
// page that holds the service's copy of it: shown once, as the service's record, with
// the file it kept here. A memory of the page that only looks like it stays beside it.
void MemoriesTest::aMemoryTheServiceTookAfterAllShowsOnce() {
    QFETCH(QString, page);
    QFETCH(bool, oneShown);
    FakeService fake(FakeService::Fallback::NotFound);
    QJsonObject earlier = memoryJson("s-earlier", "text", true, "Grandma's kitchen");
    fake.replyJson("GET", "/v1/memories/", 200, page == QLatin1String("known") ? QJsonArray{earlier} : QJsonArray{});
    fake.dropConnection("POST", "/v1/memories/"); // sent, and its answer never came
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);
    const Memory kept = runTask(list->createMemory(
        JsonBody{{"type", "text"}, {"content_text", "Grandma's kitchen"}, {"tags", QJsonArray{"home"}}}));
    QVERIFY(!kept.synced);
    const QString file = memory_media::keepBytes("voice", QStringLiteral(".m4a"));
    memory_media::attach(file, kept.id);

    QJsonObject served =
        memoryJson("s-taken", "text", true, page == QLatin1String("other") ? "Grandpa's shed" : "Grandma's kitchen");
    served.insert("tags", QJsonArray{"home"});
    served.insert(
        "created_at",
        QDateTime::currentDateTimeUtc().addDays(page == QLatin1String("older") ? -1 : 0).toString(Qt::ISODateWithMs));
    if (page == QLatin1String("known")) served = earlier; // only what this device had
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{served});
    runTask(list->refresh());
    const QString servedId = served.value("id").toString();
    // Newest first: only the other memory was made after the one kept here.
    const QStringList expected = oneShown                         ? QStringList{servedId}
                                 : page == QLatin1String("other") ? QStringList{servedId, kept.id}
                                                                  : QStringList{kept.id, servedId};
    QCOMPARE(idsOf(list->state().value), expected);
    // The local copy keeps what is not on the service in front.
    const QStringList keptHere = oneShown ? QStringList{servedId} : QStringList{kept.id, servedId};
    QCOMPARE(idsOf(LocalStorage::getMemories().toArray()), keptHere);
    if (oneShown) {
        QVERIFY(memory_media::fileOf(servedId).has_value());
        QVERIFY(!memory_media::fileOf(kept.id).has_value());
    } else {
        QVERIFY(memory_media::fileOf(kept.id).has_value());
    }
}

void MemoriesTest::aMemoryKeptOnlyHereIsNeverTakenForAnother_data() {
    QTest::addColumn<QString>("type");      // of every memory: "text" says "Hello", "photo" nothing
    QTest::addColumn<int>("keptHere");      // memories kept here after their create failed
    QTest::addColumn<QList<int>>("served"); // the page's new records: seconds after the send
    QTest::addColumn<bool>("otherFile");    // the first record has another file kept here
    QTest::addColumn<bool>("takenOnce");
    QTest::newRow("the service's copy, made 20 s after the send") << "text" << 1 << QList<int>{20} << false << true;
    // It says what any other device's captionless photo of the same minutes says.
    QTest::newRow("a captionless photo, the service's copy") << "photo" << 1 << QList<int>{5} << false << false;
    QTest::newRow("the same words, made an hour later") << "text" << 1 << QList<int>{3600} << false << false;
    QTest::newRow("the same words, made a day later") << "text" << 1 << QList<int>{86400} << false << false;
    QTest::newRow("two captionless photos from another device") << "photo" << 1 << QList<int>{5, 8} << false << false;
    QTest::newRow("two captionless photos kept here, one served") << "photo" << 2 << QList<int>{5} << false << false;
    QTest::newRow("a record with another file kept here") << "photo" << 1 << QList<int>{5} << true << false;
}

// Memories kept here after a create whose answer never came, and a page with new
// records that say the same: a record is taken for a kept memory only when it can be
// that very create (made while the request could have been out) and nothing else fits
// either of them. Otherwise every memory stays, each with its own file: a memory kept
// only here is never lost to another that looks like it.
void MemoriesTest::aMemoryKeptOnlyHereIsNeverTakenForAnother() {
    QFETCH(QString, type);
    QFETCH(int, keptHere);
    QFETCH(QList<int>, served);
    QFETCH(bool, otherFile);
    QFETCH(bool, takenOnce);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    fake.dropConnection("POST", "/v1/memories/"); // sent, and its answer never came
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    app.signIn();
    auto list = builtList(app);
    const bool photo = type == QLatin1String("photo");
    QStringList keptIds;
    QHash<QString, QByteArray> keptBytes;
    for (int i = 0; i < keptHere; ++i) {
        JsonBody body{{"type", type}};
        if (photo) body.insert("media_url", QStringLiteral("pending_upload"));
        else body.insert("content_text", QStringLiteral("Hello"));
        const Memory kept = runTask(list->createMemory(std::move(body)));
        QVERIFY(!kept.synced);
        const QByteArray bytes = "picture " + QByteArray::number(i);
        memory_media::attach(memory_media::keepBytes(bytes, QStringLiteral(".jpg")), kept.id);
        keptIds << kept.id;
        keptBytes.insert(kept.id, bytes);
    }

    const QDateTime sent = QDateTime::currentDateTimeUtc();
    QJsonArray page;
    QStringList servedIds;
    for (const int after : served) {
        const QString id = QStringLiteral("s-%1").arg(servedIds.size() + 1);
        QJsonObject record = memoryJson(id, type, true, photo ? QString() : QStringLiteral("Hello"));
        if (photo) record.insert("media_url", QStringLiteral("pending_upload"));
        record.insert("created_at", sent.addSecs(after).toString(Qt::ISODateWithMs));
        page.append(record);
        servedIds << id;
    }
    if (otherFile)
        memory_media::attach(memory_media::keepBytes("another picture", QStringLiteral(".jpg")), servedIds.first());
    fake.replyJson("GET", "/v1/memories/", 200, page);
    runTask(list->refresh());

    QStringList shown = idsOf(list->state().value);
    shown.sort();
    QStringList stored = idsOf(LocalStorage::getMemories().toArray());
    stored.sort();
    if (takenOnce) {
        QCOMPARE(shown, servedIds);
        QCOMPARE(stored, servedIds);
        QCOMPARE(readAll(*memory_media::fileOf(servedIds.first())), keptBytes.value(keptIds.first()));
        return;
    }
    QStringList all = keptIds + servedIds;
    all.sort();
    QCOMPARE(shown, all);
    QCOMPARE(stored, all);
    for (const QString &id : std::as_const(keptIds)) {
        const std::optional<QString> file = memory_media::fileOf(id);
        QVERIFY2(file, qPrintable(id));
        QCOMPARE(readAll(*file), keptBytes.value(id));
    }
}

void MemoriesTest::closingTheWindowRightAfterSaveKeepsTheMemory_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("taken");
    // Its answer still out at the close: kept here as not sent, and shown once when the
    // next fetch brings the service's copy.
    QTest::newRow("the service takes it, answering later") << 201 << true;
    QTest::newRow("the service is down") << 503 << false;
    QTest::newRow("the service never answers") << 0 << false;
    QTest::newRow("the service never answers, having taken it") << 0 << true;
    QTest::newRow("the service's answer drips in") << 2010 << true;
}

// A memory saved while the request is out when the window closes: the process ends at
// once, not when the service answers or the request's time-out (30 s) runs out, and the
// memory is kept on this device as not sent; the next start shows it once, whether the
// service took it or not.
void MemoriesTest::closingTheWindowRightAfterSaveKeepsTheMemory() {
    QFETCH(int, status);
    QFETCH(bool, taken);
    QTemporaryDir folder;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BEQUORA_TEST_CHILD_SAVE_MEMORY"), folder.path() + ':' + QString::number(status));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(2 * testsupport::kPatienceMs)); // its own waits are as patient
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList printed = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(printed.size(), 2);
    const QStringList atQuit = printed.first().split(' ', Qt::SkipEmptyParts);
    QCOMPARE(atQuit.size(), 3); // the time, then the one memory stored
    QCOMPARE(printed.last(), QStringLiteral("unsynced"));
    // Well before the request's own time-out: the end waited for no answer.
    QVERIFY2(atQuit.first().toLongLong() < 15000, qPrintable(atQuit.first()));
    const QString keptId = atQuit.last();

    FakeService fake(FakeService::Fallback::NotFound);
    QJsonObject tookIt = memoryJson("s-close", "text", true, "At the close");
    tookIt.insert("created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    fake.replyJson("GET", "/v1/memories/", 200, taken ? QJsonArray{tookIt} : QJsonArray{});
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    runTask(LocalStorage::init(folder.path()));
    signInAsAda(); // (a new secure store: the child's signed-in state is not at hand)
    setApiBaseUrl(QUrl(fake.baseUrl()));
    QStringList shown;
    {
        platform::ProviderScope scope;
        auto list = scope.read(memoryListProvider);
        QVERIFY(QTest::qWaitFor([&] { return !list->state().isLoading(); }, testsupport::kPatienceMs));
        shown = idsOf(list->state().value);
    }
    const QJsonArray stored = LocalStorage::getMemories().toArray();
    LocalStorage::resetForTests();
    platform::SecureStore::setInstance(nullptr);
    QCOMPARE(shown, QStringList{taken ? QStringLiteral("s-close") : keptId});
    QCOMPARE(idsOf(stored), shown);
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (const QString child = qEnvironmentVariable("BEQUORA_TEST_CHILD_SAVE_MEMORY"); !child.isEmpty()) {
        const qsizetype colon = child.lastIndexOf(QLatin1Char(':'));
        return saveMemoryThenQuit(child.left(colon), child.mid(colon + 1).toInt());
    }
    MemoriesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_memories.moc"
