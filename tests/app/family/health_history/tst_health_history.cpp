// The family health history: what it shows of the service's records, the find action on
// the service or on this device (with no stories too), reviews, conflicts, sharing rules
// (the dialog's body, the age it refuses, a failed delete shown), the FHIR export on the
// clipboard, what relatives shared, and the screens closed while a request runs.
#include "../caught_up.h"
#include "core/json_read.h"
#include "fake_service.h"
#include "family/connections.h"
#include "family/screens/health_history_screen.h"
#include "family/screens/memory_screens.h"
#include "platform/device/clipboard.h"
#include "platform/ui/text_field.h"
#include "support/doubles/recording_clipboard.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace testsupport::ui;

namespace {

// The paths serve twice: as the key under which a reply is scripted and as the key by which
// requests are counted afterwards. A path that differed between the two would leave the count at
// 0.
const QString kSettings = QStringLiteral("/v1/bequora/memory/settings");
const QString kObservations = QStringLiteral("/v1/bequora/health/observations");
const QString kConflicts = QStringLiteral("/v1/bequora/health/conflicts");
const QString kPolicies = QStringLiteral("/v1/bequora/health/policies");
const QString kCoded = QStringLiteral("/v1/bequora/health/observations/coded");
const QString kExtract = QStringLiteral("/v1/bequora/health/extract");
const QString kStories = QStringLiteral("/v1/bequora/stories");
const QString kFhir = QStringLiteral("/v1/bequora/health/fhir");
const QString kConnections = QStringLiteral("/v1/connections");

// Builds a record as the service lists it. The defaults give the plainest row: "confirmed" puts
// nothing in front of the subtitle and 0.85 reads "85% sure", so a test names only what it wants
// to differ.
QJsonObject observation(const QString &id, const QString &relation, const QString &conceptName,
                        const QJsonObject &more = {}) {
    QJsonObject o{{"id", id},
                  {"relation", relation},
                  {"concept", conceptName},
                  {"status", "confirmed"},
                  {"confidence", 0.85},
                  {"source", QJsonObject{{"quote", "Mum had asthma."}, {"recording", QJsonValue()}}}};
    // insert() replaces a member that is already there, and whole: a "source" given in `more`
    // takes the place of the default one, with its "recording" gone too. Nested members are not
    // merged.
    for (auto it = more.begin(); it != more.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

// One recipient has a name and one has only an address, so a subtitle made from this covers both
// ways of naming. recipient_age is 40 under any trigger, which lets the tests see that the age is
// shown for one trigger and left out for the others.
QJsonObject policy(const QString &id, const QString &name, const QString &trigger, bool active = true) {
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"recipients", QJsonArray{QJsonObject{{"name", "Sam"}, {"email", "sam@example.org"}},
                                                 QJsonObject{{"email", "kim@example.org"}}}},
                       {"trigger", trigger},
                       {"recipient_age", 40},
                       {"active", active}};
}

// A signed-in app on the fake service. A test first scripts the replies, then calls start(), notes
// a request count, acts, and waits on reloaded() with that count.
class HealthApp : public testsupport::ScreenFixture {
public:
    HealthApp() : ScreenFixture(Options{.windowSize = QSize(600, 1400)}) { signIn(); }

