// Preloaded into the built launcher (LD_PRELOAD) by the launcher's test: once the
// launcher's event loop runs, with the application file started in its window as a
// person's start leaves it, it loads every module that ships beside the launcher the
// way the application's loader finds them (by file name, in the launcher's folder),
// with every symbol resolved at once, calls each entry point and checks its table's
// version. Then, when asked, it records a short clip through the media module's
// recorder and plays it back through the module's player. It reports on standard
// output, one line a step, and ends the launcher: exit code 0 when every step passed.
//
//   BEQUORA_PROBE_RECORD_TO   a file to record to and play back (no recording when unset)
//   BEQUORA_PROBE_FOCUS       when set, reports where the keyboard is once the window
//                             shows (waiting up to 10 s for a focused control)
//
// Lines: "module <file>: loaded" or "module <file>: FAILED <reason>", "record: <bytes>
// bytes" or "record: FAILED <reason>", "play: <milliseconds> ms" or "play: FAILED
// <reason>", "focus: <class>#<object name> in the active window" or "focus: none", and
// last "probe: done <failures>".
//
// With BEQUORA_PROBE_CLOSE set, it does none of that: it closes the launcher's window
// the way a window manager's close request reaches it, once the application is up, and
// leaves the ending to the launcher. "tracker" waits first for the study's tracker (an
// enrolled tester's run); "seal" (a signed-in start of the memories product) first opens
// the Capsules tab's wizard, titles the capsule "Sealed at the close", goes to its last
// step and presses "Seal Capsule", and closes the window right after, as a person who
// seals and closes at once; any other value waits only for the window. Lines: "seal:
// pressed" or "seal: FAILED <reason>", "close: requested" or "close: FAILED <reason>".
//
// "typed" (a signed-in run) first writes into the journal's field, as a person typing
// there, then asks the window to close: the application asks before the typing is
// lost; the probe answers "Keep editing", checks that the window is still open a moment
// later, asks again and answers "Discard". Lines: "close: asked", "close: kept",
// "close: requested" (the last close, which the launcher ends on), or "close: FAILED
// <reason>".
//
// "answer" (a signed-in run) writes into the journal's field as "typed" does and says
// "typing: done"; then, until the test's word "discard", it says "window: close" for each
// close that reaches the launcher's window (as a close the launcher asks for does, held or
// not) and "close: asked" as the question before the typing is lost shows. At the test's
// word "keep with the mouse" it presses "Keep editing" with the mouse, at "keep with
// Escape" it presses Escape (which dismisses the question), each as the window system
// delivers a person's press, and says "close: kept" once the question is gone with the
// window and the typing still there; at "discard" it says "close: requested" and presses
// "Discard" (two minutes at most between words). Lines: "typing: done", "window: close",
// "close: asked", "close: kept", "close: requested", or "close: FAILED <reason>".
//
// "memory" (a signed-in start of the memories product) opens New Memory, types "Kept at
// the close" and presses "Save", then waits for a line "close" on its standard input (the
// test sends it once the service has the request) and closes the window. Lines:
// "memory: saving", then "close: requested". "memories" waits until the feed has loaded,
// says what it lists, one line "memories: <n>" and a line "memory: <title> | <subtitle>"
// for each, then closes the window. "failure" waits up to a minute for the window that says why
// the start failed, says "failure: <its text>" and presses its "Close"; the launcher then
// ends with its failure status.
//
// "raise" makes another window of its own the active one and minimises the launcher's
// window, says "window: minimised", and waits up to a minute for a later start to bring
// the launcher's window forward: shown, no longer minimised and the active window again;
// then it says "window: brought forward" and what snack bar the window shows within 2 s
// ("snack bar: <text>" or "snack bar: none"), takes its own window away, and closes the
// launcher's window on the test's word "close" (standard input). Lines: "window:
// minimised", "window: brought forward" or "window: FAILED <reason>", "snack bar: ...",
// "close: requested".
//
// "keyboard" says where the keyboard is as it comes and goes, "keyboard: in the window"
// (the launcher's window has it) or "keyboard: elsewhere", and closes the window on the
// test's word "close". Lines: "keyboard: ...", "close: requested".
//
// BEQUORA_PROBE_HOLD_END set holds the launcher's end, once its event loop quits, with
// everything it holds (its store among it), until a line comes on its standard input (a
// minute at most): as a run whose last writes take a while, for as long as the test needs.
//
// BEQUORA_PROBE_HOLD_LISTEN set holds the launcher once its start has taken the store and
// right before its window listens for later starts (as its socket is put in place), until
// a line comes on its standard input (a minute at most): as a run that took the store a
// moment before another start, for as long as the test needs. It says "listen: held" as
// it begins to hold.
//
// The web service: BEQUORA_PROBE_API_HOST names the service's host as the application
// was built for it, BEQUORA_PROBE_API_PORT a loopback port and BEQUORA_PROBE_API_CA a PEM
// certificate. The probe then resolves that host to 127.0.0.1, turns a connection to
// 127.0.0.1:443 into one to that port, and has the launcher trust that certificate, so
// that the built launcher, unchanged, speaks https to the test's service.
//
// It is the launcher's alone: as it loads it takes itself out of the environment, so
// that the programs the launcher starts (GStreamer's plugin scanner) run as they are,
// without the probe and the libraries and sanitizer runtime it would bring into them.

