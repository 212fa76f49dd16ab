// The person's stories against the fake service: the list (stories and the interviews
// to resume, loaded together; which interviews are offered; cards, empty view, failed
// loads, reloads after an opened screen closes) and one story in detail (edits and what
// they send, the inclusion switch's exact body, media views, people and places,
// removal), failures, and screens closed while a request runs.

#include "core/product_config.h"
#include "fake_service.h"
#include "keys/screens/verified_original_badge.h"
#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/interview_screen.h"
#include "story/screens/media_reflection_screen.h"
#include "story/screens/stories_screen.h"
#include "story/screens/story_detail_screen.h"
#include "support/client_calls.h"
#include "support/doubles/test_media_picker.h"
#include "support/screen_fixture.h"
#include "support/screen_requests.h"
#include "support/ui_helpers.h"

#include <QAction>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::PickedFile;
using testsupport::ClientCalls;
using ScopedTestMediaPicker = platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>;

namespace {

// These paths are both the script keys for the fake and the filter for counting requests, so a
// reply is found only if the method and the path match what the screen asks for. kStory ends in
// the id that story() gives; change one and the other has to follow.
const QString kStories = QStringLiteral("/v1/bequora/stories");
const QString kInterviews = QStringLiteral("/v1/bequora/interviews");
const QString kStory = QStringLiteral("/v1/bequora/stories/sto-1");

// Builds a story that is part of the bequora and comes from an interview. Members of `more` are
// inserted last and replace defaults of the same name, so {"title", null} yields a null title, not
// a missing one. Every story has the same id, also when a list holds two of them; tests tell them
// apart by title.
QJsonObject story(const QString &title, const QJsonObject &more = {}) {
    QJsonObject s{{"id", "sto-1"}, {"title", title}, {"source", "interview"}, {"include_in_bequora", true}};
    for (auto it = more.begin(); it != more.end(); ++it) s.insert(it.key(), it.value());
    return s;
}

// Alternates the roles, beginning with the interviewer: turns(3) is interviewer, owner,
// interviewer, and turns(0) an empty array.
QJsonArray turns(int count) {
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(i % 2 == 0 ? QJsonObject{{"role", "interviewer"}, {"text", "Q"}}
                              : QJsonObject{{"role", "owner"}, {"text", "A"}});
    return out;
}

// The status is a QJsonValue rather than a string, so that a row can also pass a number or leave
// the status out. The id has no default because it becomes part of the path when the interview is
// resumed.
QJsonObject interview(const QString &id, const QJsonValue &status, int turnCount, const QJsonObject &more = {}) {
    QJsonObject i{{"id", id},
                  {"chapter", "childhood"},
                  {"chapter_label", "Childhood"},
                  {"turns", turns(turnCount)},
                  {"created_at", "2025-01-05T12:00:00"}};
    // Undefined means that the object has no "status" member at all, which is a different case
    // from a null or a wrongly typed one.
    if (!status.isUndefined()) i.insert("status", status);
    for (auto it = more.begin(); it != more.end(); ++it) i.insert(it.key(), it.value());
    return i;
}

// The stories screens against scripted replies, signed in, above a home page.
class StoriesApp : public testsupport::ScreenFixture {
public:
    // Signing in happens in the constructor, so a test can open a screen as its first step.
    StoriesApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) { signIn(); }

    // Returns without waiting for the load. Tests that hold or fail a reply start here, since
    // startListWith() would wait for a loaded list that never comes.
    void startList() { list = open(new StoriesScreen); }
    // Scripts both replies before the screen opens, because opening it starts the load. QVERIFY in
    // a helper leaves only the helper: if the list never loads, the failure is recorded but the
    // calling test runs on.
    void startListWith(const QJsonArray &stories, const QJsonArray &interviews = {}) {
        fake.replyJson("GET", kStories, 200, stories);
        fake.replyJson("GET", kInterviews, 200, interviews);
        startList();
        QVERIFY(waitFor([this] { return listLoaded(); }));
    }
    // True once there is something to look at: the screen still exists, the first load is over,
    // the body shows its content, and either the empty view or the refresh area has been built. It
    // says nothing about a reload, which can run while all of this holds.
    bool listLoaded() const {
        return list && !list->isLoading() && list->loadingBody()->view() == LoadingBody::View::Content &&
               (list->emptyView() || list->refreshArea()) && waitShown();
    }
    // Widgets added to a shown page show on the next turn of the event loop.
    bool waitShown() const {
        // Looks once and does not wait, despite the name; the waitFor() around listLoaded() is
        // what asks again.
        QWidget *page = list ? static_cast<QWidget *>(list.data()) : nullptr;
        return page && page->isVisible();
    }
    // The titles of the shown rows named `name`, top to bottom.
    QStringList cards(const QString &name) const { return rowTitles(list, name); }
    // A RowRef is false when no row has the title, so it can serve as the condition of a wait.
    RowRef card(const QString &title) const { return findRow(title, list); }

    // Hands the story straight to the screen, as the list does when a card is tapped. No reply
    // needs scripting for this: the detail shows what it was given and asks the service for
    // nothing on opening.
    StoryDetailScreen *startDetail(const QJsonObject &s) {
        detail = open(new StoryDetailScreen(s));
        settle();
        return detail;
    }
    // The body of the latest change, or an empty object when none was sent, so that a comparison
    // fails with a readable difference instead of a crash on last().
    QJsonObject lastPut() const {
        const auto puts = fake.requests("PUT", kStory);
        return puts.isEmpty() ? QJsonObject() : puts.last().json().toObject();
    }
    // Counts shown views only, in the order shownWidgets() gives them.
    QList<BequoraMediaView *> mediaViews() const { return shownWidgets<BequoraMediaView>(detail); }
    platform::ui::AlertDialog *dialog() const { return overlay<platform::ui::AlertDialog>(); }

