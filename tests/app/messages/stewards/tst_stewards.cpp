// The stewards screen against the fake service: the rules card in the person's own
// numbers, the steward list, the add dialog (at most one tiebreaker) with the
// invitation through the share sheet, copying a code, removal after a confirmation,
// the wishes, failures, and results that arrive after the screen was closed.

#include "core/build_config.h"
#include "core/product_config.h"
#include "fake_service.h"
#include "kit/screen_state.h"
#include "messages/screens/stewards_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/recording_clipboard.h"
#include "support/doubles/recording_share_sheet.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::ScopedService;
using platform::device::Clipboard;
using platform::device::RecordingClipboard;
using platform::device::RecordingShareSheet;
using platform::device::ShareSheet;
using platform::ui::GrowingTextEdit;

namespace {

// Drives a real StewardsScreen through its widgets and judges it by the texts it shows, the
// requests the fake service received, and what the recording share sheet and clipboard noted. A
// test usually loads a profile through StewardsApp, scripts the replies for what comes next, taps
// or types, and then polls with waitFor, because replies and rebuilt cards arrive on later turns
// of the event loop. Scripting order matters: replies to the same request are expected in the
// order given, so the one for a reload is added after the first load. Where nothing may happen, a
// round trip comes before the counts are compared.
const QString kProfile = QStringLiteral("/v1/bequora/profile");
const QString kStewards = QStringLiteral("/v1/bequora/stewards");
const QString kSubject = QStringLiteral("Will you be my bequora steward?");
const QString kRoundTrip = testsupport::kStoryRoundTripPath; // the stewards screen never reads it (see roundTrip)

// Builds one entry of the profile's "stewards" array, or the reply to an addition. The values
// `accepted` and `relationship` are QJsonValue so that a test can pass a wrong type, such as the
// string "yes", or Undefined, which leaves the key out. An empty relationship string is still
// written as a key.
QJsonObject steward(const QString &id, const QString &name, const QString &role, QJsonValue accepted,
                    const QString &code, QJsonValue relationship = QJsonValue::Undefined) {
    QJsonObject s{{"id", id}, {"name", name}, {"role", role}, {"invite_code", code}};
    if (!accepted.isUndefined()) s.insert("accepted", accepted);
    if (!relationship.isUndefined()) s.insert("relationship", relationship);
    return s;
}

// loaded() waits for this text when the profile has no stewards, so it has to match the screen's
// wording exactly. If the two drift apart, each test that starts from an empty list times out
// while loading.
const QString kEmptyHint = QStringLiteral("Add at least two people you trust \u2014 for example two of your children, "
                                          "plus a close friend as tiebreaker.");

// A complete profile with defaults: threshold 2, window 14 days, owner "Ada" and one sentence of
// wishes. Keys in `more` win over these.
QJsonObject profileWith(const QJsonArray &stewards, const QJsonObject &more = {}) {
    QJsonObject p{{"steward_threshold", 2},
                  {"dispute_window_days", 14},
                  {"owner_name", "Ada"},
                  {"intent_statement", "Keep the family together."},
                  {"stewards", stewards}};
    // Runs after the defaults are in place, because insert() replaces the value of an existing
    // key: {"steward_threshold", 3} turns the 2 into 3. A null in `more` is stored as null and
    // does not remove the key.
    for (auto it = more.begin(); it != more.end(); ++it) p.insert(it.key(), it.value());
    return p;
}

// The invitation as the invited person reads it.
QString invitation(const QString &owner, const QString &code) {
    return owner +
           QStringLiteral(
               " asked you to be a steward of their Kestrune bequora \u2014 someone who helps make sure their "
               "wishes are followed. You will never see their private messages.\n\n"
               "Open Kestrune \u2192 Bequora \u2192 \"I'm a steward\" and enter code: ") +
           code + QStringLiteral("\nWeb: ") + buildconfig::webAppUrl();
}

// The screen as the window's root against a fake service, with a recording share sheet
// and clipboard; the test scripts the replies and then calls start().
class StewardsApp : public testsupport::ScreenFixture {
public:
    StewardsApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) {}

