// The study's records as the study server reads them, the secure-store keys, and the
// study server's client: what each call sends, how the enrolment reply is read, and
// that plain http goes nowhere but to a loopback address.

#include "beta_sdk/beta_api.h"
#include "beta_sdk/beta_models.h"
#include "beta_sdk/beta_storage.h"
#include "fake_service.h"
#include "platform/clock/clock.h"
#include "platform/securestore/memory_secure_store.h"
#include "support/client_contract.h"
#include "support/doubles/manual_clock.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QTest>
#include <QTimeZone>
#include <QUuid>

using platform::http::JsonBody;
using platform::http::JsonBodyList;
using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

// The one-digit month, day and time parts and the 89 ms make missing zero padding show up in the
// expected texts.
const QDateTime kMoment(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc());

// Fixed id and time instead of make(), which gives a random id and the clock's time, so the JSON
// can be compared as exact text. The optional fields stay unset; tests fill in what they need.
EngagementEvent bareEvent(EngagementEventType type = EngagementEventType::textInput) {
    EngagementEvent e;
    e.id = QStringLiteral("e-1");
    e.sessionId = QStringLiteral("s-1");
    e.type = type;
    e.timestamp = kMoment;
    return e;
}

// A session that has not ended: sessionEnd and the other optional values are left alone so that
// they appear as null. The device info is written out rather than collected, which keeps the JSON
// the same on every machine.
BetaSession openSession() {
    BetaSession s;
    s.id = QStringLiteral("s-1");
    s.betaTesterId = QStringLiteral("t-9");
    s.appId = QStringLiteral("bequora");
    s.sessionStart = kMoment;
    s.deviceInfo = JsonBody{{"platform", "linux"}, {"os_version", "12"}, {"qt_version", "6.4.2"}, {"locale", "en_US"}};
    return s;
}

// The y of 0.0 is a real coordinate on the screen's edge and has to be sent, not taken for an
// unset value.
EngagementEvent tapAtEdge() {
    EngagementEvent tap = bareEvent(EngagementEventType::tap);
    tap.x = 1.5;
    tap.y = 0.0;
    return tap;
}

// The events travel inside an object under "events", in list order. Both sides of the batch check
// use toJson(), so this pins the envelope only; the form of a single event is pinned by
// bareEventHasExactlyFourKeys() and eventForms().
JsonBody batchBody() {
    JsonBodyList events;
    events.append(bareEvent().toJson());
    events.append(tapAtEdge().toJson());
    return JsonBody{{"events", events}};
}

// The client as the contract harness makes every client.
class ContractBetaApi : public BetaApi {
public:
    static constexpr ClientTimeouts kTimeouts = BetaApi::kTimeouts;
    // The harness's constructor shape starts with a token. BetaApi takes none, so the argument is
    // left unnamed and dropped.
    ContractBetaApi(std::optional<QString>, QUrl baseUrl, ClientTimeouts timeouts)
        : BetaApi(std::move(baseUrl), timeouts) {}
};