    // Scripts the four GETs that make up one load of the screen. The replies stay in place, so the
    // reload after an action gets the same records unless the test scripts that path again.
    // Observations and conflicts come wrapped in an object, policies as a bare array.
    void script(const QJsonObject &settings, const QJsonArray &observations = {}, const QJsonArray &conflicts = {},
                const QJsonArray &policies = {}) {
        fake.replyJson("GET", kSettings, 200, settings);
        fake.replyJson("GET", kObservations, 200, QJsonObject{{"observations", observations}});
        fake.replyJson("GET", kConflicts, 200, QJsonObject{{"conflicts", conflicts}});
        fake.replyJson("GET", kPolicies, 200, policies);
    }
    // Opens the screen and returns it with its first load over, so a test can look for widgets
    // straight away. It can't be used where the load is meant to hang, because it waits for the
    // load to end.
    HealthHistoryScreen *start() {
        auto *s = open(new HealthHistoryScreen);
        // QVERIFY returns without a value when it fails, which a function returning a pointer does
        // not allow, hence the lambda. A failure is recorded, but start() carries on and still
        // returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // Waits until the load that follows an action has come in.
    bool reloaded(int before) {
        // `before` has to be read ahead of the action, or a quick reload is already in it and the
        // wait runs out. The count rises when the request reaches the service, not when its answer
        // is on screen, so a test that then looks for a widget waits for that separately.
        return waitUntil([this, before] { return fake.count("GET", kPolicies) > before; });
    }
    // Gives an empty string both for no request at all and for a request with an empty body. Where
    // that difference matters, check the count as well.
    QString lastBody(const QByteArray &method, const QString &path) const {
        const auto requests = fake.requests(method, path);
        return requests.isEmpty() ? QString() : QString::fromUtf8(requests.last().body);
    }
};

// Consent alone makes the find action a POST to the service. With health_device_only added, the
// stories are fetched and coded here, and only the coded result is posted.
const QJsonObject kConsent{{"health_extraction_consent", true}};
const QJsonObject kOnDevice{{"health_extraction_consent", true}, {"health_device_only", true}};

} // namespace

// A slot ending in _data fills the rows for the slot it is named after. Tests that talk to the
// service build their own HealthApp, so scripted replies and request counts start afresh in each
// row.
class TestHealthHistory : public QObject {
    Q_OBJECT

private slots:
    void observationTexts_data() {
        QTest::addColumn<QJsonObject>("observation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("plain") << observation("o", "self", "Asthma") << "Asthma"
                               << "85% sure";
        // Every optional part at once, to fix their order: "Not:" goes before the concept and the
        // age after it, while the subtitle runs from the review prompt through the confidence to
        // the lay term. 0.637 is 63.7 percent, shown as 64.
        QTest::newRow("negated, age, pending, 0.637, lay term")
            << observation("o", "self", "Cancer",
                           {{"negated", true},
                            {"age_at_onset", 62},
                            {"status", "pending"},
                            {"confidence", 0.637},
                            {"lay_term", "the big C"}})
            << "Not: Cancer \u00b7 at 62"
            << "Please check \u00b7 64% sure \u00b7 you said \u201cthe big C\u201d";
        // Equal first and last years fold into one, so 1990 and 1990 read "1990" and not
        // "1990–1990".
        QTest::newRow("one onset year") << observation("o", "self", "Asthma", {{"onset_years", QJsonArray{1990, 1990}}})
                                        << "Asthma \u00b7 1990"
                                        << "85% sure";
        QTest::newRow("onset years") << observation("o", "self", "Asthma", {{"onset_years", QJsonArray{1990, 1995}}})
                                     << "Asthma \u00b7 1990\u20131995"
                                     << "85% sure";
        // The string "yes" is not a JSON boolean and must not turn the title into "Not: Asthma".
        QTest::newRow("negated only when exactly true")
            << observation("o", "self", "Asthma", {{"negated", "yes"}}) << "Asthma"
            << "85% sure";
        // 0.625 is exact in binary, so this is a true half: 62.5 becomes 63. The coder's roundTo3
        // goes the other way and takes an exact half to the even digit, 0.0625 to 0.062.
        QTest::newRow("a half rounds away from zero")
            << observation("o", "self", "Asthma", {{"confidence", 0.625}}) << "Asthma"
            << "63% sure";
    }
    void observationTexts() {
        QFETCH(QJsonObject, observation);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(health_history::observationTitle(observation), title);
        QCOMPARE(health_history::observationSubtitle(observation), subtitle);
    }

    // The recipients are the same in each row: Sam by name, the second by address for want of a
    // name. Only the part after the dot follows the trigger.
    void policySubtitles_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("age") << "recipient_age"
                             << "Sam, kim@example.org \u00b7 at 40";
        QTest::newRow("now") << "now"
                             << "Sam, kim@example.org \u00b7 now";
        QTest::newRow("on release") << "on_release"
                                    << "Sam, kim@example.org \u00b7 after my bequora is released";
        // A trigger the screen does not know reads like on_release. A new trigger would therefore
        // show this wording until it gets a case of its own.
        QTest::newRow("any other") << "someday"
                                   << "Sam, kim@example.org \u00b7 after my bequora is released";
    }
    void policySubtitles() {
        QFETCH(QString, trigger);
        QFETCH(QString, subtitle);
        QCOMPARE(health_history::policySubtitle(policy("p", "Rule", trigger)), subtitle);
    }

