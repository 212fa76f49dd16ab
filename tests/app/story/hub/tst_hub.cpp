// The Bequora hub against the fake service: what it sends when it opens, how the
// status card, the chapter grid and the tiles follow the profile, "I'm still here",
// failures of the load, the set-up sheet, the opening rule, and results that arrive
// after the hub was closed.

#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/screens/app_root.h"
#include "fake_service.h"
#include "family/screens/track_c_hub_screen.h"
#include "keys/screens/track_b_hub_screen.h"
#include "kit/tile_page.h"
#include "kit/widgets.h"
#include "life/screens/capture_hub_screen.h"
#include "messages/screens/messages_screen.h"
#include "messages/screens/stewards_screen.h"
#include "messages/screens/stewardships_screen.h"
#include "platform/ui/buttons.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "story/bequora_api.h"
#include "story/screens/ask_screen.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_shell.h"
#include "story/screens/interview_screen.h"
#include "story/screens/media_reflection_screen.h"
#include "story/screens/placeholder_screen.h"
#include "story/screens/settings_screen.h"
#include "story/screens/stories_screen.h"
#include "support/client_calls.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/intel_hub_screen.h"

#include <QAction>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using testsupport::ClientCalls;

namespace {

// These two constants serve both for scripting the fake's replies and for counting the requests
// that arrive, so a path that changes in the hub has to change here once and nowhere else in this
// file.
const QString kCheckin = QStringLiteral("/v1/bequora/checkin");
const QString kProfile = QStringLiteral("/v1/bequora/profile");
// A reply late enough for the test to look at the state while it is on its way.
constexpr std::chrono::milliseconds kSlow{800};
const QString kCheckedIn = QStringLiteral("Checked in. Thank you \u2014 your bequora stays protected.");

// Leaves a key out instead of writing an empty value. The default hint is a null string and the
// default count is Undefined, so chapter("b", "Second") has just a key and a label. A count of 0
// is still written, which lets a test tell "zero" from "absent".
QJsonObject chapter(const QString &key, const QString &label, const QString &hint = {},
                    QJsonValue storyCount = QJsonValue::Undefined) {
    QJsonObject c{{"key", key}, {"label", label}};
    // The check is for null, not for empty: a hint passed as "" would be written as an empty
    // string.
    if (!hint.isNull()) c.insert("hint", hint);
    if (!storyCount.isUndefined()) c.insert("story_count", storyCount);
    return c;
}

// A healthy profile: active, protected, two accepted stewards, four stories. It deliberately has
// no last_checkin_at, message_counts or ask_enabled, and tests below rely on that: the "ask
// absent" row, for one, changes nothing at all. Adding one of these keys here would alter what
// those tests cover.
QJsonObject baseProfile() {
    return QJsonObject{
        {"status", "active"},
        {"protected", true},
        {"status_explanation", "Your stewards are in place."},
        {"chapters", QJsonArray{chapter("childhood", "Childhood", "Where you grew up", 2),
                                chapter("work", "Work", "What you did all day", 0)}},
        {"stewards", QJsonArray{QJsonObject{{"accepted", true}}, QJsonObject{{"accepted", true}}}},
        {"story_count", 4},
    };
}

// The profile with some keys changed and some left out.
QJsonObject with(QJsonObject profile, const QJsonObject &changes, const QStringList &removed = {}) {
    // Changes go in before removals, so a key named in both ends up absent. insert() replaces the
    // whole value, so a nested object such as message_counts is not merged with what was there.
    // The profile is taken by value and the caller's object stays as it was.
    for (auto it = changes.begin(); it != changes.end(); ++it) profile.insert(it.key(), it.value());
    for (const QString &key : removed) profile.remove(key);
    return profile;
}

// Collects what a user can read below root: hidden labels, empty labels and labels that hold a
// picture are skipped. Callers compare the result by position, so the order in which findChildren
// returns the labels matters. Content that has been built but not yet shown gives an empty list.
QStringList texts(QWidget *root) {
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisible() && l->pixmap().isNull() && !l->text().isEmpty()) out << l->text();
    return out;
}

// The hub signed in ("tok-1") as the window's root, as the shell shows it (without the
// shell's journal tab, whose own requests would mix with the hub's; the shell's tests
// cover the tabs together); the test scripts the replies and then calls start().
class HubApp : public testsupport::ScreenFixture {
public:
    // Signing in happens here, before a screen exists, so the first request the hub sends already
    // carries the token that the tests look for in the Authorization header.
    explicit HubApp(QSize size = QSize(480, 900)) : ScreenFixture(Options{.windowSize = size}) { signIn(); }

    // Showing the hub is what sets off its check-in, so a reply scripted after this call may come
    // too late for it.
    void start() { setRoot(new BequoraHubScreen); }

    // Starts with this profile and no notice, and waits for the first load.
    void startWith(const QJsonObject &profile) {
        // Both replies are scripted before start(). The empty check-in reply has no notice, so a
        // test that begins this way starts with no snack bar on screen.
        fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        fake.replyJson("GET", kProfile, 200, profile);
        start();
        // QVERIFY returns from this helper only. After a timeout the calling test is marked as
        // failed, but its remaining lines still run.
        QVERIFY(waitFor([this] { return loaded(); }));
    }