    // Opens the detail's menu and chooses "Remove story".
    void chooseRemove() {
        // Stops at the open confirmation; the caller answers it. The menu has to be visible before
        // the click, because the click is aimed at the place where the entry is drawn.
        tap(detail->menuAction());
        QVERIFY(waitFor([this] { return detail->menu()->isVisible(); }));
        QMenu *menu = detail->menu();
        // Clicks the middle of the entry's rectangle, given in the menu's own coordinates, so the
        // choice goes through the menu like a person's click rather than through trigger().
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(detail->removeAction()).center());
        QVERIFY(waitFor([this] { return dialog() != nullptr; }));
    }

    // QPointers turn null when the screen is destroyed. listLoaded() relies on that, and the
    // closing test uses it to see that a screen is really gone.
    QPointer<StoriesScreen> list;
    QPointer<StoryDetailScreen> detail;
};

} // namespace

// Each test builds its own fixture and with it its own fake service, so scripts and request counts
// do not carry over from one row to the next. What the tests share is the product and the theme
// set in initTestCase(). A slot ending in _data supplies the rows for the slot of the same name.
class TestStories : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests. The product comes first because the theme is built from the seed
    // colour that ProductConfig gives.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the list

    void hubOpensTheStoriesScreen() {
        // Goes through bequora_screens::stories() instead of constructing the screen, so it checks
        // that the factory yields the right type. The two empty replies answer the load that
        // opening starts.
        StoriesApp a;
        a.fake.replyJson("GET", kStories, 200, QJsonArray{});
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        auto *screen = qobject_cast<StoriesScreen *>(a.open(bequora_screens::stories()));
        QVERIFY(screen);
        QCOMPARE(screen->title(), QStringLiteral("Your stories"));
    }

    void bothListsAreRequestedTogether() {
        StoriesApp a;
        // The stories answer only after the interviews were asked for.
        a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Summer")}, {.held = true});
        // A screen that waited for the stories before asking for the interviews would stop at one
        // request, and waitForRequests(2) below would run out, since the held reply is released
        // only after it.
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        a.startList();
        QVERIFY(a.waitForRequests(2));
        QCOMPARE(a.fake.releaseHeld(), 1);
        QVERIFY(waitFor([&] { return a.listLoaded() && a.card("Summer"); }));
    }

    // The limit lies between one and two turns: an interview with a single turn has just the
    // interviewer's first question. For the status, only the text "active" counts; a missing one
    // or the number 1 is treated like "finished", even with three turns.
    void onlyActiveInterviewsWithMoreThanOneTurnAreOffered_data() {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<int>("turnCount");
        QTest::addColumn<bool>("offered");
        QTest::newRow("active, two turns") << QJsonValue("active") << 2 << true;
        QTest::newRow("active, five turns") << QJsonValue("active") << 5 << true;
        QTest::newRow("active, one turn") << QJsonValue("active") << 1 << false;
        QTest::newRow("active, no turns") << QJsonValue("active") << 0 << false;
        QTest::newRow("finished, three turns") << QJsonValue("finished") << 3 << false;
        QTest::newRow("no status, three turns") << QJsonValue(QJsonValue::Undefined) << 3 << false;
        QTest::newRow("status not text") << QJsonValue(1) << 3 << false;
    }
    void onlyActiveInterviewsWithMoreThanOneTurnAreOffered() {
        QFETCH(QJsonValue, status);
        QFETCH(int, turnCount);
        QFETCH(bool, offered);
        StoriesApp a;
        // The story is there so that the list is shown, not the empty view, when the interview is
        // not offered. It also shows that filtering the interviews leaves the stories alone.
        a.startListWith({story("Summer")}, {interview("int-1", status, turnCount)});
        QCOMPARE(a.cards("interviewCard"), offered ? QStringList{"Childhood"} : QStringList{});
        QCOMPARE(hasText(StoriesScreen::kResumeHeading, a.list), offered);
        QCOMPARE(a.cards("storyCard"), QStringList{"Summer"});
        // The screen keeps the filtered interviews, not the reply: with "active, one turn" the
        // service sends one interview and the size is 0.
        QCOMPARE(a.list->interviewsInProgress().size(), offered ? 1 : 0);
    }

    // What counts as empty is decided after the filter. A finished interview with four turns is
    // dropped, nothing is left, and the empty view appears although the service sent something.
    void emptyOrOnlyInterviews_data() {
        QTest::addColumn<QJsonArray>("interviews");
        QTest::addColumn<bool>("empty");
        QTest::newRow("nothing at all") << QJsonArray{} << true;
        QTest::newRow("only a finished interview") << QJsonArray{interview("int-1", "finished", 4)} << true;
        QTest::newRow("only an interview in progress") << QJsonArray{interview("int-1", "active", 2)} << false;
    }
    void emptyOrOnlyInterviews() {
        QFETCH(QJsonArray, interviews);
        QFETCH(bool, empty);
        StoriesApp a;
        a.startListWith({}, interviews);
        // The empty view and the refresh area exclude each other; checking both pointers catches a
        // screen that builds the two at once.
        QCOMPARE(a.list->emptyView() != nullptr, empty);
        QCOMPARE(a.list->refreshArea() != nullptr, !empty);
        QCOMPARE(hasText(StoriesScreen::kEmptyTitle, a.list), empty);
        QCOMPARE(hasText(StoriesScreen::kEmptyMessage, a.list), empty);
        if (empty) {
            QCOMPARE(a.list->emptyView()->iconLabel()->iconName(), QStringLiteral("menu_book"));
        } else {
            QVERIFY(hasText(StoriesScreen::kResumeHeading, a.list));
            QCOMPARE(a.cards("interviewCard"), QStringList{"Childhood"});
            QCOMPARE(a.cards("storyCard"), QStringList{});
        }
    }

    // The dot stands only between two parts that are both there: year 1962 with an empty summary
    // gives "1962", with no dot after it. The crossed-out eye appears unless the inclusion is the
    // JSON value true, so the text "yes" counts as left out.
    void storyCardsShowIconSubtitleAndInclusion_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("eye");
        QTest::newRow("year and summary")
            << QJsonObject{{"year", 1962}, {"summary", "At the lake"}} << "1962 \u00b7 At the lake"
            << "record_voice_over" << false;
        QTest::newRow("year, empty summary") << QJsonObject{{"year", 1962}, {"summary", ""}} << "1962"
                                             << "record_voice_over" << false;
        QTest::newRow("neither") << QJsonObject{} << ""
                                 << "record_voice_over" << false;
        QTest::newRow("only a summary") << QJsonObject{{"summary", "At the lake"}} << "At the lake"
                                        << "record_voice_over" << false;
        QTest::newRow("media") << QJsonObject{{"source", "media"}} << ""
                               << "photo" << false;
        QTest::newRow("journal") << QJsonObject{{"source", "journal"}} << ""
                                 << "sticky_note_2" << false;
        QTest::newRow("left out") << QJsonObject{{"include_in_bequora", false}} << ""
                                  << "record_voice_over" << true;
        QTest::newRow("inclusion not true") << QJsonObject{{"include_in_bequora", "yes"}} << ""
                                            << "record_voice_over" << true;
    }
    void storyCardsShowIconSubtitleAndInclusion() {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, subtitle);
        QFETCH(QString, icon);
        QFETCH(bool, eye);
        StoriesApp a;
        a.startListWith({story("Summer", fields)});
        const RowRef card = a.card("Summer");
        QVERIFY(card);
        QCOMPARE(card.data().subtitle, subtitle);
        QCOMPARE(card.data().subtitleLines, 2);
        QCOMPARE(card.data().icon, icon);
        QCOMPARE(card.data().trailing, eye ? QStringLiteral("visibility_off") : QString());
        QCOMPARE(card.data().trailingTip, eye ? QStringLiteral("Not part of your bequora") : QString());
    }

    // The second row covers the fallbacks. Without a label the title is the raw chapter key,
    // "childhood" in lower case, and a date that cannot be read leaves "Started " with its
    // trailing space and nothing after it.
    void interviewCardResumesTheInterviewAndTheListReloads_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("with its label") << QJsonObject{} << "Childhood"
                                        << "Started Jan 5, 2025";
        QTest::newRow("without a label, unreadable date")
            << QJsonObject{{"chapter_label", QJsonValue::Null}, {"created_at", "soon"}} << "childhood"
            << "Started ";
    }
    void interviewCardResumesTheInterviewAndTheListReloads() {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        StoriesApp a;
        // The id holds a space on purpose, so the test also covers an id that cannot stand in a
        // URL as it is. The fake is scripted and counted with the plain form.
        a.startListWith({}, {interview("int 7", "active", 2, fields)});
        const RowRef card = a.card(title);
        QVERIFY(card);
        QCOMPARE(card.data().subtitle, subtitle);
        a.fake.replyJson("GET", kInterviews + QStringLiteral("/int 7"), 200, interview("int 7", "active", 2, fields));
        tapRow(card);
        QVERIFY(waitFor([&] { return a.top<InterviewScreen>() != nullptr; }));
        InterviewScreen *resumed = a.top<InterviewScreen>();
        QCOMPARE(resumed->chapterKey(), QStringLiteral("childhood"));
        QCOMPARE(resumed->title(), title);
        // Resuming from the person's own list must not open the interview in its assisted form, so
        // there is no helper's name either.
        QVERIFY(!resumed->isAssisted());
        QCOMPARE(resumed->helperName(), std::optional<QString>());
        QCOMPARE(resumed->interviewId(), std::optional<QString>(QStringLiteral("int 7")));
        QVERIFY(waitFor([&] { return a.fake.count("GET", kInterviews + QStringLiteral("/int 7")) == 1; }));
        QCOMPARE(a.fake.count("POST", kInterviews), 0); // resumed, not started anew

        tap(findButton(QStringLiteral("Back")));
        // Two requests of each kind: the first load and the reload after the interview closed.
        // Both lists are asked for again, since an interview may have added a story as well as
        // gained turns.
        QVERIFY(waitFor([&] { return a.fake.count("GET", kStories) == 2 && a.fake.count("GET", kInterviews) == 2; }));
    }

    void aStoryOpensItsDetailAndTheListReloadsWhenItCloses() {
        StoriesApp a;
        // The year and the body text are there to show that the detail receives the whole object
        // from the list, including members that the card does not show in full.
        const QJsonObject summer = story("Summer", {{"year", 1962}, {"body_text", "We swam."}});
        a.startListWith({summer, story("Winter")});
        QCOMPARE(a.cards("storyCard"), (QStringList{"Summer", "Winter"}));
        // Scripted before the detail opens, so it is ready when Back triggers the reload. The new
        // reply lacks Summer, which makes the reload visible: without it the list would still show
        // both cards.
        a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Winter")});
        tapRow(a.card("Summer"));
        QVERIFY(waitFor([&] { return a.top<StoryDetailScreen>() != nullptr; }));
        QCOMPARE(a.top<StoryDetailScreen>()->story(), summer);
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor([&] { return a.cards("storyCard") == QStringList{"Winter"}; }));
        QCOMPARE(a.fake.count("GET", kStories), 2);
    }

    // One failing request is enough to fail the first load as a whole, even if the other was
    // answered with 200; a half-filled list is not shown.
    void aFailureOfEitherRequestShowsTryAgain_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("stories") << kStories;
        QTest::newRow("interviews") << kInterviews;
    }
    void aFailureOfEitherRequestShowsTryAgain() {
        QFETCH(QString, failing);
        StoriesApp a;
        // The failure is scripted ahead of the success for the same path, and the first load has
        // to meet the failure. clearScripts() below removes what is left over, so that the retry
        // gets the new replies.
        a.fake.replyDetail("GET", failing, 500, QStringLiteral("Try later."));
        a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Summer")});
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        a.startList();
        QVERIFY(waitFor([&] { return a.list->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.list->loadingBody()->failureLabel()->text(), QStringLiteral("Try later."));
        a.fake.clearScripts();
        // Held so that the reload is certain to be unfinished while the checks after the tap look
        // at the page.
        a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Summer")}, {.held = true});
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        tap(findButton(QStringLiteral("Try again")));
        // While it loads again: what is held, here nothing, so the empty view, not the spinner.
        QCOMPARE(a.list->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("No stories yet"), a.list); }));
        // isLoading() is expected to be false although Try again has started another load. With
        // the empty view shown, listLoaded() is then true as well, which is why the last wait of
        // this test also looks for the Summer card.
        QVERIFY(!a.list->isLoading());
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; })); // the stories asked for again
        QCOMPARE(a.fake.releaseHeld(), 1);
        QVERIFY(waitFor([&] { return a.listLoaded() && a.card("Summer"); }));
    }

    void pullToRefreshReloadsKeepingTheList() {
        StoriesApp a;
        a.startListWith({story("Summer")});
        // The delay keeps the reload running long enough for the next checks to find the spinner
        // and the old list together.
        a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Autumn")}, {.delay = 200ms});
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        platform::ui::RefreshArea *area = a.list->refreshArea();
        // Triggers the action in place of a drag. isRefreshing() is checked right after it without
        // a wait, so the refresh has to begin within the call.
        area->refreshAction()->trigger();
        QVERIFY(area->isRefreshing());
        QVERIFY(a.card("Summer")); // the present list stays while the reload runs
        QVERIFY(waitFor([&] { return !area->isRefreshing(); }));
        QVERIFY(waitFor([&] { return a.cards("storyCard") == QStringList{"Autumn"}; }));
        // The reload fills the same refresh area instead of building a new one. The plain pointer
        // `area` used in the waits above depends on this too.
        QCOMPARE(a.list->refreshArea(), area);
    }

    // F5 that fails while the list is shown keeps the list and says why in a snack bar;
    // the next F5 that succeeds shows the new list. A card opens with Enter.
    void aFailedF5KeepsTheList() {
        StoriesApp a;
        a.startListWith({story("Summer"), story("Winter")});
        a.fake.replyDetail("GET", kStories, 503,
                           QStringLiteral("Could not reach Kestrune. Check your connection and try again."));
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        // The key press needs the list widget that the row belongs to, so the row has to be there
        // first.
        QVERIFY(waitFor([&] { return bool(a.card("Winter")); }));
        pressKey(a.card("Winter").list, Qt::Key_F5);
        // Waits for the second request before waiting for the refresh to end. The other way round,
        // the check could pass before the refresh had begun.
        QVERIFY(waitFor([&] { return a.fake.count("GET", kStories) == 2; }));
        QVERIFY(waitFor([&] { return !a.list->refreshArea()->isRefreshing(); }));
        QVERIFY(a.waitUntil([&] {
            return a.snackBars() ==
                   QStringList{QStringLiteral("Could not reach Kestrune. Check your connection and try again.")};
        }));
        QCOMPARE(a.list->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(waitFor([&] { return a.cards("storyCard") == QStringList({"Summer", "Winter"}); }));
        QVERIFY(!findButton(QStringLiteral("Try again")));

        a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Autumn")});
        a.fake.replyJson("GET", kInterviews, 200, QJsonArray{});
        // This time the key goes to the refresh area and not to the list inside it: F5 has to work
        // with the focus on either.
        pressKey(a.list->refreshArea(), Qt::Key_F5);
        QVERIFY(waitFor([&] { return a.cards("storyCard") == QStringList{"Autumn"}; }));

        pressEnterOnRow(a.card("Autumn"));
        QVERIFY(waitFor([&] { return a.top<StoryDetailScreen>() != nullptr; }));
        QCOMPARE(a.top<StoryDetailScreen>()->story().value("title"), QJsonValue("Autumn"));
    }

    // ---- the detail

    void detailShowsTheStory() {
        StoriesApp a;
        // The number 3 among the places is there to be skipped: only text entries become chips,
        // and the rest of the array is still shown.
        a.startDetail(story("Summer", {{"year", 1962},
                                       {"body_text", "We swam\nevery day."},
                                       {"people", QJsonArray{"Ann", "Bo"}},
                                       {"places", QJsonArray{"Lake Tahoe", 3}}}));
        QCOMPARE(a.detail->title(), QStringLiteral("Story"));
        QVERIFY(hasText(QStringLiteral("Summer"), a.detail));
        QVERIFY(hasText(QStringLiteral("1962"), a.detail));
        QCOMPARE(a.detail->storyText()->toPlainText(), QStringLiteral("We swam\nevery day."));
        QVERIFY(a.detail->storyText()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Each chip is written as its icon and its text, for example "person Ann", so one
        // comparison covers the order, the icons and that people come before places.
        QStringList chips;
        for (QWidget *chip : shownWidgets<QWidget>(a.detail))
            if (chip->objectName() == QLatin1String("storyChip"))
                chips << chip->findChild<platform::ui::IconLabel *>()->iconName() + QLatin1Char(' ') +
                             shownTexts(chip).join(QString());
        QCOMPARE(chips, (QStringList{"person Ann", "person Bo", "place Lake Tahoe"}));
        auto *slot = a.detail->findChild<QWidget *>(QStringLiteral("verifiedOriginalSlot"));
        QVERIFY(slot);
        QCOMPARE(slot->property("storyId").toString(), QStringLiteral("sto-1"));
        QCOMPARE(slot->property("bodyText").toString(), QStringLiteral("We swam\nevery day."));
        auto *badge = slot->findChild<VerifiedOriginalBadge *>();
        QVERIFY(badge); // checks the story's text as shown
        // The key joins the story's id with a hash of the text, so an edited text gives a
        // different key. The seed 0 is passed explicitly because the hash must come out the same
        // here as in the screen.
        QCOMPARE(badge->key(), QStringLiteral("s:sto-1:%1").arg(qHash(QStringLiteral("We swam\nevery day."), 0)));
        QVERIFY(a.detail->inclusionSwitch()->isChecked());
        QVERIFY(isShown(a.detail->editAction()));
        QVERIFY(!isShown(a.detail->saveAction()));
        // The edit fields exist before editing starts and are merely hidden, so the test asks
        // whether the field is shown, not whether it is null.
        QVERIFY(!isShown(a.detail->titleField()));
    }

    // A missing kind falls back by role: "image" for the media, "audio" for the commentary. The
    // media comes first when both are there, and "Your recording" depends on the commentary alone.
    void mediaViewsFollowTheStory_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QStringList>("views"); // kind and id of each, in order
        QTest::addColumn<bool>("recordingLabel");
        QTest::newRow("neither") << QJsonObject{} << QStringList{} << false;
        QTest::newRow("media without kind")
            << QJsonObject{{"media", QJsonObject{{"url", "http://h/p.jpg"}, {"id", "m1"}}}} << QStringList{"image m1"}
            << false;
        QTest::newRow("video media")
            << QJsonObject{{"media", QJsonObject{{"url", "http://h/v.mp4"}, {"kind", "video"}, {"id", "m2"}}}}
            << QStringList{"video m2"} << false;
        QTest::newRow("commentary without kind")
            << QJsonObject{{"commentary", QJsonObject{{"url", "http://h/a.m4a"}, {"id", "c1"}}}}
            << QStringList{"audio c1"} << true;
        QTest::newRow("both, commentary without id")
            << QJsonObject{{"media", QJsonObject{{"url", "http://h/p.jpg"}, {"kind", "image"}, {"id", "m1"}}},
                           {"commentary", QJsonObject{{"url", "http://h/a.m4a"}, {"kind", "audio"}}}}
            << QStringList{"image m1", "audio -"} << true;
    }
    void mediaViewsFollowTheStory() {
        QFETCH(QJsonObject, fields);
        QFETCH(QStringList, views);
        QFETCH(bool, recordingLabel);
        StoriesApp a;
        a.startDetail(story("Summer", fields));
        QStringList shown;
        // "-" marks a view without an id, so the row "both, commentary without id" expects "audio
        // -". The view is still made; a missing id does not suppress it.
        for (BequoraMediaView *v : a.mediaViews()) shown << v->kind() + QLatin1Char(' ') + v->mediaId().value_or("-");
        QCOMPARE(shown, views);
        QCOMPARE(hasText(QStringLiteral("Your recording"), a.detail), recordingLabel);
    }

    // The row with a year and a body text shows that these are not sent along. The title is always
    // part of the body: trimmed, "  Summer \t" becomes "Summer", and a null title is sent as an
    // empty text.
    void theSwitchSendsExactlyTitleAndInclusion_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("sent");
        QTest::newRow("in, switched off") << QJsonObject{{"include_in_bequora", true}} << "Summer" << false;
        QTest::newRow("out, switched on") << QJsonObject{{"include_in_bequora", false}} << "Summer" << true;
        QTest::newRow("no inclusion, switched on")
            << QJsonObject{{"year", 1962}, {"body_text", "x"}} << "Summer" << true;
        QTest::newRow("title with spaces")
            << QJsonObject{{"title", "  Summer \t"}, {"include_in_bequora", true}} << "Summer" << false;
        QTest::newRow("no title") << QJsonObject{{"title", QJsonValue::Null}, {"include_in_bequora", true}} << ""
                                  << false;
    }
    void theSwitchSendsExactlyTitleAndInclusion() {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, title);
        QFETCH(bool, sent);
        StoriesApp a;
        QJsonObject s = story("Summer");
        // Takes out the default of story(), so that the row without an inclusion really lacks the
        // member. A missing inclusion shows as off, and the tap therefore sends true.
        s.remove("include_in_bequora");
        for (auto it = fields.begin(); it != fields.end(); ++it) s.insert(it.key(), it.value());
        a.startDetail(s);
        QJsonObject reply = s;
        reply.insert("include_in_bequora", sent);
        reply.insert("title", title);
        // The delay leaves time to see the screen busy and the switch disabled before the reply
        // ends both.
        a.fake.replyJson("PUT", kStory, 200, reply, {.delay = 200ms});
        tap(a.detail->inclusionSwitch());
        QVERIFY(waitFor([&] { return a.detail->isBusy(); }));
        QVERIFY(waitFor([&] { return !a.detail->inclusionSwitch()->isEnabled(); }));
        QVERIFY(waitFor([&] { return !a.detail->isBusy(); }));
        QCOMPARE(a.fake.count("PUT", kStory), 1);
        // Compares the whole object, so any extra member fails the test, not just a wrong value.
        QCOMPARE(a.lastPut(), (QJsonObject{{"title", title}, {"include_in_bequora", sent}}));
        QVERIFY(waitFor([&] { return a.detail->inclusionSwitch()->isEnabled(); })); // redrawn
        QCOMPARE(a.detail->inclusionSwitch()->isChecked(), sent);
        // After a change the detail holds the story as the service answered it. In the row with
        // spaces the reply has the trimmed title, and that is what the screen must now have.
        QCOMPARE(a.detail->story(), reply);
        QVERIFY(!a.detail->isEditing());
    }

    // The year is sent as a number: "  1964 " becomes 1964. An empty field leaves the member out;
    // it is sent neither as null nor as 0.
    void savingWhileEditingSendsTheFields_data() {
        QTest::addColumn<QString>("year");
        QTest::addColumn<QJsonValue>("sentYear"); // undefined: no "year" member
        QTest::newRow("a year") << "1964" << QJsonValue(1964);
        QTest::newRow("spaces around it") << "  1964 " << QJsonValue(1964);
        QTest::newRow("empty") << "" << QJsonValue(QJsonValue::Undefined);
    }
    void savingWhileEditingSendsTheFields() {
        QFETCH(QString, year);
        QFETCH(QJsonValue, sentYear);
        StoriesApp a;
        a.startDetail(story("Summer", {{"year", 1962}, {"body_text", "We swam."}}));
        tap(a.detail->editAction());
        QVERIFY(waitFor([&] { return isShown(a.detail->titleField()); }));
        QVERIFY(isShown(a.detail->saveAction()));
        QVERIFY(!isShown(a.detail->editAction()));
        QVERIFY(!isShown(a.detail->storyText()));
        QVERIFY(isShown(a.detail->inclusionSwitch())); // in both modes
        // The fields start from the story.
        QCOMPARE(a.detail->titleField()->text(), QStringLiteral("Summer"));
        QCOMPARE(a.detail->yearField()->text(), QStringLiteral("1962"));
        QCOMPARE(a.detail->textField()->toPlainText(), QStringLiteral("We swam."));
        // The text field has to be at least eight lines high, measured in its own font.
        QVERIFY(a.detail->textField()->height() >= 8 * a.detail->textField()->fontMetrics().lineSpacing());

        typeInto(a.detail->titleField()->lineEdit(), QStringLiteral("  Lake summer  "));
        typeInto(a.detail->yearField()->lineEdit(), year);
        // The spaces and the line break at the ends are deliberate: the title is trimmed before it
        // is sent, the story's text goes out exactly as typed.
        a.detail->textField()->setPlainText(QStringLiteral("  We swam, every day. \n"));
        QJsonObject reply = story("Lake summer", {{"body_text", "  We swam, every day. \n"}});
        // Plays a service that keeps the stored year when none is sent: for the empty field the
        // reply still says 1962.
        if (!sentYear.isUndefined()) reply.insert("year", sentYear);
        else reply.insert("year", 1962);
        a.fake.replyJson("PUT", kStory, 200, reply);
        tap(a.detail->saveAction());
        QVERIFY(waitFor([&] { return !a.detail->isEditing(); }));

        // No inclusion here: the save action sends the fields and leaves out the switch, unlike a
        // save that the switch itself asks for.
        QJsonObject expected{{"title", "Lake summer"}, {"body_text", "  We swam, every day. \n"}};
        if (!sentYear.isUndefined()) expected.insert("year", sentYear);
        QCOMPARE(a.lastPut(), expected);
        QCOMPARE(a.detail->story(), reply);
        QVERIFY(waitFor([&] { return hasText(QStringLiteral("Lake summer"), a.detail); }));
        QVERIFY(!isShown(a.detail->titleField()));
        QVERIFY(isShown(a.detail->editAction()));
        // The fields keep their text.
        QCOMPARE(a.detail->yearField()->text(), year);
    }

    // A Year field that holds no whole number is refused with a word; nothing is sent,
    // editing goes on with every field as typed, also when the switch asked for the save.
    void aYearThatIsNotANumberIsRefused_data() {
        QTest::addColumn<QString>("year");
        QTest::addColumn<bool>("bySwitch");
        QTest::newRow("a letter inside") << "19x2" << false;
        QTest::newRow("words") << "abc" << false;
        QTest::newRow("by the switch") << "19x2" << true;
    }
    void aYearThatIsNotANumberIsRefused() {
        QFETCH(QString, year);
        QFETCH(bool, bySwitch);
        StoriesApp a;
        // Follows the calls of the client, so the test can wait until none is running. Without
        // that wait, a count of 0 might just mean that a request had not arrived yet.
        const ClientCalls calls(bequoraApiProvider);
        a.startDetail(story("Summer", {{"year", 1962}, {"body_text", "We swam."}, {"include_in_bequora", true}}));
        a.detail->startEditing();
        QVERIFY(waitFor([&] { return isShown(a.detail->yearField()); }));
        typeInto(a.detail->yearField()->lineEdit(), year);
        // The cast gives both choices one type, since the switch and the save action are of
        // different classes.
        tap(bySwitch ? static_cast<QWidget *>(a.detail->inclusionSwitch()) : a.detail->saveAction());
        const QString refusal =
            QStringLiteral("\u201c%1\u201d is not a year. Write it in digits, for example 1962.").arg(year);
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{refusal}; }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // a save would have been answered
        QCOMPARE(a.fake.count("PUT", kStory), 0);
        QVERIFY(a.detail->isEditing());
        QCOMPARE(a.detail->yearField()->text(), year);
        // The tap has already moved the switch when the year is refused, so it must be put back to
        // the stored value; otherwise it would show a change that was never sent.
        QVERIFY(waitFor([&] { return a.detail->inclusionSwitch()->isChecked(); })); // as stored
    }

    // While editing, the switch saves everything: the untouched title and text, the new year and
    // the new inclusion. Compare the two members it sends outside editing. Success ends editing,
    // just as the save action does.
    void theSwitchWhileEditingSendsTheEditsAndEndsEditing() {
        StoriesApp a;
        a.startDetail(story("Summer", {{"body_text", "We swam."}}));
        a.detail->startEditing();
        typeInto(a.detail->yearField()->lineEdit(), QStringLiteral("1970"));
        a.fake.replyJson("PUT", kStory, 200, story("Summer", {{"include_in_bequora", false}, {"year", 1970}}));
        tap(a.detail->inclusionSwitch());
        QVERIFY(waitFor([&] { return !a.detail->isEditing(); }));
        QCOMPARE(a.lastPut(),
                 (QJsonObject{
                     {"title", "Summer"}, {"body_text", "We swam."}, {"year", 1970}, {"include_in_bequora", false}}));
    }

    // A refused change must lose nothing: the story stays as it was, someone editing is still
    // editing, and the switch goes back to the stored value and can be used again.
    void aFailedChangeKeepsTheStoryAndTheMode_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("switch, not editing") << false;
        QTest::newRow("switch while editing") << true;
    }
    void aFailedChangeKeepsTheStoryAndTheMode() {
        QFETCH(bool, editing);
        StoriesApp a;
        const QJsonObject s = story("Summer");
        a.startDetail(s);
        if (editing) a.detail->startEditing();
        a.fake.replyDetail("PUT", kStory, 409, QStringLiteral("Could not save."));
        tap(a.detail->inclusionSwitch());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Could not save."}; }));
        QVERIFY(waitFor([&] { return !a.detail->isBusy(); }));
        QCOMPARE(a.detail->isEditing(), editing);
        QCOMPARE(a.detail->story(), s);
        QVERIFY(waitFor([&] { return a.detail->inclusionSwitch()->isEnabled(); })); // redrawn
        QVERIFY(a.detail->inclusionSwitch()->isChecked());                          // the stored value
    }

    // Status 0 marks the rows in which no removal is expected, so no reply is scripted for one.
    void removal_data() {
        QTest::addColumn<QString>("answer"); // "Cancel", "outside" or "Remove"
        QTest::addColumn<int>("status");     // of the removal
        QTest::newRow("cancelled") << "Cancel" << 0;
        QTest::newRow("dismissed") << "outside" << 0;
        QTest::newRow("removed") << "Remove" << 204;
        QTest::newRow("failed") << "Remove" << 500;
    }
    void removal() {
        QFETCH(QString, answer);
        QFETCH(int, status);
        StoriesApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.startDetail(story("Summer"));
        if (status == 204) a.fake.reply("DELETE", kStory, standin::Reply::empty(204));
        else if (status) a.fake.replyDetail("DELETE", kStory, status, QStringLiteral("Could not remove."));
        a.chooseRemove();
        platform::ui::AlertDialog *dialog = a.dialog();
        QCOMPARE(dialog->title(), StoryDetailScreen::kRemoveTitle);
        QCOMPARE(dialog->textLabel()->text(), StoryDetailScreen::kRemoveText);
        if (answer == "outside") tapOutsideOverlay(a.navigator());
        else tap(findButton(answer, dialog));
        QVERIFY(waitFor([&] { return !a.dialog(); }));
        if (status == 204) {
            // One page is left, the home page: the detail closes by itself after a removal and
            // says nothing in a snack bar.
            QVERIFY(waitFor([&] { return a.navigator()->pageCount() == 1; }));
            QCOMPARE(a.fake.count("DELETE", kStory), 1);
            QVERIFY(a.snackBars().isEmpty());
        } else if (status) {
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Could not remove."}; }));
            QCOMPARE(a.top<StoryDetailScreen>(), a.detail.data());
        } else {
            QVERIFY(waitFor([&] { return calls.ended(); })); // a removal would have been answered
            // Counts every request made by screens, not just DELETE, so it also shows that opening
            // the detail and its menu asks for nothing.
            QCOMPARE(testsupport::screenRequests(a.fake), 0);
            QCOMPARE(a.top<StoryDetailScreen>(), a.detail.data());
        }
    }

    // ---- against the stand-in's own routes

    void aReflectionBecomesAStoryThatCanBeSwitchedOutAndRemoved() {
        testsupport::ScreenFixture a(testsupport::ScreenFixture::Options{
            .windowSize = QSize(480, 1400), .fallback = standin::FakeService::Fallback::StandIn});
        a.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        auto &picker = a.hold<ScopedTestMediaPicker>();
        PickedFile file;
        file.name = QStringLiteral("lake.jpg");
        file.mimeType = QStringLiteral("image/jpeg");
        file.content = QByteArray("jpeg-bytes");
        // Queued before the Photo button is tapped, since the picker hands out what is waiting in
        // it.
        picker->enqueue(file);

        // A reflection on a photo, saved.
        QPointer<MediaReflectionScreen> reflection = a.open(new MediaReflectionScreen);
        tap(findButton(QStringLiteral("Photo"), reflection));
        // Two conditions: the answer fields have appeared and the status line is empty again.
        // Typing earlier could meet a screen that is still at work on the photo.
        QVERIFY(waitFor([&] { return !reflection->answerFields().isEmpty() && reflection->status().isEmpty(); }));
        reflection->answerFields().value(0)->setPlainText(QStringLiteral("Ann and me, the summer of 1962."));
        typeInto(reflection->titleField()->lineEdit(), QStringLiteral("At the lake"));
        tap(reflection->saveAction());
        QVERIFY(waitFor([&] { return !reflection; }));

        // It is a story of the list, from a photo, with the year the answer names.
        QPointer<StoriesScreen> list = a.open(new StoriesScreen);
        // Waits for the data and for the drawn row, because the screen can hold the story before
        // its row can be found.
        QVERIFY(waitFor([&] { return list->stories().size() == 1 && findRow(QStringLiteral("At the lake"), list); }));
        const RowRef card = findRow(QStringLiteral("At the lake"), list);
        QCOMPARE(card.data().icon, QStringLiteral("photo"));
        QCOMPARE(card.data().subtitle, QStringLiteral("1962 \u00b7 Ann and me, the summer of 1962."));

        // Switched out of the bequora in the detail, then removed.
        tapRow(card);
        QVERIFY(waitFor([&] { return a.top<StoryDetailScreen>() != nullptr; }));
        QPointer<StoryDetailScreen> detail = a.top<StoryDetailScreen>();
        QCOMPARE(shownWidgets<BequoraMediaView>(detail).size(), 1);
        tap(detail->inclusionSwitch());
        // The new value can only come from the service's reply, so waiting for it also waits for
        // the save to end before Back is tapped.
        QVERIFY(waitFor([&] { return detail->story().value("include_in_bequora") == QJsonValue(false); }));
        QCOMPARE(detail->story().value("title").toString(), QStringLiteral("At the lake"));
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor([&] {
            const RowRef c = findRow(QStringLiteral("At the lake"), list);
            return c && c.data().trailing == QStringLiteral("visibility_off");
        }));
        // Looks the row up again instead of reusing `card`, because the list has been reloaded
        // since and the old reference may no longer fit.
        tapRow(findRow(QStringLiteral("At the lake"), list));
        QVERIFY(waitFor([&] { return a.top<StoryDetailScreen>() != nullptr; }));
        detail = a.top<StoryDetailScreen>();
        tap(detail->menuAction());
        QVERIFY(waitFor([&] { return detail->menu()->isVisible(); }));
        QTest::mouseClick(detail->menu(), Qt::LeftButton, {},
                          detail->menu()->actionGeometry(detail->removeAction()).center());
        QVERIFY(waitFor([&] { return a.overlay<platform::ui::AlertDialog>() != nullptr; }));
        tap(findButton(QStringLiteral("Remove"), a.overlay<platform::ui::AlertDialog>()));
        // It was the only story, so the reload after the removal leads to the empty view.
        QVERIFY(waitFor([&] { return list->emptyView() != nullptr; }));
        QVERIFY(a.snackBars().size() == 1); // only "Saved to your bequora."
    }

    // ---- closing while a request runs

    void closingDropsTheLateResult_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the list load") << "list";
        QTest::newRow("a change") << "save";
        QTest::newRow("a removal") << "remove";
    }
    // Closes a screen while its request is held, then lets a failure arrive. A failure is used
    // because it would show itself: handled by a screen that still thought itself open, it would
    // bring up a snack bar.
    void closingDropsTheLateResult() {
        QFETCH(QString, during);
        StoriesApp a;
        const ClientCalls calls(bequoraApiProvider);
        QPointer<QWidget> screen;
        // The number of requests the screens should make in all: two for the list, which asks for
        // both parts, one for a change or a removal.
        int expected = 1;
        if (during == "list") {
            a.fake.replyJson("GET", kStories, 200, QJsonArray{story("Summer")});
            // Only the interviews are held; the stories are answered at once. The load is thus
            // half done when the screen closes.
            a.fake.replyDetail("GET", kInterviews, 500, QStringLiteral("Late failure"), {.held = true});
            a.startList();
            screen = a.list.data();
            expected = 2;
        } else if (during == "save") {
            a.startDetail(story("Summer"));
            a.fake.replyDetail("PUT", kStory, 409, QStringLiteral("Late failure"), {.held = true});
            tap(a.detail->inclusionSwitch());
            screen = a.detail.data();
        } else {
            a.startDetail(story("Summer"));
            a.fake.replyDetail("DELETE", kStory, 500, QStringLiteral("Late failure"), {.held = true});
            a.chooseRemove();
            tap(findButton(QStringLiteral("Remove"), a.dialog()));
            screen = a.detail.data();
        }
        // The request has to reach the service before the screen closes; otherwise there might be
        // no reply to hold and nothing to arrive late.
        QVERIFY(waitFor([&] { return testsupport::screenRequests(a.fake) >= expected; }));
        a.closeScreens();
        // Waits for the widget to be destroyed, not just hidden. Only then does the release below
        // test that the reply's handling no longer touches the screen.
        QVERIFY(waitFor([&] { return !screen; }));
        QVERIFY(calls.running());                        // the call whose reply is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // a late reply comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        QVERIFY(a.snackBars().isEmpty());
        // The count has not grown, so the late reply set off no retry and no reload.
        QCOMPARE(testsupport::screenRequests(a.fake), expected);
    }
};

// QTEST_MAIN supplies main() with an application object, which the widgets need. The include after
// it brings in the generated meta-object code, required because the Q_OBJECT class is declared in
// a .cpp file.
QTEST_MAIN(TestStories)
#include "tst_stories.moc"
