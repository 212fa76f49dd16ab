#include "launcher_run.h"

#include "core/local_storage.h"
#include "platform/securestore/file_secure_store.h"
#include "platform/securestore/secure_store.h"
#include "platform/service_slot.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>

namespace launcherrun {

// Cuts the error output down to the first "ERROR: " or, without one, the first "runtime error",
// and at most 4000 bytes from there. With neither mark the search gives -1, which is raised to 0,
// so the output is shown from its start.
QByteArray Run::finding() const {
    qsizetype at = errors.indexOf("ERROR: ");
    if (at < 0) at = errors.indexOf("runtime error");
    return errors.mid(std::max<qsizetype>(0, at), 4000);
}

QProcessEnvironment launcherEnvironment(const QString &home, QProcessEnvironment base) {
    QProcessEnvironment env = std::move(base);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(BEQUORA_PROBE));
    // Taken out so that the launcher does not inherit them from the environment the tests run in.
    env.remove(QStringLiteral("BEQUORA_TEST"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The probe is preloaded before the sanitizer's runtime, which the sanitizer would
    // otherwise refuse.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    const QDir dir(home);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral(".local/state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    // The XDG rules want the runtime folder to be open to its owner alone, so it is made here with
    // just those permissions.
    QDir().mkpath(dir.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return env;
}

// Returns a Run in any case: untouched when the process did not start, with ended false when it
// had to be killed, and with closeToEndMs set only when it ended by itself after a close request.
Run runLauncher(const QProcessEnvironment &env, const QStringList &args, int limitMs,
                const std::function<void(QProcess &)> &meanwhile) {
    Run run;
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    QByteArray out;
    QElapsedTimer sinceClose;
    QObject::connect(&launcher, &QProcess::readyReadStandardOutput, &launcher, [&] {
        out += launcher.readAllStandardOutput();
        // Searches everything read so far, since the message may arrive split over two reads. The
        // clock starts once only, so later output cannot set it back.
        if (!sinceClose.isValid() && out.contains("close: requested")) sinceClose.start();
    });
    launcher.start(QStringLiteral(BEQUORA_LAUNCHER), args);
    if (!launcher.waitForStarted(10000)) return run;
    // Given up on once the close request is well past the time an end takes.
    const bool settled = QTest::qWaitFor(
        [&] {
            // Called at every poll while the process runs, so a caller that wants to act once has
            // to remember that it did.
            if (meanwhile && launcher.state() == QProcess::Running) meanwhile(launcher);
            return launcher.state() == QProcess::NotRunning ||
                   (sinceClose.isValid() && sinceClose.elapsed() > 2 * kEndWithinMs);
        },
        limitMs);
    // The wait also succeeds when the launcher is given up on after the close, so its result does
    // not tell whether the process ended; the state does.
    Q_UNUSED(settled);
    run.ended = launcher.state() == QProcess::NotRunning;
    if (!run.ended) {
        launcher.kill();
        launcher.waitForFinished(5000);
    } else if (sinceClose.isValid()) {
        run.closeToEndMs = sinceClose.elapsed();
    }
    // Fetches what arrived after the last readyRead was handled.
    out += launcher.readAllStandardOutput();
    run.errors = launcher.readAllStandardError();
    run.lines = QString::fromLocal8Bit(out).split(u'\n', Qt::SkipEmptyParts);
    // -1 stands for a crash as well as for a launcher that was killed here, so 0 can only be a
    // regular end.
    run.exitCode = run.ended && launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -1;
    return run;
}

// Waits up to 10 s for the start and keeps the outcome in m_started. Output is gathered only while
// the caller lets events be handled.
RunningLauncher::RunningLauncher(const QProcessEnvironment &env, const QStringList &args) {
    process.setProcessEnvironment(env);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [this] { out += process.readAllStandardOutput(); });
    process.start(QStringLiteral(BEQUORA_LAUNCHER), args);
    m_started = process.waitForStarted(10000);
}

RunningLauncher::~RunningLauncher() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
}

// Peeking leaves the bytes in place for a later read, at most 1 MiB of them here. The read channel
// stays on standard error afterwards.
QByteArray errorsSoFar(QProcess &launcher) {
    launcher.setReadChannel(QProcess::StandardError);
    return launcher.peek(1 << 20);
}

// Replaces the whole file, so the callers here run it before signIn, whose store works in the same
// folder. True only when every byte was accepted.
bool writeSecrets(const QString &home, const QJsonObject &values) {
    const QString folder = QDir(home).filePath(QStringLiteral(".local/share/bequora/secure"));
    if (!QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile file(QDir(folder).filePath(QStringLiteral("secrets.json")));
    const QByteArray json = QJsonDocument(values).toJson();
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

void signIn(const QString &home, const QString &userId, const QString &token) {
    auto store =
        std::make_shared<platform::FileSecureStore>(QDir(home).filePath(QStringLiteral(".local/share/bequora/secure")));
    // Puts the file store in place for this function only, so the sign-in lands in the given home
    // and not in whatever store the test process uses otherwise.
    platform::ScopedService<platform::SecureStore> scoped(store);
    testsupport::runTask(LocalStorage::init(QDir(home).filePath(QStringLiteral("Documents"))));
    testsupport::runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true},
                                                            {"userId", userId},
                                                            {"userName", "Ann"},
                                                            {"email", "ann@example.com"},
                                                            {"kestruneCode", "KST-1234"},
                                                            {"token", token}}));
    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
    LocalStorage::resetForTests(); // closes the boxes: the launcher opens them next
}

