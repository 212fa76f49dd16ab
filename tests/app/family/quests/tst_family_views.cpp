// The shared views of the family track: askText's trimmed answer or nothing,
// mediaOrNothing's kinds and its empty view, the passage tile's quote and recording,
// and SegmentPlayer's seek, one-shot stop, pause, restart and failed load, driven by a
// scripted player and a hand-driven timer (no real waiting).
#include "family/screens/family_views.h"
#include "story/screens/bequora_media_view.h"
#include "support/doubles/manual_ticks.h"
#include "support/doubles/test_media_player.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <optional>

using namespace testsupport;
using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::ScopedManualTicks;
using platform::media::ScopedTestMediaPlayers;

// Test columns travel as QVariant, which needs these types known to Qt's meta-type system. The
// macro has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {
// A web address, since SegmentPlayer refuses other kinds; tests that expect playback depend on the
// scheme.
const QString kUrl = QStringLiteral("https://media.example/rec.m4a");
}

class TestFamilyViews : public QObject {
    Q_OBJECT

private slots:
    // The optional tells two outcomes apart: pressing the button gives text, possibly empty, while
    // cancelling or dismissing gives no value at all. A caller can't treat the two alike.
    void askTextTrimsOrGivesNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press"); // empty: dismissed by a tap outside
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("trimmed") << "  KSTR-AB12  "
                                 << "Continue" << std::optional<QString>("KSTR-AB12");
        // The optional holds a value here, an empty string: three spaces are trimmed to nothing,
        // yet the person did press the button.
        QTest::newRow("only spaces give empty text") << "   "
                                                     << "Continue" << std::optional<QString>(QString());
        QTest::newRow("cancelled") << "code"
                                   << "Cancel" << std::optional<QString>();
        QTest::newRow("dismissed, asked first") << "code"
                                                << "" << std::optional<QString>();
        // With nothing typed there is nothing to lose, so the tap outside closes the dialog
        // without a question.
        QTest::newRow("dismissed untouched") << ""
                                             << "" << std::optional<QString>();
    }
    void askTextTrimsOrGivesNothing() {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        QFETCH(std::optional<QString>, expected);
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        // The dialog is already open when askText returns, so the field can be found right away.
        // The result is awaited only after the test has answered; waiting here would block on an
        // answer nobody gives.
        auto result = askText(window.root(), QStringLiteral("Invitation code"),
                              QStringLiteral("Paste the code from your email"), {}, 1, QStringLiteral("Continue"));
        QLineEdit *field = findField(QStringLiteral("Paste the code from your email"));
        QVERIFY(field);
        typeInto(field, typed);
        if (press.isEmpty()) tapOutsideOverlay(window.navigator());
        else tap(findButton(press));
        // Dismissing a dialog that holds typing raises a second one, which must be answered before
        // the first can finish. Cancel is a clear choice and skips it.
        if (press.isEmpty() && !typed.isEmpty()) { // what was typed is asked about first
            QVERIFY(waitFor([&] { return asksToDiscardTyping(window.navigator()); }));
            QVERIFY(answerOnTop(window.navigator(), QStringLiteral("Discard")));
        }
        QCOMPARE(runTask(std::move(result)), expected);
    }

    void mediaOrNothingKinds_data() {
        QTest::addColumn<std::optional<QJsonObject>>("media");
        QTest::addColumn<QString>("kind"); // empty: nothing shown
        QTest::newRow("no object") << std::optional<QJsonObject>() << "";
        // A kind without an address has nothing to load, so it counts as no media.
        QTest::newRow("no url") << std::optional<QJsonObject>(QJsonObject{{"kind", "image/png"}}) << "";
        QTest::newRow("null url") << std::optional<QJsonObject>(QJsonObject{{"url", QJsonValue()}}) << "";
        // The part before the slash decides: "image/jpeg" gives "image", and the content type
        // isn't looked at while a kind is present.
        QTest::newRow("kind wins") << std::optional<QJsonObject>(QJsonObject{
                                          {"url", kUrl}, {"kind", "image/jpeg"}, {"content_type", "video/mp4"}})
                                   << "image";
        // A JSON null is treated like a missing member, so the content type is used next.
        QTest::newRow("null kind: content type")
            << std::optional<QJsonObject>(
                   QJsonObject{{"url", kUrl}, {"kind", QJsonValue()}, {"content_type", "video/mp4"}})
            << "video";
        QTest::newRow("neither: audio") << std::optional<QJsonObject>(QJsonObject{{"url", kUrl}}) << "audio";
    }
    void mediaOrNothingKinds() {
        QFETCH(std::optional<QJsonObject>, media);
        QFETCH(QString, kind);
        // The view comes back without a parent, so the test owns it. There is a widget even when
        // nothing is to be shown, which lets callers add the result to a layout unconditionally.
        std::unique_ptr<QWidget> view(mediaOrNothing(media, 160));
        auto *shown = view->findChild<BequoraMediaView *>();
        if (kind.isEmpty()) {
            QVERIFY(!shown);
            // The empty view may grow to no size at all, so it takes up no room where a picture or
            // player would have been.
            QCOMPARE(view->maximumSize(), QSize(0, 0));
            return;
        }
        QVERIFY(shown);
        QCOMPARE(shown->kind(), kind);
        QCOMPARE(shown->address(), kUrl);
        QVERIFY(!shown->mediaId()); // no verified badge
    }

    void passageQuote_data() {
        QTest::addColumn<QJsonObject>("passage");
        QTest::addColumn<QString>("quote");
        // "text" is preferred and "quote" steps in when it is missing or null. With neither, the
        // quotation marks stand around nothing.
        QTest::newRow("text") << QJsonObject{{"text", "We swam"}, {"quote", "other"}} << "\u201cWe swam\u201d";
        QTest::newRow("null text: quote")
            << QJsonObject{{"text", QJsonValue()}, {"quote", "It rained"}} << "\u201cIt rained\u201d";
        QTest::newRow("neither") << QJsonObject{} << "\u201c\u201d";
    }
    void passageQuote() {
        QFETCH(QJsonObject, passage);
        QFETCH(QString, quote);
        PassageTile tile(passage);
        QCOMPARE(tile.labelLine()->text(), QStringLiteral("Your own words"));
        QCOMPARE(tile.quoteLine()->text(), quote);
        // Without a recording there is nothing to expand, so the button isn't made; callers must
        // check for null.
        QVERIFY(!tile.expandButton());
    }

    void passageWithRecordingPlaysItsSegment() {
        ScopedTestMediaPlayers players;
        ScopedManualTicks ticks;
        PassageTile tile(QJsonObject{{"text", "The lake"}, {"recording", QJsonObject{{"url", kUrl}, {"end", 5}}}},
                         QStringLiteral("Grandma"), 1.35);
        QCOMPARE(tile.labelLine()->text(), QStringLiteral("Grandma"));
        QVERIFY(tile.expandButton());
        QVERIFY(!tile.isExpanded());
        // Opening a list of passages therefore costs no player per tile.
        QVERIFY(!tile.segmentPlayer()); // made when expanded
        tile.expandButton()->click();
        QVERIFY(tile.isExpanded());
        SegmentPlayer *player = tile.segmentPlayer();
        QVERIFY(player);
        QCOMPARE(player->textLabel()->text(), QStringLiteral("Hear it in their own voice"));
        QVERIFY(player->timeLabel()->isHidden()); // no start, no time
        // press() returns a task, as loading takes time; runTask waits until the press has been
        // carried through.
        runTask(player->press());
        QCOMPARE(players.players().size(), 1);
        QCOMPARE(players.players().first()->seeks(), (QList<qint64>{0}));
        // Without a start the segment begins at 0, so the stop is due after 5000 ms plus 300 ms.
        QCOMPARE(ticks.latest()->interval(), 5300ms);
    }

    // With a recording, the header row (label and quote) opens and closes the player as
    // its button does; a passage without one has nothing to open.
    void theHeaderRowOfAPassageOpensItsRecording() {
        PassageTile tile(QJsonObject{{"text", "The lake"}, {"recording", QJsonObject{{"url", kUrl}}}});
        // The clicks below land on real positions in the row, so the tile needs a size and must be
        // on screen.
        tile.resize(400, tile.sizeHint().height());
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tap(tile.quoteLine());
        QVERIFY(tile.isExpanded());
        // The button's checked state has to follow when the row is tapped, or the next click on
        // the button would go the wrong way.
        QVERIFY(tile.expandButton()->isChecked());
        QVERIFY(tile.segmentPlayer());
        tap(tile.labelLine());
        QVERIFY(!tile.isExpanded());
        QVERIFY(!tile.expandButton()->isChecked());

        // A second tile without a recording: its labels are there to tap, but there is neither a
        // button nor a player behind them.
        PassageTile plain(QJsonObject{{"text", "No recording"}});
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        tap(plain.quoteLine()); // nothing to open, nothing breaks
        QVERIFY(!plain.isExpanded());
    }

    // A passage's words, its label and the player's label are shown as written.
    void markupIsShownAsWritten() {
        // The markup goes in as both text and label, because a QLabel left to guess the format
        // would render such a string as rich text.
        PassageTile tile(QJsonObject{{"text", kMarkup}, {"recording", QJsonObject{{"url", kUrl}}}}, kMarkup);
        tile.expandButton()->click();
        // The tile gives its player a label of its own choosing, so the player's label is tested
        // on one made directly.
        SegmentPlayer player(kUrl, std::nullopt, std::nullopt, kMarkup);
        QCOMPARE(richTextHolding(&tile), QStringList());
        QCOMPARE(richTextHolding(&player), QStringList());
        // The text must also be unchanged: escaping it would avoid rich text but show the escapes.
        QCOMPARE(tile.quoteLine()->text(), QStringLiteral("\u201c") + kMarkup + QStringLiteral("\u201d"));
    }

    void segmentTimes_data() {
        QTest::addColumn<std::optional<double>>("start");
        QTest::addColumn<std::optional<double>>("end");
        QTest::addColumn<qint64>("seek");
        QTest::addColumn<std::optional<qint64>>("stopAfter");
        QTest::addColumn<QString>("shown");
        // The seek is 12.5 s, or 12500 ms. The segment lasts 20.25 - 12.5 = 7.75 s, so the stop is
        // due after 7750 + 300 = 8050 ms. The time shown is rounded to whole seconds, 13.
        QTest::newRow("12.5 to 20.25") << std::optional<double>(12.5) << std::optional<double>(20.25) << qint64(12500)
                                       << std::optional<qint64>(8050) << "0:13";
        QTest::newRow("no start, end 5") << std::optional<double>() << std::optional<double>(5) << qint64(0)
                                         << std::optional<qint64>(5300) << "";
        // Without an end no stop is set. 75.4 s rounds to 75, shown as one minute and 15 seconds.
        QTest::newRow("no end plays on") << std::optional<double>(75.4) << std::optional<double>() << qint64(75400)
                                         << std::optional<qint64>() << "1:15";
        // 62.5 ms rounds up to 63. The length is worked out before rounding: 125 - 62.5 = 62.5,
        // then 63 + 300 = 363. Subtracting the rounded seek would give 362.
        QTest::newRow("halves away from zero") << std::optional<double>(0.0625) << std::optional<double>(0.125)
                                               << qint64(63) << std::optional<qint64>(363) << "0:00";
        // 3599.5 rounds to 3600 seconds, and minutes run on past 59 with no hours part. The stop
        // is 500 + 300 = 800 ms.
        QTest::newRow("an hour on") << std::optional<double>(3599.5) << std::optional<double>(3600) << qint64(3599500)
                                    << std::optional<qint64>(800) << "60:00";
    }
    void segmentTimes() {
        QFETCH(std::optional<double>, start);
        QFETCH(std::optional<double>, end);
        QFETCH(qint64, seek);
        QFETCH(std::optional<qint64>, stopAfter);
        QFETCH(QString, shown);
        ScopedTestMediaPlayers players;
        ScopedManualTicks ticks;
        SegmentPlayer player(kUrl, start, end);
        QCOMPARE(player.timeLabel()->isHidden(), shown.isEmpty());
        if (!shown.isEmpty()) QCOMPARE(player.timeLabel()->text(), shown);
        // A player is made on the first press, so a page full of recordings loads none of them by
        // being opened.
        QCOMPARE(players.createdCount(), 0); // no player until pressed

        runTask(player.press());
        QCOMPARE(players.createdCount(), 1);
        auto *made = players.players().first();
        QCOMPARE(made->source(), QUrl(kUrl));
        QCOMPARE(made->seeks(), (QList<qint64>{seek}));
        QVERIFY(made->isPlaying());
        QCOMPARE(player.stopPending(), stopAfter.has_value());
        if (!stopAfter) return;
        QCOMPARE(ticks.latest()->interval(), std::chrono::milliseconds(*stopAfter));
        // Fires the timer by hand, so the stop can be tested without waiting for the segment's
        // length.
        ticks.latest()->advance();
        QVERIFY(!made->isPlaying());
        QVERIFY(!player.stopPending()); // one shot
    }

    void pressWhilePlayingPausesThenRestarts() {
        ScopedTestMediaPlayers players;
        ScopedManualTicks ticks;
        SegmentPlayer player(kUrl, 12.5, 20.25);
        runTask(player.press());
        auto *made = players.players().first();
        // Moved on from 12500 so that resuming at the paused place and starting over can be told
        // apart.
        made->setPosition(15000);
        runTask(player.press()); // pause
        QVERIFY(!made->isPlaying());
        // Pausing doesn't seek; the one seek is from the first press.
        QCOMPARE(made->seeks().size(), 1);
        QVERIFY(player.stopPending()); // a pause by hand leaves the stop running

        runTask(player.press()); // again from the start, a new stop
        QVERIFY(made->isPlaying());
        // The third press seeks to the start again rather than going on from 15000. The same
        // player is reused, with no second load.
        QCOMPARE(made->seeks(), (QList<qint64>{12500, 12500}));
        QCOMPARE(players.createdCount(), 1);
        // Had the first stop stayed alive next to the new one, it would cut the restarted segment
        // short.
        QCOMPARE(ticks.sources().size(), 1); // the earlier stop was cancelled
        ticks.latest()->advance();
        QVERIFY(!made->isPlaying());
    }

    // A failed load must leave the widget as ready as before the first press: the player is
    // dropped, the button works, and a later success brings the label back.
    void failedLoadShowsTextAndTriesAgain() {
        ScopedTestMediaPlayers players;
        // Set before the press, since that is when the load takes place.
        players.script().failLoad = QStringLiteral("no such medium");
        SegmentPlayer player(kUrl, 1, 2, QStringLiteral("Listen"));
        runTask(player.press());
        QCOMPARE(player.textLabel()->text(), QStringLiteral("Could not play this recording"));
        QVERIFY(!player.player());
        QVERIFY(player.button()->isEnabled());
        QCOMPARE(players.players().size(), 0); // released

        // Clearing the script makes the next load succeed, so the second press shows that a new
        // player is made and the failure isn't remembered.
        players.script().failLoad.reset();
        runTask(player.press());
        QVERIFY(player.player());
        QVERIFY(player.player()->isPlaying());
        QCOMPARE(player.textLabel()->text(), QStringLiteral("Listen"));
    }

    // One row for each case: a local file, data held inside the address itself, and no address.
    // They all end with the same text as a failed load.
    void onlyWebAddressesArePlayed_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("data") << "data:audio/wav;base64,AAAA";
        QTest::newRow("empty") << "";
    }
    void onlyWebAddressesArePlayed() {
        QFETCH(QString, url);
        ScopedTestMediaPlayers players;
        SegmentPlayer player(url, std::nullopt, std::nullopt);
        runTask(player.press());
        QCOMPARE(player.textLabel()->text(), QStringLiteral("Could not play this recording"));
        for (auto *p : players.players()) QCOMPARE(p->source(), QUrl()); // never given the address
    }

    void removingThePlayerCancelsTheStop() {
        ScopedTestMediaPlayers players;
        ScopedManualTicks ticks;
        // Made with new so that the test can delete it while the stop is still due.
        auto *player = new SegmentPlayer(kUrl, 0, 3);
        runTask(player->press());
        QCOMPARE(ticks.sources().size(), 1);
        delete player;
        // A stop that outlived its widget would fire into a destroyed object, so removing the
        // widget must take the timer and the player with it.
        QCOMPARE(ticks.sources().size(), 0);
        QCOMPARE(players.players().size(), 0);
    }

    void bannerShowsTheDisclaimer() {
        NotDiagnosticBanner banner(QStringLiteral("Not a diagnosis \u2014 talk to a doctor."));
        QCOMPARE(banner.textLabel()->text(), QStringLiteral("Not a diagnosis \u2014 talk to a doctor."));
        // A disclaimer has to be readable in full, so on a narrow screen it breaks into lines
        // instead of being cut off.
        QVERIFY(banner.textLabel()->wordWrap());
    }
};

// Starts the application object that the widgets here need, then runs the private slots; a slot
// ending in _data feeds the test of the same name.
QTEST_MAIN(TestFamilyViews)
#include "tst_family_views.moc"
