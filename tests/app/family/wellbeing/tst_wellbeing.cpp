// Wellbeing and caring: a channel's label and verdict (0.45 is "As usual", 0.449
// "Different"), the report's states, answering an offer (accepting opens the simple home
// after the reload; declining only reloads; a failure opens nothing), the check and its
// busy state, the settings and the reload after them; the people one cares for, each
// with exactly the actions their roles and flags allow, the summary and care-wishes
// dialogs, a memory of them, "Who is this?", and the screens closed mid-request.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/family_tree.h"
#include "family/screens/look_back_screens.h"
#include "family/screens/memory_screens.h"
#include "family/screens/wellbeing_screens.h"
#include "kit/loading_body.h"
#include "support/screen_fixture.h"
#include "support/text_dialog.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace testsupport::ui;

namespace {

// `loads()` counts the GETs on this path, and the tests use that number to tell whether an action
// reloaded the report.
const QString kCognitive = QStringLiteral("/v1/bequora/memory/cognitive");
const QString kRun = QStringLiteral("/v1/bequora/memory/cognitive/run");
// The ids in these paths belong to the sample data: cp-1 is the offer in `kOffer`, and u-5 below
// is the person built by `cared()`. Changing one without the other leaves a request without its
// scripted reply.
const QString kPrompt = QStringLiteral("/v1/bequora/memory/cognitive/prompts/cp-1");
const QString kCaring = QStringLiteral("/v1/bequora/memory/caring-for");
const QString kWishes = QStringLiteral("/v1/bequora/memory/care-wishes/u-5");
const QString kSummary = QStringLiteral("/v1/bequora/memory/caregiver/u-5");
const QString kMemories = QStringLiteral("/v1/bequora/memory/u-5/family-memories");

using platform::http::JsonBody;

// The report as the service lists it: `current` (an ordered body, or a Qt object in its
// own order) goes out in its order.
JsonBody report(const JsonBody &current, const QJsonArray &prompts = {}) {
    // The body type matters for `current`: a QJsonObject sorts its keys, which would lose the
    // order of the channels that reportStates checks. Without `prompts` the report carries no
    // offer.
    return JsonBody{{"current", current}, {"prompts", prompts}, {"disclaimer", "Not a diagnosis."}};
}

// The one offer used here. Its text is what the tests look for on the screen, and its id ends up
// in the path of the answer.
const QJsonArray kOffer{QJsonObject{{"id", "cp-1"}, {"text", "Would bigger buttons help?"}}};

// A person with everything off unless asked for. The three flags are plain bools in a fixed order,
// look-back, wellbeing, attested, so `cared({}, false, true)` shares the wellbeing summary and
// nothing else.
QJsonObject cared(const QJsonArray &roles, bool reminiscence = false, bool wellbeing = false, bool attested = false) {
    return QJsonObject{{"user_id", "u-5"},
                       {"name", "Mum"},
                       {"roles", roles},
                       {"reminiscence_active", reminiscence},
                       {"wellbeing_shared", wellbeing},
                       {"incapacity_attested", attested}};
}

// A signed-in fixture with one helper for each of the two screens. A helper scripts the list or
// report, opens the screen and waits for it, so replies to later actions can be set before or
// after calling it, while a test of the first load itself opens the screen directly.
class CareApp : public testsupport::ScreenFixture {
public:
    CareApp() : ScreenFixture(Options{.windowSize = QSize(600, 1200)}) { signIn(); }

