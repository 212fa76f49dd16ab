// The safeguards screen against the fake service: what it shows of the safeguards and
// the succession, the codes as sent (only the fields that are not empty, as typed; none
// at all when both are empty) and never logged, the rule and pace objects sent whole
// with one member changed, the alternates' order, the succession reasons, failures of
// loads and actions, and closing the screen while a request runs.

#include "core/product_config.h"
#include "fake_service.h"
#include "keys/screens/safeguards_screen.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// Request paths that the tests use in three ways: to script the fake service's replies, to count
// what was asked, and to fetch the body last sent. Opening the screen asks for the safeguards
// first and for the succession once they have arrived, so the succession request marks the last
// step of a load. A successful PUT or POST to one of the other paths is followed by a fresh load
// of both, which is how the tests tell a finished action from a refused one.
const QString kSafeguards = QStringLiteral("/v1/bequora/safeguards");
const QString kSuccession = QStringLiteral("/v1/bequora/succession");
const QString kCodes = QStringLiteral("/v1/bequora/safeguards/codes");
const QString kRules = QStringLiteral("/v1/bequora/safeguards/rules");
const QString kPace = QStringLiteral("/v1/bequora/safeguards/pace");
const QString kAlternates = QStringLiteral("/v1/bequora/succession/alternates");
const QString kStart = QStringLiteral("/v1/bequora/succession/start");
const QString kRoundTrip = testsupport::kKeysRoundTripPath; // the test's own (see roundTrip)

// Takes the base by value, so the caller's object stays as it was. A member of the second object
// replaces one of the same name or is added, and the merge goes one level deep: guards({{"pace",
// {}}}) yields an empty pace, not the default one. To change one nested member, nest the calls, as
// the rule rows do.
QJsonObject with(QJsonObject base, const QJsonObject &more) {
    for (auto it = more.begin(); it != more.end(); ++it) base.insert(it.key(), it.value());
    return base;
}

// A safeguards answer with values that can be told apart on the screen: 1 and 30 for incapacity, 2
// and 14 for death, 7 days of hold. Tests that pass no changes rely on these numbers, so a new
// default here must be carried into their expectations.
QJsonObject guards(const QJsonObject &more = {}) {
    return with(QJsonObject{{"suspended", false},
                            {"checkin_code_set", false},
                            {"duress_code_set", false},
                            {"rules", QJsonObject{{"incapacity", QJsonObject{{"evidence_min", 1}, {"window_days", 30}}},
                                                  {"death", QJsonObject{{"evidence_min", 2}, {"window_days", 14}}}}},
                            {"policy_hold_days", 7},
                            {"pace", QJsonObject{{"mode", "interval"}, {"grief_aware", true}, {"interval_days", 30}}}},
                more);
}

// The extra members carry what depends on the status: the order of an alternate, or the reason a
// steward departed.
QJsonObject steward(const QString &id, const QString &name, const QString &status, const QJsonObject &more = {}) {
    return with(QJsonObject{{"steward_id", id}, {"name", name}, {"status", status}}, more);
}

// Active A, alternate B, active C, alternate D, departed E.
QJsonObject succession() {
    // The statuses are interleaved on purpose for the tests below: the alternates B and D are not
    // neighbours, and the active C stands between them. Making C an alternate must therefore give
    // B, D, C, which differs from the order of this list.
    return QJsonObject{
        {"stewards",
         QJsonArray{steward("A", "Ann", "active"), steward("B", "Ben", "alternate", {{"alternate_order", 1}}),
                    steward("C", "Cleo", "active"), steward("D", "Dev", "alternate", {{"alternate_order", 2}}),
                    steward("E", "Eli", "departed", {{"departed_reason", "died"}})}}};
}

// One test's application: the fixture with its fake service and signed-in person, plus the screen
// under test. The usual course is startWith, then scripting the reply to an action, then the
// action itself, then confirmedAndReloaded or, where nothing should follow, roundTrip before
// counting requests.
class SafeguardsApp : public testsupport::ScreenFixture {
public:
    explicit SafeguardsApp(bool standIn = false)
        : ScreenFixture(Options{.fallback = standIn ? standin::FakeService::Fallback::StandIn
                                                    : standin::FakeService::Fallback::NotFound}) {
        if (standIn) signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
        else signIn();
    }

