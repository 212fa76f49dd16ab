// The sealed-message list and the inbox against the fake service: what the list shows
// and in which order, the status chips, opening the editor and reloading however it
// closes, failed loads and "Try again", and the inbox opening a released message on
// the service's own host (and nothing anywhere else).

#include "core/local_storage.h"
#include "core/product_config.h"
#include "fake_service.h"
#include "kit/screen_state.h"
#include "messages/screens/message_editor_screen.h"
#include "messages/screens/messages_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/page.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/recording_url_launcher.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// The base of every sealed-message path here: the editor's requests add the id to it, as in "/m-2"
// and "/m-2/seal". Counts on the bare path are therefore about the list alone.
const QString kMessages = QStringLiteral("/v1/bequora/messages");
const QString kInbox = QStringLiteral("/v1/bequora/inbox");
const QString kNote = QStringLiteral("Sealed messages can still be changed or revoked until they are delivered.");
const QString kEmptyTitle = QStringLiteral("Say what matters");
const QString kRoundTrip = testsupport::kStoryRoundTripPath; // no screen here reads it (see roundTrip)

// Leaving status out leaves the key out of the object, which is not the same as sending null or
// empty text. The title key is always written, even for "", so a test that wants it missing must
// remove it afterwards.
QJsonObject message(const QString &id, const QString &title, QJsonValue status = QJsonValue::Undefined) {
    QJsonObject m{{"id", id}, {"title", title}, {"recipient_name", "Ann"}, {"trigger_summary", "After release"}};
    if (!status.isUndefined()) m.insert("status", status);
    return m;
}

// The screens under test, pushed above the fixture's home page, against a fake service
// that only answers what a test scripts, with a recording URL launcher and a scripted
// recorder.
class Harness : public testsupport::ScreenFixture {
public:
    // With NotFound a request nobody scripted gets no useful answer, so a test can't pass on data
    // it didn't set up. Tests that want working accounts and stored messages pass StandIn instead.
    explicit Harness(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.fallback = fallback}) {}

    // Content says only that the list is on screen, not that the latest load succeeded: a failed
    // reload over a loaded list stays in this view too.
    static bool showsContent(LoadingBody *body) { return body->view() == LoadingBody::View::Content; }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::story); }
    // The requests the screens sent, the round trips left out.
    int screenRequests() const { return fake.count() - fake.count("GET", kRoundTrip); }

    // Must stay declared above launcherScope, whose initialiser reads it, since members are
    // initialised in declaration order. Sharing ownership lets a test ask opened() on the very
    // launcher the screens use.
    std::shared_ptr<platform::device::RecordingUrlLauncher> launcher =
        std::make_shared<platform::device::RecordingUrlLauncher>();
    // hold() comes from the fixture, which as the base class is already built when this
    // initialiser runs. What is kept here is only a reference to the held object.
    platform::ScopedService<platform::device::UrlLauncher> &launcherScope =
        hold<platform::ScopedService<platform::device::UrlLauncher>>(launcher);
    platform::media::ScopedTestAudioRecorder &recorder = hold<platform::media::ScopedTestAudioRecorder>();
};

// The status chips of the shown rows, top to bottom.
struct Chip {
    QString text;
    QColor color;
};
// Rows without a chip are skipped, so an index into the result equals a row's index only when
// every row before it has a chip.
QList<Chip> chipsIn(QWidget *root) {
    QList<Chip> out;
    for (RowList *list : shownWidgets<RowList>(root))
        for (const ListRow &r : list->rows())
            if (!r.chip.isEmpty()) out << Chip{r.chip, r.chipColor};
    return out;
}

} // namespace