    void exportIndentsByTwo() {
        // The service's members in the service's order, at every depth.
        const platform::http::JsonBody doc{
            {"resourceType", "Bundle"},
            {"entry", platform::http::JsonBodyList{platform::http::JsonBody{{"id", "x"}, {"fullUrl", "u"}}}}};
        // Neither level is in alphabetical order: "resourceType" comes before "entry", and "id"
        // before "fullUrl". A QJsonObject sorts its keys and would swap both pairs, so the
        // document has to stay a JsonBody all the way to the text.
        QCOMPARE(health_history::exportText(doc),
                 QStringLiteral("{\n  \"resourceType\": \"Bundle\",\n  \"entry\": [\n    {\n      \"id\": \"x\",\n"
                                "      \"fullUrl\": \"u\"\n    }\n  ]\n}"));
    }

    void showsGroupsConflictsAndRules() {
        HealthApp a;
        // Each list holds something that must stay hidden: the rejected "Gout", the resolved
        // conflict c2 and the inactive rule p2. The second record for the mother comes after the
        // sister's, so the groups can't simply follow runs of equal relations.
        a.script(kConsent,
                 QJsonArray{observation("o1", "mother", "Asthma"), observation("o2", "sister", "Stroke"),
                            observation("o3", "self", "Gout", {{"status", "rejected"}}),
                            observation("o4", "mother", "Dementia")},
                 QJsonArray{QJsonObject{{"id", "c1"},
                                        {"status", "open"},
                                        {"kind", "negation_mismatch"},
                                        {"observations",
                                         QJsonArray{observation("o1", "mother", "Asthma"),
                                                    observation("o9", "mother", "Asthma",
                                                                {{"source", QJsonObject{{"quote", QJsonValue()}}}})}}},
                            QJsonObject{{"id", "c2"},
                                        {"status", "resolved"},
                                        {"kind", "age_mismatch"},
                                        {"observations", QJsonArray{observation("o2", "sister", "Stroke")}}}},
                 QJsonArray{policy("p1", "For my children", "now"), policy("p2", "Old rule", "now", false)});
        auto *s = a.start();
        QVERIFY(findLabel("Not a diagnosis. Discuss family health history with a clinician.", s));
        QVERIFY(findButton("Find health mentions in my stories", s));
        QVERIFY(findLabel("Stories that disagree", s));
        // The kind is shown with its underscore turned into a space.
        QVERIFY(findLabel("Asthma \u2014 negation mismatch", s));
        // One line for each observation in the conflict. The second has a null quote, and the
        // fixed words in brackets stand in for it.
        QVERIFY(findLabel("\u201cMum had asthma.\u201d\n\u201c(coded on device)\u201d", s));
        QVERIFY(!findLabel("Stroke \u2014 age mismatch", s));
        QVERIFY(!hasText("Gout", s));
        // Groups in the order their relation first comes; "mother" holds both of hers.
        QStringList headings;
        // Collects the headings in the order they are shown. "You" is looked for although it must
        // not turn up: the only record for "self" is the rejected one, and it may not leave an
        // empty group behind. "sister" is shown just as the service wrote it.
        for (const QString &text : shownTexts(s))
            if (text == QLatin1String("Mother") || text == QLatin1String("sister") || text == QLatin1String("You"))
                headings << text;
        QCOMPARE(headings, (QStringList{"Mother", "sister"}));
        QVERIFY(findLabel("For my children", s));
        QVERIFY(findLabel("Sam, kim@example.org \u00b7 now", s));
        QVERIFY(!findLabel("Old rule", s));
        // One opening of the screen means one load.
        QCOMPARE(a.fake.count("GET", kSettings), 1);
    }

