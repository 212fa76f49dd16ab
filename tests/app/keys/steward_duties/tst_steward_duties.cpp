// The steward duties screen against the fake service: registration and the device's
// safety code, the rows of requests, refresh rounds and held key parts, a release only
// after "It matches — release" with the code computed on this device, refusals shown
// with nothing sent, a second release against one authorisation refused, a request for
// a key part the device does not hold refused, a refresh step (scripted, and both rounds
// of a refresh the stand-in starts for a new steward once the subject vouched for the
// device), the entry from the stewardships screen, and a screen closed mid-request.

#include "../device/steward/steward_fixture.h"
#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/keysets.h"
#include "keys/device/refresh.h"
#include "keys/device/request_binding.h"
#include "keys/screens/steward_duties_screen.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "kit/widgets.h"
#include "messages/screens/stewardships_screen.h"
#include "platform/ui/dialogs.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/manual_clock.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace stewardtest;
using namespace std::chrono_literals;

namespace {

// Tests script replies on these paths and later count the requests that arrived on them. A count
// of 0 therefore proves something only while the path is the one the screen really calls.
const QString kShares = QStringLiteral("/v1/bequora/keys/steward/shares");
const QString kPending = QStringLiteral("/v1/bequora/keys/steward/pending");
const QString kProtocols = QStringLiteral("/v1/bequora/keys/steward/protocols");
const QString kChecks = QStringLiteral("/v1/bequora/keys/steward/possession");
const QString kCustodian = QStringLiteral("/v1/bequora/trust/custodian");
const QString kRelease = QStringLiteral("/v1/bequora/keys/steward/release");
const QString kDevices = QStringLiteral("/v1/bequora/keys/devices");
const QString kMatches = QStringLiteral("It matches — release");
// Stands for whatever code the service claims, both in the registration reply and in a release
// request. It differs from the codes computed from real keys, so a test can tell which of the two
// the screen shows.
const QString kServiceCode = QStringLiteral("999 999 999 999 999 999");
const QString kRoundTrip = testsupport::kKeysRoundTripPath; // the test's own (see Harness::roundTrip)

// The screen against a scripted service: a steward device (registered unless asked
// otherwise), one subject, one custodian key and one release request.
struct Harness {
    testsupport::ScreenFixture f;
    // Loaded in the constructor rather than generated, because it has to be the identity the
    // screen itself loads. Key parts in request() and roundAtStepOne() are addressed to its public
    // key.
    DeviceIdentity me;
    DeviceIdentity subject = makeIdentity();
    DeviceIdentity requester = makeIdentity();
    // The key pair a release is sealed to. The tests keep the private half, so they can open what
    // the screen posted and check its content.
    tss::XKeys ephemeral = tss::XKeys::generate();
    // Signs the token in request(). Its public half is served under "c1" both on the custodian
    // path and inside the pending reply, and the three places have to agree.
    tss::EdKeys custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // Noon on 1 January lies inside the window of the authorisation in request(), which runs from
    // midnight that day to midnight the next. Moving this time or either bound by twelve hours or
    // more can put the request outside its window.
    platform::ManualClock clock{QDateTime::fromString(QStringLiteral("2030-01-01T12:00:00Z"), Qt::ISODate)};
    // Refers to the clock above, so it has to be declared after it: members are built in order and
    // destroyed in reverse, which ends the scope before the clock goes.
    platform::ScopedService<platform::Clock> scopedClock{clock};
    // A QPointer turns null once the screen is deleted. closingMidRequest() relies on that to see
    // that the screen is really gone, and loaded() to stay false afterwards.
    QPointer<StewardDutiesScreen> screen;
    // What the service lists; tests change them before opening the screen.
    QJsonArray shares;
    QJsonArray requests;
    QJsonArray rounds;

