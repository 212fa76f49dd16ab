// The tools' "Connections" against the fake service: discovery before the list on
// opening and on "Look again" but not on "Try again"; the suggested cards (titles with
// their years) and the linked rows; the empty view, and a page without headings for
// links of other statuses; a decision and the reload that moves the pair; a failed
// decision that leaves the list; and results after a close.

#include "fake_service.h"
#include "platform/ui/theme.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/story_links_screen.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using story_links::ConnectionsScreen;

namespace {

// Opens the connections screen on prepared replies, waits for labels and buttons to appear, and
// then checks which requests went out. LinksApp holds the signed-in app, the open screen and a
// watch on replies still under way, while story() and link() build the JSON that a listing
// returns. Its calls() shortens the traffic to a string such as DL, which is how the tests check
// the order of discovery and listing. Replies have to be prepared before start(), because opening
// the screen already sends the first request.
const QString kLinks = QStringLiteral("/v1/bequora/links");
// Lies beneath kLinks just as a decision's path does, so a test that collects decisions has to
// leave this path out by name.
const QString kDiscover = QStringLiteral("/v1/bequora/links/discover");

// An undefined year leaves the key out of the object. The parameter is a QJsonValue so that a test
// can send the year as a number, like 1987, or as a string, like "1960".
QJsonObject story(const QString &title, const QJsonValue &year = QJsonValue::Undefined) {
    QJsonObject s{{"title", title}};
    if (!year.isUndefined()) s.insert(QStringLiteral("year"), year);
    return s;
}

QJsonObject link(const QString &id, const QString &status, const QJsonObject &a, const QJsonObject &b) {
    return QJsonObject{{"id", id}, {"status", status}, {"a", a}, {"b", b}};
}

class LinksApp : public testsupport::ScreenFixture {
public:
    LinksApp() { signIn(); }

    // Returns without waiting for the load, so that a test can also act while a request is still
    // open.
    ConnectionsScreen *start() {
        screen = open(new ConnectionsScreen);
        return screen;
    }
    // False while loading, after a failed load, and once the screen has been destroyed, since the
    // QPointer is null by then.
    bool loaded() const { return screen && !screen->isLoading() && !screen->failure(); }
    // The requests of the two list calls, in order: "D" a discovery, "L" a listing.
    QString calls() const {
        QString out;
        // Other requests leave no letter. A decision between two listings is therefore not seen
        // here: opening, deciding and reloading give DLL.
        for (const standin::ReceivedRequest &r : fake.requests()) {
            if (r.method == "POST" && r.path == kDiscover) out += QLatin1Char('D');
            else if (r.method == "GET" && r.path == kLinks) out += QLatin1Char('L');
        }
        return out;
    }