// Built once, on first use, and shared by the operations and failures slots and their _data
// partners. The rows and the checks therefore work on the same list of cases.
testsupport::ClientContract<ContractBetaApi> &contract() {
    static testsupport::ClientContract<ContractBetaApi> c = [] {
        testsupport::ClientContract<ContractBetaApi> c;
        c.token = std::nullopt;
        c.atOrigin = true;
        // The client has no token to send, so Authorization is among the headers that must stay
        // out of its requests.
        c.never = {"Authorization", "X-App"};
        c.jsonType = "application/json; charset=utf-8";
        // An operation pairs one client call with the method, path and content its request must
        // have. The call's result is dropped here; how the enrolment reply is read is tested in
        // enrolment().
        c.operation("enrolment check",
                    [](ContractBetaApi &a) -> QCoro::Task<void> { co_await a.checkTester("JOZ-BTA-AB12", "bequora"); },
                    "GET", "/api/v1/beta/testers/check",
                    {.query = QStringLiteral("user_id=JOZ-BTA-AB12&app_id=bequora")});
        // Values are query values: an id holding "&" or "=" cannot add a member.
        c.operation(
            "enrolment check with odd characters",
            [](ContractBetaApi &a) -> QCoro::Task<void> { co_await a.checkTester("a&app_id=x y+", "kestrune"); }, "GET",
            "/api/v1/beta/testers/check", {.query = QStringLiteral("user_id=a&app_id=x y+&app_id=kestrune")});
        // The caller passes only the tester id and the bytes. The part names, the file name
        // selfie.jpg and the content type come from the client, so a change to them there breaks
        // this case.
        c.operation("facial verification",
                    [](ContractBetaApi &a) -> QCoro::Task<void> {
                        // The escape \xd8 ends at the j, which is not a hex digit, so the literal
                        // is six bytes: ff, d8 and the four letters. The length is given
                        // explicitly and must match.
                        co_await a.facialVerify("t-9", QByteArray("\xff\xd8jpeg", 6));
                    },
                    "POST", "/api/v1/beta/facial-verify",
                    {.parts = {testsupport::SentPart::field("beta_tester_id", "t-9"),
                               testsupport::SentPart::file("selfie", "selfie.jpg", "application/octet-stream",
                                                           QByteArray("\xff\xd8jpeg", 6))}});
        // Only the tester id is passed in; the reason text is fixed by the client.
        c.operation("account lock",
                    [](ContractBetaApi &a) -> QCoro::Task<void> { co_await a.notifyAccountLock("t-9"); }, "POST",
                    "/api/v1/beta/account-lock",
                    {.json = JsonBody{{"beta_tester_id", "t-9"}, {"reason", "facial_id_3_failures"}}});
        // Sent while still open, so the expected body includes the null members.
        c.operation("session summary",
                    [](ContractBetaApi &a) -> QCoro::Task<void> { co_await a.postSession(openSession()); }, "POST",
                    "/api/v1/beta/sessions", {.json = openSession().toJson()});
        c.operation("event batch",
                    [](ContractBetaApi &a) -> QCoro::Task<void> {
                        // The list is moved into the call, so each run of the case builds a fresh
                        // one. The tap's 0.0 goes through the upload along with the bare event.
                        QList<EngagementEvent> events{bareEvent(), tapAtEdge()};
                        co_await a.uploadEvents(std::move(events));
                    },
                    "POST", "/api/v1/beta/events/batch", {.json = batchBody()});
        // Failures reach the caller as the HTTP layer reports them; nothing is retried,
        // and silence ends in a time-out instead of a wait without end.
        const auto batch = [](ContractBetaApi &a) -> QCoro::Task<void> {
            QList<EngagementEvent> events{bareEvent()};
            co_await a.uploadEvents(std::move(events));
        };
        // The expected text carries the kind of failure and the status; the "detail" from the
        // reply body does not appear in it.
        c.failure("batch refused", batch, "POST", "/api/v1/beta/events/batch",
                  testsupport::Failing::refusal(500, R"({"detail":"down"})"), "HttpFailure: BadResponse 500");
        // A server that accepts the request and stays silent ends as a receive time-out, while the
        // case below where nothing listens ends as a connection failure.
        c.failure("batch unanswered", batch, "POST", "/api/v1/beta/events/batch", testsupport::Failing::hang(),
                  "HttpFailure: ReceiveTimeout");
        // A reply that trickles in ends at the same limit, for the start-up check and
        // the uploads alike.
        c.failure("batch trickles in", batch, "POST", "/api/v1/beta/events/batch", testsupport::Failing::trickle(),
                  "HttpFailure: ReceiveTimeout");
        c.failure(
            "enrolment check trickles in",
            [](ContractBetaApi &a) -> QCoro::Task<void> { co_await a.checkTester("JOZ-BTA-AB12", "bequora"); }, "GET",
            "/api/v1/beta/testers/check", testsupport::Failing::trickle(), "HttpFailure: ReceiveTimeout");
        c.failure(
            "report trickles in",
            [](ContractBetaApi &a) -> QCoro::Task<void> {
                // P is not a hex digit, so \x89 ends there and the literal is four bytes. The
                // report itself is passed as JSON already turned into bytes, with the screenshots
                // as separate file parts.
                QList<platform::http::MultipartFile> shots{
                    {"screenshots", QByteArray("\x89PNG", 4), "s1.png", "image/png"}};
                co_await a.submitReport(QByteArray(R"({"title":"t"})"), std::move(shots));
            },
            "POST", "/api/v1/beta/reports", testsupport::Failing::trickle(), "HttpFailure: ReceiveTimeout");
        c.failure("nothing listens", batch, "POST", "/api/v1/beta/events/batch", testsupport::Failing::unreachable(),
                  "HttpFailure: Connection");
        return c;
    }();
    return c;
}