    // Signs in first, then loads the device identity, then scripts the replies a load needs.
    // Writing a device id to the secure store is what makes the device count as registered; with
    // `registered` false the screen has to post to kDevices itself.
    explicit Harness(bool registered = true) {
        f.signIn();
        me = testsupport::runTask(DeviceIdentity::load());
        if (registered)
            testsupport::runTask(
                f.app->secureStore->write(QStringLiteral("bequora.device_id"), QStringLiteral("dev-1")));
        f.fake.replyJson("POST", kDevices, 201, QJsonObject{{"id", "dev-1"}, {"safety_code", kServiceCode}});
        // The lists are read when a request comes in, not now, so a test can fill the members
        // after construction, as long as it does so before open(). The callbacks hold `this`, so
        // the harness must stay where it was built while the fake can still be called.
        f.fake.respond("GET", kShares,
                       [this](const standin::ReceivedRequest &) { return standin::Reply::json(200, shares); });
        f.fake.respond("GET", kPending, [this](const standin::ReceivedRequest &) {
            return standin::Reply::json(200, pending(requests));
        });
        f.fake.respond("GET", kProtocols,
                       [this](const standin::ReceivedRequest &) { return standin::Reply::json(200, rounds); });
        f.fake.replyJson("GET", kChecks, 200, QJsonArray{});
        f.fake.replyJson("GET", kCustodian, 200,
                         QJsonObject{{"keys", QJsonArray{QJsonObject{{"key_id", "c1"},
                                                                     {"ed25519_pub", tss::b64e(custodian.pub)}}}}});
    }

    // The parameter hides the member of the same name; the constructor's callback passes the
    // member in.
    QJsonObject pending(const QJsonArray &requests) const {
        return QJsonObject{{"requests", requests},
                           {"custodian", QJsonObject{{"key_id", "c1"}, {"ed25519_pub", tss::b64e(custodian.pub)}}},
                           {"audit", QJsonObject{}}};
    }

    // A release request this device can grant: a token signed by the custodian, a key part sealed
    // to this device, and a binding of the requester's identity to the ephemeral key. Key set
    // "ks-1", version 1 and part 2 recur in the payload, the document, the seal and heldPart(), so
    // change them together. `kind` goes into the payload before signing, so a test that passes
    // another kind gets a refusal about the kind and not about a broken signature.
    QJsonObject request(const QString &kind = QStringLiteral("release")) const {
        const QJsonObject payload{
            {"typ", "bequora-release-auth"},
            {"custodian", "c1"},
            {"record", "rec-1"},
            {"keyset", "ks-1"},
            {"key_version", 1},
            {"nonce", "n-1"},
            {"expires_at", "2030-01-02T00:00:00Z"},
            {"not_before", "2030-01-01T00:00:00Z"},
            {"requester_pub", tss::b64e(ephemeral.pub)},
            {"kind", kind},
            {"reason", "death"},
            {"no_objection", true},
            {"no_checkin", true},
            {"audit", QJsonObject{{"count", 0}, {"head", QString::fromLatin1(tss::auditChainStart)}}}};
        // The part has index 2 and value 4242, which the release test expects back after
        // unsealing. The document carries release terms, and those are why a token of kind
        // "rehearsal" is refused for it.
        const QJsonObject doc = shareDocument(subject, "rec-1", "ks-1", 1, 2, tss::BigInt(4242), releaseTerms());
        return QJsonObject{{"request_id", "req-1"},
                           {"share_id", "sh-2"},
                           {"keyset", "ks-1"},
                           {"share_index", 2},
                           {"purpose", "release"},
                           {"recipient_label", "Ben"},
                           {"profile_id", "prof-1"},
                           {"sealed_share", sealDocument(doc, me.x.pub, "ks-1", 1, 2)},
                           {"token", QJsonObject{{"payload", payload}, {"sig", custodian.sign(payload)}}},
                           {"requester", requestBinding(requester, "ks-1", ephemeral.pub)},
                           {"ephemeral_pub", tss::b64e(ephemeral.pub)},
                           {"requester_safety_code", kServiceCode}};
    }

    // The key part that request() releases, as the service lists it.
    static QJsonObject heldPart() {
        // Share id, key set, version and index equal those in request(). The "notHeld" row changes
        // only the share id, and that alone is enough for a refusal.
        return QJsonObject{
            {"share_id", "sh-2"}, {"keyset", "ks-1"}, {"version", 1},       {"index", 2},          {"n", 3}, {"k", 2},
            {"status", "active"}, {"acked", true},    {"label", "For Ben"}, {"purpose", "release"}};
    }

