#pragma once
// The HTTP/1.1 listener of the stand-in service: QtHttpServer reads and parses each
// request, and the dispatcher decides when (and whether) to answer it through a
// ReplyChannel. Replies are written by us rather than through QHttpServerResponder,
// which in Qt 6.4 keeps references to the request and socket that a delayed reply could
// outlive, and which only knows a fixed list of status codes.

#include "http_message.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <memory>

namespace standin {

// The way back to the client of one request. Copyable; every copy refers to the same
// pending reply. Writing does nothing once the client has gone or a reply was sent.
class ReplyChannel {
public:
    ReplyChannel() = default;
    ReplyChannel(QTcpSocket *socket, bool headRequest, bool closeAfterReply);

    // True while the client is connected and nothing was sent yet.
    bool isOpen() const;
    void send(const Reply &reply);
    // Sends the head at once and the body in `pieces` parts, `interval` apart.
    void sendInPieces(const Reply &reply, int pieces, std::chrono::milliseconds interval);
    // Drops the connection without an answer.
    void abandon();

private:
    QPointer<QTcpSocket> m_socket;
    bool m_head = false;
    bool m_closeAfterReply = false;
    std::shared_ptr<bool> m_used = std::make_shared<bool>(false);
};

class HttpEndpoint : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Dispatcher = std::function<void(ReceivedRequest request, ReplyChannel channel)>;

    explicit HttpEndpoint(Dispatcher dispatcher, QObject *parent = nullptr);

    // Starts listening; `port` 0 takes a free one. Returns the port, or 0 on failure.
    quint16 listenOn(const QHostAddress &address, quint16 port = 0);
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Dispatcher m_dispatcher;
    quint16 m_port = 0;
};

} // namespace standin