    // Null until start() has put a hub at the root. card() uses the result without a check, so it
    // must not be called before that.
    BequoraHubScreen *hub() const { return qobject_cast<BequoraHubScreen *>(navigator()->root()); }
    // Loaded and drawn: widgets added to a shown page are shown on the next turn of the
    // event loop, so the status card being visible says the rebuilt content is on screen.
    bool loaded() const {
        // The order of the conditions matters: hub() is tested first because the later ones go
        // through it. Once the first load is done this stays true during a refresh as well, since
        // the view remains Content then. A test that waits for a reload therefore needs a further
        // sign, such as a changed text.
        return hub() && hub()->profile() && hub()->loadingBody()->view() == LoadingBody::View::Content && card();
    }
    QFrame *card() const {
        // Looks the card up afresh on each call, because a reload or a failed check-in rebuilds it
        // and a pointer kept from before could be stale. Only a visible frame counts; between two
        // builds the answer is null.
        for (QFrame *f : hub()->findChildren<QFrame *>(QStringLiteral("statusCard")))
            if (f->isVisible()) return f;
        return nullptr;
    }
    // Counts requests received, not replies handled, so a new count can show up before the hub has
    // drawn the result.
    int profileLoads() const { return fake.count("GET", kProfile); }
    int checkins() const { return fake.count("POST", kCheckin); }
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data runs first and the test it
// belongs to then runs once per row. The tests build their own HubApp, so scripted replies,
// request counts and snack bars start afresh in each run.
class TestHub : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Runs once before the tests. The product is set first because the theme's seed colour is
        // then read from ProductConfig. The requests are expected to name this product in their
        // X-App header.
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- opening

