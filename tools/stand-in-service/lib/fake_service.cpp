/*
 * Answers HTTP requests on a loopback port from scripts queued per method and path, and records
 * what came in. The calls that queue a script end in add(); each arriving request goes from the
 * endpoint to dispatch(), which picks a script or the fallback, records the request, emits
 * requestReceived() and then replies. It all runs on the test's own event loop, so a request is
 * only served while that loop spins, as waitForRequests() makes it do.
 */
#include "fake_service.h"

#include <QEventLoop>
#include <QTimer>

#include <stdexcept>
#include <utility>

namespace standin {

FakeService::FakeService(Fallback fallback, QObject *parent) : QObject(parent), m_fallback(fallback) {
    m_endpoint = new HttpEndpoint(
        [this](ReceivedRequest request, ReplyChannel channel) { dispatch(std::move(request), channel); }, this);
    // Port 0 lets the system pick a free port; listenOn() returns the bound port, so 0 coming back
    // means nothing is listening.
    if (m_endpoint->listenOn(QHostAddress::LocalHost, 0) == 0)
        throw std::runtime_error("FakeService: cannot listen on a loopback port");
}

FakeService::FakeService(Fallback fallback, const QSslConfiguration &tls, QObject *parent)
    : QObject(parent), m_fallback(fallback), m_tls(true) {
    m_endpoint = new HttpEndpoint(
        [this](ReceivedRequest request, ReplyChannel channel) { dispatch(std::move(request), channel); }, this);
    // Must come before listenOn(), since the TLS configuration is applied by the next listen call.
    m_endpoint->sslSetup(tls);
    if (m_endpoint->listenOn(QHostAddress::LocalHost, 0) == 0)
        throw std::runtime_error("FakeService: cannot listen on a loopback port");
}

FakeService::~FakeService() = default;

quint16 FakeService::port() const { return m_endpoint->port(); }

QString FakeService::origin() const {
    return (m_tls ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1")).arg(port());
}

QString FakeService::baseUrl() const { return origin() + QStringLiteral("/v1"); }

// A queue already stored for the pattern is extended and keeps its position. With two scripts both
// used, `next` is 2, so a third one lands at index 2 and answers the very next request.
void FakeService::add(const QByteArray &method, const QString &path, Script script) {
    if (ScriptQueue *queue = m_scripts.exact(method, path)) queue->entries.append(std::move(script));
    else m_scripts.add(method, path, ScriptQueue{{std::move(script)}, 0});
}

void FakeService::reply(const QByteArray &method, const QString &path, Reply reply, Timing timing) {
    add(method, path, Script{Script::Kind::Answer, [reply](const ReceivedRequest &) { return reply; }, timing});
}

void FakeService::replyJson(const QByteArray &method, const QString &path, int status, const QJsonValue &body,
                            Timing timing) {
    reply(method, path, Reply::json(status, body), timing);
}

void FakeService::replyDetail(const QByteArray &method, const QString &path, int status, const QString &detail,
                              Timing timing) {
    reply(method, path, Reply::detail(status, detail), timing);
}

void FakeService::respond(const QByteArray &method, const QString &path, Responder responder, Timing timing) {
    add(method, path, Script{Script::Kind::Answer, std::move(responder), timing});
}

void FakeService::hang(const QByteArray &method, const QString &path) {
    add(method, path, Script{Script::Kind::Hang, {}, {}});
}

void FakeService::dropConnection(const QByteArray &method, const QString &path) {
    add(method, path, Script{Script::Kind::Drop, {}, {}});
}

void FakeService::clearScripts() { m_scripts.clear(); }

RequestList FakeService::requests(const QByteArray &method, const QString &path) const {
    const PathPattern pattern(path);
    RequestList out;
    for (const ReceivedRequest &r : m_requests)
        if (r.method == method.toUpper() && pattern.match(r.rawPath, nullptr)) out.append(r);
    return out;
}

int FakeService::count(const QByteArray &method, const QString &path) const {
    return int(requests(method, path).size());
}

ReceivedRequest FakeService::lastRequest() const {
    return m_requests.isEmpty() ? ReceivedRequest{} : m_requests.last();
}

bool FakeService::waitForRequests(int total, int timeoutMs) {
    // Requests that arrived before this call emit no further signal, so without this check the
    // loop would run until the time-out.
    if (m_requests.size() >= total) return true;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the loop as context object the connection ends with it, so the lambda cannot run later
    // on dead references.
    connect(this, &FakeService::requestReceived, &loop, [&] {
        if (m_requests.size() >= total) loop.quit();
    });
    guard.start(timeoutMs);
    loop.exec();
    return m_requests.size() >= total;
}

void FakeService::dispatch(ReceivedRequest request, ReplyChannel channel) {
    RouteTable<ScriptQueue>::Match match;
    const bool scripted =
        m_scripts.find(request.method, request.rawPath, &match) == RouteTable<ScriptQueue>::Outcome::Found;

    if (!scripted) {
        Reply reply = m_fallback == Fallback::StandIn ? m_standIn.handle(request)
                                                      : Reply::detail(404, QStringLiteral("Not Found"));
        m_requests.append(request);
        emit requestReceived();
        channel.send(reply);
        return;
    }

    request.params = match.params;
    ScriptQueue &queue = *match.value;
    // Each script answers once in turn; once all have answered, the last keeps
    // answering until a newer script is added.
    const Script script = queue.entries.at(std::min(queue.next, queue.entries.size() - 1));
    // `next` stops at the queue's size, not at the last index: with two scripts it goes 0, 1, 2
    // and stays there, while the index used above is capped at 1.
    if (queue.next < queue.entries.size()) ++queue.next;
    // The request is stored before the signal, as waitForRequests() counts the list in its slot.
    // `script` is a copy, so it outlives a slot that calls clearScripts(); `queue` may not, and is
    // not used from here on.
    m_requests.append(request);
    emit requestReceived();

    switch (script.kind) {
    case Script::Kind::Hang:
        return;
    case Script::Kind::Drop:
        channel.abandon();
        return;
    case Script::Kind::Answer:
        break;
    }
    // The reply is made now even if it is delayed or held; only the writing waits.
    const Reply reply = script.responder(request);
    const Timing timing = script.timing;
    auto write = [channel, reply, timing]() mutable {
        channel.sendInPieces(reply, timing.pieces, timing.pieceInterval);
    };
    auto start = [this, write, delay = timing.delay]() mutable {
        if (delay.count() > 0) QTimer::singleShot(delay, this, write);
        else write();
    };
    // A held reply's delay starts at its release: with 200 ms it is written 200 ms after
    // releaseHeld().
    if (timing.held) m_held.append(start);
    else start();
}

int FakeService::releaseHeld() {
    // The list is emptied before anything starts, so a reply held meanwhile waits for the next
    // release.
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    for (const auto &start : held) start();
    return int(held.size());
}

} // namespace standin
