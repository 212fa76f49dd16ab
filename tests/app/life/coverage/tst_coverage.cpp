// Coverage: the period bars' heights and colours, the summary, gaps, chapters and
// mentions as the report gives them, the next question and the gap interview it starts
// (one interview however often it is tapped), failures, and the screen closed while a
// request runs.
#include "fake_service.h"
#include "kit/widgets.h"
#include "life/screens/coverage_screen.h"
#include "platform/ui/icons.h"
#include "story/screens/bequora_common.h"
#include "story/screens/interview_screen.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QFrame>
#include <QJsonArray>
#include <QPointer>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// The tests put canned replies behind three service paths and check what a CoverageScreen makes of
// them. CoverageApp::start() scripts the report and the question, opens the screen and returns it
// once loading has ended, so a test begins with a settled page. The report is asked for first, the
// question second, and a tap on the start button posts to the third path. Replies must be scripted
// before the step that asks for them. Tests that expect nothing to happen first wait until no
// reply is still out, since an absence checked earlier would prove nothing.
const QString kCoverage = QStringLiteral("/v1/bequora/coverage");
const QString kNext = QStringLiteral("/v1/bequora/next-question");
const QString kStart = QStringLiteral("/v1/bequora/interviews/next");

// Builds a complete report, then lays the keys of more over it. The numbers agree with each other:
// 21 of 50 years is 42 percent. The second period has zero years on purpose, so the default page
// also draws a bar whose share would be 0/0.
QJsonObject report(const QJsonObject &more = {}) {
    QJsonObject r{
        {"percent_years", 42},
        {"covered_years", 21},
        {"total_years", 50},
        {"first_year", 1975},
        {"periods",
         QJsonArray{QJsonObject{{"start", 1975}, {"end", 1985}, {"covered_years", 5}, {"years", 10}, {"events", 3}},
                    QJsonObject{{"start", 1985}, {"end", 1985}, {"covered_years", 0}, {"years", 0}, {"events", 0}}}},
        {"gaps", QJsonArray{}},
        {"chapters", QJsonArray{}},
        {"unexplained", QJsonArray{}}};
    // insert() replaces the whole value under a key, so passing "periods" swaps the array instead
    // of adding to it. A key cannot be taken away like this; noPeriodsNoFirstYear() removes one
    // afterwards.
    for (auto it = more.begin(); it != more.end(); ++it) r.insert(it.key(), it.value());
    return r;
}

class CoverageApp : public testsupport::ScreenFixture {
public:
    CoverageApp() : ScreenFixture(Options{.windowSize = QSize(480, 1600)}) { signIn(); }
    testsupport::RepliesInFlight replies;
    // An Undefined question leaves the key out of the reply, while Null is sent as a JSON null.
    // Both replies are 200, so tests of a failing load script their own replies instead of calling
    // this.
    CoverageScreen *start(const QJsonObject &r,
                          const QJsonValue &question = QStringLiteral("Where did you live in 1990?")) {
        fake.replyJson("GET", kCoverage, 200, r);
        QJsonObject next;
        if (!question.isUndefined()) next.insert("question", question);
        fake.replyJson("GET", kNext, 200, next);
        auto *s = open(new CoverageScreen);
        // QVERIFY returns without a value when it fails, which does not compile in a function that
        // returns a pointer; the void lambda gives it somewhere to return from. A failure
        // therefore leaves just the lambda, and start() still goes on and returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
};

// Joins title and subtitle so that one comparison covers both. A row with an empty subtitle still
// ends in the separator, as in "2001–2001  (1 years) | ".
QStringList rowsNamed(QWidget *root, const QString &name) {
    QStringList out;
    for (ListTile *t : shownWidgets<ListTile>(root))
        if (t->objectName() == name)
            out << t->titleLabel()->text() + QStringLiteral(" | ") + t->subtitleLabel()->text();
    return out;
}

} // namespace

