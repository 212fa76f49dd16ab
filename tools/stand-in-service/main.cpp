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
//
// One program at a time serves a state: with --state it first takes the state's lock
// (state_lock.h), before it touches the key file, the port or the state. A program
// started on a state that another one serves ends at once with status 3, saying so on
// stderr, and has written nothing. Once it listens, the holder also writes its
// "listening on" line into the lock file, where a later run finds the service already
// serving that state. Other statuses: 2 for a bad option or key file or a lock file
// that cannot be used (a symbolic link or a hard link among them: it is not used, and
// nothing is written), 1 when it cannot listen or for an option the parser does not
// know.
//
// Asked to stop by SIGTERM (as scripts/run stops it), SIGINT or SIGHUP
// (platform/end_signals.h), it takes no more requests and writes once more what it
// could not write while it ran (its folder moved away, the disk full: "state: the state
// is not kept: ..." said so), with the state's lock still held, then ends: status 0
// when all of the state is kept, saying nothing more ("state: the state files of ...
// are written again" when that last write is what kept it). Status 4 when even that
// write fails: one line on stderr for each file not written, naming it and why; what
// this run changed there is lost. A signal ignored when it started (a shell's
// background job ignores SIGINT) stays ignored.

#include "keys/crypto/bytes.h"
#include "platform/end_signals.h"
#include "routes/keys_custodian.h"
#include "stand_in_service.h"
#include "state_lock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// The status of a start refused because another program serves the state.
constexpr int kStateServedByAnother = 3;
// The status of a stop with part of the state not written.
constexpr int kStateNotKeptAtStop = 4;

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
    // Taken first and kept to the process's end: a stop signal that comes while the state
    // is read, or during the last write, waits in its pipe instead of ending the program
    // with what it has not written.
    static platform::EndSignals stopSignals({SIGTERM, SIGINT, SIGHUP});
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

    // Before anything else: a second service over the same files would lose what one of
    // them wrote. Held until the process ends.
    std::unique_ptr<standin::StateLock> stateLock;
    if (parser.isSet(stateOption)) {
        const QString statePath = parser.value(stateOption);
        standin::StateLock::Refusal refusal{};
        QString error;
        stateLock = standin::StateLock::take(statePath, &refusal, &error);
        if (!stateLock && refusal == standin::StateLock::Refusal::HeldByAnother) {
            std::fprintf(stderr,
                         "stand-in-service: another stand-in serves the state in \"%s\" (%s); nothing was started "
                         "or changed\n",
                         qPrintable(QFileInfo(statePath).absolutePath()), qPrintable(error));
            return kStateServedByAnother;
        }
        if (!stateLock) {
            std::fprintf(stderr, "stand-in-service: %s\n", qPrintable(error));
            return 2;
        }
    }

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
    // A stop signal ends the event loop, and the last write below runs; one that came
    // while the state was read ends it as soon as the loop runs.
    stopSignals.listen(&app, [](int) { QCoreApplication::quit(); });
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    const QString url = QStringLiteral("http://%1:%2").arg(host).arg(listening);
    if (stateLock) {
        QString error;
        if (!stateLock->announce(url, &error))
            std::fprintf(stderr, "stand-in-service: a later run will not find this service: %s\n", qPrintable(error));
    }
    std::printf("listening on %s\n", qPrintable(url));
    std::fflush(stdout);
    const int status = app.exec();
    // Stopped: the state's lock and the stop signals' handlers are still in place (a
    // second signal does not cut this write short); once it is done, they are ignored.
    const QStringList notKept = server.keepState();
    for (const QString &error : notKept)
        std::fprintf(stderr, "stand-in-service: stopped without keeping what this run changed: %s\n",
                     qPrintable(error));
    stopSignals.ignoreFromNowOn();
    return notKept.isEmpty() ? status : kStateNotKeptAtStop;
}