    // Returns without waiting, so a test can watch a load that is held or fails. Use startWith()
    // when the page has to be ready first.
    void start() { screen = setRoot(new StewardsScreen); }
    // Pushed above a home page, as the hub opens it (with a back arrow; Escape closes it).
    void openWith(const QJsonObject &profile) {
        // The reply is scripted before the screen is created, so that it is in place when the
        // screen asks for its profile.
        fake.replyJson("GET", kProfile, 200, profile);
        screen = open(new StewardsScreen);
        QVERIFY(waitFor([this] { return loaded(); }));
    }
    // The usual beginning of a test: it uses up one profile load, so profileLoads() is 1
    // afterwards and any reload makes it 2.
    void startWith(const QJsonObject &profile) {
        fake.replyJson("GET", kProfile, 200, profile);
        start();
        QVERIFY(waitFor([this] { return loaded(); }));
    }
    // Loaded, and the stewards' cards (or the hint that there are none) of the last
    // rebuild shown: they show a turn of the event loop after they are built.
    bool loaded() const {
        // The checks go from the outside in: the screen still exists, it has a profile, the body
        // shows content and not the spinner or a failure, and the rules card is built. Their order
        // lets the code below use the profile without another null check.
        if (!screen || !screen->profile() || screen->loadingBody()->view() != LoadingBody::View::Content ||
            screen->findChildren<QFrame *>(QStringLiteral("rulesCard")).isEmpty())
            return false;
        // The profile says how many cards to expect: with three stewards this turns true once
        // three cards are visible, and with none once the hint is shown. Checking the view alone
        // would let a test look for a card before it is shown.
        const qsizetype stewards = screen->profile()->value(QStringLiteral("stewards")).toArray().size();
        return stewards == 0 ? hasText(kEmptyHint, screen) : cardNames().size() == stewards;
    }
    // Finds a card by its "stewardId" property. A card that exists but is not visible yet counts
    // as missing, so the result can be null right after a reload; poll for it there.
    QFrame *card(const QString &id) const {
        for (QFrame *f : screen->findChildren<QFrame *>(QStringLiteral("stewardCard")))
            if (f->isVisible() && f->property("stewardId").toString() == id) return f;
        return nullptr;
    }
    // Gives the ids of the visible cards, not the people's names, in the order findChildren meets
    // them. stewardsInTheProfileOrder relies on that order.
    QStringList cardNames() const {
        QStringList out;
        for (QFrame *f : screen->findChildren<QFrame *>(QStringLiteral("stewardCard")))
            if (f->isVisible()) out << f->property("stewardId").toString();
        return out;
    }
    // Null while no add dialog is open, which is what openAdd() polls for.
    AddStewardDialog *dialog() const { return overlay<AddStewardDialog>(); }
    // Counts the first load too: 1 means that nothing was reloaded, 2 that one reload was sent.
    int profileLoads() const { return fake.count("GET", kProfile); }

    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::story); }
    // The requests the screen sent, the round trips left out.
    int screenRequests() const { return fake.count() - fake.count("GET", kRoundTrip); }

    // Opens the add dialog and waits for it.
    AddStewardDialog *openAdd() {
        // Returns null if the dialog does not appear in time, since the result of the wait is not
        // checked here. Callers therefore verify the pointer before they look for fields in it.
        tap(screen->addButton());
        waitFor([this] { return dialog() != nullptr; });
        return dialog();
    }

    // Declared ahead of the two scopes because members are initialised in declaration order and
    // the scopes take these pointers. Shared ownership lets the tests read the records while the
    // service slot uses the same object.
    std::shared_ptr<RecordingShareSheet> shares = std::make_shared<RecordingShareSheet>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    // Puts the recorder in the place of the share sheet that the screen looks up, so that no
    // system sheet opens and each request can be read back. The clipboard scope below works the
    // same way.
    ScopedService<ShareSheet> &shareScope = hold<ScopedService<ShareSheet>>(shares);
    ScopedService<Clipboard> &clipboardScope = hold<ScopedService<Clipboard>>(clipboard);
    // Becomes null by itself when the screen is deleted. The tests on closing use this to see that
    // the page is really gone, and loaded() checks it before touching the screen.
    QPointer<StewardsScreen> screen;
};

} // namespace

