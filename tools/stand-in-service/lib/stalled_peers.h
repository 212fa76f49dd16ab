#pragma once
// Loopback peers that stall a client at a chosen phase, for time-out tests:
//  - SilentSink accepts connections and never reads from them nor answers, so a large
//    request body cannot be sent completely (a send time-out);
//  - ConnectBlackhole is a port whose connection attempts never complete: its accept
//    queue is full and the system drops further connection requests (a connect
//    time-out). POSIX systems only.

#include <QList>
#include <QTcpServer>

namespace standin {

class SilentSink : public QTcpServer {
    Q_OBJECT
public:
    // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
    explicit SilentSink(QObject *parent = nullptr);
    ~SilentSink() override;

    QString origin() const; // "http://127.0.0.1:PORT"
    int connections() const { return int(m_sockets.size()); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QList<qintptr> m_sockets; // held open, never read
};

class ConnectBlackhole {
public:
    // Throws std::runtime_error when the port cannot be set up.
    ConnectBlackhole();
    ~ConnectBlackhole();
    ConnectBlackhole(const ConnectBlackhole &) = delete;
    ConnectBlackhole &operator=(const ConnectBlackhole &) = delete;

    quint16 port() const { return m_port; }
    QString origin() const; // "http://127.0.0.1:PORT"

private:
    int m_listener = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
};

} // namespace standin