// Builds a reply in memory, so the reading of an enrolment can be tested without a server. An
// empty type leaves the content-type header out altogether rather than sending it blank.
platform::http::Response reply(int status, QByteArray body, QByteArray type = "application/json") {
    platform::http::Response r;
    r.status = status;
    r.body = std::move(body);
    if (!type.isEmpty()) r.headers.insert("content-type", type);
    return r;
}

} // namespace

// Records are compared as exact JSON text, which pins key order, null handling and number format
// along with the values. Storage tests run on an in-memory store, and the client's requests and
// failures go through the shared contract. The enrolment rules are checked straight on hand-made
// replies.
class BetaRecordsTest : public QObject {
    Q_OBJECT

private slots:
    // An event leaves unset fields out, whereas a session writes them as null (see
    // openSessionHasFourteenKeysWithNulls). Comparing the whole text catches an extra key as well
    // as a missing one.
    void bareEventHasExactlyFourKeys() {
        QCOMPARE(QString::fromUtf8(bareEvent().toJson().toJson()),
                 QStringLiteral(R"({"id":"e-1","session_id":"s-1","event_type":"textInput",)"
                                R"("timestamp":"2026-03-04T05:06:07.089Z"})"));
    }

    // kind selects which event eventForms() builds, so a new row needs a matching case in its
    // switch.
    void eventForms_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("json");
        const QString head = QStringLiteral(R"({"id":"e-1","session_id":"s-1",)");
        QTest::newRow("tap on a named screen")
            << 0
            << head + R"("event_type":"tap","timestamp":"2026-03-04T05:06:07.089Z","screen_name":"/hub",)"
                      R"("x":12.5,"y":0.0})";
        // The 37 is a distance by the row's name, yet it travels in durationMs and comes out as
        // duration_ms.
        QTest::newRow("scroll: both positions 0.0 and the distance")
            << 1
            << head + R"("event_type":"scroll","timestamp":"2026-03-04T05:06:07.089Z","x":0.0,"y":0.0,)"
                      R"("duration_ms":37})";
        // A null inside metadata is kept and written, while the unset screenName leaves its own
        // key out.
        QTest::newRow("navigation to a route without a name")
            << 2
            << head + R"("event_type":"navigation","timestamp":"2026-03-04T05:06:07.089Z",)"
                      R"("metadata":{"screen":null}})";
        QTest::newRow("navigation to a named route")
            << 3
            << head + R"("event_type":"navigation","timestamp":"2026-03-04T05:06:07.089Z",)"
                      R"("screen_name":"/stories","metadata":{"screen":"/stories"}})";
    }
    void eventForms() {
        QFETCH(int, kind);
        QFETCH(QString, json);
        EngagementEvent e = bareEvent();
        switch (kind) {
        case 0:
            e.type = EngagementEventType::tap;
            e.screenName = QStringLiteral("/hub");
            e.x = 12.5;
            e.y = 0.0;
            break;
        case 1:
            e.type = EngagementEventType::scroll;
            e.x = 0.0;
            e.y = 0.0;
            e.durationMs = 37;
            break;
        case 2:
            e.type = EngagementEventType::navigation;
            e.metadata = QJsonObject{{"screen", QJsonValue::Null}};
            break;
        case 3:
            e.type = EngagementEventType::navigation;
            e.screenName = QStringLiteral("/stories");
            e.metadata = QJsonObject{{"screen", "/stories"}};
            break;
        }
        // Compared as text because a parsed number would hide the format: 0.0 has to appear as
        // "0.0", not "0".
        QCOMPARE(QString::fromUtf8(e.toJson().toJson()), json);
    }

    void typeNamesRoundTrip() {
        const QStringList names{"tap",     "scroll",       "longPress", "textInput", "navigation", "screenView",
                                "gesture", "appLifecycle", "idleStart", "idleEnd",   "background", "foreground"};
        // The index is cast to the enum, so the list must follow the enum's order exactly. A value
        // inserted in the middle of the enum shifts the later names and fails here.
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(betarecords::typeName(EngagementEventType(i)), names.at(i));
            QCOMPARE(betarecords::typeFromName(names.at(i)), std::optional(EngagementEventType(i)));
        }
        // Names are matched with their case, and an unknown one gives nullopt instead of a default
        // type.
        QCOMPARE(betarecords::typeFromName(QStringLiteral("Tap")), std::nullopt);
    }

    void madeEventsAreStampedInUtc() {
        // The clock stands at 07:06:07.089 in a zone 7200 s ahead of UTC, so the stamp must come
        // out two hours earlier, as 05:06:07.089Z.
        platform::ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(7, 6, 7, 89), QTimeZone(7200)));
        platform::ScopedService<platform::Clock> scoped(clock);
        const EngagementEvent e = EngagementEvent::make(QStringLiteral("s-1"), EngagementEventType::tap);
        QCOMPARE(betarecords::isoUtc(e.timestamp), QStringLiteral("2026-03-04T05:06:07.089Z"));
        // Text that is not a UUID parses to a null one, whose version is not Random, so this also
        // checks the form. The 36 characters below mean hyphens but no braces, which would make
        // 38.
        QVERIFY(QUuid::fromString(e.id).version() == QUuid::Random);
        QCOMPARE(e.id, e.id.toLower());
        QCOMPARE(e.id.size(), 36);
    }

    // An empty readAs means the text must be refused. A time with an offset is refused rather than
    // converted to UTC, and 30 February rather than rolled over into March.
    void timesReadBack_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readAs");
        QTest::newRow("milliseconds") << "2026-03-04T05:06:07.089Z"
                                      << "2026-03-04T05:06:07.089Z";
        QTest::newRow("microseconds cut to milliseconds") << "2026-03-04T05:06:07.089123Z"
                                                          << "2026-03-04T05:06:07.089Z";
        QTest::newRow("no fraction") << "2026-03-04T05:06:07Z"
                                     << "2026-03-04T05:06:07.000Z";
        QTest::newRow("not UTC") << "2026-03-04T05:06:07.089+01:00"
                                 << "";
        QTest::newRow("not a time") << "yesterday"
                                    << "";
        QTest::newRow("no such day") << "2026-02-30T05:06:07.000Z"
                                     << "";
    }
    void timesReadBack() {
        QFETCH(QString, text);
        QFETCH(QString, readAs);
        const std::optional<QDateTime> t = betarecords::fromIsoUtc(text);
        // A parsed time is written out again with isoUtc(), so a missing fraction comes back as
        // .000; nullopt becomes an empty string.
        QCOMPARE(t ? betarecords::isoUtc(*t) : QString(), readAs);
    }

    void openSessionHasFourteenKeysWithNulls() {
        const JsonBody json = openSession().toJson();
        // The keys come back in the order they were added, which is not alphabetical, so this
        // fixes the order too. The parentheses around the list keep its commas from splitting the
        // macro's arguments.
        QCOMPARE(json.keys(),
                 (QStringList{"id", "beta_tester_id", "app_id", "session_start", "session_end", "facial_id_verified",
                              "facial_id_confidence", "total_active_seconds", "total_idle_seconds", "interaction_count",
                              "screen_transitions", "is_valid_session", "invalidation_reason", "device_info"}));
        // The values openSession() does not set show the defaults: facial_id_verified starts as
        // true, is_valid_session as false and the counters as 0.
        QCOMPARE(QString::fromUtf8(json.toJson()),
                 QStringLiteral(R"({"id":"s-1","beta_tester_id":"t-9","app_id":"bequora",)"
                                R"("session_start":"2026-03-04T05:06:07.089Z","session_end":null,)"
                                R"("facial_id_verified":true,"facial_id_confidence":null,"total_active_seconds":0,)"
                                R"("total_idle_seconds":0,"interaction_count":0,"screen_transitions":0,)"
                                R"("is_valid_session":false,"invalidation_reason":null,)"
                                R"("device_info":{"platform":"linux","os_version":"12","qt_version":"6.4.2",)"
                                R"("locale":"en_US"}})"));
    }

    void endedSessionCarriesItsValues() {
        BetaSession s = openSession();
        // 900 s is 15 minutes, taking 05:06:07.089 to 05:21:07.089.
        s.sessionEnd = kMoment.addSecs(900);
        s.facialIdConfidence = 1.0;
        s.totalActiveSeconds = 900;
        s.isValidSession = true;
        s.invalidationReason = QStringLiteral("app_detached");
        const QJsonObject o = s.toJson().toObject();
        QCOMPARE(o.value("session_end").toString(), QStringLiteral("2026-03-04T05:21:07.089Z"));
        // Checked in the text, since a QJsonObject would not tell 1.0 from 1.
        QVERIFY(s.toJson().toJson().contains(R"("facial_id_confidence":1.0,)"));
        QCOMPARE(o.value("invalidation_reason").toString(), QStringLiteral("app_detached"));
    }

    void deviceInfoKeys() {
        const JsonBody info = collectDeviceInfo();
        // The values depend on the machine, so the test fixes only the keys and their order, and
        // that platform and locale are not empty.
        QCOMPARE(info.keys(), (QStringList{"platform", "os_version", "qt_version", "locale"}));
        QVERIFY(!info.value("platform").toString().isEmpty());
        QVERIFY(!info.value("locale").toString().isEmpty());
    }

    void promptSeenOnlyForTrue_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("seen");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("True") << "True" << false;
        QTest::newRow("1") << "1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void promptSeenOnlyForTrue() {
        QFETCH(QString, stored);
        QFETCH(bool, seen);
        platform::ScopedService<platform::SecureStore, platform::MemorySecureStore> store;
        // A null string marks the absent row: nothing is written, so the lookup meets a missing
        // entry rather than a stored one.
        if (!stored.isNull()) runTask(store->write(betakeys::promptSeen, stored));
        // Only the exact text "true" counts, which is what markBetaPromptSeen() stores.
        QCOMPARE(runTask(BetaStorage::hasSeenBetaPrompt()), seen);
    }

    void storageKeysAndReplacement() {
        // BetaStorage's calls take no store, so the in-memory one is put in place as the service
        // for the length of the test.
        platform::ScopedService<platform::SecureStore, platform::MemorySecureStore> store;
        QCOMPARE(runTask(BetaStorage::getSavedTesterId()), std::nullopt);
        QCOMPARE(runTask(BetaStorage::getApiBaseUrl()), std::nullopt);
        runTask(BetaStorage::saveTesterId(QStringLiteral("JOZ-BTA-AAAA")));
        // A second save replaces the first; the reads below must find BBBB alone.
        runTask(BetaStorage::saveTesterId(QStringLiteral("JOZ-BTA-BBBB")));
        runTask(BetaStorage::saveAgreementNumber(QStringLiteral("AG-7")));
        runTask(BetaStorage::markBetaPromptSeen());
        QCOMPARE(runTask(BetaStorage::getSavedTesterId()), std::optional(QStringLiteral("JOZ-BTA-BBBB")));
        // The raw key is spelled out instead of taken from betakeys, so renaming a constant fails
        // here. With a different key, ids already saved on a device would no longer be found.
        QCOMPARE(runTask(store->read(QStringLiteral("beta_tester_id"))), std::optional(QStringLiteral("JOZ-BTA-BBBB")));
        QCOMPARE(runTask(store->read(QStringLiteral("beta_agreement_number"))), std::optional(QStringLiteral("AG-7")));
        QCOMPARE(runTask(store->read(QStringLiteral("beta_prompt_seen"))), std::optional(QStringLiteral("true")));
        // The base URL is written straight to the store under its raw key, then read through
        // BetaStorage.
        runTask(store->write(QStringLiteral("beta_api_base_url"), QStringLiteral("https://study.example")));
        QCOMPARE(runTask(BetaStorage::getApiBaseUrl()), std::optional(QStringLiteral("https://study.example")));
    }

    // The _data slot turns the contract's cases into rows, and the check runs once per row for the
    // current case.
    void operations_data() { contract().addOperationRows(); }
    void operations() { contract().checkOperation(); }
    void failures_data() { contract().addFailureRows(); }
    void failures() { contract().checkFailure(); }

    // To count as enrolled, a reply needs status 200, a JSON object and is_beta_tester as the
    // boolean true. The text "true", the number 1 and a 201 with an otherwise good body all give
    // no enrolment.
    void enrolment_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("id"); // empty: no enrolment
        QTest::newRow("enrolled") << 200 << QByteArray(R"({"is_beta_tester":true,"id":"t-9"})")
                                  << QByteArray("application/json") << "t-9";
        QTest::newRow("true as a text") << 200 << QByteArray(R"({"is_beta_tester":"true","id":"t-9"})")
                                        << QByteArray("application/json") << "";
        QTest::newRow("true as 1") << 200 << QByteArray(R"({"is_beta_tester":1,"id":"t-9"})")
                                   << QByteArray("application/json") << "";
        QTest::newRow("not a tester") << 200 << QByteArray(R"({"is_beta_tester":false,"id":"t-9"})")
                                      << QByteArray("application/json") << "";
        QTest::newRow("201") << 201 << QByteArray(R"({"is_beta_tester":true,"id":"t-9"})")
                             << QByteArray("application/json") << "";
        QTest::newRow("a list") << 200 << QByteArray(R"([{"is_beta_tester":true}])") << QByteArray("application/json")
                                << "";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QByteArray("text/html") << "";
        // c3 a9 is é in UTF-8, so the two bytes become one character.
        QTest::newRow("JSON without charset is UTF-8")
            << 200 << QByteArray("{\"is_beta_tester\":true,\"id\":\"t-\xc3\xa9\"}") << QByteArray("application/json")
            << QStringLiteral("t-\u00e9");
        // e9 is é in ISO-8859-1; the charset named in the header overrides the UTF-8 default for
        // JSON.
        QTest::newRow("named charset") << 200 << QByteArray("{\"is_beta_tester\":true,\"id\":\"t-\xe9\"}")
                                       << QByteArray("application/json; charset=ISO-8859-1")
                                       << QStringLiteral("t-\u00e9");
        // The same two bytes as in the UTF-8 row, now read one by one, give U+00C3 and U+00A9. The
        // body is still parsed as JSON although the type says text/plain.
        QTest::newRow("another type without charset is Latin-1")
            << 200 << QByteArray("{\"is_beta_tester\":true,\"id\":\"t-\xc3\xa9\"}") << QByteArray("text/plain")
            << QStringLiteral("t-\u00c3\u00a9");
        // An unknown charset does not fall back to the JSON default: a lone e9 before the closing
        // quote is not valid UTF-8, but in Latin-1 it is é.
        QTest::newRow("unknown charset is Latin-1")
            << 200 << QByteArray("{\"is_beta_tester\":true,\"id\":\"t-\xe9\"}")
            << QByteArray("application/json; charset=x-unheard-of") << QStringLiteral("t-\u00e9");
    }
    void enrolment() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(QString, id);
        // enrolmentOf() is static and works on the finished reply alone, so status, content type
        // and body are all it can go by.
        const std::optional<QJsonObject> enrolled = BetaApi::enrolmentOf(reply(status, body, type));
        QCOMPARE(enrolled ? enrolled->value("id").toString() : QString(), id);
    }

    // The study server is reached over https; plain http only on a loopback address.
    void plainHttpElsewhereIsRefused() {
        BetaApi api(QUrl(QStringLiteral("http://study.bequora.example:8891")));
        // The refusal looks to the caller like a server that cannot be reached. The coroutine
        // reads api through its closure, a temporary that dies with this expression, so the task
        // has to finish inside outcomeOf().
        QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await api.checkTester("u", "bequora"); }()),
                 QStringLiteral("HttpFailure: Connection"));
    }
};

// No test here needs a window, so QCoreApplication is enough. The moc include below is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(BetaRecordsTest)
#include "tst_beta_records.moc"
