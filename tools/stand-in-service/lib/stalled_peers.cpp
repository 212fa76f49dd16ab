#include "stalled_peers.h"

#include <QHostAddress>

#include <stdexcept>

#if defined(Q_OS_UNIX)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace standin {

SilentSink::SilentSink(QObject *parent) : QTcpServer(parent) {
    if (!listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("SilentSink: cannot listen on a loopback port");
}

SilentSink::~SilentSink() {
#if defined(Q_OS_UNIX)
    for (qintptr fd : m_sockets) ::close(int(fd));
#endif
}

QString SilentSink::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

void SilentSink::incomingConnection(qintptr socketDescriptor) {
    // Kept as a bare descriptor: a QTcpSocket would read the data into its own buffer.
    m_sockets.append(socketDescriptor);
}

#if defined(Q_OS_UNIX)

ConnectBlackhole::ConnectBlackhole() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("ConnectBlackhole: socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // A backlog of 0 lets one connection wait in the accept queue; it is never accepted.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(m_listener);
        throw std::runtime_error("ConnectBlackhole: cannot listen on a loopback port");
    }
    m_port = ntohs(address.sin_port);

    // Fill the accept queue: the first connection completes and waits there; later
    // connection requests are dropped by the system.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool filled = false;
    if (filler >= 0) {
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        pollfd p{filler, POLLOUT, 0};
        filled = ::poll(&p, 1, 5000) == 1 && !(p.revents & (POLLERR | POLLHUP));
        m_fillers.append(filler);
    }
    if (!filled) {
        for (int fd : m_fillers) ::close(fd);
        ::close(m_listener);
        throw std::runtime_error("ConnectBlackhole: cannot fill the accept queue");
    }
}

ConnectBlackhole::~ConnectBlackhole() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listener >= 0) ::close(m_listener);
}

#else

ConnectBlackhole::ConnectBlackhole() { throw std::runtime_error("ConnectBlackhole: not available on this system"); }

ConnectBlackhole::~ConnectBlackhole() = default;

#endif

QString ConnectBlackhole::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

} // namespace standin
