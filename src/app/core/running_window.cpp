#include "core/running_window.h"

#include "platform/log/log.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The one form of request a start sends, one line:
//     bequora:show-window:2 product=<bequora|kestrune> token=<activation token, may be empty>
// and the one answer of a run that brought its window forward. Nothing else is read or
// acted on.
constexpr QByteArrayView kRequestHead = "bequora:show-window:2 product=";
constexpr QByteArrayView kTokenField = " token=";
constexpr QByteArrayView kReply = "bequora:window-shown:1\n";

constexpr QByteArrayView wireName(Product product) { return product == Product::kestrune ? "kestrune" : "bequora"; }

// The longest request: the head, the longest product name, the longest token, the end.
constexpr qsizetype kMaxRequest = kRequestHead.size() +
                                  std::max(wireName(Product::bequora).size(), wireName(Product::kestrune).size()) +
                                  kTokenField.size() + WindowRequest::kMaxTokenLength + 1;

QByteArray requestLine(const WindowRequest &request) {
    QByteArray line = kRequestHead.toByteArray();
    line += wireName(request.product);
    line += kTokenField;
    if (WindowRequest::isCarriableToken(request.activationToken)) line += request.activationToken;
    else qCInfo(lcApp, "The desktop's activation token for this start cannot be handed on; it is left out");
    line += '\n';
    return line;
}

// The request `line` (its end included) stands for, when it has exactly the form above.
std::optional<WindowRequest> readRequest(QByteArrayView line) {
    if (!line.startsWith(kRequestHead) || !line.endsWith('\n')) return std::nullopt;
    const QByteArrayView fields = line.sliced(kRequestHead.size()).chopped(1);
    const qsizetype token = fields.indexOf(kTokenField);
    if (token < 0) return std::nullopt;
    WindowRequest request;
    const QByteArrayView name = fields.first(token);
    if (name == wireName(Product::bequora)) request.product = Product::bequora;
    else if (name == wireName(Product::kestrune)) request.product = Product::kestrune;
    else return std::nullopt;
    const QByteArrayView value = fields.sliced(token + kTokenField.size());
    if (!WindowRequest::isCarriableToken(value)) return std::nullopt;
    request.activationToken = value.toByteArray();
    return request;
}

// Whether the peer runs as this process's user (the socket's folder and mode already
// keep others out; this is the check of the peer itself).
bool peerIsThisUser(const QLocalSocket &peer) {
#if defined(Q_OS_LINUX)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(peer.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
#else
    Q_UNUSED(peer);
    return true;
#endif
}

// Has `news` fire as soon as `socket` has news: connected, bytes to read, closed, an
// error. A start waits on it rather than on one of the socket's signals alone, so that a
// peer that refuses or goes away ends the wait at once: only a peer that accepted and
// then says nothing uses up the patience.
void wakeOnNews(QLocalSocket &socket, QTimer &news) {
    news.setSingleShot(true);
    const auto wake = [&news] { news.start(0); };
    QObject::connect(&socket, &QLocalSocket::stateChanged, &news, wake);
    QObject::connect(&socket, &QLocalSocket::readyRead, &news, wake);
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &news, wake);
}

// Until the socket's next news, or `deadline`.
QCoro::Task<void> awaitNews(QTimer &news, const QDeadlineTimer &deadline) {
    news.start(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    co_await qCoro(news).waitForTimeout();
}

} // namespace

QString runningWindowSocketPath(const QString &dataFolder) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || dataFolder.isEmpty()) return {};
    const QByteArray folder = QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8();
    const QByteArray id = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24);
    return QDir(runtime).filePath(QStringLiteral("bequora-window-") + QString::fromLatin1(id));
}

bool WindowRequest::isCarriableToken(QByteArrayView token) {
    return token.size() <= kMaxTokenLength && std::all_of(token.begin(), token.end(), [](char c) {
               return c >= '!' && c <= '~' && c != '"' && c != '\\';
           });
}