    // A refresh round "p1" of two holders, this device key part 1, before any message.
    QJsonObject roundAtStepOne() const {
        // The private half of holder 2's key is dropped at once. That is enough here, since no
        // test using this round goes on to read what is sent to that holder.
        const QJsonObject holders{{"1", QJsonObject{{"x25519_pub", tss::b64e(me.x.pub)}}},
                                  {"2", QJsonObject{{"x25519_pub", tss::b64e(tss::XKeys::generate().pub)}}}};
        // Both rounds are empty, so this device's first message is still due. The null new_index
        // and new_pub mean that nobody is being enrolled: parts 1 and 2 are refreshed among the
        // same holders.
        return QJsonObject{{"id", "p1"},
                           {"k", 2},
                           {"keyset", "ks-1"},
                           {"from_version", 1},
                           {"my_indexes", QJsonArray{1}},
                           {"my_sealed_shares", QJsonObject{}},
                           {"state", QJsonObject{{"participants", QJsonArray{1, 2}},
                                                 {"holders", holders},
                                                 {"round1", QJsonObject{}},
                                                 {"round2", QJsonObject{}},
                                                 {"new_index", QJsonValue::Null},
                                                 {"new_pub", QJsonValue::Null}}}};
    }

    StewardDutiesScreen *open() {
        screen = f.open(new StewardDutiesScreen);
        return screen;
    }
    // Loaded, with its content rebuilt (the rebuild runs one turn after the state changed).
    bool loaded() const {
        // The flags alone would turn true before the widgets exist, so the safety code line is
        // looked for too, as proof that the content is built. Without it, a tap straight after
        // loaded() could find no button. A null screen gives false before anything is read from
        // it.
        return screen && screen->hasLoaded() && !screen->isLoading() && screen->busyId().isEmpty() &&
               hasText(QStringLiteral("Safety code: ") + screen->safetyCode() +
                           QStringLiteral("\nThe person you are a steward for can compare it with you."),
                       screen);
    }
    platform::ui::AlertDialog *dialog() const { return f.overlay<platform::ui::AlertDialog>(); }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(f.fake, testsupport::RoundTripThrough::keys); }
    // Opens the review dialog of the request on screen. Failure comes back as null, because
    // QVERIFY can only be used in a function returning void; callers must check the result before
    // using the dialog.
    platform::ui::AlertDialog *review() {
        // The button is there once the row is rebuilt (a spinner stands in its place
        // while the screen is busy).
        if (!waitFor([&] { return findButton(QStringLiteral("Review"), screen) != nullptr; })) return nullptr;
        tap(findButton(QStringLiteral("Review"), screen));
        return waitFor([&] { return dialog() != nullptr; }) ? dialog() : nullptr;
    }
};

} // namespace

// Holds no state of its own: each test builds its fixture as a local, so scripted replies and
// request counts start afresh for each test and each data row.
class StewardDutiesTest : public QObject {
    Q_OBJECT

private slots:
    void registersAndShowsTheDevicesCode();
    void listsRequestsRoundsAndActiveParts();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once per row, so
    // the two names have to change together.
    void releaseOnlyAfterTheCodeMatches_data();
    void releaseOnlyAfterTheCodeMatches();
    void refusedAuthorisationSendsNothing_data();
    void refusedAuthorisationSendsNothing();
    void refreshStepPostsRoundOne();
    void whileOneStepRunsTheOthersAreDisabled_data();
    void whileOneStepRunsTheOthersAreDisabled();
    void refreshStepsAgainstTheStandIn();
    void openedFromTheStewardshipsScreen();
    void failedLoadShowsTryAgain();
    void closingMidRequest_data();
    void closingMidRequest();
};

void StewardDutiesTest::registersAndShowsTheDevicesCode() {
    Harness h(false);
    h.open();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    QCOMPARE(h.f.fake.count("POST", kDevices), 1);
    QCOMPARE(h.f.fake.requests("POST", kDevices)[0].json()["label"].toString(), QStringLiteral("Steward device"));
    // The scripted registration reply carried kServiceCode, so this passes only if the screen
    // shows the code made from the device's own keys and not the one the service sent.
    QCOMPARE(h.screen->safetyCode(), h.me.safety());
    QVERIFY(hasText(QStringLiteral("Safety code: ") + h.me.safety() +
                        QStringLiteral("\nThe person you are a steward for can compare it with you."),
                    h.screen));
    // Two separate empty texts: this one stands for the requests and refresh rounds, the next for
    // the held key parts.
    QVERIFY(hasText(QStringLiteral("Nothing needs you right now."), h.screen));
    QVERIFY(hasText(QStringLiteral("None yet."), h.screen));
    QCOMPARE(h.screen->title(), QStringLiteral("My steward duties"));
}

