// Fuzz target: what the stand-in service makes of the bytes a client sends.
//
// Input: one byte that chooses how the rest is cut into pieces, then the bytes of one
// connection (a request, several, or none that parses).
//
// 1. Directly, without a socket: the first line of the bytes as a Content-Type and
//    the rest as a body go through parseMultipart; the bytes as a body through
//    ReceivedRequest::json (whose value must survive jsonBytes and a second parse) and
//    as header lines through header() and bearerToken().
// 2. Through the real endpoint on loopback: the bytes are written to a connection in
//    pieces (sizes drawn from the first byte), each piece flushed and given to the
//    server before the next, so that the request is parsed incrementally as it
//    arrives. Every request that parses reaches a dispatcher that reads it the way the
//    routes do (path parameters, query, JSON, parts, bearer token) and answers it.
//    The connection is then closed, and the server must let go of it within a few
//    seconds; a connection it keeps is reported as a hang.
// A failed property aborts, so that the driver or libFuzzer keeps the input.

#include "http_endpoint.h"
#include "http_message.h"
#include "route_table.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace standin;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_http_request: %s\n", what);
    std::abort();
}

constexpr int kReleaseTimeoutMs = 5000;

void touchRequest(const ReceivedRequest &r) {
    (void)r.json();
    (void)r.bearerToken();
    (void)r.hasHeader("Content-Type");
    (void)r.queryValue(QStringLiteral("cursor"));
    for (const MultipartPart &p : r.parts) (void)p.header("Content-Disposition");
    (void)r.part(QStringLiteral("file"));
}

// 1. The parsers of http_message on the bytes directly.
void parseDirectly(const QByteArray &bytes) {
    const qsizetype lineEnd = bytes.indexOf('\n');
    const QByteArray firstLine = lineEnd < 0 ? bytes : bytes.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1);
    for (const MultipartPart &part : parseMultipart(firstLine, body)) {
        (void)part.header("Content-Type");
        if (part.body.size() > body.size()) fail("a multipart part is larger than the body");
    }

    ReceivedRequest r;
    r.body = bytes;
    const QJsonValue value = r.json();
    if (!value.isUndefined()) {
        ReceivedRequest again;
        again.body = jsonBytes(value);
        if (again.json() != value) fail("a JSON body does not survive jsonBytes and a second parse");
    }
    for (const QByteArray &line : bytes.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) r.headers.append(qMakePair(line.left(colon), line.mid(colon + 1)));
    }
    touchRequest(r);
}

// 2. The endpoint, once for the whole run.
struct Server {
    QCoreApplication *app = nullptr;
    std::unique_ptr<HttpEndpoint> endpoint;
    RouteTable<int> routes;
    quint16 port = 0;
    quint64 answered = 0;
};

Server &server() {
    static Server *s = [] {
        auto *srv = new Server;
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fuzz_http_request";
            static char *argv[] = {name, nullptr};
            srv->app = new QCoreApplication(argc, argv);
        }
        srv->routes.add("GET", QStringLiteral("/v1/bequora/messages/inbox"), 1);
        srv->routes.add("GET", QStringLiteral("/v1/bequora/messages/{id}"), 2);
        srv->routes.add("POST", QStringLiteral("/v1/bequora/stories/{id}/media"), 3);
        srv->routes.add("POST", QStringLiteral("/v1/auth/login"), 4);
        srv->endpoint = std::make_unique<HttpEndpoint>([srv](ReceivedRequest request, ReplyChannel channel) {
            RouteTable<int>::Match match;
            const auto outcome = srv->routes.find(request.method, request.rawPath, &match);
            if (outcome == RouteTable<int>::Outcome::Found) request.params = match.params;
            (void)decodedSegments(request.rawPath);
            touchRequest(request);
            ++srv->answered;
            channel.send(Reply::json(200, QJsonValue(QString::fromUtf8(request.method))));
        });
        srv->port = srv->endpoint->listenOn(QHostAddress::LocalHost);
        if (srv->port == 0) fail("the endpoint cannot listen on loopback");
        return srv;
    }();
    return *s;
}

// The server side's open connections (children of its listening QTcpServer).
qsizetype serverConnections(const Server &s) {
    qsizetype n = 0;
    for (const QTcpSocket *socket : s.endpoint->findChildren<QTcpSocket *>())
        if (socket) ++n;
    return n;
}

void spin(int ms = 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void feedEndpoint(quint8 pieceSeed, const QByteArray &bytes) {
    Server &s = server();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, s.port);
    const QDeadlineTimer connectDeadline(kReleaseTimeoutMs);
    while (client.state() != QAbstractSocket::ConnectedState && !connectDeadline.hasExpired()) spin(1);
    if (client.state() != QAbstractSocket::ConnectedState) fail("cannot connect to the endpoint on loopback");
    // Let the server take the connection before the first byte arrives.
    while (serverConnections(s) == 0 && !connectDeadline.hasExpired()) spin(1);

    // Piece sizes from a tiny generator seeded by the first byte: 1 to 64 bytes, or
    // everything at once when the seed is 0.
    quint32 state = pieceSeed;
    qsizetype at = 0;
    while (at < bytes.size() && client.state() == QAbstractSocket::ConnectedState) {
        state = state * 1103515245u + 12345u;
        const qsizetype piece = pieceSeed == 0 ? bytes.size() : 1 + qsizetype((state >> 16) % 64);
        client.write(bytes.constData() + at, qMin(piece, bytes.size() - at));
        at += piece;
        while (client.bytesToWrite() > 0 && client.state() == QAbstractSocket::ConnectedState) {
            client.flush();
            spin(1);
        }
        spin(); // the server reads this piece before the next is sent
    }
    spin();
    client.readAll();
    client.abort();

    const QDeadlineTimer releaseDeadline(kReleaseTimeoutMs);
    while (serverConnections(s) > 0) {
        if (releaseDeadline.hasExpired()) fail("the endpoint keeps a connection that the client closed");
        spin(1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    parseDirectly(bytes);
    feedEndpoint(data[0], bytes);
    return 0;
}