#include "beta_sdk/motion_module.h"
#include "platform/device/geo_module.h"
#include "platform/media/audio_recorder.h"
#include "platform/media/media_module.h"
#include "platform/securestore/secret_service_module.h"
#include "platform/ui/chart_module.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// What the platform's window system hands a window (Qt Gui's own entry points for a key
// or mouse event, delivered at once), as Qt Test uses them.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow *w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString &text = QString(), bool autorep = false, ushort count = 1);
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

// The service's host, and the loopback port that stands for it (see the top).
struct ServiceRoute {
    QByteArray host;
    int port = 0;
};
ServiceRoute g_route;

// The test sets LD_PRELOAD to this file only.
__attribute__((constructor)) void leaveTheLaunchersChildrenAlone() {
    unsetenv("LD_PRELOAD");
    g_route.host = qgetenv("BEQUORA_PROBE_API_HOST");
    g_route.port = qEnvironmentVariableIntValue("BEQUORA_PROBE_API_PORT");
}

} // namespace

// The system's own, for every name but the service's, which is the loopback here.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && !g_route.host.isEmpty() && qstricmp(node, g_route.host.constData()) == 0)
        return real("127.0.0.1", service, hints, res);
    return real(node, service, hints, res);
}

// A connection to the loopback's https port goes to the test's service.
extern "C" int connect(int fd, const struct sockaddr *address, socklen_t length) {
    using Real = int (*)(int, const struct sockaddr *, socklen_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    if (g_route.port > 0 && address && address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in to;
        std::memcpy(&to, address, sizeof to);
        if (to.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(to.sin_port) == 443) {
            to.sin_port = htons(quint16(g_route.port));
            return real(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
    }
    return real(fd, address, length);
}

namespace {

struct Shipped {
    const char *fileName;
    const char *symbol;
    int abi;
};

// Every module the build ships (BEQUORA_SHIPPED_MODULE_FILES, from the build) must be
// one of these, so that a new module cannot ship unprobed.
const Shipped kKnown[] = {
    {BEQUORA_PROBE_MEDIA_FILE, platform::media::kMediaModuleSymbol, platform::media::kMediaModuleAbi},
    {BEQUORA_PROBE_GEO_FILE, platform::device::kGeoModuleSymbol, platform::device::kGeoModuleAbi},
    {BEQUORA_PROBE_SECRETS_FILE, platform::kSecretServiceModuleSymbol, platform::kSecretServiceModuleAbi},
    {BEQUORA_PROBE_CHARTS_FILE, platform::ui::kChartModuleSymbol, platform::ui::kChartModuleAbi},
    {BEQUORA_PROBE_MOTION_FILE, kMotionModuleSymbol, kMotionModuleAbi},
};

int g_failures = 0;

void say(const QString &line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

void fail(const QString &line) {
    ++g_failures;
    say(line);
}

// Loads one module with every symbol bound now: a symbol that nothing provides fails
// the load here instead of ending the process at its first call. Gives its table.
const void *load(const Shipped &module) {
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(module.fileName));
    const QString name = QString::fromUtf8(module.fileName);
    if (!QFileInfo::exists(path)) {
        fail(QStringLiteral("module %1: FAILED not beside the launcher (%2)").arg(name, path));
        return nullptr;
    }
    // Kept, and reachable, for the life of the process, as the application's loader keeps
    // what it loaded.
    static auto *kept = new QList<QLibrary *>;
    auto *library = new QLibrary(path);
    kept->append(library);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    if (!library->load()) {
        fail(QStringLiteral("module %1: FAILED %2").arg(name, library->errorString()));
        return nullptr;
    }
    const QFunctionPointer entry = library->resolve(module.symbol);
    if (!entry) {
        fail(QStringLiteral("module %1: FAILED no entry point %2").arg(name, QString::fromUtf8(module.symbol)));
        return nullptr;
    }
    // Every table begins with its version.
    const auto *table = reinterpret_cast<const int *(*)()>(entry)();
    if (!table || *table != module.abi) {
        fail(QStringLiteral("module %1: FAILED table of another version").arg(name));
        return nullptr;
    }
    say(QStringLiteral("module %1: loaded").arg(name));
    return table;
}

// Reports the player's progress to the probe.
class PlayListener final : public platform::media::PlayerEngine::Listener {
public:
    void positionChanged(qint64 positionMs) override { position = qMax(position, positionMs); }
    void durationChanged(qint64) override {}
    void playingChanged(bool now) override { playing = playing || now; }
    void videoSizeChanged() override {}
    void failed(const QString &message) override { error = message; }

    qint64 position = 0;
    bool playing = false;
    QString error;
};

QCoro::Task<void> waitMs(int ms) { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); }

QCoro::Task<void> recordAndPlay(const platform::media::MediaModule *media, QString file) {
    try {
        const std::unique_ptr<platform::media::AudioRecorder> recorder = media->makeRecorder();
        co_await recorder->start(file, platform::media::AudioEncoderSettings{});
        co_await waitMs(1500);
        const std::optional<QString> written = co_await recorder->stop();
        const qint64 bytes = written ? QFileInfo(*written).size() : 0;
        if (bytes <= 0) {
            fail(QStringLiteral("record: FAILED no file written"));
            co_return;
        }
        say(QStringLiteral("record: %1 bytes").arg(bytes));
    } catch (const std::exception &e) {
        fail(QStringLiteral("record: FAILED %1").arg(QString::fromUtf8(e.what())));
        co_return;
    }

    PlayListener listener;
    const std::unique_ptr<platform::media::PlayerEngine> player = media->makePlayerEngine();
    player->setListener(&listener);
    player->setSource(QUrl::fromLocalFile(file));
    player->play();
    QElapsedTimer clock;
    clock.start();
    while (listener.position < 200 && listener.error.isEmpty() && clock.elapsed() < 20000) co_await waitMs(50);
    player->stop();
    if (listener.position >= 200) say(QStringLiteral("play: %1 ms").arg(listener.position));
    else
        fail(QStringLiteral("play: FAILED %1")
                 .arg(listener.error.isEmpty() ? QStringLiteral("no progress") : listener.error));
}

// Where the keyboard is: the focused control of the active window, once there is one.
QCoro::Task<void> reportFocus() {
    QElapsedTimer clock;
    clock.start();
    while (!QGuiApplication::focusObject() && clock.elapsed() < 10000) co_await waitMs(100);
    const QObject *focus = QGuiApplication::focusObject();
    if (!focus || !QGuiApplication::focusWindow()) {
        say(QStringLiteral("focus: none"));
        co_return;
    }
    say(QStringLiteral("focus: %1#%2 in the active window")
            .arg(QString::fromLatin1(focus->metaObject()->className()), focus->objectName()));
}

QCoro::Task<void> probe() {
    const QStringList shipped = QStringLiteral(BEQUORA_SHIPPED_MODULE_FILES).split(u';', Qt::SkipEmptyParts);
    const platform::media::MediaModule *media = nullptr;
    for (const QString &file : shipped) {
        const Shipped *known = nullptr;
        for (const Shipped &k : kKnown)
            if (file == QString::fromUtf8(k.fileName)) known = &k;
        if (!known) {
            fail(QStringLiteral("module %1: FAILED unknown to the probe").arg(file));
            continue;
        }
        const void *table = load(*known);
        if (table && known->symbol == platform::media::kMediaModuleSymbol)
            media = static_cast<const platform::media::MediaModule *>(table);
    }
    const QString recordTo = qEnvironmentVariable("BEQUORA_PROBE_RECORD_TO");
    if (!recordTo.isEmpty()) {
        if (media) co_await recordAndPlay(media, recordTo);
        else fail(QStringLiteral("record: FAILED no media module"));
    }
    if (qEnvironmentVariableIsSet("BEQUORA_PROBE_FOCUS")) co_await reportFocus();
    say(QStringLiteral("probe: done %1").arg(g_failures));
    QCoreApplication::exit(g_failures ? 3 : 0);
}

// The launcher's window once it is on screen, or null.
QWindow *shownWindow() {
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && !w->parent()) return w;
    return nullptr;
}

bool trackerRuns() {
    for (const QObject *child : qApp->children())
        if (qstrcmp(child->metaObject()->className(), "EngagementTracker") == 0) return true;
    return false;
}

// The visible widget of `type` named `name` in the application's windows, or null.
template <typename W>
W *shown(const char *name) {
    for (QWidget *top : QApplication::topLevelWidgets())
        for (W *w : top->findChildren<W *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
    return nullptr;
}

// Waits up to 20 s for the visible widget of `type` named `name`.
template <typename W>
QCoro::Task<W *> waitFor(const char *name) {
    QElapsedTimer clock;
    clock.start();
    while (!shown<W>(name) && clock.elapsed() < 20000) co_await waitMs(50);
    co_return shown<W>(name);
}

// The Capsules tab's wizard, to its last step, and "Seal Capsule" pressed; false (said)
// when a step is missing.
QCoro::Task<bool> pressSealCapsule() {
    const auto failed = [](const QString &why) {
        fail(QStringLiteral("seal: FAILED ") + why);
        return false;
    };
    QAbstractButton *tab = nullptr;
    if (QWidget *bar = co_await waitFor<QWidget>("navigationBar"))
        for (QAbstractButton *b : bar->findChildren<QAbstractButton *>())
            if (b->text() == QLatin1String("Capsules")) tab = b;
    if (!tab) co_return failed(QStringLiteral("no Capsules tab"));
    tab->click();
    QAbstractButton *create = co_await waitFor<QAbstractButton>("newCapsule");
    if (!create) co_return failed(QStringLiteral("no button for a new capsule"));
    create->click();
    QWidget *titleField = co_await waitFor<QWidget>("capsuleTitle");
    QLineEdit *title = titleField ? titleField->findChild<QLineEdit *>() : nullptr;
    if (!title) co_return failed(QStringLiteral("no wizard"));
    title->setText(QStringLiteral("Sealed at the close"));
    for (int step = 0; step < 3; ++step) {
        QAbstractButton *next = co_await waitFor<QAbstractButton>("continue");
        if (!next) co_return failed(QStringLiteral("no step %1").arg(step + 2));
        next->click();
    }
    QAbstractButton *seal = co_await waitFor<QAbstractButton>("sealCapsule");
    if (!seal) co_return failed(QStringLiteral("no \"Seal Capsule\""));
    seal->click();
    say(QStringLiteral("seal: pressed"));
    co_return true;
}

// The shown button of the application's window that reads `text`, or null.
QAbstractButton *shownButton(const QString &text) {
    for (QWidget *w : QApplication::allWidgets())
        if (auto *button = qobject_cast<QAbstractButton *>(w); button && button->isVisible() && button->text() == text)
            return button;
    return nullptr;
}

// Waits up to 10 s for the shown button reading `text`.
QCoro::Task<QAbstractButton *> waitForButton(QString text) {
    QElapsedTimer clock;
    clock.start();
    while (!shownButton(text) && clock.elapsed() < 10000) co_await waitMs(50);
    co_return shownButton(text);
}

void sendClose(QWindow *window) {
    // What the platform delivers for a window manager's close button.
    QCloseEvent close;
    QCoreApplication::sendEvent(window, &close);
}

// The journal's field with "Dear diary" typed into it (30 s at most for it to show), or
// null.
QCoro::Task<QPlainTextEdit *> typeInTheJournal() {
    QPlainTextEdit *field = nullptr;
    QElapsedTimer clock;
    clock.start();
    while (!field && clock.elapsed() < 30000) {
        for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("composerText")) field = qobject_cast<QPlainTextEdit *>(w);
        if (!field) co_await waitMs(50);
    }
    if (field) field->insertPlainText(QStringLiteral("Dear diary"));
    co_return field;
}

// Typing in the journal's field, then the window's close: asked, kept, asked, discarded.
QCoro::Task<void> closeWithTypedWork(QWindow *window) {
    const auto failed = [](const QString &reason) {
        say(QStringLiteral("close: FAILED %1").arg(reason));
        QCoreApplication::exit(3);
    };
    QPlainTextEdit *field = co_await typeInTheJournal();
    if (!field) co_return failed(QStringLiteral("no journal field"));
    co_await waitMs(100);

    sendClose(window);
    QAbstractButton *keep = co_await waitForButton(QStringLiteral("Keep editing"));
    if (!keep) co_return failed(QStringLiteral("not asked"));
    say(QStringLiteral("close: asked"));
    keep->click();
    co_await waitMs(500);
    if (!window->isVisible() || field->toPlainText() != QLatin1String("Dear diary"))
        co_return failed(QStringLiteral("not kept"));
    say(QStringLiteral("close: kept"));

    sendClose(window);
    QAbstractButton *discard = co_await waitForButton(QStringLiteral("Discard"));
    if (!discard) co_return failed(QStringLiteral("not asked again"));
    say(QStringLiteral("close: requested"));
    discard->click();
}

// The shown widget named `name` of any class, or null.
QWidget *shownNamed(const char *name) { return shown<QWidget>(name); }

// A line from the standard input (the test's word) when one has come, else none; never
// waits.
std::optional<QByteArray> lineIfAny() {
    static QByteArray buffered;
    while (!buffered.contains('\n')) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) <= 0) return std::nullopt;
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) return QByteArray();
        buffered.append(chunk, int(n));
    }
    const qsizetype end = buffered.indexOf('\n');
    const QByteArray line = buffered.left(end);
    buffered.remove(0, end + 1);
    return line;
}