void StewardDutiesTest::listsRequestsRoundsAndActiveParts() {
    Harness h;
    const auto part = [](const QString &status, bool acked, const QString &label) {
        return QJsonObject{{"share_id", "s-" + status},
                           {"keyset", "ks-1"},
                           {"version", 3},
                           {"index", 2},
                           {"n", 3},
                           {"k", 2},
                           {"status", status},
                           {"acked", acked},
                           {"label", label},
                           {"purpose", "release"}};
    };
    // Two active parts and one retired. Both active ones get the id "s-active" and one has no
    // label, yet each must have its row; the retired one must have none.
    h.shares = QJsonArray{part("active", true, "For Ben"), part("retired", true, "Old"), part("active", true, "")};
    h.requests = QJsonArray{h.request()};
    // Of participants 1 and 2 only part 2 has sent its first message, so the round is still at
    // "Step 1 of 2" and asks this device to act.
    h.rounds = QJsonArray{QJsonObject{{"id", "p1"},
                                      {"state", QJsonObject{{"participants", QJsonArray{1, 2}},
                                                            {"round1", QJsonObject{{"2", QJsonObject{}}}},
                                                            {"round2", QJsonObject{}}}}}};
    h.open();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    QVERIFY(hasText(QStringLiteral("Ben"), h.screen));
    QVERIFY(hasText(QStringLiteral("release · part 2"), h.screen));
    QVERIFY(hasText(QStringLiteral("Refresh key parts after a steward change"), h.screen));
    QVERIFY(hasText(QStringLiteral("Step 1 of 2"), h.screen));
    QVERIFY(findButton(QStringLiteral("Do my part"), h.screen));
    QVERIFY(hasText(QStringLiteral("For Ben"), h.screen));
    // Read from version 3, index 2, n 3 and k 2 of the listed part.
    QVERIFY(hasText(QStringLiteral("Version 3 · part 2 of 3 · 2 needed"), h.screen));
    QVERIFY(!hasText(QStringLiteral("Old"), h.screen));
    QCOMPARE(h.screen->findChildren<ListTile *>(QStringLiteral("heldKeyPart")).size(), 2);
    QVERIFY(!hasText(QStringLiteral("None yet."), h.screen));
}

void StewardDutiesTest::releaseOnlyAfterTheCodeMatches_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("it matches") << kMatches;
    QTest::newRow("not now") << "Not now";
    // An empty answer names no button: the test then taps outside the dialog, which must count as
    // a refusal just like "Not now".
    QTest::newRow("dismissed") << "";
}

// Opens the review, checks that it shows the locally computed code, then answers it. Only kMatches
// may lead to a post, and the posted part must open with the ephemeral key. The held part has to
// be listed as well, or the screen refuses before it shows a dialog.
void StewardDutiesTest::releaseOnlyAfterTheCodeMatches() {
    QFETCH(QString, answer);
    Harness h;
    h.shares = QJsonArray{Harness::heldPart()};
    h.requests = QJsonArray{h.request()};
    h.f.fake.replyJson("POST", kRelease, 200, QJsonObject{{"released", true}});
    h.open();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    platform::ui::AlertDialog *dialog = h.review();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("Ben"));
    QVERIFY(hasText(QStringLiteral("The waiting period ended with no objection and no check-in. Reason attested: "
                                   "death."),
                    dialog));
    QVERIFY(
        hasText(QStringLiteral("Ask them to read you the code on their screen. Release only if it matches:"), dialog));
    // Computed from the requester's two identity keys, x first and then ed, not from the ephemeral
    // key. A different order of the two would give a different input and so a different code.
    const QString computed = tss::safetyCode(h.requester.x.pub + h.requester.ed.pub);
    QVERIFY(hasText(computed, dialog));
    // The request also carried kServiceCode as requester_safety_code. Showing that one would let
    // the service decide what the steward compares.
    QVERIFY(!hasText(kServiceCode, dialog));
    // The step counts as running from the moment the dialog is open, not only once something is
    // sent.
    QCOMPARE(h.screen->busyId(), QStringLiteral("req-1"));

    if (answer.isEmpty()) tapOutsideOverlay(h.f.navigator());
    else tap(findButton(answer, dialog));
    // Waits for the step to end as well as the dialog to close, since the counts below are about
    // what the whole step did.
    QVERIFY(waitFor([&] { return !h.dialog() && h.screen->busyId().isEmpty(); }));
    if (answer == kMatches) {
        QVERIFY(
            waitFor([&] { return h.f.snackBars().contains(QStringLiteral("Your part of the key was released.")); }));
        QCOMPARE(h.f.fake.count("POST", kRelease), 1);
        const QJsonObject body = h.f.fake.requests("POST", kRelease)[0].json().toObject();
        QCOMPARE(body.value("confirmed_code"), QJsonValue(true));
        // The context names the request and the key part, here "req-1" and 2, and has to equal the
        // one the screen sealed with.
        const QByteArray plain =
            tss::unseal(h.ephemeral, body.value("sealed_for_requester").toObject(), QStringLiteral("release|req-1|2"));
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma inside Share{2, ...} would otherwise split the macro's argument.
        QCOMPARE(QString::fromUtf8(plain), (tss::Share{2, tss::BigInt(4242)}.encode()));

        // The same authorisation again, from the same screen: refused before any dialog.
        // (The refusal waits in the queue while the confirmation is on screen.)
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Review"), h.screen) != nullptr; }));
        tap(findButton(QStringLiteral("Review"), h.screen));
        QVERIFY(waitFor([&] {
            return h.f.requestedSnackBars().contains(QStringLiteral("Bad state: This authorization was already used."));
        }));
        QVERIFY(waitFor([&] { return h.screen->busyId().isEmpty(); }));
        QVERIFY(!h.dialog());
        // Still the one post from the first release.
        QCOMPARE(h.f.fake.count("POST", kRelease), 1);
    } else {
        h.roundTrip(); // a release sent on the answer would have reached the service
        QCOMPARE(h.f.fake.count("POST", kRelease), 0);
        // Declining is a normal end, so it shows no message at all.
        QCOMPARE(h.f.snackBars(), QStringList{});
    }
}

