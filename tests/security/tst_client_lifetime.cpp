// A web client freed while one of its calls runs. The client providers drop a client
// on every change of the signed-in state, and a screen's load drops its client when
// the first of two requests fails while the second still runs; such a call must
// complete as it would have with its client alive, reading nothing of the freed
// client. Each kind of call is freed mid-request here, for a reply and for each way a
// failure is worded. Under AddressSanitizer (CI runs this program under it) a read of
// the freed client fails the test; without it, the policy's distinct texts and types
// show that the call still judged its reply by its own client's policy.

#include "core/failures.h"
#include "core/web_client.h"
#include "fake_service.h"
#include "support/run_task.h"

#include <QTest>

#include <memory>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

const QString kPath = QStringLiteral("/v1/thing");

// Texts and a failure type of its own, and bodies read as JSON whatever their content
// type: every part of the policy that a call reads after its reply shows in the outcome.
ClientPolicy distinctPolicy() {
    ClientPolicy policy;
    policy.timeouts.receive = 600ms;
    policy.texts.receiveTimeout = QStringLiteral("<timed out>");
    policy.texts.noConnection = QStringLiteral("<no connection>");
    policy.texts.other = QStringLiteral("<other>");
    policy.failure = &failureOf<StateError>;
    policy.jsonBodies = JsonBodies::WhenTheyParse;
    return policy;
}

QCoro::Task<QString> objectOutcome(QCoro::Task<JsonMap> call) {
    const JsonMap value = co_await std::move(call);
    co_return QStringLiteral("object ") + value.value(QStringLiteral("v")).toString();
}

QCoro::Task<QString> listOutcome(QCoro::Task<JsonList> call) {
    const JsonList value = co_await std::move(call);
    co_return QStringLiteral("list ") + value.value(0).value(QStringLiteral("v")).toString();
}

QCoro::Task<QString> bytesOutcome(QCoro::Task<QByteArray> call) {
    const QByteArray value = co_await std::move(call);
    co_return QStringLiteral("bytes ") + QString::fromUtf8(value);
}

QCoro::Task<QString> bareOutcome(QCoro::Task<QJsonValue> call) {
    const QJsonValue value = co_await std::move(call);
    if (value.isNull()) co_return QStringLiteral("bare nothing");
    co_return QStringLiteral("bare ") + value.toObject().value(QStringLiteral("v")).toString();
}

// One kind of call as operations make it, started on `client`; its outcome as text.
QCoro::Task<QString> started(WebClient &client, const QString &kind, const QUrl &base) {
    const QString path = QStringLiteral("/thing");
    if (kind == QLatin1String("object")) return objectOutcome(client.getMap(path));
    if (kind == QLatin1String("list")) return listOutcome(client.getList(path));
    if (kind == QLatin1String("bare post")) return objectOutcome(client.postBare(path));
    if (kind == QLatin1String("json body")) return objectOutcome(client.sendJson("POST", path, JsonBody{{"a", 1}}));
    if (kind == QLatin1String("multipart")) {
        platform::http::Multipart form;
        form.fields.append({QStringLiteral("note"), QStringLiteral("hello")});
        form.files.append(platform::http::MultipartFile{QStringLiteral("file"), QByteArray(64 * 1024, 'x'),
                                                        QStringLiteral("a.bin"),
                                                        QStringLiteral("application/octet-stream")});
        return objectOutcome(client.sendForm("POST", path, std::move(form)));
    }
    if (kind == QLatin1String("bytes")) return bytesOutcome(client.bytes(webRequest("GET", path)));
    if (kind == QLatin1String("bytes at")) return bytesOutcome(client.bytesAt(QUrl(base.toString() + path)));
    return bareOutcome(client.send(webRequest("GET", path)));
}

