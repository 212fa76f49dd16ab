// The story media view: mediaKindOf, the "m:ss" playing time, the player that is made
// only on the first press of play (play, pause, restart at the end, scrubbing, a failed
// load), the video picture, photos over the network (within their load limit), and
// the place of the verified-original badge under media with an id.

#include "fake_service.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_media_view.h"
#include "support/doubles/test_media_player.h"
#include "support/ui_helpers.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace testsupport::ui;
using platform::media::ScopedTestMediaPlayers;
using platform::media::TestMediaPlayer;

namespace {

// Apart from the two table checks of free functions and one photo built on its own, the tests put
// a media view in a shown window, act on it by a tap or through the test player, and read back its
// widgets. ScopedTestMediaPlayers is set up before the view: its script() decides the length,
// picture size or failure of players made later, createdCount() counts those ever made, and
// players() lists those still alive. Photo tests script a reply in a FakeService and point the
// view at its origin. Loading ends some time after the call that started it, so results are waited
// for before they are checked.
const QString kAddress = QStringLiteral("https://media.example.com/files/rec-1.m4a");

// Encodes a plain picture in memory, so photo tests need no file on disk. The size survives
// encoding, which lets a test compare the loaded picture with the size it asked for.
QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    // QImage leaves the pixels of a new picture uninitialised, so without the fill the encoded
    // bytes could differ from run to run.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A shown window holding one media view, 400 wide.
struct Shown {
    // The layout makes the window the parent of the view, so the window deletes it and callers can
    // pass a bare new. settle() comes after show(), so that sizes and visibility are in place when
    // the constructor returns.
    explicit Shown(BequoraMediaView *media) : view(media) {
        auto *box = new QVBoxLayout(&window);
        box->addWidget(media);
        // The stretch takes the spare height of the 600 high window, which keeps the view at the
        // top with its own height.
        box->addStretch(1);
        window.resize(400, 600);
        window.show();
        settle();
    }
    QWidget window;
    // Turns null when the view is deleted. The window normally does that, but one test deletes the
    // view while the window lives on.
    QPointer<BequoraMediaView> view;
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is no test: it fills the table
// first, and the slot of the same name then runs once for each row. Tests build their own view,
// fake service and players, so they can run in any order or alone.
class TestMediaView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { platform::ui::Theme::apply(QColor(0x6d, 0x4c, 0x41), platform::ui::Brightness::Light); }

    // ---- kinds and times

    void mediaKindOf_data() {
        // The type of a column must match both the value streamed in and the type in QFETCH. Qt
        // Test stores a bare literal as a QString, which suits "kind", but the optional has to be
        // spelled out in the rows.
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<QString>("kind");
        QTest::newRow("png") << std::optional<QString>("image/png") << "image";
        QTest::newRow("jpeg") << std::optional<QString>("image/jpeg") << "image";
        QTest::newRow("mp4 video") << std::optional<QString>("video/mp4") << "video";
        QTest::newRow("quicktime") << std::optional<QString>("video/quicktime") << "video";
        QTest::newRow("mp4 audio") << std::optional<QString>("audio/mp4") << "audio";
        // A type that is present but empty gets the same answer as an absent one.
        QTest::newRow("empty") << std::optional<QString>(QString()) << "audio";
        QTest::newRow("absent") << std::optional<QString>() << "audio";
        QTest::newRow("pdf") << std::optional<QString>("application/pdf") << "audio";
        // The word has to stand at the start. "application/image" contains "image", so a search
        // anywhere in the text would wrongly make it a photo.
        QTest::newRow("image only in the middle") << std::optional<QString>("application/image") << "audio";
    }
    void mediaKindOf() {
        QFETCH(std::optional<QString>, mime);
        QFETCH(QString, kind);
        // The leading :: is needed: inside this class the plain name means the test slot, which
        // hides the free function under test.
        QCOMPARE(::mediaKindOf(mime), kind);
    }