void StewardDutiesTest::refusedAuthorisationSendsNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("rehearsal against release terms") << "rehearsal"
                                                     << "Bad state: Only practice keys are released in a rehearsal.";
    QTest::newRow("unknown kind") << "whim"
                                  << "Bad state: Unknown authorization.";
    // "notHeld" is no kind of authorisation but a marker for the test, which then sends an
    // ordinary release and changes the list of held parts instead.
    QTest::newRow("a key part this device does not hold")
        << "notHeld"
        << "Bad state: This device holds no key part of this key version for the request.";
}

void StewardDutiesTest::refusedAuthorisationSendsNothing() {
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    Harness h;
    h.shares = QJsonArray{Harness::heldPart()};
    if (kind == "notHeld") {
        // The same key set, version and index under another share id, so the request for "sh-2"
        // finds no match among the parts held.
        QJsonObject other = Harness::heldPart();
        other.insert("share_id", "sh-9");
        h.shares = QJsonArray{other};
    }
    h.requests = QJsonArray{h.request(kind == "notHeld" ? QStringLiteral("release") : kind)};
    h.open();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    // Tapped directly and not through review(), which would wait for a dialog that must not
    // appear.
    tap(findButton(QStringLiteral("Review"), h.screen));
    QVERIFY(waitFor([&] { return h.f.snackBars().contains(refusal); }));
    QVERIFY(!h.dialog());
    QVERIFY(waitFor([&] { return h.screen->busyId().isEmpty(); }));
    QCOMPARE(h.f.fake.count("POST", kRelease), 0);
}

void StewardDutiesTest::refreshStepPostsRoundOne() {
    Harness h;
    h.rounds = QJsonArray{h.roundAtStepOne()};
    // The reply is held back so that the step stays running long enough to look at the busy row;
    // an immediate reply could end it before the check.
    h.f.fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round1", 200, QJsonObject{}, {.held = true});
    h.open();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    tap(findButton(QStringLiteral("Do my part"), h.screen));
    // A spinner in the button's place once the row is rebuilt.
    QVERIFY(waitFor([&] {
        return h.screen->busyId() == QStringLiteral("p1") && !findButton(QStringLiteral("Do my part"), h.screen);
    }));
    // The post must have arrived before releaseHeld(), or there would be no held reply to let go.
    QVERIFY(waitFor([&] { return h.f.fake.heldCount() == 1; }));
    h.f.fake.releaseHeld();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    QCOMPARE(h.f.fake.count("POST", "/v1/bequora/keys/protocols/p1/round1"), 1);
    QCOMPARE(h.f.fake.count("GET", kShares), 2); // loaded again after the step
    QCOMPARE(h.f.snackBars(), QStringList{});
}

