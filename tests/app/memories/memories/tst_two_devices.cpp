// Two devices of one account and one service (the stand-in): a memory that device 1
// keeps after its create failed, and a memory of the same kind that device 2 saves a
// few seconds later. Device 1's next fetch takes the service's record for its own
// memory only when it can be that very create: the request went out and its answer
// never came, and the memory says something of its own. Otherwise both are listed, each
// with its own file, and deleting the one kept on device 1 leaves device 2's on the
// service.

#include "core/local_storage.h"
#include "fake_service.h"
#include "memories/api_client.h"
#include "memories/memory_list.h"
#include "memories/memory_media.h"
#include "platform/http/http_client.h"
#include "support/app_fixture.h"
#include "support/run_task.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTest>

using standin::FakeService;
using testsupport::runTask;

namespace {

QStringList idsOf(const QList<Memory> &memories) {
    QStringList ids;
    for (const Memory &m : memories) ids << m.id;
    ids.sort();
    return ids;
}

QStringList idsOf(const QList<JsonBody> &records) {
    QStringList ids;
    for (const JsonBody &r : records) ids << r.value(QStringLiteral("id")).toString();
    ids.sort();
    return ids;
}

// The ids of device 1's local copy.
QStringList storedIds() {
    const JsonBodyList stored = LocalStorage::getMemories();
    QList<JsonBody> records;
    for (const JsonBodyValue &value : stored.values()) records << *value.body();
    return idsOf(records);
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A loopback address where nothing listens: the service stopped.
QString stoppedService() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) qFatal("no loopback port");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
}

// The memories client of the fixture's scope made anew for the API base URL `base`.
void pointAt(testsupport::AppFixture &app, const QString &base) {
    setApiBaseUrl(QUrl(base));
    app.scope->invalidate(apiClientProvider);
}

JsonBody memoryOf(const QString &type) {
    JsonBody body{{"type", type}};
    if (type == QLatin1String("photo")) body.insert("media_url", QStringLiteral("pending_upload"));
    else body.insert("content_text", QStringLiteral("Hello"));
    return body;
}

} // namespace

class TwoDevicesTest : public QObject {
    Q_OBJECT

private slots:
    void aMemoryOfAnotherDeviceIsNeverTakenForOneKeptHere_data();
    void aMemoryOfAnotherDeviceIsNeverTakenForOneKeptHere();
};

void TwoDevicesTest::aMemoryOfAnotherDeviceIsNeverTakenForOneKeptHere_data() {
    QTest::addColumn<QString>("type");    // "photo": no caption; "text": "Hello"
    QTest::addColumn<QString>("failure"); // how device 1's create failed
    QTest::addColumn<bool>("takenOnce");  // device 2's record taken for device 1's memory
    // Never reached the service: it cannot hold it.
    QTest::newRow("a captionless photo, the service stopped") << "photo"
                                                              << "stopped" << false;
    QTest::newRow("Hello, the service stopped") << "text"
                                                << "stopped" << false;
    QTest::newRow("Hello, refused with 503") << "text"
                                             << "refused" << false;
    // Sent, and its answer never came: the service may hold it, but a captionless photo
    // says what every other device's says.
    QTest::newRow("a captionless photo, the connection reset after it was sent") << "photo"
                                                                                 << "dropped" << false;
    QTest::newRow("a captionless photo, the window closed while it was out") << "photo"
                                                                             << "closed" << false;
    QTest::newRow("Hello, the connection reset after it was sent") << "text"
                                                                   << "dropped" << true;
    QTest::newRow("Hello, the window closed while it was out") << "text"
                                                               << "closed" << true;
}

void TwoDevicesTest::aMemoryOfAnotherDeviceIsNeverTakenForOneKeptHere() {
    QFETCH(QString, type);
    QFETCH(QString, failure);
    QFETCH(bool, takenOnce);
    FakeService service; // the stand-in, keeping what it is given
    testsupport::AppFixture device1(service.baseUrl(), Product::kestrune);
    const standin::Account &ada = service.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    runTask(device1.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("pw-12345678")));
    auto list = device1.scope->read(memoryListProvider);
    QTRY_VERIFY_WITH_TIMEOUT(list->state().hasValue(), 60000);

    // Device 1 saves; its create fails.
    if (failure == QLatin1String("stopped")) pointAt(device1, stoppedService());
    else if (failure == QLatin1String("refused")) service.replyDetail("POST", "/v1/memories/", 503, "Down");
    else if (failure == QLatin1String("dropped")) service.dropConnection("POST", "/v1/memories/");
    else service.hang("POST", "/v1/memories/");
    const int asked = service.count();
    QCoro::Task<Memory> saving = list->createMemory(memoryOf(type));
    if (failure == QLatin1String("closed")) {
        QVERIFY(service.waitForRequests(asked + 1));
        // As the window closes (LocalStorage::finishPendingWrites).
        QVERIFY(platform::http::hearFromRequestsInFlight(std::chrono::seconds(10)));
        QCOMPARE(platform::http::abortRequestsInFlight(), 1);
    }
    const Memory kept = runTask(std::move(saving));
    QVERIFY(!kept.synced);
    memory_media::attach(memory_media::keepBytes("device 1's picture", QStringLiteral(".jpg")), kept.id);
    service.clearScripts();
    pointAt(device1, service.baseUrl());
    QCOMPARE(runTask(ApiClient(service.standIn().issueToken(ada.userId), QUrl(service.baseUrl())).getMemories()).size(),
             0);

    // Device 2, with a session of its own, saves the same kind of memory seconds later.
    ApiClient device2(service.standIn().issueToken(ada.userId), QUrl(service.baseUrl()));
    const QString theirs = runTask(device2.createMemory(memoryOf(type))).value(QStringLiteral("id")).toString();

    // Device 1 fetches.
    runTask(list->refresh());
    if (takenOnce) {
        QCOMPARE(idsOf(list->state().value), QStringList{theirs});
        QCOMPARE(readAll(*memory_media::fileOf(theirs)), QByteArray("device 1's picture"));
        return;
    }
    QStringList both{kept.id, theirs};
    both.sort();
    QCOMPARE(idsOf(list->state().value), both);
    QCOMPARE(storedIds(), both);
    QCOMPARE(readAll(memory_media::fileOf(kept.id).value_or(QString())), QByteArray("device 1's picture"));
    QVERIFY(!memory_media::fileOf(theirs)); // device 2's file is not here

    // Deleting the memory kept on device 1 leaves device 2's on the service.
    runTask(list->deleteMemory(kept.id));
    QCOMPARE(idsOf(list->state().value), QStringList{theirs});
    QCOMPARE(idsOf(runTask(device2.getMemories())), QStringList{theirs});
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    TwoDevicesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_two_devices.moc"