// A line from the standard input (the test's word), once one is there; looked for every
// 50 ms, so that the launcher's loop turns meanwhile.
QCoro::Task<QByteArray> lineFromTheTest() {
    std::optional<QByteArray> line;
    while (!(line = lineIfAny())) co_await waitMs(50);
    co_return *line;
}

// New Memory on the feed, a text typed and "Save" pressed; false (said) when a step is
// missing.
QCoro::Task<bool> saveAMemory() {
    const auto failed = [](const QString &why) {
        say(QStringLiteral("memory: FAILED ") + why);
        return false;
    };
    QAbstractButton *create = co_await waitFor<QAbstractButton>("newMemoryButton");
    if (!create) co_return failed(QStringLiteral("no \"+ Memory\""));
    create->click();
    QWidget *field = co_await waitFor<QWidget>("memoryText");
    auto *text = qobject_cast<QPlainTextEdit *>(field);
    if (!text && field) text = field->findChild<QPlainTextEdit *>();
    if (!text) co_return failed(QStringLiteral("no text field"));
    text->setFocus();
    text->insertPlainText(QStringLiteral("Kept at the close"));
    QAbstractButton *save = co_await waitFor<QAbstractButton>("saveMemoryButton");
    if (!save) co_return failed(QStringLiteral("no \"Save\""));
    save->click();
    say(QStringLiteral("memory: saving"));
    co_return true;
}

