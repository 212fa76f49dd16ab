// The keys hub and the keys screen against the fake service: which hub tiles the
// account's features enable, the keys screen's sections from scripted answers (safety
// codes computed on this device, readiness, sealed status read from items, renewals,
// holders, practice runs), its actions through the one action frame (success then
// reload, failure with the page kept), sealing a message against the stand-in's own
// keys routes, new steward devices vouched for only once the person confirmed the
// code computed here, the recovery phrase dialog (not selectable, copied only by
// "Copy", off the clipboard after a while or at exit, in no temporary file), and
// screens closed while a request runs.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/device/held_share.h"
#include "keys/device/keysets.h"
#include "keys/device/refresh.h"
#include "keys/screens/keys_screen.h"
#include "keys/screens/track_b_hub_screen.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "kit/widgets.h"
#include "platform/service_slot.h"
#include "platform/ui/icons.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/placeholder_screen.h"
#include "support/doubles/recording_clipboard.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QCoroTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using standin::Reply;
using testsupport::runTask;

namespace {

// Paths with "{id}" are route patterns: the fake service matches one segment there and hands it to
// a scripted reply in the request's params.
const QString kFeatures = QStringLiteral("/v1/bequora/trust/features");
const QString kSetup = QStringLiteral("/v1/bequora/keys/setup");
const QString kDevices = QStringLiteral("/v1/bequora/keys/devices");
const QString kKeysets = QStringLiteral("/v1/bequora/keys/keysets");
const QString kItems = QStringLiteral("/v1/bequora/keys/keysets/{id}/items");
const QString kMessages = QStringLiteral("/v1/bequora/messages");
const QString kMessage = QStringLiteral("/v1/bequora/messages/{id}");
const QString kRehearsals = QStringLiteral("/v1/bequora/keys/rehearsals");
const QString kRoundTrip = testsupport::kKeysRoundTripPath; // the test's own (see roundTripThrough)

// The note a tile carries on a second line while its feature is off. It and the texts below are
// compared exactly, so a change of wording on a screen has to be made here too.
const QString kBeta = QStringLiteral("Invite-only beta \u2014 not yet available on your account");
const QString kOpenSubtitle = QStringLiteral("Encrypted on the server (Kestrune could open it)");
const QString kSealedSubtitle = QStringLiteral("Sealed with your stewards\u2019 keys");
const QString kRenewed =
    QStringLiteral("New key version made and shared with your stewards. Older shares stop working.");

// Searches all descendants but skips tiles that are not shown, such as those of a covered page.
// With a null root it returns null, so it can be polled before a screen exists. If two shown tiles
// share a title, the first in object-tree order is returned.
ListTile *tileIn(QWidget *root, const QString &title) {
    if (!root) return nullptr;
    for (ListTile *t : root->findChildren<ListTile *>())
        if (isShown(t) && t->titleLabel()->text() == title) return t;
    return nullptr;
}

// A witness for what must not happen (support/witnesses.h).
void roundTripThrough(standin::FakeService &fake) { testsupport::roundTrip(fake, testsupport::RoundTripThrough::keys); }
// The requests the screens sent, the round trips left out.
int screenRequests(const standin::FakeService &fake) { return fake.count() - fake.count("GET", kRoundTrip); }

// ---- the hub

class HubApp : public testsupport::ScreenFixture {
public:
    HubApp() : ScreenFixture(Options{.windowSize = QSize(480, 1200)}) { signIn(); }
    void start() { hub = open(new TrackBHubScreen); }
    // Waits for more than the end of the request: the content view must be up and its last tile
    // shown. "My steward duties" is a tile that no feature gates, so it appears whatever the
    // features answer holds.
    bool loaded() const {
        return hub && !hub->isLoading() && hub->loadingBody()->view() == LoadingBody::View::Content &&
               hub->tile(QStringLiteral("My steward duties")) &&
               isShown(hub->tile(QStringLiteral("My steward duties")));
    }
    // The reply has to be scripted before the screen opens, because opening it sends the request.
    // A failing QVERIFY marks the test as failed but returns just from this helper, not from the
    // test that called it.
    void startWith(const QJsonObject &features) {
        fake.replyJson("GET", kFeatures, 200, features);
        start();
        QVERIFY(waitFor([this] { return loaded(); }));
    }
    void roundTrip() { roundTripThrough(fake); }
    // A QPointer turns null when the screen is deleted, so loaded() can still be polled after a
    // close.
    QPointer<TrackBHubScreen> hub;
};

struct HubTileRow {
    QString title;
    QString subtitle;
    QString feature;
};

// The order is part of the contract: hubGatesTilesByFeature_data gives its enabled flags by
// position in this list. An empty feature marks a tile that is on for everybody.
const QList<HubTileRow> kHubTiles = {
    {"Steward-held keys", "Seal messages so only your stewards together can open them", "threshold_keys"},
    {"Release plans", "Who receives what, and when \u2014 in stages, with a preview", "release_policies"},
    {"Safeguards", "Check-in code, duress code, incapacity rules, pace, succession", "duress_checkin"},
    {"Verified record & custody", "Proof your recordings are unaltered; who keeps them if we cannot", ""},
    {"My steward duties", "Hold your part of a key, confirm releases, take part in practice runs", ""},
};

// ---- the keys screen

struct TestSteward {
    // Also gives the device its id, by appending "-dev".
    QString id;
    QString name;
    // When false the steward is still listed, but with an empty list of devices, as somebody who
    // has not opened the app yet.
    bool withDevice = true;
    // Fresh keys are made for each new object, while copies keep them. The codes a test reads from
    // the stewards list therefore match the keys the scripted setup sends.
    tss::XKeys x = tss::XKeys::generate();
    tss::EdKeys ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
    QString shownCode; // empty: the true code
    bool noEd = false; // the service lists no "ed25519_pub"

    // Built from the X25519 key followed by the Ed25519 key, the same order
    // DeviceIdentity::safety() uses.
    QString code() const { return tss::safetyCode(x.pub + ed.pub); }
    // The entry as the service would list it. The fields shownCode and noEd let one steward carry
    // a code that does not fit, or lack the key needed to compute it, while the rest stays valid.
    QJsonObject entry() const {
        QJsonArray devices;
        if (withDevice) {
            QJsonObject d{{"id", id + "-dev"},
                          {"x25519_pub", tss::b64e(x.pub)},
                          {"safety_code", shownCode.isEmpty() ? code() : shownCode}};
            if (!noEd) d.insert("ed25519_pub", tss::b64e(ed.pub));
            devices.append(d);
        }
        return QJsonObject{{"steward_id", id}, {"name", name}, {"devices", devices}};
    }
};

// The default status "sealed" says nothing about steward keys: messageRows shows that such a
// message without a key set still gets the open lock and the "Seal" button.
QJsonObject message(const QString &id, const QString &title, const QString &status = QStringLiteral("sealed")) {
    return QJsonObject{{"id", id}, {"title", title}, {"status", status}};
}

// The keys screen as a pushed page. Scripted: the setup (stewards, threshold and what
// the test adds), key sets with their items, messages and practice runs, answered from
// the members below when each request arrives; the device registration answers with an
// id. Unscripted (standIn): every keys route is the stand-in's own.
class KeysApp : public testsupport::ScreenFixture {
public:
    // Works in one of two modes. With standIn the service keeps real state and the constructor
    // stops after signing in, so me stays empty and no reply is scripted; otherwise the replies
    // come from this object's members.
    explicit KeysApp(bool standIn = false)
        : ScreenFixture(Options{.windowSize = QSize(560, 2200),
                                .fallback = standIn ? standin::FakeService::Fallback::StandIn
                                                    : standin::FakeService::Fallback::NotFound}) {
        if (standIn) {
            const auto &account = signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
            // Kept so that a test can act for the same account through the API beside the screen.
            token = fake.standIn().issueToken(account.userId);
            return;
        }
        signIn();
        // Has to come before script(), whose registration reply contains this device's safety
        // code. It also creates the seeds in the secure store, so the screen later loads the same
        // identity that the tests compare with.
        me = runTask(DeviceIdentity::load());
        script();
    }

    // Scripts every request of the screen from the members. A script added before it
    // (after clearScripts) answers first, once.
    void script() {
        // The handler runs when a request arrives, so a test may change the members after this
        // call and the next load sees the change.
        fake.respond("GET", kSetup, [this](const standin::ReceivedRequest &) { return Reply::json(200, setup()); });
        // Unlike its neighbours this reply is fixed here, at the time of scripting, with the code
        // me has now.
        fake.replyJson("POST", kDevices, 201, QJsonObject{{"id", "dev-me"}, {"safety_code", me.safety()}});
        fake.respond("GET", kKeysets, [this](const standin::ReceivedRequest &) { return Reply::json(200, keysets); });
        // The key set id taken from the path selects the list; a key set without an entry in items
        // gets an empty array.
        fake.respond("GET", kItems, [this](const standin::ReceivedRequest &r) {
            return Reply::json(200, items.value(r.params.value(QStringLiteral("id"))).toArray());
        });
        fake.respond("GET", kMessages, [this](const standin::ReceivedRequest &) { return Reply::json(200, messages); });
        fake.respond("GET", kRehearsals,
                     [this](const standin::ReceivedRequest &) { return Reply::json(200, rehearsals); });
    }

