#pragma once
// The contract of a web client as one table: each client's test supplies rows, this
// harness runs them against the fake service on loopback.
//
//  - Operation rows: one call of the client, and what the service must receive for it:
//    method, path (as sent, percent-encoded), query (as the service decodes it), the
//    JSON body compared as the text sent (so its members must come in the row's order),
//    or the multipart parts in order, or no body at all; the headers every request of
//    the client carries (and those it never carries) and the row's own headers.
//  - Failure rows: one call whose request fails in a given way (a refusal with a body,
//    silence, a reply that stalls or trickles in, a dropped connection, nothing
//    listening) and the outcome the caller sees (testsupport::outcomeOf: "ApiError:
//    <text>", ...). Nothing is retried: the service sees the request once (none when
//    nothing listens).
//    standardFailures() adds the rows every client shares, from its three texts.
//
// A client is made as Client(token, baseUrl, timeouts), the one form every web client
// of the application has; failure rows shorten its receive time-out to 400 ms.
//
//     ClientContract<TrackCApi> &contract() {
//         static ClientContract<TrackCApi> c = [] {
//             ClientContract<TrackCApi> c;
//             c.always = {{"Authorization", "Bearer tok-1"}};
//             c.never = {"X-App"};
//             c.operation("connect", [](TrackCApi &a) -> QCoro::Task<void> { co_await a.connect("K", "family", ""); },
//                         "POST", "/v1/connections", {.json = JsonBody{{"code", "K"}, {"kind", "family"}, {"label",
//                         nullptr}}});
//             return c;
//         }();
//         return c;
//     }
//     void operations_data() { contract().addOperationRows(); }
//     void operations() { contract().checkOperation(); }

#include "core/web_client.h"
#include "fake_service.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace testsupport {

// One multipart part as the service must receive it.
struct SentPart {
    QString name;
    QByteArray body;
    std::optional<QString> fileName; // none: a plain field
    QByteArray contentType;          // of a file part

    // The descriptions of a field and of a file part.
    static QString field(QString name, const QString &text) {
        return SentPart{std::move(name), text.toUtf8(), {}, {}}.describe();
    }
    static QString file(QString name, QString fileName, QByteArray contentType, QByteArray bytes) {
        return SentPart{std::move(name), std::move(bytes), std::move(fileName), std::move(contentType)}.describe();
    }
    // "name=text" for a field, "name@file|type|bytes" for a file part; bytes that are
    // not UTF-8 text are written in hex, so that the description shows every byte.
    QString describe() const {
        const QString text = QString::fromUtf8(body);
        const QString shown = text.toUtf8() == body ? text : QStringLiteral("0x") + QString::fromLatin1(body.toHex());
        if (!fileName) return name + QLatin1Char('=') + shown;
        return name + QLatin1Char('@') + *fileName + QLatin1Char('|') + QString::fromUtf8(contentType) +
               QLatin1Char('|') + shown;
    }
};

// What an operation must send besides its method and path.
struct Sent {
    QString query;                                    // as the service decodes it; empty: none
    std::optional<JsonBody> json;                     // the JSON body, members in this order
    QStringList parts;                                // the multipart parts in order, as SentPart describes them
    QList<std::pair<QByteArray, QByteArray>> headers; // further headers with their values
    QString route;                                    // the fake service's route; empty: the path
    standin::Reply reply = standin::Reply::json(200, QJsonObject{{"id", "x"}}); // what the call is given
};

// The replies rows give most often.
inline standin::Reply objectReply() { return standin::Reply::json(200, QJsonObject{{"id", "x"}}); }
inline standin::Reply listReply() { return standin::Reply::json(200, QJsonArray{QJsonObject{{"id", "x"}}}); }
inline standin::Reply emptyReply() { return standin::Reply::empty(204); }

// How the fake service treats the one request of a failure row.
struct Failing {
    enum class Kind { Answer, Hang, Drop, Unreachable } kind = Kind::Answer;
    standin::Reply reply;
    standin::ReplyTiming timing;