    // Returns with the report loaded and drawn. The reply goes out through `orderedJsonReply` so
    // that the key order of the body survives. A reply scripted afterwards serves the next load,
    // which is how tests tell a reloaded report from the first.
    WellbeingScreen *wellbeing(const JsonBody &r) {
        fake.reply("GET", kCognitive, standin::orderedJsonReply(200, r));
        auto *s = open(new WellbeingScreen);
        // The lambda gives QVERIFY a void function to return from, as this one returns a pointer.
        // If the wait fails, the failure is recorded and the screen is returned all the same.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // The counterpart for the people one cares for. It scripts a successful list and waits for the
    // load to end, so it does not suit tests where that load fails or is held.
    CaringForScreen *caring(const QJsonArray &people) {
        fake.replyJson("GET", kCaring, 200, people);
        auto *s = open(new CaringForScreen);
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    int loads() const { return fake.count("GET", kCognitive); }
    // Turns each row into "label: verdict" and keeps the rows in the order they are found.
    // Comparing the whole list therefore checks wording, order and number of rows at once, and an
    // empty list means that no channel is shown.
    QStringList channelTexts(QWidget *root) const {
        QStringList out;
        for (QWidget *row : root->findChildren<QWidget *>(QStringLiteral("channelRow")))
            out << row->findChild<QLabel *>(QStringLiteral("channelLabel"))->text() + QStringLiteral(": ") +
                       row->findChild<QLabel *>(QStringLiteral("channelVerdict"))->text();
        return out;
    }
};

} // namespace

// Lets a JsonBody travel through the test data tables as a column type. The macro has to stand
// outside any namespace and before the type's first use in `addColumn` and QFETCH.
Q_DECLARE_METATYPE(JsonBody)

class TestWellbeing : public QObject {
    Q_OBJECT

private slots:
    // The limit belongs to the upper side: 0.45 itself is still "As usual", and 0.449, just
    // beneath it, is "Different". The rows for 0 and 1 cover the ends of the range.
    void verdicts_data() {
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("0.45") << 0.45 << "As usual";
        QTest::newRow("0.449") << 0.449 << "Different";
        QTest::newRow("1") << 1.0 << "As usual";
        QTest::newRow("0") << 0.0 << "Different";
    }
    void verdicts() {
        QFETCH(double, score);
        QFETCH(QString, verdict);
        QCOMPARE(wellbeing::channelVerdict(score), verdict);
    }

    void channelLabels_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("speech") << "speech"
                                << "Speech in your interviews";
        QTest::newRow("engagement") << "engagement"
                                    << "How often and how much you answer";
        QTest::newRow("consistency") << "consistency"
                                     << "Consistency between your stories";
        QTest::newRow("exercises") << "exercises"
                                   << "Memory games";
        QTest::newRow("gait") << "gait"
                              << "Walking";
        // A key without a label of its own is shown unchanged, so a channel the app does not know
        // still gets a row.
        QTest::newRow("unknown as it is") << "sleep_pattern"
                                          << "sleep_pattern";
    }
    void channelLabels() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(wellbeing::channelLabel(key), label);
    }