// The feed's rows once it has loaded (its rows or its empty view show).
QCoro::Task<void> listMemories() {
    QAbstractItemView *rows = nullptr;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        rows = qobject_cast<QAbstractItemView *>(shownNamed("memoryRows"));
        if ((rows && rows->model() && rows->model()->rowCount() > 0) || shownNamed("memoryFeedEmpty")) break;
        co_await waitMs(50);
    }
    // What a fetch brings a moment later is what the person sees.
    co_await waitMs(1000);
    rows = qobject_cast<QAbstractItemView *>(shownNamed("memoryRows"));
    const int count = rows && rows->model() ? rows->model()->rowCount() : 0;
    say(QStringLiteral("memories: %1").arg(count));
    for (int i = 0; i < count; ++i) {
        const QModelIndex row = rows->model()->index(i, 0);
        say(QStringLiteral("memory: %1 | %2")
                .arg(rows->model()->data(row).toString(),
                     rows->model()->data(row, Qt::AccessibleDescriptionRole).toString()));
    }
}

// The window of a failed start: its text said, its "Close" pressed.
QCoro::Task<void> closeTheFailure() {
    QWidget *failure = nullptr;
    QElapsedTimer clock;
    clock.start();
    while (!(failure = shownNamed("startupFailure")) && clock.elapsed() < 60000) co_await waitMs(50);
    if (!failure) {
        say(QStringLiteral("failure: FAILED no window"));
        QCoreApplication::exit(3);
        co_return;
    }
    QStringList texts;
    for (const QLabel *label : failure->findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
    say(QStringLiteral("failure: ") + texts.join(QStringLiteral(" | ")));
    if (auto *close = failure->findChild<QAbstractButton *>(QStringLiteral("closeStartupFailure"))) close->click();
}

// The text of the snack bar the window shows within 2 s: "snack bar: <text>", or "snack
// bar: none".
QCoro::Task<void> reportSnackBar() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) {
        if (QWidget *host = shownNamed("platform_ui_snack_bar_host"))
            for (const QLabel *label : host->findChildren<QLabel *>())
                if (label->isVisible() && !label->text().isEmpty()) {
                    say(QStringLiteral("snack bar: ") + label->text());
                    co_return;
                }
        co_await waitMs(50);
    }
    say(QStringLiteral("snack bar: none"));
}