void StewardDutiesTest::whileOneStepRunsTheOthersAreDisabled_data() {
    QTest::addColumn<bool>("release"); // the running step: a release under review, else a refresh step
    QTest::newRow("a release under review") << true;
    QTest::newRow("a refresh step") << false;
}

// One step at a time: while one runs, the other rows' buttons are disabled (a press on
// them would be ignored), and enabled again once it ended.
void StewardDutiesTest::whileOneStepRunsTheOthersAreDisabled() {
    QFETCH(bool, release);
    Harness h;
    h.requests = QJsonArray{h.request()};
    h.shares = QJsonArray{Harness::heldPart()};
    h.rounds = QJsonArray{h.roundAtStepOne()};
    h.f.fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round1", 200, QJsonObject{}, {.held = true});
    h.open();
    QVERIFY(waitFor([&] { return h.loaded(); }));
    // The screen's button with `text` (also under a dialog), or null.
    const auto button = [&](const QString &text) -> QPushButton * {
        // Looked up anew on each call, because rows are rebuilt when the busy state changes and a
        // kept pointer could then point to a deleted button.
        for (QPushButton *b : h.screen->findChildren<QPushButton *>())
            if (b->text() == text) return b;
        return nullptr;
    };
    const QString other = release ? QStringLiteral("Do my part") : QStringLiteral("Review");
    // Enabled before the step starts, so the disabled state seen later comes from the running step
    // and not from the row itself.
    QVERIFY(button(other)->isEnabled());

    if (release) {
        QVERIFY(h.review());
        QVERIFY(waitFor([&] { return button(other) && !button(other)->isEnabled(); }));
        // Declining ends the release step without a post, which is enough to free the other rows.
        tap(findButton(QStringLiteral("Not now"), h.dialog()));
    } else {
        tap(findButton(QStringLiteral("Do my part"), h.screen));
        QVERIFY(waitFor([&] { return h.screen->busyId() == QStringLiteral("p1"); }));
        QVERIFY(waitFor([&] { return button(other) && !button(other)->isEnabled(); }));
        QVERIFY(waitFor([&] { return h.f.fake.heldCount() == 1; }));
        h.f.fake.releaseHeld(); // the step ends now
    }
    QVERIFY(waitFor([&] { return h.loaded() && button(other) && button(other)->isEnabled(); }));
}