    // Opening starts the load, so replies for the load have to be scripted before this call.
    void start() { screen = open(static_cast<SafeguardsScreen *>(bequora_screens::safeguards())); }
    // Returns once both answers are in and the content is shown. The function has to stay void,
    // because QVERIFY leaves it with a plain return when the check fails.
    void startWith(const QJsonObject &safeguards, const QJsonObject &stewards = succession()) {
        // These two replies stay in force after the first load and answer later reloads too, until
        // a test scripts another reply for the same path.
        fake.replyJson("GET", kSafeguards, 200, safeguards);
        fake.replyJson("GET", kSuccession, 200, stewards);
        start();
        QVERIFY(waitUntil([this] { return loaded(); }));
    }
    // Tests the pointer first, since the screen may already be closed. Content also stays in view
    // while an action or its reload runs, so this alone does not tell that an action has ended.
    bool loaded() const { return screen && screen->loadingBody()->view() == LoadingBody::View::Content; }
    // Loaded, with no action (or the reload after it) running.
    bool idle() const { return loaded() && !screen->isBusy(); }
    // With no matching request the result is a null value, so a comparison with the expected
    // object fails in the test instead of last() being called on an empty list.
    QJsonValue lastBody(const QByteArray &method, const QString &path) const {
        const auto list = fake.requests(method, path);
        return list.isEmpty() ? QJsonValue() : list.last().json();
    }
    // Waits for the confirmation and the reload that follows a successful action.
    // The confirmation was shown and the reload ended; the events queued by then (the
    // rebuild that shows the reloaded values) have run.
    bool confirmedAndReloaded(const QString &confirmation) {
        // Fits exactly one action after startWith: the succession is asked for once on opening and
        // once by the reload, hence 2. The succession request goes out only after the safeguards
        // arrived, and a failed reload would add a second snack bar, so the exact list also proves
        // that the reload succeeded. A test with two actions has to count for itself.
        const bool done = waitUntil([&] {
            return snackBars() == QStringList{confirmation} && fake.count("GET", kSuccession) == 2 && loaded() &&
                   !screen->isBusy();
        });
        if (done) settle(20);
        return done;
    }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::keys); }
    // The requests the screen sent, the round trips left out.
    int screenRequests() const { return fake.count() - fake.count("GET", kRoundTrip); }
    // Returns null both when the steward has no menu, as for one who is not active, and when no
    // entry has exactly this text.
    QAction *menuAction(const QString &stewardId, const QString &text) const {
        QMenu *menu = screen->stewardMenu(stewardId);
        if (!menu) return nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // Picks an entry as a person would. It is void for the sake of QVERIFY2, which returns without
    // a value on failure.
    static void choose(QComboBox *box, const QString &text) {
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the signal is sent by hand. Without it the box would change and the screen's handling
        // of a person's choice would not run.
        emit box->activated(index);
    }

    // Becomes null by itself when the screen is destroyed. The tests that close the screen wait
    // for just that.
    QPointer<SafeguardsScreen> screen;
};

// Every message logged while it lives.
class LogCapture {
public:
    LogCapture() {
        s_lines.clear();
        // Qt takes a plain function as handler, so the lambda can capture nothing and has to write
        // to a static list. That list is shared, which allows one capture at a time; the
        // constructor empties it so that lines from an earlier test are not counted.
        m_previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { s_lines << text; });
    }
    // Puts the earlier handler back, so that messages logged after this scope go where they went
    // before. While the capture lives they are only collected and not passed on.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace

