// stand-in-service [--port N] [--host 127.0.0.1]
// Runs the in-memory stand-in of the web service until it is stopped. Prints one line
// "listening on http://HOST:PORT" once it accepts requests (port 0 takes a free port).

#include "stand_in_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("stand-in-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local in-memory stand-in of the web service (a test fixture)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on; 0 takes a free one."), QStringLiteral("N"),
                                        QStringLiteral("0"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    parser.addOption(portOption);
    parser.addOption(hostOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "stand-in-service: invalid port \"%s\"\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    QHostAddress address;
    const QString hostText = parser.value(hostOption);
    if (hostText.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address.setAddress(hostText)) {
        std::fprintf(stderr, "stand-in-service: invalid host address \"%s\"\n", qPrintable(hostText));
        return 2;
    }

    standin::StandInServer server;
    const quint16 listening = server.listen(address, quint16(port));
    if (listening == 0) {
        std::fprintf(stderr, "stand-in-service: cannot listen on %s:%u\n", qPrintable(address.toString()), port);
        return 1;
    }
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::printf("listening on http://%s:%u\n", qPrintable(host), unsigned(listening));
    std::fflush(stdout);
    return app.exec();
}
