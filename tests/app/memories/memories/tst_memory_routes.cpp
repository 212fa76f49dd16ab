// The stand-in's memory routes through the memories client: create, list (paged, by
// type, per account), delete, refusals, and the memory list on top of them.

#include "core/local_storage.h"
#include "fake_service.h"
#include "memories/api_client.h"
#include "memories/memory_list.h"
#include "support/app_fixture.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::runTask;

class MemoryRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void createListAndDelete();
    void refusals();
    void memoryListAgainstTheStandIn();
};

void MemoryRoutesTest::createListAndDelete() {
    FakeService fake;
    const standin::Account &ada = fake.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    const standin::Account &bo = fake.standIn().createAccount("Bo", "bo@example.org", "pw-12345678");
    ApiClient api(fake.standIn().issueToken(ada.userId), QUrl(fake.baseUrl()));
    ApiClient other(fake.standIn().issueToken(bo.userId), QUrl(fake.baseUrl()));

    // No type and no user id are sent: the record must come back as "text" and belong to the
    // account of the token.
    const JsonBody first = runTask(api.createMemory(JsonBody{{"content_text", "First"}, {"tags", QJsonArray{"a"}}}));
    QCOMPARE(first.value("user_id").toString(), ada.userId);
    QCOMPARE(first.value("type").toString(), QStringLiteral("text"));
    QVERIFY(!first.value("id").toString().isEmpty());
    // A voice memory needs no content_text. Comparing with QJsonValue(4) also demands a number, as
    // the text "4" would not be equal.
    const JsonBody voice = runTask(api.createMemory(JsonBody{{"type", "voice"}, {"mood_score", 4}}));
    QCOMPARE(voice.value("mood_score"), QJsonValue(4));

    const QList<JsonBody> all = runTask(api.getMemories());
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.first().value("id"), voice.value("id")); // newest first
    std::optional<QString> type = QStringLiteral("text");
    const QList<JsonBody> texts = runTask(api.getMemories(type));
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first().value("id"), first.value("id"));
    QCOMPARE(runTask(other.getMemories()).size(), 0); // per account

    runTask(api.deleteMemory(first.value("id").toString()));
    QCOMPARE(runTask(api.getMemories()).size(), 1);
    // Deleting the same id a second time must fail, so a caller cannot treat a repeated delete as
    // a success.
    QVERIFY_THROWS_EXCEPTION(platform::http::HttpFailure, runTask(api.deleteMemory(first.value("id").toString())));
}

void MemoryRoutesTest::refusals() {
    FakeService fake;
    const standin::Account &ada = fake.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    ApiClient api(fake.standIn().issueToken(ada.userId), QUrl(fake.baseUrl()));
    ApiClient signedOut(std::nullopt, QUrl(fake.baseUrl()));
    // Turns a create into a comparable number: 0 when it succeeds, the HTTP status when the
    // service refuses, and -1 when the failure carries no response. A lost connection therefore
    // cannot pass for a 400.
    const auto statusOf = [](QCoro::Task<JsonBody> task) {
        try {
            runTask(std::move(task));
            return 0;
        } catch (const platform::http::HttpFailure &f) {
            return f.response() ? f.response()->status : -1;
        }
    };
    // Blank text counts as no content, even though the key is present.
    QCOMPARE(statusOf(api.createMemory(JsonBody{{"content_text", "  "}})), 400);
    QCOMPARE(statusOf(api.createMemory(JsonBody{{"content_text", "x"}, {"mood_score", 9}})), 400);
    QCOMPARE(statusOf(api.createMemory(JsonBody{{"content_text", 3}})), 400);
    // The same kind of body would be valid with a token, so 401 can only come from the missing
    // session.
    QCOMPARE(statusOf(signedOut.createMemory(JsonBody{{"content_text", "x"}})), 401);
}

void MemoryRoutesTest::memoryListAgainstTheStandIn() {
    FakeService fake;
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    const standin::Account &ada = fake.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("pw-12345678")));
    auto list = app.scope->read(memoryListProvider);
    // The list loads asynchronously after the provider is read, so the test polls for its first
    // value before it looks at the contents.
    QTRY_VERIFY_WITH_TIMEOUT(list->state().hasValue(), 60000);
    QVERIFY(list->state().value.isEmpty());
    JsonBody asked{{"content_text", "At the lake"}, {"location", "Lake"}};
    const Memory created = runTask(list->createMemory(asked));
    // A create that fails still returns a memory, but an unsynced one; this flag shows that the
    // service took it.
    QVERIFY(created.synced);
    QCOMPARE(created.userId, ada.userId);
    runTask(list->refresh());
    // After a fetch the created memory and the service's record of it must count as one entry, not
    // two.
    QCOMPARE(list->state().value.size(), 1);
    runTask(list->deleteMemory(created.id));
    runTask(list->refresh());
    QVERIFY(list->state().value.isEmpty());
    // The local copy has to be emptied along with the shown list.
    QVERIFY(LocalStorage::getMemories().toArray().isEmpty());
}

QTEST_MAIN(MemoryRoutesTest)
#include "tst_memory_routes.moc"