// Ben's screen against the stand-in: Ada's key set (k = 2) is held by Ben's device (key
// part 1) and Cleo's played one (2). Dan joins later with a device of his own: the
// stand-in starts a refresh with both holders that enrols Dan's device as key part 3,
// and Ada's device vouches for it. "Do my part" sends round 1, then round 2; afterwards
// Ben's refreshed part, Cleo's played one and Dan's enrolled one give back the old
// secret.
void StewardDutiesTest::refreshStepsAgainstTheStandIn() {
    testsupport::ScreenFixture f({.fallback = standin::FakeService::Fallback::StandIn});
    const standin::Account &ben = f.signInToStandIn(QStringLiteral("Ben"), QStringLiteral("ben@example.org"));
    auto &standIn = f.fake.standIn();
    const QUrl url(f.fake.baseUrl());
    const auto token = [&](const QString &name) {
        return standIn.issueToken(
            standIn.createAccount(name, name.toLower() + QStringLiteral("@example.org"), QStringLiteral("pw-12345678"))
                .userId);
    };
    const QString adaToken = token(QStringLiteral("Ada"));
    const QString danToken = token(QStringLiteral("Dan"));
    const QString benToken = standIn.issueToken(ben.userId);
    TrackBApi adaKeys(adaToken, url);
    BequoraApi adaStory(adaToken, url);
    TrackBApi benKeys(benToken, url);
    BequoraApi benStory(benToken, url);
    TrackBApi danKeys(danToken, url);
    BequoraApi danStory(danToken, url);

    // Ada's and Dan's devices register first: the store keeps the last registered id, Ben's.
    DeviceIdentity ada = makeIdentity();
    testsupport::runTask(ada.registerDevice(adaKeys, QStringLiteral("Ada’s device")));
    DeviceIdentity dan = makeIdentity();
    testsupport::runTask(dan.registerDevice(danKeys, QStringLiteral("Steward device")));
    // The signed-in device's stored identity, which the screen also uses. The test can therefore
    // open Ben's refreshed part later with the same keys.
    DeviceIdentity me = testsupport::runTask(DeviceIdentity::load());
    const QJsonObject invited = testsupport::runTask(adaStory.addSteward(QJsonObject{{"name", "Ben"}}));
    testsupport::runTask(adaStory.addSteward(QJsonObject{{"name", "Cleo"}}));
    testsupport::runTask(benStory.acceptStewardship(invited.value("invite_code").toString()));
    testsupport::runTask(me.registerDevice(benKeys, QStringLiteral("Steward device")));

    // Read only after Ben has accepted and registered his device, because the holders of the new
    // version are taken from this reply.
    const QJsonObject setup = testsupport::runTask(adaKeys.keySetup());
    const QString keyset =
        testsupport::runTask(adaKeys.createKeyset(QJsonObject{{"purpose", "release"}})).value("id").toString();
    // Kept to the end of the test, where every pair of parts has to give it back.
    const tss::BigInt secret = tss::randomScalar();
    testsupport::runTask(adaKeys.publishVersion(
        keyset, testsupport::runTask(keysets::buildVersion(ada, setup.value("record").toString(), keyset, 1, secret, 2,
                                                           keysets::stewardHolders(setup).holders,
                                                           QJsonObject{{"purpose", "release"}}))));

    // Dan joins later; his device is the new holder once Ada's device vouched for it.
    const QJsonObject danInvite = testsupport::runTask(adaStory.addSteward(QJsonObject{{"name", "Dan"}}));
    testsupport::runTask(danStory.acceptStewardship(danInvite.value("invite_code").toString()));
    // Fetched again because the earlier setup was read before Dan joined.
    const QJsonObject adaSetup = testsupport::runTask(adaKeys.keySetup());
    const QList<PendingEnrolment> toVouch = enrolmentsToVouch(adaSetup, testsupport::runTask(adaKeys.keysets()));
    // Exactly one enrolment waits, with index 3, since 1 and 2 are taken. Its code is compared
    // with the one from Dan's own keys before Ada's device vouches for it.
    QCOMPARE(toVouch.size(), 1);
    QCOMPARE(toVouch.first().safetyCode, dan.safety());
    QCOMPARE(toVouch.first().newIndex, 3);
    testsupport::runTask(vouchForEnrolment(adaKeys, ada, adaSetup.value("record").toString(), toVouch.first()));

    const auto screen = f.open(new StewardDutiesScreen);
    const auto loaded = [&] { return screen->hasLoaded() && !screen->isLoading() && screen->busyId().isEmpty(); };
    // Each pass waits for its own step text, so the second tap cannot happen until the screen has
    // reloaded and the round has moved on to "Step 2 of 2".
    for (const int step : {1, 2}) {
        QVERIFY(waitFor([&] {
            return loaded() && hasText(QStringLiteral("Step %1 of 2").arg(step), screen) &&
                   findButton(QStringLiteral("Do my part"), screen) != nullptr;
        }));
        tap(findButton(QStringLiteral("Do my part"), screen));
        // The tap must have started the step before a later wait looks for an idle screen.
        QVERIFY(waitFor([&] { return !screen->busyId().isEmpty(); }));
    }
    QVERIFY(waitFor([&] { return loaded() && !findButton(QStringLiteral("Do my part"), screen); }));
    QCOMPARE(f.snackBars(), QStringList{});

    // Ben's refreshed part, Dan's enrolled part and the played one give back the secret.
    const auto partOf = [&](TrackBApi &api, const DeviceIdentity &device) {
        tss::Share part;
        for (const QJsonObject &held : testsupport::runTask(api.stewardShares()))
            if (held.value("keyset") == keyset)
                part = testsupport::runTask(
                           openShare(device, held.value("sealed").toObject(), keyset, 1, held.value("index").toInt()))
                           .share;
        return part;
    };
    const tss::Share mine = partOf(benKeys, me);
    QCOMPARE(mine.index, 1);
    const tss::Share dans = partOf(danKeys, dan);
    QCOMPARE(dans.index, 3);
    const tss::XKeys ephemeral = tss::XKeys::generate();
    const QString requestId =
        testsupport::runTask(adaKeys.post(QStringLiteral("bequora/keys/keysets/%1/rehearsal").arg(keyset),
                                          QJsonObject{{"ephemeral_pub", tss::b64e(ephemeral.pub)},
                                                      {"requester", requestBinding(ada, keyset, ephemeral.pub)}}))
            .value("request_id")
            .toString();
    const QJsonObject answer = testsupport::runTask(adaKeys.request(requestId));
    QList<tss::Share> played;
    for (const QJsonValue &v : answer.value("shares").toArray()) {
        const int index = v.toObject().value("index").toInt();
        // The context starts with "release" even though this is a rehearsal, then names the
        // request and the index, in the same form as in the release test.
        const QByteArray plain = tss::unseal(ephemeral, v.toObject().value("sealed").toObject(),
                                             QStringLiteral("release|%1|%2").arg(requestId).arg(index));
        played.append(tss::Share{index, tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))});
    }
    // Only the played holder has answered; neither Ben nor Dan released anything for the
    // rehearsal, and their parts come from partOf().
    QCOMPARE(played.size(), 1);
    QList<QByteArray> commitments;
    for (const QJsonValue &c : answer.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
    // With k = 2, two parts must be enough. The three checks cover each pair of parts 1, 2 and 3,
    // so a part that was refreshed or enrolled wrongly would fail at least two of them.
    QVERIFY(tss::reconstruct({mine, played.first()}, 2, commitments) == secret);
    QVERIFY(tss::reconstruct({dans, played.first()}, 2, commitments) == secret);
    QVERIFY(tss::reconstruct({mine, dans}, 2, commitments) == secret);
}