std::optional<QProcessEnvironment> signedInEnvironment(const QString &home, const QString &close,
                                                       QProcessEnvironment base) {
    if (!QDir().mkpath(home) || !writeSecrets(home, QJsonObject{{"beta_prompt_seen", "true"}})) return std::nullopt;
    signIn(home);
    QProcessEnvironment env = launcherEnvironment(home, std::move(base));
    // Has the launcher use the same file store that signIn has just filled.
    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), close);
    return env;
}

// The initialisers build on each other: the certificate is made for the host, and the service
// starts with that certificate. The members must therefore stay declared in this order.
HttpsService::HttpsService(const QString &folder)
    : host(QUrl(QStringLiteral(BEQUORA_API_BASE_URL)).host()), identity(makeTlsIdentity(host)),
      fake(standin::FakeService::Fallback::StandIn, identity.server),
      caFile(QDir(folder).filePath(QStringLiteral("service-ca.pem"))) {
    QFile ca(caFile);
    if (!ca.open(QIODevice::WriteOnly) || ca.write(identity.certificatePem) != identity.certificatePem.size())
        qFatal("cannot write the service's certificate");
}

// Tells the preloaded probe which host to redirect, to which local port, and which certificate
// file vouches for it.
void HttpsService::route(QProcessEnvironment &env) const {
    env.insert(QStringLiteral("BEQUORA_PROBE_API_HOST"), host);
    env.insert(QStringLiteral("BEQUORA_PROBE_API_PORT"), QString::number(fake.port()));
    env.insert(QStringLiteral("BEQUORA_PROBE_API_CA"), caFile);
}

// Closes the launcher while its POST of a memory is still unanswered. With taken the service does
// store the memory and holds back only the answer; otherwise the request just hangs.
Run runClosingWhileTheServiceHangs(const QString &home, HttpsService &service, bool taken, QProcessEnvironment &env,
                                   const std::function<void(QProcess &)> &close) {
    standin::FakeService &fake = service.fake;
    const standin::Account &ann = fake.standIn().createAccount(QStringLiteral("Ann"), QStringLiteral("ann@example.com"),
                                                               QStringLiteral("pw-12345678"));
    const QString userId = ann.userId;
    const QString memories = QStringLiteral("/v1/memories/");
    if (taken)
        fake.respond("POST", memories,
                     [&fake](const standin::ReceivedRequest &request) {
                         // The request comes in as const, so a copy is handed on to be handled.
                         standin::ReceivedRequest taking = request;
                         return fake.standIn().handle(taking);
                     },
                     {.held = true}); // written once released: never
    else fake.hang("POST", memories);
    if (!writeSecrets(home, QJsonObject{{"beta_prompt_seen", "true"}})) return {};
    signIn(home, userId, fake.standIn().issueToken(userId));

    env.insert(QStringLiteral("BEQUORA_SECURE_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("BEQUORA_PROBE_CLOSE"), QStringLiteral("memory"));
    service.route(env);
    bool told = false;
    return runLauncher(env, {QStringLiteral("--product"), QStringLiteral("kestrune")}, 120000, [&](QProcess &launcher) {
        // Waits for the first POST to arrive, so the close always falls into an open request, and
        // then acts a single time although this runs at every poll.
        if (told || fake.count("POST", memories) == 0) return;
        told = true;
        if (close) close(launcher);
        else launcher.write("close\n");
    });
}

} // namespace launcherrun