class TestCoverage : public QObject {
    Q_OBJECT

private slots:
    // The expected heights fit 6 + 42 * covered / years: 5 of 10 gives 27, 1 of 3 gives 20 and 10
    // of 10 gives 48. The alphas fit 255 * (0.35 + 0.65 * covered / years), rounded: 172.1 becomes
    // 172 and 144.5 becomes 145.
    void barOfAPeriod_data() {
        QTest::addColumn<int>("covered");
        QTest::addColumn<int>("years");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<bool>("coloured");
        QTest::newRow("5 of 10") << 5 << 10 << 27.0 << 172 << true;
        QTest::newRow("1 of 3") << 1 << 3 << 20.0 << 145 << true;
        // Zero years must not be divided by; the period gets the same low, uncoloured bar as one
        // with no year covered.
        QTest::newRow("0 of 0") << 0 << 0 << 6.0 << 0 << false;
        QTest::newRow("10 of 10") << 10 << 10 << 48.0 << 255 << true;
        QTest::newRow("0 of 7") << 0 << 7 << 6.0 << 0 << false;
    }
    void barOfAPeriod() {
        QFETCH(int, covered);
        QFETCH(int, years);
        QFETCH(double, height);
        QFETCH(int, alpha);
        QFETCH(bool, coloured);
        const CoverageScreen::Bar bar = CoverageScreen::barOf(covered, years);
        // QCOMPARE allows doubles a small relative difference, so a height worked out from a third
        // need not be exactly 20.
        QCOMPARE(bar.height, height);
        QCOMPARE(bar.covered, coloured);
        // The alpha of an uncoloured bar is left open; the 0 in those rows is a filler that is not
        // compared.
        if (coloured) QCOMPARE(bar.alpha, alpha);
    }

    void summaryAndBars() {
        CoverageApp a;
        auto *s = a.start(report());
        QVERIFY(findLabel("42% of your years have a story", s));
        QVERIFY(findLabel("21 of 50 years since 1975", s));
        QList<QFrame *> bars;
        // QLabel is a QFrame too, so the search by type also meets labels; the object name picks
        // out the bars.
        for (QFrame *f : shownWidgets<QFrame>(s))
            if (f->objectName() == QLatin1String("periodBar")) bars << f;
        QCOMPARE(bars.size(), 2);
        QCOMPARE(bars.at(0)->height(), 27);
        // The bar carries its alpha as a property, which lets the test read it without looking at
        // pixels. 172 is the value barOf(5, 10) gives.
        QCOMPARE(bars.at(0)->property("barAlpha").toInt(), 172);
        QCOMPARE(bars.at(0)->toolTip(), QStringLiteral("1975\u20131985: 5/10 years, 3 moments"));
        QCOMPARE(bars.at(1)->height(), 6);
        QCOMPARE(bars.at(1)->toolTip(), QStringLiteral("1985\u20131985: 0/0 years, 0 moments"));
    }

    // The totals come from their own keys, so "21 of 50" is still shown with no periods, and a
    // dash stands where the first year would be.
    void noPeriodsNoFirstYear() {
        CoverageApp a;
        QJsonObject r = report({{"periods", QJsonArray{}}});
        r.remove("first_year");
        auto *s = a.start(r);
        QVERIFY(findLabel("Add a birth year or a dated story to see your coverage.", s));
        QVERIFY(findLabel("21 of 50 years since \u2014", s));
    }

