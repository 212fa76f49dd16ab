#pragma once
// Running the built launcher as scripts/run starts it, in a home of its own, with the
// probe preloaded (module_probe.cpp), for the launcher's test and the start-up
// benchmark (bench/startup): its environment, one run to its end with what it said,
// a signed-in person's store and secure store written before it starts, and the web
// service as the launcher was built to reach it, played over https by a fake service
// of the calling process.
//
// The calling process turns its event loop while a run lasts (the fake service answers
// on it). Nothing here reads or writes the calling process's own home.

#include "fake_service.h"
#include "tls_identity.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace launcherrun {

// How long the launcher may take from the close request to its end. Only a launcher
// that waits for something that never comes takes longer (under the sanitizers on a
// loaded two-core machine, an end takes a few seconds at most).
constexpr int kEndWithinMs = 15000;

// One run of the launcher, as it ended.
struct Run {
    int exitCode = -1; // -1: crashed or killed
    bool ended = false;
    QStringList lines;
    QByteArray errors;
    qint64 closeToEndMs = -1; // from the probe's "close: requested" to the end

    // The first sanitizer finding or runtime error on standard error, else all of it.
    QByteArray finding() const;
};

// A home of the launcher's own in `home`: HOME and every XDG folder, over `base`, with
// the probe preloaded.
QProcessEnvironment launcherEnvironment(const QString &home,
                                        QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// Runs the launcher to its end (or kills it after `limitMs`, or once its close request
// is well past the time an end takes), keeping the event loop turning meanwhile, so
// that a service in this process answers it; `meanwhile` is called at every turn with
// the launcher (to write to its standard input).
Run runLauncher(const QProcessEnvironment &env, const QStringList &args = {}, int limitMs = 120000,
                const std::function<void(QProcess &)> &meanwhile = {});

// A launcher left running while the caller goes on (e.g. to start a second one): what
// it has said on standard output so far (gathered as the event loop turns); killed when
// this goes, should it still run.
class RunningLauncher {
public:
    RunningLauncher(const QProcessEnvironment &env, const QStringList &args = {});
    ~RunningLauncher();
    // False when it could not start.
    bool started() const { return m_started; }

    QProcess process;
    QByteArray out;

private:
    bool m_started = false;
};

// What `launcher` has said on standard error so far, read without being taken (its
// read channel is standard error from then on; standard output is read by name).
QByteArray errorsSoFar(QProcess &launcher);

// Writes the secure store's file as the launcher's file backend reads it; false when
// it cannot.
bool writeSecrets(const QString &home, const QJsonObject &values);

// Signs a person in on the launcher's store: the auth box in its documents folder, its
// key in its secure store; past the memories product's first-run walkthrough. Throws
// when the store cannot be written.
void signIn(const QString &home, const QString &userId = QStringLiteral("u-1"),
            const QString &token = QStringLiteral("token-1"));

// A signed-in person's home in `home` (made here, signed in with signIn, the study's
// first-run screen seen, the file secure store) and the launcher's environment there over
// `base`, its probe closing the window in its `close` mode; none when the home could not
// be written.
std::optional<QProcessEnvironment>
signedInEnvironment(const QString &home, const QString &close,
                    QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// The web service as the built launcher knows it (the host it was built for, over
// https), played by a fake service of this process that the probe routes it to. Its
// certificate is written into `folder`.
struct HttpsService {
    explicit HttpsService(const QString &folder);
    // The launcher's way to it.
    void route(QProcessEnvironment &env) const;

    QString host;
    TlsIdentity identity;
    standin::FakeService fake;
    QString caFile;
};

// A signed-in person of the memories product in `home` saves a memory ("Kept at the
// close") while `service` never answers it (having taken it, or not), and the window is
// closed once the service has the request: by the probe, as a window manager closes it,
// or by `close` when given (called once, e.g. to send the launcher a signal). `env` (the
// launcher's environment, from launcherEnvironment(home)) is given the routes to the
// service; a next start can use it.
Run runClosingWhileTheServiceHangs(const QString &home, HttpsService &service, bool taken, QProcessEnvironment &env,
                                   const std::function<void(QProcess &)> &close = {});

} // namespace launcherrun