// The launcher's window minimised behind another active window, until a later start
// brings it forward (see the top); false (said) when it is not.
QCoro::Task<bool> awaitBeingBroughtForward(QWindow *window) {
    const auto failed = [](const QString &why) {
        say(QStringLiteral("window: FAILED ") + why);
        return false;
    };
    QWidget *launcherWindow = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) launcherWindow = top;
    if (!launcherWindow) co_return failed(QStringLiteral("no widget of the window"));
    auto other = std::make_unique<QWidget>();
    other->setWindowTitle(QStringLiteral("another window"));
    other->resize(200, 100);
    other->show();
    other->activateWindow();
    launcherWindow->showMinimized();
    QElapsedTimer clock;
    clock.start();
    const auto otherActive = [&] {
        return launcherWindow->isMinimized() && QGuiApplication::focusWindow() == other->windowHandle();
    };
    while (!otherActive() && clock.elapsed() < 10000) co_await waitMs(50);
    if (!otherActive()) co_return failed(QStringLiteral("not minimised behind another active window"));
    say(QStringLiteral("window: minimised"));
    const auto forward = [&] {
        return launcherWindow->isVisible() && !launcherWindow->isMinimized() &&
               QGuiApplication::focusWindow() == window;
    };
    clock.restart();
    while (!forward() && clock.elapsed() < 60000) co_await waitMs(50);
    if (!forward()) co_return failed(QStringLiteral("not brought forward"));
    say(QStringLiteral("window: brought forward"));
    co_await reportSnackBar();
    co_return true;
}

