// The journal against the fake service: the load (entries and, once, the profile for
// the feed default), the list's cards, posting (what is sent, opening the new entry,
// a blank composer), the entry screen (replies, the feed switch, keeping as a story,
// deletion), "Today's prompt", failures, and results that arrive after a close.

#include "core/product_config.h"
#include "fake_service.h"
#include "memories/screens/prompt_response_screen.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/journal_screen.h"
#include "support/client_calls.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QAction>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using testsupport::ClientCalls;

namespace {

// Drives the journal list and entry screens as a user would, by typing and tapping, and checks
// both what reaches the fake service and what is drawn. A test scripts its replies first, then
// shows a screen through the fixture, acts, and waits for the visible outcome. These paths serve
// twice: as keys for the scripted replies and as filters when counting the requests that arrived,
// so a reply and its check can't drift apart.
const QString kJournal = QStringLiteral("/v1/journal");
const QString kProfile = QStringLiteral("/v1/bequora/profile");
const QString kEntry = QStringLiteral("/v1/journal/j1");
const QString kReply = QStringLiteral("/v1/journal/j1/reply");
const QString kToStory = QStringLiteral("/v1/journal/j1/to-story");

// The flag is written only when true, so an ordinary turn has no such key at all and the screen
// has to cope with its absence.
QJsonObject turn(const QString &role, const QString &text, bool suggest = false) {
    QJsonObject t{{"role", role}, {"text", text}};
    if (suggest) t.insert("suggest_bequora", true);
    return t;
}

// Builds the JSON of one entry. The thread key is present even when empty, while mood and feed are
// absent unless passed in more. The fixed created_at is what the expected "Jan 5, 2025" texts come
// from.
QJsonObject entry(const QString &id, const QString &text, const QJsonArray &thread = {}, const QJsonObject &more = {}) {
    QJsonObject e{{"id", id}, {"body_text", text}, {"created_at", "2025-01-05T12:00:00"}, {"thread", thread}};
    // Inserted last, so a key in more replaces a default of the same name.
    for (auto it = more.begin(); it != more.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

// Holds the window, the fake service and pointers to the two screens under test. A test enters
// either through the list (start, startWith) or straight at an entry (openEntry). The second way
// sends no request, so request counts there begin at zero.
class JournalApp : public testsupport::ScreenFixture {
public:
    explicit JournalApp(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.windowSize = QSize(600, 1400), .fallback = fallback}) {
        if (fallback == standin::FakeService::Fallback::StandIn)
            signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        else signIn();
    }

    // Returns without waiting for the load, so replies must be scripted before the call. Tests
    // that need the state during the load use this instead of startWith.
    void start() { screen = setRoot(new JournalScreen); }
    // Scripts both answers of the first load before the screen exists, then waits until it has
    // settled. A failing QVERIFY in here leaves this helper but not the calling test, which
    // carries on with its next line.
    void startWith(const QJsonArray &entries, bool feedsDefault = false) {
        fake.replyJson("GET", kJournal, 200, entries);
        fake.replyJson("GET", kProfile, 200, QJsonObject{{"journal_feeds_bequora", feedsDefault}});
        start();
        QVERIFY(waitFor([this] { return loaded(); }));
    }
    // The null check comes first because the pointer clears itself when the screen is destroyed.
    // The composer's visibility is asked for as well, since the first load hides it and typing
    // needs it shown.
    bool loaded() const {
        return screen && !screen->isLoading() && screen->loadingBody()->view() == LoadingBody::View::Content &&
               screen->composer()->isVisible();
    }
    // Shows the entry from the given JSON without a list beneath it. Tests that reach an entry by
    // way of the list set entryScreen from top() themselves.
    void openEntry(const QJsonObject &e) {
        entryScreen = open(new JournalEntryScreen(e));
        QVERIFY(waitFor([this] { return entryScreen && entryScreen->replyField()->isVisible(); }));
    }
    // Reads the subtitles of the visible cards in the order the labels are found. The object name
    // tells them apart from the list's other labels.
    QStringList cardSubtitles() const {
        QStringList out;
        for (QLabel *l : shownWidgets<QLabel>(screen))
            if (l->objectName() == QStringLiteral("entrySubtitle")) out << l->text();
        return out;
    }
    // The texts of the visible turns on the entry screen, which must be open. It covers guide and
    // user turns alike, so one answered reply adds two.
    QStringList turns() const {
        QStringList out;
        for (QLabel *l : shownWidgets<QLabel>(entryScreen))
            if (l->objectName() == QStringLiteral("turnText")) out << l->text();
        return out;
    }
    // Matches the exact menu text and gives nullptr when there is no such action. Callers trigger
    // the result directly, so a renamed menu text has to be changed in the tests too.
    QAction *menuAction(const QString &text) const {
        for (QAction *a : entryScreen->menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    // QPointer turns null when the widget is destroyed. Tests rely on this to wait for a screen to
    // be really gone, not merely hidden.
    QPointer<JournalScreen> screen;
    QPointer<JournalEntryScreen> entryScreen;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. Each test builds its own JournalApp, so scripted replies and request
// counts don't carry over.
class TestJournal : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. Product and theme are set here, ahead of any widget,
    // because the fixtures built later depend on them.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the list

    void theLoadAsksForFiftyEntriesAndTheProfileOnce() {
        // With an empty list and a profile default of true, this checks the query, the switch and
        // the empty-state text together. The second load must raise the journal count to 2 and
        // leave the profile count at 1.
        JournalApp a;
        a.startWith({}, true);
        QCOMPARE(a.fake.count("GET", kJournal), 1);
        QCOMPARE(a.fake.requests("GET", kJournal).first().queryValue("limit"), QStringLiteral("50"));
        QCOMPARE(a.fake.requests("GET", kJournal).first().queryValue("offset"), QStringLiteral("0"));
        QCOMPARE(a.fake.count("GET", kProfile), 1);
        QCOMPARE(a.screen->feeds(), std::optional<bool>(true));
        QVERIFY(a.screen->feedsSwitch()->isChecked());
        QVERIFY(findLabel(QStringLiteral("Your entries will appear here. After each one, a gentle guide reflects "
                                         "back and asks one question to help you go deeper.")));
        QVERIFY(testsupport::runTask(a.screen->load())); // the reload has ended
        QCOMPARE(a.fake.count("GET", kJournal), 2);
        QCOMPARE(a.fake.count("GET", kProfile), 1); // learned once
    }

    // The held profile says true while the user ends on false, so a late default that overwrote
    // the choice would show. A single click would leave true, the same as the profile's value, and
    // prove nothing; hence two clicks.
    void aChoiceBeforeTheProfileAnsweredStays() {
        JournalApp a;
        a.fake.replyJson("GET", kJournal, 200, QJsonArray{});
        a.fake.replyJson("GET", kProfile, 200, QJsonObject{{"journal_feeds_bequora", true}}, {.held = true});
        a.start();
        // Both GETs must have arrived before the clicks; otherwise the profile request might not
        // yet be among the held ones and releaseHeld would not return 1.
        QVERIFY(a.fake.waitForRequests(2));
        // The switch is the composer's, which the spinner hides during the first load:
        // the choice is made on the switch itself.
        a.screen->feedsSwitch()->click();
        QCOMPARE(a.screen->feeds(), std::optional<bool>(true));
        a.screen->feedsSwitch()->click();
        QCOMPARE(a.screen->feeds(), std::optional<bool>(false));
        QCOMPARE(a.fake.releaseHeld(), 1); // the profile answers after the choice
        QVERIFY(waitFor([&] { return a.loaded(); }));
        QCOMPARE(a.screen->feeds(), std::optional<bool>(false));
        QVERIFY(!a.screen->feedsSwitch()->isChecked());
    }

    // The entries are answered with 200, yet the screen shows the profile's error text and keeps
    // the composer hidden: one failed half is enough to fail the load.
    void aFailedProfileFailsTheWholeLoad() {
        JournalApp a;
        a.fake.replyJson("GET", kJournal, 200, QJsonArray{entry("j1", "Hello")});
        a.fake.replyDetail("GET", kProfile, 500, QStringLiteral("Profile is resting."));
        a.start();
        QVERIFY(waitFor([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.screen->loadingBody()->failureLabel()->text(), QStringLiteral("Profile is resting."));
        QVERIFY(!a.screen->composer()->isVisible());

        // "Try again" asks for both again.
        a.fake.replyJson("GET", kProfile, 200, QJsonObject{});
        tap(a.screen->loadingBody()->retryButton());
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // A failed profile does not count as learned, so the retry asks for it a second time,
        // unlike the reload after a successful load.
        QCOMPARE(a.fake.count("GET", kProfile), 2);
        QCOMPARE(a.screen->entries().size(), 1);
    }

    void cardsShowTheDateAndTheNumberOfReplies_data() {
        QTest::addColumn<QJsonValue>("thread");
        QTest::addColumn<QString>("subtitle");
        // A default QJsonValue is a JSON null, so this entry carries "thread": null and its card
        // shows the date alone.
        QTest::newRow("no thread") << QJsonValue() << "Jan 5, 2025";
        // One turn is just the guide's opening answer and adds no count. With three turns the
        // count is 3, which takes in guide and user turns alike.
        QTest::newRow("one turn") << QJsonValue(QJsonArray{turn("guide", "Hi")}) << "Jan 5, 2025";
        QTest::newRow("three turns") << QJsonValue(
                                            QJsonArray{turn("guide", "A"), turn("user", "B"), turn("guide", "C")})
                                     << "Jan 5, 2025 \u00b7 3 replies";
    }
    void cardsShowTheDateAndTheNumberOfReplies() {
        QFETCH(QJsonValue, thread);
        QFETCH(QString, subtitle);
        JournalApp a;
        QJsonObject e = entry("j1", "A day at the lake");
        if (thread.isUndefined()) e.remove("thread");
        else e.insert("thread", thread);
        a.startWith({e});
        // Compares the whole list, so this also proves that exactly one card is drawn.
        QVERIFY(waitFor([&] { return a.cardSubtitles() == QStringList{subtitle}; }));
    }

    // Mood 4 must show its emoji. For the score 9 the test asks only that the card still appears
    // beside the others. The one feed icon belongs to j1, as j2 and j3 have no feed key.
    void cardsShowTheMoodAndTheFeedIcon() {
        JournalApp a;
        a.startWith({entry("j1", "Good day", {}, {{"mood_score", 4}, {"feeds_bequora", true}}),
                     entry("j2", "Odd day", {}, {{"mood_score", 9}}), entry("j3", "Plain day")});
        QVERIFY(waitFor([&] { return a.cardSubtitles().size() == 3; }));
        QVERIFY(findLabel(QStringLiteral("\U0001F60A"), a.screen));
        QCOMPARE(a.screen->findChildren<QWidget *>(QStringLiteral("feedsIcon")).size(), 1);
    }

    // ---- posting

    void postingAnEntryOpensIt() {
        JournalApp a;
        a.startWith({});
        const QJsonObject created = entry("j1", "Walked by the river.", {turn("guide", "What did you see?")},
                                          {{"mood_score", 4}, {"feeds_bequora", false}});
        a.fake.replyJson("POST", kJournal, 201, created);
        // Scripted before the post so that the list also holds the new entry when it is loaded
        // again after Back.
        a.fake.replyJson("GET", kJournal, 200, QJsonArray{created});
        typeLines(a.screen->composer(), QStringLiteral("  Walked by the river.  "));
        tap(a.screen->moodButton(4));
        QCOMPARE(a.screen->mood(), std::optional<int>(4));
        tap(a.screen->writeButton());

        QVERIFY(waitFor([&] { return a.top<JournalEntryScreen>(); }));
        QCOMPARE(a.fake.requests("POST", kJournal).size(), 1);
        QCOMPARE(a.fake.requests("POST", kJournal).first().json(),
                 QJsonValue(
                     QJsonObject{{"body_text", "Walked by the river."}, {"feeds_bequora", false}, {"mood_score", 4}}));
        JournalEntryScreen *opened = a.top<JournalEntryScreen>();
        QCOMPARE(opened->entry(), created);
        QCOMPARE(opened->title(), QStringLiteral("Jan 5, 2025"));
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("What did you see?"), opened); }));
        // Success clears both text and mood. aFailedPostKeepsTextAndMood checks the opposite case.
        QVERIFY(a.screen->composer()->toPlainText().isEmpty());
        QCOMPARE(a.screen->mood(), std::nullopt);
        QCOMPARE(a.screen->entries().first(), created);

        // Closing the entry reloads the list.
        const int loads = a.fake.count("GET", kJournal);
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor([&] { return a.fake.count("GET", kJournal) == loads + 1; }));
    }

    // Three spaces count as no text. Waiting for the client's calls to end gives a wrongly sent
    // post time to show up; without it, a count of 0 could simply mean that the test looked too
    // early.
    void aBlankComposerPostsNothing() {
        JournalApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.startWith({});
        typeLines(a.screen->composer(), QStringLiteral("   "));
        tap(a.screen->writeButton());
        QVERIFY(waitFor([&] { return calls.ended(); })); // a post would have been answered
        QCOMPARE(a.fake.count("POST", kJournal), 0);
    }

    // After a refusal the user must be able to try again without retyping, so the text and the
    // mood 5 stay and no entry opens. On the way it covers the mood toggle: 2, then 2 again,
    // leaves no mood.
    void aFailedPostKeepsTextAndMood() {
        JournalApp a;
        a.startWith({});
        a.fake.replyDetail("POST", kJournal, 400, QStringLiteral("Write something first."));
        typeLines(a.screen->composer(), QStringLiteral("Hello"));
        tap(a.screen->moodButton(2));
        tap(a.screen->moodButton(2)); // a second tap clears it
        QCOMPARE(a.screen->mood(), std::nullopt);
        tap(a.screen->moodButton(5));
        tap(a.screen->writeButton());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("Write something first.")}; }));
        // The message may appear before posting has ended, so the composer is read only after this
        // second wait.
        QVERIFY(waitFor([&] { return !a.screen->isPosting(); }));
        QCOMPARE(a.screen->composer()->toPlainText(), QStringLiteral("Hello"));
        QCOMPARE(a.screen->mood(), std::optional<int>(5));
        QVERIFY(!a.top<JournalEntryScreen>());
    }

    void todaysPromptOpensThePromptScreen() {
        JournalApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.startWith({});
        tap(findButton(QStringLiteral("Today's prompt")));
        QVERIFY(waitFor([&] { return a.top<PromptResponseScreen>(); }));
        QCOMPARE(a.top<PromptResponseScreen>()->title(), QStringLiteral("Daily Prompt"));
        // Counted while the prompt screen is open. An equal count after Back shows that returning
        // from here does not reload the list, whereas returning from an entry does.
        const int before = a.fake.count();
        tap(findButton(QStringLiteral("Back")));
        // The prompt screen is gone and what its closing started has been answered.
        QVERIFY(waitFor([&] { return a.top<JournalScreen>() == a.screen && calls.ended(); }));
        QCOMPARE(a.fake.count(), before); // nothing reloads
    }

    // ---- the entry screen

    void aReplyGrowsTheThread() {
        JournalApp a;
        const ClientCalls calls(bequoraApiProvider);
        const QJsonObject e = entry("j1", "Rain all day.", {turn("guide", "How did it feel?")});
        a.openEntry(e);
        QCOMPARE(a.turns(), QStringList{QStringLiteral("How did it feel?")});

        // A blank reply sends nothing.
        typeLines(a.entryScreen->replyField(), QStringLiteral("   "));
        tap(a.entryScreen->sendButton());
        QVERIFY(waitFor([&] { return calls.ended(); })); // a reply would have been answered
        // Counts requests on all paths, so it also shows that opening the entry sent nothing.
        QCOMPARE(a.fake.count(), 0);

        a.fake.replyJson("POST", kReply, 200,
                         entry("j1", "Rain all day.",
                               {turn("guide", "How did it feel?"), turn("user", "Calm."), turn("guide", "Why?")}));
        typeLines(a.entryScreen->replyField(), QStringLiteral(" Calm. "));
        tap(a.entryScreen->sendButton());
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().json(), QJsonValue(QJsonObject{{"text", "Calm."}}));
        QVERIFY(waitFor([&] { return a.turns().size() == 3; }));
        // The extra parentheses are needed because the preprocessor would split the braced list at
        // its commas and hand QCOMPARE too many arguments.
        QCOMPARE(a.turns(), (QStringList{"How did it feel?", "Calm.", "Why?"}));
        QVERIFY(a.entryScreen->replyField()->toPlainText().isEmpty());
    }

    // The counterpart of a failed post: the service's text appears as a snack bar and the typed
    // reply stays in the field once the screen is no longer busy.
    void aFailedReplyKeepsTheText() {
        JournalApp a;
        a.openEntry(entry("j1", "Rain."));
        a.fake.replyDetail("POST", kReply, 500, QStringLiteral("Not now."));
        typeLines(a.entryScreen->replyField(), QStringLiteral("More rain."));
        tap(a.entryScreen->sendButton());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("Not now.")}; }));
        QVERIFY(waitFor([&] { return !a.entryScreen->isBusy(); }));
        QCOMPARE(a.entryScreen->replyField()->toPlainText(), QStringLiteral("More rain."));
    }

    // While the feed is off, the subtitle depends on whether the guide's turn carries the
    // suggestion flag.
    void theFeedSwitchShowsWhatTheServiceStored_data() {
        QTest::addColumn<bool>("suggested");
        QTest::addColumn<QString>("subtitleBefore");
        QTest::newRow("suggested") << true << "This sounds like something your family would treasure";
        QTest::newRow("not suggested") << false << "Your family may learn from this one day";
    }
    // After the PUT the switch must be on and the subtitle must be the plain one in both rows. For
    // "suggested" the text changes; for "not suggested" it reads the same before and after, so
    // there the switch is what shows the result.
    void theFeedSwitchShowsWhatTheServiceStored() {
        QFETCH(bool, suggested);
        QFETCH(QString, subtitleBefore);
        JournalApp a;
        const QJsonArray thread{turn("guide", "Tell me more.", suggested)};
        a.openEntry(entry("j1", "Grandma's kitchen.", thread, {{"feeds_bequora", false}}));
        QVERIFY(findLabel(subtitleBefore, a.entryScreen));
        a.fake.replyJson("PUT", kEntry, 200, entry("j1", "Grandma's kitchen.", thread, {{"feeds_bequora", true}}));
        tap(a.entryScreen->feedsSwitch());
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().json(), QJsonValue(QJsonObject{{"feeds_bequora", true}}));
        QVERIFY(waitFor([&] { return !a.entryScreen->isBusy() && a.entryScreen->feedsSwitch()->isChecked(); }));
        QVERIFY(waitFor(
            [&] { return findLabel(QStringLiteral("Your family may learn from this one day"), a.entryScreen); }));
    }

    // Goes through the list so that the reload after closing can be seen. The empty list is
    // scripted after the first load and before the deletion, so the card disappears by way of the
    // service's answer.
    void deleteClosesTheEntryAndTheListReloadsWithoutIt() {
        JournalApp a;
        const QJsonObject e = entry("j1", "Gone soon.");
        a.startWith({e});
        a.fake.reply("DELETE", kEntry, standin::Reply::empty(204));
        a.fake.replyJson("GET", kJournal, 200, QJsonArray{});
        tap(findButton(QStringLiteral("Gone soon.")));
        QVERIFY(waitFor([&] { return a.top<JournalEntryScreen>(); }));
        a.entryScreen = a.top<JournalEntryScreen>();
        a.menuAction(QStringLiteral("Delete entry"))->trigger();
        // Waits for the screen to be destroyed, which clears the pointer. From here on entryScreen
        // must not be used.
        QVERIFY(waitFor([&] { return !a.entryScreen; }));
        QCOMPARE(a.fake.count("DELETE", kEntry), 1);
        QVERIFY(waitFor([&] { return a.screen->entries().isEmpty() && a.cardSubtitles().isEmpty(); }));
    }

    void keepAsStory_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        // The spaces around the title are dropped before sending: " Rainy days " goes out as
        // "Rainy days". By the same rule the next row's two spaces leave an empty title, and
        // "Keep" then sends nothing.
        QTest::newRow("kept") << " Rainy days "
                              << "Keep"
                              << "Rainy days";
        QTest::newRow("empty title") << "  "
                                     << "Keep" << QString();
        QTest::newRow("cancelled") << "Rainy days"
                                   << "Cancel" << QString();
    }
    // One body serves all the rows: the title is typed and a button pressed, and whether sent is
    // empty decides which outcome is awaited. The entry screen must still be on top in either
    // case.
    void keepAsStory() {
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(QString, sent);
        JournalApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.openEntry(entry("j1", "Rain."));
        a.fake.replyJson("POST", kToStory, 201, QJsonObject{{"id", "s1"}});
        a.menuAction(QStringLiteral("Keep as Bequora story"))->trigger();
        QVERIFY(waitFor([&] { return a.overlay<platform::ui::AlertDialog>(); }));
        auto *dialog = a.overlay<platform::ui::AlertDialog>();
        QCOMPARE(dialog->title(), QStringLiteral("Keep as a Bequora story"));
        typeInto(findField(QStringLiteral("Title"), dialog), title);
        tap(findButton(button, dialog));
        if (sent.isEmpty()) {
            // The dialog is gone, and what its answer started has been answered.
            QVERIFY(waitFor([&] { return !a.overlay<platform::ui::AlertDialog>() && calls.ended(); }));
            QCOMPARE(a.fake.count(), 0);
            QVERIFY(a.snackBars().isEmpty());
        } else {
            QVERIFY(a.fake.waitForRequests(1));
            QCOMPARE(a.fake.lastRequest().json(), QJsonValue(QJsonObject{{"title", sent}}));
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{JournalEntryScreen::kKept}; }));
        }
        // data() yields the raw pointer, so both sides of QCOMPARE have the same type.
        QCOMPARE(a.top<JournalEntryScreen>(), a.entryScreen.data()); // it stays open
    }

    // A menu entry or the dialog's "Keep" chosen while a reply is out is not dropped:
    // it runs once the reply has been answered.
    void anActionChosenWhileAReplyIsOutRunsAfterIt_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("Delete entry") << "delete";
        QTest::newRow("Keep in the title dialog") << "keep";
    }
    // The held reply keeps the screen busy while the action is chosen, and releasing it lets the
    // waiting action go out. Releasing before the choice would test an idle screen instead.
    void anActionChosenWhileAReplyIsOutRunsAfterIt() {
        QFETCH(QString, action);
        JournalApp a;
        a.openEntry(entry("j1", "Rain."));
        // The reply's answer waits until the action has been chosen.
        a.fake.replyJson("POST", kReply, 200, entry("j1", "Rain.", {turn("user", "More."), turn("guide", "Why?")}),
                         {.held = true});
        a.fake.reply("DELETE", kEntry, standin::Reply::empty(204));
        a.fake.replyJson("POST", kToStory, 201, QJsonObject{{"id", "s1"}});
        typeLines(a.entryScreen->replyField(), QStringLiteral("More."));
        tap(a.entryScreen->sendButton());
        QVERIFY(a.fake.waitForRequests(1));
        // Confirms the precondition: the reply is still out when the action is chosen.
        QVERIFY(a.entryScreen->isBusy());

        if (action == "delete") {
            a.menuAction(QStringLiteral("Delete entry"))->trigger();
            QCOMPARE(a.fake.releaseHeld(), 1);
            QVERIFY(waitFor([&] { return !a.entryScreen; }));
            QCOMPARE(a.fake.count("DELETE", kEntry), 1);
        } else {
            a.menuAction(QStringLiteral("Keep as Bequora story"))->trigger();
            // The dialog opens even though the screen is busy; it is the request behind "Keep"
            // that has to wait.
            QVERIFY(waitFor([&] { return a.overlay<platform::ui::AlertDialog>(); }));
            auto *dialog = a.overlay<platform::ui::AlertDialog>();
            typeInto(findField(QStringLiteral("Title"), dialog), QStringLiteral("Rainy days"));
            tap(findButton(QStringLiteral("Keep"), dialog));
            QCOMPARE(a.fake.releaseHeld(), 1);
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{JournalEntryScreen::kKept}; }));
            QCOMPARE(a.fake.requests("POST", kToStory).first().json(),
                     QJsonValue(QJsonObject{{"title", "Rainy days"}}));
            // The reply's answer arrived too (drawn by the screen's next rebuild).
            QVERIFY(waitFor([&] { return a.turns() == QStringList{"More.", "Why?"}; }));
        }
        // In turn: the reply first, then the chosen action.
        QCOMPARE(a.fake.requests().first().path, kReply);
        // Two requests in all: the reply and the action. A higher count would mean that one of
        // them was sent twice.
        QCOMPARE(a.fake.count(), 2);
    }

    // ---- against the stand-in service, as on the local run

    void worksAgainstTheStandIn() {
        JournalApp a(standin::FakeService::Fallback::StandIn);
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        typeLines(a.screen->composer(), QStringLiteral("I remember my father's workshop."));
        tap(a.screen->moodButton(3));
        tap(a.screen->writeButton());
        QVERIFY(waitFor([&] { return a.top<JournalEntryScreen>(); }));
        a.entryScreen = a.top<JournalEntryScreen>();
        QVERIFY(waitFor([&] { return a.turns().size() == 1; }));
        typeLines(a.entryScreen->replyField(), QStringLiteral("Sawdust everywhere."));
        tap(a.entryScreen->sendButton());
        QVERIFY(waitFor([&] { return a.turns().size() == 3; }));
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(waitFor(
            [&] { return a.cardSubtitles().size() == 1 && a.cardSubtitles().first().endsWith(" \u00b7 3 replies"); }));
        QVERIFY(a.snackBars().isEmpty());
    }

    // ---- closing while a request runs

    void closingDropsTheLateResult_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the load") << "load";
        QTest::newRow("a post") << "post";
        QTest::newRow("a reply") << "reply";
        QTest::newRow("a deletion") << "delete";
    }
    // Each row holds one answer back, closes the screens and then lets the answer in. The held
    // failures could show up as a snack bar and the held successful post could open an entry
    // screen, so the last two checks look for both.
    void closingDropsTheLateResult() {
        QFETCH(QString, during);
        JournalApp a;
        const ClientCalls calls(bequoraApiProvider);
        // Typed as a plain QWidget so that it can follow either the list or the entry screen,
        // whichever the row closes.
        QPointer<QWidget> screen;
        int expected = 1;
        if (during == "load") {
            a.fake.replyDetail("GET", kJournal, 500, QStringLiteral("Late failure"), {.held = true});
            a.start();
            screen = a.screen.data();
        } else if (during == "post") {
            a.startWith({});
            a.fake.replyJson("POST", kJournal, 201, entry("j1", "Late"), {.held = true});
            typeLines(a.screen->composer(), QStringLiteral("Late"));
            tap(a.screen->writeButton());
            screen = a.screen.data();
            // The two GETs of startWith and then the POST. The rows that start at the entry screen
            // send one request, because opening it sends none.
            expected = 3;
        } else if (during == "reply") {
            a.openEntry(entry("j1", "Rain."));
            a.fake.replyDetail("POST", kReply, 500, QStringLiteral("Late failure"), {.held = true});
            typeLines(a.entryScreen->replyField(), QStringLiteral("More."));
            tap(a.entryScreen->sendButton());
            screen = a.entryScreen.data();
        } else {
            a.openEntry(entry("j1", "Rain."));
            a.fake.replyDetail("DELETE", kEntry, 500, QStringLiteral("Late failure"), {.held = true});
            a.menuAction(QStringLiteral("Delete entry"))->trigger();
            screen = a.entryScreen.data();
        }
        QVERIFY(a.fake.waitForRequests(expected));
        a.closeScreens();
        // The order matters here. Only after the screen has been destroyed may the answer be
        // released, or it would reach a live screen and the test would prove nothing about late
        // results.
        QVERIFY(waitFor([&] { return !screen; }));
        QVERIFY(calls.running());                        // the call whose reply is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // the reply comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        QVERIFY(a.snackBars().isEmpty());
        QVERIFY(!a.top<JournalEntryScreen>());
    }
};

// Supplies main with an application object and runs the class. The generated moc file follows
// because Q_OBJECT is used in a source file, and its code needs the class definition above it.
QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