    // The load asks one thing after another. Conflicts and policies have good replies waiting
    // here, so their counts of 0 show that they were never asked for once the observations had
    // failed.
    void loadStopsAtTheFirstFailure() {
        HealthApp a;
        a.fake.replyJson("GET", kSettings, 200, kConsent);
        a.fake.replyDetail("GET", kObservations, 500, QStringLiteral("Health is resting."));
        a.fake.replyJson("GET", kConflicts, 200, QJsonObject{});
        a.fake.replyJson("GET", kPolicies, 200, QJsonArray{});
        auto *s = a.open(new HealthHistoryScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Health is resting."));
        QCOMPARE(a.fake.count("GET", kConflicts), 0);
        QCOMPARE(a.fake.count("GET", kPolicies), 0);
    }

    void withoutConsentOpensTheSettingsAndReloads() {
        HealthApp a;
        // A string is not consent: the find button is missing altogether, and the way to the
        // settings stands in its place.
        a.script(QJsonObject{{"health_extraction_consent", "true"}}); // not the boolean true
        auto *s = a.start();
        QVERIFY(!s->findButton());
        QVERIFY(findLabel("Turn on health history in Memory settings", s));
        // The new answer is in place before the settings screen is left, so the reload on return
        // reads consent and device-only together. That is why the button comes back with "(on this
        // device)" in its text.
        a.fake.replyJson("GET", kSettings, 200, kOnDevice);
        tap(findButton("Open", s));
        QVERIFY(a.waitUntil([&] { return a.top<MemorySettingsScreen>(); }));
        QVERIFY(a.waitUntil([&] { return !a.top<MemorySettingsScreen>()->isLoading(); }));
        // Taken once the settings screen has loaded and just before it is popped, so that only a
        // load caused by coming back can pass the wait.
        const int before = a.fake.count("GET", kPolicies);
        a.navigator()->pop();
        QVERIFY(a.reloaded(before));
        QVERIFY(a.waitUntil([&] { return findButton("Find health mentions (on this device)", s); }));
    }

    // With no stories the request still goes out, carrying an empty list. In the second row the
    // story with a null text adds nothing. In "Mum had asthma." the word asthma starts at index 8
    // and has 6 letters, so char_start is 8 and char_end, which is exclusive, is 14. The story's
    // own words are not in the body.
    void findingOnTheDeviceUploadsOnlyTheCoded_data() {
        QTest::addColumn<QJsonArray>("stories");
        QTest::addColumn<QString>("body");
        QTest::newRow("no stories") << QJsonArray{} << R"({"observations":[]})";
        QTest::newRow("two stories, one without text")
            << QJsonArray{QJsonObject{{"id", "s1"}, {"body_text", "Mum had asthma."}},
                          QJsonObject{{"id", "s2"}, {"body_text", QJsonValue()}}}
            << "{\"observations\":[{\"relation\":\"mother\",\"lineage\":\"maternal\",\"entity_type\":\"condition\","
               "\"concept\":\"Asthma\",\"category\":\"respiratory\",\"snomed\":\"195967001\",\"confidence\":0.85,"
               "\"negated\":false,\"deceased\":false,\"story_id\":\"s1\",\"char_start\":8,\"char_end\":14}]}";
    }
    void findingOnTheDeviceUploadsOnlyTheCoded() {
        QFETCH(QJsonArray, stories);
        QFETCH(QString, body);
        HealthApp a;
        a.script(kOnDevice);
        a.fake.replyJson("GET", kStories, 200, stories);
        // The reply is held back so that the button stays in its busy state long enough to be
        // looked at. Answered at once, the busy text could be gone before the check.
        a.fake.replyJson("POST", kCoded, 200, QJsonObject{{"added", 0}}, {.held = true});
        auto *s = a.start();
        const int before = a.fake.count("GET", kPolicies);
        tap(s->findButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kCoded) == 1; }));
        QVERIFY(a.waitUntil([&] { return findButton("Reading your stories\u2026", s); }));
        QVERIFY(!findButton("Reading your stories\u2026", s)->isEnabled());
        a.fake.releaseHeld();
        QVERIFY(a.reloaded(before));
        QCOMPARE(a.lastBody("POST", kCoded), body);
        // In device-only mode the service must not be asked to read the stories itself.
        QCOMPARE(a.fake.count("POST", kExtract), 0);
        // reloaded() has only seen the request for the policies, so the button's return to its
        // usual text needs a wait of its own.
        QVERIFY(a.waitUntil([&] { return findButton("Find health mentions (on this device)", s); }));
        QVERIFY(s->findButton()->isEnabled());
    }

    void findingOnTheServiceSendsNoBody() {
        HealthApp a;
        a.script(kConsent);
        a.fake.replyJson("POST", kExtract, 200, QJsonObject{});
        auto *s = a.start();
        const int before = a.fake.count("GET", kPolicies);
        tap(s->findButton());
        QVERIFY(a.reloaded(before));
        // The count comes first: it makes first() below valid, and it tells an empty body apart
        // from no request.
        QCOMPARE(a.fake.count("POST", kExtract), 1);
        QVERIFY(a.fake.requests("POST", kExtract).first().body.isEmpty());
        // The service reads its own copy of the stories, so the app has no reason to fetch them.
        QCOMPARE(a.fake.count("GET", kStories), 0);
    }

    // The failure comes at the first step, fetching the stories. Nothing may be posted after it,
    // the records on screen are not loaded again, and the button can be pressed for another try.
    void aFailedFindIsShownWithoutReload() {
        HealthApp a;
        a.script(kOnDevice);
        a.fake.replyDetail("GET", kStories, 503, QStringLiteral("Stories are resting."));
        auto *s = a.start();
        const int before = a.fake.count("GET", kPolicies);
        tap(s->findButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(QStringLiteral("Stories are resting.")); }));
        QVERIFY(a.waitUntil([&] { return s->findButton() && s->findButton()->isEnabled(); }));
        QCOMPARE(a.fake.count("GET", kPolicies), before);
        QCOMPARE(a.fake.count("POST", kCoded), 0);
    }

    void reviewingAndResolvingSendAndReload() {
        HealthApp a;
        // The id has a space in it on purpose, to show that it is encoded when it becomes part of
        // a path.
        a.script(kConsent, QJsonArray{observation("o 1", "mother", "Asthma")},
                 QJsonArray{QJsonObject{{"id", "c1"},
                                        {"status", "open"},
                                        {"kind", "age_mismatch"},
                                        {"observations", QJsonArray{observation("o 1", "mother", "Asthma")}}}});
        a.fake.replyJson("PUT", QStringLiteral("/v1/bequora/health/observations/{id}"), 200, QJsonObject{});
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/health/conflicts/c1/resolve"), 200, QJsonObject{});
        auto *s = a.start();
        QVERIFY(!findButton("Correct", s)); // collapsed at first
        // The row is opened by its title, and its review buttons exist only from then on.
        tap(findButton("Asthma", s));
        QVERIFY(a.waitUntil([&] { return findButton("Correct", s); }));
        int before = a.fake.count("GET", kPolicies);
        tap(findButton("Not right", s));
        QVERIFY(a.reloaded(before));
        const auto put = a.fake.requests("PUT", QStringLiteral("/v1/bequora/health/observations/{id}"));
        QCOMPARE(put.size(), 1);
        // rawPath keeps the encoding as it was sent. The space in "o 1" becomes %20, which gives
        // "o%201". The reply was scripted with {id}, so it matches whatever the id is and leaves
        // this check to catch a wrong one.
        QCOMPARE(put.first().rawPath, QStringLiteral("/v1/bequora/health/observations/o%201"));
        QCOMPARE(put.first().body, QByteArray(R"({"status":"rejected"})"));
        // The first action has raised the count by now. With the old value, the second wait would
        // pass before anything had been sent.
        before = a.fake.count("GET", kPolicies);
        QVERIFY(a.waitUntil([&] { return findButton("Reviewed", s); }));
        tap(findButton("Reviewed", s));
        QVERIFY(a.reloaded(before));
        // No note is asked for, yet the member is sent, as an explicit null.
        QCOMPARE(a.lastBody("POST", QStringLiteral("/v1/bequora/health/conflicts/c1/resolve")),
                 QStringLiteral(R"({"note":null})"));
    }

    void aFailedDeleteIsShown() {
        HealthApp a;
        a.script(kConsent, {}, {}, QJsonArray{policy("p1", "For my children", "now")});
        a.fake.replyDetail("DELETE", QStringLiteral("/v1/bequora/health/policies/p1"), 500,
                           QStringLiteral("The rule could not be removed."));
        auto *s = a.start();
        const int before = a.fake.count("GET", kPolicies);
        tap(findButton("Delete rule", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(QStringLiteral("The rule could not be removed.")); }));
        // Only a delete that worked is followed by a reload, so after this one the rule has to be
        // on screen still.
        QCOMPARE(a.fake.count("GET", kPolicies), before);
        QVERIFY(findLabel("For my children", s));
    }

    void policyBody_data() {
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("age");
        QTest::addColumn<QStringList>("toggle"); // chips pressed in this order
        QTest::addColumn<bool>("substance");
        QTest::addColumn<QString>("body"); // empty: no body
        QTest::addColumn<bool>("problem");
        QTest::newRow("defaults, two of three pieces")
            << " ann@example.org, Bo ,kim@example.org "
            << "recipient_age"
            << "40" << QStringList{} << true
            << R"({"name":"My heart history for my children","recipients":[{"email":"ann@example.org"},)"
               R"({"email":"kim@example.org"}],"trigger":"recipient_age","recipient_age":40,)"
               R"("include_categories":["cardiac"],"exclude_categories":["substance_use"],"heritable_only":true})"
            << false;
        // Pressed chips join behind the preset "cardiac" in the order of the clicks, whatever
        // order the dialog shows them in. The age is trimmed, so " 18 " is 18. With the substance
        // box off, exclude_categories is null and not an empty list.
        QTest::newRow("chips in the order chosen, drinking allowed")
            << "ann@example.org"
            << "recipient_age"
            << " 18 " << QStringList{"mental_health", "cancer"} << false
            << R"({"name":"My heart history for my children","recipients":[{"email":"ann@example.org"}],)"
               R"("trigger":"recipient_age","recipient_age":18,"include_categories":["cardiac","mental_health",)"
               R"("cancer"],"exclude_categories":null,"heritable_only":true})"
            << false;
        // Pressing "cardiac" switches the preset chip off, and an empty choice is sent as null.
        // Under "now" the age field is not read: "letters" raises no problem, and the body has no
        // recipient_age member.
        QTest::newRow("every chip cleared: null; now: no age")
            << "ann@example.org"
            << "now"
            << "letters" << QStringList{"cardiac"} << true
            << R"({"name":"My heart history for my children","recipients":[{"email":"ann@example.org"}],)"
               R"("trigger":"now","include_categories":null,"exclude_categories":["substance_use"],)"
               R"("heritable_only":true})"
            << false;
        // Two ways of getting no body: a missing address yields nothing without a message, while a
        // bad age, in the rows below, also shows the problem label.
        QTest::newRow("no address: nothing, nothing said") << "Ann, Bo"
                                                           << "now"
                                                           << "40" << QStringList{} << true << QString() << false;
        QTest::newRow("an age of letters is refused") << "ann@example.org"
                                                      << "recipient_age"
                                                      << "forty" << QStringList{} << true << QString() << true;
        QTest::newRow("an age over 120 is refused") << "ann@example.org"
                                                    << "recipient_age"
                                                    << "121" << QStringList{} << true << QString() << true;
        QTest::newRow("a negative age is refused") << "ann@example.org"
                                                   << "recipient_age"
                                                   << "-1" << QStringList{} << true << QString() << true;
        QTest::newRow("a fraction is refused") << "ann@example.org"
                                               << "recipient_age"
                                               << "40.5" << QStringList{} << true << QString() << true;
    }
    void policyBody() {
        QFETCH(QString, recipients);
        QFETCH(QString, trigger);
        QFETCH(QString, age);
        QFETCH(QStringList, toggle);
        QFETCH(bool, substance);
        QFETCH(QString, body);
        QFETCH(bool, problem);
        HealthApp a;
        // Declared after the app and so destroyed before it.
        HealthPolicyForm form;
        // A child widget counts as visible only when its window is shown. Without this, the
        // isVisible() checks below would be false whatever the form did.
        form.show();
        form.recipientsField()->setText(recipients);
        form.triggerBox()->setCurrentIndex(form.triggerBox()->findData(trigger));
        // The age field belongs to the one trigger that uses it, and follows the box as soon as
        // the index changes.
        QCOMPARE(form.ageField()->isVisible(), trigger == QLatin1String("recipient_age"));
        form.ageField()->setText(age);
        for (const QString &category : toggle) form.categoryChip(category)->click();
        form.substanceBox()->setChecked(substance);
        // The call that builds the body also judges the input, so the problem label is read only
        // after it.
        const std::optional<platform::http::JsonBody> made = form.body();
        // A missing body is compared as an empty string, which is what the refused rows expect.
        QCOMPARE(made ? QString::fromUtf8(made->toJson()) : QString(), body);
        QCOMPARE(form.problemLabel()->isVisible(), problem);
    }

    void theNoteShowsOnlyWithConnections() {
        HealthApp a;
        a.fake.replyJson("GET", kConnections, 200,
                         QJsonArray{QJsonObject{
                             {"id", "c1"}, {"user_id", "u-1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}}});
        HealthPolicyForm form;
        form.show();
        // The connections are still on their way at this point, so the note starts out hidden and
        // appears once they arrive.
        QVERIFY(!form.recipientsNote()->isVisible());
        QVERIFY(a.waitUntil([&] { return form.recipientsNote()->isVisible(); }));
    }

    void addingARuleSendsTheBodyAndReloads() {
        HealthApp a;
        a.script(kConsent);
        a.fake.replyJson("POST", kPolicies, 201, QJsonObject{});
        auto *s = a.start();
        tap(findButton("Add a rule", s));
        QVERIFY(a.waitUntil([&] { return a.overlay(); }));
        auto *form = a.overlay()->findChild<HealthPolicyForm *>();
        QVERIFY(form);
        // The first Save comes with the recipients still empty: the form gives no body, so there
        // is nothing to post and no reason to close.
        tap(findButton("Save", a.overlay()));
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the click started is answered by now
        QVERIFY(a.overlay());                     // no address yet: the dialog stays
        typeInto(form->recipientsField()->lineEdit(), QStringLiteral("ann@example.org"));
        const int before = a.fake.count("GET", kPolicies);
        tap(findButton("Save", a.overlay()));
        QVERIFY(a.reloaded(before));
        // Only the start is compared, enough to show that the typed address arrived. The rest of
        // the body is covered by the rows of policyBody.
        QVERIFY(a.lastBody("POST", kPolicies)
                    .startsWith(QStringLiteral(
                        R"({"name":"My heart history for my children","recipients":[{"email":"ann@example.org"}])")));
    }

    // A rule that could not be saved keeps its dialog and every choice.
    void aFailedRuleKeepsTheDialog() {
        HealthApp a;
        a.script(kConsent);
        a.fake.replyDetail("POST", kPolicies, 500, QStringLiteral("Rules are resting."));
        auto *s = a.start();
        tap(findButton("Add a rule", s));
        // A QPointer turns null when its widget is deleted. That makes the later check for an open
        // dialog meaningful, where a plain pointer would be left dangling.
        QPointer<QWidget> dialog;
        QVERIFY(a.waitUntil([&] { return (dialog = a.overlay()) != nullptr; }));
        const QPointer<HealthPolicyForm> form = dialog->findChild<HealthPolicyForm *>();
        typeInto(form->recipientsField()->lineEdit(), QStringLiteral("ann@example.org"));
        const int before = a.fake.count("GET", kPolicies);
        tap(findButton("Save", dialog));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Rules are resting."}; }));
        QVERIFY(dialog); // still open
        // The very same dialog, not a fresh one opened in its place, which would have lost the
        // choices.
        QCOMPARE(a.overlay(), dialog.data());
        QCOMPARE(form->recipientsField()->text(), QStringLiteral("ann@example.org"));
        a.fake.replyJson("POST", kPolicies, 201, QJsonObject{});
        // Save can't be pressed while the first request is being dealt with, and a tap on it then
        // would be lost.
        QVERIFY(a.waitUntil([&] { return findButton("Save", dialog)->isEnabled(); }));
        tap(findButton("Save", dialog));
        QVERIFY(a.reloaded(before));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        // One failed and one accepted: each tap on Save sent exactly one request.
        QCOMPARE(a.fake.count("POST", kPolicies), 2);
    }

    void exportPutsTheBundleOnTheClipboard() {
        HealthApp a;
        a.script(kConsent);
        auto clipboard = std::make_shared<platform::device::RecordingClipboard>();
        // The instance is shared by the whole process, so it is swapped before the export button
        // is pressed. The copy then lands in the recorder, where it can be read back.
        platform::device::Clipboard::setInstance(clipboard);
        // Copied with the members in the order the service listed them.
        a.fake.reply("GET", kFhir,
                     standin::Reply::text(200,
                                          R"({"type":"collection","resourceType":"Bundle","entry":[{"z":1,"a":2}]})",
                                          "application/json"));
        auto *s = a.start();
        tap(findButton("Export (FHIR)", s));
        const QString notice = QStringLiteral(
            "FHIR FamilyMemberHistory bundle copied \u2014 paste it into your clinician's portal or an email.");
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(notice); }));
        // Both levels are out of alphabetical order, "type" before "resourceType" and "z" before
        // "a", so a detour through QJsonObject would show here. The reply above is raw text for
        // the same reason. The list has one entry, so the bundle was copied once.
        QCOMPARE(clipboard->writes(),
                 QStringList{QStringLiteral("{\n  \"type\": \"collection\",\n  \"resourceType\": \"Bundle\",\n"
                                            "  \"entry\": [\n    {\n      \"z\": 1,\n      \"a\": 2\n    }\n  ]\n}")});
        platform::device::Clipboard::setInstance(nullptr);
    }

    void sharedWithMe_data() {
        QTest::addColumn<bool>("withConnections");
        QTest::newRow("no connection") << false;
        QTest::newRow("one of two answers") << true;
    }
    void sharedWithMe() {
        QFETCH(bool, withConnections);
        HealthApp a;
        if (withConnections) {
            a.fake.replyJson(
                "GET", kConnections, 200,
                QJsonArray{
                    QJsonObject{{"id", "c1"}, {"user_id", "u-1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}},
                    QJsonObject{{"id", "c2"}, {"user_id", "u-2"}, {"name", "Bo"}, {"share_code", "KSTR-BBBB-3333"}}});
            // A 403 is the ordinary answer of a relative who shares nothing. It must neither fail
            // the screen nor hide what the other one shares.
            a.fake.replyDetail("GET", QStringLiteral("/v1/bequora/health/shared/u-1"), 403, "Nothing shared");
            a.fake.replyJson("GET", QStringLiteral("/v1/bequora/health/shared/u-2"), 200,
                             QJsonObject{{"subject", "Bo"},
                                         {"disclaimer", "Only a start."},
                                         {"observations",
                                          QJsonArray{QJsonObject{{"relation", "mother"},
                                                                 {"concept", "Asthma"},
                                                                 {"source", QJsonObject{{"quote", "She wheezed."}}}},
                                                     QJsonObject{{"relation", "aunt"},
                                                                 {"concept", "Stroke"},
                                                                 {"source", QJsonObject{{"quote", QJsonValue()}}}}}}});
            const auto connections = readClient(connectionsProvider);
            // The screen asks for the records of each connection, so both have to be known before
            // it opens. Opened earlier, it could find an empty list and show "Nothing shared yet".
            QVERIFY(a.waitUntil([&] { return connections->state().size() == 2; }));
        }
        auto *s = a.open(new SharedWithMeScreen);
        QVERIFY(a.waitUntil([&] { return !s->isLoading(); }));
        settle();
        if (!withConnections) {
            QVERIFY(findLabel("Nothing shared yet", s));
            return;
        }
        QVERIFY(findLabel("Only a start.", s));
        QVERIFY(findLabel("From Bo", s));
        QVERIFY(findLabel("Mother: Asthma", s));
        QVERIFY(findLabel("\u201cShe wheezed.\u201d", s));
        // The quote is null here, so the row has to manage with its title. "aunt" is shown as the
        // service wrote it, while "mother" above has a label of its own.
        QVERIFY(findLabel("aunt: Stroke", s));
        // The refused relative was really asked, once, and the user is told nothing about the
        // refusal.
        QCOMPARE(a.fake.count("GET", QStringLiteral("/v1/bequora/health/shared/u-1")), 1);
        QCOMPARE(a.snackBars(), QStringList{});
    }

    // Each row names the path that never answers, and with it the screen and the moment at which
    // that screen is closed.
    void closingMidRequest_data() {
        QTest::addColumn<QString>("hung");
        QTest::newRow("load") << kSettings;
        QTest::newRow("find") << kStories;
        QTest::newRow("shared with me") << QStringLiteral("/v1/bequora/health/shared/{id}");
    }
    void closingMidRequest() {
        QFETCH(QString, hung);
        HealthApp a;
        a.script(kOnDevice);
        QPointer<QWidget> s;
        if (hung == kStories) {
            // The first load does not touch the stories, so start() can still finish here. Only
            // the find action gets stuck.
            a.fake.hang("GET", kStories);
            auto *screen = a.start();
            s = screen;
            tap(screen->findButton());
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kStories) == 1; }));
        } else if (hung == kSettings) {
            // Takes the place of the reply that script() set for the settings. The screen is
            // opened directly, since start() would wait for a load that never ends.
            a.fake.hang("GET", kSettings);
            s = a.open(new HealthHistoryScreen);
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kSettings) == 1; }));
        } else {
            a.fake.replyJson("GET", kConnections, 200,
                             QJsonArray{QJsonObject{
                                 {"id", "c1"}, {"user_id", "u-1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}}});
            const auto connections = readClient(connectionsProvider);
            QVERIFY(a.waitUntil([&] { return !connections->state().isEmpty(); }));
            a.fake.hang("GET", hung);
            s = a.open(new SharedWithMeScreen);
            // The close must come while the request is out, so each branch first waits until the
            // service has seen it.
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", hung) == 1; }));
        }
        a.closeScreens();
        // The QPointer goes null only when the screen is really deleted, so a request still
        // running must not keep it alive.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        // The hung request never answers: what the close set going has run by now.
        QVERIFY(family_tests::clientCaughtUp(a));
        // A screen that is gone has nobody to report to, so giving up its request must not bring
        // up a message.
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

// These tests show real widgets, which need a QApplication. The coder's tests have none and make
// do with the guiless main.
QTEST_MAIN(TestHealthHistory)
#include "tst_health_history.moc"
