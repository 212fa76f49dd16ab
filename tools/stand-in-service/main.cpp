// stand-in-service [--port N] [--host 127.0.0.1] [--custodian-key FILE] [--state FILE]
// Runs the in-memory stand-in of the web service until it is stopped. Prints one line
// "listening on http://HOST:PORT" once it accepts requests (port 0 takes a free port).
// With --custodian-key, the custodian's signing key is kept in FILE (made on the first
// run, readable by the user alone) and every later run signs with the same key, so the
// devices that pinned it trust the next run too. With --state, the accounts, the tokens
// issued and the accounts' story data are kept in FILE, and every area's data and the
// uploaded files in files beside it (state_folder.h), and restored on the next run, so
// a device signed in stays signed in and finds what it made; without it they live as
// long as the process.

#include "keys/crypto/bytes.h"
#include "routes/keys_custodian.h"
#include "stand_in_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <cstdio>

namespace {

// The custodian's 32-byte seed from `path` (base64url text), made there first when the
// file does not exist. An empty result: the file cannot be read, written or parsed.
QByteArray custodianSeedIn(const QString &path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray seed = QByteArray::fromBase64(file.readAll().trimmed(),
                                                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return seed.size() == 32 ? seed : QByteArray();
    }
    if (file.exists()) return {};
    const QByteArray seed = tss::randomBytes(32);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {};
    const QByteArray text =
        seed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + QByteArrayLiteral("\n");
    if (file.write(text) != text.size() || !file.flush()) {
        file.remove();
        return {};
    }
    return seed;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("stand-in-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the web service (a test fixture)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on; 0 takes a free one."), QStringLiteral("N"),
                                        QStringLiteral("0"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption keyOption(
        QStringLiteral("custodian-key"),
        QStringLiteral("Keep the custodian's signing key in this file (made when missing), so that every run "
                       "signs with the same key."),
        QStringLiteral("file"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("Keep the accounts, their tokens and their data in this file, and the areas' data and the "
                       "uploaded files beside it (made when missing; a damaged one is put aside), so that the next "
                       "run starts with them."),
        QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(hostOption);
    parser.addOption(keyOption);
    parser.addOption(stateOption);
    parser.process(app);

    if (parser.isSet(keyOption)) {
        const QString keyPath = parser.value(keyOption);
        const QByteArray seed = custodianSeedIn(keyPath);
        if (seed.isEmpty() || !standin::useCustodianSeed(seed)) {
            std::fprintf(stderr, "stand-in-service: cannot read or make the custodian key file \"%s\"\n",
                         qPrintable(keyPath));
            return 2;
        }
    }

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
    // Read once the port is ours (a start that cannot listen leaves the file alone) and
    // before the event loop takes the first request.
    if (parser.isSet(stateOption)) {
        for (const QString &warning : server.keepStateIn(parser.value(stateOption)))
            std::fprintf(stderr, "stand-in-service: %s\n", qPrintable(warning));
    }
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::printf("listening on http://%s:%u\n", qPrintable(host), unsigned(listening));
    std::fflush(stdout);
    return app.exec();
}
