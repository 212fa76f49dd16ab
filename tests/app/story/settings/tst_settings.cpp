// The product settings against the fake service: what each control shows of the
// profile it was given (stored values the pickers do not offer are shown as stored,
// as the hint), the one-key PUT each control sends and the reply becoming what is
// shown, a failed change leaving the control as it was, one change at a time, the
// pause switch by status, the history screen, and results after a close.

#include "core/product_config.h"
#include "fake_service.h"
#include "kit/widgets.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/settings_screen.h"
#include "support/client_calls.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using testsupport::ClientCalls;

namespace {

// Tests build a SettingsApp, script the fake service's replies, open the screen with a profile
// passed in as JSON, and work its controls as a person would. They then look at two sides: the
// request the service received, and what the controls show once the reply has been handled.
// Replies are scripted before the action that needs them, and held ones are let go when the test
// says so. The tables name a control by its text, which SettingsApp turns into the widget. Both
// requests and redraws come later from the event loop, so nearly each step waits for a visible
// condition.
const QString kProfile = QStringLiteral("/v1/bequora/profile");
const QString kAudit = QStringLiteral("/v1/bequora/audit");

// The starting point for the tests: the four numbers are values the pickers offer, the three
// switches are off, and the status leaves the pause switch off but usable. A tap on a switch
// therefore asks for true.
QJsonObject baseProfile() {
    return QJsonObject{{"status", "active"},
                       {"checkin_interval_days", 60},
                       {"checkin_grace_days", 30},
                       {"dispute_window_days", 14},
                       {"steward_threshold", 2},
                       {"ask_enabled", false},
                       {"journal_feeds_bequora", false},
                       {"stewards_see_schedule", false},
                       {"pronouns", "she/her"}};
}

// Works on its own copy of the profile, so the caller's object stays as it was. Changes replace
// existing keys, and removal comes last, so a key named in both places ends up missing.
QJsonObject with(QJsonObject profile, const QJsonObject &changes, const QStringList &removed = {}) {
    for (auto it = changes.begin(); it != changes.end(); ++it) profile.insert(it.key(), it.value());
    for (const QString &key : removed) profile.remove(key);
    return profile;
}

// What a drop-down shows: the selected item's text, or its hint when none is selected.
QString shown(const QComboBox *box) {
    // The prefix keeps the two cases apart: "45 days" as a selected item and "45 days" as a mere
    // hint would otherwise read the same. With nothing selected and no hint the result is "hint:".
    return box->currentIndex() >= 0 ? box->currentText() : QStringLiteral("hint:") + box->placeholderText();
}

// The person choosing the item `text` (as a tap in the open list does).
void choose(QComboBox *box, const QString &text) {
    const int index = box->findText(text);
    // A failed QVERIFY2 marks the test as failed but returns only from this helper. An unknown
    // text therefore never reaches setCurrentIndex(), where -1 would clear the selection.
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    // setCurrentIndex() reports a changed index but not activated, which Qt keeps for choices made
    // by the user. It is sent by hand, after the index has changed, in the order a real choice
    // has.
    emit box->activated(index);
}

// Adds to the shared fixture the settings screen and ways to reach its controls. The fake service
// and the app come from the base class and live as long as this object, so each test makes a new
// one.
class SettingsApp : public testsupport::ScreenFixture {
public:
    explicit SettingsApp(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.windowSize = QSize(600, 1400), .fallback = fallback}) {
        if (fallback == standin::FakeService::Fallback::StandIn)
            signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        else signIn();
    }

    // The profile is handed to the screen, which does not fetch it, so a test fully decides what
    // is shown at first.
    void start(const QJsonObject &profile) { screen = open(new BequoraSettingsScreen(profile)); }

    // The texts must match the tables exactly. An unknown one gives null, and the callers use the
    // result without checking it.
    QComboBox *picker(const QString &control) const {
        if (control == "Check in every") return screen->intervalBox();
        if (control == "Grace period") return screen->graceBox();
        if (control == "Waiting period") return screen->waitingBox();
        if (control == "Stewards needed to agree") return screen->thresholdBox();
        return nullptr;
    }
    QCheckBox *switchOf(const QString &control) const {
        if (control == "Let family ask questions") return screen->askSwitch();
        if (control == "Journal entries feed my bequora by default") return screen->journalSwitch();
        if (control == "Stewards can see who messages are for") return screen->scheduleSwitch();
        if (control == "Pause my bequora") return screen->pauseSwitch();
        return nullptr;
    }
    // These are the nine controls that are disabled while a change runs. The pronouns field and
    // the history button are left out because they stay usable. Save has no getter here and is
    // found by its text.
    QList<QWidget *> changeControls() const {
        return {screen->intervalBox(),    screen->graceBox(),    screen->waitingBox(),
                screen->thresholdBox(),   screen->askSwitch(),   screen->journalSwitch(),
                screen->scheduleSwitch(), screen->pauseSwitch(), findButton(QStringLiteral("Save"))};
    }
    QJsonValue lastBody() const { return fake.lastRequest().json(); }

