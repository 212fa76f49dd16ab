// The steward's side against the fake service: accepting an invite code, the list of
// stewardships and their status labels, and one stewardship in detail: the status
// card, the actions that the status and role allow, the attestations they send (with
// the optional note), life events, the schedule, the history, failures, and results
// that arrive after a screen was closed.

#include "core/product_config.h"
#include "fake_service.h"
#include "kit/screen_state.h"
#include "kit/widgets.h"
#include "messages/screens/stewardship_detail_screen.h"
#include "messages/screens/stewardships_screen.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// The p1 in the detail and attest paths is the profile id that startDetail() opens and that most
// list tests give to Ann's entry. Change one and the scripted replies no longer meet the requests
// of the screen.
const QString kList = QStringLiteral("/v1/bequora/stewardships");
const QString kAccept = QStringLiteral("/v1/bequora/stewardships/accept");
const QString kDetail = QStringLiteral("/v1/bequora/stewardships/p1");
const QString kAttest = QStringLiteral("/v1/bequora/stewardships/p1/attest");
const QString kRoundTrip = testsupport::kStoryRoundTripPath; // no screen here reads it (see roundTrip)

// The control texts hold the owner's name, so they match only a reply whose owner_name is Ann, the
// default of detail(). The test that removes the name has to spell out its own texts.
const QString kDeath = QStringLiteral("Report that Ann has passed away");
const QString kIncapacity = QStringLiteral("Report that Ann can no longer decide for themselves");
const QString kObject = QStringLiteral("Object \u2014 put release on hold");
const QString kWithdraw = QStringLiteral("Withdraw my objection");
const QString kUphold = QStringLiteral("Uphold release");
const QString kStop = QStringLiteral("Stop release");
const QString kTiebreakerLine = QStringLiteral("You are the tiebreaker. Decide according to Ann's wishes.");

// Builds one element of the list reply. The profile_id decides which detail a tap on the entry
// opens.
QJsonObject entry(const QString &owner, const QString &status, const QString &role, const QString &profileId) {
    return QJsonObject{{"owner_name", owner}, {"status", status}, {"role", role}, {"profile_id", profileId}};
}

// Builds a detail reply that is complete enough for the status card and the wishes. It has no
// schedule, no audit and no dispute_ends_at, so a test that needs one of these passes it in more.
QJsonObject detail(const QString &status, const QString &role = QStringLiteral("steward"),
                   const QJsonObject &more = {}) {
    QJsonObject d{{"owner_name", "Ann"},
                  {"status", status},
                  {"my_role", role},
                  {"status_explanation", "Everything is calm."},
                  {"threshold", 2},
                  {"last_checkin_at", "2025-01-05T12:00:00"},
                  {"intent_statement", "Keep the family together."}};
    // Inserting an existing key replaces its value, so more can override a default as well as add
    // to it: {"intent_statement", ""} blanks the wishes, while {"audit", ...} adds a new key.
    for (auto it = more.begin(); it != more.end(); ++it) d.insert(it.key(), it.value());
    return d;
}

// Builds one schedule item. The id and the confirmed flag are raw JSON values, so a test can leave
// the key out with Undefined or send a value of another type, such as "yes" in place of true.
QJsonObject scheduleItem(QJsonValue id, const QString &trigger, const QString &status, QJsonValue confirmed,
                         const QString &event, const QString &recipient, const QString &summary) {
    QJsonObject item{{"trigger_type", trigger},
                     {"status", status},
                     {"life_event", event},
                     {"recipient_name", recipient},
                     {"trigger_summary", summary}};
    // Undefined means that the key is absent from the reply. A JSON null would not count as
    // undefined and would be inserted as a null.
    if (!id.isUndefined()) item.insert("id", id);
    if (!confirmed.isUndefined()) item.insert("life_event_confirmed", confirmed);
    return item;
}

// The steward's screens as the window's root against a fake service; the test scripts
// the replies and then calls startList() or startDetail().
class StewardshipApp : public testsupport::ScreenFixture {
public:
    StewardshipApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) {}

    void startList() { list = setRoot(new StewardshipsScreen); }
    // Scripts the list reply before the screen exists, because the screen asks for its list as it
    // starts. Returns once the content is shown, with one GET of the list already counted; later
    // counts in the tests include it.
    void startListWith(const QJsonArray &entries) {
        fake.replyJson("GET", kList, 200, entries);
        startList();
        QVERIFY(waitFor([this] { return listLoaded(); }));
    }
    // True once the load has ended and the code field can really be used. The null check comes
    // first because startList() may not have run, and because the pointer clears itself when the
    // screen is destroyed.
    bool listLoaded() const {
        return list && !list->isLoading() && list->loadingBody()->view() == LoadingBody::View::Content &&
               list->codeField()->isVisible();
    }

    // Makes the window taller before the screen is created, so the screen is laid out at its final
    // size from the start. It does not wait for the load, which suits tests that hold the reply or
    // make it fail.
    void startDetail() {
        resizeWindow(QSize(480, 1800));
        detailScreen = setRoot(new StewardshipDetailScreen(QStringLiteral("p1")));
    }
    // The counterpart of startListWith() for the detail: it scripts the reply, opens the screen
    // and waits for its content. One GET of the detail has been counted when it returns.
    void startDetailWith(const QJsonObject &d) {
        fake.replyJson("GET", kDetail, 200, d);
        startDetail();
        QVERIFY(waitFor([this] { return detailLoaded(); }));
    }
    // The order of the conditions matters: each pointer is tested before it is used, and named()
    // comes last because it reads detailScreen without a check of its own.
    bool detailLoaded() const {
        // The status card being visible says the rebuilt content is on screen (widgets
        // added to a shown page are shown on the next turn of the event loop).
        return detailScreen && detailScreen->detail() &&
               detailScreen->loadingBody()->view() == LoadingBody::View::Content && detailScreen->contentColumn() &&
               detailScreen->contentColumn()->isVisible() && named(QStringLiteral("statusCard"));
    }
    // Finds a widget of the detail screen by object name and passes over hidden ones, so a widget
    // that is not shown cannot satisfy a test. Returns null when there is no visible match, which
    // some tests use to prove absence.
    QWidget *named(const QString &name) const {
        for (QWidget *w : detailScreen->findChildren<QWidget *>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // The texts of the action controls, in their order.
    QStringList actionTexts() const {
        // Stays empty both when there is no visible actions area and when that area has no visible
        // button, so a status without actions compares equal to an empty list in either case.
        QStringList out;
        if (QWidget *actions = named(QStringLiteral("actions")))
            for (QPushButton *b : actions->findChildren<QPushButton *>())
                if (b->isVisible()) out << b->text();
        return out;
    }
    // Gives one string per visible tile, title and subtitle joined by a bar. An empty subtitle
    // still leaves the separator, so a row without a summary reads "For Rob | " with a space at
    // its end.
    QStringList subtitles(const QString &objectName) const {
        QStringList out;
        for (ListTile *t : detailScreen->findChildren<ListTile *>(objectName))
            if (t->isVisible()) out << t->titleLabel()->text() + QStringLiteral(" | ") + t->subtitleLabel()->text();
        return out;
    }
    // Null while no alert dialog is open. The tests wait on that in both directions, for a dialog
    // to appear and for it to go away.
    platform::ui::AlertDialog *dialog() const { return overlay<platform::ui::AlertDialog>(); }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::story); }
    // The requests the screens sent, the round trips left out.
    int screenRequests() const { return fake.count() - fake.count("GET", kRoundTrip); }

    // Taps an action control and waits for its confirmation dialog.
    platform::ui::AlertDialog *openAction(const QString &control, QWidget *root = nullptr) {
        // The root narrows the search when several buttons share a text, as the "It happened"
        // buttons of the life event cards do. The result is null if no dialog came up in time. An
        // earlier dialog must be gone first, or the wait would be met by the old one.
        tap(findButton(control, root));
        waitFor([this] { return dialog() != nullptr; });
        return dialog();
    }

    // Guarded pointers: they turn null when the screens are destroyed, which the load checks above
    // rely on.
    QPointer<StewardshipsScreen> list;
    QPointer<StewardshipDetailScreen> detailScreen;
};

} // namespace