    void gapsChaptersAndMentions() {
        CoverageApp a;
        QJsonArray gaps;
        // The hints are empty objects because the row shows how many there are and nothing from
        // inside them.
        gaps.append(QJsonObject{{"start", 1990},
                                {"end", 1994},
                                {"years", 5},
                                {"before", QJsonObject{{"title", "Leaving home"}}},
                                {"external_hints", QJsonArray{QJsonObject{}, QJsonObject{}}}});
        // Six more gaps make seven in the report, one above the six rows expected below. They have
        // no "before" and no hints, so their subtitles are empty.
        for (int i = 1; i < 7; ++i)
            gaps.append(
                QJsonObject{{"start", 2000 + i}, {"end", 2000 + i}, {"years", 1}, {"external_hints", QJsonArray{}}});
        QJsonArray mentions;
        mentions.append(QJsonObject{{"kind", "person"}, {"name", "Aunt May"}, {"story_title", "Summers"}});
        // With Aunt May there are eleven mentions, one more than the ten rows expected.
        for (int i = 0; i < 10; ++i)
            mentions.append(
                QJsonObject{{"kind", "place"}, {"name", QStringLiteral("Place %1").arg(i)}, {"story_title", "T"}});
        // The story count is shown for 3 but not for 0 or a missing key; in those two cases the
        // chip is the bare label.
        const QJsonArray chapters{QJsonObject{{"status", "told"}, {"label", "Childhood"}, {"stories", 3}},
                                  QJsonObject{{"status", "thin"}, {"label", "Work"}, {"stories", 0}},
                                  QJsonObject{{"status", "untold"}, {"label", "Later years"}}};
        auto *s = a.start(report({{"gaps", gaps}, {"chapters", chapters}, {"unexplained", mentions}}));

        const QStringList gapRows = rowsNamed(s, QStringLiteral("gapTile"));
        QCOMPARE(gapRows.size(), 6);
        QCOMPARE(gapRows.first(),
                 QStringLiteral(
                     "1990\u20131994  (5 years) | after \u201cLeaving home\u201d \u00b7 2 imported records from then"));
        QCOMPARE(gapRows.at(1), QStringLiteral("2001\u20132001  (1 years) | "));

        QStringList chips;
        for (QLabel *l : shownWidgets<QLabel>(s))
            if (l->objectName() == QLatin1String("chapterChipText")) chips << l->text();
        // The list stands in parentheses because the preprocessor would otherwise split the
        // macro's arguments at the commas between the braces.
        QCOMPARE(chips, (QStringList{"Childhood \u00b7 3", "Work", "Later years"}));

        const QStringList mentionRows = rowsNamed(s, QStringLiteral("mentionTile"));
        QCOMPARE(mentionRows.size(), 10);
        QCOMPARE(mentionRows.first(), QStringLiteral("Aunt May | in \u201cSummers\u201d"));
        // rowsNamed() returns text alone, so the tiles are gathered again to read their icons,
        // which depend on the mention's kind.
        QList<ListTile *> tiles;
        for (ListTile *t : shownWidgets<ListTile>(s))
            if (t->objectName() == QLatin1String("mentionTile")) tiles << t;
        QCOMPARE(tiles.at(0)->leading()->iconName(), QStringLiteral("person_outline"));
        QCOMPARE(tiles.at(1)->leading()->iconName(), QStringLiteral("place"));
    }

    void noQuestionNoCard_data() {
        QTest::addColumn<QJsonValue>("question");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
    }
    void noQuestionNoCard() {
        QFETCH(QJsonValue, question);
        CoverageApp a;
        auto *s = a.start(report(), question);
        // startButton() is null when there is no question card, so code that uses the button has
        // to allow for that.
        QVERIFY(!s->startButton());
        QVERIFY(!findButton("Start with this question", s));
    }

    // The report has arrived by the time the question fails, yet the failure takes the place of
    // the whole page and shows the service's own words.
    void failedQuestionShowsTheFailurePage() {
        CoverageApp a;
        a.fake.replyJson("GET", kCoverage, 200, report());
        a.fake.replyDetail("GET", kNext, 503, QStringLiteral("The interviewer is resting."));
        auto *s = a.open(new CoverageScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("The interviewer is resting."));
    }