void StewardDutiesTest::openedFromTheStewardshipsScreen() {
    Harness h;
    // The list is empty, so the entry has to be there even for someone with no stewardships.
    h.f.fake.replyJson("GET", "/v1/bequora/stewardships", 200, QJsonArray{});
    h.f.open(new StewardshipsScreen);
    QVERIFY(waitFor([&] { return findButton(QStringLiteral("My steward duties")) != nullptr; }));
    tap(findButton(QStringLiteral("My steward duties")));
    // The screen is opened by the app here and not by open(), so h.screen stays null and the
    // navigator's top screen is asked instead.
    QVERIFY(waitFor([&] { return h.f.top<StewardDutiesScreen>() != nullptr; }));
}

void StewardDutiesTest::failedLoadShowsTryAgain() {
    Harness h;
    // Drops the replies the harness scripted, so that the 503 is the only scripted answer for the
    // shares.
    h.f.fake.clearScripts();
    h.f.fake.replyDetail("GET", kShares, 503, "Down for a moment");
    h.open();
    // Waits for the error text and not for loaded(), which needs the safety code line of a
    // successful load.
    QVERIFY(waitFor([&] { return hasText(QStringLiteral("Down for a moment"), h.screen); }));
    QVERIFY(findButton(QStringLiteral("Try again"), h.screen));
}

void StewardDutiesTest::closingMidRequest_data() {
    QTest::addColumn<QString>("hangs");
    // The value is the path that never answers. The test derives the method from it: GET for the
    // shares, POST for the release.
    QTest::newRow("while loading") << kShares;
    QTest::newRow("while releasing") << kRelease;
}

void StewardDutiesTest::closingMidRequest() {
    QFETCH(QString, hangs);
    Harness h;
    h.shares = QJsonArray{Harness::heldPart()};
    h.requests = QJsonArray{h.request()};
    h.f.fake.hang(hangs == kShares ? "GET" : "POST", hangs);
    h.open();
    if (hangs == kRelease) {
        QVERIFY(waitFor([&] { return h.loaded(); }));
        platform::ui::AlertDialog *dialog = h.review();
        QVERIFY(dialog);
        tap(findButton(kMatches, dialog));
    }
    // The count of 1 shows that the request is on its way and unanswered, which is the state the
    // screen has to be closed in.
    QVERIFY(h.f.waitUntil([&] { return h.f.fake.count(hangs == kShares ? "GET" : "POST", hangs) == 1; }));
    h.f.closeScreens();
    // Null means the screen was deleted and not just hidden, so a late callback into it would
    // touch freed memory.
    QVERIFY(waitFor([&] { return h.screen.isNull(); }));
    h.roundTrip(); // what the close set going has been handled
    // Neither the cut-off request nor the close may leave a message behind for a screen that is
    // gone.
    QCOMPARE(h.f.snackBars(), QStringList{});
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(StewardDutiesTest)
#include "tst_steward_duties.moc"