// Where the launcher's window has the keyboard: "keyboard: in the window" as it gets it,
// "keyboard: elsewhere" as it loses it, until the test's word "close" (then true) or a
// minute without it.
QCoro::Task<bool> reportTheKeyboard(QWindow *window) {
    std::optional<bool> said;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        const bool has = QGuiApplication::focusWindow() == window;
        if (said != has) say(has ? QStringLiteral("keyboard: in the window") : QStringLiteral("keyboard: elsewhere"));
        said = has;
        if (const std::optional<QByteArray> line = lineIfAny()) co_return *line == "close";
        co_await waitMs(50);
    }
    co_return false;
}

// Says "window: close" for each close that reaches the launcher's window (a close the
// launcher asks for, held or not), before the window's own handling of it.
class CloseReporter : public QObject {
public:
    CloseReporter(QWindow *window, QObject *parent) : QObject(parent), m_window(window) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Close && watched->isWidgetType()) {
            const auto *widget = static_cast<const QWidget *>(watched);
            if (widget->isWindow() && widget->windowHandle() == m_window) say(QStringLiteral("window: close"));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWindow> m_window;
};

// A person's press of `button`, as the window system delivers one: the left mouse button
// pressed and let go over its middle.
void pressWithTheMouse(QWindow *window, QAbstractButton *button) {
    static int timestamp = 0;
    const QPoint middle = button->rect().center();
    const QPointF local = button->mapTo(button->window(), middle);
    const QPointF global = button->mapToGlobal(middle);
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
                        timestamp += 1000);
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                        timestamp += 100);
}