    // The two loads run one after the other: the question is requested once the report has
    // succeeded, and a failed report ends the chain.
    void failedReportAsksNoQuestion() {
        CoverageApp a;
        a.fake.replyDetail("GET", kCoverage, 500, QStringLiteral("No report."));
        auto *s = a.open(new CoverageScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QVERIFY(a.waitUntil([&] { return a.replies.none(); })); // whatever the failure led to has been answered
        QCOMPARE(a.fake.count("GET", kNext), 0);
    }

    void startOpensTheInterviewAndStaysDisabledUntilItCloses() {
        CoverageApp a;
        auto *s = a.start(report());
        // The delay keeps the request out while the disabled button and the second tap are
        // checked.
        a.fake.replyJson("POST", kStart, 200,
                         QJsonObject{{"id", "iv-7"}, {"chapter", "work"}, {"chapter_label", "Working life"}},
                         {.delay = 200ms});
        QVERIFY(s->startButton());
        tap(s->startButton());
        // Checked with no wait in between: the button must be disabled within the tap itself, or a
        // quick second tap could start another interview.
        QVERIFY(!s->startButton()->isEnabled());
        tap(s->startButton()); // a second tap while starting does nothing
        QVERIFY(a.waitUntil([&] { return a.top<InterviewScreen>(); }));
        auto *interview = a.top<InterviewScreen>();
        QCOMPARE(interview->title(), QStringLiteral("Working life"));
        QCOMPARE(a.fake.count("POST", kStart), 1);
        // "assisted_by" is sent as an explicit null, not left out. As this reads the last request,
        // it also needs the interview screen to have sent nothing after the start.
        QCOMPARE(a.fake.lastRequest().json(),
                 QJsonValue(QJsonObject{{"mode", "self"}, {"assisted_by", QJsonValue::Null}}));
        // Starting lasts for as long as the interview is open, not just until the reply, which
        // keeps the button disabled beneath it.
        QVERIFY(s->isStarting());

        // Counted before going back, so the reload is recognised as exactly one more load.
        const int loads = a.fake.count("GET", kCoverage);
        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return !s->isStarting(); }));
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kCoverage) == loads + 1; })); // reloaded
        QVERIFY(a.waitUntil([&] { return s->startButton() && s->startButton()->isEnabled(); }));
        QCOMPARE(a.fake.count("POST", kStart), 1);
    }

    // A null label falls back to the "chapter" value, so the title is "work" and not empty.
    void titleFallsBackToTheChapterKey() {
        CoverageApp a;
        auto *s = a.start(report());
        a.fake.replyJson("POST", kStart, 200, QJsonObject{{"chapter", "work"}, {"chapter_label", QJsonValue::Null}});
        tap(s->startButton());
        QVERIFY(a.waitUntil([&] { return a.top<InterviewScreen>(); }));
        QCOMPARE(a.top<InterviewScreen>()->title(), QStringLiteral("work"));
    }

    void failedStartShowsItAndEnablesTheButton() {
        CoverageApp a;
        auto *s = a.start(report());
        a.fake.replyDetail("POST", kStart, 409, QStringLiteral("An interview is already open."));
        tap(s->startButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("An interview is already open."); }));
        QVERIFY(a.waitUntil([&] { return s->startButton() && s->startButton()->isEnabled(); }));
        // The cast gives both sides of QCOMPARE the same type, QWidget pointer. The screen being
        // on top shows that no interview was opened.
        QCOMPARE(a.top(), static_cast<QWidget *>(s));
    }

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the report") << "report";
        QTest::newRow("the question") << "question";
        QTest::newRow("the start") << "start";
    }
    // The expected count is the number of requests sent up to the close: the report alone is 1,
    // report and question are 2, and with the start it is 3. A higher count at the end would mean
    // that a closed screen went on asking.
    void closingMidRequestShowsNothing() {
        QFETCH(QString, during);
        CoverageApp a;
        QPointer<CoverageScreen> screen;
        int expected = 1;
        if (during == "report") {
            // A held reply stays out until releaseHeld(), so the order of closing first and
            // answering second does not depend on timing.
            a.fake.replyDetail("GET", kCoverage, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new CoverageScreen);
        } else if (during == "question") {
            a.fake.replyJson("GET", kCoverage, 200, report());
            a.fake.replyDetail("GET", kNext, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new CoverageScreen);
            expected = 2;
        } else {
            screen = a.start(report());
            // This late reply is a success, since the danger here is an interview opening after
            // the screen has gone; the check on InterviewScreen below covers it.
            a.fake.replyJson("POST", kStart, 200, QJsonObject{{"id", "iv-7"}, {"chapter", "work"}}, {.held = true});
            tap(screen->startButton());
            expected = 3;
        }
        // The request has to reach the service before the screens close, or there would be no
        // reply left to come late.
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        // The QPointer turns null when the screen is destroyed, so this waits for its deletion and
        // not just for it to be hidden.
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QVERIFY(!a.top<InterviewScreen>());
        QCOMPARE(a.fake.count(), expected);
    }
};

QTEST_MAIN(TestCoverage)
#include "tst_coverage.moc"