    static Failing answer(standin::Reply reply, standin::ReplyTiming timing = {}) {
        return {Kind::Answer, std::move(reply), timing};
    }
    static Failing refusal(int status, const QByteArray &body, const QByteArray &contentType = "application/json") {
        return answer(contentType.isEmpty() ? standin::Reply::empty(status)
                                            : standin::Reply::text(status, body, contentType));
    }
    static Failing hang() { return {Kind::Hang, {}, {}}; }
    // A 200 reply that comes in a few bytes at a time, 50 ms apart: no pause comes near
    // the rows' receive limit, while the whole reply takes about two seconds. (Kept
    // short: the service's piece timers may drift by a twentieth of their delay.)
    static Failing trickle() {
        return answer(standin::Reply::json(200, QJsonObject{{"notice", QString(200, QLatin1Char('.'))}}),
                      {.pieces = 40, .pieceInterval = std::chrono::milliseconds(50)});
    }
    static Failing drop() { return {Kind::Drop, {}, {}}; }
    static Failing unreachable() { return {Kind::Unreachable, {}, {}}; }
};

template <typename Client>
class ClientContract {
public:
    using Call = std::function<QCoro::Task<void>(Client &)>;

    // The token the harness makes the client with (none: a signed-out client).
    std::optional<QString> token = QStringLiteral("tok-1");
    // Headers (name, value) that every request of the client carries, and headers that
    // none carries.
    QList<std::pair<QByteArray, QByteArray>> always;
    QList<QByteArray> never;
    // The Content-Type of the client's JSON bodies.
    QByteArray jsonType = "application/json";
    // Make the client with the service's origin as its base URL (a server whose paths
    // carry their own prefix) instead of origin + "/v1".
    bool atOrigin = false;
    // Runs before each row (e.g. to choose the product).
    std::function<void()> setUp;
    // Runs after each row's checks.
    std::function<void()> tearDown;

    void operation(const char *name, Call call, QByteArray method, QString path, Sent sent = {}) {
        m_operations.append({QByteArray(name), std::move(call), std::move(method), std::move(path), std::move(sent)});
    }

    void failure(const char *name, Call call, QByteArray method, QString path, Failing failing, QString outcome) {
        m_failures.append(
            {QByteArray(name), std::move(call), std::move(method), std::move(path), std::move(failing), outcome});
    }