    void reportStates_data() {
        QTest::addColumn<JsonBody>("current");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("channels");
        // The date arrives as 2025-01-05 and is shown as "Jan 5, 2025", with no zero before the
        // day.
        QTest::newRow("building, a date")
            << JsonBody{{"status", "building_baseline"}, {"baseline_until", "2025-01-05"}}
            << QStringList{"Learning your usual way of speaking until Jan 5, 2025"} << QStringList{};
        // A missing date leaves the sentence ending after "until " with its trailing space; the
        // report is still shown and does not count as a failure.
        QTest::newRow("building, no date")
            << JsonBody{{"status", "building_baseline"}} << QStringList{"Learning your usual way of speaking until "}
            << QStringList{};
        QTest::newRow("no data") << JsonBody{{"status", "no_data"}}
                                 << QStringList{"Record a few interview answers by voice to begin."} << QStringList{};
        // The channels in the order the service lists them, not by key.
        QTest::newRow("ok") << JsonBody{{"status", "ok"},
                                        {"channels", JsonBody{{"speech", JsonBody{{"score", 0.45}}},
                                                              {"sleep", JsonBody{{"score", 0.9}}},
                                                              {"gait", JsonBody{{"score", 0.449}}}}}}
                            << QStringList{"Compared with your own earlier recordings"}
                            << QStringList{"Speech in your interviews: As usual", "sleep: As usual",
                                           "Walking: Different"};
        // A status of "ok" without the channels key gives the heading and no rows.
        QTest::newRow("ok, no channels") << JsonBody{{"status", "ok"}}
                                         << QStringList{"Compared with your own earlier recordings"} << QStringList{};
        // A status the screen does not know shows none of the status texts, while the disclaimer
        // and the check button remain.
        QTest::newRow("another status") << JsonBody{{"status", "paused"}} << QStringList{} << QStringList{};
    }
    void reportStates() {
        QFETCH(JsonBody, current);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, channels);
        CareApp a;
        auto *s = a.wellbeing(report(current));
        for (const QString &text : shown) QVERIFY2(hasText(text, s), qPrintable(shownTexts(s).join(" | ")));
        // Compared for all rows, also those with an empty list, so a status other than "ok" must
        // not draw channels. In the "ok" row the service's order is speech, sleep, gait; sorted by
        // key it would be gait, sleep, speech.
        QCOMPARE(a.channelTexts(s), channels);
        QVERIFY(hasText(QStringLiteral("Not a diagnosis."), s));
        QVERIFY(findButton(QStringLiteral("Check my recent recordings"), s));
        // With no expected text the loop above checks nothing, so the row for the unknown status
        // needs these explicit checks that the texts of other states are absent.
        if (shown.isEmpty()) {
            QVERIFY(!hasText(QStringLiteral("Compared with your own earlier recordings"), s));
            QVERIFY(!hasText(QStringLiteral("Record a few interview answers by voice to begin."), s));
        }
    }

    void answeringAnOffer_data() {
        QTest::addColumn<QString>("button");
        // The body is compared as exact text, so the wire value behind each button is pinned: the
        // offer to simplify sends "accept_supported" and the refusal "dismiss".
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("opensHome");
        QTest::newRow("yes") << "Yes, make it simpler"
                             << R"({"response":"accept_supported"})" << true;
        QTest::newRow("no thanks") << "No thanks"
                                   << R"({"response":"dismiss"})" << false;
    }
    void answeringAnOffer() {
        QFETCH(QString, button);
        QFETCH(QString, sent);
        QFETCH(bool, opensHome);
        CareApp a;
        a.fake.replyJson("POST", kPrompt, 200, QJsonObject{});
        auto *s = a.wellbeing(report(QJsonObject{{"status", "ok"}}, kOffer));
        QVERIFY(hasText(QStringLiteral("Would bigger buttons help?"), s));
        // From here on the service lists no offer. The second load thus differs from the first,
        // and the offer's disappearance shows that the new report was drawn.
        a.fake.reply("GET", kCognitive, standin::orderedJsonReply(200, report(QJsonObject{{"status", "ok"}})));
        tap(findButton(button, s));
        // Either answer reloads the report, so both rows wait for the second GET before they part.
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kPrompt).first().body), sent);
        if (opensHome) {
            QVERIFY(a.waitUntil([&] { return a.top<SupportedHomeScreen>() != nullptr; }));
        } else {
            // The reload's reply handled: the step that would open the simple home after it has ended.
            QVERIFY(family_tests::clientCaughtUp(a));
            // The same screen is still on top, and the answered offer is gone from it.
            QCOMPARE(a.top<WellbeingScreen>(), s);
            QVERIFY(!hasText(QStringLiteral("Would bigger buttons help?"), s));
        }
    }

    void aFailedAnswerOpensNothing() {
        CareApp a;
        a.fake.replyDetail("POST", kPrompt, 500, QStringLiteral("Not now."));
        // The report has an empty `current`, so the offer is shown without depending on a status.
        auto *s = a.wellbeing(report(QJsonObject{}, kOffer));
        tap(findButton(QStringLiteral("Yes, make it simpler"), s));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Not now."}; }));
        QVERIFY(family_tests::clientCaughtUp(a)); // a reload the failure started is in by now
        QCOMPARE(a.top<WellbeingScreen>(), s);
        // The single GET is the one from opening: a failed answer must not reload the report, as
        // the offer is still unanswered.
        QCOMPARE(a.loads(), 1);
    }

    void checkingIsBusyThenReloads() {
        CareApp a;
        // Held, so that the check stays in progress for as long as the test needs to look at the
        // busy button.
        a.fake.replyJson("POST", kRun, 200, QJsonObject{}, {.held = true});
        auto *s = a.wellbeing(report(QJsonObject{{"status", "no_data"}}));
        tap(s->checkButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kRun) == 1; }));
        QVERIFY(a.waitUntil([&] { return s->checkButton()->text() == QStringLiteral("Checking\u2026"); }));
        QVERIFY(!s->checkButton()->isEnabled());
        // Called directly because the disabled button would swallow a tap; this tests the guard in
        // `check()` itself. The count of 1 at the end shows that the second call sent nothing.
        s->check(); // asks nothing more while one runs
        a.fake.releaseHeld();
        // The check ends with a reload, so the end is reached when the second GET has arrived and
        // the busy flag is down.
        QVERIFY(a.waitUntil([&] { return a.loads() == 2 && !s->isChecking(); }));
        // Waited for separately, so the test does not assume that the button changes at the same
        // moment as the flag.
        QVERIFY(a.waitUntil([&] { return s->checkButton()->isEnabled(); }));
        QCOMPARE(s->checkButton()->text(), QStringLiteral("Check my recent recordings"));
        QCOMPARE(a.fake.count("POST", kRun), 1);
    }

    void aFailedCheckIsShown() {
        CareApp a;
        a.fake.replyDetail("POST", kRun, 400, QStringLiteral("Turn on the check first."));
        auto *s = a.wellbeing(report(QJsonObject{}));
        tap(s->checkButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Turn on the check first."}; }));
        // A failure must also end the busy state, or the user could not try the check again
        // without leaving the screen.
        QVERIFY(a.waitUntil([&] { return s->checkButton()->isEnabled(); }));
        // After a refused check there is nothing new to fetch, so the report is not loaded again.
        QCOMPARE(a.loads(), 1);
    }

    void settingsOpenAndTheReportReloadsOnReturn() {
        CareApp a;
        auto *s = a.wellbeing(report(QJsonObject{}));
        tap(findButton(QStringLiteral("Settings"), s));
        QVERIFY(a.waitUntil([&] { return a.top<MemorySettingsScreen>() != nullptr; }));
        // Opening the settings loads nothing; the second GET may come only after the return, when
        // a changed setting could alter the report.
        QCOMPARE(a.loads(), 1);
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
    }

    void nobodyYet() {
        CareApp a;
        auto *s = a.caring(QJsonArray{});
        QVERIFY(hasText(QStringLiteral("No one yet"), s));
        QVERIFY(hasText(QStringLiteral("When someone names you as a caregiver, they'll appear here."), s));
    }

    void actionsFollowRolesAndFlags_data() {
        QTest::addColumn<QJsonObject>("person");
        QTest::addColumn<QStringList>("buttons");
        // The full set in the order in which the buttons stand on the card; rows with fewer
        // buttons keep that order.
        const QStringList all{"Remember together", "Who is this?", "Wellbeing summary", "Add a memory", "Care wishes"};
        // Two actions need the caregiver role and the look-back flag, "Add a memory" needs
        // family_corpus and "Care wishes" care_wishes, both together with the attested flag, and
        // the summary needs its flag alone. The rows below switch off one side at a time to show
        // that neither a role nor a flag is enough by itself.
        QTest::newRow("everything") << cared({"caregiver", "family_corpus", "care_wishes"}, true, true, true) << all;
        QTest::newRow("caregiver, look-back off") << cared({"caregiver"}, false, false, false) << QStringList{};
        QTest::newRow("not attested") << cared({"family_corpus", "care_wishes"}, true, false, false) << QStringList{};
        QTest::newRow("attested") << cared({"family_corpus", "care_wishes"}, false, false, true)
                                  << QStringList{"Add a memory", "Care wishes"};
        // All three flags are on but there is no role, which leaves the one action that does not
        // ask for a role.
        QTest::newRow("summary only") << cared({}, true, true, true) << QStringList{"Wellbeing summary"};
        // A flag counts when it is the JSON value true. The text "true", the number 1 and the text
        // "yes" all leave the action hidden, although the roles here would allow three of them and
        // the summary needs none.
        QTest::newRow("flags as text count as off") << QJsonObject{{"user_id", "u-5"},
                                                                   {"name", "Mum"},
                                                                   {"roles", QJsonArray{"caregiver", "care_wishes"}},
                                                                   {"reminiscence_active", "true"},
                                                                   {"wellbeing_shared", 1},
                                                                   {"incapacity_attested", "yes"}}
                                                    << QStringList{};
    }
    void actionsFollowRolesAndFlags() {
        QFETCH(QJsonObject, person);
        QFETCH(QStringList, buttons);
        CareApp a;
        auto *s = a.caring(QJsonArray{person});
        QVERIFY(hasText(QStringLiteral("Mum"), s));
        QWidget *card = s->findChild<QWidget *>(QStringLiteral("caredPerson"));
        QVERIFY(card);
        // Only visible buttons are collected, so a card may keep hidden ones without failing. The
        // list is compared whole, which makes a superfluous action fail just like a missing one.
        QStringList shown;
        for (QPushButton *b : card->findChildren<QPushButton *>())
            if (b->isVisible()) shown << b->text();
        QCOMPARE(shown, buttons);
    }

    void rememberTogetherAndWhoIsThis() {
        CareApp a;
        // The caregiver role with the look-back flag on is what makes both buttons of this test
        // appear.
        auto *s = a.caring(QJsonArray{cared({"caregiver"}, true)});
        tap(findButton(QStringLiteral("Remember together"), s));
        QVERIFY(a.waitUntil([&] { return a.top<ReminiscenceScreen>() != nullptr; }));
        QCOMPARE(a.top<ReminiscenceScreen>()->title(), QStringLiteral("Remembering with Mum"));
        // The look-back must ask for u-5, the person on the card, and not for the signed-in user.
        QVERIFY(a.waitUntil(
            [&] { return a.fake.count("GET", QStringLiteral("/v1/bequora/memory/reminiscence/u-5")) == 1; }));
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(a.waitUntil([&] { return a.top<CaringForScreen>() == s; }));

        tap(findButton(QStringLiteral("Who is this?"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("Who is it?"), a.overlay()));
        // Three spaces count as no name: the dialog closes and the list stays on top, with no
        // recognition screen opened.
        QVERIFY(testsupport::answerTextDialog(a, QStringLiteral("   "), QStringLiteral("Save")));
        QVERIFY(family_tests::clientCaughtUp(a)); // the blank answer was taken as the dialog closed
        QCOMPARE(a.top<CaringForScreen>(), s);

        tap(findButton(QStringLiteral("Who is this?"), s));
        // The spaces around the name are typed on purpose. The query below must carry "May", so
        // the name is trimmed before it is sent.
        QVERIFY(testsupport::answerTextDialog(a, QStringLiteral(" May "), QStringLiteral("Save")));
        QVERIFY(a.waitUntil([&] { return a.top<RecognitionScreen>() != nullptr; }));
        QVERIFY(a.waitUntil(
            [&] { return a.fake.count("GET", QStringLiteral("/v1/bequora/memory/recognition/u-5")) == 1; }));
        QCOMPARE(a.fake.requests("GET", QStringLiteral("/v1/bequora/memory/recognition/u-5"))
                     .first()
                     .queryValue(QStringLiteral("name")),
                 QStringLiteral("May"));
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(a.waitUntil([&] { return a.top<CaringForScreen>() == s; }));
        QVERIFY(family_tests::clientCaughtUp(a));  // a reload the return started is in by now
        QCOMPARE(a.fake.count("GET", kCaring), 1); // nothing here reloads the list
    }

    void theWeeklySummary() {
        CareApp a;
        // The values are chosen so that each ends up in a line of its own: 4 becomes "This week: 4
        // engagement", and 0 alerts are still written out as "Open notes: 0" rather than left
        // away.
        a.fake.replyJson("GET", kSummary, 200,
                         QJsonObject{{"trend", "steady"},
                                     {"weekly_engagement", 4},
                                     {"open_alerts", 0},
                                     {"privacy", "Only a summary is shared."},
                                     {"disclaimer", "Not a diagnosis."}});
        // No roles at all: the wellbeing flag is enough for the summary.
        auto *s = a.caring(QJsonArray{cared({}, false, true)});
        tap(findButton(QStringLiteral("Wellbeing summary"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QWidget *dialog = a.overlay();
        for (const char *line : {"Mum", "Trend: steady", "This week: 4 engagement", "Open notes: 0",
                                 "Only a summary is shared.", "Not a diagnosis."})
            QVERIFY2(hasText(QString::fromUtf8(line), dialog), line);
        tap(findButton(QStringLiteral("Close"), dialog));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
    }

    void careWishes_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("written") << QJsonObject{{"care_wishes", "Music in the mornings."}} << "Music in the mornings.";
        // A null and an absent key lead to the same words, so the dialog opens in both cases and
        // does not show an empty text.
        QTest::newRow("null") << QJsonObject{{"care_wishes", QJsonValue()}} << "None written";
        QTest::newRow("missing") << QJsonObject{} << "None written";
    }
    void careWishes() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, shown);
        CareApp a;
        a.fake.replyJson("GET", kWishes, 200, reply);
        // The button needs the care_wishes role as well as the attested flag, the last argument;
        // without either, there would be nothing to tap.
        auto *s = a.caring(QJsonArray{cared({"care_wishes"}, false, false, true)});
        tap(findButton(QStringLiteral("Care wishes"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("Mum's care wishes"), a.overlay()));
        QVERIFY(hasText(shown, a.overlay()));
    }

    void aFailedLookupOpensNoDialog() {
        CareApp a;
        a.fake.replyDetail("GET", kWishes, 403, QStringLiteral("Not allowed."));
        auto *s = a.caring(QJsonArray{cared({"care_wishes"}, false, false, true)});
        tap(findButton(QStringLiteral("Care wishes"), s));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Not allowed."}; }));
        // The dialog opens on the reply, not on the tap, so a refused lookup leaves just the
        // message.
        QVERIFY(!a.overlay());
    }

    void addingAMemory_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        // The whole body is pinned: the line break and the outer spaces are cut off, and the two
        // fields the dialog does not ask for go out as an empty list and null instead of being
        // left out.
        QTest::newRow("trimmed") << "  She sang while she baked.\n"
                                 << R"({"text":"She sang while she baked.","about_people":[],"relationship":null})";
        // Spaces and a line break alone are treated as nothing written, so no request and no
        // message may follow.
        QTest::newRow("blank") << "  \n "
                               << "";
    }
    void addingAMemory() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        CareApp a;
        a.fake.replyJson("POST", kMemories, 201, QJsonObject{});
        auto *s = a.caring(QJsonArray{cared({"family_corpus"}, false, false, true)});
        tap(findButton(QStringLiteral("Add a memory"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("A memory of Mum"), a.overlay()));
        QVERIFY(testsupport::answerTextDialog(a, typed, QStringLiteral("Save")));
        if (sent.isEmpty()) {
            // The dialog's answer was taken as it closed: a request it started is in by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.fake.count("POST", kMemories), 0);
            QCOMPARE(a.requestedSnackBars(), QStringList{});
            return;
        }
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Added, labelled as your contribution."}; }));
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kMemories).first().body), sent);
        // A memory added for someone does not change the list of people, so it is not fetched
        // again.
        QCOMPARE(a.fake.count("GET", kCaring), 1);
    }

    // A memory that could not be saved keeps its dialog and its words: "Save" sends
    // them again (one request at a time).
    void aFailedMemoryKeepsItsWords() {
        CareApp a;
        // Two answers are lined up for the same request: the first POST gets the held failure, the
        // second the success. Their order here is the order in which the test meets them.
        a.fake.replyDetail("POST", kMemories, 500, QStringLiteral("Not saved."), {.held = true});
        a.fake.replyJson("POST", kMemories, 201, QJsonObject{});
        auto *s = a.caring(QJsonArray{cared({"family_corpus"}, false, false, true)});
        tap(findButton(QStringLiteral("Add a memory"), s));
        QPointer<QWidget> dialog;
        // The pointer is taken inside the wait and guarded, so it turns null if the dialog is
        // destroyed. The later checks on `dialog` rest on that.
        QVERIFY(a.waitUntil([&] { return (dialog = a.overlay()) != nullptr; }));
        const QPointer<QPlainTextEdit> field = dialog->findChild<QPlainTextEdit *>();
        QVERIFY(field);
        field->setPlainText(QStringLiteral("She sang while she baked."));
        tap(findButton(QStringLiteral("Save"), dialog));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kMemories) == 1; }));
        QVERIFY(dialog); // open while the words are sent, its action held
        // While the first POST is held, "Save" is disabled, which is what keeps a second tap from
        // sending the same memory twice.
        QVERIFY(!findButton(QStringLiteral("Save"), dialog)->isEnabled());
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Not saved."}; }));
        QVERIFY(dialog); // still open
        // Not just any dialog: it must be the one opened at the start, as a new one filled with
        // the old words would also pass a check of the text.
        QCOMPARE(a.overlay(), dialog.data());
        QCOMPARE(field->toPlainText(), QStringLiteral("She sang while she baked."));
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Save"), dialog)->isEnabled(); }));
        tap(findButton(QStringLiteral("Save"), dialog));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        // Looks for the message anywhere in the list, so the earlier "Not saved." does not disturb
        // it.
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Added, labelled as your contribution."); }));
        QCOMPARE(a.fake.count("POST", kMemories), 2);
        // The second attempt sends exactly the bytes of the first; nothing was lost or added
        // between the two.
        QCOMPARE(a.fake.requests("POST", kMemories).at(1).body, a.fake.requests("POST", kMemories).at(0).body);
    }

    void aFailedLoadOffersTryAgain() {
        CareApp a;
        a.fake.replyDetail("GET", kCaring, 500, QStringLiteral("Resting."));
        // Opened directly, since `caring()` would script a successful list in place of this
        // failure.
        auto *s = a.open(new CaringForScreen);
        QVERIFY(a.waitUntil([s] { return s->loadingBody()->failureLabel() != nullptr; }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Resting."));
        // The reply is changed before the tap, so the retry is the request that meets it and
        // brings the person onto the same screen.
        a.fake.replyJson("GET", kCaring, 200, QJsonArray{cared({})});
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return hasText(QStringLiteral("Mum"), s); }));
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("report") << "report";
        QTest::newRow("check") << "check";
        QTest::newRow("accepting an offer") << "accept";
        QTest::newRow("caring list") << "caring";
        QTest::newRow("summary") << "summary";
    }
    // Each branch opens a screen, starts one request whose reply is held, and notes its method and
    // path. The shared ending then closes the screen and lets the reply arrive, so a new case
    // needs just a branch and a data row.
    void closingMidRequest() {
        QFETCH(QString, what);
        CareApp a;
        QPointer<QWidget> s;
        QByteArray method = "GET";
        QString path;
        if (what == QLatin1String("report")) {
            // Here the first load is the held request, so the screen is opened directly:
            // `wellbeing()` would wait for a load that cannot end yet.
            a.fake.replyDetail("GET", kCognitive, 500, QStringLiteral("Late."), {.held = true});
            s = a.open(new WellbeingScreen);
            path = kCognitive;
        } else if (what == QLatin1String("check")) {
            a.fake.replyJson("POST", kRun, 200, QJsonObject{}, {.held = true});
            auto *w = a.wellbeing(report(QJsonObject{}));
            s = w;
            w->check();
            method = "POST";
            path = kRun;
        } else if (what == QLatin1String("accept")) {
            // A success is held, because that is the reply which would go on to open the simple
            // home.
            a.fake.replyJson("POST", kPrompt, 200, QJsonObject{}, {.held = true});
            auto *w = a.wellbeing(report(QJsonObject{}, kOffer));
            s = w;
            tap(findButton(QStringLiteral("Yes, make it simpler"), w));
            method = "POST";
            path = kPrompt;
        } else if (what == QLatin1String("caring")) {
            a.fake.replyDetail("GET", kCaring, 500, QStringLiteral("Late."), {.held = true});
            s = a.open(new CaringForScreen);
            path = kCaring;
        } else {
            // Again a success, as it is the arrival of the summary that would open a dialog.
            a.fake.replyJson("GET", kSummary, 200, QJsonObject{{"trend", "steady"}}, {.held = true});
            auto *c = a.caring(QJsonArray{cared({}, false, true)});
            s = c;
            tap(findButton(QStringLiteral("Wellbeing summary"), c));
            path = kSummary;
        }
        // The request must have reached the service before the screen closes, otherwise there
        // would be no late reply to test.
        QVERIFY(a.waitUntil([&] { return a.fake.count(method, path) == 1; }));
        a.closeScreens();
        // The release waits until the screen is destroyed, so the reply meets a screen that is
        // gone and not one still closing.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld();
        QVERIFY(family_tests::clientCaughtUp(a)); // the late reply was handled
        QCOMPARE(a.requestedSnackBars(), QStringList{});
        // The outcome the summary branch would have had if its reply still acted after the close.
        QVERIFY(!a.overlay());
        // Likewise for the accepted offer: the simple home must not appear over whatever the user
        // has moved on to.
        QVERIFY(!a.top<SupportedHomeScreen>());
    }
};

QTEST_MAIN(TestWellbeing)
#include "tst_wellbeing.moc"