    void openingChecksInThenLoadsTheProfile_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("with a notice") << QJsonObject{{"notice", "Welcome back. Your stewards were told."}}
                                       << QStringList{"Welcome back. Your stewards were told."};
        // This reply is not empty, it merely lacks a notice. Other keys in it must not lead to a
        // message.
        QTest::newRow("without a notice") << QJsonObject{{"last_checkin_at", "2025-01-05T10:00:00Z"}} << QStringList{};
    }
    void openingChecksInThenLoadsTheProfile() {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, shown);
        HubApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kCheckin, 200, reply);
        a.fake.replyJson("GET", kProfile, 200, baseProfile());
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // loaded() says nothing about requests that are still running. The exact count of two
        // below means something only after the calls have ended.
        QVERIFY(waitFor([&] { return calls.ended(); })); // a further request would have been answered

        // The list is in order of arrival, which shows that the check-in goes out before the
        // profile is asked for. The check-in itself carries no body.
        const auto requests = a.fake.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("POST"));
        QCOMPARE(requests.at(0).path, kCheckin);
        QVERIFY(requests.at(0).body.isEmpty());
        QCOMPARE(requests.at(1).method, QByteArray("GET"));
        QCOMPARE(requests.at(1).path, kProfile);
        for (const auto &r : requests) {
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-1"));
            QCOMPARE(r.header("X-App"), QByteArray("bequora"));
        }
        QCOMPARE(a.snackBars(), shown); // once, or not at all
        QVERIFY(hasText(QStringLiteral("Protected"), a.card()));
        QCOMPARE(a.hub()->title(), QStringLiteral("Bequora \u2014 Calmera"));
    }

    // The check-in is answered at once and the profile only after 800 ms, which leaves time to see
    // the spinner and the disabled settings action. That action needs a profile to hand to the
    // settings screen, so it has to wait for the load.
    void spinnerOnlyUntilTheFirstProfile() {
        HubApp a;
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        a.fake.replyJson("GET", kProfile, 200, baseProfile(), {.delay = kSlow});
        a.start();
        QCOMPARE(a.hub()->loadingBody()->view(), LoadingBody::View::Spinner);
        QVERIFY(!a.hub()->settingsAction()->isEnabled()); // no profile yet
        QVERIFY(waitFor([&] { return a.loaded(); }));
        QVERIFY(a.hub()->settingsAction()->isEnabled());
    }

    // ---- the status card

    void statusCardShowsTheStatusLabelAndLook_data() {
        // Only "active", "paused" and a missing status give the calm look. The other rows expect
        // the warning look, and with it a different icon and icon colour.
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("look");
        QTest::newRow("active") << QJsonValue("active") << "Protected"
                                << "calm";
        QTest::newRow("checkin_overdue") << QJsonValue("checkin_overdue") << "Check-in overdue"
                                         << "warning";
        QTest::newRow("verification") << QJsonValue("verification") << "Being verified"
                                      << "warning";
        QTest::newRow("dispute_window") << QJsonValue("dispute_window") << "Waiting period"
                                        << "warning";
        QTest::newRow("disputed") << QJsonValue("disputed") << "On hold \u2014 disputed"
                                  << "warning";
        QTest::newRow("released") << QJsonValue("released") << "Released"
                                  << "warning";
        QTest::newRow("paused") << QJsonValue("paused") << "Paused"
                                << "calm";
        // A status the app does not know is shown as the service sent it, and with the warning
        // look, so a new kind of status is not mistaken for a calm one.
        QTest::newRow("unknown status") << QJsonValue("frozen_by_court") << "frozen_by_court"
                                        << "warning";
        // Undefined stands for "leave the key out"; the test removes status from the profile for
        // this row. The card then reads as if the status were "active".
        QTest::newRow("no status") << QJsonValue(QJsonValue::Undefined) << "Protected"
                                   << "calm";
    }
    void statusCardShowsTheStatusLabelAndLook() {
        QFETCH(QJsonValue, status);
        QFETCH(QString, label);
        QFETCH(QString, look);
        HubApp a;
        // The explanation is replaced by a fixed text to show that the card takes it from the
        // profile and does not derive it from the status.
        QJsonObject profile = with(baseProfile(), {{"status_explanation", "Explained here."}});
        if (status.isUndefined()) profile.remove("status");
        else profile.insert("status", status);
        a.startWith(profile);
        QFrame *card = a.card();
        QVERIFY(card);
        // The status label must be the first text in the card. value(0) gives an empty string for
        // an empty list, so a card without texts fails the comparison instead of stopping the
        // program.
        QCOMPARE(texts(card).value(0), label);
        QVERIFY(hasText(QStringLiteral("Explained here."), card));
        QCOMPARE(card->property("look").toString(), look);
        auto *icon = card->findChild<platform::ui::IconLabel *>(QStringLiteral("statusIcon"));
        QCOMPARE(icon->iconName(), look == "calm" ? QStringLiteral("history_edu") : QStringLiteral("warning_amber"));
        const auto &c = platform::ui::Theme::current();
        QCOMPARE(icon->color(), look == "calm" ? c.onPrimaryContainer : c.onErrorContainer);
        // For the row without a status toString() is empty, and statusLabel() must give an empty
        // text back. The card still shows "Protected" in that row, so the default for a missing
        // status does not come from statusLabel().
        QCOMPARE(statusLabel(status.toString()), status.isString() ? label : QString());
    }

    // An empty line means that neither hint may appear. The subtitle of the stewards tile is
    // checked in the same run, because it shows the same count of accepted stewards.
    void stewardLineFollowsProtectionAndAcceptedStewards_data() {
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QJsonValue>("stewards");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tileSubtitle");
        const QString none = QStringLiteral("Add at least two stewards \u2014 trusted people who confirm when it is "
                                            "time. Until then nothing can be released.");
        const QString oneMore = QStringLiteral("One more steward needs to accept before your bequora is protected.");
        QTest::newRow("no stewards") << false << QJsonValue(QJsonValue::Undefined) << none
                                     << "0 accepted \u00b7 they never see your messages";
        // The second steward has no accepted key at all and must count as not accepted, just like
        // the first with its explicit false.
        QTest::newRow("invited, none accepted")
            << false << QJsonValue(QJsonArray{QJsonObject{{"accepted", false}}, QJsonObject{}}) << none
            << "0 accepted \u00b7 they never see your messages";
        QTest::newRow("one accepted") << false
                                      << QJsonValue(QJsonArray{QJsonObject{{"accepted", true}},
                                                               QJsonObject{{"accepted", false}}})
                                      << oneMore << "1 accepted \u00b7 they never see your messages";
        // One accepted steward gives the "one more" hint in the row above, but here the service
        // says protected, so no hint is due. The hint follows the protected flag first and the
        // count second.
        QTest::newRow("protected") << true << QJsonValue(QJsonArray{QJsonObject{{"accepted", true}}}) << QString()
                                   << "1 accepted \u00b7 they never see your messages";
    }
    void stewardLineFollowsProtectionAndAcceptedStewards() {
        QFETCH(bool, isProtected);
        QFETCH(QJsonValue, stewards);
        QFETCH(QString, line);
        QFETCH(QString, tileSubtitle);
        HubApp a;
        QJsonObject profile = with(baseProfile(), {{"protected", isProtected}});
        if (stewards.isUndefined()) profile.remove("stewards");
        else profile.insert("stewards", stewards);
        a.startWith(profile);
        QFrame *card = a.card();
        const QString none = QStringLiteral("Add at least two stewards");
        const QString oneMore = QStringLiteral("One more steward");
        const QStringList shown = texts(card);
        // The button depends on the protected flag alone; the number of accepted stewards does not
        // matter for it.
        QCOMPARE(bool(findButton(QStringLiteral("Add stewards"), card)), !isProtected);
        if (line.isEmpty()) {
            // Here only the opening words are compared, so that a hint would be caught even if the
            // rest of its wording had changed.
            for (const QString &t : shown) QVERIFY(!t.startsWith(none) && !t.startsWith(oneMore));
        } else {
            QVERIFY2(shown.contains(line), qPrintable(shown.join(" | ")));
        }
        auto *tile = qobject_cast<ListTile *>(findButton(QStringLiteral("Your stewards")));
        QCOMPARE(tile->subtitleLabel()->text(), tileSubtitle);
    }

    // Both windows exist at the same time in the second half, so the texts are looked up below
    // each window's own card. The base profile has no last_checkin_at, which makes it the case
    // without a date.
    void lastCheckInShowsItsDateOnlyWhenPresent() {
        HubApp a;
        a.startWith(with(baseProfile(), {{"last_checkin_at", "2025-01-05"}}));
        QVERIFY(hasText(QStringLiteral("Last check-in Jan 5, 2025"), a.card()));
        HubApp b;
        b.startWith(baseProfile());
        for (const QString &t : texts(b.card())) QVERIFY(!t.startsWith(QStringLiteral("Last check-in")));
    }

    // ---- "I'm still here"

    void stillHereConfirmsThenReloads_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("notice") << QJsonObject{{"notice", "Thanks \u2014 your stewards were told."}}
                                << "Thanks \u2014 your stewards were told.";
        QTest::newRow("no notice") << QJsonObject{} << kCheckedIn;
    }
    void stillHereConfirmsThenReloads() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, shown);
        HubApp a;
        // Replies are used in the order they are scripted: the first check-in reply answers the
        // opening, the second the tap. The two profiles differ only in their date, so seeing March
        // 9 proves that the hub loaded again and did not just redraw what it had.
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        a.fake.replyJson("POST", kCheckin, 200, reply, {.delay = kSlow});
        a.fake.replyJson("GET", kProfile, 200, with(baseProfile(), {{"last_checkin_at", "2025-01-05"}}));
        a.fake.replyJson("GET", kProfile, 200, with(baseProfile(), {{"last_checkin_at", "2025-03-09"}}));
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        QVERIFY(a.snackBars().isEmpty());

        tap(findButton(QStringLiteral("I'm still here")));
        // Busy: disabled, with a spinner in place of the heart.
        QVERIFY(waitFor([&] {
            auto *b = qobject_cast<SpinnerIconButton *>(findButton(QStringLiteral("I'm still here")));
            return b && b->isBusy() && !b->isEnabled() && b->spinner()->isVisible();
        }));
        QVERIFY(a.hub()->isBusy());
        // loaded() has been true since the opening and would not wait for anything here. The new
        // date is the first sign that the second profile has arrived.
        QVERIFY(waitFor([&] { return hasText(QStringLiteral("Last check-in Mar 9, 2025"), a.card()); }));
        // The button is looked up again on each try because the reload rebuilds the card it sits
        // in.
        QVERIFY(waitFor([&] {
            auto *b = qobject_cast<SpinnerIconButton *>(findButton(QStringLiteral("I'm still here")));
            return !a.hub()->isBusy() && b && b->isEnabled() && !b->spinner()->isVisible();
        }));
        // Compares the whole list, so one message is expected for the tap and none for the
        // check-in at opening.
        QCOMPARE(a.snackBars(), QStringList{shown});

        QStringList order;
        for (const auto &r : a.fake.requests()) order << QString::fromLatin1(r.method) + ' ' + r.path;
        QCOMPARE(order, (QStringList{"POST " + kCheckin, "GET " + kProfile, "POST " + kCheckin, "GET " + kProfile}));
        QCOMPARE(a.fake.requests().at(2).header("Authorization"), QByteArray("Bearer tok-1"));
    }

    void failedStillHereShowsTheDetailAndKeepsTheCard() {
        HubApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        // This second check-in reply fails, so the opening succeeds and only the tap runs into the
        // error. The text in the reply's detail is what the user must see.
        a.fake.replyDetail("POST", kCheckin, 429, QStringLiteral("You checked in a minute ago."));
        a.fake.replyJson("GET", kProfile, 200, baseProfile());
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));

        tap(findButton(QStringLiteral("I'm still here")));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"You checked in a minute ago."}; }));
        QVERIFY(waitFor([&] {
            // The card is rebuilt after the failure; the button may be between builds.
            QAbstractButton *b = findButton(QStringLiteral("I'm still here"));
            return !a.hub()->isBusy() && b && b->isEnabled();
        }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // a reload would have been answered
        QCOMPARE(a.profileLoads(), 1);                   // no reload after a failed check-in
        QCOMPARE(a.hub()->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(hasText(QStringLiteral("Protected"), a.card()));
    }

    // ---- loads that fail

    void failedFirstCheckInShowsTheFailureAndTryAgainRepeatsBoth() {
        HubApp a;
        // The failure answers the opening check-in and the success is kept for "Try again". With
        // no profile held yet, the failure takes the place of the content instead of appearing as
        // a snack bar.
        a.fake.replyDetail("POST", kCheckin, 503, QStringLiteral("Check-ins are paused for maintenance."));
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        a.fake.replyJson("GET", kProfile, 200, baseProfile());
        a.start();
        QVERIFY(waitFor([&] { return a.hub()->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.hub()->loadingBody()->failureLabel()->text(),
                 QStringLiteral("Check-ins are paused for maintenance."));
        QCOMPARE(a.profileLoads(), 0); // the profile is not fetched after a failed check-in
        QVERIFY(a.snackBars().isEmpty());
        QVERIFY(!a.hub()->settingsAction()->isEnabled());

        tap(findButton(QStringLiteral("Try again")));
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // "Try again" starts over from the check-in, hence two check-ins but a single profile
        // load. Pulling to refresh, tested below, loads the profile alone.
        QCOMPARE(a.checkins(), 2);
        QCOMPARE(a.profileLoads(), 1);
    }

    // A refresh that fails keeps what the hub shows and says why in a snack bar; the
    // next refresh shows what the service holds now.
    void failedReloadKeepsTheContentAndSaysWhy() {
        HubApp a;
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        a.fake.replyJson("GET", kProfile, 200, baseProfile());
        // The profile replies are used in turn: the opening gets the base profile, the first pull
        // this failure, the second pull the paused profile. The delay keeps the first pull running
        // while the test looks at the content behind it.
        a.fake.replyDetail("GET", kProfile, 503, QStringLiteral("Service is resting."), {.delay = kSlow});
        a.fake.replyJson("GET", kProfile, 200, with(baseProfile(), {{"status", "paused"}}));
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));

        // Pull to refresh: the content stays with the indicator until the load ends.
        platform::ui::RefreshArea *area = a.hub()->refreshArea();
        QVERIFY(area);
        area->refreshAction()->trigger();
        QVERIFY(area->isRefreshing());
        QCOMPARE(a.hub()->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(hasText(QStringLiteral("Protected"), a.card()));

        QVERIFY(waitFor([&] { return !area->isRefreshing(); }));
        QVERIFY(waitFor([&] { return a.snackBars().contains(QStringLiteral("Service is resting.")); }));
        QCOMPARE(a.hub()->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(waitFor([&] { return a.card() && hasText(QStringLiteral("Protected"), a.card()); }));
        // "Try again" belongs to the failure view, which must not replace content that is already
        // there.
        QVERIFY(!findButton(QStringLiteral("Try again")));
        QCOMPARE(a.checkins(), 1); // pulling does not check in

        area->refreshAction()->trigger();
        // loaded() is still true from the opening, so the word "Paused" is what shows that the
        // second pull got through. The three loads counted below are the opening, the failed pull
        // and this one.
        QVERIFY(waitFor([&] { return a.loaded() && a.card() && hasText(QStringLiteral("Paused"), a.card()); }));
        QCOMPARE(a.checkins(), 1);
        QCOMPARE(a.profileLoads(), 3);
        QVERIFY(a.hub()->refreshArea() && !a.hub()->refreshArea()->isRefreshing());
    }

    void pullToRefreshReloadsWithoutCheckIn() {
        HubApp a;
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        a.fake.replyJson("GET", kProfile, 200, baseProfile());
        // The changed story count, 9 instead of 4, makes the reload visible in a tile. The delay
        // lets the test catch the indicator while it is on.
        a.fake.replyJson("GET", kProfile, 200, with(baseProfile(), {{"story_count", 9}}), {.delay = kSlow});
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        platform::ui::RefreshArea *area = a.hub()->refreshArea();
        area->refreshAction()->trigger();
        QVERIFY(area->isRefreshing());
        QVERIFY(waitFor([&] { return !area->isRefreshing(); }));
        QVERIFY(waitFor([&] {
            auto *stories = qobject_cast<ListTile *>(findButton(QStringLiteral("Your stories")));
            return stories && stories->subtitleLabel()->text() == QStringLiteral("9 recorded in your own words");
        }));
        QCOMPARE(a.hub()->refreshArea(), area); // the same view, so the scroll position stays
        QCOMPARE(a.checkins(), 1);
        QCOMPARE(a.profileLoads(), 2);
    }

    // ---- the chapters

    void chapterColumnsFollowTheGridWidth_data() {
        // The widths sit on both sides of each limit: above 900 there are four columns, from 561
        // to 900 three, and at 560 two. The limits apply to the width of the grid, not to that of
        // the window.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("901") << 901 << 4;
        QTest::newRow("900") << 900 << 3;
        QTest::newRow("561") << 561 << 3;
        QTest::newRow("560") << 560 << 2;
    }
    void chapterColumnsFollowTheGridWidth() {
        QFETCH(int, width);
        QFETCH(int, columns);
        // Starts wider than the largest grid under test, so the window mostly has to shrink from
        // here.
        HubApp a(QSize(1000, 900));
        QJsonArray chapters;
        // Five chapters are one more than the widest grid has columns, so the first row is full in
        // all four rows of data and its tiles can be counted as columns.
        for (int i = 0; i < 5; ++i)
            chapters.append(chapter(QStringLiteral("c%1").arg(i), QStringLiteral("Chapter %1").arg(i), "A hint"));
        a.startWith(with(baseProfile(), {{"chapters", chapters}}));

        // Size the window until the grid gets exactly `width`. Each step waits until the
        // window has its new size; the layouts hand the grid its part from there, in
        // events that waitFor runs before it looks.
        ChapterGrid *grid = a.hub()->chapterGrid();
        QWidget *root = a.window->root();
        // Changes the window by what the grid is off. If the grid were 940 wide in a window of
        // 1000 and 901 were wanted, the window would become 1000 + (901 - 940) = 961. One step is
        // enough while the space around the grid stays the same; further steps cover a layout in
        // which that space changes with the size.
        for (int attempt = 0; attempt < 10 && grid->width() != width; ++attempt) {
            const QSize wanted(root->width() + (width - grid->width()), root->height());
            root->resize(wanted);
            QVERIFY(waitFor([&] { return root->size() == wanted; }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(grid->width(), width, testsupport::kPatienceMs);
        // Laid out (the layout's pass may come a moment after the resize).
        QVERIFY(waitFor([&] { return grid->columns() == columns; }));
        // Checks the tiles' real positions, apart from what columns() reports. The first pass
        // finds the smallest y, which is the top row; only then can the second pass collect the x
        // positions in that row. A set counts tiles placed on the same spot as one, so overlapping
        // tiles would make the count too small.
        QSet<int> lefts;
        int top = INT_MAX;
        for (QAbstractButton *tile : grid->findChildren<QAbstractButton *>()) {
            if (!tile->isVisible()) continue;
            top = std::min(top, tile->y());
        }
        for (QAbstractButton *tile : grid->findChildren<QAbstractButton *>())
            if (tile->isVisible() && tile->y() == top) lefts.insert(tile->x());
        QCOMPARE(int(lefts.size()), columns); // tiles side by side in the first row
    }

    void chapterTilesShowLabelHintAndCount_data() {
        QTest::addColumn<QJsonValue>("count");
        QTest::addColumn<QString>("countText");
        QTest::newRow("one") << QJsonValue(1) << "1 story";
        QTest::newRow("three") << QJsonValue(3) << "3 stories";
        // Zero and a missing count look the same to the user: the tile has no count line, not "0
        // stories".
        QTest::newRow("none") << QJsonValue(0) << QString();
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QString();
    }
    void chapterTilesShowLabelHintAndCount() {
        QFETCH(QJsonValue, count);
        QFETCH(QString, countText);
        HubApp a;
        a.startWith(with(baseProfile(),
                         {{"chapters", QJsonArray{chapter("school", "School days", "Teachers, friends", count)}}}));
        // Searches inside the grid only, so a text elsewhere on the hub cannot be taken for the
        // chapter.
        QAbstractButton *tile = findButton(QStringLiteral("School days"), a.hub()->chapterGrid());
        QVERIFY(tile);
        QStringList expected{"School days", "Teachers, friends"};
        if (!countText.isEmpty()) expected << countText;
        // The exact list also fixes the order, label, hint, count, and rules out any further
        // visible text, such as an empty count shown as a number.
        QCOMPARE(texts(tile), expected);
    }

    void chapterListInTheServiceOrderAndMissingKeysAreEmpty() {
        HubApp a;
        // The chapters arrive as "b", "a", and their labels are out of alphabetical order too, so
        // sorting by either would be noticed. The third has a key but no label, and still gets a
        // tile with an empty text.
        a.startWith(with(baseProfile(), {{"chapters", QJsonArray{chapter("b", "Second"), chapter("a", "First"),
                                                                 QJsonObject{{"key", "x"}}}}}));
        QStringList order;
        for (QAbstractButton *tile : a.hub()->chapterGrid()->findChildren<QAbstractButton *>())
            if (tile->isVisible()) order << tile->text();
        QCOMPARE(order, (QStringList{"Second", "First", ""}));

        HubApp b;
        // A profile without a chapters key must still load; it gives an empty grid and not a
        // failure.
        b.startWith(with(baseProfile(), {}, {"chapters"}));
        QVERIFY(b.hub()->chapterGrid()->findChildren<QAbstractButton *>().isEmpty());
    }

    void setUpSheetDismissedStartsNothing() {
        HubApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.startWith(baseProfile());
        tap(findButton(QStringLiteral("Childhood")));
        QVERIFY(waitFor([&] { return qobject_cast<InterviewSetupSheet *>(a.navigator()->topOverlay()); }));
        auto *sheet = a.navigator()->topOverlay();
        QVERIFY(hasText(QStringLiteral("Where you grew up"), sheet));
        // Answering alone is the choice made beforehand. The explanation and the name field for a
        // helper must not be there until that option is picked.
        QVERIFY(findButton(QStringLiteral("On my own"), sheet)->isChecked());
        QVERIFY(!hasText(QStringLiteral("A family member reads the questions aloud and records the answers."), sheet));
        QVERIFY(!findField(QStringLiteral("Helper's name"), sheet));

        tapOutsideOverlay(a.navigator());
        // The sheet is gone, and what its closing started has been answered.
        QVERIFY(waitFor([&] { return !a.navigator()->topOverlay() && calls.ended(); }));
        // One page means that only the hub is left and no interview was opened. The load count is
        // checked as well, because closing a page reloads the hub while dismissing the sheet must
        // not.
        QCOMPARE(a.navigator()->pageCount(), 1);
        QCOMPARE(a.profileLoads(), 1);
    }

    // An invalid QVariant in helperName means that the interview must have no name at all, which
    // is not the same as an empty one.
    void setUpSheetBeginStartsTheChapter_data() {
        QTest::addColumn<bool>("helper");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("backToOwn");
        QTest::addColumn<bool>("assisted");
        QTest::addColumn<QVariant>("helperName");
        QTest::newRow("on my own") << false << QString() << false << false << QVariant();
        // A name made of blanks is trimmed to nothing and counts as no name, yet the interview is
        // still an assisted one.
        QTest::newRow("helper without a name") << true << QStringLiteral("   ") << false << true << QVariant();
        QTest::newRow("helper with a name")
            << true << QStringLiteral("  Maria  ") << false << true << QVariant(QStringLiteral("Maria"));
        // Going back to "On my own" switches off assistance but does not discard the typed name,
        // so the interview gets a name while isAssisted() is false.
        QTest::newRow("name typed, then on my own")
            << true << QStringLiteral("Maria") << true << false << QVariant(QStringLiteral("Maria"));
    }
    void setUpSheetBeginStartsTheChapter() {
        QFETCH(bool, helper);
        QFETCH(QString, typed);
        QFETCH(bool, backToOwn);
        QFETCH(bool, assisted);
        QFETCH(QVariant, helperName);
        HubApp a;
        a.startWith(baseProfile());
        tap(findButton(QStringLiteral("Childhood")));
        QVERIFY(waitFor([&] { return a.navigator()->topOverlay(); }));
        QWidget *sheet = a.navigator()->topOverlay();
        if (helper) {
            tap(findButton(QStringLiteral("With a helper"), sheet));
            // The field appears only after the helper option is chosen, so the test waits for it
            // before typing.
            QVERIFY(waitFor([&] { return findField(QStringLiteral("Helper's name"), sheet); }));
            QVERIFY(
                hasText(QStringLiteral("A family member reads the questions aloud and records the answers."), sheet));
            typeInto(findField(QStringLiteral("Helper's name"), sheet), typed);
        }
        if (backToOwn) tap(findButton(QStringLiteral("On my own"), sheet));
        tap(findButton(QStringLiteral("Begin"), sheet));

        QVERIFY(waitFor([&] { return a.top<InterviewScreen>(); }));
        auto *interview = a.top<InterviewScreen>();
        QCOMPARE(interview->title(), QStringLiteral("Childhood"));
        QCOMPARE(interview->chapterKey(), QStringLiteral("childhood"));
        QCOMPARE(interview->isAssisted(), assisted);
        // The name is optional, so it is read only if set. A missing name becomes an invalid
        // QVariant, which lets one comparison cover both cases.
        QCOMPARE(interview->helperName() ? QVariant(*interview->helperName()) : QVariant(), helperName);
        QVERIFY(!interview->interviewId()); // a new interview

        // The opening rule: closing the interview reloads the hub.
        QCOMPARE(a.profileLoads(), 1);
        tap(findButton(QStringLiteral("Back")));
        // The second load is the reload after closing. The check-in count stays at one, so coming
        // back from a page does not count as a sign of life.
        QVERIFY(waitFor([&] { return a.profileLoads() == 2; }));
        QCOMPARE(a.checkins(), 1);
    }

    // ---- the tiles

    void tilesInTheirOrder() {
        HubApp a;
        a.startWith(baseProfile());
        // Titles and icons are gathered in the same pass, so entry n of one list belongs to entry
        // n of the other. A new tile needs an entry at the same place in both lists, and a row in
        // the test that opens the tiles.
        QStringList titles;
        QStringList icons;
        for (ListTile *tile : a.hub()->findChildren<ListTile *>())
            if (tile->isVisible()) {
                titles << tile->titleLabel()->text();
                icons << tile->leading()->iconName();
                QCOMPARE(tile->leading()->color(), platform::ui::Theme::current().primary);
                QVERIFY(tile->chevron()->isVisible());
            }
        QCOMPARE(titles,
                 (QStringList{"Your take on photos & videos", "Messages for the people you love", "Your stories",
                              "Your life, in order", "Preview what family can ask", "Your stewards",
                              "Keys, release & proof", "Family & memory", "Smart interviews & tributes",
                              "I'm a steward for someone", "Messages left for me"}));
        QCOMPARE(icons, (QStringList{"photo_library", "mail_lock", "menu_book", "timeline", "question_answer", "shield",
                                     "key", "groups", "auto_awesome", "volunteer_activism", "inbox"}));
    }

    void tileSubtitlesFollowTheProfile_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("no message counts")
            << QJsonObject{} << QStringList{"message_counts"} << "Messages for the people you love"
            << "Letters, lessons, apologies \u2014 each opens when you choose";
        // A count of zero must read like a missing one: the general description, not "0 sealed".
        QTest::newRow("no sealed message") << QJsonObject{{"message_counts", QJsonObject{{"sealed", 0}}}}
                                           << QStringList{} << "Messages for the people you love"
                                           << "Letters, lessons, apologies \u2014 each opens when you choose";
        QTest::newRow("two sealed") << QJsonObject{{"message_counts", QJsonObject{{"sealed", 2}}}} << QStringList{}
                                    << "Messages for the people you love"
                                    << "2 sealed \u00b7 opens on your terms";
        QTest::newRow("stories") << QJsonObject{{"story_count", 12}} << QStringList{} << "Your stories"
                                 << "12 recorded in your own words";
        // Unlike the sealed messages, a missing story count is shown as a zero.
        QTest::newRow("no story count") << QJsonObject{} << QStringList{"story_count"} << "Your stories"
                                        << "0 recorded in your own words";
        QTest::newRow("ask on") << QJsonObject{{"ask_enabled", true}} << QStringList{} << "Preview what family can ask"
                                << "Answers come only from what you recorded";
        QTest::newRow("ask off") << QJsonObject{{"ask_enabled", false}} << QStringList{}
                                 << "Preview what family can ask"
                                 << "Turned off in settings";
        // The base profile has no ask_enabled, so this row changes nothing. The feature counts as
        // off until the profile says that it is on.
        QTest::newRow("ask absent") << QJsonObject{} << QStringList{} << "Preview what family can ask"
                                    << "Turned off in settings";
    }
    void tileSubtitlesFollowTheProfile() {
        QFETCH(QJsonObject, changes);
        QFETCH(QStringList, removed);
        QFETCH(QString, tile);
        QFETCH(QString, subtitle);
        HubApp a;
        a.startWith(with(baseProfile(), changes, removed));
        auto *found = qobject_cast<ListTile *>(findButton(tile));
        QVERIFY(found);
        QCOMPARE(found->subtitleLabel()->text(), subtitle);
    }

    void tilesOpenTheirScreenAndTheHubReloadsWhenItCloses_data() {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QByteArray>("screen"); // the class of the page it opens
        // Class names come from the meta-objects and not from strings, so renaming a screen
        // without changing this table stops the build. The title serves as the name of the row and
        // as the text by which the tile is found.
        const QList<QPair<const char *, QByteArray>> rows = {
            {"Your take on photos & videos", MediaReflectionScreen::staticMetaObject.className()},
            {"Messages for the people you love", MessagesScreen::staticMetaObject.className()},
            {"Your stories", StoriesScreen::staticMetaObject.className()},
            {"Your life, in order", CaptureHubScreen::staticMetaObject.className()},
            {"Preview what family can ask", AskScreen::staticMetaObject.className()},
            {"Your stewards", StewardsScreen::staticMetaObject.className()},
            {"Keys, release & proof", TrackBHubScreen::staticMetaObject.className()},
            {"Family & memory", TrackCHubScreen::staticMetaObject.className()},
            {"Smart interviews & tributes", IntelHubScreen::staticMetaObject.className()},
            {"I'm a steward for someone", StewardshipsScreen::staticMetaObject.className()},
            {"Messages left for me", InboxScreen::staticMetaObject.className()},
        };
        for (const auto &[tile, screen] : rows) QTest::newRow(tile) << QString::fromUtf8(tile) << screen;
    }
    void tilesOpenTheirScreenAndTheHubReloadsWhenItCloses() {
        QFETCH(QString, tile);
        QFETCH(QByteArray, screen);
        HubApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        a.fake.replyJson("GET", kProfile, 200, baseProfile());
        // The story count goes from 4 to 5, so the "Your stories" tile shows whether the hub has
        // drawn the newer profile.
        a.fake.replyJson("GET", kProfile, 200, with(baseProfile(), {{"story_count", 5}}));
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));

        tap(findButton(tile));
        QVERIFY(waitFor([&] { return a.navigator()->pageCount() > 1; }));
        QWidget *page = a.navigator()->currentPage();
        // Compares the exact class name, so a page of a derived class with its own meta-object
        // would not pass.
        QCOMPARE(QByteArray(page->metaObject()->className()), screen);
        // Applies only to a tile that opens a placeholder, which must carry the title of its tile.
        if (auto *placeholder = qobject_cast<PlaceholderScreen *>(page)) QCOMPARE(placeholder->title(), tile);
        // The opened screen may load on its own (wait until what it asked was answered);
        // the hub reloads only once it closes.
        QVERIFY(waitFor([&] { return calls.ended(); }));
        // The opened screen may ask for the profile too, so the count is taken here instead of
        // being assumed to be one. The reload must then add exactly one to it.
        const int loadsWhileOpen = a.profileLoads();

        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor([&] { return a.profileLoads() == loadsWhileOpen + 1; }));
        QVERIFY(waitFor([&] {
            auto *stories = qobject_cast<ListTile *>(findButton(QStringLiteral("Your stories")));
            return stories && stories->subtitleLabel()->text() == QStringLiteral("5 recorded in your own words");
        }));
        QCOMPARE(a.checkins(), 1); // the reload does not check in
    }

    void addStewardsOpensTheStewardsScreen() {
        HubApp a;
        const ClientCalls calls(bequoraApiProvider);
        // The base profile is protected and its card has no "Add stewards" button, so the flag is
        // turned off to get one.
        a.startWith(with(baseProfile(), {{"protected", false}}));
        tap(findButton(QStringLiteral("Add stewards")));
        QVERIFY(waitFor([&] { return a.top<StewardsScreen>(); }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // its own load has been answered
        const int loadsWhileOpen = a.profileLoads();
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor([&] { return a.profileLoads() == loadsWhileOpen + 1; }));
    }

    void settingsActionOpensTheSettingsWithTheHeldProfile() {
        HubApp a;
        // The extra key is one that the base profile lacks. Finding it in the settings shows that
        // the hub hands over the whole profile it holds, not a selection of keys.
        const QJsonObject profile = with(baseProfile(), {{"checkin_interval_days", 30}});
        a.startWith(profile);
        QToolButton *action = a.hub()->settingsAction();
        QCOMPARE(action->toolTip(), QStringLiteral("Bequora settings"));
        // The action is an icon button; its tool tip text is also the name by which findButton()
        // must be able to find it.
        QCOMPARE(action, findButton(QStringLiteral("Bequora settings")));
        tap(action);
        QVERIFY(waitFor([&] { return a.top<BequoraSettingsScreen>(); }));
        QCOMPARE(a.top<BequoraSettingsScreen>()->title(), QStringLiteral("Bequora settings"));
        QCOMPARE(a.top<BequoraSettingsScreen>()->profile(), profile);
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor([&] { return a.profileLoads() == 2; }));
    }

    // ---- closing the hub while a request runs

    void closingTheHubDropsLateResults_data() {
        // Each row stops the hub at a different request: the check-in at opening, the profile load
        // that follows it, or the later check-in from the button.
        QTest::addColumn<QString>("during");
        QTest::newRow("the check-in") << "checkin";
        QTest::newRow("the profile load") << "profile";
        QTest::newRow("I'm still here") << "still";
    }
    void closingTheHubDropsLateResults() {
        QFETCH(QString, during);
        HubApp a;
        const ClientCalls calls(bequoraApiProvider);
        const QJsonObject notice{{"notice", "Late notice"}};
        // Exactly one reply is held in each row, and it is the last one the hub asks for before it
        // is closed. Where a check-in is held it carries a notice, which would show up in a snack
        // bar if the late reply were still acted on.
        if (during == "checkin") {
            a.fake.replyJson("POST", kCheckin, 200, notice, {.held = true});
        } else if (during == "profile") {
            a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        } else {
            a.fake.replyJson("POST", kCheckin, 200, QJsonObject{});
            a.fake.replyJson("POST", kCheckin, 200, notice, {.held = true});
        }
        a.fake.replyJson("GET", kProfile, 200, baseProfile(), {.held = during == "profile"});
        a.start();
        if (during == "still") {
            QVERIFY(waitFor([&] { return a.loaded(); }));
            tap(findButton(QStringLiteral("I'm still here")));
        }
        // Counts the requests up to and including the held one: check-in, profile and second
        // check-in make three; check-in and profile make two; the check-in at opening is one.
        const int expectedRequests = during == "still" ? 3 : during == "profile" ? 2 : 1;
        // The request must have reached the service before the hub is closed. Otherwise there
        // would be no late reply to test.
        QVERIFY(a.fake.waitForRequests(expectedRequests));
        QVERIFY(a.snackBars().isEmpty());

        // The signed-in view goes away (as on sign-out) while the reply is on its way.
        QPointer<BequoraHubScreen> hub = a.hub();
        QVERIFY(hub);
        a.closeScreens();
        // The QPointer turns null when the hub is destroyed. Waiting for that makes sure the reply
        // is released to a hub that no longer exists, not to one that is merely hidden.
        QVERIFY(waitFor([&] { return !hub; }));
        QVERIFY(calls.running());                        // the call whose reply is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // a late reply comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        QVERIFY(a.snackBars().isEmpty());                // nothing shown for the late reply
        // A check-in that succeeds is normally followed by a profile load. For the two check-in
        // rows an unchanged count therefore shows that the chain ended with the hub.
        QCOMPARE(a.fake.count(), expectedRequests);      // and nothing started after it
    }
};

// Supplies main() and runs the slots of TestHub. The class is declared in a .cpp file, so the code
// that moc generates for it has to be included at the end, after the declaration.
QTEST_MAIN(TestHub)
#include "tst_hub.moc"