QString outcomeOf(QCoro::Task<QString> call) {
    try {
        return runTask(std::move(call));
    } catch (const StateError &e) {
        return QStringLiteral("StateError: ") + e.message();
    } catch (const platform::http::HttpFailure &e) {
        return QStringLiteral("HttpFailure: ") + QString::fromLatin1(platform::http::failureKindName(e.kind()));
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

} // namespace

class ClientLifetimeTest : public QObject {
    Q_OBJECT

private slots:
    void aCallOutlivesItsClient_data();
    void aCallOutlivesItsClient();
    void twoCallsOutliveTheirClient();
};

void ClientLifetimeTest::aCallOutlivesItsClient_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("answer"); // "reply:<body>", "detail", "bad status", "silence", "unmapped"
    QTest::addColumn<QString>("expected");

    const QByteArray object = R"({"v": "late"})";
    struct Row {
        const char *kind;
        const char *row;
        QByteArray body;     // sent as text/plain: read as JSON only under the policy
        const char *outcome; // of that reply
    };
    const Row replies[] = {
        {"object", "object", object, "object late"},
        {"list", "list", R"([{"v": "late"}])", "list late"},
        {"bare", "bare", object, "bare late"},
        {"bare", "bare, empty", "", "bare nothing"},
        {"bare post", "bare post", object, "object late"},
        {"json body", "json body", object, "object late"},
        {"multipart", "multipart", object, "object late"},
        {"bytes", "bytes", "raw", "bytes raw"},
        {"bytes at", "bytes at", "raw", "bytes raw"},
    };
    for (const Row &r : replies)
        QTest::addRow("%s: reply", r.row) << r.kind << "reply:" + QString::fromLatin1(r.body) << r.outcome;
    for (const char *kind : {"object", "list", "bare", "bare post", "json body", "multipart", "bytes", "bytes at"}) {
        QTest::addRow("%s: the service's detail", kind) << kind << "detail"
                                                        << "StateError: Not that one";
        QTest::addRow("%s: a bad status", kind) << kind << "bad status"
                                                << "StateError: <other>";
        QTest::addRow("%s: no reply in time", kind) << kind << "silence"
                                                    << "StateError: <timed out>";
        QTest::addRow("%s: unmapped failure", kind) << kind << "unmapped"
                                                    << "HttpFailure: BadResponse";
    }
}

void ClientLifetimeTest::aCallOutlivesItsClient() {
    QFETCH(QString, kind);
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    FakeService fake(FakeService::Fallback::NotFound);
    const FakeService::Timing late{.held = true}; // answered once the client is gone
    for (const char *method : {"GET", "POST"}) {
        if (answer.startsWith(QLatin1String("reply:")))
            fake.reply(method, kPath, Reply::text(200, answer.mid(6).toUtf8()), late);
        else if (answer == QLatin1String("detail"))
            fake.replyDetail(method, kPath, 409, QStringLiteral("Not that one"), late);
        else if (answer == QLatin1String("bad status") || answer == QLatin1String("unmapped"))
            fake.reply(method, kPath, Reply::text(500, "down"), late);
        else fake.hang(method, kPath);
    }

    ClientPolicy policy = distinctPolicy();
    if (answer == QLatin1String("unmapped")) policy.failure = nullptr;
    const QUrl base(fake.baseUrl());
    auto client = std::make_unique<WebClient>(std::move(policy), base, QStringLiteral("tok"));
    QCoro::Task<QString> call = started(*client, kind, base);
    QVERIFY(fake.waitForRequests(1));
    client.reset(); // freed while the request runs
    fake.releaseHeld();

    QCOMPARE(outcomeOf(std::move(call)), expected);
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok"));
}

// Two requests of one load, the client dropped once the first failed: the second still
// completes on its own.
void ClientLifetimeTest::twoCallsOutliveTheirClient() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyDetail("GET", QStringLiteral("/v1/first"), 400, QStringLiteral("First failed"));
    fake.replyJson("GET", QStringLiteral("/v1/second"), 200, QJsonArray{QJsonObject{{"v", "late"}}}, {.held = true});

    auto client = std::make_unique<WebClient>(distinctPolicy(), QUrl(fake.baseUrl()));
    QCoro::Task<JsonMap> first = client->getMap(QStringLiteral("/first"));
    QCoro::Task<JsonList> second = client->getList(QStringLiteral("/second"));
    QVERIFY_THROWS_EXCEPTION(StateError, runTask(std::move(first)));
    QVERIFY(fake.waitForRequests(2));
    client.reset();
    QCOMPARE(fake.releaseHeld(), 1);

    const JsonList late = runTask(std::move(second));
    QCOMPARE(late.value(0).value(QStringLiteral("v")).toString(), QStringLiteral("late"));
}

QTEST_GUILESS_MAIN(ClientLifetimeTest)

#include "tst_client_lifetime.moc"