    void mediaTimeText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        // Part seconds are cut off, not rounded: 999 ms is 0 whole seconds, where rounding would
        // show 0:01.
        QTest::newRow("under a second") << qint64(999) << "0:00";
        QTest::newRow("seven seconds") << qint64(7000) << "0:07";
        QTest::newRow("59.9 s") << qint64(59999) << "0:59";
        QTest::newRow("one minute") << qint64(60000) << "1:00";
        // 65 s is 1 minute and 5 seconds. The seconds are padded to two digits, the minutes are
        // not.
        QTest::newRow("65 s") << qint64(65000) << "1:05";
        QTest::newRow("245 s") << qint64(245000) << "4:05";
        QTest::newRow("ten minutes") << qint64(600000) << "10:00";
        // There is no hour part: 3725 s is 62 * 60 + 5, so the minutes simply run on past 59.
        QTest::newRow("past an hour") << qint64(3725000) << "62:05";
        // A position below zero is shown as zero, with no minus sign.
        QTest::newRow("negative") << qint64(-1500) << "0:00";
    }
    void mediaTimeText() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(::mediaTimeText(ms), text);
    }

    // ---- the player

    void playerIsMadeOnlyOnTheFirstPlay_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("picture");
        QTest::newRow("recording") << "audio"
                                   << "Play recording" << false;
        // A kind that is neither "image" nor "video" still gets a playable view, with the
        // recording's label and no picture.
        QTest::newRow("any other kind plays as a recording") << "voice"
                                                             << "Play recording" << false;
        QTest::newRow("video") << "video"
                               << "Play video" << true;
    }
    void playerIsMadeOnlyOnTheFirstPlay() {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(bool, picture);
        ScopedTestMediaPlayers players;
        // The script has to be filled in before play is pressed, as the player made then takes its
        // values from it. 65000 ms is the 1:05 expected in the time text below.
        players.script().duration = 65000;
        if (picture) players.script().videoSize = QSize(640, 360);
        Shown s(new BequoraMediaView(kAddress, kind, 220));
        PlayableMedia *media = s.view->playable();
        // The view holds either a playable or an image, depending on the kind, and the getter of
        // the other returns null.
        QVERIFY(media);
        QVERIFY(!s.view->image());

        // Shown, laid out, even drawn (grab() paints it and all within at once): still no
        // player.
        QVERIFY(waitFor([&] { return isShown(media->label()) && media->playButton()->width() > 0; }));
        s.window.grab();
        // This counts players ever made, so one that was made and dropped again while the view was
        // being shown would be noticed too.
        QCOMPARE(players.createdCount(), 0);
        QVERIFY(!media->player());
        QCOMPARE(media->label()->text(), label);
        QVERIFY(isShown(media->label()));
        QVERIFY(!isShown(media->progress()));
        QVERIFY(!isShown(media->timeLabel()));
        QVERIFY(!isShown(media->picture()));
        QCOMPARE(media->playButton()->toolTip(), QStringLiteral("Play"));

        tap(media->playButton());
        // The load finishes after the tap has returned. Waiting for its end as well as for the
        // player makes sure the length is known before the time text is read.
        QVERIFY(waitFor([&] { return media->player() && !media->isLoading(); }));
        QCOMPARE(players.createdCount(), 1);
        auto *player = players.players().value(0);
        QVERIFY(player);
        QCOMPARE(player->source(), QUrl(kAddress));
        QVERIFY(player->isPlaying());
        QCOMPARE(media->playButton()->toolTip(), QStringLiteral("Pause"));

        // The label gives way to the progress bar and the time; a video shows its
        // picture above the controls, a recording never does.
        QVERIFY(!isShown(media->label()));
        QVERIFY(isShown(media->progress()));
        QCOMPARE(media->timeLabel()->text(), QStringLiteral("0:00 / 1:05"));
        QCOMPARE(isShown(media->picture()), picture);
        // A recording's player is given no video sink at all, so it has nowhere to send a picture.
        QCOMPARE(player->videoSink() != nullptr, picture);
        if (picture) {
            // The button's top edge is mapped into the media's own coordinates before it is
            // compared with the lower edge of the picture.
            QVERIFY(media->picture()->geometry().bottom() < media->playButton()->mapTo(media, QPoint(0, 0)).y());
            QCOMPARE(media->picture()->aspectRatio(), 640.0 / 360.0);
        }

        // Moving the test player stands for playback going on. The bar counts in milliseconds, so
        // position 7000 of 65000 is its value and maximum unchanged, and a bar value can be used
        // directly as a position to seek to.
        player->setPosition(7000);
        settle();
        QCOMPARE(media->timeLabel()->text(), QStringLiteral("0:07 / 1:05"));
        QCOMPARE(media->progress()->value(), 7000);
        QCOMPARE(media->progress()->maximum(), 65000);
    }

    void videoOfUnknownSizeIsSquare() {
        ScopedTestMediaPlayers players;
        // No videoSize is scripted here, so the picture has no proportions to follow. It falls
        // back to 1.0, and a width of 300 gives a height of 300.
        players.script().duration = 1000;
        Shown s(new BequoraMediaView(kAddress, QStringLiteral("video"), 220));
        tap(s.view->playable()->playButton());
        QVERIFY(waitFor([&] { return s.view->playable()->player() != nullptr; }));
        VideoPicture *picture = s.view->playable()->picture();
        QCOMPARE(picture->aspectRatio(), 1.0);
        QCOMPARE(picture->heightForWidth(300), 300);
    }

    void playPausesAndPlaysAgain() {
        ScopedTestMediaPlayers players;
        players.script().duration = 65000;
        Shown s(new BequoraMediaView(kAddress, QStringLiteral("audio"), 220));
        PlayableMedia *media = s.view->playable();
        tap(media->playButton());
        QVERIFY(waitFor([&] { return media->player() && media->player()->isPlaying(); }));
        auto *player = players.players().value(0);
        // A position away from the start is needed, or resuming could not be told from starting
        // over.
        player->setPosition(20000);

        tap(media->playButton());
        QVERIFY(!player->isPlaying());
        QCOMPARE(media->playButton()->toolTip(), QStringLiteral("Play"));
        tap(media->playButton());
        QVERIFY(player->isPlaying());
        QCOMPARE(player->position(), qint64(20000)); // resumes where it was
        // The position alone would not rule out a seek to the same place. setPosition() is not
        // recorded as a seek, so an empty list shows that resuming only called play.
        QVERIFY(player->seeks().isEmpty());
        QCOMPARE(players.createdCount(), 1); // the same player throughout
    }

    void playAtTheEndStartsAgainFromTheBeginning() {
        ScopedTestMediaPlayers players;
        players.script().duration = 65000;
        Shown s(new BequoraMediaView(kAddress, QStringLiteral("audio"), 220));
        PlayableMedia *media = s.view->playable();
        tap(media->playButton());
        QVERIFY(waitFor([&] { return media->player() != nullptr; }));
        auto *player = players.players().value(0);
        player->setPosition(65000); // finished: it stops by itself
        settle();
        QVERIFY(!player->isPlaying());
        QCOMPARE(media->timeLabel()->text(), QStringLiteral("1:05 / 1:05"));

        tap(media->playButton());
        // At position 65000 of 65000 the press first seeks to 0 and then plays. Exactly one seek
        // is expected, unlike resuming in the middle, which makes none.
        QCOMPARE(player->seeks(), QList<qint64>{0});
        QVERIFY(player->isPlaying());
        settle();
        QCOMPARE(media->timeLabel()->text(), QStringLiteral("0:00 / 1:05"));
    }

    void scrubbingSeeksButPlayingDoesNot() {
        ScopedTestMediaPlayers players;
        players.script().duration = 65000;
        Shown s(new BequoraMediaView(kAddress, QStringLiteral("audio"), 220));
        PlayableMedia *media = s.view->playable();
        tap(media->playButton());
        QVERIFY(waitFor([&] { return media->player() != nullptr; }));
        auto *player = players.players().value(0);

        // Each step moves the bar as well. If the view took those moves for the user's, it would
        // send the player a seek to where it already is.
        for (qint64 at : {1000, 2000, 3000}) player->setPosition(at); // the player moving on
        settle();
        QVERIFY(player->seeks().isEmpty());

        // Setting the slider's value signals a change just as dragging does. The checks follow
        // without a wait, so the seek and the new time text must come within this call.
        media->progress()->setValue(30000); // the user drags the bar
        QCOMPARE(player->seeks(), QList<qint64>{30000});
        QCOMPARE(player->position(), qint64(30000));
        QCOMPARE(media->timeLabel()->text(), QStringLiteral("0:30 / 1:05"));
    }

    void failedLoadShowsTheFailureAndTriesAgain() {
        ScopedTestMediaPlayers players;
        players.script().failLoad = QStringLiteral("no such medium");
        Shown s(new BequoraMediaView(kAddress, QStringLiteral("video"), 220));
        PlayableMedia *media = s.view->playable();
        tap(media->playButton());
        // The end of loading says nothing about how it went; the failure text tells that it went
        // wrong.
        QVERIFY(waitFor([&] { return !media->isLoading() && !media->failure().isEmpty(); }));
        QVERIFY(!media->player());
        QCOMPARE(media->label()->text(), QStringLiteral("Could not play this recording"));
        QVERIFY(isShown(media->label()));
        QVERIFY(!isShown(media->picture()));
        QVERIFY(players.players().isEmpty()); // the failed player was released
        QVERIFY(media->playButton()->isEnabled());

        // The script is read again for the next player, so clearing the failure is enough to let
        // the second press succeed.
        players.script().failLoad.reset();
        players.script().duration = 5000;
        tap(media->playButton());
        QVERIFY(waitFor([&] { return media->player() != nullptr; }));
        // The second press makes a new player rather than reusing the failed one, so the count is
        // 2 although one is alive.
        QCOMPARE(players.createdCount(), 2);
        QVERIFY(media->player()->isPlaying());
        QVERIFY(!isShown(media->label()));
    }

    void thePlayerGoesWithTheView() {
        ScopedTestMediaPlayers players;
        players.script().duration = 5000;
        Shown s(new BequoraMediaView(kAddress, QStringLiteral("video"), 220));
        tap(s.view->playable()->playButton());
        // A player in the list is enough here; its load may still be running when the view is
        // deleted.
        QVERIFY(waitFor([&] { return players.players().size() == 1; }));
        // Deleting the view takes it out of its window, which then does not delete it again. No
        // events run before the check, so the player has to go within the view's destructor.
        delete s.view.data();
        QVERIFY(players.players().isEmpty());
    }

    // ---- photos

    void photoIsLoadedOverTheNetwork() {
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.reply("GET", QStringLiteral("/files/photo.png"),
                   standin::Reply::text(200, pngBytes(QSize(8, 4)), "image/png"));
        ScopedTestMediaPlayers players;
        Shown s(new BequoraMediaView(fake.origin() + QStringLiteral("/files/photo.png"), QStringLiteral("image"), 180));
        NetworkImage *image = s.view->image();
        QVERIFY(image);
        QVERIFY(!s.view->playable());
        QCOMPARE(image->height(), 180);
        // The picture is only 8 pixels wide, so this shows that the box fills the 400 wide window
        // less its margins and does not shrink to the photo.
        QVERIFY(image->width() > 300); // the full width
        QVERIFY(waitFor([&] { return image->state() != NetworkImage::State::Loading; }));
        QCOMPARE(image->state(), NetworkImage::State::Loaded);
        QCOMPARE(image->image().size(), QSize(8, 4));
        QVERIFY(!isShown(image->brokenIcon()));
        // The same height before and after loading means that nothing below the photo moves when
        // it arrives.
        QCOMPARE(image->height(), 180);
        QCOMPARE(players.createdCount(), 0);
    }

    void photoThatCannotBeLoadedShowsTheBrokenImageBox_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not found") << 404 << QByteArray("{\"detail\":\"Not Found\"}");
        // The reply still says image/png with status 200, so only decoding the body can show that
        // it is no picture.
        QTest::newRow("not an image") << 200 << QByteArray("<html>hello</html>");
        QTest::newRow("empty") << 200 << QByteArray();
    }
    void photoThatCannotBeLoadedShowsTheBrokenImageBox() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.reply("GET", QStringLiteral("/files/photo.png"), standin::Reply::text(status, body, "image/png"));
        Shown s(new BequoraMediaView(fake.origin() + QStringLiteral("/files/photo.png"), QStringLiteral("image"), 150));
        NetworkImage *image = s.view->image();
        QVERIFY(waitFor([&] { return image->state() != NetworkImage::State::Loading; }));
        QCOMPARE(image->state(), NetworkImage::State::Failed);
        QVERIFY(isShown(image->brokenIcon()));
        QCOMPARE(image->brokenIcon()->iconName(), QStringLiteral("broken_image"));
        QCOMPARE(image->height(), 150); // the same height as the photo
        const QRect icon = image->brokenIcon()->geometry();
        // One pixel of slack covers whole-number rounding. An icon 24 wide in a box of 400 runs
        // from 188 to 211, which puts its centre at 199, while half the width is 200.
        QVERIFY(qAbs(icon.center().x() - image->width() / 2) <= 1);
        QVERIFY(qAbs(icon.center().y() - image->height() / 2) <= 1);
    }

    void photoThatTricklesInPastItsLimitFails() {
        // Every pause is short, the whole photo takes far longer than the limit.
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        const QByteArray png = pngBytes(QSize(64, 64));
        // 40 pieces at 50 ms apart need about 2 seconds against a limit of 400 ms. A limit that
        // started again with each piece would never be reached, so the test passes only if the
        // load as a whole is timed.
        fake.reply("GET", QStringLiteral("/files/slow.png"), standin::Reply::text(200, png, "image/png"),
                   {.pieces = 40, .pieceInterval = std::chrono::milliseconds(50)});
        // Built directly because the limit is an argument of NetworkImage's constructor. It is
        // declared after the service and so is destroyed before it.
        NetworkImage image(QUrl(fake.origin() + QStringLiteral("/files/slow.png")), 120, nullptr,
                           std::chrono::milliseconds(400));
        QVERIFY(waitFor([&] { return image.state() != NetworkImage::State::Loading; }));
        QCOMPARE(image.state(), NetworkImage::State::Failed);
    }

    void unusableAddressFailsWithoutARequest() {
        Shown s(new BequoraMediaView(QStringLiteral("not a url at all"), QStringLiteral("image"), 100));
        QCOMPARE(s.view->image()->state(), NetworkImage::State::Failed);
    }

    void closingWhileThePhotoLoadsIsHarmless() {
        standin::FakeService fake(standin::FakeService::Fallback::NotFound);
        fake.hang("GET", QStringLiteral("/files/slow.png"));
        // Held by pointer so that window and view can be destroyed in the middle of the test,
        // while the service with the open request lives on.
        auto s = std::make_unique<Shown>(
            new BequoraMediaView(fake.origin() + QStringLiteral("/files/slow.png"), QStringLiteral("image"), 100));
        // The request must have reached the service before the window closes, or there would be no
        // load to interrupt.
        QVERIFY(fake.waitForRequests(1));
        QCOMPARE(s->view->image()->state(), NetworkImage::State::Loading);
        s.reset();
        // Nothing is left to look at (the aborted request keeps no state): a while for its
        // queued events and the reply's deletion, where a late touch of the view would crash.
        settle(100);
    }

    // ---- the badge's place

    void badgePlaceOnlyForMediaWithAnId_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("id");
        QTest::addColumn<bool>("slot");
        QTest::newRow("recording with id") << "audio" << std::optional<QString>("med-1") << true;
        QTest::newRow("recording without id") << "audio" << std::optional<QString>() << false;
        QTest::newRow("video with id") << "video" << std::optional<QString>("med-2") << true;
        QTest::newRow("photo with id") << "image" << std::optional<QString>("med-3") << true;
        QTest::newRow("photo without id") << "image" << std::optional<QString>() << false;
        // An id that is present but empty counts as no id.
        QTest::newRow("empty id") << "audio" << std::optional<QString>(QString()) << false;
    }
    void badgePlaceOnlyForMediaWithAnId() {
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, id);
        QFETCH(bool, slot);
        ScopedTestMediaPlayers players;
        Shown s(new BequoraMediaView(QStringLiteral("not-loaded"), kind, 120, id));
        QWidget *found = s.view->findChild<QWidget *>(QStringLiteral("verifiedOriginalSlot"));
        QCOMPARE(found != nullptr, slot);
        // This holds in both cases: without a place the getter and the search by name both give
        // null.
        QCOMPARE(s.view->verifiedOriginalSlot(), found);
        if (!slot) return;
        // The place carries the media's id and address as properties. Reading *id is allowed here
        // because rows without an id have already returned.
        QCOMPARE(found->property("mediaId").toString(), *id);
        QCOMPARE(found->property("mediaUrl").toString(), QStringLiteral("not-loaded"));
        // Under the media, at the start; the media stays as it is.
        QWidget *media = kind == QLatin1String("image") ? static_cast<QWidget *>(s.view->image())
                                                        : static_cast<QWidget *>(s.view->playable());
        QVERIFY(media);
        // QRect's bottom() is the last row inside the rectangle, so a place directly below the
        // media lies one past it.
        QVERIFY(found->geometry().top() >= media->geometry().bottom());
        QCOMPARE(found->geometry().left(), 0);

        // Whatever goes into the place shows under the media, no wider than itself.
        auto *badge = new QLabel(QStringLiteral("Checking\u2026"));
        // Adding the badge to the layout gives it to the place as a child, which then deletes it.
        // The place has to keep a layout for this to work.
        found->layout()->addWidget(badge);
        settle();
        QVERIFY(isShown(badge));
        QVERIFY(found->width() < s.view->width());
        QCOMPARE(found->geometry().left(), 0);
    }
};

// Makes the application object that widgets need and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMediaView)
#include "tst_media_view.moc"