    // Puts together the answer from which the screen draws stewards, renewals, holders and devices
    // to vouch for. It is built anew for each request.
    QJsonObject setup() const {
        QJsonArray list;
        for (const TestSteward &s : stewards) list.append(s.entry());
        QJsonArray mine;
        // Listing this device without a stored id is not enough to spare the registration, so a
        // scripted screen registers once even with listMe at its default.
        if (listMe) mine.append(QJsonObject{{"id", "dev-me"}, {"x25519_pub", tss::b64e(me.x.pub)}});
        QJsonObject out{{"record", "rec-1"},           {"threshold", threshold},  {"stewards", list},
                        {"rotation_needed", rotation}, {"holder_health", health}, {"my_devices", mine}};
        if (!enrolments.isEmpty()) out.insert("enrolments", enrolments);
        return out;
    }

    void start() { screen = open(new KeysScreen); }
    // Asks for the "This device" row as well as for the flags, so that a test does not look for
    // rows before the page has been drawn.
    bool loaded() const {
        return screen && !screen->isLoading() && screen->loaded() &&
               screen->loadingBody()->view() == LoadingBody::View::Content && row(QStringLiteral("This device"));
    }
    void startLoaded() {
        start();
        QVERIFY(waitFor([this] { return loaded(); }));
    }
    ListTile *row(const QString &title) const { return tileIn(screen, title); }
    // Gives a marker text when the row is missing, so a comparison fails with a readable message
    // where a null tile would crash the test.
    QString subtitleOf(const QString &title) const {
        ListTile *t = row(title);
        return t ? t->subtitleLabel()->text() : QStringLiteral("<no row>");
    }
    QString iconOf(const QString &title) const {
        ListTile *t = row(title);
        return t ? t->leading()->iconName() : QStringLiteral("<no row>");
    }
    // Looks inside the one row, because several rows can carry a button with the same text.
    QAbstractButton *buttonIn(const QString &title, const QString &button) const {
        ListTile *t = row(title);
        return t ? findButton(button, t) : nullptr;
    }

    // Two stewards with devices whose codes check, threshold 2.
    void twoReadyStewards() {
        // Replaces the list with newly generated stewards, so codes read before the call no longer
        // apply. Call it before starting the screen, since the setup is answered from this list.
        stewards = {TestSteward{"s1", "Bea"}, TestSteward{"s2", "Cy"}};
        threshold = 2;
    }

    void roundTrip() { roundTripThrough(fake); }

    DeviceIdentity me;
    QString token;
    QList<TestSteward> stewards;
    int threshold = 2;
    bool listMe = true;
    // Sent as "rotation_needed"; each entry becomes a row under "Keys to renew".
    QJsonArray rotation;
    // Sent as "holder_health"; each entry becomes a row with its confirmation count.
    QJsonArray health;
    QJsonArray keysets;
    QJsonObject items; // key set id -> list of items
    QJsonArray messages;
    QJsonArray rehearsals;
    QJsonArray enrolments; // the setup's "enrolments" (left out when empty)
    QPointer<KeysScreen> screen;
};

// Dee's new device, which a refresh of key set ks-1 (version 1) names as key part 3.
struct NewDevice {
    tss::XKeys x = tss::XKeys::generate();
    tss::EdKeys ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // The code the screen has to show, computed from the keys themselves.
    QString code() const { return tss::safetyCode(x.pub + ed.pub); }
    // The service's own "safety_code" is set to all zeros on purpose, so a test can tell whether
    // the screen shows it or the one computed from the keys. The steward id s3 finds a name only
    // if the test also adds a steward with that id; otherwise the row is titled "A new steward's
    // device".
    QJsonObject entry(int version = 1) const {
        return QJsonObject{{"protocol_id", "rfp-1"},
                           {"keyset", "ks-1"},
                           {"version", version},
                           {"new_index", 3},
                           {"steward_id", "s3"},
                           {"device", QJsonObject{{"id", "dev-dee"},
                                                  {"label", "Steward device"},
                                                  {"x25519_pub", tss::b64e(x.pub)},
                                                  {"ed25519_pub", tss::b64e(ed.pub)},
                                                  {"safety_code", "000 000 000 000 000 000"}}}};
    }
};

} // namespace

class TestKeysUi : public QObject {
    Q_OBJECT

private slots:
    // ---- the hub

    void hubGatesTilesByFeature_data() {
        QTest::addColumn<QJsonObject>("features");
        QTest::addColumn<QList<bool>>("enabled"); // per tile, in order
        // The flags follow the order of kHubTiles: three gated tiles, then two that stay on even
        // when the answer names no feature.
        QTest::newRow("none") << QJsonObject{} << QList<bool>{false, false, false, true, true};
        QTest::newRow("all true") << QJsonObject{{"threshold_keys", true},
                                                 {"release_policies", true},
                                                 {"duress_checkin", true}}
                                  << QList<bool>{true, true, true, true, true};
        // Nothing but the JSON boolean true turns a feature on. The text "true" and the number 1
        // count as off, so an answer of the wrong type cannot open a gated tile.
        QTest::newRow("text true and 1 are off")
            << QJsonObject{{"threshold_keys", "true"}, {"release_policies", 1}, {"duress_checkin", true}}
            << QList<bool>{false, false, true, true, true};
        QTest::newRow("false and null are off")
            << QJsonObject{{"threshold_keys", false}, {"release_policies", QJsonValue::Null}, {"duress_checkin", true}}
            << QList<bool>{false, false, true, true, true};
    }
    void hubGatesTilesByFeature() {
        QFETCH(QJsonObject, features);
        QFETCH(QList<bool>, enabled);
        HubApp a;
        a.startWith(features);
        const auto &c = platform::ui::Theme::current();
        for (int i = 0; i < kHubTiles.size(); ++i) {
            const HubTileRow &t = kHubTiles.at(i);
            ListTile *tile = a.hub->tile(t.title);
            QVERIFY2(tile, qPrintable(t.title));
            // A tile that is off keeps its chevron; it differs by the added note and the outline
            // colour of its icon.
            QVERIFY(tile->chevron()->isVisible());
            if (enabled.at(i)) {
                QCOMPARE(tile->subtitleLabel()->text(), t.subtitle);
                QCOMPARE(tile->leading()->color(), c.primary);
            } else {
                QCOMPARE(tile->subtitleLabel()->text(), t.subtitle + "\n" + kBeta);
                QCOMPARE(tile->leading()->color(), c.outline);
            }
        }
    }

    void greyedTileDoesNothingWhenTapped() {
        HubApp a;
        // With no features the three gated tiles are off, and those are the ones tapped below.
        a.startWith({});
        const int pages = a.navigator()->pageCount();
        for (const char *title : {"Steward-held keys", "Release plans", "Safeguards"}) {
            tap(a.hub->tile(QString::fromUtf8(title)));
            settle(50); // a tile opens its page in the tap's own handler: nothing later to wait for
            QCOMPARE(a.navigator()->pageCount(), pages);
        }
        // The round trip reaches the service after anything a tap could have sent, so the count
        // that follows is final. The one request left is the load of the features.
        a.roundTrip();
        QCOMPARE(screenRequests(a.fake), 1);
    }

    void tilesOpenTheirScreenWithoutReloadingTheHub_data() {
        QTest::addColumn<QString>("title");
        for (const HubTileRow &t : kHubTiles) QTest::newRow(qPrintable(t.title)) << t.title;
    }
    void tilesOpenTheirScreenWithoutReloadingTheHub() {
        QFETCH(QString, title);
        HubApp a;
        a.startWith({{"threshold_keys", true}, {"release_policies", true}, {"duress_checkin", true}});
        const int pages = a.navigator()->pageCount();
        tap(a.hub->tile(title));
        // One page more, not merely another page, so a tap that opened two would be noticed.
        QVERIFY(waitFor([&] { return a.navigator()->pageCount() == pages + 1; }));
        // The page type is checked for this tile; for the others the test relies on a page having
        // been pushed and closed again.
        if (title == QStringLiteral("Steward-held keys")) QVERIFY(a.top<KeysScreen>());
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Back")) != nullptr; }));
        tap(findButton(QStringLiteral("Back")));
        // Waits for the hub to be loaded again as well as for the page to go, so that the count
        // below is taken in a settled state.
        QVERIFY(waitFor([&] { return a.navigator()->pageCount() == pages && a.loaded(); }));
        a.roundTrip(); // a reload on the page's closing would have reached the service
        QCOMPARE(a.fake.count("GET", kFeatures), 1);
    }

