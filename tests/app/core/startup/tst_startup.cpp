#include "beta_sdk/beta_sdk.h"
#include "beta_sdk/view/beta_tester_id_screen.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/running_window.h"
#include "core/screens/app_root.h"
#include "core/screens/later_starts.h"
#include "core/screens/root_view.h"
#include "core/screens/startup_failure.h"
#include "fake_service.h"
#include "kit/empty_view.h"
#include "memories/screens/kestrune_shell.h"
#include "platform/boxstore/box.h"
#include "platform/service_slot.h"
#include "platform/state/provider.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "signin/screens/auth_screen.h"
#include "story/screens/bequora_shell.h"
#include "support/doubles/recording_window_activation.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"
#include "support/test_home.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::runTask;

Q_DECLARE_METATYPE(Product)

namespace {

// Answers on a later turn of the event loop, as the desktop's secret store does, so
// that every caller really suspends while it waits.
class LaterSecureStore final : public platform::SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return co_await m_values.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await m_values.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await m_values.remove(key);
    }
    QString kind() const override { return QStringLiteral("later"); }

private:
    platform::TestSecureStore m_values;
};

} // namespace

// The answer of a run whose window does not answer (a holder check of LocalStorage::init).
QCoro::Task<bool> noWindowAnswers() { co_return false; }

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    std::shared_ptr<platform::TestSecureStore> store;
    std::unique_ptr<standin::FakeService> fake; // every request stays on this machine
    QUrl previousBaseUrl;
    int firstFrames = 0;

    template <typename T>
    T *shown() const {
        for (T *w : window->findChildren<T *>())
            if (w->isVisibleTo(window.get())) return w;
        return nullptr;
    }

    static QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

    // The first run's tester-number screen: shown unless the mark is "true"; skipping it
    // runs the product.
    void skipTheBetaPromptIfShown(const QString &seen) {
        BetaTesterIdScreen *prompt = shown<BetaTesterIdScreen>();
        QCOMPARE(prompt != nullptr, seen != QStringLiteral("true"));
        QCOMPARE(shown<AuthScreen>() == nullptr, prompt != nullptr);
        if (!prompt) return;
        testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Skip \u2014 I'm not a beta tester"), prompt));
        QVERIFY(testsupport::ui::waitFor([this] { return shown<AuthScreen>() != nullptr; }));
    }

    void start() {
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] { ++firstFrames; });
        runTask(runProduct());
        window->show();
        testsupport::settle();
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        ProductConfig::setCurrent(Product::kestrune);
        // Every case starts from an empty documents folder (the box store lives there):
        // the program's own home (support/test_home.h), never the person's.
        QVERIFY2(testsupport::isInTestHome(documentsFolder()), qPrintable(documentsFolder()));
        QDir(documentsFolder()).removeRecursively();
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
        // A start after the first: the tester-number screen was finished (skipped).
        runTask(store->write(betakeys::promptSeen, QStringLiteral("true")));
        LocalStorage::resetForTests();
        firstFrames = 0;
        fake = std::make_unique<standin::FakeService>();
        previousBaseUrl = apiBaseUrl();
        setApiBaseUrl(QUrl(fake->baseUrl()));
    }

    void cleanup() {
        setRequestedProduct(std::nullopt);
        rootview::reset();
        window.reset();
        LocalStorage::resetForTests();
        platform::SecureStore::setInstance(nullptr);
        ProductConfig::setCurrent(Product::bequora);
        setApiBaseUrl(previousBaseUrl);
        fake.reset();
    }

    void signedOutStartShowsTheSignInScreen() {
        start();
        QCOMPARE(ProductConfig::current(), Product::bequora);
        QCOMPARE(window->windowTitle(), QStringLiteral("Bequora \u2014 Calmera"));
        QVERIFY(shown<AuthScreen>());
        QVERIFY(!shown<BequoraShell>());
        QCOMPARE(firstFrames, 1);
    }

    void storedSignedInStateStartsStraightIntoTheShell() {
        LocalStorage::resetForTests();
        runTask(LocalStorage::init());
        runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u"}, {"token", "t"}}));
        LocalStorage::resetForTests();

        start();
        QVERIFY(shown<BequoraShell>());
        QVERIFY(!window->findChild<AuthScreen *>());
        // The shell's hub checks in at once, with the stored token.
        QVERIFY(fake->waitForRequests(1));
        QCOMPARE(fake->requests().first().path, QStringLiteral("/v1/bequora/checkin"));
        QCOMPARE(fake->requests().first().header("Authorization"), QByteArray("Bearer t"));
    }

    void signInAndOutSwapTheGateWithoutNavigation() {
        fake->replyJson("POST", "/v1/auth/login", 200, QJsonObject{{"user_id", "u"}, {"name", "Ada"}, {"token", "t"}});
        start();
        auto auth = platform::ProviderScope::root().read(authProvider);

        runTask(auth->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));
        testsupport::settle();
        QVERIFY(shown<BequoraShell>());
        QCOMPARE(fake->requests("POST", "/v1/auth/login").last().header("X-App"), QByteArray("bequora"));
        // The shell's first request already carries the new token.
        QVERIFY(testsupport::ui::waitFor([&] { return !fake->requests("POST", "/v1/bequora/checkin").isEmpty(); }));
        QCOMPARE(fake->requests("POST", "/v1/bequora/checkin").first().header("Authorization"), QByteArray("Bearer t"));

        runTask(auth->signOut());
        testsupport::settle();
        QVERIFY(shown<AuthScreen>());
        QVERIFY(!shown<BequoraShell>());
    }

    void themeFollowsTheProductSeed() {
        start();
        const auto expected =
            platform::ui::ColorScheme::fromSeed(QColor::fromRgba(0xFF8A5A2B), platform::ui::Theme::systemBrightness());
        QCOMPARE(platform::ui::Theme::current().primary, expected.primary);
    }

    void kestruneProductShowsItsOwnShell() {
        // The same code with the other product: its title, seed colour and shell.
        ProductConfig::setCurrent(Product::kestrune);
        QCOMPARE(ProductConfig::appName(), QStringLiteral("Kestrune"));
        QCOMPARE(ProductConfig::seedColor(), QColor::fromRgba(0xFF6B4EFF));
        QCOMPARE(ProductConfig::appId(), QStringLiteral("kestrune"));
        runTask(LocalStorage::init());
        runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u"}, {"token", "t"}}));
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [] {});
        rootview::run(buildRootView());
        window->show();
        testsupport::settle();
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrune"));
        QVERIFY(shown<KestruneShell>());
        // Its opening is counted after the first frame; the hub tab checks in as kestrune.
        QVERIFY(testsupport::ui::waitFor([] { return LocalStorage::getSetting("app_open_count", 0).toInt() == 1; }));
        QVERIFY(fake->waitForRequests(1));
        QCOMPARE(fake->requests().first().header("X-App"), QByteArray("kestrune"));
    }

    void kestruneShellCountsOnlyAWholeNumberOfOpenings_data() {
        QTest::addColumn<QJsonValue>("stored"); // undefined: nothing stored
        QTest::addColumn<QJsonValue>("after");
        QTest::newRow("fresh") << QJsonValue(QJsonValue::Undefined) << QJsonValue(1);
        QTest::newRow("third opening") << QJsonValue(2) << QJsonValue(3);
        QTest::newRow("many") << QJsonValue(40) << QJsonValue(41);
        QTest::newRow("text is left alone") << QJsonValue("two") << QJsonValue("two");
        QTest::newRow("real is left alone") << QJsonValue(1.5) << QJsonValue(1.5);
        QTest::newRow("list is left alone") << QJsonValue(QJsonArray{1}) << QJsonValue(QJsonArray{1});
    }
    void kestruneShellCountsOnlyAWholeNumberOfOpenings() {
        QFETCH(QJsonValue, stored);
        QFETCH(QJsonValue, after);
        ProductConfig::setCurrent(Product::kestrune);
        runTask(LocalStorage::init());
        // The shell is a signed-in person's, and counts in their settings.
        runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u-1"}, {"token", "tok-1"}}));
        if (!stored.isUndefined()) runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), stored));

        platform::ProviderScope scope;
        {
            // An opening counts once the shell is on screen.
            KestruneShell shell;
            shell.show();
            // Counted as the shell's first turn on screen runs (what the wait runs first).
            QVERIFY(testsupport::ui::waitFor(
                [&] { return LocalStorage::getSetting(QStringLiteral("app_open_count")) == after; }));
        }
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count")), after);
    }

    void boxStoreThatCannotOpenLeavesNoView() {
        store->setFailing(true); // the auth box's key can be neither read nor stored
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] { ++firstFrames; });
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(runProduct()));
        testsupport::settle();
        QVERIFY(!rootview::current());
        QCOMPARE(firstFrames, 0);
    }

    // Another run of the application still ending holds the store: the start waits for
    // it to let go (the run lets go once the start has met the store held and asked for its
    // window, which does not answer), then opens it and shows its first screen.
    void aStartWaitsForTheStoreOfARunStillEnding() {
        auto held = platform::boxstore::Box::open(documentsFolder(), QStringLiteral("adoption"));
        bool released = false;
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] { ++firstFrames; });
        runTask(runProduct([&] {
            held.reset();
            released = true;
            return noWindowAnswers();
        }));
        window->show();
        testsupport::settle();
        QVERIFY(released);
        QVERIFY(LocalStorage::isInitialised());
        QVERIFY(shown<AuthScreen>());
        QCOMPARE(firstFrames, 1);
    }

    // A store still held past the wait: the start fails with the reason, which the host's
    // window then shows until the person closes it; only then does the host hear of the
    // failure, once, with its own text.
    void aStoreHeldPastTheWaitIsSaidInTheWindow() {
        const auto held = platform::boxstore::Box::open(documentsFolder(), QStringLiteral("adoption"));
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] {
            ++firstFrames;
            window->show();
        });
        std::exception_ptr failure;
        try {
            runTask(runProduct());
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY_THROWS_EXCEPTION(StoreInUse, std::rethrow_exception(failure));
        QStringList ended;
        showStartupFailure(failure, [&](const QByteArray &what) { ended << QString::fromUtf8(what); });
        QVERIFY(testsupport::ui::waitFor([this] { return shown<StartupFailureScreen>() != nullptr; }));
        auto *screen = shown<StartupFailureScreen>();
        QCOMPARE(firstFrames, 1);
        QCOMPARE(screen->message()->titleLabel()->text(), QStringLiteral("Bequora \u2014 Calmera could not start"));
        QCOMPARE(screen->message()->messageLabel()->text(), StoreInUse().message());
        QCOMPARE(ended, QStringList());
        QCOMPARE(window->focusWidget(), screen->closeButton()); // the keyboard is on "Close"
        QTest::keyClick(screen->closeButton(), Qt::Key_Space);
        QCOMPARE(ended, QStringList{StoreInUse().message()});
        screen->closeButton()->click();
        QCOMPARE(ended.size(), 1);
    }

    void aFailedStartEndsAsItsWindowCloses_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the window's close") << "window";
    }
    void aFailedStartEndsAsItsWindowCloses() {
        QFETCH(QString, how);
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] { window->show(); });
        QStringList ended;
        showStartupFailure(std::make_exception_ptr(StateError(QStringLiteral("The documents folder is gone"))),
                           [&](const QByteArray &what) { ended << QString::fromUtf8(what); });
        QVERIFY(testsupport::ui::waitFor([this] { return shown<StartupFailureScreen>() != nullptr; }));
        QCOMPARE(shown<StartupFailureScreen>()->message()->messageLabel()->text(),
                 QStringLiteral("Bad state: The documents folder is gone"));
        if (how == QLatin1String("escape")) QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        else window->close();
        QCOMPARE(ended, QStringList{QStringLiteral("The documents folder is gone")});
    }

    // A start that fails on its data folder says so in plain words: the folder, that it
    // cannot be written and what to check, with the box store's own text below in
    // smaller text; a store held past the wait keeps its own words and no detail.
    void aFailedStartSaysWhatWentWrongInPlainWords_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail"); // empty: none shown
        const QString folderTitle = QStringLiteral("Bequora \u2014 Calmera could not open its data folder");
        QTest::newRow("the documents folder is a file")
            << "file" << folderTitle << QStringLiteral("Details: Cannot create the folder of box \"adoption\"");
        QTest::newRow("a box's lock is a folder")
            << "lock" << folderTitle << QStringLiteral("Details: Cannot open the lock file of box \"adoption\"");
        QTest::newRow("the documents folder cannot be written")
            << "read-only" << folderTitle << QStringLiteral("Details: Cannot open the lock file of box \"adoption\"");
        QTest::newRow("the store is held by another run")
            << "held" << QStringLiteral("Bequora \u2014 Calmera could not start") << QString();
    }
    void aFailedStartSaysWhatWentWrongInPlainWords() {
        QFETCH(QString, how);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const QString folder = documentsFolder();
        std::unique_ptr<platform::boxstore::Box> held;
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            if (QFileInfo(folder).isFile()) QFile::remove(folder);
        });
        if (how == QLatin1String("file")) {
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (how == QLatin1String("lock")) {
            QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("adoption.lock"))));
        } else if (how == QLatin1String("read-only")) {
            if (::geteuid() == 0) QSKIP("running as root, whom a folder's mode does not stop");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            held = platform::boxstore::Box::open(folder, QStringLiteral("adoption"));
        }

        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] { window->show(); });
        std::exception_ptr failure;
        try {
            runTask(runProduct());
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        showStartupFailure(failure, [](const QByteArray &) {});
        QVERIFY(testsupport::ui::waitFor([this] { return shown<StartupFailureScreen>() != nullptr; }));
        auto *screen = shown<StartupFailureScreen>();
        QCOMPARE(screen->message()->titleLabel()->text(), title);
        const QString message = screen->message()->messageLabel()->text();
        if (how == QLatin1String("held")) {
            QCOMPARE(message, StoreInUse().message());
        } else {
            QVERIFY2(message.contains(QDir::toNativeSeparators(folder)), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("cannot be written")), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("a folder you can write to")), qPrintable(message));
        }
        QCOMPARE(screen->detailLabel()->isVisibleTo(screen), !detail.isEmpty());
        if (!detail.isEmpty()) {
            QCOMPARE(screen->detailLabel()->text(), detail);
            // Smaller than what it explains.
            QVERIFY(screen->detailLabel()->font().pixelSize() < screen->message()->messageLabel()->font().pixelSize());
        }
    }

    // "Close" shows as the screen kit's rounded filled button and nothing else: the
    // corner of its rectangle shows what lies behind it, not a block of its colour.
    void theCloseButtonStandsOnNothingOfItsColour_data() {
        QTest::addColumn<QByteArray>("scheme");
        QTest::newRow("light") << QByteArray("light");
        QTest::newRow("dark") << QByteArray("dark");
    }
    void theCloseButtonStandsOnNothingOfItsColour() {
        QFETCH(QByteArray, scheme);
        const QByteArray before = qgetenv("BEQUORA_THEME");
        qputenv("BEQUORA_THEME", scheme);
        const auto restore = qScopeGuard([&] {
            if (before.isNull()) qunsetenv("BEQUORA_THEME");
            else qputenv("BEQUORA_THEME", before);
            platform::ui::Theme::apply(ProductConfig::seedColor());
        });
        // As in the launcher, the window is made before any theme: with the platform's
        // font, which the theme's replaces once the failure shows.
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        rootview::setHost(window.get(), [this] { window->show(); });
        showStartupFailure(std::make_exception_ptr(StoreInUse()), [](const QByteArray &) {});
        QVERIFY(testsupport::ui::waitFor([this] { return shown<StartupFailureScreen>() != nullptr; }));
        QPushButton *close = shown<StartupFailureScreen>()->closeButton();
        QCOMPARE(platform::ui::Theme::current().isDark(), scheme == "dark");
        const QColor accent = platform::ui::Theme::current().primary;
        testsupport::settle();
        const QImage picture = window->grab().toImage();
        const QRect button(close->mapTo(window.get(), QPoint(0, 0)), close->size());
        const auto at = [&](QPoint p) { return QColor(picture.pixel(p)); };
        // The button itself is filled with it (a point by its straight top edge, inside
        // its focus ring) ...
        QCOMPARE(at(QPoint(button.center().x(), button.top() + 7)).rgb(), accent.rgb());
        // ... its rectangle's corners are not.
        for (const QPoint corner : {button.topLeft() + QPoint(1, 1), button.topRight() + QPoint(-1, 1),
                                    button.bottomLeft() + QPoint(1, -1), button.bottomRight() + QPoint(-1, -1)})
            QVERIFY2(at(corner).rgb() != accent.rgb(), qPrintable(at(corner).name()));
    }

    // A later start on the same data folder asks the window that listens on it to come
    // forward, and hears that it did; the window hears which product the start was asked
    // for and the desktop's token it was given. A start on another folder, or once the
    // window stopped listening, hears nothing and goes on.
    void aLaterStartBringsTheListeningWindowForward() {
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-a"));
        const QString other = QDir(testsupport::testHome()).filePath(QStringLiteral("data-b"));
        QList<WindowRequest> heard;
        RunningWindowServer server([&](const WindowRequest &request) { heard << request; });
        QVERIFY(server.listen(folder));
        // The socket is its owner's alone.
        const QFileInfo socket(runningWindowSocketPath(folder));
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                         QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(runTask(askRunningWindowToShow(folder, {Product::kestrune, "desktop-7_TIME1234"})));
        QVERIFY(runTask(askRunningWindowToShow(folder, {Product::bequora, {}})));
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard[0].product, Product::kestrune);
        QCOMPARE(heard[0].activationToken, QByteArray("desktop-7_TIME1234"));
        QCOMPARE(heard[1].product, Product::bequora);
        QCOMPARE(heard[1].activationToken, QByteArray());
        // A token that cannot travel is left out; the window still comes forward.
        QVERIFY(runTask(askRunningWindowToShow(folder, {Product::bequora, "two words"})));
        QCOMPARE(heard.size(), 3);
        QCOMPARE(heard[2].activationToken, QByteArray());
        QVERIFY(!runTask(askRunningWindowToShow(other, {})));
        QCOMPARE(heard.size(), 3);
        server.stop();
        QVERIFY(!QFileInfo::exists(socket.filePath()));
        QVERIFY(!runTask(askRunningWindowToShow(folder, {})));
        QCOMPARE(heard.size(), 3);
    }

    // A start meets a socket on its data that cannot answer: one left behind by a run that
    // ended without closing (killed, crashed: the file stays, nothing listens, a
    // connection is refused), or a run that takes the connection and hangs up (as one
    // that is ending does). The ask ends at once with no window shown, however long its
    // patience: only a peer that takes the connection and then says nothing may use it.
    void aSocketThatCannotAnswerEndsTheAskAtOnce_data() {
        QTest::addColumn<bool>("leftBehind"); // else a run that hangs up
        QTest::newRow("a socket left by a run that ended without closing") << true;
        QTest::newRow("a run that hangs up") << false;
    }
    void aSocketThatCannotAnswerEndsTheAskAtOnce() {
        QFETCH(bool, leftBehind);
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-dead"));
        const QString path = runningWindowSocketPath(folder);
        QVERIFY(!path.isEmpty());
        QLocalServer::removeServer(path); // an earlier row's
        const auto removeSocket = qScopeGuard([path] { QLocalServer::removeServer(path); });
        QLocalServer hangingUp;
        int peers = 0;
        if (leftBehind) {
            // A socket bound to the path, whose process is gone: the file without a listener.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            QVERIFY(name.size() < qsizetype(sizeof address.sun_path));
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        } else {
            QObject::connect(&hangingUp, &QLocalServer::newConnection, &hangingUp, [&] {
                while (QLocalSocket *peer = hangingUp.nextPendingConnection()) {
                    ++peers;
                    peer->abort();
                    peer->deleteLater();
                }
            });
            QVERIFY(hangingUp.listen(path));
        }
        QVERIFY(QFileInfo::exists(path));
        QCoro::Task<bool> ask = askRunningWindowToShow(folder, {}, std::chrono::hours(1));
        // Well within the patience: it did not wait for it.
        QVERIFY(testsupport::ui::waitFor([&] { return ask.isReady(); }));
        QVERIFY(!runTask(std::move(ask)));
        QCOMPARE(peers, leftBehind ? 0 : 1);
    }

    // A peer that sends anything but one request of the known form (another text, a part
    // of it, a request of another form, an unknown product, a token too long or of other
    // characters, more after it, or nothing) brings nothing forward, gets no answer and
    // is cut off.
    void aPeerWithoutTheRequestBringsNothingForward_data() {
        QTest::addColumn<QByteArray>("sent");
        const QByteArray head = "bequora:show-window:2 product=";
        QTest::newRow("another request") << QByteArray("bequora:quit:1\n");
        QTest::newRow("a part of the request") << QByteArray("bequora:show");
        QTest::newRow("the request without its end") << head + "kestrune token=";
        QTest::newRow("the request of an earlier form") << QByteArray("bequora:show-window:1\n");
        QTest::newRow("an unknown product") << head + "other token=\n";
        QTest::newRow("no product") << head + " token=\n";
        QTest::newRow("no token field") << head + "kestrune\n";
        QTest::newRow("a token with a space") << head + "kestrune token=a b\n";
        QTest::newRow("a token with a quote") << head + "kestrune token=a\"b\n";
        QTest::newRow("a token with a control character") << head + "kestrune token=a\tb\n";
        QTest::newRow("a token of other than ASCII") << head + "kestrune token=\xc3\xa9\n";
        QTest::newRow("a token too long")
            << head + "kestrune token=" + QByteArray(WindowRequest::kMaxTokenLength + 1, 'a') + "\n";
        QTest::newRow("a token too long, never ended")
            << head + "kestrune token=" + QByteArray(4 * WindowRequest::kMaxTokenLength, 'a');
        QTest::newRow("more after the request") << head + "kestrune token=t\nbequora:show-window:2";
        QTest::newRow("nothing") << QByteArray();
    }
    void aPeerWithoutTheRequestBringsNothingForward() {
        QFETCH(QByteArray, sent);
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-peer"));
        int shownTimes = 0;
        RunningWindowServer server([&](const WindowRequest &) { ++shownTimes; });
        QVERIFY(server.listen(folder));
        QLocalSocket peer;
        peer.connectToServer(runningWindowSocketPath(folder));
        QVERIFY(peer.waitForConnected(5000));
        peer.write(sent);
        QVERIFY(testsupport::ui::waitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; },
                                         int(RunningWindowServer::kPeerPatience.count()) + 5000));
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(shownTimes, 0);
        // The window still answers the request itself, the longest one included.
        QVERIFY(runTask(
            askRunningWindowToShow(folder, {Product::kestrune, QByteArray(WindowRequest::kMaxTokenLength, '~')})));
        QCOMPARE(shownTimes, 1);
    }

    // Another run took the store just before this start, and its window was not open
    // when this start first asked: this start waits for the store, asking again at every
    // step, and once that run's window is open and answers, it gives way (StoreHolderShown,
    // not the StoreInUse of a wait past its limit) without a view of its own. Without an
    // answer it waits as before (aStartWaitsForTheStoreOfARunStillEnding).
    void aStartWaitingForTheStoreGivesWayToTheWindowOnceItIsOpen() {
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-holder"));
        const auto held = platform::boxstore::Box::open(documentsFolder(), QStringLiteral("adoption"));
        int shownTimes = 0;
        RunningWindowServer server([&](const WindowRequest &) { ++shownTimes; });
        int asked = 0;
        window = std::make_unique<QWidget>();
        rootview::setHost(window.get(), [this] { ++firstFrames; });
        // The other run's window opens while this start waits: after its first ask.
        QVERIFY_THROWS_EXCEPTION(StoreHolderShown, runTask(runProduct([&] {
                                     if (++asked == 2) server.listen(folder);
                                     return askRunningWindowToShow(folder, {});
                                 })));
        QVERIFY(server.isListening());
        QCOMPARE(shownTimes, 1);
        QCOMPARE(asked, 2); // asked again while it waited, and gave way at the first answer
        QVERIFY(!LocalStorage::isInitialised());
        QVERIFY(!rootview::current());
        QCOMPARE(firstFrames, 0);
    }

    // The open window comes forward for a start of the other product too (both keep their
    // data in one folder and cannot run on it at once), and says so: which product is
    // open, and that the other can be started once it is closed. A start of its own product is
    // told nothing.
    void aWindowAskedForTheOtherProductSaysWhichIsOpen_data() {
        QTest::addColumn<Product>("open");
        QTest::addColumn<Product>("asked");
        QTest::addColumn<QString>("said"); // empty: nothing
        QTest::newRow("Kestrune asked while Bequora is open")
            << Product::bequora << Product::kestrune
            << QStringLiteral("Bequora \u2014 Calmera is open. Kestrune can be started once you close it.");
        QTest::newRow("Bequora asked while Kestrune is open")
            << Product::kestrune << Product::bequora
            << QStringLiteral("Kestrune is open. Bequora \u2014 Calmera can be started once you close it.");
        QTest::newRow("Bequora asked while Bequora is open") << Product::bequora << Product::bequora << QString();
        QTest::newRow("Kestrune asked while Kestrune is open") << Product::kestrune << Product::kestrune << QString();
    }
    void aWindowAskedForTheOtherProductSaysWhichIsOpen() {
        QFETCH(Product, open);
        QFETCH(Product, asked);
        QFETCH(QString, said);
        platform::ScopedService<platform::device::WindowActivation> activation(
            std::make_shared<platform::device::RecordingWindowActivation>());
        setRequestedProduct(open);
        start();
        QCOMPARE(window->windowTitle(), ProductConfig::appName(open));
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-products"));
        answerLaterStarts(window.get(), folder);
        window->showMinimized();
        testsupport::settle();

        QVERIFY(runTask(askRunningWindowToShow(folder, {asked, {}})));
        testsupport::settle();
        QVERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());
        platform::ui::SnackBarHost *bars = platform::ui::SnackBarHost::of(window.get());
        QVERIFY(bars);
        QCOMPARE(bars->currentText(), said);
        QCOMPARE(bars->shownTexts().contains(said), !said.isEmpty());
    }

    // Said over what a screen of the open product says (the hub's notice of its check-in,
    // the sign-in page's reminder): the window's bar shows at once, and the screen's bar,
    // and what waited behind it, come back after it.
    void theOtherProductIsSaidBeforeAScreensBar_data() {
        QTest::addColumn<Product>("open");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("screens"); // the screen's bar
        QTest::addColumn<QString>("said");
        const QString notice = QStringLiteral("Your family can see that you checked in.");
        const QString reminder = QStringLiteral("Please enter your name, email and a password");
        const QString kestruneWaits =
            QStringLiteral("Bequora \u2014 Calmera is open. Kestrune can be started once you close it.");
        QTest::newRow("Bequora open, signed in: the hub's notice")
            << Product::bequora << true << notice << kestruneWaits;
        QTest::newRow("Bequora open, signed out: the sign-in page's reminder")
            << Product::bequora << false << reminder << kestruneWaits;
        QTest::newRow("Kestrune open, signed out: the sign-in page's reminder")
            << Product::kestrune << false << reminder
            << QStringLiteral("Kestrune is open. Bequora \u2014 Calmera can be started once you close it.");
    }
    void theOtherProductIsSaidBeforeAScreensBar() {
        QFETCH(Product, open);
        QFETCH(bool, signedIn);
        QFETCH(QString, screens);
        QFETCH(QString, said);
        platform::ScopedService<platform::device::WindowActivation> activation(
            std::make_shared<platform::device::RecordingWindowActivation>());
        setRequestedProduct(open);
        if (signedIn) {
            runTask(LocalStorage::init());
            runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u"}, {"token", "t"}}));
            LocalStorage::resetForTests();
            // The check-in's answer waits until the bars stay as long as the test looks.
            fake->replyJson("POST", "/v1/bequora/checkin", 200, QJsonObject{{"notice", screens}}, {.held = true});
            fake->replyJson("GET", "/v1/bequora/profile", 200, QJsonObject{{"status", "active"}});
        }
        start();
        platform::ui::SnackBarHost *bars = platform::ui::SnackBarHost::of(window.get());
        QVERIFY(bars);
        bars->setDefaultDuration(std::chrono::hours(1));
        if (signedIn) {
            QVERIFY(shown<BequoraShell>());
            QVERIFY(testsupport::ui::waitFor([this] { return fake->heldCount() == 1; }));
            fake->releaseHeld();
        } else {
            QVERIFY(shown<AuthScreen>());
            // "Get Started" with nothing typed (it opens to make an account).
            testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Get Started"), shown<AuthScreen>()));
        }
        QVERIFY(testsupport::ui::waitFor([&] { return bars->currentText() == screens; }));
        const QStringList waiting = bars->queuedTexts();
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-over-a-bar"));
        answerLaterStarts(window.get(), folder);

        QVERIFY(runTask(
            askRunningWindowToShow(folder, {open == Product::bequora ? Product::kestrune : Product::bequora, {}})));
        QCOMPARE(bars->currentText(), said);
        QVERIFY(testsupport::ui::isShown(testsupport::ui::findLabel(said, bars->currentBar())));
        QCOMPARE(bars->queuedTexts(), QStringList{screens} + waiting);
        bars->removeCurrent(); // its time up, as its timer does
        QCOMPARE(bars->currentText(), screens);
        QCOMPARE(bars->queuedTexts(), waiting);
    }

    // The window comes forward with the desktop's token that the later start handed on,
    // and where the desktop does not make it the active window (its focus stealing
    // prevention, or no token to activate with) it asks for the person's attention
    // rather than stay silent; where it does, it asks for nothing.
    void theWindowComesForwardWithTheStartsToken_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("granted"); // what the desktop does
        QTest::newRow("the startup id, granted") << QByteArray("desktop-7_TIME1234") << true;
        QTest::newRow("the startup id, refused") << QByteArray("desktop-7_TIME1234") << false;
        QTest::newRow("no token, refused") << QByteArray() << false;
    }
    void theWindowComesForwardWithTheStartsToken() {
        QFETCH(QByteArray, token);
        QFETCH(bool, granted);
        auto desktop = std::make_shared<platform::device::RecordingWindowActivation>(granted);
        platform::ScopedService<platform::device::WindowActivation> activation(desktop);
        start();
        const QString folder = QDir(testsupport::testHome()).filePath(QStringLiteral("data-token"));
        answerLaterStarts(window.get(), folder);
        // Another window has the keyboard.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window->isActiveWindow());

        QVERIFY(runTask(askRunningWindowToShow(folder, {Product::bequora, token})));
        QCOMPARE(desktop->tokens(), QList<QByteArray>{token});
        // Until the activation settled: the window became the active one, or its patience
        // ran out (and it asked for attention).
        QWindow *handle = window->windowHandle();
        QVERIFY(testsupport::ui::waitFor([handle] {
            return !handle->findChild<QObject *>(QString::fromLatin1(platform::device::kActivationWatchName),
                                                 Qt::FindDirectChildrenOnly);
        }));
        if (granted) QVERIFY(testsupport::ui::waitFor([this] { return window->isActiveWindow(); }));
        else QVERIFY(!window->isActiveWindow());
        QCOMPARE(desktop->attentionAsked(), granted ? 0 : 1);
    }

    // Until the tester-number screen has been finished (the mark is exactly "true"), it
    // runs in place of the product; the product follows a skip, untracked.
    void betaPromptSeenOrNotBothRunTheProduct_data() {
        QTest::addColumn<QString>("seen");
        QTest::newRow("seen") << QStringLiteral("true");
        QTest::newRow("other text") << QStringLiteral("yes");
        QTest::newRow("absent") << QString();
    }
    void betaPromptSeenOrNotBothRunTheProduct() {
        QFETCH(QString, seen);
        if (seen.isNull()) runTask(store->remove(betakeys::promptSeen));
        else runTask(store->write(betakeys::promptSeen, seen));
        start();
        skipTheBetaPromptIfShown(seen);
        QVERIFY(shown<AuthScreen>());
        QVERIFY(!BetaSDK::hasTracker());
    }

    void startsWithASecureStoreThatAnswersLater_data() { betaPromptSeenOrNotBothRunTheProduct_data(); }
    void startsWithASecureStoreThatAnswersLater() {
        QFETCH(QString, seen);
        auto later = std::make_shared<LaterSecureStore>();
        platform::SecureStore::setInstance(later);
        if (!seen.isNull()) runTask(later->write(betakeys::promptSeen, seen));
        start();
        skipTheBetaPromptIfShown(seen);
        QVERIFY(shown<AuthScreen>());
        QCOMPARE(firstFrames, 1);
        // The auth box's key was made and kept on the way.
        QVERIFY(runTask(later->read(QString::fromLatin1(LocalStorage::kAuthKeyName))).has_value());
    }

    void noTrackerMeansPlainAppAndIdleObserver() {
        QWidget app;
        QCOMPARE(BetaSDK::wrapApp(&app), &app);
        const auto observers = betaNavigatorObservers();
        QCOMPARE(observers.size(), size_t(1));
        QVERIFY(observers.front());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