// Each test builds its own Harness, so scripted replies, pages, snack bars and opened addresses
// never carry over from one to the next. Only the product and the theme are shared, set once
// before the first test.
class TestMessages : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, ahead of all the tests. The product is chosen before the seed colour
    // is asked for, so the theme is built with that choice in place.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the list

    void listShowsCardsInOrderWithStatusChips() {
        Harness h;
        // An untitled message: the key is taken out altogether, since message() would otherwise
        // send an empty title.
        QJsonObject noTitle = message("m-6", "", "sealed");
        noTitle.remove("title");
        // Seven messages cover the four known statuses, a missing one (m-5), an unknown one (m-7)
        // and a missing title. The untitled m-6 comes last on purpose: sorted by id it would
        // precede m-7, and the last two chips would swap from "Draft", "Sealed" to "Sealed",
        // "Draft".
        h.fake.replyJson("GET", kMessages, 200,
                         QJsonArray{message("m-1", "To Ann", "sealed"), message("m-2", "Lesson", "delivered"),
                                    message("m-3", "Sorry", "revoked"), message("m-4", "Later", "draft"),
                                    message("m-5", "Unsure"), message("m-7", "Odd", "pending"), noTitle});
        auto *screen = h.open(new MessagesScreen);
        // Waits for the chips as well as the view, because they are read straight afterwards
        // without another wait.
        QVERIFY(waitFor([&] { return Harness::showsContent(screen->loadingBody()) && !chipsIn(screen).isEmpty(); }));

        QCOMPARE(screen->title(), QStringLiteral("Messages"));
        const QList<Chip> chips = chipsIn(screen);
        QStringList labels;
        for (const Chip &chip : chips) labels << chip.text;
        // m-5 without a status and m-7 with "pending" both fall back to "Draft", like the real
        // draft m-4. Seven labels for seven messages also prove that the untitled one is not
        // dropped.
        QCOMPARE(labels, (QStringList{"Sealed", "Delivered", "Revoked", "Draft", "Draft", "Draft", "Sealed"}));

        const platform::ui::ColorScheme &c = platform::ui::Theme::current();
        QCOMPARE(chips.at(0).color, c.primary);
        // Delivered has a fixed colour of its own, while the other chips take theirs from the
        // current scheme and would follow a change of theme.
        QCOMPARE(chips.at(1).color, QColor(0x4C, 0xAF, 0x50));
        QCOMPARE(chips.at(2).color, c.error);
        QCOMPARE(chips.at(3).color, c.outline);
        // Index 4 is m-5: the fallback to draft covers the colour as well as the label.
        QCOMPARE(chips.at(4).color, c.outline);

        // Title, who it is for and when, in the service's order; the note after them.
        QVERIFY(findRow("To Ann", screen));
        // "Ann" is the recipient_name and "After release" the trigger_summary that message() fills
        // in, joined by a middle dot.
        QVERIFY(hasText(QStringLiteral("For Ann \u00b7 After release"), screen));
        QVERIFY(findLabel(kNote, screen));
        QVERIFY(!findLabel(kEmptyTitle, screen));
        QVERIFY(findButton("New message", screen));
        QCOMPARE(h.fake.count("GET", kMessages), 1);
    }

    void emptyListShowsOnlySayWhatMatters() {
        Harness h;
        // An empty array is a successful load, so it must lead to the empty text and not to the
        // failure view.
        h.fake.replyJson("GET", kMessages, 200, QJsonArray{});
        auto *screen = h.open(new MessagesScreen);
        QVERIFY(waitFor([&] { return findLabel(kEmptyTitle, screen) != nullptr; }));
        QVERIFY(!findLabel(kNote, screen));
        QVERIFY(chipsIn(screen).isEmpty());
        QVERIFY(findButton("New message", screen)); // the floating button stays
    }

    // ---- the editor and the reload

    void newMessageOpensTheEditorAndBackReloads() {
        Harness h;
        // Replies scripted for the same path are used up in order: the first load gets the empty
        // list, the reload gets m-1. The row can thus appear only if a second request was made.
        h.fake.replyJson("GET", kMessages, 200, QJsonArray{});
        h.fake.replyJson("GET", kMessages, 200, QJsonArray{message("m-1", "To Ann", "draft")});
        auto *screen = h.open(new MessagesScreen);
        QVERIFY(waitFor([&] { return findLabel(kEmptyTitle, screen) != nullptr; }));

        tap(findButton("New message"));
        QVERIFY(waitFor([&] { return h.top<MessageEditorScreen>() != nullptr; }));
        auto *editor = h.top<MessageEditorScreen>();
        QCOMPARE(editor->title(), QStringLiteral("New message"));
        QVERIFY(!editor->messageId());
        // Counts requests to any path, so the single one is the list's first load.
        QCOMPARE(h.fake.count(), 1); // a new message loads nothing

        // Back without saving still reloads the list.
        h.navigator()->maybePop();
        // The count rises once the request reaches the service, which is before its answer is on
        // screen; hence the separate wait for the row.
        QVERIFY(waitFor([&] { return h.fake.count("GET", kMessages) == 2; }));
        QVERIFY(waitFor([&] { return bool(findRow("To Ann", screen)); }));
        QVERIFY(!findLabel(kEmptyTitle, screen));
    }

    void aCardOpensItsMessageAndASaveReloads() {
        Harness h;
        h.fake.replyJson("GET", kMessages, 200,
                         QJsonArray{message("m-1", "First"), message("m-2", "Second", "sealed")});
        // The same object answers the editor's load and its save, so the message is still sealed
        // after the PUT.
        QJsonObject stored = message("m-2", "Second", "sealed");
        h.fake.replyJson("GET", kMessages + "/m-2", 200, stored);
        h.fake.replyJson("PUT", kMessages + "/m-2", 200, stored);
        auto *screen = h.open(new MessagesScreen);
        QVERIFY(waitFor([&] { return bool(findRow("Second", screen)); }));

        // Taps the second row, so that an editor opened for the wrong card would show up as "m-1"
        // in the id check below.
        tapRow(findRow("Second", screen));
        QVERIFY(waitFor([&] { return h.top<MessageEditorScreen>() != nullptr; }));
        auto *editor = h.top<MessageEditorScreen>();
        QCOMPARE(editor->title(), QStringLiteral("Message"));
        QCOMPARE(editor->messageId(), std::optional<QString>("m-2"));
        // The button's wording depends on the stored status, so it is waited for: the title and
        // the id are known before the message has loaded.
        QVERIFY(waitFor([&] { return findButton("Save sealed message") != nullptr; }));

        tap(findButton("Save sealed message"));
        // Compares the pointer, not just the type: the editor must have closed onto the same list
        // screen, not onto a new one.
        QVERIFY(waitFor([&] { return h.top<MessagesScreen>() == screen; }));
        QVERIFY(waitFor([&] { return h.fake.count("GET", kMessages) == 2; }));
        QCOMPARE(h.fake.count("PUT", kMessages + "/m-2"), 1);
        // The status is already "sealed", so saving is a PUT alone and must not seal a second
        // time.
        QCOMPARE(h.fake.count("POST", kMessages + "/m-2/seal"), 0); // already sealed
    }

    // ---- failed loads

    void failedLoadShowsTryAgainWhichClearsTheFailureFirst() {
        Harness h;
        h.fake.replyDetail("GET", kMessages, 503, "The service is resting.");
        // The delay keeps the answer away long enough for the spinner to be seen. Without it the
        // list might arrive before the checks that follow the tap.
        h.fake.replyJson("GET", kMessages, 200, QJsonArray{message("m-1", "Arrived")}, {.delay = 3000ms});
        h.fake.replyDetail("GET", kMessages, 503, "Still resting.");
        auto *screen = h.open(new MessagesScreen);
        QVERIFY(waitFor([&] { return screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(screen->loadingBody()->failureLabel()->text(), QStringLiteral("The service is resting."));
        QCOMPARE(h.snackBars(), QStringList{}); // no snack bar for a load

        // "Try again": the failure goes at once and the spinner shows while the answer is
        // on its way (nothing was loaded yet, so there is no content to keep on screen).
        tap(screen->loadingBody()->retryButton());
        // Checked with no wait after the tap, so the retry has to leave the failure view within
        // the tap itself and not when the answer comes.
        QCOMPARE(screen->loadingBody()->view(), LoadingBody::View::Spinner);
        QVERIFY(!findLabel(kEmptyTitle, screen));
        QVERIFY(!findRow("Arrived", screen));
        QVERIFY(waitFor([&] { return bool(findRow("Arrived", screen)); }));
        QVERIFY(!screen->failure());

        // Another failure, with the list on screen, keeps the list and says why.
        screen->load();
        // This takes the third scripted reply. The first failure had an empty screen to fill and
        // stayed off the snack bars; this one has a list to preserve, so its text goes to a snack
        // bar instead.
        QVERIFY(waitFor([&] { return h.snackBars() == QStringList{"Still resting."}; }));
        QCOMPARE(screen->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(waitFor([&] { return bool(findRow("Arrived", screen)); }));
    }

    void aReplyThatIsNotAListOfObjectsFailsTheLoad() {
        Harness h;
        // One good object next to a bare number: the whole load must fail, rather than show "Fine"
        // and quietly skip the 42.
        h.fake.replyJson("GET", kMessages, 200, QJsonArray{message("m-1", "Fine"), 42});
        auto *screen = h.open(new MessagesScreen);
        QVERIFY(waitFor([&] { return screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QVERIFY(screen->loadingBody()->retryButton());
    }

    // Both screens, each with a late success and a late failure, since the two outcomes may take
    // different paths back into a screen that no longer exists.
    void closingMidLoadDropsTheResult_data() {
        QTest::addColumn<bool>("inbox");
        QTest::addColumn<int>("status");
        QTest::newRow("the sealed messages") << false << 200;
        QTest::newRow("the sealed messages failing") << false << 500;
        QTest::newRow("the inbox") << true << 200;
        QTest::newRow("the inbox failing") << true << 500;
    }
    void closingMidLoadDropsTheResult() {
        QFETCH(bool, inbox);
        QFETCH(int, status);
        Harness h;
        const QString path = inbox ? kInbox : kMessages;
        const QJsonArray items{inbox ? QJsonObject{{"title", "Late"}, {"from_name", "Joe"}, {"open_url", "/m/abc"}}
                                     : message("m-1", "Late")};
        // A held reply stays with the service until releaseHeld(), so the test decides that it
        // arrives after the screen has gone, with no reliance on timing.
        if (status == 200) h.fake.replyJson("GET", path, 200, items, {.held = true});
        else h.fake.replyDetail("GET", path, status, QStringLiteral("Late failure"), {.held = true});
        // QPointer turns null when the widget is destroyed, which is how the test sees the screen
        // go. The casts give both branches of the conditional one common type.
        QPointer<QWidget> screen = inbox ? static_cast<QWidget *>(h.open(new InboxScreen))
                                         : static_cast<QWidget *>(h.open(new MessagesScreen));
        h.navigator()->maybePop();
        QVERIFY(waitFor([&] { return screen.isNull(); }));
        // The request may reach the service only after the page has closed. Releasing before it is
        // held would release nothing, and the late reply would never be tested.
        QVERIFY(waitFor([&] { return h.fake.heldCount() == 1; }));
        h.fake.releaseHeld(); // the reply comes once the screen is gone
        // Gives the late reply, and anything it might set off, time to show. The checks below are
        // all about things not happening and would prove little if made at once.
        h.roundTrip();
        // One page is the fixture's home page: the late reply neither closed nor opened anything.
        QCOMPARE(h.navigator()->pageCount(), 1);
        QCOMPARE(h.snackBars(), QStringList{});
        // The round trip just made is itself a request, so the plain count would be too high;
        // screenRequests() leaves it out.
        QCOMPARE(h.screenRequests(), 1); // nothing reloads after the late reply
    }

    // ---- the inbox

    void inboxShowsWhoAndWhen() {
        Harness h;
        // The second entry has no delivered_at, to show what a row says without a date.
        h.fake.replyJson(
            "GET", kInbox, 200,
            QJsonArray{QJsonObject{{"title", "For your wedding"},
                                   {"from_name", "Grandpa Joe"},
                                   {"delivered_at", "2025-01-05T12:00:00"},
                                   {"open_url", "/m/abc"}},
                       QJsonObject{{"title", "Undated"}, {"from_name", "Aunt May"}, {"open_url", "/m/def"}}});
        auto *screen = h.open(new InboxScreen);
        QVERIFY(waitFor([&] { return bool(findRow("For your wedding", screen)); }));
        QCOMPARE(screen->title(), QStringLiteral("Messages left for me"));
        QVERIFY(hasText(QStringLiteral("From Grandpa Joe \u00b7 Jan 5, 2025"), screen));
        // Without a date the row still appears and keeps its separator, with nothing after it.
        QVERIFY(hasText(QStringLiteral("From Aunt May \u00b7 "), screen));
        QVERIFY(!findButton("New message", screen));
        QVERIFY(!findLabel(kNote, screen));
    }

    void emptyInboxSaysNothingYet() {
        Harness h;
        h.fake.replyJson("GET", kInbox, 200, QJsonArray{});
        auto *screen = h.open(new InboxScreen);
        QVERIFY(waitFor([&] { return findLabel("Nothing yet", screen) != nullptr; }));
        QVERIFY(findLabel(QStringLiteral("When someone\u2019s message to your email is released, it appears here."),
                          screen));
    }

    void inboxOpensTheServicePageOnly_data() {
        // Held as a QJsonValue rather than as text, so that the rows can also carry a missing
        // value and a number.
        QTest::addColumn<QJsonValue>("openUrl");
        QTest::addColumn<QString>("expectedPath"); // empty: nothing opens
        QTest::newRow("a path on the service") << QJsonValue("/m/abc") << QStringLiteral("/m/abc");
        QTest::newRow("with a query") << QJsonValue("/m/abc?lang=en") << QStringLiteral("/m/abc?lang=en");
        // Begins with a slash like a good path, but a double slash names a host, so checking for
        // one leading slash would not be enough.
        QTest::newRow("another host") << QJsonValue("//evil.example/m/abc") << QString();
        QTest::newRow("a whole address") << QJsonValue("https://evil.example/m/abc") << QString();
        QTest::newRow("user info trick") << QJsonValue("@evil.example/m/abc") << QString();
        QTest::newRow("a script") << QJsonValue("javascript:alert(1)") << QString();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("not text") << QJsonValue(7) << QString();
    }
    void inboxOpensTheServicePageOnly() {
        QFETCH(QJsonValue, openUrl);
        QFETCH(QString, expectedPath);
        Harness h;
        QJsonObject entry{{"title", "A letter"}, {"from_name", "Joe"}, {"delivered_at", "2025-01-05"}};
        // For the "missing" row the key is left out of the entry entirely.
        if (!openUrl.isUndefined()) entry.insert("open_url", openUrl);
        h.fake.replyJson("GET", kInbox, 200, QJsonArray{entry});
        auto *screen = h.open(new InboxScreen);
        QVERIFY(waitFor([&] { return bool(findRow("A letter", screen)); }));

        tapRow(findRow("A letter", screen));
        h.roundTrip(); // a reload on the tap would have reached the service
        if (expectedPath.isEmpty()) {
            QCOMPARE(h.launcher->opened(), QList<QUrl>{});
        } else {
            // Compares the whole list, so the page must open exactly once. For "/m/abc" the
            // address is the fake's origin followed by that path, with any query kept.
            QCOMPARE(h.launcher->opened(), QList<QUrl>{QUrl(h.fake.origin() + expectedPath)});
        }
        QCOMPARE(h.fake.count("GET", kInbox), 1); // nothing reloads
        // An address that is not opened is passed over silently, without a message to the user.
        QCOMPARE(h.snackBars(), QStringList{});
    }

    // ---- against the stand-in service

    void sealedThroughTheEditorShowsAsSealed() {
        Harness h(standin::FakeService::Fallback::StandIn);
        h.signInToStandIn("Ada", "ada@example.com", "pw-12345678");
        auto *screen = h.open(new MessagesScreen);
        QVERIFY(waitFor([&] { return findLabel(kEmptyTitle, screen) != nullptr; }));

        tap(findButton("New message"));
        QVERIFY(waitFor([&] { return h.top<MessageEditorScreen>() != nullptr; }));
        typeInto(findField("Title"), "For your first day");
        typeInto(findField("For (name)"), "Ann");
        tap(findButton("Seal message"));
        QVERIFY(waitFor([&] { return h.top<MessagesScreen>() == screen; }));
        QVERIFY(waitFor([&] { return bool(findRow("For your first day", screen)); }));
        QCOMPARE(chipsIn(screen).size(), 1);
        QCOMPARE(chipsIn(screen).at(0).text, QStringLiteral("Sealed"));
        // Only the title and the name were typed, so "After release" comes from the trigger a new
        // message starts with.
        QVERIFY(hasText(QStringLiteral("For Ann \u00b7 After release"), screen));
        // Looks for this one text among the snack bars, so others shown along the way don't
        // matter.
        QVERIFY(h.snackBars().contains(QStringLiteral("Sealed. It will be delivered when its moment comes.")));
    }

    void aReleasedMessageOpensInTheBrowser() {
        Harness h(standin::FakeService::Fallback::StandIn);
        const standin::Account &joe = h.fake.standIn().createAccount("Joe", "joe@example.com", "pw-12345678");
        const standin::Account &ann = h.fake.standIn().createAccount("Ann", "ann@example.com", "pw-12345678");
        // Joe seals a message for Ann that may go out while he lives, on a day gone by.
        {
            // Joe works through the API client with his own token and no screen, so the app itself
            // is only ever signed in as Ann. The block ends his client before she signs in.
            BequoraApi joeApi(h.fake.standIn().issueToken(joe.userId), QUrl(h.fake.baseUrl()));
            // The address in recipient_email is that of Ann's account, which ties the message to
            // her inbox. The past release_date and require_release set to false let it go out
            // without waiting for a release.
            QJsonObject body{{"kind", "letter"},          {"title", "Happy birthday"},
                             {"recipient_name", "Ann"},   {"recipient_email", "ann@example.com"},
                             {"trigger_type", "on_date"}, {"release_date", "2020-01-01"},
                             {"require_release", false}};
            const QJsonObject created = runTask(joeApi.createMessage(body));
            // Creating alone does not send the message out; sealing needs the id the service gave
            // it, so the two calls must run in this order.
            runTask(joeApi.sealMessage(created.value("id").toString()));
        }
        h.signIn(h.fake.standIn().issueToken(ann.userId));
        auto *screen = h.open(new InboxScreen);
        QVERIFY(waitFor([&] { return bool(findRow("Happy birthday", screen)); }));
        tapRow(findRow("Happy birthday", screen));
        QVERIFY(waitFor([&] { return h.launcher->opened().size() == 1; }));
        const QUrl opened = h.launcher->opened().at(0);
        // The authority includes the port and any user info, so this comparison is stricter than
        // one of host names.
        QCOMPARE(opened.scheme() + "://" + opened.authority(), h.fake.origin());
        // The rest of the path is made up by the service, so only its start can be checked.
        QVERIFY(opened.path().startsWith("/m/"));

        // The page is there, outside the API.
        QNetworkAccessManager network;
        // A plain request without Ann's token, as a browser would send it: the page has to answer
        // without the app's sign-in. get() returns at once, so the status is read only after the
        // reply has finished.
        QNetworkReply *reply = network.get(QNetworkRequest(opened));
        QVERIFY(waitFor([&] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMessages)
#include "tst_messages.moc"
