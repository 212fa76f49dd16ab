#pragma once
// The tests' fake web service: the stand-in service on a free loopback port, in the
// test's own process and thread, with replies scripted per method + path and a record
// of every request received.
//
//   standin::FakeService fake;                        // listening at once
//   fake.replyDetail("POST", "/v1/bequora/checkin", 400, "Not now");
//   fake.replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{{"status", "active"}},
//                  {.delay = std::chrono::milliseconds(200)});
//   fake.hang("GET", "/v1/bequora/stories");           // accepted, never answered
//   fake.replyJson("GET", "/v1/bequora/stories", 200, QJsonArray{}, {.held = true});
//   ... close the screen ...; fake.releaseHeld();      // the reply comes after that
//   SomeApi api(fake.baseUrl(), token);                // "http://127.0.0.1:PORT/v1"
//   ... run the call ...
//   QCOMPARE(fake.count("POST", "/v1/bequora/checkin"), 1);
//   QCOMPARE(fake.lastRequest().header("X-App"), "bequora");
//
// Paths are the full paths the server sees ("/v1/..."), as patterns with optional
// "{name}" parameters. Several scripts for one method + path answer in turn; the last
// one keeps answering. A request that no script matches goes to the stand-in's own
// routes (Fallback::StandIn, the default) or gets 404 {"detail": "Not Found"}
// (Fallback::NotFound).

#include "http_endpoint.h"
#include "http_message.h"
#include "ordered_reply.h"
#include "route_table.h"
#include "stand_in_service.h"

#include <QJsonValue>
#include <QObject>
#include <QSslConfiguration>

#include <chrono>
#include <functional>

namespace standin {

// When and how a scripted reply is written.
struct ReplyTiming {
    std::chrono::milliseconds delay{0};         // before the reply starts
    int pieces = 1;                             // body written in this many parts...
    std::chrono::milliseconds pieceInterval{0}; // ...this far apart
    // Kept back until releaseHeld() (the delay runs from then): a reply that must come
    // after something the test does, however long the machine takes to do it.
    bool held = false;
};

// The requests received, oldest first: a QList whose element accessors, called on a
// temporary list, hand out a copy of the element rather than a reference into the
// list. A test may then take a member of an element straight from the accessor's
// result, as in
//   for (const auto &part : fake.requests("POST", path).first().parts)
// where a reference would outlive the list, which dies with the range's initialiser.
class RequestList : public QList<ReceivedRequest> {
public:
    using QList<ReceivedRequest>::QList;

    const ReceivedRequest &first() const & { return QList::first(); }
    ReceivedRequest first() const && { return QList::first(); }
    const ReceivedRequest &constFirst() const & { return QList::constFirst(); }
    ReceivedRequest constFirst() const && { return QList::constFirst(); }
    const ReceivedRequest &front() const & { return QList::front(); }
    ReceivedRequest front() const && { return QList::front(); }
    const ReceivedRequest &last() const & { return QList::last(); }
    ReceivedRequest last() const && { return QList::last(); }
    const ReceivedRequest &constLast() const & { return QList::constLast(); }
    ReceivedRequest constLast() const && { return QList::constLast(); }
    const ReceivedRequest &back() const & { return QList::back(); }
    ReceivedRequest back() const && { return QList::back(); }
    const ReceivedRequest &at(qsizetype i) const & { return QList::at(i); }
    ReceivedRequest at(qsizetype i) const && { return QList::at(i); }
    const ReceivedRequest &operator[](qsizetype i) const & { return QList::at(i); }
    ReceivedRequest operator[](qsizetype i) const && { return QList::at(i); }
};

class FakeService : public QObject {
    Q_OBJECT
public:
    enum class Fallback { StandIn, NotFound };

    using Timing = ReplyTiming;
    using Responder = std::function<Reply(const ReceivedRequest &request)>;

    // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
    explicit FakeService(Fallback fallback = Fallback::StandIn, QObject *parent = nullptr);
    // The same over TLS, with the certificate and key of `tls` (for a client that reaches
    // the service by a name its certificate holds: origin() then says "https://").
    FakeService(Fallback fallback, const QSslConfiguration &tls, QObject *parent = nullptr);
    ~FakeService() override;

    quint16 port() const;
    QString origin() const;  // "http://127.0.0.1:PORT"
    QString baseUrl() const; // origin() + "/v1"

    Fallback fallback() const { return m_fallback; }
    void setFallback(Fallback fallback) { m_fallback = fallback; }
    // The stand-in behind the scripts: seed accounts, issue tokens, add routes.
    StandInService &standIn() { return m_standIn; }

    // --- scripting
    void reply(const QByteArray &method, const QString &path, Reply reply, Timing timing = {});
    void replyJson(const QByteArray &method, const QString &path, int status, const QJsonValue &body,
                   Timing timing = {});
    void replyDetail(const QByteArray &method, const QString &path, int status, const QString &detail,
                     Timing timing = {});
    // The reply is made from the request when it arrives.
    void respond(const QByteArray &method, const QString &path, Responder responder, Timing timing = {});
    // Accepts the request and never answers (the connection stays open).
    void hang(const QByteArray &method, const QString &path);
    // Writes the replies held so far (ReplyTiming::held), oldest first; the number of them.
    int releaseHeld();
    int heldCount() const { return int(m_held.size()); }
    // Accepts the request and closes the connection without an answer.
    void dropConnection(const QByteArray &method, const QString &path);
    void clearScripts();

    // --- what was received, oldest first
    const RequestList &requests() const { return m_requests; }
    RequestList requests(const QByteArray &method, const QString &path) const;
    int count(const QByteArray &method, const QString &path) const;
    int count() const { return int(m_requests.size()); }
    // The latest request; a default-constructed one when none arrived.
    ReceivedRequest lastRequest() const;
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until at least `total` requests arrived in all; false on time-out
    // (a bound for a failing test only: long enough for a loaded machine).
    bool waitForRequests(int total, int timeoutMs = 60000);

signals:
    void requestReceived();

private:
    struct Script {
        enum class Kind { Answer, Hang, Drop } kind = Kind::Answer;
        Responder responder;
        Timing timing;
    };
    struct ScriptQueue {
        QList<Script> entries;
        qsizetype next = 0;
    };

    void add(const QByteArray &method, const QString &path, Script script);
    void dispatch(ReceivedRequest request, ReplyChannel channel);

    Fallback m_fallback;
    bool m_tls = false;
    StandInService m_standIn;
    RouteTable<ScriptQueue> m_scripts;
    RequestList m_requests;
    QList<std::function<void()>> m_held; // writes of held replies
    HttpEndpoint *m_endpoint = nullptr;
};

} // namespace standin