QCoro::Task<bool> askRunningWindowToShow(QString dataFolder, WindowRequest request,
                                         std::chrono::milliseconds patience) {
    const QString path = runningWindowSocketPath(dataFolder);
    if (path.isEmpty() || !QFileInfo::exists(path)) co_return false; // nothing listens
    const QDeadlineTimer deadline(patience);
    QLocalSocket socket;
    QTimer news;
    wakeOnNews(socket, news);
    socket.connectToServer(path, QIODevice::ReadWrite);
    while (socket.state() == QLocalSocket::ConnectingState && !deadline.hasExpired())
        co_await awaitNews(news, deadline);
    if (socket.state() == QLocalSocket::UnconnectedState) {
        // A socket left behind by a run that ended without closing (killed, crashed)
        // refuses at once: there is nothing to wait for.
        qCInfo(lcApp, "Nothing listens on the socket of this data (left by a run that ended without closing); "
                      "this start goes on");
        co_return false;
    }
    socket.write(requestLine(request));
    QByteArray reply;
    while (reply.size() < kReply.size()) {
        if (socket.bytesAvailable() == 0) {
            if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState) break;
            co_await awaitNews(news, deadline);
            continue;
        }
        reply += socket.read(kReply.size() - reply.size());
    }
    socket.abort();
    if (reply != kReply) {
        qCInfo(lcApp, "The run of the application that listens on this data did not answer; this start goes on");
        co_return false;
    }
    co_return true;
}

RunningWindowServer::RunningWindowServer(Show show, QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_show(std::move(show)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &RunningWindowServer::serveNewPeers);
}

RunningWindowServer::~RunningWindowServer() { stop(); }

bool RunningWindowServer::listen(const QString &dataFolder) {
    stop();
    const QString path = runningWindowSocketPath(dataFolder);
    if (path.isEmpty()) {
        qCWarning(lcApp, "No runtime folder: a later start cannot bring this window forward");
        return false;
    }
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        qCWarning(lcApp, "A later start cannot bring this window forward: %s", qPrintable(m_server->errorString()));
        return false;
    }
    return true;
}

void RunningWindowServer::stop() {
    if (m_server->isListening()) m_server->close(); // removes the socket
}

bool RunningWindowServer::isListening() const { return m_server->isListening(); }

void RunningWindowServer::serveNewPeers() {
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!peerIsThisUser(*peer)) {
            qCWarning(lcApp, "A peer of another user was refused");
            peer->abort();
            peer->deleteLater();
            continue;
        }
        auto received = std::make_shared<QByteArray>();
        // Cut off when it sends nothing, or not the whole request, in time.
        QTimer::singleShot(kPeerPatience, peer, [peer, received] {
            if (!received->endsWith('\n')) qCWarning(lcApp, "A peer sent no whole request in time; it was cut off");
            peer->abort();
            peer->deleteLater();
        });
        const auto refuse = [peer] {
            qCWarning(lcApp, "A peer sent a request this application does not know; it was cut off");
            peer->abort();
            peer->deleteLater();
        };
        const auto read = [this, peer, received, refuse] {
            if (peer->state() != QLocalSocket::ConnectedState || received->endsWith('\n')) return;
            // Never more than the longest request.
            *received += peer->read(kMaxRequest - received->size());
            const qsizetype head = std::min(received->size(), kRequestHead.size());
            if (QByteArrayView(*received).first(head) != kRequestHead.first(head)) return refuse();
            const qsizetype end = received->indexOf('\n');
            if (end < 0) {
                if (received->size() >= kMaxRequest) refuse();
                return;
            }
            const std::optional<WindowRequest> request =
                end == received->size() - 1 ? readRequest(*received) : std::nullopt;
            if (!request) return refuse();
            qCInfo(lcApp, "A later start asked for this window; it was brought forward");
            if (m_show) m_show(*request);
            peer->write(kReply.data(), kReply.size());
            peer->disconnectFromServer(); // once the answer is written
        };
        connect(peer, &QLocalSocket::readyRead, peer, read);
        read(); // what came with the connection
    }
}
