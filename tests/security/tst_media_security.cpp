// Media URLs come from the service's replies: the media view fetches them only over
// http(s) (a file: or data: address, or a redirect to one, shows the usual failure),
// and sends no credentials with them.

#include "fake_service.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_media_view.h"
#include "support/doubles/test_media_player.h"
#include "support/ui_helpers.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace testsupport::ui;
using platform::media::ScopedTestMediaPlayers;

namespace {

QByteArray pngBytes() {
    QImage image(QSize(6, 3), QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A shown window holding one media view.
struct Shown {
    explicit Shown(BequoraMediaView *media) : view(media) {
        auto *box = new QVBoxLayout(&window);
        box->addWidget(media);
        window.resize(400, 400);
        window.show();
        settle();
    }
    QWidget window;
    QPointer<BequoraMediaView> view;
};

} // namespace

class MediaSecurityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        platform::ui::Theme::apply(QColor(0x6d, 0x4c, 0x41), platform::ui::Brightness::Light);
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("photo.png"));
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes());
    }

    // Addresses that name something other than an http(s) resource. "{file}" is a
    // readable PNG on this machine.
    void addresses_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "{file}";
        QTest::newRow("data") << "data:image/png;base64," + QString::fromLatin1(pngBytes().toBase64());
        QTest::newRow("qrc") << "qrc:/qt-project.org/styles/commonstyle/images/standardbutton-ok-16.png";
        QTest::newRow("ftp") << "ftp://127.0.0.1/photo.png";
        QTest::newRow("relative") << "/media/files/photo.png";
    }

    void photoOnlyOverHttp_data() { addresses_data(); }
    void photoOnlyOverHttp() {
        QFETCH(QString, address);
        address.replace(QLatin1String("{file}"), QUrl::fromLocalFile(m_file).toString());
        Shown s(new BequoraMediaView(address, QStringLiteral("image"), 120));
        NetworkImage *image = s.view->image();
        // Well within the view's own load limit: a photo that fails only by that limit
        // does not pass.
        QVERIFY(waitFor([&] { return image->state() != NetworkImage::State::Loading; },
                        int(NetworkImage::kLoadLimit.count() / 2)));
        // A photo asked for after it over http has loaded: had the address above been
        // fetched after all, its answer would have come by now.
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.reply("GET", "/files/later.png", standin::Reply::text(200, pngBytes(), "image/png"));
        Shown later(new BequoraMediaView(fake.origin() + "/files/later.png", QStringLiteral("image"), 120));
        QVERIFY(waitFor([&] { return later.view->image()->state() == NetworkImage::State::Loaded; }));
        QCOMPARE(image->state(), NetworkImage::State::Failed);
        QVERIFY(image->image().isNull());
        QVERIFY(isShown(image->brokenIcon()));
    }

    void playerOnlyOverHttp_data() { addresses_data(); }
    void playerOnlyOverHttp() {
        QFETCH(QString, address);
        address.replace(QLatin1String("{file}"), QUrl::fromLocalFile(m_file).toString());
        ScopedTestMediaPlayers players;
        players.script().duration = 5000;
        Shown s(new BequoraMediaView(address, QStringLiteral("video"), 220));
        PlayableMedia *media = s.view->playable();
        tap(media->playButton());
        QVERIFY(waitFor([&] { return !media->isLoading(); }));
        QCOMPARE(players.createdCount(), 0); // nothing was given the address
        QVERIFY(!media->player());
        QCOMPARE(media->failure(), QString::fromLatin1(PlayableMedia::kFailureText));
        QCOMPARE(media->label()->text(), QString::fromLatin1(PlayableMedia::kFailureText));
        QVERIFY(media->playButton()->isEnabled());
    }

    // An http photo that redirects somewhere that is not http(s) fails like any photo
    // that cannot be loaded.
    void photoRedirectedAwayFromHttpFails_data() { addresses_data(); }
    void photoRedirectedAwayFromHttpFails() {
        QFETCH(QString, address);
        address.replace(QLatin1String("{file}"), QUrl::fromLocalFile(m_file).toString());
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.reply("GET", "/files/photo.png", standin::Reply::empty(302).withHeader("Location", address.toUtf8()));
        fake.reply("GET", "/media/files/photo.png", standin::Reply::text(200, pngBytes(), "image/png"));
        Shown s(new BequoraMediaView(fake.origin() + "/files/photo.png", QStringLiteral("image"), 120));
        NetworkImage *image = s.view->image();
        QVERIFY(waitFor([&] { return image->state() != NetworkImage::State::Loading; }));
        const bool relative = QUrl(address).isRelative();
        // A relative Location stays on the photo's own http origin and loads.
        QCOMPARE(image->state(), relative ? NetworkImage::State::Loaded : NetworkImage::State::Failed);
        QCOMPARE(image->image().isNull(), !relative);
    }

    // A photo on any host gets a plain request: no credentials of any kind go with it.
    void photoIsFetchedWithoutCredentials() {
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.reply("GET", "/files/photo.png", standin::Reply::text(200, pngBytes(), "image/png"));
        Shown s(new BequoraMediaView(fake.origin() + "/files/photo.png", QStringLiteral("image"), 120));
        QVERIFY(waitFor([&] { return s.view->image()->state() == NetworkImage::State::Loaded; }));
        QCOMPARE(fake.count(), 1);
        const auto request = fake.lastRequest();
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Cookie"));
    }

private:
    QTemporaryDir m_dir;
    QString m_file;
};

QTEST_MAIN(MediaSecurityTest)
#include "tst_media_security.moc"