    // The failure rows every client shares, for one call: its service's "detail" word
    // for word, and `texts` (with the failure's `prefix`, e.g. "ApiError: ") for a
    // refusal without a usable detail, for silence and a stalled reply, and for a
    // dropped connection or nothing listening.
    void standardFailures(const char *what, const Call &call, const QByteArray &method, const QString &path,
                          const QString &prefix, const FailureTexts &texts) {
        const auto row = [&](const char *kind, Failing failing, const QString &text) {
            const QByteArray name = QByteArray(what) + ": " + kind;
            failure(name.constData(), call, method, path, std::move(failing), prefix + text);
        };
        row("text detail", Failing::refusal(400, R"({"detail":"You have already checked in today."})"),
            QStringLiteral("You have already checked in today."));
        row("text detail kept word for word",
            Failing::refusal(404, R"({"detail":"  Not found: \"m-1\"\n"})", "application/json; charset=utf-8"),
            QStringLiteral("  Not found: \"m-1\"\n"));
        row("list detail", Failing::refusal(422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})"),
            texts.other);
        row("no detail", Failing::refusal(404, R"({"message":"gone"})"), texts.other);
        row("HTML", Failing::refusal(500, "<html><body>Internal Server Error</body></html>", "text/html"), texts.other);
        row("no body", Failing::refusal(503, {}, {}), texts.other);
        row("silence", Failing::hang(), texts.receiveTimeout);
        row("reply stalls half way",
            Failing::answer(standin::Reply::json(200, QJsonObject{{"notice", "ok"}}),
                            {.pieces = 2, .pieceInterval = std::chrono::seconds(30)}),
            texts.receiveTimeout);
        row("reply trickles in", Failing::trickle(), texts.receiveTimeout);
        row("dropped connection", Failing::drop(), texts.noConnection);
        row("nothing listens", Failing::unreachable(), texts.noConnection);
    }

    // In the test's _data function: one row per operation.
    void addOperationRows() const {
        QTest::addColumn<int>("row");
        for (int i = 0; i < m_operations.size(); ++i) QTest::newRow(m_operations.at(i).name.constData()) << i;
    }

    // In the test function: runs the row and checks what the service received.
    void checkOperation() const {
        QFETCH(int, row);
        const Operation &op = m_operations.at(row);
        if (setUp) setUp();
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.reply(op.method, op.sent.route.isEmpty() ? op.path : op.sent.route, op.sent.reply);
        Client client(token, QUrl(atOrigin ? fake.origin() : fake.baseUrl()), Client::kTimeouts);
        QCOMPARE(outcomeOf(op.call(client)), QStringLiteral("ok"));

        QCOMPARE(fake.count(), 1);
        const standin::ReceivedRequest r = fake.lastRequest();
        QCOMPARE(r.method, op.method);
        QCOMPARE(r.rawPath, op.path);
        QCOMPARE(QUrlQuery(r.rawQuery).toString(QUrl::FullyDecoded), op.sent.query);
        for (const auto &[name, value] : always) QCOMPARE(r.header(name), value);
        for (const QByteArray &name : never) QVERIFY2(!r.hasHeader(name), name.constData());
        for (const auto &[name, value] : op.sent.headers) QCOMPARE(r.header(name), value);

        if (op.sent.json) {
            QCOMPARE(r.header("Content-Type"), jsonType);
            // The text as sent: the same members, in the same order, at every depth.
            QCOMPARE(QString::fromUtf8(r.body), QString::fromUtf8(op.sent.json->toJson()));
        } else if (!op.sent.parts.isEmpty()) {
            QVERIFY2(r.header("Content-Type").startsWith("multipart/form-data"), r.header("Content-Type").constData());
            QStringList got;
            for (const standin::MultipartPart &p : r.parts) {
                SentPart part{p.name, p.body, {}, {}};
                if (p.hasFileName) {
                    part.fileName = p.fileName;
                    part.contentType = p.contentType;
                }
                got << part.describe();
            }
            QCOMPARE(got, op.sent.parts);
        } else {
            QVERIFY2(r.body.isEmpty(), r.body.constData());
            const bool typeAlways = std::any_of(always.begin(), always.end(),
                                                [](const auto &header) { return header.first == "Content-Type"; });
            if (!typeAlways) QVERIFY(!r.hasHeader("Content-Type"));
        }
        if (tearDown) tearDown();
    }

    void addFailureRows() const {
        QTest::addColumn<int>("row");
        for (int i = 0; i < m_failures.size(); ++i) QTest::newRow(m_failures.at(i).name.constData()) << i;
    }

    void checkFailure() const {
        using namespace std::chrono_literals;
        QFETCH(int, row);
        const FailureRow &f = m_failures.at(row);
        if (setUp) setUp();
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        switch (f.failing.kind) {
        case Failing::Kind::Answer:
            fake.reply(f.method, f.path, f.failing.reply, f.failing.timing);
            break;
        case Failing::Kind::Hang:
            fake.hang(f.method, f.path);
            break;
        case Failing::Kind::Drop:
            fake.dropConnection(f.method, f.path);
            break;
        case Failing::Kind::Unreachable:
            break;
        }
        const bool unreachable = f.failing.kind == Failing::Kind::Unreachable;
        const QString origin = unreachable ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : fake.origin();
        const QString base = atOrigin ? origin : origin + QStringLiteral("/v1");
        ClientTimeouts timeouts = Client::kTimeouts;
        timeouts.receive = 400ms;
        Client client(token, QUrl(base), timeouts);
        QCOMPARE(outcomeOf(f.call(client), 30000), f.outcome);
        // Never retried. (The network layer itself sends a request once more when the
        // connection closed before any reply: it takes that for a stale connection.)
        if (unreachable) QCOMPARE(fake.count(), 0);
        else if (f.failing.kind == Failing::Kind::Drop) QVERIFY(fake.count() >= 1);
        else QCOMPARE(fake.count(), 1);
        if (tearDown) tearDown();
    }

private:
    struct Operation {
        QByteArray name;
        Call call;
        QByteArray method;
        QString path;
        Sent sent;
    };
    struct FailureRow {
        QByteArray name;
        Call call;
        QByteArray method;
        QString path;
        Failing failing;
        QString outcome;
    };
    QList<Operation> m_operations;
    QList<FailureRow> m_failures;
};

} // namespace testsupport