// A person's press of `key` in `window`, as the window system delivers one.
void pressTheKey(QWindow *window, Qt::Key key) {
    qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier);
}

// Typing in the journal's field; then, while the test's words come, the closes that reach
// the window and the question as it shows, answered as the test says (see the top).
QCoro::Task<void> answerAsTheTestSays(QWindow *window) {
    const auto failed = [](const QString &reason) {
        say(QStringLiteral("close: FAILED %1").arg(reason));
        QCoreApplication::exit(3);
    };
    QPlainTextEdit *field = co_await typeInTheJournal();
    if (!field) co_return failed(QStringLiteral("no journal field"));
    qApp->installEventFilter(new CloseReporter(window, qApp));
    say(QStringLiteral("typing: done"));
    bool asking = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000) {
        const bool asks = shownButton(QStringLiteral("Keep editing")) != nullptr;
        if (asks && !asking) say(QStringLiteral("close: asked"));
        asking = asks;
        const std::optional<QByteArray> word = lineIfAny();
        if (!word) {
            co_await waitMs(50);
            continue;
        }
        clock.restart();
        if (*word == "discard") {
            QAbstractButton *discard = co_await waitForButton(QStringLiteral("Discard"));
            if (!discard) co_return failed(QStringLiteral("not asked"));
            say(QStringLiteral("close: requested"));
            discard->click();
            co_return;
        }
        if (*word != "keep with the mouse" && *word != "keep with Escape")
            co_return failed(QStringLiteral("unknown word ") + QString::fromUtf8(*word));
        QAbstractButton *keep = co_await waitForButton(QStringLiteral("Keep editing"));
        if (!keep) co_return failed(QStringLiteral("not asked"));
        if (*word == "keep with the mouse") pressWithTheMouse(window, keep);
        else pressTheKey(window, Qt::Key_Escape);
        QElapsedTimer answered;
        answered.start();
        while (shownButton(QStringLiteral("Keep editing")) && answered.elapsed() < 10000) co_await waitMs(50);
        if (shownButton(QStringLiteral("Keep editing")) || !window->isVisible() ||
            field->toPlainText() != QLatin1String("Dear diary"))
            co_return failed(QStringLiteral("not kept"));
        asking = false;
        say(QStringLiteral("close: kept"));
    }
    failed(QStringLiteral("no word from the test"));
}

