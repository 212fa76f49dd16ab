/*
 * Turns the HTTP server's parsed requests into ReceivedRequest values for a dispatcher and gives
 * it a ReplyChannel to answer through, at once or later. The channel's copies share one "used"
 * flag, so a request gets at most one reply whichever copy sends it. Later calls, and calls after
 * the client has gone, do nothing.
 */
#include "http_endpoint.h"

#include <QHttpServerRequest>
#include <QTimer>
#include <QUrl>

namespace standin {

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

} // namespace

ReplyChannel::ReplyChannel(QTcpSocket *socket, bool headRequest, bool closeAfterReply)
    : m_socket(socket), m_head(headRequest), m_closeAfterReply(closeAfterReply) {}

bool ReplyChannel::isOpen() const {
    return !*m_used && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ReplyChannel::send(const Reply &reply) {
    if (!isOpen()) return;
    *m_used = true;
    QByteArray bytes = replyHead(reply);
    if (!m_head) bytes += reply.body;
    m_socket->write(bytes);
    // disconnectFromHost() lets the bytes already queued go out before it closes, whereas abort()
    // in abandon() drops the connection immediately.
    if (m_closeAfterReply) m_socket->disconnectFromHost();
}

void ReplyChannel::sendInPieces(const Reply &reply, int pieces, std::chrono::milliseconds interval) {
    if (!isOpen()) return;
    if (pieces <= 1 || m_head || reply.body.size() < 2) {
        send(reply);
        return;
    }
    *m_used = true;
    pieces = int(qMin<qsizetype>(pieces, reply.body.size()));
    // Rounded up so that no more than `pieces` chunks result: 10 bytes in 4 pieces give a step of
    // 3 and chunks of 3, 3, 3 and 1. There can be fewer: 5 bytes in 4 pieces give 2, 2 and 1.
    const qsizetype step = (reply.body.size() + pieces - 1) / pieces;
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < reply.body.size(); at += step) chunks.append(reply.body.mid(at, step));

    m_socket->write(replyHead(reply) + chunks.first());
    QPointer<QTcpSocket> socket = m_socket;
    const bool closeAfter = m_closeAfterReply;
    for (qsizetype i = 1; i < chunks.size(); ++i) {
        const bool last = i == chunks.size() - 1;
        // All timers start now, so chunk i waits i intervals: at 50 ms the chunks follow at 50,
        // 100 and 150 ms. The socket is the context object, so its deletion cancels them.
        QTimer::singleShot(interval * i, socket.data(), [socket, chunk = chunks[i], last, closeAfter] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
            socket->write(chunk);
            if (last && closeAfter) socket->disconnectFromHost();
        });
    }
}

void ReplyChannel::abandon() {
    if (!isOpen()) return;
    *m_used = true;
    m_socket->abort();
}

HttpEndpoint::HttpEndpoint(Dispatcher dispatcher, QObject *parent)
    : QAbstractHttpServer(parent), m_dispatcher(std::move(dispatcher)) {}

quint16 HttpEndpoint::listenOn(const QHostAddress &address, quint16 port) {
    m_port = listen(address, port);
    return m_port;
}

bool HttpEndpoint::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    ReceivedRequest r;
    r.method = methodName(request.method());
    const QUrl url = request.url();
    // Kept encoded so that an escaped slash stays inside its segment: "a%2Fb" is "a/b" in the
    // decoded path.
    r.rawPath = url.path(QUrl::FullyEncoded);
    r.path = url.path(QUrl::FullyDecoded);
    r.rawQuery = url.query(QUrl::FullyEncoded);
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    const QByteArray contentType = r.header("Content-Type");
    // Only the comparison is lower-cased; the parser gets the header as sent, because a multipart
    // boundary is case-sensitive.
    if (contentType.trimmed().toLower().startsWith("multipart/form-data"))
        r.parts = parseMultipart(contentType, r.body);

    const bool close = r.header("Connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
    // Built before `r` is moved into the dispatcher, as it reads the method.
    ReplyChannel channel(socket, r.method == "HEAD", close);
    if (m_dispatcher) m_dispatcher(std::move(r), channel);
    else channel.send(Reply::detail(404, QStringLiteral("Not Found")));
    // True means the request is taken care of, even if the dispatcher has not replied yet; false
    // would make the base class call missingHandler(), and a held or hanging request would get a
    // 404.
    return true;
}

void HttpEndpoint::missingHandler(const QHttpServerRequest &, QTcpSocket *socket) {
    ReplyChannel(socket, false, false).send(Reply::detail(404, QStringLiteral("Not Found")));
}

} // namespace standin