    void hubFailureShowsTryAgain_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("detail") << 503 << QJsonValue(QJsonObject{{"detail", "Down for a moment"}})
                                << "Down for a moment";
        QTest::newRow("no detail") << 500 << QJsonValue(QJsonObject{})
                                   << "Could not reach Kestrune. Check your connection and try again.";
        // A successful status with a body of the wrong shape is a failure too. The empty text
        // means that the wording is not compared for this row.
        QTest::newRow("not an object") << 200 << QJsonValue(QJsonArray{}) << "";
    }
    void hubFailureShowsTryAgain() {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, text);
        HubApp a;
        // Replies for the same route are used in the order they were added: the first load gets
        // the failure and the tap on the retry button gets the good answer.
        a.fake.replyJson("GET", kFeatures, status, body);
        a.fake.replyJson("GET", kFeatures, 200, QJsonObject{{"threshold_keys", true}});
        a.start();
        QVERIFY(waitFor([&] { return a.hub->loadingBody()->view() == LoadingBody::View::Failure; }));
        if (!text.isEmpty()) QCOMPARE(a.hub->loadingBody()->failureLabel()->text(), text);
        QVERIFY(!a.hub->tile(QStringLiteral("My steward duties"))); // no tiles beside the failure
        tap(a.hub->loadingBody()->retryButton());
        QVERIFY(waitFor([&] { return a.loaded(); }));
        QCOMPARE(a.fake.count("GET", kFeatures), 2);
        QVERIFY(a.hub->isOn(QStringLiteral("threshold_keys")));
    }

    void closingTheHubMidRequest() {
        HubApp a;
        // A held reply stays in the service until releaseHeld(), which keeps the load open while
        // the screen is closed.
        a.fake.replyJson("GET", kFeatures, 200, QJsonObject{}, {.held = true});
        a.start();
        // Watches for the deletion of the widget itself, which can come some time after the page
        // was taken away.
        QPointer<QWidget> screen = a.hub.data();
        // The request must have arrived before the close; otherwise the test would close a screen
        // that had asked for nothing.
        QVERIFY(a.fake.waitForRequests(1));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // Returns the number of replies let go; 1 shows that the load was still open when the
        // screen went.
        QCOMPARE(a.fake.releaseHeld(), 1); // a late reply comes once the screen is gone
        a.roundTrip();
        // The late reply must not bring up a message for a screen that no longer exists.
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(screenRequests(a.fake), 1);
    }

    // ---- the keys screen: what it shows

    void showsThisDevicesCodeAndRegistersOnlyWhenNeeded_data() {
        QTest::addColumn<bool>("storedId");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("registers");
        // Registration is skipped in this one case. An id in the store without a listing means the
        // service does not know the device any more, and a listing without a stored id means this
        // device cannot name itself.
        QTest::newRow("listed with an id") << true << true << false;
        QTest::newRow("not listed though it has an id") << true << false << true;
        QTest::newRow("listed without an id") << false << true << true;
        QTest::newRow("new device") << false << false << true;
    }
    void showsThisDevicesCodeAndRegistersOnlyWhenNeeded() {
        QFETCH(bool, storedId);
        QFETCH(bool, listed);
        QFETCH(bool, registers);
        KeysApp a;
        // Written after the constructor loaded a.me, so a.me has no id; the screen sees it because
        // it loads the identity from the store itself.
        if (storedId) runTask(a.app->secureStore->write(QString::fromLatin1(devicekeys::kDeviceIdKey), "dev-old"));
        a.listMe = listed;
        a.startLoaded();
        QCOMPARE(a.fake.count("POST", kDevices), registers ? 1 : 0);
        // For rows that register, the request must carry this device's key, which also shows that
        // the screen uses the seeds the constructor made.
        if (registers) {
            const QJsonObject sent = a.fake.requests("POST", kDevices).at(0).json().toObject();
            QCOMPARE(sent.value("label").toString(), QStringLiteral("My device"));
            QCOMPARE(sent.value("x25519_pub").toString(), tss::b64e(a.me.x.pub));
        }
        QCOMPARE(a.fake.count("GET", kSetup), 1);   // not fetched again after registering
        QCOMPARE(a.fake.count("GET", kKeysets), 1); // the sealed messages come from the same list
        QCOMPARE(a.subtitleOf("This device"),
                 "Safety code: " + a.me.safety() + "\nYour stewards can compare it to confirm it is really you.");
    }

    void stewardRowsShowCodesComputedHere_data() {
        QTest::addColumn<QString>("shown"); // what the service says the code is ("" the truth)
        QTest::addColumn<bool>("noEd");
        QTest::addColumn<QString>("expected"); // "%code" stands for the code computed here
        QTest::addColumn<int>("ready");
        QTest::newRow("code checks") << "" << false
                                     << "Safety code %code \u2014 read it with them by phone or in person" << 2;
        // A code that does not fit the keys makes the steward not ready, so the count drops from 2
        // to 1. The row names the reason in place of showing either code.
        QTest::newRow("service shows another code")
            << "111 222 333 444 555 666" << false
            << "Not sealed to the device of Bea: its safety code differs from the one the service shows." << 1;
        // The service shows the true code here, yet without the Ed25519 key it cannot be checked
        // on this device, so it counts for nothing.
        QTest::newRow("no Ed25519 key")
            << "" << true
            << "Not sealed to the device of Bea: its safety code cannot be computed from the keys the service gave."
            << 1;
    }
    void stewardRowsShowCodesComputedHere() {
        QFETCH(QString, shown);
        QFETCH(bool, noEd);
        QFETCH(QString, expected);
        QFETCH(int, ready);
        KeysApp a;
        a.twoReadyStewards();
        a.stewards[0].shownCode = shown;
        a.stewards[0].noEd = noEd;
        // A third steward without a device is in every row. She adds to the total but never to
        // those ready, which keeps the two numbers apart.
        a.stewards.append(TestSteward{"s3", "Dee", false});
        a.startLoaded();
        QCOMPARE(a.subtitleOf("Bea"), QString(expected).replace("%code", a.stewards[0].code()));
        QCOMPARE(a.subtitleOf("Cy"),
                 "Safety code " + a.stewards[1].code() + " \u2014 read it with them by phone or in person");
        // A steward without a device gets an instruction instead of a code, since there are no
        // keys to compute one from.
        QCOMPARE(a.subtitleOf("Dee"),
                 QStringLiteral("Needs to open Kestrune \u2192 Keys, release & proof \u2192 My steward duties once"));
        QCOMPARE(a.iconOf("Dee"), QStringLiteral("hourglass_empty"));
        QCOMPARE(a.iconOf("Cy"), QStringLiteral("verified_user"));
        QCOMPARE(a.screen->readyStewards(), ready);
        QVERIFY(
            findLabel(QString::number(ready) + " of 3 stewards are ready to hold a key part. Threshold: 2.", a.screen));
    }

    void messageRows_data() {
        QTest::addColumn<QJsonArray>("keysets");
        QTest::addColumn<QJsonObject>("items");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected"); // "sealed", "open" or "absent"
        // An item ties a wrapped key to a message through client_ref, here m1.
        const QJsonObject item{{"client_ref", "m1"}, {"wrapped_key", "w"}};
        QTest::newRow("no key set") << QJsonArray{} << QJsonObject{} << "sealed"
                                    << "open";
        QTest::newRow("key set with its item")
            << QJsonArray{QJsonObject{{"id", "ks1"}, {"message_id", "m1"}, {"current_version", 1}}}
            << QJsonObject{{"ks1", QJsonArray{item}}} << "sealed"
            << "sealed";
        // Everything fits but the version: 0 means that no key version has been published, so the
        // message is not shown as sealed.
        QTest::newRow("version 0 keeps the open lock")
            << QJsonArray{QJsonObject{{"id", "ks1"}, {"message_id", "m1"}, {"current_version", 0}}}
            << QJsonObject{{"ks1", QJsonArray{item}}} << "sealed"
            << "open";
        // A published version alone proves nothing about the message; the item with its wrapped
        // key has to be there.
        QTest::newRow("a version without its item is not sealed")
            << QJsonArray{QJsonObject{{"id", "ks1"}, {"message_id", "m1"}, {"current_version", 1}}}
            << QJsonObject{{"ks1", QJsonArray{}}} << "sealed"
            << "open";
        QTest::newRow("delivered is not listed") << QJsonArray{} << QJsonObject{} << "delivered"
                                                 << "absent";
        // A draft can be sealed like a finished message, so its row offers the button too.
        QTest::newRow("a draft is listed") << QJsonArray{} << QJsonObject{} << "draft"
                                           << "open";
    }
    void messageRows() {
        QFETCH(QJsonArray, keysets);
        QFETCH(QJsonObject, items);
        QFETCH(QString, status);
        QFETCH(QString, expected);
        KeysApp a;
        a.twoReadyStewards();
        a.keysets = keysets;
        a.items = items;
        // The second message has no key set and stays the same in each data row. Its row shows
        // that the list was drawn, so a missing "For Ben" means left out, not late.
        a.messages = QJsonArray{message("m1", "For Ben", status), message("m2", "For Cal")};
        a.startLoaded();
        QVERIFY(a.row("For Cal"));
        if (expected == "absent") {
            QVERIFY(!a.row("For Ben"));
            // A row that must be absent has no icon or button to check.
            return;
        }
        // The care button is offered whether or not the message is sealed.
        QVERIFY(a.buttonIn("For Ben", "Care: cooling-off and opt-in"));
        if (expected == "sealed") {
            QCOMPARE(a.iconOf("For Ben"), QStringLiteral("lock"));
            QCOMPARE(a.subtitleOf("For Ben"), kSealedSubtitle);
            // A sealed message must not offer to be sealed again.
            QVERIFY(!a.buttonIn("For Ben", "Seal"));
        } else {
            QCOMPARE(a.iconOf("For Ben"), QStringLiteral("lock_open"));
            QCOMPARE(a.subtitleOf("For Ben"), kOpenSubtitle);
            QVERIFY(a.buttonIn("For Ben", "Seal"));
            QVERIFY(a.buttonIn("For Ben", "Seal")->isEnabled());
        }
    }

    void tooFewReadyStewardsDisableSealAndPractice() {
        KeysApp a;
        // One steward has a device and one has not, so 1 is ready where the threshold asks for 2.
        a.stewards = {TestSteward{"s1", "Bea"}, TestSteward{"s2", "Cy", false}};
        a.threshold = 2;
        a.messages = QJsonArray{message("m1", "For Ben")};
        a.startLoaded();
        QVERIFY(findLabel("1 of 2 stewards are ready to hold a key part. Threshold: 2.", a.screen));
        // The button is still shown but disabled; the line with the count says why.
        QVERIFY(!a.buttonIn("For Ben", "Seal")->isEnabled());
        QVERIFY(!a.row("Run a practice release")->isEnabled());
        tap(a.row("Run a practice release"));
        settle(100); // a disabled row takes no tap: its action would have started in the tap itself
        QCOMPARE(a.screen->busyKey(), QString());
        QVERIFY(a.snackBars().isEmpty());
    }

    // The green tick says every holder has confirmed; before that the row shows a
    // pending mark in the outline colour (no tick beside "0 of 2 holders confirmed").
    void holderMarkFollowsConfirmations_data() {
        QTest::addColumn<int>("confirmed");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("resplit");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("colour"); // a role of the theme, or "orange"
        QTest::newRow("none confirmed") << 0 << 2 << false << "pending"
                                        << "outline";
        QTest::newRow("some confirmed") << 1 << 2 << false << "pending"
                                        << "outline";
        QTest::newRow("all confirmed") << 2 << 2 << false << "check_circle"
                                       << "success";
        // Needing renewal outranks full confirmation: 2 of 2 would give the green tick, but the
        // row shows the warning.
        QTest::newRow("to renew") << 2 << 2 << true << "warning"
                                  << "orange";
    }
    void holderMarkFollowsConfirmations() {
        QFETCH(int, confirmed);
        QFETCH(int, n);
        QFETCH(bool, resplit);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        KeysApp a;
        a.twoReadyStewards();
        a.health = QJsonArray{QJsonObject{{"label", "For Ben"},
                                          {"purpose", "release"},
                                          {"version", 1},
                                          {"confirmed", confirmed},
                                          {"n", n},
                                          {"k", 2},
                                          {"resplit_needed", resplit}}};
        a.startLoaded();
        // The title is made of the label and the version, joined by a middle dot.
        const QString row = QStringLiteral("For Ben \u00b7 version 1");
        QCOMPARE(a.iconOf(row), icon);
        const auto &c = platform::ui::Theme::current();
        // A colour name other than "outline" and "success" falls through to the fixed orange,
        // which is not a role of the theme.
        const QColor expected = colour == QLatin1String("outline")   ? c.outline
                                : colour == QLatin1String("success") ? c.success
                                                                     : QColor(0xFF, 0x98, 0x00);
        QCOMPARE(a.row(row)->leading()->color(), expected);
    }

    void renewHoldersAndPracticeRows() {
        KeysApp a;
        a.twoReadyStewards();
        // Gives the label for the renewal entry that names ks1. The id ks-gone is left out on
        // purpose, so the second entry has no label to show and falls back to its purpose.
        a.keysets = QJsonArray{QJsonObject{{"id", "ks1"}, {"label", "For Ben"}, {"current_version", 2}}};
        // The reasons arrive as identifiers; the row shows them with spaces for underscores and
        // joined by commas.
        a.rotation = QJsonArray{
            QJsonObject{{"keyset", "ks1"},
                        {"reasons", QJsonArray{"steward_removed", "threshold_changed"}},
                        {"purpose", "release"}},
            QJsonObject{{"keyset", "ks-gone"}, {"reasons", QJsonArray{"device_lost"}}, {"purpose", "life_event"}}};
        // The first entry has a label and needs renewal; the second has a null label, so its
        // purpose "rehearsal" becomes the title.
        a.health = QJsonArray{QJsonObject{{"label", "For Ben"},
                                          {"purpose", "release"},
                                          {"version", 2},
                                          {"confirmed", 1},
                                          {"n", 3},
                                          {"k", 2},
                                          {"resplit_needed", true}},
                              QJsonObject{{"label", QJsonValue::Null},
                                          {"purpose", "rehearsal"},
                                          {"version", 1},
                                          {"confirmed", 2},
                                          {"n", 2},
                                          {"k", 2},
                                          {"resplit_needed", false}}};
        // An open run waits and offers "Check". A completed run lists each steward's result, with
        // valid shown as "ok" and not valid as "problem", and offers nothing more to do.
        a.rehearsals = QJsonArray{
            QJsonObject{{"id", "run1"}, {"status", "open"}, {"state", QJsonObject{{"request_id", "rq1"}}}},
            QJsonObject{
                {"id", "run2"},
                {"status", "complete"},
                {"state", QJsonObject{{"request_id", "rq2"},
                                      {"result", QJsonArray{QJsonObject{{"steward", "Bea"}, {"valid", true}},
                                                            QJsonObject{{"steward", "Cy"}, {"valid", false}}}}}}}};
        a.startLoaded();
        QVERIFY(findLabel("Keys to renew", a.screen));
        QCOMPARE(a.subtitleOf("For Ben"), QStringLiteral("Because: steward removed, threshold changed"));
        QVERIFY(a.buttonIn("For Ben", "Renew"));
        QCOMPARE(a.subtitleOf("life_event"), QStringLiteral("Because: device lost")); // its key set is missing
        QCOMPARE(a.subtitleOf("For Ben \u00b7 version 2"),
                 QStringLiteral("1 of 3 holders confirmed \u00b7 needs 2 \u2014 renew this key soon"));
        QCOMPARE(a.iconOf("For Ben \u00b7 version 2"), QStringLiteral("warning"));
        QCOMPARE(a.subtitleOf("rehearsal \u00b7 version 1"), QStringLiteral("2 of 2 holders confirmed \u00b7 needs 2"));
        QCOMPARE(a.iconOf("rehearsal \u00b7 version 1"), QStringLiteral("check_circle"));
        QCOMPARE(a.subtitleOf("Practice in progress"), QStringLiteral("Waiting for stewards"));
        QVERIFY(a.buttonIn("Practice in progress", "Check"));
        QCOMPARE(a.subtitleOf("Practice complete"), QStringLiteral("Bea: ok \u00b7 Cy: problem"));
        QVERIFY(!a.buttonIn("Practice complete", "Check"));
        QVERIFY(a.row("Run a practice release")->isEnabled());

        // Renewing the entry whose key set is missing fails; the page stays.
        const int setups = a.fake.count("GET", kSetup);
        tap(a.buttonIn("life_event", "Renew"));
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        // The prefix belongs to the text of a state error as the screen shows it, and is compared
        // along with the message.
        QCOMPARE(a.snackBars(), QStringList{"Bad state: This key set is not among your key sets any more."});
        a.roundTrip(); // a reload after the failure would have reached the service
        QCOMPARE(a.fake.count("GET", kSetup), setups);
        QVERIFY(a.row("life_event"));
        // The failed action must free the screen again, or no further action could start.
        QCOMPARE(a.screen->busyKey(), QString());
    }

    void noRenewSectionWithoutEntries() {
        KeysApp a;
        a.twoReadyStewards();
        a.startLoaded();
        QVERIFY(!findLabel("Keys to renew", a.screen));
        // A heading that is always there shows that the sections were drawn, so the missing "Keys
        // to renew" is not just an empty page.
        QVERIFY(findLabel("Key holders", a.screen));
    }

    void loadFailureShowsTryAgain() {
        KeysApp a;
        a.twoReadyStewards();
        // The order of these three steps matters. The constructor has already scripted good
        // replies, so they are cleared, the failure is put in first and the good ones are added
        // behind it. The first load then fails and the retry succeeds.
        a.fake.clearScripts();
        // One failing request among several is enough to fail the whole load, and its text is what
        // the page shows.
        a.fake.replyDetail("GET", kRehearsals, 500, "Practice runs are resting");
        a.script();
        a.start();
        QVERIFY(waitFor([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.screen->loadingBody()->failureLabel()->text(), QStringLiteral("Practice runs are resting"));
        tap(a.screen->loadingBody()->retryButton());
        QVERIFY(waitFor([&] { return a.loaded(); }));
    }

    // ---- the keys screen: actions

    void actionSuccessIsConfirmedThenReloads() {
        KeysApp a;
        a.twoReadyStewards();
        a.startLoaded();
        const int setups = a.fake.count("GET", kSetup);
        // The action runs until the test lets it end.
        const auto ends = std::make_shared<bool>(false);
        // The captures of a coroutine lambda live in the closure, not in the coroutine's frame, so
        // the action object has to stay alive until the coroutine ends; it is moved into run() for
        // that. The flag is held through a shared pointer, so the test and the action can both
        // reach it.
        KeysScreen::Action action = [ends](TrackBApi &) -> QCoro::Task<QString> {
            while (!*ends) co_await QCoro::sleepFor(10ms);
            co_return QStringLiteral("Practice release started. Your stewards have been asked to take part.");
        };
        // The task is not awaited, so the test can look at the screen while the action is still
        // running.
        auto task = a.screen->run(QStringLiteral("rehearsal"), std::move(action));
        Q_UNUSED(task);
        // The key is set before run() first suspends, so there is no moment in which a second
        // action could slip in.
        QCOMPARE(a.screen->busyKey(), QStringLiteral("rehearsal"));
        QVERIFY(waitFor([&] {
            ListTile *practice = a.row("Run a practice release");
            return practice && practice->findChild<QWidget *>("rowSpinner") &&
                   isShown(practice->findChild<QWidget *>("rowSpinner"));
        }));
        // Disabled meanwhile: a second tap would be ignored (one action at a time).
        QVERIFY(!a.row("Run a practice release")->isEnabled());
        *ends = true;
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        // The message an action returns is shown as it is.
        QCOMPARE(a.snackBars(), QStringList{"Practice release started. Your stewards have been asked to take part."});
        // Exactly one reload follows a success, and the screen is free again by its end.
        QVERIFY(waitFor([&] { return a.fake.count("GET", kSetup) == setups + 1 && a.screen->busyKey().isEmpty(); }));
        QVERIFY(waitFor(
            [&] { return a.loaded() && !a.row("Run a practice release")->findChild<QWidget *>("rowSpinner"); }));
    }

    void practiceActionsReachTheActionFrame_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("start") << "start";
        QTest::newRow("check") << "check";
    }
    void practiceActionsReachTheActionFrame() {
        // The practice release itself is built elsewhere; here its start and check run
        // through the frame: the start is busy while its first request hangs (or fails at
        // once), a check ends in a snack bar with the page kept.
        QFETCH(QString, action);
        KeysApp a;
        a.twoReadyStewards();
        a.rehearsals =
            QJsonArray{QJsonObject{{"id", "run1"}, {"status", "open"}, {"state", QJsonObject{{"request_id", "rq1"}}}}};
        // Neither route will answer, so an action that gets as far as its first request stays busy
        // and can be observed.
        a.fake.hang("POST", kKeysets);
        a.fake.hang("GET", QStringLiteral("/v1/bequora/keys/requests/{id}"));
        a.startLoaded();
        if (action == "start") {
            tap(a.row("Run a practice release"));
            // Accepts both outcomes: waiting on the hanging request, or an early failure that
            // already showed its message.
            QVERIFY(waitFor([&] { return a.screen->busyKey() == "rehearsal" || !a.snackBars().isEmpty(); }));
            return; // a start that hangs ends with the screen
        }
        tap(a.buttonIn("Practice in progress", "Check"));
        // The busy key contains the run's id, so that the spinner belongs to one run's row.
        QVERIFY(waitFor([&] { return a.screen->busyKey() == "finish:run1" || !a.snackBars().isEmpty(); }));
        // If the check failed before sending a request, it has to end like other failures: a
        // message, the row still there and the screen free.
        if (!a.snackBars().isEmpty()) {
            QVERIFY(a.snackBars().first().startsWith("Bad state: "));
            QVERIFY(waitFor([&] { return a.row("Practice in progress"); }));
            QVERIFY(waitFor([&] { return a.screen->busyKey().isEmpty(); }));
        }
    }

    void sealFailureIsShownAndThePageKept() {
        KeysApp a;
        a.twoReadyStewards();
        a.messages = QJsonArray{message("m1", "For Ben")};
        // The failure is held back so that the busy state can be seen before it arrives. The
        // scripts set up by script() do not cover this route, so no other reply competes with it.
        a.fake.replyDetail("GET", kMessage, 404, "Message not found.", {.held = true});
        a.startLoaded();
        const int setups = a.fake.count("GET", kSetup);
        tap(a.buttonIn("For Ben", "Seal"));
        // Checked right after the tap, without waiting: the screen is marked busy in the tap's own
        // handler. The key joins the action and the message id.
        QCOMPARE(a.screen->busyKey(), QStringLiteral("protect:m1"));
        // While the seal runs the spinner takes the place of the button in this row.
        QVERIFY(waitFor([&] {
            ListTile *r = a.row("For Ben");
            return r && !a.buttonIn("For Ben", "Seal") && r->findChild<QWidget *>("rowSpinner");
        }));
        // Releasing before the request has arrived would let nothing go, and the test would then
        // wait for a failure that never comes.
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        QCOMPARE(a.snackBars(), QStringList{"Message not found."});
        QVERIFY(waitFor([&] { return a.buttonIn("For Ben", "Seal"); }));
        QCOMPARE(a.fake.count("GET", kSetup), setups); // no reload
        // The message is fetched before a key set is created, so a message that cannot be read
        // leaves no empty key set behind.
        QCOMPARE(a.fake.count("POST", kKeysets), 0);
    }

    // One action at a time: while a seal runs, the practice row is disabled instead of
    // taking a tap it would ignore; it is enabled again once the seal ended.
    void whileAnActionRunsThePracticeRowIsDisabled() {
        KeysApp a;
        a.twoReadyStewards();
        a.messages = QJsonArray{message("m1", "For Ben")};
        a.fake.replyDetail("GET", kMessage, 404, "Message not found.", {.held = true});
        a.startLoaded();
        // Enabled before the seal, which shows that the change seen below comes from the running
        // action and not from too few stewards.
        QVERIFY(a.row("Run a practice release")->isEnabled());
        tap(a.buttonIn("For Ben", "Seal"));
        // The busy key names the seal, yet the practice row has to react to it: the rule of one
        // action holds across rows.
        QCOMPARE(a.screen->busyKey(), QStringLiteral("protect:m1"));
        QVERIFY(
            waitFor([&] { return a.row("Run a practice release") && !a.row("Run a practice release")->isEnabled(); }));
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        // Busy state and button are awaited together, because the row is redrawn only after the
        // action has ended.
        QVERIFY(waitFor([&] { return a.screen->busyKey().isEmpty() && a.buttonIn("For Ben", "Seal"); }));
        QVERIFY(waitFor([&] { return a.row("Run a practice release")->isEnabled(); }));
    }

    void sealsAMessageAgainstTheStandIn() {
        KeysApp a(true);
        BequoraApi story(a.token, QUrl(a.fake.baseUrl()));
        for (const char *name : {"Bea", "Cy"})
            runTask(story.addSteward(QJsonObject{{"name", QString::fromUtf8(name)}}));
        // The answer is kept because the expected success text is made from the message, and its
        // id is needed to read it back.
        const QJsonObject created = runTask(story.createMessage(QJsonObject{
            {"title", "For Ben"}, {"recipient_name", "Ben"}, {"body_text", "The garden key is under the stone."}}));
        a.startLoaded();
        // In this mode the first load of the screen made the seeds; loading now returns that same
        // identity from the store.
        const DeviceIdentity me = runTask(DeviceIdentity::load());
        QCOMPARE(a.fake.count("POST", kDevices), 1);
        QCOMPARE(a.subtitleOf("This device"),
                 "Safety code: " + me.safety() + "\nYour stewards can compare it to confirm it is really you.");
        QVERIFY(findLabel("2 of 2 stewards are ready to hold a key part. Threshold: 2.", a.screen));
        QCOMPARE(a.subtitleOf("For Ben"), kOpenSubtitle);

        tap(a.buttonIn("For Ben", "Seal"));
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        QCOMPARE(a.snackBars(), QStringList{keysets::protectSuccessText(created)});
        QVERIFY(waitFor([&] { return a.loaded() && a.subtitleOf("For Ben") == kSealedSubtitle; }));
        QCOMPARE(a.iconOf("For Ben"), QStringLiteral("lock"));
        QVERIFY(!a.buttonIn("For Ben", "Seal"));
        QCOMPARE(a.fake.count("POST", kDevices), 1); // listed now: not registered again
        // Once sealed, the service must no longer hold the readable text. An empty string and a
        // missing member both pass, since QString() compares equal to either result.
        QCOMPARE(runTask(story.message(created.value("id").toString())).value("body_text").toString(), QString());
    }

    void sealNamesTheDeviceItLeftOut() {
        // The service shows a wrong code for one of three stewards' devices: its row says
        // why, the seal goes to the other two, and the success text names the one left out.
        KeysApp a(true);
        BequoraApi story(a.token, QUrl(a.fake.baseUrl()));
        for (const char *name : {"Bea", "Cy", "Dee"})
            runTask(story.addSteward(QJsonObject{{"name", QString::fromUtf8(name)}}));
        const QJsonObject created = runTask(
            story.createMessage(QJsonObject{{"title", "For Ben"}, {"recipient_name", "Ben"}, {"body_text", "Hi"}}));
        a.fake.respond("GET", kSetup, [&a](const standin::ReceivedRequest &request) {
            standin::ReceivedRequest copy = request;
            Reply reply = a.fake.standIn().handle(copy);
            QJsonObject setup = QJsonDocument::fromJson(reply.body).object();
            QJsonArray stewards = setup.value("stewards").toArray();
            // The third entry is Dee because she was added third. Qt's JSON types are values and
            // toObject() returns a copy, so the changed device has to be put back at each level:
            // into the list of devices, the steward, the list of stewards and the setup.
            QJsonObject dee = stewards.at(2).toObject();
            QJsonArray devices = dee.value("devices").toArray();
            QJsonObject device = devices.at(0).toObject();
            device.insert("safety_code", "000 000 000 000 000 000");
            devices.replace(0, device);
            dee.insert("devices", devices);
            stewards.replace(2, dee);
            setup.insert("stewards", stewards);
            return Reply::json(200, setup);
        });
        a.startLoaded();
        const QString leftOut =
            QStringLiteral("Not sealed to the device of Dee: its safety code differs from the one the service shows.");
        QCOMPARE(a.subtitleOf("Dee"), leftOut);
        // Two ready stewards still meet the threshold of 2, so sealing stays possible without the
        // third.
        QVERIFY(findLabel("2 of 3 stewards are ready to hold a key part. Threshold: 2.", a.screen));
        tap(a.buttonIn("For Ben", "Seal"));
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        // The text naming the device left out is the same as in its row, added to the success text
        // after a space.
        QCOMPARE(a.snackBars(), QStringList{keysets::protectSuccessText(created) + " " + leftOut});
        const QJsonObject version =
            a.fake.requests("POST", QStringLiteral("/v1/bequora/keys/keysets/{id}/versions")).at(0).json().toObject();
        // The published version has shares for two holders, which shows that the third device
        // really got none and was not merely mentioned.
        QCOMPARE(version.value("n").toInt(), 2);
    }

    void fromTheStoryHubToASealedMessage() {
        // As a new person on the stand-in: the story hub's keys tile, the keys hub, then
        // "Steward-held keys", where the device registers and a message is sealed.
        KeysApp a(true);
        BequoraApi story(a.token, QUrl(a.fake.baseUrl()));
        for (const char *name : {"Bea", "Cy"})
            runTask(story.addSteward(QJsonObject{{"name", QString::fromUtf8(name)}}));
        runTask(story.createMessage(QJsonObject{{"title", "For Ben"}, {"recipient_name", "Ben"}, {"body_text", "Hi"}}));
        // The test starts from the story hub as the root page and reaches the keys screen by taps
        // alone, so the ways between the pages are tested too.
        a.setRoot(new BequoraHubScreen);
        QVERIFY(waitFor([] { return findButton(QStringLiteral("Keys, release & proof")); }));
        tap(findButton(QStringLiteral("Keys, release & proof")));
        // The hub page is there before its tiles are, so the wait asks for the shown tile and not
        // just for the page.
        QVERIFY(waitFor([&] {
            auto *hub = a.top<TrackBHubScreen>();
            return hub && hub->tile(QStringLiteral("Steward-held keys")) &&
                   isShown(hub->tile(QStringLiteral("Steward-held keys")));
        }));
        tap(a.top<TrackBHubScreen>()->tile(QStringLiteral("Steward-held keys")));
        QVERIFY(waitFor([&] { return a.top<KeysScreen>(); }));
        // start() was not used, so the pointer is set by hand; loaded(), row() and buttonIn() all
        // read it.
        a.screen = a.top<KeysScreen>();
        QVERIFY(waitFor([&] { return a.loaded() && a.buttonIn("For Ben", "Seal"); }));
        QVERIFY(a.subtitleOf("This device").startsWith("Safety code: " + runTask(DeviceIdentity::load()).safety()));
        tap(a.buttonIn("For Ben", "Seal"));
        QVERIFY(waitFor([&] { return a.loaded() && a.subtitleOf("For Ben") == kSealedSubtitle; }));
        QVERIFY2(a.requestedSnackBars().filter("Sealed. Only your stewards together can open it now").size() == 1,
                 qPrintable(a.snackBars().join(" | ")));
    }

    void renewsAKeySetAgainstTheStandIn() {
        KeysApp a(true);
        BequoraApi story(a.token, QUrl(a.fake.baseUrl()));
        // The ids are kept in the order the stewards were added, so the last one is Dee.
        QStringList stewardIds;
        for (const char *name : {"Bea", "Cy", "Dee"})
            stewardIds
                << runTask(story.addSteward(QJsonObject{{"name", QString::fromUtf8(name)}})).value("id").toString();
        runTask(story.createMessage(QJsonObject{{"title", "For Ben"}, {"recipient_name", "Ben"}, {"body_text", "Hi"}}));
        a.startLoaded();
        tap(a.buttonIn("For Ben", "Seal"));
        QVERIFY(waitFor([&] { return a.loaded() && a.subtitleOf("For Ben") == kSealedSubtitle; }));

        // Done through the API, beside the screen, which does not know of it until it loads again.
        runTask(story.removeSteward(stewardIds.last()));
        QVERIFY(a.screen->refreshArea());
        // The renewal is found by the service when it answers the setup; the screen just shows
        // what a new load brings.
        runTask(a.screen->load());
        QVERIFY(waitFor([&] { return a.buttonIn("For Ben", "Renew"); }));
        // Two rows are titled "For Ben" now, the renewal and the message. The lookup returns the
        // first in the object tree, and the expected text shows that this is the renewal.
        QCOMPARE(a.subtitleOf("For Ben"), QStringLiteral("Because: steward removed"));
        tap(a.buttonIn("For Ben", "Renew"));
        // The first snack bar came from sealing and the second from renewing, so two in all mean
        // that the renewal has ended.
        QVERIFY(waitFor([&] { return a.snackBars().size() == 2; }));
        QCOMPARE(a.snackBars().last(), kRenewed);
        QVERIFY(waitFor([&] { return a.loaded() && !findLabel("Keys to renew", a.screen); }));
        // Sealing published version 1, so the renewed key is version 2; its row in the list of
        // holders shows that the new version was stored and read back.
        QVERIFY(findLabel("For Ben \u00b7 version 2", a.screen) || a.row("For Ben \u00b7 version 2"));
    }

    // ---- new steward devices to vouch for

    void newStewardDeviceRowsOnlyForCurrentKeySets_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("shown");
        QTest::newRow("current version") << "" << true;
        QTest::newRow("an older version") << "old" << false;
        QTest::newRow("a key set that is not the person's") << "keyset" << false;
        QTest::newRow("a device key of the wrong length") << "key" << false;
    }
    void newStewardDeviceRowsOnlyForCurrentKeySets() {
        QFETCH(QString, change);
        QFETCH(bool, shown);
        KeysApp a;
        a.twoReadyStewards();
        a.stewards.append(TestSteward{"s3", "Dee"});
        // The key set stands at version 2, so an entry for version 1 belongs to a refresh that has
        // been overtaken.
        a.keysets = QJsonArray{QJsonObject{{"id", "ks-1"}, {"label", "For Bea"}, {"current_version", 2}}};
        const NewDevice dee;
        QJsonObject entry = dee.entry(change == "old" ? 1 : 2);
        // The id ks-9 is not among the key sets above, so there is nothing of this person's to
        // vouch for.
        if (change == "keyset") entry.insert("keyset", "ks-9");
        if (change == "key") {
            QJsonObject device = entry.value("device").toObject();
            // Valid base64, but 31 bytes instead of 32. No code can be computed from such a key,
            // so the row must not be offered for confirmation.
            device.insert("ed25519_pub", tss::b64e(QByteArray(31, 'x')));
            entry.insert("device", device);
        }
        a.enrolments = QJsonArray{entry};
        a.startLoaded();
        QCOMPARE(a.row(QStringLiteral("Dee\u2019s device")) != nullptr, shown);
        // The heading has to come and go with the rows; without an entry there must be no empty
        // section.
        QCOMPARE(findLabel("New stewards to confirm", a.screen) != nullptr, shown);
        if (shown) {
            // The code computed here from the device's keys, never the service's.
            QCOMPARE(a.subtitleOf(QStringLiteral("Dee\u2019s device")),
                     QStringLiteral("For \u201cFor Bea\u201d \u00b7 Safety code ") + dee.code() +
                         QStringLiteral(" \u2014 read it with them, then confirm"));
        }
    }

    void newStewardDeviceIsVouchedForOnlyOnConfirmation_data() {
        // An empty answer stands for closing the dialog by a tap outside it, which must count as a
        // refusal.
        QTest::addColumn<QString>("answer");
        QTest::newRow("it matches") << "It matches \u2014 confirm";
        QTest::newRow("not now") << "Not now";
        QTest::newRow("dismissed") << "";
    }
    void newStewardDeviceIsVouchedForOnlyOnConfirmation() {
        QFETCH(QString, answer);
        KeysApp a;
        a.twoReadyStewards();
        a.stewards.append(TestSteward{"s3", "Dee"});
        a.keysets = QJsonArray{QJsonObject{{"id", "ks-1"}, {"label", "For Bea"}, {"current_version", 1}}};
        const NewDevice dee;
        a.enrolments = QJsonArray{dee.entry()};
        const QString kSend = QStringLiteral("/v1/bequora/keys/protocols/rfp-1/enrolment");
        // Emptying the list here makes the next setup answer leave the device out, as a service
        // would after relaying the statement. The row can then vanish only through the reload.
        a.fake.respond("POST", kSend, [&a](const standin::ReceivedRequest &) {
            a.enrolments = QJsonArray{}; // relayed: nothing left to vouch for
            return Reply::json(200, QJsonObject{{"id", "rfp-1"}});
        });
        a.startLoaded();
        tap(a.buttonIn(QStringLiteral("Dee\u2019s device"), QStringLiteral("Confirm")));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        QVERIFY(findLabel("Confirm Dee\u2019s device?", a.overlay()));
        QVERIFY(findLabel(dee.code(), a.overlay()));
        // The code the service sent must not appear in the dialog. Comparing it with the steward
        // would prove nothing about the keys.
        QVERIFY(!findLabel("000 000 000 000 000 000", a.overlay()));
        // A tap outside closes the dialog without pressing either button.
        if (answer.isEmpty()) tapOutsideOverlay(a.navigator());
        else tap(findButton(answer, a.overlay()));
        QVERIFY(waitFor([&] { return a.overlay() == nullptr; }));

        // For both ways of declining, nothing may be sent, no message may appear and the row has
        // to remain, so the person can confirm later.
        if (!answer.startsWith(QStringLiteral("It matches"))) {
            a.roundTrip(); // a statement sent on the answer would have reached the service
            QCOMPARE(a.fake.count("POST", kSend), 0);
            QVERIFY(a.snackBars().isEmpty());
            QVERIFY(a.row(QStringLiteral("Dee\u2019s device")));
            return;
        }
        QVERIFY(waitFor([&] { return a.snackBars().size() == 1; }));
        QCOMPARE(a.snackBars().first(),
                 QStringLiteral("Confirmed. The new steward\u2019s device gets its key part once your stewards\u2019 "
                                "devices have done their part."));
        QCOMPARE(a.fake.count("POST", kSend), 1);
        // This device's statement for exactly that refresh, version, part and key.
        const QJsonObject statement = a.fake.requests("POST", kSend).first().json().toObject();
        // The facts a signed statement must cover: the record, the key set, its version, the
        // refresh, the number of the key part and the new device's X25519 key. They are written
        // out here from the values in setup() and NewDevice, not taken from what was sent.
        const tss::EnrolmentFacts facts{
            QStringLiteral("rec-1"), QStringLiteral("ks-1"), 1, QStringLiteral("rfp-1"), 3, dee.x.pub};
        // Checked with this device's Ed25519 public key, so a statement signed by another key or
        // for other facts fails.
        QVERIFY(tss::checkEnrolment(statement, facts, a.me.ed.pub));
        QVERIFY(waitFor([&] { return a.loaded() && !a.row(QStringLiteral("Dee\u2019s device")); }));
    }

    // The whole road on the stand-in: a steward who registered a device is added; the
    // keys screen shows the device with its code; confirming relays the statement.
    void newStewardDeviceAgainstTheStandIn() {
        KeysApp a(true);
        auto &standIn = a.fake.standIn();
        const QUrl url(a.fake.baseUrl());
        TrackBApi adaKeys(a.token, url);
        BequoraApi adaStory(a.token, url);
        DeviceIdentity me = runTask(DeviceIdentity::load());
        // Registered before the screen opens, so the screen finds both a stored id and a listing
        // for this device.
        runTask(me.registerDevice(adaKeys, QStringLiteral("My device")));
        runTask(adaStory.addSteward(QJsonObject{{"name", "Bea"}}));
        runTask(adaStory.addSteward(QJsonObject{{"name", "Cy"}}));
        // Fetched after both stewards were added, because the holders of the key are read from
        // this answer.
        const QJsonObject setup = runTask(adaKeys.keySetup());
        const QString keyset = runTask(adaKeys.createKeyset(QJsonObject{{"purpose", "release"}, {"label", "For Bea"}}))
                                   .value("id")
                                   .toString();
        // Publishes version 1 of a new random secret with a threshold of 2 among the two stewards.
        // It must exist before Dee joins: she is then new to an existing version, which is what
        // calls for a refresh and a statement.
        runTask(adaKeys.publishVersion(
            keyset, runTask(keysets::buildVersion(me, setup.value("record").toString(), keyset, 1, tss::randomScalar(),
                                                  2, keysets::stewardHolders(setup).holders,
                                                  QJsonObject{{"purpose", "release"}}))));
        // Dee, with a device of her own, joins.
        const QString deeToken = standIn.issueToken(
            standIn.createAccount(QStringLiteral("Dee"), QStringLiteral("dee@example.org"), QStringLiteral("pw-123456"))
                .userId);
        TrackBApi deeKeys(deeToken, url);
        BequoraApi deeStory(deeToken, url);
        // Built by hand rather than with load(), which would return the identity in the secure
        // store, and that is the one of the person using the screen.
        DeviceIdentity dee;
        dee.x = tss::XKeys::generate();
        dee.ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
        // The order is fixed: the invite code comes from adding the steward, accepting it ties the
        // account to that steward, and the device registered afterwards belongs to her.
        const QJsonObject invite = runTask(adaStory.addSteward(QJsonObject{{"name", "Dee"}}));
        runTask(deeStory.acceptStewardship(invite.value("invite_code").toString()));
        runTask(dee.registerDevice(deeKeys, QStringLiteral("Steward device")));
        runTask(me.registerDevice(adaKeys, QStringLiteral("My device"))); // the store keeps Ada's device id

        a.startLoaded();
        QVERIFY(waitFor([&] { return a.row(QStringLiteral("Dee\u2019s device")) != nullptr; }));
        // Contains the code as computed from Dee's own identity, so the keys have come through the
        // service unchanged.
        QVERIFY(a.subtitleOf(QStringLiteral("Dee\u2019s device")).contains(dee.safety()));
        tap(a.buttonIn(QStringLiteral("Dee\u2019s device"), QStringLiteral("Confirm")));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("It matches \u2014 confirm"), a.overlay()));
        QVERIFY(waitFor([&] { return a.snackBars().size() == 1; }));
        QVERIFY(waitFor([&] { return a.loaded() && !a.row(QStringLiteral("Dee\u2019s device")); }));
        // Relayed to the holders (both played here), who then did both rounds: Dee's
        // device holds key part 3, and nothing is left to vouch for.
        QCOMPARE(runTask(adaKeys.keySetup()).value("enrolments").toArray().size(), 0);
        const JsonList held = runTask(deeKeys.stewardShares());
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().value("index").toInt(), 3);
        // Opening the share with Dee's keys shows that it was sealed to her device, for this key
        // set, version 1 and part 3. A share for another device or place would not open.
        const OpenedShare opened = runTask(openShare(dee, held.first().value("sealed").toObject(), keyset, 1, 3));
        QCOMPARE(opened.share.index, 3);
    }

    // ---- recovery phrase and care

    void recoveryDialogCopiesAndStaysOpen() {
        KeysApp a;
        a.twoReadyStewards();
        platform::ScopedService<platform::device::Clipboard, platform::device::RecordingClipboard> clipboard;
        a.startLoaded();
        tap(a.row("Show my recovery phrase"));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        // The recovery secret is made once and kept, so computing the phrase here gives the one
        // the dialog shows, whichever of the two asked first.
        const QString phrase = devicekeys::recoveryPhrase(runTask(devicekeys::recoverySecret()));
        QVERIFY(findLabel("Your recovery phrase", a.overlay()));
        QLabel *shown = findLabel(phrase, a.overlay());
        QVERIFY(shown);
        // Not selectable: a selection would fill the X11 selection. "Copy" is the way.
        QCOMPARE(shown->textInteractionFlags(), Qt::TextInteractionFlags(Qt::NoTextInteraction));
        QCOMPARE(shown->contextMenuPolicy(), Qt::NoContextMenu);
        tap(findButton("Copy", a.overlay()));
        // Copying may finish after the tap, so the clipboard is polled.
        QVERIFY(waitFor([&] { return clipboard->text() == phrase; }));
        QVERIFY(a.overlay()); // still open
        QCOMPARE(clipboard->text(), phrase);
        // The dialog stays open and no message is shown, so a person can go on reading the phrase
        // after copying it.
        QVERIFY(a.snackBars().isEmpty());
        tap(findButton("Done", a.overlay()));
        QVERIFY(waitFor([&] { return a.overlay() == nullptr; }));
    }

    // Off the clipboard after a while, or when the application quits before then, unless
    // something else was copied meanwhile.
    void copiedTextLeavesTheClipboardAfterAWhile_data() {
        QTest::addColumn<bool>("copiedOver");
        QTest::addColumn<bool>("quits");
        QTest::newRow("still there: cleared") << false << false;
        QTest::newRow("something else copied: kept") << true << false;
        QTest::newRow("quit within the minute, still there: cleared") << false << true;
        QTest::newRow("quit within the minute, something else copied: kept") << true << true;
    }
    void copiedTextLeavesTheClipboardAfterAWhile() {
        QFETCH(bool, copiedOver);
        QFETCH(bool, quits);
        platform::ScopedService<platform::device::Clipboard, platform::device::RecordingClipboard> clipboard;
        // The children the application object has before the copy; what is there afterwards and
        // not in this list belongs to the copy.
        const QObjectList before = QCoreApplication::instance()->children();
        // In the rows that quit, the delay is an hour, so the timer cannot be what clears the text
        // within the test. In the others 100 ms keep the wait short.
        copyForAWhile(QStringLiteral("ABCD-EFGH"), quits ? std::chrono::milliseconds(1h) : 100ms);
        // What the copy left to clear it: it goes once the clearing has run.
        QList<QPointer<QObject>> pending;
        for (QObject *child : QCoreApplication::instance()->children())
            if (!before.contains(child)) pending << child;
        // Exactly one object must be left waiting. None would mean that nothing will clear the
        // text, and more would mean that something stays behind.
        QCOMPARE(pending.size(), 1);
        QCOMPARE(clipboard->text(), QStringLiteral("ABCD-EFGH"));
        // The later clearing has to compare the content first, or it would wipe what the person
        // copied in the meantime.
        if (copiedOver) clipboard->setContent(QStringLiteral("a shopping list"));
        // Invokes the signal by name, so its handlers run as on a real exit while the test
        // application goes on. With a direct connection they have run by the time the call
        // returns.
        if (quits)
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        // The object has to go in all four cases, also when it left the clipboard alone.
        QVERIFY(waitFor([&] { return pending.first().isNull(); }));
        QCOMPARE(clipboard->text(), copiedOver ? QStringLiteral("a shopping list") : QString());
    }

    // Showing and copying the phrase leaves nothing of it in a file: not in the
    // temporary folder, not beside the application's data.
    void recoveryPhraseStaysOutOfFiles() {
        QTemporaryDir temporary;
        // Remembered so that it can be put back; a null value means that the variable was not set
        // at all, which is different from setting it to an empty text.
        const QByteArray previous = qgetenv("TMPDIR");
        // On Unix Qt takes its temporary folder from this variable. It is set before the
        // application fixture is built, so files made from then on land where the test can search
        // them.
        qputenv("TMPDIR", temporary.path().toUtf8());
        KeysApp a;
        a.twoReadyStewards();
        platform::ScopedService<platform::device::Clipboard, platform::device::RecordingClipboard> clipboard;
        a.startLoaded();
        tap(a.row("Show my recovery phrase"));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        const QString phrase = devicekeys::recoveryPhrase(runTask(devicekeys::recoverySecret()));
        tap(findButton("Copy", a.overlay()));
        tap(findButton("Done", a.overlay()));
        QVERIFY(waitFor([&] { return a.overlay() == nullptr; }));
        // Runs the clearing that would otherwise wait for its time, so files written at exit are
        // covered by the search as well.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(clipboard->text(), QString());
        // Put back before the search, so that a failed check in the loop cannot leave the variable
        // pointing at a folder that is about to be deleted.
        if (previous.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", previous);

        const QByteArray needle = phrase.toUtf8();
        const QByteArray firstGroup = phrase.left(9).toUtf8(); // two groups: too long to be chance
        // Covers both the temporary folder and the folder of the application's data, with hidden
        // files and subfolders, since a temporary file often has a hidden name.
        for (const QString &folder : {temporary.path(), a.app->folder.path()}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray bytes = file.readAll();
                // Looks for the first two groups as well as the whole phrase, so a copy cut short
                // or broken over lines is found too. The message names the file and not the
                // phrase.
                QVERIFY2(!bytes.contains(needle) && !bytes.contains(firstGroup), qPrintable(file.fileName()));
            }
        }
    }

    void careOpensTheSheetForThatMessage() {
        KeysApp a;
        a.twoReadyStewards();
        const QJsonObject m = message("m1", "For Ben");
        // Kept as an object, so the sheet's argument can be compared with the whole message and
        // not just with its id.
        a.messages = QJsonArray{m};
        a.startLoaded();
        tap(a.buttonIn("For Ben", "Care: cooling-off and opt-in"));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        // The argument can be read when the sheet is a PlaceholderScreen. For another kind of
        // sheet the cast gives null, and the test checks that it opens and closes.
        if (auto *placeholder = a.overlay<PlaceholderScreen>())
            QCOMPARE(placeholder->arguments().value("message").toJsonObject(), m);
        // Closes the sheet through the navigator, as going back would, without choosing anything
        // in it.
        a.navigator()->pop();
        QVERIFY(waitFor([&] { return a.overlay() == nullptr; }));
        a.roundTrip();                            // a reload on the sheet's closing would have reached the service
        QCOMPARE(a.fake.count("GET", kSetup), 1); // no reload when the sheet closes
    }

    // ---- closing mid-request

    void closingTheKeysScreenMidRequest_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the load") << "load";
        QTest::newRow("a seal") << "seal";
        QTest::newRow("a vouch for a new steward's device") << "vouch";
    }
    void closingTheKeysScreenMidRequest() {
        QFETCH(QString, during);
        KeysApp a;
        a.twoReadyStewards();
        a.messages = QJsonArray{message("m1", "For Ben")};
        if (during == "load") {
            // The constructor has scripted a good answer for the key sets already. It is cleared
            // so that the hanging one comes first, and the rest is scripted again behind it.
            a.fake.clearScripts();
            a.fake.hang("GET", kKeysets);
            a.script();
            a.start();
            // Closing makes sense just after the request has reached the service; before that
            // there would be nothing under way.
            QVERIFY(waitFor([&] { return a.fake.count("GET", kKeysets) == 1; }));
        } else if (during == "seal") {
            // The seal reads the message first, so hanging that route stops it at its first step.
            a.fake.hang("GET", kMessage);
            a.startLoaded();
            tap(a.buttonIn("For Ben", "Seal"));
            QVERIFY(waitFor([&] { return a.fake.count("GET", kMessage) == 1; }));
        } else {
            a.keysets = QJsonArray{QJsonObject{{"id", "ks-1"}, {"label", "For Bea"}, {"current_version", 1}}};
            // No steward with the id s3 is listed here, so the row below has the general title
            // instead of a name.
            a.enrolments = QJsonArray{NewDevice().entry()};
            const QString send = QStringLiteral("/v1/bequora/keys/protocols/rfp-1/enrolment");
            // Set before the screen starts, though it is used only once the dialog has been
            // confirmed.
            a.fake.hang("POST", send);
            a.startLoaded();
            tap(a.buttonIn(QStringLiteral("A new steward\u2019s device"), QStringLiteral("Confirm")));
            QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
            tap(findButton(QStringLiteral("It matches \u2014 confirm"), a.overlay()));
            QVERIFY(waitFor([&] { return a.fake.count("POST", send) == 1; }));
        }
        // Taken while the request hangs and before any round trip, so it counts the screen's
        // requests alone. The comparison at the end leaves out the round trip made in between.
        const int requests = a.fake.count();
        QPointer<QWidget> screen = a.screen.data();
        a.closeScreens();
        // The deletion has to go through even though a request never gets its answer; a coroutine
        // holding on to the screen would make this wait fail.
        QVERIFY(waitFor([&] { return !screen; }));
        a.roundTrip(); // what the close set going has been handled
        // The action that was cut off must neither report a failure nor start a reload for a page
        // that is gone.
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(screenRequests(a.fake), requests);
    }
};

// Creates a QApplication, which these tests need because they build and tap real widgets.
QTEST_MAIN(TestKeysUi)
#include "tst_keys_ui.moc"
