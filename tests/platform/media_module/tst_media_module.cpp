// The media module (platform/media/media_module.h): the sign-in screen and the hub
// run without QtMultimedia or GStreamer mapped into the process; the first recorder,
// player or video sink loads the module, and with it those libraries.

#include "core/product_config.h"
#include "core/screens/app_root.h"
#include "fake_service.h"
#include "platform/media/audio_recorder.h"
#include "platform/media/media_module.h"
#include "platform/media/media_player.h"
#include "platform/ui/theme.h"
#include "signin/screens/auth_screen.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/bequora_shell.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace testsupport::ui;

namespace {

// The multimedia libraries mapped into this process (file names, without repeats).
QStringList mappedMediaLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(/proc/self/maps unreadable)")};
    static const QRegularExpression media(QStringLiteral("/(libQt6Multimedia[^/\\s]*|libgst[^/\\s]*)$"));
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QRegularExpressionMatch m = media.match(QString::fromUtf8(line.trimmed()));
        if (m.hasMatch() && !found.contains(m.captured(1))) found << m.captured(1);
    }
    return found;
}

QJsonObject profile() {
    return QJsonObject{
        {"status", "active"},
        {"protected", true},
        {"chapters", QJsonArray{QJsonObject{{"key", "childhood"}, {"label", "Childhood"}}}},
        {"stewards", QJsonArray{}},
        {"story_count", 0},
    };
}

} // namespace

class TestMediaModule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
        QVERIFY2(mappedMediaLibraries().isEmpty(), qPrintable(mappedMediaLibraries().join(", ")));
    }

    // Runs before anything below loads the module (QtTest keeps the declared order).
    void signInScreenAndHubMapNoMultimedia() {
        {
            testsupport::ScreenFixture signedOut;
            signedOut.setRoot(new AuthGate);
            QVERIFY(waitFor([&] {
                auto *screen = signedOut.navigator()->root()->findChild<AuthScreen *>();
                return screen && screen->isVisible();
            }));
        }
        testsupport::ScreenFixture f;
        f.signIn();
        f.fake.replyJson("POST", "/v1/bequora/checkin", 200, QJsonObject{});
        f.fake.replyJson("GET", "/v1/bequora/profile", 200, profile());
        f.setRoot(new AuthGate);
        QVERIFY(waitFor([&] {
            auto *shell = f.navigator()->root()->findChild<BequoraShell *>();
            return shell && shell->hub() && shell->hub()->profile();
        }));
        // A story's player on screen, not yet pressed, loads nothing either.
        auto *view = new BequoraMediaView(QStringLiteral("https://media.example/a.mp4"), QStringLiteral("video"), 220);
        view->show();
        settle();
        delete view;

        QVERIFY(!platform::media::mediaModuleLoaded());
        QCOMPARE(mappedMediaLibraries(), QStringList{});
    }

    // The first recorder loads the module: a real recorder, with QtMultimedia mapped.
    void recorderLoadsTheModule() {
        const std::unique_ptr<platform::media::AudioRecorder> recorder = platform::media::AudioRecorder::create();
        QVERIFY(recorder);
        QVERIFY(platform::media::mediaModuleLoaded());
        QVERIFY(!recorder->isRecording());
        QVERIFY(!mappedMediaLibraries().filter(QStringLiteral("libQt6Multimedia")).isEmpty());
        QVERIFY(!mappedMediaLibraries().filter(QStringLiteral("libgst")).isEmpty());
    }

    // A player of the module refuses what cannot load and tells why, without hanging.
    void playerOfTheModuleFailsOnAMissingFile() {
        platform::media::QtMediaPlayer player;
        QVERIFY(!player.isPlaying());
        QCOMPARE(player.position(), 0);
        QUrl missing = QUrl::fromLocalFile(QStringLiteral("/nonexistent/none.mp4"));
        try {
            testsupport::runTask(player.load(std::move(missing)), 40000);
            QFAIL("a missing file loaded");
        } catch (const platform::media::MediaFailure &e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!player.isPlaying());
    }
};

QTEST_MAIN(TestMediaModule)
#include "tst_media_module.moc"