// Each test builds its own StewardshipApp, so scripted replies, request counts and snack bars do
// not carry over from one test or data row to the next. Slots ending in _data supply the rows for
// the test of the same name. Most checks wait for a state rather than for a fixed time, since
// replies and layout arrive through the event loop.
class TestStewardships : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The product has to be set before the theme is applied, because
    // the seed colour is read from the product configuration.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the list

    void listShowsEachEntryWithItsStatusLabelAndRole_data() {
        // The subtitle joins the status label and the role. The icon depends on the role alone:
        // the tiebreaker row expects the balance, the others the shield.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("icon");
        QTest::newRow("active") << "active"
                                << "steward"
                                << "Protected \u00b7 Steward"
                                << "shield";
        QTest::newRow("checkin_overdue") << "checkin_overdue"
                                         << "steward"
                                         << "Check-in overdue \u00b7 Steward"
                                         << "shield";
        QTest::newRow("verification") << "verification"
                                      << "tiebreaker"
                                      << "Being verified \u00b7 Tiebreaker"
                                      << "balance";
        QTest::newRow("dispute_window") << "dispute_window"
                                        << "steward"
                                        << "Waiting period \u00b7 Steward"
                                        << "shield";
        QTest::newRow("disputed") << "disputed"
                                  << "steward"
                                  << "On hold \u2014 disputed \u00b7 Steward"
                                  << "shield";
        QTest::newRow("released") << "released"
                                  << "steward"
                                  << "Released \u00b7 Steward"
                                  << "shield";
        // The role "other" is not one the list has a label for; it is expected to read as Steward
        // and to get the steward's icon.
        QTest::newRow("paused") << "paused"
                                << "other"
                                << "Paused \u00b7 Steward"
                                << "shield";
        // A status without a label is shown as the service sent it, so a new status still gives a
        // readable entry instead of an empty one.
        QTest::newRow("unknown status") << "frozen"
                                        << "steward"
                                        << "frozen \u00b7 Steward"
                                        << "shield";
    }
    void listShowsEachEntryWithItsStatusLabelAndRole() {
        QFETCH(QString, status);
        QFETCH(QString, role);
        QFETCH(QString, subtitle);
        QFETCH(QString, icon);
        StewardshipApp a;
        a.startListWith({entry("Ann", status, role, "p1")});
        QCOMPARE(a.list->title(), QStringLiteral("I'm a steward"));
        // The entry is found as a button by its title. The cast then checks that it is a ListTile,
        // which the subtitle, icon and chevron checks below need.
        auto *tile = qobject_cast<ListTile *>(findButton(QStringLiteral("Ann")));
        QVERIFY(tile);
        QCOMPARE(tile->subtitleLabel()->text(), subtitle);
        QCOMPARE(tile->leading()->iconName(), icon);
        QVERIFY(tile->chevron()->isVisible());
        QVERIFY(!hasText(QStringLiteral("You are not a steward for anyone yet.")));
    }

    void emptyListSaysSo() {
        StewardshipApp a;
        // An empty array is a successful load, so the content view with the code field is expected
        // here and not the failure view.
        a.startListWith({});
        QVERIFY(hasText(QStringLiteral("Have an invite code?")));
        QVERIFY(findField(QStringLiteral("ABCD2345")));
        QVERIFY(hasText(QStringLiteral("You are not a steward for anyone yet.")));
    }

    void tappingAnEntryOpensItsDetailAndTheListReloadsWhenItCloses() {
        StewardshipApp a;
        // Two entries, so that the profile id checked below proves that the tapped one was opened:
        // p1 for Ann, where Bo would give p2.
        a.startListWith({entry("Ann", "active", "steward", "p1"), entry("Bo", "active", "steward", "p2")});
        a.fake.replyJson("GET", kDetail, 200, detail("active"));
        tap(findButton(QStringLiteral("Ann")));
        QVERIFY(
            waitFor([&] { return qobject_cast<StewardshipDetailScreen *>(a.navigator()->currentPage()) != nullptr; }));
        // The list opened this page itself, so detailScreen of the fixture is not set and the page
        // has to be taken from the navigator.
        auto *opened = qobject_cast<StewardshipDetailScreen *>(a.navigator()->currentPage());
        QCOMPARE(opened->profileId(), QStringLiteral("p1"));
        QVERIFY(waitFor([&] { return opened->title() == QStringLiteral("Ann"); }));
        // Still one load while the detail is on top. This makes the second load below the result
        // of closing the detail and not of opening it.
        QCOMPARE(a.fake.count("GET", kList), 1);
        tap(findButton(QStringLiteral("Back")));
        // Only the arrival of the second request is checked; no reply was scripted for it, and
        // what it brings to the list plays no part here.
        QVERIFY(waitFor([&] { return a.fake.count("GET", kList) == 2; }));
    }

    // ---- accepting an invitation

    void acceptingSendsTheTrimmedCodeAndReloads_data() {
        // Both ways to submit, the button and the Enter key, must give the same request and the
        // same result.
        QTest::addColumn<bool>("enter");
        QTest::newRow("Accept") << false;
        QTest::newRow("Enter in the field") << true;
    }
    void acceptingSendsTheTrimmedCodeAndReloads() {
        QFETCH(bool, enter);
        StewardshipApp a;
        a.startListWith({});
        // The reply is held back so that the busy state lasts long enough to be seen. An immediate
        // reply could enable the button again before the check looked at it.
        a.fake.replyJson("POST", kAccept, 200, QJsonObject{{"ok", true}}, {.held = true});
        // Answers the reload. The empty list scripted by startListWith() was already used up by
        // the first load, so Ann can appear only through a second one.
        a.fake.replyJson("GET", kList, 200, QJsonArray{entry("Ann", "active", "steward", "p1")});

        QLineEdit *field = findField(QStringLiteral("ABCD2345"));
        QVERIFY(field);
        // Blanks on both sides, including a tab, with mixed case between them: the trimming must
        // take off the former and leave the latter alone.
        typeInto(field, QStringLiteral("  abCD2345 \t"));
        if (enter) pressEnter(field);
        else tap(findButton(QStringLiteral("Accept")));
        QVERIFY(waitFor([&] { return !findButton(QStringLiteral("Accept"))->isEnabled(); })); // busy
        // The request must have reached the fake before the release, since there would be no held
        // reply to let go before that.
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(
            waitFor([&] { return a.window->snackBarText() == QStringLiteral("Thank you. You are now a steward."); }));
        const auto posts = a.fake.requests("POST", kAccept);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.at(0).json().toObject(), (QJsonObject{{"code", "abCD2345"}})); // as typed, only trimmed
        QVERIFY(waitFor([&] { return a.fake.count("GET", kList) == 2; }));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Ann")) != nullptr; }));
        // The field pointer was taken before the reload and is still used here, so the test also
        // counts on the field outliving a reload. A successful accept empties it.
        QCOMPARE(field->text(), QString());
        QVERIFY(findButton(QStringLiteral("Accept"))->isEnabled());
    }

    void aBlankCodeSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("    ");
    }
    void aBlankCodeSendsNothing() {
        // Tries the button and then the Enter key on the same blank code, so one check afterwards
        // covers both.
        QFETCH(QString, typed);
        StewardshipApp a;
        a.startListWith({});
        QLineEdit *field = findField(QStringLiteral("ABCD2345"));
        typeInto(field, typed);
        tap(findButton(QStringLiteral("Accept")));
        pressEnter(field);
        a.roundTrip(); // a code sent on the tap or the Enter would have reached the service
        // The one request is the list load made by startListWith().
        QCOMPARE(a.screenRequests(), 1);
        QVERIFY(a.snackBars().isEmpty());
    }

    void aFailedAcceptShowsTheDetailAndKeepsTheCode() {
        StewardshipApp a;
        a.startListWith({});
        // The detail text of the error reply is what the user gets to see, so the snack bar must
        // carry it word for word.
        a.fake.replyDetail("POST", kAccept, 404, QStringLiteral("That invite code is not valid."));
        QLineEdit *field = findField(QStringLiteral("ABCD2345"));
        typeInto(field, QStringLiteral("WRONG123"));
        tap(findButton(QStringLiteral("Accept")));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("That invite code is not valid.")); }));
        // The snack bar may show before the busy state ends, so the end is waited for separately.
        // The button must work again, or the user could not correct the code and retry.
        QVERIFY(waitFor([&] { return !a.list->isBusy() && findButton(QStringLiteral("Accept"))->isEnabled(); }));
        // The typed code stays after a failure, unlike after a success, where the field is
        // emptied.
        QCOMPARE(field->text(), QStringLiteral("WRONG123"));
        a.roundTrip();                           // a reload after the failure would have reached the service
        QCOMPARE(a.fake.count("GET", kList), 1); // nothing reloaded
    }

    void aFailedListLoadShowsTryAgain() {
        StewardshipApp a;
        // Two replies for the same request are used in the order in which they were scripted: the
        // first load gets the 500, and the retry gets the list.
        a.fake.replyDetail("GET", kList, 500, QStringLiteral("Try later."));
        a.fake.replyJson("GET", kList, 200, QJsonArray{entry("Ann", "active", "steward", "p1")});
        a.startList();
        QVERIFY(waitFor([&] { return a.list->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.list->loadingBody()->failureLabel()->text(), QStringLiteral("Try later."));
        tap(findButton(QStringLiteral("Try again")));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Ann")) != nullptr; }));
        QVERIFY(findField(QStringLiteral("ABCD2345"))); // the field comes back with the content
    }

    // ---- the detail: status card, wishes, sections

    void statusCardShowsTheLabelOfEachStatus_data() {
        // The same labels as in the list but without the role, ending with a status that has no
        // label and is shown as it came.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("active") << "active"
                                << "Protected";
        QTest::newRow("checkin_overdue") << "checkin_overdue"
                                         << "Check-in overdue";
        QTest::newRow("verification") << "verification"
                                      << "Being verified";
        QTest::newRow("dispute_window") << "dispute_window"
                                        << "Waiting period";
        QTest::newRow("disputed") << "disputed"
                                  << "On hold \u2014 disputed";
        QTest::newRow("released") << "released"
                                  << "Released";
        QTest::newRow("paused") << "paused"
                                << "Paused";
        QTest::newRow("unknown") << "frozen"
                                 << "frozen";
    }
    void statusCardShowsTheLabelOfEachStatus() {
        QFETCH(QString, status);
        QFETCH(QString, label);
        StewardshipApp a;
        a.startDetailWith(detail(status));
        QWidget *card = a.named(QStringLiteral("statusCard"));
        QVERIFY(card);
        // The label is looked up inside the card, so the same words elsewhere on the screen cannot
        // satisfy the check.
        auto *shown = card->findChild<QLabel *>(QStringLiteral("statusLabel"));
        QCOMPARE(shown->text(), label);
        QCOMPARE(shown->text(), statusLabel(status)); // the hub's table
        QVERIFY(hasText(QStringLiteral("Everything is calm."), card));
        // Built from two fields of detail(): the threshold 2 gives the number of stewards, and
        // last_checkin_at, 2025-01-05, is written as Jan 5, 2025.
        QVERIFY(hasText(QStringLiteral("2 stewards must agree. Last check-in Jan 5, 2025."), card));
        // The reply has no dispute_ends_at. The date looked for is that of the last check-in, the
        // other date in the reply, which must not turn up as a release date.
        QVERIFY(!hasText(QStringLiteral("Release date if nothing changes: Jan 5, 2025"), card));
        QCOMPARE(a.detailScreen->title(), QStringLiteral("Ann"));
    }

    void releaseDateShowsOnlyWhenSet() {
        StewardshipApp a;
        // Adds the one field that detail() leaves out, so the line on the release date has a date
        // to show: 2025-03-01 becomes Mar 1, 2025.
        a.startDetailWith(detail("dispute_window", "steward", {{"dispute_ends_at", "2025-03-01T12:00:00"}}));
        QVERIFY(hasText(QStringLiteral("Release date if nothing changes: Mar 1, 2025"), a.named("statusCard")));
    }

    void aMissingOwnerNameReadsThey() {
        StewardshipApp a;
        // Without a name, "They" takes its place in the sentences as plain text, with no change of
        // grammar, while the title keeps the product's name. The life event is included because
        // its confirmation text names the owner too.
        QJsonObject d = detail("verification");
        d.remove("owner_name");
        d.insert("schedule", QJsonArray{scheduleItem("m1", "life_event", "sealed", false, "Graduation", "Tom", "")});
        // Held, so that the title can be read before the load has ended. For the same reason the
        // test calls startDetail() and not startDetailWith(), which would wait for content that
        // cannot come yet.
        a.fake.replyJson("GET", kDetail, 200, d, {.held = true});
        a.startDetail();
        QCOMPARE(a.detailScreen->title(), QStringLiteral("Bequora")); // until loaded
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.detailLoaded(); }));
        QCOMPARE(a.detailScreen->title(), QStringLiteral("Bequora"));
        QVERIFY(hasText(QStringLiteral("They's wishes")));
        // The verification status shows the reports and the objections together, so one reply
        // covers both kinds of text. The objection texts do not hold the name and can use the
        // shared constants.
        QCOMPARE(a.actionTexts(),
                 (QStringList{"Report that They has passed away",
                              "Report that They can no longer decide for themselves", kObject, kWithdraw}));
        platform::ui::AlertDialog *dialog = a.openAction(QStringLiteral("Report that They has passed away"));
        QVERIFY(dialog);
        QCOMPARE(dialog->textLabel()->text(),
                 QStringLiteral("This starts verification. Another steward must also confirm, then a waiting period "
                                "begins. They can cancel it by checking in."));
        tap(findButton(QStringLiteral("Cancel"), dialog));
        // The first dialog must be gone before the next action is opened. Otherwise openAction()
        // would find the old one at once and the text check would read the wrong dialog.
        QVERIFY(waitFor([&] { return !a.dialog(); }));
        dialog = a.openAction(QStringLiteral("It happened"));
        QCOMPARE(dialog->textLabel()->text(),
                 QStringLiteral("When enough stewards confirm, Tom receives the message They left for this moment."));
    }

    void wishesShowOnlyWhenWritten() {
        StewardshipApp a;
        a.startDetailWith(detail("active"));
        QVERIFY(hasText(QStringLiteral("Ann's wishes")));
        auto *statement = qobject_cast<QLabel *>(a.named(QStringLiteral("intentStatement")));
        QVERIFY(statement);
        QCOMPARE(statement->text(), QStringLiteral("Keep the family together."));
        QVERIFY(statement->font().italic());

        // A second app runs beside the first, whose window is still open and does show the wishes.
        // That is why the searches below are given the root of b's window.
        StewardshipApp b;
        // The empty string replaces the default statement. Both the heading and the statement must
        // then be missing, while the sections after them remain.
        b.startDetailWith(detail("active", "steward", {{"intent_statement", ""}}));
        QVERIFY(!hasText(QStringLiteral("Ann's wishes"), b.window->root()));
        QVERIFY(!b.named(QStringLiteral("intentStatement")));
        QVERIFY(hasText(QStringLiteral("Actions"), b.window->root()));
    }

    // ---- the action table

    void actionsFollowTheStatusAndRole_data() {
        // The reports are open from active to verification, the objections from verification to
        // disputed, so verification shows both pairs. The tiebreak pair needs the disputed status
        // and the tiebreaker role together. The remaining statuses, an unknown one included, allow
        // nothing.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<bool>("tiebreakerLine");
        // The lists are compared in order, so they fix the sequence of the controls on the screen
        // as well as their presence.
        const QStringList reports{kDeath, kIncapacity};
        const QStringList objections{kObject, kWithdraw};
        QTest::newRow("active") << "active"
                                << "steward" << reports << false;
        QTest::newRow("checkin_overdue") << "checkin_overdue"
                                         << "steward" << reports << false;
        QTest::newRow("verification") << "verification"
                                      << "steward" << reports + objections << false;
        // The tiebreaker has the same controls as a steward here and in the waiting period; the
        // role makes a difference only once the status is disputed.
        QTest::newRow("verification, tiebreaker") << "verification"
                                                  << "tiebreaker" << reports + objections << false;
        QTest::newRow("dispute_window") << "dispute_window"
                                        << "steward" << objections << false;
        QTest::newRow("dispute_window, tiebreaker") << "dispute_window"
                                                    << "tiebreaker" << objections << false;
        QTest::newRow("disputed, steward") << "disputed"
                                           << "steward" << objections << false;
        QTest::newRow("disputed, tiebreaker") << "disputed"
                                              << "tiebreaker" << objections + QStringList{kUphold, kStop} << true;
        // The tiebreaker role is used on purpose with a status that allows nothing: even that role
        // must not bring up a control after the release.
        QTest::newRow("released") << "released"
                                  << "tiebreaker" << QStringList{} << false;
        QTest::newRow("paused") << "paused"
                                << "steward" << QStringList{} << false;
        QTest::newRow("unknown") << "frozen"
                                 << "steward" << QStringList{} << false;
    }
    void actionsFollowTheStatusAndRole() {
        QFETCH(QString, status);
        QFETCH(QString, role);
        QFETCH(QStringList, controls);
        QFETCH(bool, tiebreakerLine);
        StewardshipApp a;
        a.startDetailWith(detail(status, role));
        // The heading stays even in the rows that expect no controls.
        QVERIFY(hasText(QStringLiteral("Actions")));
        QCOMPARE(a.actionTexts(), controls);
        QCOMPARE(hasText(kTiebreakerLine), tiebreakerLine);
        if (tiebreakerLine) { // side by side, half the width each
            QAbstractButton *uphold = findButton(kUphold);
            QAbstractButton *stop = findButton(kStop);
            // Equal y means one row. The widths may differ by one pixel, because an odd width
            // cannot be halved: 401 pixels split into 200 and 201.
            QCOMPARE(uphold->y(), stop->y());
            QVERIFY(qAbs(uphold->width() - stop->width()) <= 1);
        }
    }

    void eachActionConfirmsThenSendsItsAttestation_data() {
        // Each row needs a status and role under which its control is shown in the action table:
        // "Stop release", for instance, exists only for a tiebreaker while the status is disputed.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The whole body is compared, so a missing key fails the test and so does an extra one,
        // such as an empty note.
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("report a passing")
            << "active"
            << "steward" << kDeath << "Report a passing"
            << "This starts verification. Another steward must also confirm, then a waiting period begins. Ann can "
               "cancel it by checking in."
            << QJsonObject{{"kind", "report"}, {"reason", "death"}};
        QTest::newRow("report incapacity")
            << "checkin_overdue"
            << "steward" << kIncapacity << "Report incapacity"
            << "Use this only with clear evidence such as a physician's letter. Another steward must also confirm."
            << QJsonObject{{"kind", "report"}, {"reason", "incapacity"}};
        QTest::newRow("object") << "verification"
                                << "steward" << kObject << "Object to release"
                                << "Release is paused until you withdraw or the tiebreaker decides."
                                << QJsonObject{{"kind", "object"}};
        QTest::newRow("withdraw") << "disputed"
                                  << "steward" << kWithdraw << "Withdraw my objection"
                                  << "Release can continue if the others have confirmed."
                                  << QJsonObject{{"kind", "withdraw_objection"}};
        QTest::newRow("uphold") << "disputed"
                                << "tiebreaker" << kUphold << "Uphold release"
                                << "A final 7-day waiting period starts." << QJsonObject{{"kind", "tiebreak_release"}};
        QTest::newRow("stop") << "disputed"
                              << "tiebreaker" << kStop << "Stop release"
                              << "The bequora returns to protected." << QJsonObject{{"kind", "tiebreak_reject"}};
        // The message_id is the id of the schedule item that the test adds to the reply, and the
        // names in the title and text come from that same item.
        QTest::newRow("life event") << "active"
                                    << "steward"
                                    << "It happened"
                                    << "Confirm: Graduation"
                                    << "When enough stewards confirm, Tom receives the message Ann left for this "
                                       "moment."
                                    << QJsonObject{{"kind", "life_event"}, {"message_id", "m1"}};
    }
    void eachActionConfirmsThenSendsItsAttestation() {
        QFETCH(QString, status);
        QFETCH(QString, role);
        QFETCH(QString, control);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QJsonObject, body);
        StewardshipApp a;
        // Every row gets this schedule, though only the life event row acts on it. The others show
        // that a pending life event does not leak into their request.
        const QJsonArray schedule{scheduleItem("m1", "life_event", "sealed", false, "Graduation", "Tom", "")};
        a.startDetailWith(detail(status, role, {{"schedule", schedule}}));
        // Held, so that the busy state and the blocked content can be observed while the
        // attestation is still running.
        a.fake.replyJson("POST", kAttest, 200, QJsonObject{{"ok", true}}, {.held = true});
        // The reload answers with "released", a status that none of the rows starts with. Seeing
        // it on the card therefore proves that the new reply was shown.
        a.fake.replyJson("GET", kDetail, 200, detail("released", role, {{"schedule", schedule}}));

        platform::ui::AlertDialog *dialog = a.openAction(control);
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), title);
        // The dialog is where the user learns what the step leads to, so the full wording is
        // compared and not just a part of it.
        QCOMPARE(dialog->textLabel()->text(), text);
        QVERIFY(hasText(QStringLiteral("Note for the other stewards (optional)"), dialog));
        a.roundTrip();                              // an attestation sent on the tap would have reached the service
        QCOMPARE(a.fake.count("POST", kAttest), 0); // confirmation first
        tap(findButton(QStringLiteral("Confirm"), dialog));

        // Busy and the attribute that makes the content ignore the mouse are awaited one by one,
        // so the test does not depend on which is set first.
        QVERIFY(waitFor([&] { return a.detailScreen->isBusy(); }));
        QVERIFY(
            waitFor([&] { return a.detailScreen->contentColumn()->testAttribute(Qt::WA_TransparentForMouseEvents); }));
        QVERIFY(waitFor([&] { return a.fake.count("POST", kAttest) == 1; }));
        QCOMPARE(a.fake.requests("POST", kAttest).at(0).json().toObject(), body);
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        // Reloaded, and the reloaded card is the only feedback.
        QVERIFY(waitFor([&] { return a.fake.count("GET", kDetail) == 2; }));
        QVERIFY(waitFor([&] { return !a.detailScreen->isBusy(); }));
        // The card is looked up again on each try, because the content is rebuilt by the reload
        // and a pointer kept from before could refer to a deleted widget.
        QVERIFY(waitFor([&] {
            auto *card = a.named(QStringLiteral("statusCard"));
            return card && hasText(QStringLiteral("Released"), card);
        }));
        // The block must be lifted with the end of the busy state. If it stayed, the reloaded
        // content would be visible but dead to the mouse.
        QVERIFY(!a.detailScreen->contentColumn()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(a.snackBars().isEmpty());
    }

    void theNoteIsSentTrimmedAndOnlyWhenNotBlank_data() {
        // An undefined note stands for a request without the key, which is not the same as a note
        // that is an empty string.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QJsonValue>("note");
        QTest::newRow("empty") << QString() << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("spaces") << QStringLiteral("   ") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("line breaks") << QStringLiteral("\n \n") << QJsonValue(QJsonValue::Undefined);
        // Only the ends are trimmed; the line break inside the note belongs to the text and must
        // reach the service.
        QTest::newRow("a note") << QStringLiteral("  I saw the certificate.\nCall me. ")
                                << QJsonValue(QStringLiteral("I saw the certificate.\nCall me."));
    }
    void theNoteIsSentTrimmedAndOnlyWhenNotBlank() {
        QFETCH(QString, typed);
        QFETCH(QJsonValue, note);
        StewardshipApp a;
        a.startDetailWith(detail("verification"));
        // The test looks at the request alone and ends without waiting for the reload, so no
        // second detail reply is scripted.
        a.fake.replyJson("POST", kAttest, 200, QJsonObject{});
        platform::ui::AlertDialog *dialog = a.openAction(kObject);
        QVERIFY(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("attestNote"));
        QVERIFY(field);
        typeLines(field, typed);
        tap(findButton(QStringLiteral("Confirm"), dialog));
        QVERIFY(waitFor([&] { return a.fake.count("POST", kAttest) == 1; }));
        const QJsonObject sent = a.fake.requests("POST", kAttest).at(0).json().toObject();
        // Tests the presence of the key by itself: for a blank note the key must be left out, and
        // sending it with an empty string would fail here.
        QCOMPARE(sent.contains("note"), !note.isUndefined());
        QJsonObject expected{{"kind", "object"}};
        if (!note.isUndefined()) expected.insert("note", note);
        QCOMPARE(sent, expected);
    }

    void theNoteFieldGrowsToAtMostThreeLines() {
        StewardshipApp a;
        a.startDetailWith(detail("verification"));
        platform::ui::AlertDialog *dialog = a.openAction(kObject);
        auto *field = dialog->findChild<platform::ui::GrowingTextEdit *>(QStringLiteral("attestNote"));
        QVERIFY(field);
        // The height of one line is the base for the comparisons below, so it is taken only after
        // the field is on screen.
        QVERIFY(waitFor([&] { return field->isVisible(); }));
        const int oneLine = field->height();
        // typeLines() sets the whole content and does not add to it: after the last call below the
        // field counts six lines, the six of that text alone.
        typeLines(field, QStringLiteral("a\nb"));
        QVERIFY(waitFor([&] { return field->height() > oneLine; }));
        // The field's height follows once the dialog's layout ran, however long that takes.
        typeLines(field, QStringLiteral("a\nb\nc"));
        // Waits for the line count and the height together, as the count can be right before the
        // layout has followed. The height must then be at the field's maximum, so a fourth line
        // has no room to grow into.
        QVERIFY(waitFor([&] { return field->visibleLines() == 3 && field->height() == field->maximumHeight(); }));
        const int threeLines = field->height();
        typeLines(field, QStringLiteral("a\nb\nc\nd\ne\nf"));
        // Beyond three lines the field scrolls: its text has been laid out at its height.
        QVERIFY(waitFor([&] { return field->textLines() == 6 && field->verticalScrollBar()->maximum() > 0; }));
        QCOMPARE(field->visibleLines(), 3);
        // Six lines of text take up no more height than three did; the rest is reached by
        // scrolling.
        QCOMPARE(field->height(), threeLines);
    }

    void cancellingSendsNothingAndLeavesBusyUnset_data() {
        // Two ways to leave the dialog without confirming. They differ because tapping outside
        // asks about the typed note first, while Cancel closes at once.
        QTest::addColumn<bool>("dismiss");
        QTest::newRow("Cancel") << false;
        QTest::newRow("tap outside") << true;
    }
    void cancellingSendsNothingAndLeavesBusyUnset() {
        QFETCH(bool, dismiss);
        StewardshipApp a;
        a.startDetailWith(detail("verification"));
        platform::ui::AlertDialog *dialog = a.openAction(kDeath);
        QVERIFY(dialog);
        // A note is typed in both rows. Without it a tap outside would have nothing to ask about,
        // and the discard question awaited below would not be tested.
        typeInto(dialog->findChild<QPlainTextEdit *>(QStringLiteral("attestNote")), QStringLiteral("note"));
        if (dismiss) {
            tapOutsideOverlay(a.navigator()); // the note typed is asked about first
            QVERIFY(waitFor([&] { return asksToDiscardTyping(a.navigator()); }));
            // Only this answer gives up the note and lets the dialog close; the question lies
            // above the dialog and has to be answered first.
            QVERIFY(answerOnTop(a.navigator(), QStringLiteral("Discard")));
        } else {
            tap(findButton(QStringLiteral("Cancel"), dialog));
        }
        QVERIFY(waitFor([&] { return !a.dialog(); }));
        a.roundTrip(); // an attestation sent on the answer would have reached the service
        // The single request is the detail load from the start of the test.
        QCOMPARE(a.screenRequests(), 1);
        QVERIFY(!a.detailScreen->isBusy());
        QVERIFY(!a.detailScreen->contentColumn()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void aFailedActionShowsTheDetailAndReloadsNothing() {
        StewardshipApp a;
        a.startDetailWith(detail("verification"));
        // An error from the service that concerns the action and not the screen: it must be told
        // in a snack bar and must not switch to the failure view.
        a.fake.replyDetail("POST", kAttest, 409, QStringLiteral("You already reported."));
        platform::ui::AlertDialog *dialog = a.openAction(kDeath);
        tap(findButton(QStringLiteral("Confirm"), dialog));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("You already reported.")); }));
        QVERIFY(waitFor([&] { return !a.detailScreen->isBusy(); }));
        a.roundTrip(); // a reload after the failure would have reached the service
        QCOMPARE(a.fake.count("GET", kDetail), 1);
        QVERIFY(hasText(QStringLiteral("Being verified"), a.named("statusCard"))); // content kept
    }

    // The action went through; its reload failed: the content shown stays and the
    // failure is told in a snack bar.
    void aFailedReloadAfterAnActionKeepsTheContent() {
        StewardshipApp a;
        a.startDetailWith(detail("verification"));
        // The order of the replies matters: startDetailWith() has used up the good detail reply,
        // so the 500 scripted here goes to the reload after the attestation.
        a.fake.replyJson("POST", kAttest, 200, QJsonObject{});
        a.fake.replyDetail("GET", kDetail, 500, QStringLiteral("Could not load."));
        tap(findButton(QStringLiteral("Confirm"), a.openAction(kObject)));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("Could not load.")); }));
        QVERIFY(waitFor([&] { return !a.detailScreen->isBusy(); }));
        // A failed first load switches to the failure view, but a failed reload must leave the
        // content view in place.
        QCOMPARE(a.detailScreen->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(waitFor([&] { return hasText(QStringLiteral("Being verified"), a.named("statusCard")); }));
        // The retry button belongs to the failure view, so its absence confirms that the view was
        // not swapped.
        QVERIFY(!findButton(QStringLiteral("Try again")));
    }

    void whileBusyTheContentIgnoresTaps() {
        StewardshipApp a;
        a.startDetailWith(detail("verification"));
        // The held reply keeps the first action running for as long as the test needs, so the
        // second one is certain to start during it.
        a.fake.replyJson("POST", kAttest, 200, QJsonObject{}, {.held = true});
        tap(findButton(QStringLiteral("Confirm"), a.openAction(kObject)));
        QVERIFY(waitFor([&] { return a.detailScreen->isBusy(); }));
        QVERIFY(
            waitFor([&] { return a.detailScreen->contentColumn()->testAttribute(Qt::WA_TransparentForMouseEvents); }));
        // A real pointer press goes to whatever is under the content, not to the button.
        QAbstractButton *withdraw = findButton(kWithdraw);
        // childAt() expects coordinates of the widget it is called on, so the centre of the button
        // is mapped to the root of the window first.
        const QPoint at = withdraw->mapTo(a.window->root(), withdraw->rect().center());
        // Qt leaves widgets with the transparent attribute out of childAt(), together with their
        // children. The attribute on the content column thus hides the button from the mouse
        // although it is still visible and enabled.
        QCOMPARE(a.window->root()->childAt(at) == withdraw, false);
        // Activated otherwise (as the keyboard does), the action is not dropped: its
        // confirmation opens, and what it confirms is sent once the running one ended.
        withdraw->click();
        QVERIFY(waitFor([&] { return a.dialog() != nullptr; }));
        // This confirms the second action while the first is still waiting for its reply, so from
        // here on two attestations are pending.
        tap(findButton(QStringLiteral("Confirm"), a.dialog()));
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        // The second confirmation must not send its request yet. Two at once would break the rule
        // that the attestations of a screen run one after the other.
        QCOMPARE(a.fake.count("POST", kAttest), 1); // still the first one's turn
        // The second's reply may be held as well: release whatever is held until both ended.
        QVERIFY(waitFor([&] {
            a.fake.releaseHeld();
            return a.fake.count("POST", kAttest) == 2 && !a.detailScreen->isBusy();
        }));
    }

    // ---- life events, schedule, history

    void lifeEventsAndScheduleFollowTheItems() {
        StewardshipApp a;
        // Only a sealed life event that is not confirmed gets a card to confirm. So m1 does; m2 is
        // confirmed, m3 is delivered and m4 is triggered by a date. The last item does too,
        // because the string "yes" is not the boolean true.
        const QJsonArray schedule{
            scheduleItem("m1", "life_event", "sealed", false, "Graduation", "Tom", "On Graduation, once confirmed"),
            scheduleItem("m2", "life_event", "sealed", true, "Wedding", "Lia", "On Wedding"),
            scheduleItem("m3", "life_event", "delivered", QJsonValue::Undefined, "Birth", "Max", "Delivered"),
            scheduleItem("m4", "date", "sealed", QJsonValue::Undefined, "", "Zoe", "On 1 May 2030"),
            scheduleItem(QJsonValue::Undefined, "life_event", "sealed", "yes", "Retirement", "Rob", ""),
        };
        a.startDetailWith(detail("active", "steward", {{"schedule", schedule}}));
        QVERIFY(hasText(QStringLiteral("Life events to confirm")));
        QStringList cards;
        // Collects the cards with their texts in order, so an extra card, a missing one or a wrong
        // order all fail the comparison below.
        for (QWidget *card : a.detailScreen->findChildren<QWidget *>(QStringLiteral("lifeEventCard")))
            if (card->isVisible()) cards << shownTexts(card).join(QStringLiteral(" | "));
        QCOMPARE(cards, (QStringList{"Graduation | For Tom | [It happened]", "Retirement | For Rob | [It happened]"}));

        QVERIFY(hasText(QStringLiteral("What is scheduled (you cannot see the content)")));
        // All five items appear in the schedule, whatever their trigger or status. The last one
        // has an empty summary and so ends with the bare separator.
        QCOMPARE(a.subtitles(QStringLiteral("scheduleRow")),
                 (QStringList{"For Tom | On Graduation, once confirmed", "For Lia | On Wedding", "For Max | Delivered",
                              "For Zoe | On 1 May 2030", "For Rob | "}));
        // The icon follows the status: the delivered item m3 shows the open letter "drafts", the
        // four sealed ones the locked mail.
        QStringList icons;
        for (ListTile *t : a.detailScreen->findChildren<ListTile *>(QStringLiteral("scheduleRow")))
            icons << t->leading()->iconName();
        QCOMPARE(icons, (QStringList{"mail_lock", "mail_lock", "drafts", "mail_lock", "mail_lock"}));

        // An item without "id" sends no "message_id".
        a.fake.replyJson("POST", kAttest, 200, QJsonObject{});
        // Two cards have a button with the same text, so the card for Retirement is found first
        // and the button is searched inside it. If the wrong card were tapped, the dialog title
        // checked below would name another event.
        QWidget *rob = nullptr;
        for (QWidget *card : a.detailScreen->findChildren<QWidget *>(QStringLiteral("lifeEventCard")))
            if (card->isVisible() && hasText(QStringLiteral("Retirement"), card)) rob = card;
        platform::ui::AlertDialog *dialog = a.openAction(QStringLiteral("It happened"), rob);
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Confirm: Retirement"));
        tap(findButton(QStringLiteral("Confirm"), dialog));
        QVERIFY(waitFor([&] { return a.fake.count("POST", kAttest) == 1; }));
        // The comparison covers the whole body, so a message_id sent as null or as an empty string
        // would fail too.
        QCOMPARE(a.fake.requests("POST", kAttest).at(0).json().toObject(), (QJsonObject{{"kind", "life_event"}}));
    }

    void historyShowsTheFirstFortyEntries() {
        StewardshipApp a;
        // Holds 45 entries in the end, two written out and 43 from the loop (i from 2 to 44),
        // which is five more than the screen shows.
        QJsonArray audit;
        // The action comes as a key with underscores and must be shown as words, with each of its
        // underscores replaced and not just the first.
        audit.append(QJsonObject{{"actor", "Ann"}, {"action", "steward_invited_again"}, {"at", "2025-01-05T12:00:00"}});
        // A time that cannot be parsed leaves the subtitle empty; the entry itself still appears.
        audit.append(QJsonObject{{"actor", "Bo"}, {"action", "checked_in"}, {"at", "not a date"}});
        // The counter starts at 2 so that each actor's number equals the position in the list.
        // These entries have no time at all, which must read the same as an unreadable one.
        for (int i = 2; i < 45; ++i)
            audit.append(QJsonObject{{"actor", QStringLiteral("A%1").arg(i)}, {"action", "report"}});
        a.startDetailWith(detail("active", "steward", {{"audit", audit}}));
        const QStringList rows = a.subtitles(QStringLiteral("historyRow"));
        QCOMPARE(rows.size(), 40);
        QCOMPARE(rows.at(0), QStringLiteral("Ann \u2014 steward invited again | Jan 5, 2025"));
        QCOMPARE(rows.at(1), QStringLiteral("Bo \u2014 checked in | "));
        // Position 39 is the last of the 40 rows and holds A39: the list is cut at its end, and
        // the order of the reply is kept.
        QCOMPARE(rows.at(39), QStringLiteral("A39 \u2014 report | "));
    }

    void missingScheduleAndAuditShowAnEmptyHistoryAndNoSchedule() {
        StewardshipApp a;
        // The default reply has neither a schedule nor an audit key. The history keeps its heading
        // with no rows, while the two schedule sections vanish with their headings.
        a.startDetailWith(detail("active"));
        QVERIFY(hasText(QStringLiteral("History")));
        QVERIFY(a.subtitles(QStringLiteral("historyRow")).isEmpty());
        QVERIFY(!hasText(QStringLiteral("What is scheduled (you cannot see the content)")));
        QVERIFY(!hasText(QStringLiteral("Life events to confirm")));
    }

    void aFailedDetailLoadShowsTryAgain() {
        StewardshipApp a;
        // The first load gets the 404 and the retry the good reply, which is held so that the
        // spinner between the two can be seen.
        a.fake.replyDetail("GET", kDetail, 404, QStringLiteral("You are not a steward for this bequora."));
        a.fake.replyJson("GET", kDetail, 200, detail("active"), {.held = true});
        a.startDetail();
        QVERIFY(waitFor([&] { return a.detailScreen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.detailScreen->loadingBody()->failureLabel()->text(),
                 QStringLiteral("You are not a steward for this bequora."));
        tap(findButton(QStringLiteral("Try again")));
        // A retry must replace the failure with the spinner at once, so the old error does not
        // stay up while the new request runs.
        QVERIFY(waitFor([&] { return a.detailScreen->loadingBody()->view() == LoadingBody::View::Spinner; }));
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.detailLoaded(); }));
    }

    // ---- closing while a request runs

    void closingDropsTheLateResult_data() {
        // Names the request that is running when the screen closes; the test sets up a different
        // start for each.
        QTest::addColumn<QString>("during");
        QTest::newRow("the list load") << "list";
        QTest::newRow("accepting a code") << "accept";
        QTest::newRow("the detail load") << "detail";
        QTest::newRow("an attestation") << "attest";
    }
    void closingDropsTheLateResult() {
        QFETCH(QString, during);
        StewardshipApp a;
        // A guarded pointer of the common base type, so one check can tell for either screen that
        // it has been destroyed.
        QPointer<QWidget> screen;
        if (during == "list") {
            a.fake.replyJson("GET", kList, 200, QJsonArray{entry("Ann", "active", "steward", "p1")}, {.held = true});
            a.startList();
            screen = a.list.data();
        } else if (during == "accept") {
            // The list load is complete before the code is sent, so the accept request is the
            // second one from the screen.
            a.startListWith({});
            a.fake.replyJson("POST", kAccept, 200, QJsonObject{}, {.held = true});
            typeInto(findField(QStringLiteral("ABCD2345")), QStringLiteral("ABCD2345"));
            tap(findButton(QStringLiteral("Accept")));
            screen = a.list.data();
        } else if (during == "detail") {
            a.fake.replyJson("GET", kDetail, 200, detail("active"), {.held = true});
            a.startDetail();
            screen = a.detailScreen.data();
        } else {
            a.startDetailWith(detail("verification"));
            // A failure is used here because it would normally show a snack bar, which makes a
            // late result that was not dropped visible.
            a.fake.replyDetail("POST", kAttest, 409, QStringLiteral("Late failure"), {.held = true});
            tap(findButton(QStringLiteral("Confirm"), a.openAction(kObject)));
            screen = a.detailScreen.data();
        }
        // The two loads are themselves the first request of their screen, hence 1. Accepting and
        // attesting come after a finished load, hence 2.
        const int expected = (during == "list" || during == "detail") ? 1 : 2;
        // The request has to be at the service before the screen closes; otherwise the test would
        // not show what happens to a reply that comes late.
        QVERIFY(a.fake.waitForRequests(expected));

        a.closeScreens();
        // Destruction may take some turns of the event loop, so it is awaited. The reply must not
        // be released earlier, or it could still reach a living screen.
        QVERIFY(waitFor([&] { return !screen; }));
        QCOMPARE(a.fake.releaseHeld(), 1); // the reply comes once the screen is gone
        // Gives the late reply time to be delivered, so the two checks after it do not pass merely
        // because nothing had arrived yet.
        a.roundTrip();
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.screenRequests(), expected); // no reload after the late reply
    }
};

// Supplies main() with the application object and runs the slots. The moc file included after it
// is needed because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestStewardships)
#include "tst_stewardships.moc"