    // Turns null when the screen is deleted, so a test can see that a closed screen is really
    // gone.
    QPointer<BequoraSettingsScreen> screen;
};

} // namespace

// Tests share only the product and the theme, which are set once for the whole run. Profile,
// service and screen are new in each test and for each table row.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The product is set before the seed colour is read and before any screen is built, so
        // both find it in place.
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- what the controls show

    void pickersShowTheStoredValue_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored"); // undefined: the key is missing
        QTest::addColumn<QString>("expected");
        QTest::newRow("interval missing: the first option") << "Check in every"
                                                            << "checkin_interval_days" << QJsonValue() << "30 days";
        QTest::newRow("interval offered") << "Check in every"
                                          << "checkin_interval_days" << QJsonValue(180) << "180 days";
        // 45 is not among the items, so the box has no selected index and puts the stored number
        // in its hint. The helper then returns "hint:45 days", and the user still sees the real
        // value.
        QTest::newRow("grace of 45 days: its hint") << "Grace period"
                                                    << "checkin_grace_days" << QJsonValue(45) << "hint:45 days";
        QTest::newRow("waiting period of 3 days: its hint") << "Waiting period"
                                                            << "dispute_window_days" << QJsonValue(3) << "hint:3 days";
        QTest::newRow("waiting period missing") << "Waiting period"
                                                << "dispute_window_days" << QJsonValue() << "7 days";
        QTest::newRow("threshold offered") << "Stewards needed to agree"
                                           << "steward_threshold" << QJsonValue(4) << "4";
        // The threshold is a plain number without a unit, so its hint is "1" and not "1 days". It
        // is not raised to the smallest value on offer.
        QTest::newRow("threshold 1: shown as stored") << "Stewards needed to agree"
                                                      << "steward_threshold" << QJsonValue(1) << "hint:1";
        QTest::newRow("threshold 7: shown as stored") << "Stewards needed to agree"
                                                      << "steward_threshold" << QJsonValue(7) << "hint:7";
        QTest::newRow("threshold missing: nothing selected") << "Stewards needed to agree"
                                                             << "steward_threshold" << QJsonValue() << "hint:";
    }
    void pickersShowTheStoredValue() {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QString, expected);
        SettingsApp a;
        // Made before the screen opens, so that it also sees calls started by the opening itself.
        const ClientCalls calls(bequoraApiProvider);
        QJsonObject profile = baseProfile();
        if (stored.isUndefined()) profile.remove(key);
        else profile.insert(key, stored);
        a.start(profile);
        QCOMPARE(shown(a.picker(control)), expected);
        // Counting requests at once could pass while one was still on its way. Waiting until the
        // client has no call left makes the zero below mean something.
        QVERIFY(waitFor([&] { return calls.ended(); })); // a change would have been answered
        QCOMPARE(a.fake.count(), 0);                     // showing sends nothing
    }

    void switchesAreOnOnlyForExactlyTrue_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("missing") << QJsonValue() << false;
        // Only a JSON boolean counts. Neither the text "true" nor the number 1 is converted, so an
        // odd stored value leaves the switch off.
        QTest::newRow("the text true") << QJsonValue("true") << false;
        QTest::newRow("one") << QJsonValue(1) << false;
    }
    void switchesAreOnOnlyForExactlyTrue() {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, on);
        SettingsApp a;
        QJsonObject profile = baseProfile();
        // The three switches follow the same rule, so one row sets their three keys together and
        // checks them in one go.
        for (const char *key : {"ask_enabled", "journal_feeds_bequora", "stewards_see_schedule"}) {
            if (stored.isUndefined()) profile.remove(key);
            else profile.insert(key, stored);
        }
        a.start(profile);
        QCOMPARE(a.screen->askSwitch()->isChecked(), on);
        QCOMPARE(a.screen->journalSwitch()->isChecked(), on);
        QCOMPARE(a.screen->scheduleSwitch()->isChecked(), on);
    }

    void pauseSwitchFollowsTheStatus_data() {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("enabled");
        // Two separate questions are asked of the status. The switch is on only for "paused",
        // while it can be used for "paused", "active" and "checkin_overdue".
        QTest::newRow("paused") << QJsonValue("paused") << true << true;
        QTest::newRow("active") << QJsonValue("active") << false << true;
        QTest::newRow("checkin_overdue") << QJsonValue("checkin_overdue") << false << true;
        // Here the switch is off and also disabled, so a pause can be neither seen nor asked for
        // in this state.
        QTest::newRow("released") << QJsonValue("released") << false << false;
        QTest::newRow("verification") << QJsonValue("verification") << false << false;
        QTest::newRow("missing") << QJsonValue() << false << false;
    }
    void pauseSwitchFollowsTheStatus() {
        QFETCH(QJsonValue, status);
        QFETCH(bool, on);
        QFETCH(bool, enabled);
        SettingsApp a;
        QJsonObject profile = baseProfile();
        if (status.isUndefined()) profile.remove("status");
        else profile.insert("status", status);
        a.start(profile);
        QCOMPARE(a.screen->pauseSwitch()->isChecked(), on);
        QCOMPARE(a.screen->pauseSwitch()->isEnabled(), enabled);
    }

    // ---- changes

    void eachControlSendsExactlyItsOneKey_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("choice"); // an item of a drop-down; empty for a switch
        QTest::addColumn<QJsonObject>("body");
        // The chosen values differ from the base profile (90 against 60, 14 against 30, 60 against
        // 14, 5 against 2), so the box cannot pass by showing what it had before. The text says
        // "90 days", but the number 90 is sent.
        QTest::newRow("interval") << "Check in every"
                                  << "90 days" << QJsonObject{{"checkin_interval_days", 90}};
        QTest::newRow("grace") << "Grace period"
                               << "14 days" << QJsonObject{{"checkin_grace_days", 14}};
        QTest::newRow("waiting period") << "Waiting period"
                                        << "60 days" << QJsonObject{{"dispute_window_days", 60}};
        QTest::newRow("threshold") << "Stewards needed to agree"
                                   << "5" << QJsonObject{{"steward_threshold", 5}};
        QTest::newRow("ask") << "Let family ask questions" << QString() << QJsonObject{{"ask_enabled", true}};
        QTest::newRow("journal") << "Journal entries feed my bequora by default" << QString()
                                 << QJsonObject{{"journal_feeds_bequora", true}};
        QTest::newRow("schedule") << "Stewards can see who messages are for" << QString()
                                  << QJsonObject{{"stewards_see_schedule", true}};
        // The pause is the odd one out: it is sent as "paused", while the profile reports it under
        // "status".
        QTest::newRow("pause") << "Pause my bequora" << QString() << QJsonObject{{"paused", true}};
    }
    void eachControlSendsExactlyItsOneKey() {
        QFETCH(QString, control);
        QFETCH(QString, choice);
        QFETCH(QJsonObject, body);
        SettingsApp a;
        // The reply is the whole profile after the change, and becomes what is shown.
        QJsonObject after = with(baseProfile(), body);
        // Merging the sent body would give a profile with a "paused" key and status still
        // "active", and the switch would stay off. The reply needs the status instead.
        if (body.contains("paused")) after = with(baseProfile(), {{"status", "paused"}});
        a.fake.replyJson("PUT", kProfile, 200, after);
        a.start(baseProfile());

        if (choice.isEmpty()) tap(a.switchOf(control));
        else choose(a.picker(control), choice);
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().method, QByteArray("PUT"));
        // The whole body is compared, so an extra key sent along with the change would fail the
        // test.
        QCOMPARE(a.lastBody(), QJsonValue(body));

        // Both parts are waited for: the stored profile and the control can change at different
        // moments, and the profile must equal the reply in full.
        QVERIFY(waitFor([&] {
            return a.screen->profile() == after &&
                   (choice.isEmpty() ? a.switchOf(control)->isChecked() : shown(a.picker(control)) == choice);
        }));
        // Redrawing the controls from the reply also sets their values. The count shows that this
        // is not mistaken for a new change and sent back.
        QCOMPARE(a.fake.count(), 1);
    }

    void choosingThresholdThreeSendsThreeWhateverWasStored_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("1") << QJsonValue(1);
        QTest::newRow("7") << QJsonValue(7);
        QTest::newRow("missing") << QJsonValue();
    }
    // With 1 or 7 stored no item is selected, so the choice starts from an empty box. The number
    // sent must come from the chosen item, not from the stored value or the position in the list.
    void choosingThresholdThreeSendsThreeWhateverWasStored() {
        QFETCH(QJsonValue, stored);
        SettingsApp a;
        a.fake.replyJson("PUT", kProfile, 200, with(baseProfile(), {{"steward_threshold", 3}}));
        QJsonObject profile = baseProfile();
        if (stored.isUndefined()) profile.remove("steward_threshold");
        else profile.insert("steward_threshold", stored);
        a.start(profile);
        choose(a.screen->thresholdBox(), QStringLiteral("3"));
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.lastBody(), QJsonValue(QJsonObject{{"steward_threshold", 3}}));
        // The reply becomes what is shown (once the screen is redrawn).
        QVERIFY(waitFor([&] { return shown(a.screen->thresholdBox()) == QStringLiteral("3"); }));
    }

    void pronounsAreSentTrimmed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("trimmed") << "  they/them "
                                 << "they/them";
        // Spaces alone become an empty text, which is still sent, so pronouns can be cleared.
        QTest::newRow("only spaces") << "   "
                                     << "";
    }
    void pronounsAreSentTrimmed() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        SettingsApp a;
        a.fake.replyJson("PUT", kProfile, 200, with(baseProfile(), {{"pronouns", sent}}));
        a.start(baseProfile());
        QCOMPARE(a.screen->pronounsField()->text(), QStringLiteral("she/her"));
        typeInto(findField(QStringLiteral("My pronouns (optional)")), typed);
        // Typing sends nothing by itself; the request counted next comes from pressing Save.
        tap(findButton(QStringLiteral("Save")));
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.lastBody(), QJsonValue(QJsonObject{{"pronouns", sent}}));
        // Only after the reply has been handled could the field have been refilled, so looking at
        // it earlier would prove nothing.
        QVERIFY(waitFor([&] { return !a.screen->isBusy(); }));
        // The field keeps what was typed; the reply does not refill it.
        QCOMPARE(a.screen->pronounsField()->text(), typed);
    }

    void turningThePauseOffSendsPausedFalse() {
        SettingsApp a;
        // The reply has the status "active", and it is this that turns the switch off, not the
        // tap.
        a.fake.replyJson("PUT", kProfile, 200, baseProfile());
        a.start(with(baseProfile(), {{"status", "paused"}}));
        QVERIFY(a.screen->pauseSwitch()->isChecked());
        tap(a.screen->pauseSwitch());
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.lastBody(), QJsonValue(QJsonObject{{"paused", false}}));
        // The switch is disabled while the change runs, so being enabled again shows that the
        // change has finished.
        QVERIFY(waitFor([&] { return !a.screen->pauseSwitch()->isChecked() && a.screen->pauseSwitch()->isEnabled(); }));
    }

    void failedChangeLeavesTheControlsAsTheyWere() {
        SettingsApp a;
        // The detail text of the error reply is what the user gets to read in the snack bar.
        a.fake.replyDetail("PUT", kProfile, 409, QStringLiteral("Not now."));
        a.start(baseProfile());
        tap(a.screen->askSwitch());
        QVERIFY(a.fake.waitForRequests(1));
        // The lists are compared as a whole, so a second message for the same failure would be
        // noticed.
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("Not now.")}; }));
        // The switch must be enabled again before its value is read. Otherwise the check could run
        // while the change is still out and say nothing about the failure.
        QVERIFY(waitFor([&] { return a.screen->askSwitch()->isEnabled(); }));
        QVERIFY(!a.screen->askSwitch()->isChecked());

        choose(a.screen->graceBox(), QStringLiteral("90 days"));
        QVERIFY(a.fake.waitForRequests(2));
        QVERIFY(waitFor([&] { return a.screen->graceBox()->isEnabled(); }));
        // Choosing had already moved the box to "90 days", so the failure has to move it back to
        // the 30 days of the profile.
        QCOMPARE(shown(a.screen->graceBox()), QStringLiteral("30 days"));
        QCOMPARE(a.screen->profile(), baseProfile());
    }

    void oneChangeAtATime() {
        SettingsApp a;
        // The first change's reply waits until the test has looked at the screen while it
        // is out; the second one's comes at once.
        a.fake.replyJson("PUT", kProfile, 200, with(baseProfile(), {{"ask_enabled", true}}), {.held = true});
        a.fake.replyJson("PUT", kProfile, 200, with(baseProfile(), {{"ask_enabled", true}}));
        a.start(baseProfile());
        tap(a.screen->askSwitch());
        QVERIFY(a.fake.waitForRequests(1));
        QVERIFY(waitFor([&] { return !a.screen->askSwitch()->isEnabled(); }));
        // The name of the control is given as the message, so a failure tells which of the nine
        // was still enabled.
        for (QWidget *control : a.changeControls()) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        // While busy the switch shows the service's value, not the tap.
        QVERIFY(!a.screen->askSwitch()->isChecked());
        QVERIFY(a.screen->pronounsField()->lineEdit()->isEnabled());
        // Looking at the history changes nothing in the profile, so it need not wait for the
        // change.
        QVERIFY(findButton(QStringLiteral("Full history"))->isEnabled());
        // A change asked for meanwhile (no control offers one) waits its turn.
        QCoro::Task<bool> second = a.screen->update(QJsonObject{{"ask_enabled", false}});
        // A QCoro task starts running when it is called, not when it is awaited. The second update
        // has therefore begun, and the count of 1 shows that it waits before sending.
        QCOMPARE(a.fake.count(), 1);
        // The result is the number of replies let go. One means that the first change was really
        // still open up to this point.
        QCOMPARE(a.fake.releaseHeld(), 1);
        // Runs the event loop until the second change has finished. It can only do so after the
        // first reply, so waiting for it before the release would get nowhere.
        QVERIFY(testsupport::runTask(std::move(second)));
        QCOMPARE(a.fake.count(), 2);
        // Requests are kept in order of arrival, so index 1 is the one that waited. It is sent
        // with its own value, not merged with the first.
        QCOMPARE(a.fake.requests().at(1).json(), QJsonValue(QJsonObject{{"ask_enabled", false}}));
        // The controls come back only when no change is left, and one that is still disabled makes
        // the wait go on.
        QVERIFY(waitFor([&] {
            for (QWidget *control : a.changeControls())
                if (!control->isEnabled()) return false;
            return true;
        }));
    }

    // ---- the history

    void historyListsEveryEntryInOrder() {
        SettingsApp a;
        // Three entries cover the text rules. Underscores turn into spaces, both of them in
        // "settings_changed_twice". A date is written out, while a missing one and an unreadable
        // one leave the second line empty, with the entry still listed.
        a.fake.replyJson("GET", kAudit, 200,
                         QJsonArray{QJsonObject{{"actor", "Ann"}, {"action", "checked_in"}, {"at", "2025-01-05"}},
                                    QJsonObject{{"actor", "Ben"}, {"action", "settings_changed_twice"}},
                                    QJsonObject{{"actor", "Ann"}, {"action", "paused"}, {"at", "not a date"}}});
        a.start(baseProfile());
        tap(findButton(QStringLiteral("Full history")));
        // top() gives null while another screen is in front, so it is checked before list() is
        // asked for. The list exists only once the reply has arrived.
        QVERIFY(waitFor([&] { return a.top<AuditScreen>() && a.top<AuditScreen>()->list(); }));
        QCOMPARE(a.top<AuditScreen>()->title(), QStringLiteral("History"));
        // A function rather than a fixed list, because the comparison below repeats it until the
        // rows have appeared. Title and second line are joined so that one comparison covers order
        // and both texts.
        const auto rows = [&] {
            QStringList out;
            for (ListTile *tile : shownWidgets<ListTile>(a.top<AuditScreen>()))
                out << tile->titleLabel()->text() + QStringLiteral(" | ") + tile->subtitleLabel()->text();
            return out;
        };
        // The rows show from the event loop once the list is made.
        QTRY_COMPARE_WITH_TIMEOUT(rows(),
                                  (QStringList{QStringLiteral("Ann \u2014 checked in | Jan 5, 2025"),
                                               QStringLiteral("Ben \u2014 settings changed twice | "),
                                               QStringLiteral("Ann \u2014 paused | ")}),
                                  testsupport::kPatienceMs);
        QCOMPARE(a.fake.count("GET", kAudit), 1);

        // Reopening asks again.
        tap(findButton(QStringLiteral("Back")));
        // The settings screen must be in front again before its button is looked for.
        QVERIFY(waitFor([&] { return a.top<BequoraSettingsScreen>(); }));
        tap(findButton(QStringLiteral("Full history")));
        QVERIFY(a.fake.waitForRequests(2));
        // Waiting for two requests counts those of any kind; this makes sure that both were for
        // the history, so the first answer was not kept and reused.
        QCOMPARE(a.fake.count("GET", kAudit), 2);
    }

    void historyFailureShowsItsTextWithoutRetry() {
        SettingsApp a;
        a.fake.replyDetail("GET", kAudit, 500, QStringLiteral("History is resting."));
        a.start(baseProfile());
        tap(findButton(QStringLiteral("Full history")));
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("History is resting.")); }));
        QVERIFY(!findButton(QStringLiteral("Try again")));
        // A failed history is reported on its own page, unlike a failed change, which uses the
        // snack bar.
        QVERIFY(a.snackBars().isEmpty());
    }

    // ---- against the stand-in service, as on the local run

    void worksAgainstTheStandIn() {
        SettingsApp a(standin::FakeService::Fallback::StandIn);
        // The profile is read through the app's own client, so the screen starts from what the
        // service really holds. runTask() waits for the answer before the screen is made.
        const QJsonObject profile = testsupport::runTask(a.app->scope->read(bequoraApiProvider)->profile());
        a.start(profile);
        QCOMPARE(shown(a.screen->graceBox()), QStringLiteral("14 days"));
        choose(a.screen->graceBox(), QStringLiteral("60 days"));
        // The profile changes only with the service's reply, so this shows that the service took
        // the value, not just that the box was moved.
        QVERIFY(waitFor([&] { return a.screen->profile().value("checkin_grace_days") == QJsonValue(60); }));
        // The controls take taps again once the change has settled, however long that takes.
        QVERIFY(waitFor([&] { return a.screen->pauseSwitch()->isEnabled(); }));
        // A tap on a disabled switch does nothing, which is why the wait above has to come first.
        tap(a.screen->pauseSwitch());
        QVERIFY(waitFor([&] { return a.screen->pauseSwitch()->isChecked(); }));
        QVERIFY(a.snackBars().isEmpty());

        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Full history"))->isEnabled(); }));
        tap(findButton(QStringLiteral("Full history")));
        QVERIFY(waitFor([&] { return a.top<AuditScreen>() && a.top<AuditScreen>()->list(); }));
        // The two changes made above are what the service has logged: the pause as "paused", the
        // new grace period as "settings changed". The rows appear after the list is made, so the
        // first is waited for.
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Ada \u2014 paused")); }));
        QVERIFY(findButton(QStringLiteral("Ada \u2014 settings changed")));
    }

    // ---- closing while a request runs

    void closingDropsTheLateResult_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("a change") << "change";
        QTest::newRow("the history") << "history";
    }
    void closingDropsTheLateResult() {
        QFETCH(QString, during);
        SettingsApp a;
        // Watches the client rather than the screen, because the call has to be followed after the
        // screen has gone.
        const ClientCalls calls(bequoraApiProvider);
        // Both replies are prepared, but a row asks for only one of them. That is why a single
        // held reply is released further down.
        a.fake.replyDetail("PUT", kProfile, 409, QStringLiteral("Late failure"), {.held = true});
        a.fake.replyDetail("GET", kAudit, 500, QStringLiteral("Late failure"), {.held = true});
        a.start(baseProfile());
        // Points at whichever screen started the request: the settings for a change, the history
        // otherwise. It turns null once that screen is deleted.
        QPointer<QWidget> screen = a.screen.data();
        if (during == "change") {
            tap(a.screen->askSwitch());
        } else {
            tap(findButton(QStringLiteral("Full history")));
            QVERIFY(waitFor([&] { return a.top<AuditScreen>(); }));
            screen = a.top<AuditScreen>();
        }
        // The order from here on matters. The request must be out before closing and the screen
        // gone before the reply is released, or the reply would not be a late one.
        QVERIFY(a.fake.waitForRequests(1));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // Closing the screen does not end the call. If it did, no late reply would arrive and the
        // last check would pass without testing anything.
        QVERIFY(calls.running());                        // the call whose reply is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // a late reply comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        // Looked at only after the call has ended, when a message about the failure would already
        // have been shown.
        QVERIFY(a.snackBars().isEmpty());
    }
};

// Starts the widget application and runs the tests; the moc output is included after it because
// the test class lives in this source file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