// Qt Test calls each private slot as a test of its own; a slot ending in _data fills the table
// whose rows the slot of the same name runs through, one call per row. Every test builds its own
// StewardsApp, so scripts, recorded requests and the screen do not carry over from one to the
// next. Only the product and the theme, set once at the start, are shared.
class TestStewards : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test. The product is chosen before the theme is
    // applied, because the theme takes its seed colour from ProductConfig.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the rules and the list

    void rulesCardUsesTheProfileNumbers() {
        StewardsApp a;
        // 3 and 21 differ from the defaults 2 and 14 in profileWith(), so points 2 and 3 of the
        // text below can only match if the screen reads the numbers from the profile.
        a.startWith(profileWith({}, {{"steward_threshold", 3}, {"dispute_window_days", 21}}));
        QCOMPARE(a.screen->title(), QStringLiteral("Your stewards"));
        QVERIFY(hasText(QStringLiteral("How release works")));
        auto *rules = a.screen->findChild<QLabel *>(QStringLiteral("rulesText"));
        QVERIFY(rules);
        QCOMPARE(
            rules->text(),
            QStringLiteral("1. Nothing is ever released automatically. If you stop checking in, stewards are only "
                           "asked to reach out.\n"
                           "2. At least 3 stewards must each confirm you have passed away or can no longer decide "
                           "for yourself.\n"
                           "3. Then a 21-day waiting period starts. Tapping \"I'm still here\" at any point cancels "
                           "everything.\n"
                           "4. Any steward can object. A tiebreaker steward settles disputes, guided by your "
                           "written wishes below.\n"
                           "5. Stewards never see what your messages say."));
        // A lower bound for the spacing: the text has five points, each at least one line, so at a
        // line height of 1.5 it needs at least 5 × 1.5 = 7.5 font heights, clearly more than the 5
        // compared here.
        QCOMPARE(rules->heightForWidth(400) > 5 * rules->fontMetrics().height(), true); // line height 1.5
    }

    void noStewardsShowsTheHintThenTheWishes() {
        StewardsApp a;
        a.startWith(profileWith({}));
        const QString hint =
            QStringLiteral("Add at least two people you trust \u2014 for example two of your children, "
                           "plus a close friend as tiebreaker.");
        // The rebuilt page shows its parts a turn of the event loop after the load.
        QTRY_VERIFY_WITH_TIMEOUT(hasText(hint), testsupport::kPatienceMs);
        // An empty list must leave no card behind, and the wishes part has to appear all the same,
        // since it does not depend on having stewards.
        QVERIFY(a.cardNames().isEmpty());
        QVERIFY(hasText(QStringLiteral("Your wishes, in your words")));
        QVERIFY(hasText(QStringLiteral("Stewards must follow this when deciding or resolving a disagreement.")));
        // The field starts out with the profile's intent_statement, here the default from
        // profileWith().
        QCOMPARE(a.screen->wishesField()->toPlainText(), QStringLiteral("Keep the family together."));
        QVERIFY(a.screen->wishesField()->isVisible());
    }

    // The subtitle joins relationship, role and state with a middle dot. The state is "Accepted"
    // or the invite code, and only in the second case are the copy and share buttons expected.
    void stewardCardsFollowTheSteward_data() {
        QTest::addColumn<QJsonObject>("steward");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("pending"); // copy and share offered
        QTest::newRow("accepted, with relationship") << steward("s1", "Bea", "steward", true, "AAAA1111", "daughter")
                                                     << "daughter \u00b7 Steward \u00b7 Accepted"
                                                     << "shield" << false;
        QTest::newRow("pending tiebreaker") << steward("s1", "Bea", "tiebreaker", false, "AAAA1111", "friend")
                                            << "friend \u00b7 Tiebreaker \u00b7 Invite code AAAA1111"
                                            << "balance" << true;
        // Only the JSON value true counts as accepted. The string "yes" leaves the steward
        // pending, so the code stays visible and can still be shared.
        QTest::newRow("accepted is not true") << steward("s1", "Bea", "steward", "yes", "AAAA1111", "son")
                                              << "son \u00b7 Steward \u00b7 Invite code AAAA1111"
                                              << "shield" << true;
        // Neither `accepted` nor `relationship` is in the JSON here: the steward is pending, and
        // the subtitle starts with the role, without a leading dot.
        QTest::newRow("accepted absent") << steward("s1", "Bea", "steward", QJsonValue::Undefined, "AAAA1111")
                                         << "Steward \u00b7 Invite code AAAA1111"
                                         << "shield" << true;
        // An empty relationship has to look like a missing one: "Steward · Accepted", with no
        // empty part in front.
        QTest::newRow("empty relationship")
            << steward("s1", "Bea", "steward", true, "AAAA1111", "") << "Steward \u00b7 Accepted"
            << "shield" << false;
    }
    void stewardCardsFollowTheSteward() {
        // Declares a local variable called steward, which hides the helper function of that name
        // for the rest of this slot.
        QFETCH(QJsonObject, steward);
        QFETCH(QString, subtitle);
        QFETCH(QString, icon);
        QFETCH(bool, pending);
        StewardsApp a;
        a.startWith(profileWith({steward}));
        // A rebuilt card and its texts are shown by their layout on a later turn.
        QFrame *card = nullptr;
        // The card is looked up again on each poll and kept through the reference capture, so
        // after the wait `card` points at the visible card whose texts were found.
        QVERIFY(waitFor([&] {
            card = a.card("s1");
            return card && hasText(QStringLiteral("Bea"), card) && hasText(subtitle, card);
        }));
        QVERIFY2(hasText(subtitle, card), qPrintable(shownTexts(card).join(" | ")));
        auto *avatar = card->findChild<platform::ui::IconLabel *>();
        QVERIFY(avatar);
        QCOMPARE(avatar->iconName(), icon);
        // Compares presence with `pending` in both directions: the two buttons must be there for a
        // pending steward and must be absent for an accepted one. Remove is offered in either
        // case.
        QCOMPARE(findButton(QStringLiteral("Copy code"), card) != nullptr, pending);
        QCOMPARE(findButton(QStringLiteral("Share invite"), card) != nullptr, pending);
        QVERIFY(findButton(QStringLiteral("Remove"), card));
        QVERIFY(!hasText(QStringLiteral("Add at least two people you trust \u2014 for example two of your children, "
                                        "plus a close friend as tiebreaker.")));
    }

    void stewardsInTheProfileOrder() {
        StewardsApp a;
        // The ids and names are deliberately out of order: sorting by id or by name would give s1,
        // s2, s3, while the profile lists s2, s1, s3.
        a.startWith(
            profileWith({steward("s2", "Cy", "steward", true, "B"), steward("s1", "Bea", "tiebreaker", true, "A"),
                         steward("s3", "Dee", "steward", false, "C")}));
        QTRY_COMPARE_WITH_TIMEOUT(a.cardNames(), (QStringList{"s2", "s1", "s3"}), testsupport::kPatienceMs);
    }

    void failedLoadShowsTheFailureAndTryAgainLoads() {
        StewardsApp a;
        // The first load gets the 503 and the retry gets the held reply. Holding the second one
        // keeps the screen loading long enough for the spinner to be seen.
        a.fake.replyDetail("GET", kProfile, 503, QStringLiteral("Service is resting."));
        a.fake.replyJson("GET", kProfile, 200, profileWith({}), {.held = true});
        // startWith() would not do here, since loaded() cannot become true while the body shows a
        // failure.
        a.start();
        QVERIFY(waitFor([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.screen->loadingBody()->failureLabel()->text(), QStringLiteral("Service is resting."));
        tap(findButton(QStringLiteral("Try again")));
        // No profile yet: the spinner, not a page built from nothing.
        QVERIFY(waitFor([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Spinner; }));
        // Waits until the retry has arrived and is being held; released any earlier, there would
        // be no reply to let go and the page would go on waiting.
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // The failed load and the retry, with no further attempt in between.
        QCOMPARE(a.profileLoads(), 2);
        // The floating button stays usable throughout.
        QVERIFY(a.screen->addButton()->isVisible());
        QCOMPARE(a.screen->addButton()->text(), QStringLiteral("Add steward"));
    }

    // ---- adding

    void addDialogOffersTheTiebreakerOnlyWithoutOne_data() {
        QTest::addColumn<QJsonArray>("stewards");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("role");
        QTest::newRow("no stewards, ticked") << QJsonArray{} << true << true << "tiebreaker";
        QTest::newRow("no stewards, not ticked") << QJsonArray{} << true << false << "steward";
        QTest::newRow("stewards only, ticked")
            << QJsonArray{steward("s1", "Bea", "steward", true, "A")} << true << true << "tiebreaker";
        // This tiebreaker has not accepted yet but already takes the place, so the choice is gone
        // and the new person can only be added as a steward.
        QTest::newRow("a tiebreaker present")
            << QJsonArray{steward("s1", "Bea", "steward", true, "A"), steward("s2", "Cy", "tiebreaker", false, "B")}
            << false << false << "steward";
    }
    void addDialogOffersTheTiebreakerOnlyWithoutOne() {
        QFETCH(QJsonArray, stewards);
        QFETCH(bool, offered);
        QFETCH(bool, tick);
        QFETCH(QString, role);
        StewardsApp a;
        a.startWith(profileWith(stewards));
        a.fake.replyJson("POST", kStewards, 201, steward("s9", "Eve", role, false, "NEWC0DE9"));

        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Add a steward"));
        // The choice and the line explaining it come and go together, so both are compared with
        // the same flag.
        QCOMPARE(findButton(QStringLiteral("Tiebreaker"), dialog) != nullptr, offered);
        QCOMPARE(hasText(QStringLiteral("Decides if stewards disagree"), dialog), offered);
        // Each field is typed with blanks around its text, and the request below must carry it
        // without them: "  Eve Stone " becomes "Eve Stone", with the inner blank kept.
        typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("  Eve Stone "));
        typeInto(findField(QStringLiteral("Relationship"), dialog), QStringLiteral(" niece "));
        typeInto(findField(QStringLiteral("Email (optional)"), dialog), QStringLiteral(" eve@example.com "));
        // Ticked only in rows where the choice is offered; otherwise findButton() returns null and
        // there is nothing to tap.
        if (tick) tap(findButton(QStringLiteral("Tiebreaker"), dialog));
        tap(findButton(QStringLiteral("Add & invite"), dialog));

        QVERIFY(waitFor([&] { return a.fake.count("POST", kStewards) == 1; }));
        // Compares the whole object, so a field too many in the request fails the test just as a
        // missing one does.
        QCOMPARE(a.fake.requests("POST", kStewards).at(0).json().toObject(),
                 (QJsonObject{
                     {"name", "Eve Stone"}, {"email", "eve@example.com"}, {"relationship", "niece"}, {"role", role}}));
    }

    void addWithEmptyOptionalFieldsSendsNulls() {
        StewardsApp a;
        a.startWith(profileWith({}));
        a.fake.replyJson("POST", kStewards, 201, steward("s9", "Eve", "steward", false, "NEWC0DE9"));
        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("Eve"));
        // Three blanks trim to nothing, so the relationship must go out as null, just like the
        // email field, which is left untouched.
        typeInto(findField(QStringLiteral("Relationship"), dialog), QStringLiteral("   "));
        tap(findButton(QStringLiteral("Add & invite"), dialog));
        QVERIFY(waitFor([&] { return a.fake.count("POST", kStewards) == 1; }));
        const QJsonObject body = a.fake.requests("POST", kStewards).at(0).json().toObject();
        QCOMPARE(body, (QJsonObject{{"name", "Eve"},
                                    {"email", QJsonValue::Null},
                                    {"relationship", QJsonValue::Null},
                                    {"role", "steward"}}));
        QCOMPARE(body.value("email").type(), QJsonValue::Null); // null, not left out
    }

    // The dialog opens on its Name field; Enter there, or in any of its fields, adds the
    // steward once the name is given, as "Add & invite" does. With a blank name it stays.
    void enterInTheAddDialogAddsTheSteward_data() {
        // The label of the field in which Enter is pressed for the successful attempt.
        // Relationship is filled in by the test itself in both rows.
        QTest::addColumn<QString>("enterIn");
        QTest::newRow("Name") << "Name";
        QTest::newRow("Email (optional)") << "Email (optional)";
    }
    void enterInTheAddDialogAddsTheSteward() {
        QFETCH(QString, enterIn);
        StewardsApp a;
        a.startWith(profileWith({}));
        a.fake.replyJson("POST", kStewards, 201, steward("s9", "Eve", "steward", false, "NEWC0DE9"));
        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        QLineEdit *name = findField(QStringLiteral("Name"), dialog);
        // The test has not tapped the field, so focus here shows that the dialog put it there on
        // opening.
        QVERIFY(waitFor([&] { return name->hasFocus(); }));
        pressEnter(name); // no name yet
        a.roundTrip();    // a steward added on the Enter would have reached the service
        // The same pointer as before means that the dialog was neither closed nor replaced by a
        // new one.
        QCOMPARE(a.dialog(), dialog);

        QTest::keyClicks(name, QStringLiteral("Eve"));
        typeInto(findField(QStringLiteral("Relationship"), dialog), QStringLiteral("daughter"));
        pressEnter(findField(enterIn, dialog));
        QVERIFY(waitFor([&] { return a.fake.count("POST", kStewards) == 1; }));
        // The email stays null in both rows, also in the one where Enter is pressed inside the
        // empty email field.
        QCOMPARE(a.fake.requests("POST", kStewards).at(0).json().toObject(),
                 (QJsonObject{
                     {"name", "Eve"}, {"email", QJsonValue::Null}, {"relationship", "daughter"}, {"role", "steward"}}));
        QVERIFY(waitFor([&] { return a.shares->requests().size() == 1; })); // the invitation follows
    }

    void addWithABlankNameDoesNothing() {
        StewardsApp a;
        a.startWith(profileWith({}));
        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        // Only blanks, so the name is empty once trimmed. The relationship is filled in, which
        // leaves the name as the one reason for the dialog to refuse.
        typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("    "));
        typeInto(findField(QStringLiteral("Relationship"), dialog), QStringLiteral("son"));
        tap(findButton(QStringLiteral("Add & invite"), dialog));
        a.roundTrip();                // a steward added on the tap would have reached the service
        QCOMPARE(a.dialog(), dialog); // it stays
        tap(findButton(QStringLiteral("Cancel"), dialog));
        QVERIFY(waitFor([&] { return !a.overlay(); }));
        // A second round trip, now after Cancel, so that the counts below cover closing the dialog
        // as well as the refused tap.
        a.roundTrip();
        QCOMPARE(a.fake.count("POST", kStewards), 0);
        QCOMPARE(a.profileLoads(), 1);
        QVERIFY(a.shares->requests().isEmpty());
    }

    void addSharesTheInvitationAtOnce_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<bool>("reloadFails");
        QTest::addColumn<QString>("owner");
        QTest::newRow("with owner name") << QJsonObject{} << false << "Ada";
        // The null does two jobs: it marks the row in which the test removes the key from the
        // first profile, and it stays as null in the reloaded one.
        QTest::newRow("without owner name") << QJsonObject{{"owner_name", QJsonValue::Null}} << false << "I";
        QTest::newRow("reload fails") << QJsonObject{} << true << "Ada";
    }
    void addSharesTheInvitationAtOnce() {
        QFETCH(QJsonObject, changes);
        QFETCH(bool, reloadFails);
        QFETCH(QString, owner);
        StewardsApp a;
        QJsonObject profile = profileWith({}, changes);
        // The first profile then has no owner_name at all, while the reloaded one carries null.
        // With either form of a missing name the invitation has to begin with "I".
        if (profile.value("owner_name").isNull()) profile.remove("owner_name");
        a.startWith(profile);
        a.fake.replyJson("POST", kStewards, 201, steward("s9", "Eve", "steward", false, "NEWC0DE9"));
        // Scripted after startWith(), so this reply goes to the reload that follows the addition
        // and not to the first load.
        if (reloadFails) a.fake.replyDetail("GET", kProfile, 500, QStringLiteral("Profile is unavailable."));
        else
            a.fake.replyJson("GET", kProfile, 200,
                             profileWith({steward("s9", "Eve", "steward", false, "NEWC0DE9")}, changes));

        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("Eve"));
        tap(findButton(QStringLiteral("Add & invite"), dialog));

        QVERIFY(waitFor([&] { return a.shares->requests().size() == 1; }));
        // Read without waiting: at the moment the share is recorded, the second load must already
        // have reached the service. Sharing first and reloading afterwards would show 1 here.
        QCOMPARE(a.profileLoads(), 2); // reloaded before sharing
        QCOMPARE(a.shares->requests().at(0).subject, kSubject);
        // The code comes from the reply to the addition. In the row where the reload fails, the
        // profile on screen does not contain the new steward, yet the invitation must still carry
        // NEWC0DE9.
        QCOMPARE(a.shares->requests().at(0).text, invitation(owner, QStringLiteral("NEWC0DE9")));
        QVERIFY(a.shares->requests().at(0).text.endsWith(QStringLiteral("Web: ") + buildconfig::webAppUrl()));
        if (reloadFails) {
            // The list shown stays; the reload's failure is told in a snack bar.
            QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("Profile is unavailable.")); }));
            QCOMPARE(a.screen->loadingBody()->view(), LoadingBody::View::Content);
            // The profile from before the addition is still in use and has no stewards, so
            // loaded() looks for the hint here and not for a card.
            QVERIFY(waitFor([&] { return a.loaded(); }));
        } else {
            QVERIFY(waitFor([&] { return a.card("s9") != nullptr; }));
        }
    }

    void failedAddShowsTheDetailAndSharesNothing() {
        StewardsApp a;
        a.startWith(profileWith({steward("s1", "Bea", "steward", true, "A")}));
        // The screen has to pass on the service's own words. The dialog was sent without the
        // tiebreaker ticked, so this sentence can only come from the reply.
        a.fake.replyDetail("POST", kStewards, 400, QStringLiteral("Only one tiebreaker is allowed."));
        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("Eve"));
        tap(findButton(QStringLiteral("Add & invite"), dialog));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("Only one tiebreaker is allowed.")); }));
        a.roundTrip(); // a reload or a share after the failure would have happened by now
        QVERIFY(a.shares->requests().isEmpty());
        QCOMPARE(a.profileLoads(), 1);
        QCOMPARE(a.cardNames(), QStringList{"s1"}); // the list stays
    }

    void reloadAfterAddingReplacesUnsavedWishes() {
        StewardsApp a;
        a.startWith(profileWith({}));
        // Clears what is scripted from the first load, so that the reload is answered by the
        // profile with the new intent_statement below.
        a.fake.clearScripts();
        a.fake.replyJson("POST", kStewards, 201, steward("s9", "Eve", "steward", false, "C"));
        a.fake.replyJson("GET", kProfile, 200, profileWith({}, {{"intent_statement", "From the service."}}));
        // Typed but never saved; the reload after the addition is expected to overwrite it.
        typeInto(a.screen->wishesField(), QStringLiteral("Unsaved words"));
        AddStewardDialog *dialog = a.openAdd();
        QVERIFY(dialog);
        typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("Eve"));
        tap(findButton(QStringLiteral("Add & invite"), dialog));
        // The share comes after the reload, so once it is recorded the new profile has been taken
        // in and the field can be compared without another wait.
        QVERIFY(waitFor([&] { return a.shares->requests().size() == 1; }));
        QCOMPARE(a.screen->wishesField()->toPlainText(), QStringLiteral("From the service."));
    }

    // ---- sharing and copying a pending code

    void shareInviteSharesThatStewardsCode() {
        StewardsApp a;
        // Both stewards are pending and have different codes; tapping the button on the second
        // card shows that the card's own code is used and not simply the first one in the list.
        a.startWith(profileWith(
            {steward("s1", "Bea", "steward", false, "AAAA1111"), steward("s2", "Cy", "steward", false, "BBBB2222")}));
        tap(findButton(QStringLiteral("Share invite"), a.card("s2")));
        QVERIFY(waitFor([&] { return a.shares->requests().size() == 1; }));
        QCOMPARE(a.shares->requests().at(0).text, invitation(QStringLiteral("Ada"), QStringLiteral("BBBB2222")));
        QCOMPARE(a.shares->requests().at(0).subject, kSubject);
        // The one request is the profile load. The code is already in the profile, so neither an
        // addition nor a reload is needed to share it.
        QCOMPARE(a.fake.count(), 1); // sharing sends nothing
    }

    void copyCodePutsTheCodeOnTheClipboard() {
        StewardsApp a;
        a.startWith(profileWith(
            {steward("s1", "Bea", "steward", false, "AAAA1111"), steward("s2", "Cy", "steward", false, "BBBB2222")}));
        tap(findButton(QStringLiteral("Copy code"), a.card("s1")));
        // Checked right after the tap, without polling: the code has to be on the clipboard by the
        // time the tap returns. Only the snack bar is waited for.
        QCOMPARE(a.clipboard->writes(), QStringList{"AAAA1111"});
        QVERIFY(waitFor([&] { return a.window->snackBarText() == QStringLiteral("Code copied"); }));
        QVERIFY(a.shares->requests().isEmpty());
    }

    // ---- removing

    void removeAsksFirst_data() {
        // Three ways to answer the confirmation: its Cancel button, a tap outside it, and its
        // Remove button. Only the last may send anything.
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("dismiss") << "dismiss";
        QTest::newRow("remove") << "remove";
    }
    void removeAsksFirst() {
        QFETCH(QString, answer);
        StewardsApp a;
        // The id "s/2" contains a slash on purpose. Placed in the path as it is, it would make two
        // segments; it has to be sent as "s%2F2", which also lets the {id} pattern below match it.
        a.startWith(
            profileWith({steward("s1", "Bea", "steward", true, "A"), steward("s/2", "Cy", "steward", true, "B")}));
        a.fake.reply("DELETE", kStewards + QStringLiteral("/{id}"), standin::Reply::empty(204));
        // What the reload after the removal returns: only s1 is left, so the other card can only
        // disappear if the screen really loads again.
        a.fake.replyJson("GET", kProfile, 200, profileWith({steward("s1", "Bea", "steward", true, "A")}));

        tap(findButton(QStringLiteral("Remove"), a.card("s/2")));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("Remove Cy?"), a.overlay()));
        a.roundTrip(); // a removal sent on the tap would have reached the service
        QCOMPARE(a.fake.count("DELETE", kStewards + QStringLiteral("/{id}")), 0); // asked first

        if (answer == "cancel") tap(findButton(QStringLiteral("Cancel"), a.overlay()));
        else if (answer == "dismiss") tapOutsideOverlay(a.navigator());
        else tap(findButton(QStringLiteral("Remove"), a.overlay()));
        QVERIFY(waitFor([&] { return !a.overlay(); }));

        if (answer != "remove") {
            a.roundTrip();
            // Only the load from the beginning. Cancelling and dismissing must behave alike.
            QCOMPARE(a.screenRequests(), 1); // nothing sent, nothing reloaded
            return;
        }
        // The reload follows the successful removal, so once the second load is counted the DELETE
        // has been recorded and can be examined without a further wait.
        QVERIFY(waitFor([&] { return a.profileLoads() == 2; }));
        const auto deletes = a.fake.requests("DELETE", kStewards + QStringLiteral("/{id}"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.at(0).rawPath, QStringLiteral("/v1/bequora/stewards/s%2F2")); // one path segment
        QVERIFY(deletes.at(0).body.isEmpty());
        QVERIFY(waitFor([&] { return a.cardNames() == QStringList{"s1"}; }));
    }

    void failedRemovalShowsTheDetailAndKeepsTheList() {
        StewardsApp a;
        a.startWith(profileWith({steward("s1", "Bea", "steward", true, "A")}));
        a.fake.replyDetail("DELETE", kStewards + QStringLiteral("/s1"), 404, QStringLiteral("Steward not found."));
        tap(findButton(QStringLiteral("Remove"), a.card("s1")));
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Remove"), a.overlay()));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("Steward not found.")); }));
        a.roundTrip(); // a reload after the failure would have reached the service
        // After a failure the list is neither reloaded nor changed on the screen's own account: s1
        // stays although its removal was confirmed.
        QCOMPARE(a.profileLoads(), 1);
        QCOMPARE(a.cardNames(), QStringList{"s1"});
    }

    // ---- the wishes

    void saveWishesSendsTheTrimmedText() {
        StewardsApp a;
        a.startWith(profileWith({}));
        // Held, so that the state while saving can be observed: with an immediate reply the button
        // could be enabled again before the test looks.
        a.fake.replyJson("PUT", kProfile, 200, profileWith({}), {.held = true});
        typeLines(a.screen->wishesField(), QStringLiteral("  Wait for a certificate.\nThen release.  \n"));
        auto *save = findButton(QStringLiteral("Save wishes"));
        QVERIFY(save);
        QVERIFY(save->isEnabled());
        tap(save);
        QVERIFY(waitFor([&] { return !findButton(QStringLiteral("Save wishes"))->isEnabled(); }));
        QVERIFY(a.screen->isSaving());
        // The button is disabled as soon as saving starts, which may be before the request
        // arrives; releasing has to wait until the service holds it.
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] {
            return a.window->snackBarText() == QStringLiteral("Your wishes are saved. Stewards will see them.");
        }));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Save wishes"))->isEnabled(); }));

        const auto puts = a.fake.requests("PUT", kProfile);
        QCOMPARE(puts.size(), 1);
        // Only the ends are trimmed: the two leading blanks and the trailing blanks with their new
        // line are gone, while the line break between the sentences stays. No other profile field
        // is sent along.
        QCOMPARE(puts.at(0).json().toObject(),
                 (QJsonObject{{"intent_statement", "Wait for a certificate.\nThen release."}}));
        a.roundTrip();                 // a reload after the save would have reached the service
        QCOMPARE(a.profileLoads(), 1); // not reloaded
        QCOMPARE(a.screen->wishesField()->toPlainText(),
                 QStringLiteral("  Wait for a certificate.\nThen release.  \n")); // left as typed
    }

    // Blanks typed at the ends of the wishes (a space, a new line) leave them as they
    // were: Escape closes the page without asking. A word typed asks "Discard your
    // changes?", and "Keep editing" keeps it.
    void blanksTypedAreNoChangeToDiscard_data() {
        // What counts is the trimmed text. "Keep the family together." followed by a new line and
        // a space trims back to the stored wishes, and a space in an empty field trims to nothing;
        // with " Always" the text differs, so the page must ask.
        QTest::addColumn<QString>("stored"); // the wishes as the service holds them
        QTest::addColumn<QString>("typed");  // keys typed at their end
        QTest::addColumn<bool>("asks");
        QTest::newRow("a space after the wishes") << "Keep the family together."
                                                  << " " << false;
        QTest::newRow("a space into no wishes") << ""
                                                << " " << false;
        QTest::newRow("a new line and a space after the wishes") << "Keep the family together."
                                                                 << "\n " << false;
        QTest::newRow("a word after the wishes") << "Keep the family together."
                                                 << " Always" << true;
    }
    void blanksTypedAreNoChangeToDiscard() {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        StewardsApp a;
        // Opened above a home page, because Escape needs a page to go back to.
        a.openWith(profileWith({}, {{"intent_statement", stored}}));
        GrowingTextEdit *wishes = a.screen->wishesField();
        QCOMPARE(wishes->toPlainText(), stored);
        wishes->setFocus();
        // typeInto() replaces the text of a field, as failedSaveShowsTheDetail shows, so here the
        // cursor goes to the end and the keys are pressed one by one to add to the stored wishes.
        wishes->moveCursor(QTextCursor::End);
        // New lines and spaces are sent as real key presses and the rest as characters: " Always"
        // is one press of the space bar followed by six letters.
        for (const QChar key : typed) {
            if (key == QLatin1Char('\n')) pressEnter(wishes);
            else if (key == QLatin1Char(' ')) pressKey(wishes, Qt::Key_Space);
            else QTest::keyClicks(wishes, QString(key));
        }
        // Makes sure that the blanks really are in the field. Otherwise the rows that expect no
        // question would pass without testing anything.
        QCOMPARE(wishes->toPlainText(), stored + typed);

        // Sent to the window and not to the field, so that Qt delivers it along the way a key from
        // the keyboard takes, starting at the widget with focus.
        QTest::keyClick(a.window->root()->windowHandle(), Qt::Key_Escape);
        if (!asks) {
            // The pointer turns null once the screen is deleted, which shows that the page closed
            // and did not merely hide.
            QVERIFY(waitFor([&] { return a.screen.isNull(); }));
            QCOMPARE(a.overlay(), nullptr);
            return;
        }
        QVERIFY(waitFor([&] { return asksToDiscardTyping(a.navigator()); }));
        QVERIFY(answerOnTop(a.navigator(), QStringLiteral("Keep editing")));
        QVERIFY(waitFor([&] { return !a.overlay(); }));
        // "Keep editing" must close only the question: the same screen is still there, with the
        // typed text in it.
        QVERIFY(a.screen);
        QCOMPARE(a.screen->wishesField()->toPlainText(), stored + typed);
    }

    void failedSaveShowsTheDetail() {
        StewardsApp a;
        a.startWith(profileWith({}));
        a.fake.replyDetail("PUT", kProfile, 400, QStringLiteral("Too long."));
        typeInto(a.screen->wishesField(), QStringLiteral("My wishes"));
        tap(findButton(QStringLiteral("Save wishes")));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("Too long.")); }));
        // Saving has to end after a failure too, or the button would stay disabled and the person
        // could not try again. The typed wishes are kept for that.
        QVERIFY(
            waitFor([&] { return !a.screen->isSaving() && findButton(QStringLiteral("Save wishes"))->isEnabled(); }));
        QCOMPARE(a.screen->wishesField()->toPlainText(), QStringLiteral("My wishes"));
    }

    void wishesFieldGrowsFromFourLines() {
        StewardsApp a;
        // Without wishes the field shows its placeholder at its smallest height, four lines.
        a.startWith(profileWith({}, {{"intent_statement", ""}}));
        auto *field = a.screen->wishesField();
        QVERIFY(waitFor([&] { return field->visibleLines() == 4; }));
        QCOMPARE(field->placeholderText(),
                 QStringLiteral("e.g. Wait for a death certificate before confirming. If I have dementia, release only "
                                "the letters marked for incapacity. Settle disagreements in favor of keeping the "
                                "family together."));
        // Taken only after the field has settled at four lines, so that the comparison below
        // measures growth by typing and not the first layout.
        const int before = field->height();
        // Six lines are two more than the minimum, so the field must show six and be taller than
        // before.
        typeLines(field, QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
        QVERIFY(waitFor([&] { return field->height() > before && field->visibleLines() == 6; }));
    }

    // ---- closing while a request runs

    void closingDropsLateResults_data() {
        // Names the request that is under way when the screen is closed: the GET of the profile,
        // the POST of a new steward or the PUT of the wishes.
        QTest::addColumn<QString>("during");
        QTest::newRow("the load") << "load";
        QTest::newRow("an addition") << "add";
        QTest::newRow("saving the wishes") << "save";
    }
    void closingDropsLateResults() {
        QFETCH(QString, during);
        StewardsApp a;
        if (during == "load") {
            a.fake.replyJson("GET", kProfile, 200, profileWith({}), {.held = true});
            a.start();
        } else {
            a.startWith(profileWith({}));
            // Both replies are scripted for either row, but each row sends only one of the two
            // requests, so only one is ever held.
            a.fake.replyJson("POST", kStewards, 201, steward("s9", "Eve", "steward", false, "C"), {.held = true});
            a.fake.replyJson("PUT", kProfile, 200, profileWith({}), {.held = true});
            if (during == "add") {
                AddStewardDialog *dialog = a.openAdd();
                QVERIFY(dialog);
                typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("Eve"));
                tap(findButton(QStringLiteral("Add & invite"), dialog));
            } else {
                // Tapped without any edit: the button is enabled and sends the wishes even when
                // they are unchanged.
                tap(findButton(QStringLiteral("Save wishes")));
            }
        }
        // The request must have reached the service before the screen closes. For "load" that is
        // the first request; in the other rows the finished profile load comes before it, which
        // makes two.
        QVERIFY(a.fake.waitForRequests(during == "load" ? 1 : 2));
        const int sent = a.fake.count();

        QPointer<StewardsScreen> screen = a.screen;
        a.closeScreens();
        // The reply is let go only after the screen has been deleted. Released earlier, it could
        // still find the screen alive, and the test would not cover a late result.
        QVERIFY(waitFor([&] { return !screen; }));
        // The count returned proves that exactly one request was waiting, so a late reply really
        // was delivered. A scripted reply that no request asked for is not counted.
        QCOMPARE(a.fake.releaseHeld(), 1); // the reply comes once the screen is gone
        a.roundTrip();
        // For the addition a late result could otherwise bring up the share sheet or a reload, and
        // for the wishes the "saved" message; none of these may appear once the page is gone.
        QVERIFY(a.snackBars().isEmpty());
        QVERIFY(a.shares->requests().isEmpty());
        QCOMPARE(a.screenRequests(), sent); // no reload after the late reply
    }
};

// Supplies main(), which creates the application object and runs the slots above. The .moc include
// after it is needed because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestStewards)
#include "tst_stewards.moc"