QCoro::Task<void> closeWindow(QString mode) {
    const bool awaitTracker = mode == QLatin1String("tracker");
    QElapsedTimer clock;
    clock.start();
    while ((!shownWindow() || (awaitTracker && !trackerRuns())) && clock.elapsed() < 60000) co_await waitMs(50);
    QWindow *window = shownWindow();
    if (!window || (awaitTracker && !trackerRuns())) {
        say(QStringLiteral("close: FAILED %1")
                .arg(window ? QStringLiteral("no tracker") : QStringLiteral("no window")));
        QCoreApplication::exit(3);
        co_return;
    }
    if (mode == QLatin1String("failure")) {
        co_await closeTheFailure();
        co_return;
    }
    if (mode == QLatin1String("seal")) {
        if (!co_await pressSealCapsule()) {
            QCoreApplication::exit(3);
            co_return;
        }
        window = shownWindow();
    } else if (mode == QLatin1String("memory")) {
        if (!co_await saveAMemory()) {
            QCoreApplication::exit(3);
            co_return;
        }
        // Once the service has the request (the test says so).
        if (co_await lineFromTheTest() != "close") {
            say(QStringLiteral("close: FAILED no word from the test"));
            QCoreApplication::exit(3);
            co_return;
        }
        window = shownWindow();
    } else if (mode == QLatin1String("raise")) {
        if (!co_await awaitBeingBroughtForward(window) || co_await lineFromTheTest() != "close") {
            QCoreApplication::exit(3);
            co_return;
        }
        window = shownWindow();
    } else if (mode == QLatin1String("keyboard")) {
        if (!co_await reportTheKeyboard(window)) {
            say(QStringLiteral("close: FAILED no word from the test"));
            QCoreApplication::exit(3);
            co_return;
        }
        window = shownWindow();
    } else if (mode == QLatin1String("memories")) {
        co_await listMemories();
        window = shownWindow();
    } else if (mode == QLatin1String("answer")) {
        co_await answerAsTheTestSays(window);
        co_return;
    } else {
        // A moment for what the start left running (the study's first upload, the hub's
        // first requests) to be under way when the close comes.
        co_await waitMs(500);
        if (mode == QLatin1String("typed")) {
            co_await closeWithTypedWork(window);
            co_return;
        }
    }
    say(QStringLiteral("close: requested"));
    sendClose(window);
}

// The close's task, kept to the process's end: when the launcher ends another way
// while it waits for the test's word (SIGTERM closing it), it stays suspended for good,
// its frames the process's on purpose rather than a leak. Never freed.
std::vector<QCoro::Task<void>> &closesKept() {
    static auto *kept = new std::vector<QCoro::Task<void>>;
    return *kept;
}

// Holds the launcher (BEQUORA_PROBE_HOLD_LISTEN, see the top) until the test's word or a
// minute, its event loop and all.
void holdBeforeListening() {
    say(QStringLiteral("listen: held"));
    QElapsedTimer clock;
    clock.start();
    while (!lineIfAny() && clock.elapsed() < 60000) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        ::poll(&input, 1, int(std::max<qint64>(1, 60000 - clock.elapsed())));
    }
}

void startProbe() {
    if (const QString ca = qEnvironmentVariable("BEQUORA_PROBE_API_CA"); !ca.isEmpty()) {
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
    if (qEnvironmentVariableIsSet("BEQUORA_PROBE_HOLD_END"))
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, 60000) > 0) {
                char chunk[64];
                [[maybe_unused]] const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            }
        });
    const QString close = qEnvironmentVariable("BEQUORA_PROBE_CLOSE");
    if (!close.isEmpty()) {
        // Begun once the window shows, looked for by a timer of the application's: a
        // launcher that ends before it has a window (a second start that brought the
        // first's forward) leaves no waiting coroutine behind at its end.
        auto *look = new QTimer(qApp);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(look, &QTimer::timeout, look, [look, clock, close] {
            const bool shows = shownWindow() != nullptr;
            if (!shows && clock.elapsed() < 60000) return;
            look->stop();
            look->deleteLater();
            if (shows) closesKept().push_back(closeWindow(close));
            else {
                say(QStringLiteral("close: FAILED no window"));
                QCoreApplication::exit(3);
            }
        });
        look->start(50);
        return;
    }
    // After the launcher has started the application file in its window.
    QTimer::singleShot(500, qApp, [] { probe(); });
}

} // namespace

// The window's socket for later starts is put in its place (Qt makes it under another
// name, then renames it to the one later starts look for): held first when the test asks.
extern "C" int rename(const char *from, const char *to) noexcept {
    using Real = int (*)(const char *, const char *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "rename"));
    static bool held = false;
    if (!held && to && std::strstr(to, "bequora-window-") && qEnvironmentVariableIsSet("BEQUORA_PROBE_HOLD_LISTEN")) {
        held = true;
        holdBeforeListening();
    }
    return real(from, to);
}

Q_COREAPP_STARTUP_FUNCTION(startProbe)