// Each test builds its own application object, so no screen, script or request count carries over
// from one test to the next. Functions ending in _data supply the rows; Qt Test runs the function
// of the same name once per row, with a fresh application each time.
class TestSafeguards : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The product is set first and the seed color read after it,
    // for the theme that the screens are then built with.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void showsTheSafeguardsAndStewards() {
        SafeguardsApp a;
        a.startWith(guards());
        SafeguardsScreen *s = a.screen;
        QCOMPARE(a.top<SafeguardsScreen>(), s);
        QCOMPARE(s->title(), QStringLiteral("Safeguards"));
        QVERIFY(!findLabel(QStringLiteral("Release is suspended"), s));
        QVERIFY(findLabel(QStringLiteral("Check-in codes"), s));
        // Both codes are secrets, so what is typed must not be readable on the screen.
        QCOMPARE(s->checkinField()->lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(s->duressField()->lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(s->evidenceBox("incapacity")->currentText(), QStringLiteral("1"));
        QCOMPARE(s->windowBox("incapacity")->currentText(), QStringLiteral("30"));
        QCOMPARE(s->evidenceBox("death")->currentText(), QStringLiteral("2"));
        QCOMPARE(s->windowBox("death")->currentText(), QStringLiteral("14"));
        QVERIFY(findLabel(QStringLiteral("If I can no longer decide for myself"), s));
        QVERIFY(findLabel(QStringLiteral("After I die"), s));
        // The 7 comes from policy_hold_days; the text after the dash belongs to the label.
        QVERIFY(findLabel(QStringLiteral("7 days \u2014 stewards review them first"), s));
        QCOMPARE(s->paceBox()->currentText(), QStringLiteral("One at a time, spaced out"));
        QVERIFY(s->gentleSwitch()->isChecked());
        // One row per steward in the list's order, each with its subtitle.
        const QStringList subtitles{"Active steward", "Alternate #1", "Active steward", "Alternate #2",
                                    "Departed (died)"};
        for (const QString &text : subtitles) QVERIFY2(findLabel(text, s), qPrintable(text));
        QVERIFY(findLabel(QStringLiteral("Eli"), s));
        QCOMPARE(a.snackBars(), QStringList{});
    }

    void flagsChooseBannerAndFieldLabels_data() {
        QTest::addColumn<bool>("set");
        QTest::newRow("nothing set") << false;
        QTest::newRow("everything set") << true;
    }
    // One value drives three flags, so each row checks both directions at once: the banner with
    // its explanation is there or not there, and a code that is already stored turns its label
    // into "Change ...". The answer carries only the flags, never a code, so the label is how the
    // person learns that one is set.
    void flagsChooseBannerAndFieldLabels() {
        QFETCH(bool, set);
        SafeguardsApp a;
        a.startWith(guards({{"suspended", set}, {"checkin_code_set", set}, {"duress_code_set", set}}));
        QCOMPARE(findLabel(QStringLiteral("Release is suspended"), a.screen) != nullptr, set);
        QCOMPARE(findLabel(QStringLiteral("You have fewer stewards than your threshold. Add or confirm a "
                                          "replacement."),
                           a.screen) != nullptr,
                 set);
        QCOMPARE(a.screen->checkinField()->label(),
                 set ? QStringLiteral("Change check-in code") : QStringLiteral("Check-in code"));
        QCOMPARE(a.screen->duressField()->label(),
                 set ? QStringLiteral("Change duress code") : QStringLiteral("Duress code (optional)"));
    }

    void missingValuesShowTheirDefaults() {
        SafeguardsApp a;
        // Both objects are present but empty, which is the case a partly filled account would
        // show.
        a.startWith(guards({{"rules", QJsonObject{}}, {"pace", QJsonObject{}}}));
        QCOMPARE(a.screen->evidenceBox("death")->currentText(), QStringLiteral("0"));
        QCOMPARE(a.screen->windowBox("death")->currentText(), QStringLiteral("Default"));
        QCOMPARE(a.screen->paceBox()->currentText(), QStringLiteral("As soon as each is due"));
        // A missing grief_aware counts as on. The row "gentle off, absent before" builds on this:
        // the first tap there has to send false.
        QVERIFY(a.screen->gentleSwitch()->isChecked());
    }

    // An empty field must be left out of the body, not sent as an empty string: with "9876" as the
    // duress code alone, the body is just {"duress_code": "9876"}. The last row makes sure that
    // spaces, which may be part of a code, are not trimmed.
    void saveCodesSendsTheFilledFieldsAsTyped_data() {
        QTest::addColumn<QString>("checkin");
        QTest::addColumn<QString>("duress");
        QTest::addColumn<QJsonObject>("sent");
        QTest::newRow("only duress") << ""
                                     << "9876" << QJsonObject{{"duress_code", "9876"}};
        QTest::newRow("only check-in") << "1234"
                                       << "" << QJsonObject{{"checkin_code", "1234"}};
        QTest::newRow("both") << "1234"
                              << "9876" << QJsonObject{{"checkin_code", "1234"}, {"duress_code", "9876"}};
        QTest::newRow("spaces kept") << " 12 34 "
                                     << "" << QJsonObject{{"checkin_code", " 12 34 "}};
    }
    void saveCodesSendsTheFilledFieldsAsTyped() {
        QFETCH(QString, checkin);
        QFETCH(QString, duress);
        QFETCH(QJsonObject, sent);
        SafeguardsApp a;
        a.startWith(guards());
        a.fake.replyJson("PUT", kCodes, 200, QJsonObject{});
        typeInto(a.screen->checkinField()->lineEdit(), checkin);
        typeInto(a.screen->duressField()->lineEdit(), duress);
        tap(findButton(QStringLiteral("Save codes"), a.screen));
        QVERIFY(a.confirmedAndReloaded(QStringLiteral("Codes saved")));
        // Compares the whole object, so an extra member, such as an empty code for the field left
        // blank, fails the test.
        QCOMPARE(a.lastBody("PUT", kCodes), QJsonValue(sent));
        // After a successful save both fields are emptied, so the codes do not linger on the
        // screen. A refused save keeps them, as the next tests show.
        QCOMPARE(a.screen->checkinField()->text(), QString());
        QCOMPARE(a.screen->duressField()->text(), QString());
    }

    void saveCodesWithBothEmptySendsNothing() {
        SafeguardsApp a;
        a.startWith(guards());
        tap(findButton(QStringLiteral("Save codes"), a.screen));
        // The message comes from the screen itself, without any request.
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{SafeguardsScreen::kNothingToSave}; }));
        // The request counts are read after a round trip. Read right after the tap, they could be
        // right merely because a request had not yet gone out.
        a.roundTrip();
        QCOMPARE(a.fake.count("PUT", kCodes), 0);
        QCOMPARE(a.fake.count("GET", kSafeguards), 1);
    }

    void failedSaveKeepsTheCodesOutOfLogsAndMessages() {
        SafeguardsApp a;
        a.startWith(guards());
        a.fake.replyDetail("PUT", kCodes, 400, QStringLiteral("The duress code must differ."));
        // Installed before the first key is typed, so that messages from typing, sending and the
        // failure are all collected.
        LogCapture logs;
        // Both codes begin with "sec-", so one search finds either of them, whole or cut short
        // after the prefix.
        typeInto(a.screen->checkinField()->lineEdit(), QStringLiteral("sec-4711"));
        typeInto(a.screen->duressField()->lineEdit(), QStringLiteral("sec-0815"));
        tap(findButton(QStringLiteral("Save codes"), a.screen));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"The duress code must differ."}; }));
        a.roundTrip();
        // The fields keep what was typed; nothing is reloaded.
        QCOMPARE(a.screen->checkinField()->text(), QStringLiteral("sec-4711"));
        QCOMPARE(a.screen->duressField()->text(), QStringLiteral("sec-0815"));
        QCOMPARE(a.fake.count("GET", kSafeguards), 1);
        for (const QString &line : LogCapture::lines()) QVERIFY2(!line.contains("sec-"), qPrintable(line));
        for (const QString &text : shownTexts(a.screen)) QVERIFY2(!text.contains("sec-"), qPrintable(text));
    }

    // A choice sends all rules back, so members the screen does not show have to survive: "note"
    // within a rule and "other" beside the known kinds. "Default" sends window_days as null and
    // does not drop the member. For a kind that had no rule, the new rule holds only the chosen
    // member, {"evidence_min": 2}, with no window invented for it.
    void ruleChoicesSendTheWholeRules_data() {
        QTest::addColumn<QJsonObject>("rules");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("evidence");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QJsonObject>("sent");
        const QJsonObject incapacity{{"evidence_min", 1}, {"window_days", 30}};
        const QJsonObject death{{"evidence_min", 2}, {"window_days", 14}, {"note", "kept"}};
        const QJsonObject both{{"incapacity", incapacity}, {"death", death}, {"other", QJsonObject{{"x", 1}}}};
        QTest::newRow("death default") << both << "death" << false << "Default"
                                       << with(both, {{"death", with(death, {{"window_days", QJsonValue::Null}})}});
        QTest::newRow("incapacity 180 days") << both << "incapacity" << false << "180"
                                             << with(both, {{"incapacity", with(incapacity, {{"window_days", 180}})}});
        QTest::newRow("death evidence 3")
            << both << "death" << true << "3" << with(both, {{"death", with(death, {{"evidence_min", 3}})}});
        QTest::newRow("kind without a rule")
            << QJsonObject{{"incapacity", incapacity}} << "death" << true << "2"
            << QJsonObject{{"incapacity", incapacity}, {"death", QJsonObject{{"evidence_min", 2}}}};
    }
    void ruleChoicesSendTheWholeRules() {
        QFETCH(QJsonObject, rules);
        QFETCH(QString, kind);
        QFETCH(bool, evidence);
        QFETCH(QString, entry);
        QFETCH(QJsonObject, sent);
        SafeguardsApp a;
        a.startWith(guards({{"rules", rules}}));
        a.fake.replyJson("PUT", kRules, 200, QJsonObject{});
        // The evidence column decides which of the kind's two selectors is used. The entry is the
        // text shown, while the body must carry a number: "180" is sent as 180.
        SafeguardsApp::choose(evidence ? a.screen->evidenceBox(kind) : a.screen->windowBox(kind), entry);
        QVERIFY(a.confirmedAndReloaded(QStringLiteral("Saved")));
        QCOMPARE(a.lastBody("PUT", kRules), QJsonValue(sent));
    }

    // The mode changes alone: interval_days stays 30 even when the mode is no longer "interval",
    // and quiet_hours, which the screen does not show, is kept. The confirmation differs by
    // control, "Pace saved" for the selector and "Saved" for the switch.
    void paceChoicesSendTheWholePace_data() {
        QTest::addColumn<QJsonObject>("pace");
        QTest::addColumn<QString>("entry"); // empty: the switch is tapped
        QTest::addColumn<QJsonObject>("sent");
        QTest::addColumn<QString>("confirmation");
        const QJsonObject pace{{"mode", "interval"}, {"interval_days", 30}, {"quiet_hours", QJsonArray{22, 7}}};
        QTest::newRow("birthday") << pace << "One a year, on their birthday" << with(pace, {{"mode", "birthday"}})
                                  << "Pace saved";
        QTest::newRow("none") << pace << "As soon as each is due" << with(pace, {{"mode", "none"}}) << "Pace saved";
        QTest::newRow("gentle off, absent before") << pace << "" << with(pace, {{"grief_aware", false}}) << "Saved";
        QTest::newRow("gentle on") << with(pace, {{"grief_aware", false}}) << "" << with(pace, {{"grief_aware", true}})
                                   << "Saved";
    }
    void paceChoicesSendTheWholePace() {
        QFETCH(QJsonObject, pace);
        QFETCH(QString, entry);
        QFETCH(QJsonObject, sent);
        QFETCH(QString, confirmation);
        SafeguardsApp a;
        a.startWith(guards({{"pace", pace}}));
        a.fake.replyJson("PUT", kPace, 200, QJsonObject{});
        if (entry.isEmpty()) tap(a.screen->gentleSwitch());
        else SafeguardsApp::choose(a.screen->paceBox(), entry);
        QVERIFY(a.confirmedAndReloaded(confirmation));
        QCOMPARE(a.lastBody("PUT", kPace), QJsonValue(sent));
    }

    // Covers the time between a choice and its result, by holding back the reply to the first PUT.
    // The selector must fall back to the stored value meanwhile, so that it does not claim
    // something the service has not accepted.
    void aControlShowsItsNewValueOnlyAfterTheReload() {
        SafeguardsApp a;
        a.startWith(guards());
        a.fake.replyJson("PUT", kPace, 200, QJsonObject{}, {.held = true});
        const QJsonObject changed = guards({{"pace", QJsonObject{{"mode", "birthday"}}}});
        // Scripted while the PUT is pending: the first load is over, so this answer is seen only
        // by the reloads that follow.
        a.fake.replyJson("GET", kSafeguards, 200, changed);
        SafeguardsApp::choose(a.screen->paceBox(), QStringLiteral("One a year, on their birthday"));
        // Two requests from opening the screen, and the held PUT as the third.
        QVERIFY(a.fake.waitForRequests(3));
        // The rebuild that the choice set going shows the stored value again.
        QVERIFY(
            waitFor([&] { return a.screen->paceBox()->currentText() == QStringLiteral("One at a time, spaced out"); }));
        // A second choice while the first runs (the controls stay enabled) is not
        // dropped: it is sent once the first, with its reload, has ended.
        a.fake.replyJson("PUT", kRules, 200, QJsonObject{});
        SafeguardsApp::choose(a.screen->windowBox("death"), QStringLiteral("90"));
        // The first PUT is still held here, so the second choice has to be waiting.
        QCOMPARE(a.fake.count("PUT", kRules), 0);
        QCOMPARE(a.fake.releaseHeld(), 1); // the first ends now
        QVERIFY(a.waitUntil([&] {
            // Three succession requests: one from opening and one from the reload after each of
            // the two actions. Both confirmations are expected in the order of the choices.
            return a.requestedSnackBars() == QStringList{QStringLiteral("Pace saved"), QStringLiteral("Saved")} &&
                   a.fake.count("GET", kSuccession) == 3 && a.loaded() && !a.screen->isBusy();
        }));
        // The reloaded values are shown by the rebuild that follows the reload.
        QVERIFY(waitFor(
            [&] { return a.screen->paceBox()->currentText() == QStringLiteral("One a year, on their birthday"); }));
        QStringList puts; // in the order sent
        for (const auto &r : a.fake.requests())
            if (r.method == "PUT") puts << r.path;
        QCOMPARE(puts, (QStringList{kPace, kRules}));
    }

    // The service gets the full list of alternates, not just the new one. B has order 1 and D
    // order 2, so C goes last; sending only C would leave out the other two.
    void makeAnAlternateAddsThisStewardAfterTheAlternates() {
        SafeguardsApp a;
        a.startWith(guards());
        a.fake.replyJson("PUT", kAlternates, 200, QJsonArray{});
        QAction *action = a.menuAction("C", QStringLiteral("Make an alternate"));
        QVERIFY(action);
        action->trigger();
        QVERIFY(a.confirmedAndReloaded(QStringLiteral("Saved")));
        QCOMPARE(a.lastBody("PUT", kAlternates), QJsonValue(QJsonObject{{"steward_ids", QJsonArray{"B", "D", "C"}}}));
    }

    // The wording of an entry is not the reason sent: "They stepped down" goes out as "resigned".
    void successionEntriesSendTheirReason_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stepped down") << "They stepped down"
                                      << "resigned";
        QTest::newRow("unreachable") << "They can\u2019t be reached"
                                     << "unreachable";
        QTest::newRow("died") << "They have died"
                              << "died";
    }
    void successionEntriesSendTheirReason() {
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        SafeguardsApp a;
        a.startWith(guards());
        a.fake.replyJson("POST", kStart, 200, QJsonObject{});
        QStringList texts;
        // The full list in order, so an entry that is added, lost or moved shows up here before
        // any is triggered.
        for (QAction *action : a.screen->stewardMenu("A")->actions()) texts << action->text();
        QCOMPARE(texts, (QStringList{"Make an alternate", "They stepped down", "They can\u2019t be reached",
                                     "They have died"}));
        a.menuAction("A", entry)->trigger();
        QVERIFY(a.confirmedAndReloaded(QStringLiteral("Succession started")));
        QCOMPARE(a.lastBody("POST", kStart), QJsonValue(QJsonObject{{"steward_id", "A"}, {"reason", reason}}));
    }

    void menuOfAStewardWhoIsNotActiveOpensNothing_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("alternate") << "B";
        QTest::newRow("departed") << "E";
    }
    // The button exists for these stewards too, but has no menu behind it. Tapping it must neither
    // open an empty popup nor send anything; the two requests expected are those of the load.
    void menuOfAStewardWhoIsNotActiveOpensNothing() {
        QFETCH(QString, id);
        SafeguardsApp a;
        a.startWith(guards());
        QToolButton *button = a.screen->menuButton(id);
        QVERIFY(button);
        QVERIFY(!a.screen->stewardMenu(id));
        tap(button);
        a.roundTrip();
        QVERIFY(shownWidgets<QMenu>().isEmpty());
        QCOMPARE(a.screenRequests(), 2);
    }

    // The service's own words are shown as the message. A refused action starts no reload, so the
    // safeguards have still been asked for only once.
    void failedActionKeepsTheScreen() {
        SafeguardsApp a;
        a.startWith(guards());
        a.fake.replyDetail("PUT", kAlternates, 409, QStringLiteral("Too many alternates."));
        a.menuAction("A", QStringLiteral("Make an alternate"))->trigger();
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Too many alternates."}; }));
        a.roundTrip();
        QVERIFY(a.loaded());
        QCOMPARE(a.fake.count("GET", kSafeguards), 1);
    }

    void failedLoadOffersTryAgain_data() {
        QTest::addColumn<bool>("successionFails");
        QTest::newRow("safeguards") << false;
        QTest::newRow("succession") << true;
    }
    // The load asks for one thing after the other, and the two rows fail it at different points.
    // If the safeguards fail, the succession is not asked for and nothing is stored; if the
    // succession fails, the safeguards are already there and are kept.
    void failedLoadOffersTryAgain() {
        QFETCH(bool, successionFails);
        SafeguardsApp a;
        if (successionFails) {
            a.fake.replyJson("GET", kSafeguards, 200, guards());
            a.fake.replyDetail("GET", kSuccession, 500, QStringLiteral("Service resting"));
        } else {
            a.fake.replyDetail("GET", kSafeguards, 500, QStringLiteral("Service resting"));
        }
        a.start();
        QVERIFY(a.waitUntil([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.screen->loadingBody()->failureLabel()->text(), QStringLiteral("Service resting"));
        // An answer that came before the failure stays.
        QCOMPARE(a.screen->safeguards().has_value(), successionFails);
        QCOMPARE(a.fake.count("GET", kSuccession), successionFails ? 1 : 0);

        // These replace the failing replies, so trying again goes through both steps. The content
        // must then come up without the screen being opened anew.
        a.fake.replyJson("GET", kSafeguards, 200, guards());
        a.fake.replyJson("GET", kSuccession, 200, succession());
        tap(a.screen->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return a.loaded(); }));
        // The rebuilt list shows its rows a turn of the event loop after the content.
        QTRY_VERIFY_WITH_TIMEOUT(findLabel(QStringLiteral("Alternate #2"), a.screen), testsupport::kPatienceMs);
    }

    // The confirmation, then the reload's failure in a snack bar: the screen keeps what
    // it showed, and the code fields what was typed.
    void successFollowedByAFailedReloadKeepsTheScreen() {
        SafeguardsApp a;
        a.startWith(guards());
        // Typed before an unrelated rule is saved: only saving the codes may empty these fields.
        typeInto(a.screen->duressField()->lineEdit(), QStringLiteral("typed, not saved"));
        a.fake.replyJson("PUT", kRules, 200, QJsonObject{});
        // Takes the place of the good reply from startWith, so the PUT succeeds and the reload
        // after it fails at its first step.
        a.fake.replyDetail("GET", kSafeguards, 500, QStringLiteral("Service resting"));
        SafeguardsApp::choose(a.screen->evidenceBox("incapacity"), QStringLiteral("0"));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList({"Saved", "Service resting"}); }));
        // The second snack bar may be up before the action is finished, so its end is awaited
        // separately.
        QVERIFY(a.waitUntil([&] { return !a.screen->isBusy(); }));
        QCOMPARE(a.screen->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(findLabel(QStringLiteral("Alternate #2"), a.screen));
        QCOMPARE(a.screen->duressField()->text(), QStringLiteral("typed, not saved"));
    }

    // A wheel tick over a selector while the page scrolls past it neither changes the
    // selector nor saves anything; the page scrolls. With the focus, the selector is the
    // person's to turn.
    void wheelOverASelectorScrollsThePageAndSavesNothing_data() {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("notches");
        QTest::newRow("incapacity evidence, down") << "incapacityEvidence" << -1;
        QTest::newRow("incapacity evidence, up") << "incapacityEvidence" << 1;
        QTest::newRow("death waiting period, down") << "deathWindow" << -1;
        QTest::newRow("death waiting period, up") << "deathWindow" << 1;
        QTest::newRow("delivery pace, down") << "paceBox" << -1;
        QTest::newRow("delivery pace, up") << "paceBox" << 1;
    }
    void wheelOverASelectorScrollsThePageAndSavesNothing() {
        QFETCH(QString, selector);
        QFETCH(int, notches);
        SafeguardsApp a;
        // A small window, so that the page is longer than the view and has room to scroll.
        a.resizeWindow(QSize(480, 560));
        a.startWith(guards());
        auto *box = a.screen->findChild<QComboBox *>(selector);
        auto *scroll = qobject_cast<QScrollArea *>(a.screen->loadingBody()->content());
        QVERIFY(box && scroll);
        QVERIFY(scrollToShow(scroll, box));
        QScrollBar *bar = scroll->verticalScrollBar();
        // Taken after the scrolling that brings the selector into view, so that only the wheel can
        // account for a difference. No round trip has run yet, so the plain count can later be
        // compared with screenRequests.
        const int index = box->currentIndex();
        const int position = bar->value();
        const int requests = a.fake.count();

        wheelOver(box, notches);
        // The page moving proves that the tick arrived. Without this wait, an event that got lost
        // would look just like a selector that rightly ignored it.
        QVERIFY(a.waitUntil([&] { return bar->value() != position; }));
        a.roundTrip();
        QCOMPARE(box->currentIndex(), index);
        QCOMPARE(a.screenRequests(), requests); // nothing sent
        QCOMPARE(a.snackBars(), QStringList{}); // nor "Saved"
    }

    // Leaving with a code typed and not saved asks; the codes are secrets and are not
    // kept anywhere, so "Discard" is the only way they go.
    void leavingWithACodeTypedAsks() {
        SafeguardsApp a;
        a.startWith(guards());
        typeInto(a.screen->checkinField()->lineEdit(), QStringLiteral("4711"));
        // Escape is pressed in the field itself, where a person would be while typing, and must
        // still reach the question about leaving.
        pressKey(a.screen->checkinField()->lineEdit(), Qt::Key_Escape);
        QVERIFY(a.waitUntil([&] { return a.overlay() && hasText(QStringLiteral("Discard the codes you typed?")); }));
        tap(findButton(QStringLiteral("Keep editing"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        QCOMPARE(a.screen->checkinField()->text(), QStringLiteral("4711"));

        // Saved, the screen closes without asking.
        a.fake.replyJson("PUT", kCodes, 200, QJsonObject{});
        tap(findButton(QStringLiteral("Save codes"), a.screen));
        QVERIFY(a.confirmedAndReloaded(QStringLiteral("Codes saved")));
        // The successful save emptied the fields, so nothing is left to ask about and the screen
        // may go at once.
        a.navigator()->maybePop();
        QVERIFY(a.waitUntil([&] { return a.screen.isNull(); }));
        QCOMPARE(a.overlay(), nullptr);
    }

    void standInKeepsWhatTheScreenSets() {
        SafeguardsApp a(true);
        a.start();
        QVERIFY(a.waitUntil([&] { return a.idle(); }));
        QCOMPARE(a.screen->checkinField()->label(), QStringLiteral("Check-in code"));
        typeInto(a.screen->duressField()->lineEdit(), QStringLiteral("5555"));
        tap(findButton(QStringLiteral("Save codes"), a.screen));
        // Waits for the new label as well as for idle: the rebuild that shows reloaded values
        // comes after the reload, so idle alone could be too early. The waits below do the same.
        QVERIFY(a.waitUntil(
            [&] { return a.idle() && a.screen->duressField()->label() == QStringLiteral("Change duress code"); }));
        // Only the duress code was typed, so the check-in code must still count as not set.
        QCOMPARE(a.screen->checkinField()->label(), QStringLiteral("Check-in code"));
        // The answer tells that a code is set but must not hand the code back.
        QVERIFY(!QJsonDocument(*a.screen->safeguards()).toJson().contains("5555"));

        SafeguardsApp::choose(a.screen->windowBox("death"), QStringLiteral("60"));
        QVERIFY(a.waitUntil([&] { return a.idle() && a.screen->windowBox("death")->currentText() == "60"; }));
        tap(a.screen->gentleSwitch());
        QVERIFY(a.waitUntil([&] { return a.idle() && !a.screen->gentleSwitch()->isChecked(); }));
        QCOMPARE(a.requestedSnackBars(), (QStringList{"Codes saved", "Saved", "Saved"}));
    }

    // Follows the number of active stewards with a threshold of two. Ann, Ben and Cleo start
    // active; Cleo becomes the alternate, leaving two. Ann's death brings Cleo back, so Ben and
    // Cleo make two and release goes on. When Ben steps down there is no alternate left, one
    // active steward remains, and release is suspended.
    void standInReplacesADepartedStewardByTheFirstAlternate() {
        SafeguardsApp a(true);
        QStringList ids;
        for (const char *name : {"Ann", "Ben", "Cleo"}) {
            JsonMap body{{"name", QString::fromLatin1(name)}};
            // The stewards are added through the client before the screen opens, because the
            // service gives out the ids by which the menus are then found.
            ids << testsupport::runTask(readClient(bequoraApiProvider)->addSteward(body)).value("id").toString();
        }
        a.start();
        // Cleo's menu exists only once her row is built and she is active, so this waits for the
        // list and not just for the load.
        QVERIFY(a.waitUntil([&] { return a.idle() && a.screen->stewardMenu(ids.at(2)); }));
        a.menuAction(ids.at(2), QStringLiteral("Make an alternate"))->trigger();
        QVERIFY(a.waitUntil([&] { return a.idle() && findLabel(QStringLiteral("Alternate #1"), a.screen); }));
        QVERIFY(!a.screen->stewardMenu(ids.at(2)));
        a.menuAction(ids.at(0), QStringLiteral("They have died"))->trigger();
        QVERIFY(a.waitUntil([&] { return a.idle() && findLabel(QStringLiteral("Departed (died)"), a.screen); }));
        QVERIFY(!findLabel(QStringLiteral("Alternate #1"), a.screen)); // Cleo stepped in
        QVERIFY(a.screen->stewardMenu(ids.at(2)));
        QVERIFY(!findLabel(QStringLiteral("Release is suspended"), a.screen)); // two active, threshold two
        a.menuAction(ids.at(1), QStringLiteral("They stepped down"))->trigger();
        QVERIFY(a.waitUntil([&] { return a.idle() && findLabel(QStringLiteral("Release is suspended"), a.screen); }));
        QCOMPARE(a.requestedSnackBars(), (QStringList{"Saved", "Succession started", "Succession started"}));
    }

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<bool>("duringAction");
        QTest::newRow("the load") << false;
        QTest::newRow("an action") << true;
    }
    // The reply arrives after the screen is destroyed, and must neither show a message nor go on
    // with the work. In the load that means the succession is not asked for; in the action, that
    // no reload follows.
    void closingMidRequestShowsNothing() {
        QFETCH(bool, duringAction);
        SafeguardsApp a;
        if (duringAction) {
            a.startWith(guards());
            a.fake.replyDetail("PUT", kCodes, 500, QStringLiteral("Late failure"), {.held = true});
            typeInto(a.screen->checkinField()->lineEdit(), QStringLiteral("1234"));
            tap(findButton(QStringLiteral("Save codes"), a.screen));
        } else {
            a.fake.replyJson("GET", kSafeguards, 200, guards(), {.held = true});
            a.fake.replyJson("GET", kSuccession, 200, succession());
            a.start();
        }
        // Waits until the held request has reached the service: two from the load and the PUT, or
        // just the first GET. Closing earlier could end the screen before there was anything to
        // answer.
        QVERIFY(a.fake.waitForRequests(duringAction ? 3 : 1));
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return a.screen.isNull(); }));
        // The result of 1 confirms that the reply was in fact still pending when the screen went.
        QCOMPARE(a.fake.releaseHeld(), 1); // a late reply comes once the screen is gone
        a.roundTrip();
        QCOMPARE(a.snackBars(), QStringList{});
        QCOMPARE(a.fake.count("GET", kSuccession), duringAction ? 1 : 0);
    }
};

// The test class has Q_OBJECT and lives in a .cpp file, so the generated moc code is included
// below, after the class it needs to see.
QTEST_MAIN(TestSafeguards)
#include "tst_safeguards.moc"
