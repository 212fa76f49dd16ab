// The life timeline: its grouping by decade (the decade of a year, the order of
// groups, the filter of imported records), the subtitle of a moment, the three loads
// side by side, the photo strip, the pending-questions card, failures and a screen
// closed mid-request.
#include "fake_service.h"
#include "kit/widgets.h"
#include "life/screens/timeline_screen.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// The media path begins with the whole timeline path, so the counts in these tests rely on full
// paths being compared: after two loads, GET on kTimeline is counted 2 times, not 4.
const QString kTimeline = QStringLiteral("/v1/bequora/timeline");
const QString kMedia = QStringLiteral("/v1/bequora/timeline/media-changes");
const QString kPending = QStringLiteral("/v1/bequora/reconciliations");

// Builds one timeline record. An Undefined year leaves "year_start" out, while a Null year is sent
// as JSON null, so tests can cover both ways of having no date. Keys in `more` are added last and
// replace earlier ones.
QJsonObject moment(const QString &title, const QJsonValue &yearStart, const QJsonObject &more = {}) {
    QJsonObject e{{"title", title}};
    if (!yearStart.isUndefined()) e.insert("year_start", yearStart);
    for (auto it = more.begin(); it != more.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

// An empty caption produces an empty "events" array, meaning a photo linked to no titled event,
// and not an event whose title is blank. The url points at the loopback interface, so loading it
// reaches no outside host.
QJsonObject overlap(const QString &caption, const QString &kind = QStringLiteral("overlap")) {
    QJsonArray events;
    if (!caption.isEmpty()) events.append(QJsonObject{{"title", caption}});
    return QJsonObject{{"kind", kind},
                       {"media", QJsonObject{{"url", "http://127.0.0.1:1/p.jpg"}, {"kind", "audio"}}},
                       {"events", events}};
}

// Flattens groups to texts such as "1980s:2", label and number of moments, in the order given. One
// comparison of lists then checks the labels, the sizes and the order of the groups together.
QStringList labelsOf(const TimelineScreen::DecadeGroups &groups) {
    QStringList out;
    for (const auto &g : groups) out << g.first + QStringLiteral(":") + QString::number(g.second.size());
    return out;
}

// A signed-in app for one test. script() sets the answers to the three requests a load makes, and
// start() opens the screen and waits for that load to end; script() comes first, because opening
// sends the requests.
class TimelineApp : public testsupport::ScreenFixture {
public:
    TimelineApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) { signIn(); }
    testsupport::RepliesInFlight replies;
    // All three answers are set even when a test cares about one, because a load counts as failed
    // as soon as one of its requests fails.
    void script(const QJsonArray &events, const QJsonArray &media = {}, const QJsonArray &pending = {}) {
        fake.replyJson("GET", kTimeline, 200, events);
        fake.replyJson("GET", kMedia, 200, media);
        fake.replyJson("GET", kPending, 200, pending);
    }
    TimelineScreen *start() {
        auto *s = open(new TimelineScreen);
        // The void lambda is there because QVERIFY returns without a value; a failed wait is
        // recorded, but start() continues and returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
};

} // namespace

class TestTimeline : public QObject {
    Q_OBJECT

private slots:
    // Years round down to the decade, also below zero: -5 gives "-10s", where C++ division, which
    // cuts towards zero, would give -5 / 10 * 10 = 0 and "0s". -10 is already a decade start and
    // stays. A null year and an absent one are both "Undated".
    void decadeOfAYear_data() {
        QTest::addColumn<QJsonValue>("year");
        QTest::addColumn<QString>("label");
        QTest::newRow("1987") << QJsonValue(1987) << "1980s";
        QTest::newRow("2000") << QJsonValue(2000) << "2000s";
        QTest::newRow("7") << QJsonValue(7) << "0s";
        QTest::newRow("-5") << QJsonValue(-5) << "-10s";
        QTest::newRow("-10") << QJsonValue(-10) << "-10s";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "Undated";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "Undated";
    }
    void decadeOfAYear() {
        QFETCH(QJsonValue, year);
        QFETCH(QString, label);
        QCOMPARE(TimelineScreen::decadeLabel(year), label);
    }

    void groupsInTheOrderFirstMet() {
        // 1987 opens the 1980s, 1983 joins it, the null year opens Undated and 2001 comes last.
        // The 1980s thus hold two moments, and Undated stays between the decades where it was met.
        const QList<QJsonObject> events{moment("a", 1987), moment("b", 1983), moment("c", QJsonValue::Null),
                                        moment("d", 2001)};
        QCOMPARE(labelsOf(TimelineScreen::byDecade(events, true)), (QStringList{"1980s:2", "Undated:1", "2000s:1"}));
        // Not sorted: an Undated moment first puts its group first.
        const QList<QJsonObject> undatedFirst{moment("x", QJsonValue::Undefined), moment("y", 1950), moment("z", 1820)};
        QCOMPARE(labelsOf(TimelineScreen::byDecade(undatedFirst, true)),
                 (QStringList{"Undated:1", "1950s:1", "1820s:1"}));
    }

    void filterLeavesOutImportedOnly() {
        // The two records of the 1990s differ only in provenance. With imported ones left out the
        // group shrinks from 2 to 1: "external" goes, "subject_authored" stays, and the moment
        // with no provenance is untouched.
        const QList<QJsonObject> events{moment("mine", 1987), moment("rec", 1990, {{"provenance_class", "external"}}),
                                        moment("writing", 1991, {{"provenance_class", "subject_authored"}})};
        QCOMPARE(labelsOf(TimelineScreen::byDecade(events, true)), (QStringList{"1980s:1", "1990s:2"}));
        QCOMPARE(labelsOf(TimelineScreen::byDecade(events, false)), (QStringList{"1980s:1", "1990s:1"}));
    }

    // The subtitle is made of years, place, people and provenance, joined by a middle dot, with
    // absent parts skipped. An end year equal to the start is not repeated, and an end year
    // without a start shows no years at all. Without a provenance the moment counts as "Your
    // words".
    void subtitleOfAMoment_data() {
        QTest::addColumn<QJsonObject>("e");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("same years") << moment("t", 1990, {{"year_end", 1990}}) << "1990 \u00b7 Your words";
        QTest::newRow("span") << moment("t", 1990, {{"year_end", 1995}}) << "1990\u20131995 \u00b7 Your words";
        QTest::newRow("only an end") << moment("t", QJsonValue::Undefined, {{"year_end", 1995}}) << "Your words";
        QTest::newRow("place_label over place")
            << moment("t", 1990, {{"place_label", "Leeds"}, {"place", "x"}, {"people", QJsonArray{"Ann", "Bo"}}})
            << "1990 \u00b7 Leeds \u00b7 Ann, Bo \u00b7 Your words";
        // A place that is present but empty keeps its slot, hence the two spaces between the dots;
        // only an absent key drops the part.
        QTest::newRow("empty place still shown")
            << moment("t", 1990, {{"place", ""}}) << "1990 \u00b7  \u00b7 Your words";
        QTest::newRow("imported") << moment("t", 1990, {{"provenance_class", "external"}})
                                  << "1990 \u00b7 Imported record";
        QTest::newRow("writing") << moment("t", 1990, {{"provenance_class", "subject_authored"}})
                                 << "1990 \u00b7 Your writing";
        // A provenance the screen has no wording for is shown as it was received.
        QTest::newRow("other provenance")
            << moment("t", 1990, {{"provenance_class", "hearsay"}}) << "1990 \u00b7 hearsay";
    }
    void subtitleOfAMoment() {
        QFETCH(QJsonObject, e);
        QFETCH(QString, subtitle);
        QCOMPARE(TimelineScreen::subtitleOf(e), subtitle);
    }

    void showsGroupsCountAndFilter() {
        TimelineApp a;
        a.script(QJsonArray{moment("Moved to Leeds", 1987), moment("First job", 1983),
                            moment("Wedding", QJsonValue::Null),
                            moment("Tax record", 2001, {{"provenance_class", "external"}})});
        auto *s = a.start();
        QCOMPARE(a.fake.count(), 3);
        // The three go out together, so the pending questions' request is found by its
        // path, not by arriving last; it asks for the pending ones.
        const auto pending = a.fake.requests("GET", kPending);
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().queryValue(QStringLiteral("status")), QStringLiteral("pending"));
        QVERIFY(hasText("1980s", s));
        QVERIFY(hasText("Undated", s));
        QVERIFY(hasText("2000s", s));
        // Three of the four: the tax record is external and does not count, while the undated
        // wedding does.
        QVERIFY(findLabel("3 moments in your words", s));
        QVERIFY(!findLabel("Photos that now fit your story", s));

        // The tax record is the only moment of the 2000s, so hiding imported records removes the
        // whole group and its heading, which makes the heading a good sign that the filter has
        // been applied.
        tap(s->importedChip());
        QVERIFY(a.waitUntil([&] { return !hasText("2000s", s); }));
        QVERIFY(!s->showsImported());
        QVERIFY(findLabel("3 moments in your words", s)); // counted over all events
        QCOMPARE(a.fake.count(), 3);                      // no reload
        tap(s->importedChip());
        QVERIFY(a.waitUntil([&] { return hasText("2000s", s); }));
    }

    void sevenOverlapsShowFive() {
        TimelineApp a;
        QJsonArray media;
        // Overlaps alternate with changes of another kind, 14 entries in all. This shows that the
        // kind is filtered before the list is cut to five: the first five raw entries hold just
        // three overlaps.
        for (int i = 1; i <= 7; ++i) {
            // The second overlap has no caption. It must still take one of the five places, with
            // an empty caption, and not be passed over in favour of "Photo 6".
            media.append(overlap(i == 2 ? QString() : QStringLiteral("Photo %1").arg(i)));
            media.append(overlap(QStringLiteral("Other %1").arg(i), QStringLiteral("new_date")));
        }
        a.script(QJsonArray{moment("a", 1987)}, media);
        auto *s = a.start();
        QCOMPARE(s->mediaChanges().size(), 5);
        QVERIFY(findLabel("Photos that now fit your story", s));
        QStringList captions;
        for (QLabel *l : shownWidgets<QLabel>(s))
            if (l->objectName() == QLatin1String("overlapCaption")) captions << l->text();
        QCOMPARE(captions, (QStringList{"Photo 1", "", "Photo 3", "Photo 4", "Photo 5"}));
    }

    // One question is written out as a word, more are given as a number, and none means that no
    // card is drawn.
    void pendingQuestionsCard_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << "One question to help get the order right";
        QTest::newRow("two") << 2 << "2 questions to help get the order right";
    }
    void pendingQuestionsCard() {
        QFETCH(int, count);
        QFETCH(QString, title);
        TimelineApp a;
        QJsonArray pending;
        for (int i = 0; i < count; ++i) pending.append(QJsonObject{{"id", QStringLiteral("rq-%1").arg(i)}});
        a.script(QJsonArray{}, {}, pending);
        auto *s = a.start();
        QCOMPARE(s->pendingQuestions(), count);
        bool card = false;
        // The card is looked up by object name because the row without questions has no title to
        // search for.
        for (QWidget *w : shownWidgets<QWidget>(s))
            if (w->objectName() == QLatin1String("questionsCard")) card = true;
        QCOMPARE(card, count > 0);
        if (count > 0) {
            QVERIFY(findButton(title, s));
            tap(findButton(title, s));
            QVERIFY(a.waitUntil([&] { return a.top() != s; }));
            a.navigator()->pop();
            // Back from the questions (which scanned, refused here): the three loads again.
            QVERIFY(a.waitForRequests(7));
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kTimeline) == 2 && !s->failure(); }));
        }
        // Holds for all rows, since no moments were scripted: pending questions do not take the
        // place of the empty timeline's text.
        QVERIFY(a.waitUntil([&] { return findLabel("Your timeline starts with a story", s); }));
    }

    void oneFailedLoadHoldsNothing() {
        TimelineApp a;
        a.script(QJsonArray{moment("a", 1987)});
        auto *s = a.start();
        // Removes the answers given to start(), so the second load is answered by the lines below
        // alone.
        a.fake.clearScripts();
        a.fake.replyJson("GET", kTimeline, 200, QJsonArray{moment("b", 1950), moment("c", 1951)});
        a.fake.replyJson("GET", kMedia, 200, QJsonArray{overlap("x")});
        a.fake.replyDetail("GET", kPending, 500, QStringLiteral("Questions are resting."));
        s->load();
        // With the timeline on screen, the failure is told in a snack bar.
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(QStringLiteral("Questions are resting.")); }));
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        // The second load did bring two moments and an overlap, but nothing is taken over unless
        // all three requests succeed. One moment, not two, shows the old list in place; the empty
        // media list is likewise that of the first load.
        QCOMPARE(s->events().size(), 1); // the previous list stays
        QVERIFY(s->mediaChanges().isEmpty());
    }

    // "Try again" shows what is held while the three load again: the moments of an
    // earlier load, or, before any load succeeded, the empty timeline; not the spinner.
    void tryAgainKeepsWhatIsHeld_data() {
        QTest::addColumn<bool>("loadedBefore");
        QTest::newRow("after a failed first load") << false;
        QTest::newRow("a failed reload keeps the content") << true;
    }
    void tryAgainKeepsWhatIsHeld() {
        QFETCH(bool, loadedBefore);
        TimelineApp a;
        TimelineScreen *s = nullptr;
        if (loadedBefore) {
            a.script(QJsonArray{moment("Moved to Leeds", 1987)});
            s = a.start();
            a.fake.clearScripts();
            a.fake.replyDetail("GET", kTimeline, 500, QStringLiteral("Timeline is resting."));
            a.fake.replyJson("GET", kMedia, 200, QJsonArray{});
            a.fake.replyJson("GET", kPending, 200, QJsonArray{});
            s->load();
        } else {
            a.fake.replyDetail("GET", kTimeline, 500, QStringLiteral("Timeline is resting."));
            a.fake.replyJson("GET", kMedia, 200, QJsonArray{});
            a.fake.replyJson("GET", kPending, 200, QJsonArray{});
            s = a.open(new TimelineScreen);
        }
        if (loadedBefore) {
            // A reload that fails with content on screen keeps it and says why in a snack
            // bar: no failure page, nothing to try again from.
            QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Timeline is resting."); }));
            QVERIFY(!s->isLoading());
            QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
            QVERIFY(a.waitUntil([&] { return hasText("1980s", s); }));
            return;
        }
        // With nothing loaded before, the failure takes up the page itself and offers "Try again",
        // in contrast to the snack bar of the other row.
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        a.fake.clearScripts();
        // The delay holds the reload open while the checks after the press run. If the moments
        // came at once, the empty timeline expected there would already have been replaced.
        a.fake.replyJson("GET", kTimeline, 200, QJsonArray{moment("First job", 1983)}, {.delay = 300ms});
        a.fake.replyJson("GET", kMedia, 200, QJsonArray{});
        a.fake.replyJson("GET", kPending, 200, QJsonArray{});
        tap(s->loadingBody()->retryButton());
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        settle();
        // Requests are still out at this point, yet the screen does not report loading, because it
        // is showing what it holds in place of a spinner.
        QVERIFY(!s->isLoading());
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(findLabel("Your timeline starts with a story", s));
        // The emptiness check comes first, as first() must not be called on an empty list while
        // the reply is still on its way.
        QVERIFY(
            a.waitUntil([&] { return !s->events().isEmpty() && s->events().first().value("title") == "First job"; }));
    }

    void closingMidRequestShowsNothing() {
        TimelineApp a;
        a.fake.replyJson("GET", kTimeline, 200, QJsonArray{});
        a.fake.replyJson("GET", kMedia, 200, QJsonArray{});
        // Two requests are answered right away and this one is held, so the load as a whole is
        // still unfinished when the screen closes, and its outcome will be a failure that nobody
        // is left to see.
        a.fake.replyDetail("GET", kPending, 500, QStringLiteral("Late failure"), {.held = true});
        QPointer<QWidget> screen = a.open(new TimelineScreen);
        // All three requests must be out before the close; otherwise the held reply might not
        // exist, and the total checked at the end would not be settled.
        QVERIFY(a.waitForRequests(3));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.fake.count(), 3);
    }
};

QTEST_MAIN(TestTimeline)
#include "tst_timeline.moc"