    QPointer<ConnectionsScreen> screen;
    // Tells when no reply is still under way, which a test needs before it can claim that a late
    // one changed nothing.
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestStoryLinks : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other tests. The product is set first because the theme's
    // seed colour is then taken from ProductConfig.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void openingDiscoversThenLists() {
        LinksApp a;
        a.fake.replyJson("POST", kDiscover, 200, QJsonArray{});
        // One link for each of three cases: a suggested pair shown as cards, with and without a
        // year, a confirmed pair shown as a single row, and a rejected pair that must not appear
        // at all.
        a.fake.replyJson("GET", kLinks, 200,
                         QJsonArray{link("l-1", "suggested", story("The mill", 1987), story("Night shifts")),
                                    link("l-2", "confirmed", story("Wedding", "1960"), story("The chapel")),
                                    link("l-3", "rejected", story("Hidden A"), story("Hidden B"))});
        a.start();
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Do these belong together?"), a.screen); }));
        QCOMPARE(a.calls(), QStringLiteral("DL"));
        QVERIFY(findLabel(QStringLiteral("The mill (1987)"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Night shifts"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Linked"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Wedding \u2194 The chapel"), a.screen));
        QVERIFY(!hasText(QStringLiteral("Hidden A"), a.screen));
        // The reply gives this story a year, but a linked row shows the bare titles.
        QVERIFY(!hasText(QStringLiteral("Wedding (1960)"), a.screen));
    }

    void emptyPages_data() {
        QTest::addColumn<QJsonArray>("links");
        QTest::addColumn<bool>("emptyView");
        QTest::newRow("no links") << QJsonArray{} << true;
        // The reply is not empty, so the empty view stays away although the page has nothing to
        // list.
        QTest::newRow("only other statuses") << QJsonArray{link("l-9", "rejected", story("A"), story("B"))} << false;
    }
    void emptyPages() {
        QFETCH(QJsonArray, links);
        QFETCH(bool, emptyView);
        LinksApp a;
        a.fake.replyJson("POST", kDiscover, 200, QJsonArray{});
        a.fake.replyJson("GET", kLinks, 200, links);
        a.start();
        // Without this wait the checks for missing labels could pass simply because the page had
        // not been filled yet.
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // A wait for something that must not appear runs its full length, so that case gets 200 ms
        // and the other one the usual patience.
        QCOMPARE(waitFor([&] { return findLabel(QStringLiteral("No connections yet"), a.screen); },
                         emptyView ? testsupport::kPatienceMs : 200),
                 emptyView);
        QVERIFY(!findLabel(QStringLiteral("Do these belong together?"), a.screen));
        QVERIFY(!findLabel(QStringLiteral("Linked"), a.screen));
    }

    void lookAgainDiscoversButTryAgainDoesNot() {
        LinksApp a;
        // Two replies for one route are used in order: the opening discovery gets the 503 and the
        // one after "Look again" gets the 200.
        a.fake.replyDetail("POST", kDiscover, 503, QStringLiteral("Busy looking"));
        a.fake.replyJson("POST", kDiscover, 200, QJsonArray{});
        a.fake.replyJson("GET", kLinks, 200, QJsonArray{});
        a.start();
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Busy looking"), a.screen); }));
        // A failed discovery ends the load before the listing is asked for.
        QCOMPARE(a.calls(), QStringLiteral("D"));
        tap(findButton(QStringLiteral("Try again"), a.screen));
        // The retry adds an L and no second D, so D becomes DL. "Look again" then adds both
        // letters, giving DLDL.
        QVERIFY(waitFor([&] { return a.loaded() && a.calls() == QStringLiteral("DL"); }));
        tap(a.screen->lookAgainButton());
        QVERIFY(waitFor([&] { return a.calls() == QStringLiteral("DLDL"); }));
    }

    void linkingMovesThePairOnceReloaded_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("sent");
        // Compared byte for byte with the body of the decision.
        QTest::addColumn<QString>("after"); // the status the reload gives
        QTest::newRow("link them") << "Link them" << QByteArray(R"({"confirm":true})") << "confirmed";
        QTest::newRow("not related") << "Not related" << QByteArray(R"({"confirm":false})") << "rejected";
    }
    void linkingMovesThePairOnceReloaded() {
        QFETCH(QString, button);
        QFETCH(QByteArray, sent);
        QFETCH(QString, after);
        LinksApp a;
        a.fake.replyJson("POST", kDiscover, 200, QJsonArray{});
        // The slash in the id is deliberate: put into the path unescaped it would split into two
        // segments. The first listing offers the pair, and the second, used by the reload, gives
        // it the new status.
        a.fake.replyJson("GET", kLinks, 200, QJsonArray{link("l/1", "suggested", story("The mill"), story("Shifts"))});
        a.fake.replyJson("GET", kLinks, 200, QJsonArray{link("l/1", after, story("The mill"), story("Shifts"))});
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/links/{id}"), 200, QJsonObject{{"ok", true}});
        a.start();
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("The mill"), a.screen); }));
        tap(findButton(button, a.screen));
        // The second L is the reload that follows the decision. Waiting for loaded() as well makes
        // sure its reply has been taken in.
        QVERIFY(waitFor([&] { return a.calls() == QStringLiteral("DLL") && a.loaded(); }));
        QList<standin::ReceivedRequest> decisions;
        for (const standin::ReceivedRequest &r : a.fake.requests())
            if (r.method == "POST" && r.path != kDiscover) decisions << r;
        QCOMPARE(decisions.size(), 1);
        QCOMPARE(decisions.first().rawPath, QStringLiteral("/v1/bequora/links/l%2F1")); // one path segment
        QCOMPARE(decisions.first().body, sent);
        // Both buttons take the pair out of the suggestions. Only a confirmed one comes back as a
        // linked row; a rejected one is gone from the page.
        QVERIFY(waitFor([&] { return !findLabel(QStringLiteral("Do these belong together?"), a.screen); }));
        if (after == "confirmed")
            QVERIFY(waitFor([&] { return findLabel(QStringLiteral("The mill \u2194 Shifts"), a.screen); }));
        else QVERIFY(!findLabel(QStringLiteral("The mill \u2194 Shifts"), a.screen));
    }

    void aFailedDecisionKeepsTheList() {
        LinksApp a;
        a.fake.replyJson("POST", kDiscover, 200, QJsonArray{});
        a.fake.replyJson("GET", kLinks, 200, QJsonArray{link("l-1", "suggested", story("The mill"), story("Shifts"))});
        a.fake.replyDetail("POST", QStringLiteral("/v1/bequora/links/l-1"), 404,
                           QStringLiteral("That suggestion is no longer open."));
        a.start();
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("The mill"), a.screen); }));
        tap(findButton(QStringLiteral("Link them"), a.screen));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"That suggestion is no longer open."}; }));
        // Still one listing, so the failure did not set off a reload.
        QCOMPARE(a.calls(), QStringLiteral("DL"));
        // The button is still there, so the user can decide again.
        QVERIFY(findButton(QStringLiteral("Link them"), a.screen));
    }

    void closingMidRequest_data() {
        QTest::addColumn<bool>("deciding");
        QTest::newRow("the load") << false;
        QTest::newRow("a decision") << true;
    }
    void closingMidRequest() {
        QFETCH(bool, deciding);
        LinksApp a;
        a.fake.replyJson("POST", kDiscover, 200, QJsonArray{});
        if (deciding) {
            a.fake.replyJson("GET", kLinks, 200,
                             QJsonArray{link("l-1", "suggested", story("The mill"), story("Shifts"))});
            // A held reply is not sent until releaseHeld(), which keeps the request open while the
            // screen closes.
            a.fake.replyDetail("POST", QStringLiteral("/v1/bequora/links/l-1"), 500, QStringLiteral("Late"),
                               {.held = true});
        } else {
            a.fake.replyDetail("GET", kLinks, 500, QStringLiteral("Late"), {.held = true});
        }
        a.start();
        // A pointer of the test's own, which turns null when the screen is really destroyed.
        QPointer<QWidget> screen = a.screen.data();
        if (deciding) {
            QVERIFY(waitFor([&] { return findButton(QStringLiteral("Link them"), a.screen); }));
            tap(findButton(QStringLiteral("Link them"), a.screen));
            // Discovery, listing and decision make three requests. In the other case the discovery
            // and the held listing make two.
            QVERIFY(a.fake.waitForRequests(3));
        } else {
            QVERIFY(a.fake.waitForRequests(2));
        }
        a.closeScreens();
        // The screen has to be gone before the reply is let go; otherwise the reply would reach a
        // living screen and prove nothing about closing.
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        // The late reply is an error with a message, which an open screen would have shown.
        QVERIFY(a.snackBars().isEmpty());
    }
};

QTEST_MAIN(TestStoryLinks)
#include "tst_story_links.moc"
