// The memory feed, the memory's own page and the writing prompts against the fake
// service.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "memories/memory.h"
#include "memories/memory_list.h"
#include "memories/screens/memory_detail_screen.h"
#include "memories/screens/memory_feed_screen.h"
#include "memories/screens/new_memory_screen.h"
#include "memories/screens/prompt_response_screen.h"
#include "platform/device/share_sheet.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "story/screens/bequora_media_view.h"
#include "support/doubles/recording_share_sheet.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <map>

using platform::device::RecordingShareSheet;
using platform::device::ShareSheet;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;
using platform::http::JsonBodyList;

namespace {

// Converting to UTC first makes the string end in "Z", so it names one exact moment; a local 15:04
// at two hours ahead of UTC is written as 13:04:00.000Z. A local QDateTime printed directly would
// carry no zone at all.
QString isoTime(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// Builds one record as the service would send it. An empty `text` leaves "content_text" out
// entirely, which the page treats differently from a field that is present but empty; to get the
// latter, pass {"content_text", ""} in `more`.
QJsonObject memoryJson(const QString &id, const QString &type, const QString &text, const QDateTime &at,
                       const QJsonObject &more = {}) {
    QJsonObject m{{"id", id}, {"user_id", "user-1"}, {"type", type}, {"created_at", isoTime(at)}};
    if (!text.isEmpty()) m.insert("content_text", text);
    // The extra fields go in last, so a key in `more` replaces the standard one of the same name.
    for (auto it = more.begin(); it != more.end(); ++it) m.insert(it.key(), it.value());
    return m;
}

// Three memories: a year ago today, one tagged "Beach", one at the lake.
QJsonArray threeMemories() {
    // The clock is read once, so all three dates are measured from the same moment. They run from
    // newest to oldest, and the tests that expect m-1, m-2, m-3 depend on that order.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime yearAgo(now.date().addYears(-1), QTime(12, 0));
    if (yearAgo.date().day() != now.date().day()) yearAgo = now.addDays(-400); // 29 February
    // The texts are chosen for the search tests: a capitalised tag, a photo with no text that can
    // be found only by its place, and a sentence wholly in capitals.
    return QJsonArray{memoryJson("m-1", "text", "Swimming at dawn", now.addSecs(-60), {{"tags", QJsonArray{"Beach"}}}),
                      memoryJson("m-2", "photo", "", now.addDays(-3), {{"location", "Lake Orta"}}),
                      memoryJson("m-3", "voice", "A SONG FROM GRANDMA", yearAgo)};
}

// The setup shared by most feed tests. The constructor signs in and prepares the list reply, the
// test may then add further replies or stored memories, and only open() creates the screen, so
// whatever the first load should see must be in place before that call.
struct Feed {
    ScreenFixture f{testsupport::kestruneOptions()};
    // Null until open() has run; shownIds() dereferences it and so must come later.
    MemoryFeedScreen *screen = nullptr;

    // Signing in and preparing the reply happen here because the screen asks for the list once it
    // is opened. Pass an empty array for a service that answers successfully with no memories.
    explicit Feed(const QJsonArray &memories = threeMemories()) {
        f.signIn();
        f.fake.replyJson("GET", "/v1/memories/", 200, memories);
    }
    // Waits for both conditions because neither is enough alone: the request is counted while its
    // answer is still being handled, and a screen that has not begun to load may not report
    // loading. The outcome of the wait is dropped here, so a timeout shows up in the caller's own
    // check.
    MemoryFeedScreen *open() {
        screen = f.open(new MemoryFeedScreen);
        // Each test then waits for what it reads: its rows, or the empty view.
        f.waitUntil([&] { return !screen->isLoading() && f.fake.count("GET", "/v1/memories/") > 0; });
        return screen;
    }
    // Gives the row keys from top to bottom, so comparing the result with a list checks the order
    // as well as which memories are present.
    QStringList shownIds() const {
        QStringList ids;
        for (const ListRow &row : screen->rows()->rows()) ids << row.key.toString();
        return ids;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in "_data" supplies the rows for the
// slot it is named after. The tests share one pattern: prepare the fake's replies, open a screen,
// wait for a visible or counted effect, act, then wait again before comparing. Replies and
// coroutines finish through the event loop, so a check made straight after an action, without a
// wait, could read the old state.
class MemoryViewsTest : public QObject {
    Q_OBJECT

private slots:
    // The feed.
    void emptyFeed();
    void rowsAndHeader();
    void memoriesOnThisDeviceOnlyAreMarkedInDateOrder();
    void streakCountsInTheHeader();
    void searchTrimsAndIgnoresCase_data();
    void searchTrimsAndIgnoresCase();
    void closingTheSearchKeepsTheResult();
    void filterThenAll();
    void savedMemoryReloadsAllTypes();
    void cardOpensItsMemory();
    void metadataKeepsTheServicesOrder();
    void feedClosingMidRequest();
    // The memory's page.
    void shareText_data();
    void shareText();
    void shownFields();
    void moodOutsideTheScaleShowsNothing();
    void mediaAttachedOnlyWithMedia_data();
    void mediaAttachedOnlyWithMedia();
    void deleteAsksFirst();
    void deleteWhileOfflineRemovesIt();
    void aFailedLocalDeleteIsSaid();
    void detailClosingMidRequest();
    // The prompts.
    void twentySixPromptsInEightCategories();
    void everyCategoryAnEighthOfTheDraws();
    void respondOpensTheCaptureWithThePrompt();
    void savedAnswerDrawsAgain();
    void promptsClosingMidRequest();
};

// ---- the feed

void MemoryViewsTest::emptyFeed() {
    // The service answers with success and an empty list, so this is the view for a new journal
    // and not for a failed load.
    Feed feed(QJsonArray{});
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->emptyView()->isVisible(); }));
    QVERIFY(findLabel("Your story starts here", s));
    QVERIFY(findButton("Create First Memory", s));
    // With no memories the header card and the usual new-memory button stay hidden, and the empty
    // view offers its own button instead.
    QVERIFY(!s->streakCard()->isVisible());
    QVERIFY(!s->newMemoryButton()->isVisible());
}

void MemoryViewsTest::rowsAndHeader() {
    Feed feed;
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    QCOMPARE(feed.shownIds(), (QStringList{"m-1", "m-2", "m-3"}));
    // Row 1 is m-2, which has no text: its type in capitals becomes the title and its place
    // appears in the subtitle.
    QCOMPARE(s->rows()->row(1).title, QStringLiteral("PHOTO"));
    QVERIFY(s->rows()->row(1).subtitle.contains("Lake Orta"));
    // No streak yet; one memory of today's day in an earlier year (not today's own).
    QVERIFY(!s->streakCard()->isVisible());
    QVERIFY(s->onThisDayCard()->isVisible());
    QVERIFY(findLabel("1 On This Day", s));
}

void MemoryViewsTest::memoriesOnThisDeviceOnlyAreMarkedInDateOrder() {
    const QDateTime now = QDateTime::currentDateTime();
    // The service's memories are one minute and ten days old, and the device's own is two days
    // old. It therefore belongs between them, and a merge that simply put local memories first or
    // last would give a different order.
    Feed feed(QJsonArray{memoryJson("s-new", "text", "On the service", now.addSecs(-60)),
                         memoryJson("s-old", "text", "Older", now.addDays(-10))});
    // Made on this device two days ago while the service was unreachable.
    runTask(LocalStorage::saveMemories(
        QJsonArray{memoryJson("local", "text", "Kept here", now.addDays(-2), {{"synced", false}})}));
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    QCOMPARE(feed.shownIds(), (QStringList{"s-new", "local", "s-old"}));
    const ListRow unsynced = s->rows()->row(1);
    // The marker has to open the subtitle, ahead of the memory's text. The whole subtitle is
    // printed if the check fails.
    QVERIFY2(unsynced.subtitle.startsWith(MemoryFeedScreen::kUnsyncedText), qPrintable(unsynced.subtitle));
    QVERIFY(unsynced.subtitle.contains("Kept here"));
    QCOMPARE(unsynced.trailing, QStringLiteral("cloud_off"));
    // The two rows from the service carry no "synced" field at all, so this also pins that a
    // missing field counts as synced.
    for (int row : {0, 2}) {
        QVERIFY(!s->rows()->row(row).subtitle.contains(MemoryFeedScreen::kUnsyncedText));
        QCOMPARE(s->rows()->row(row).trailing, QString());
    }
    // A search over the device's copy (which keeps the unsynced memory in front) shows
    // the same order.
    tap(s->searchButton());
    // The letter "e" occurs in "On the service", "Kept here" and "Older", so the search drops
    // nothing and only the order is left to compare.
    s->searchField()->setText("e");
    pressEnter(s->searchField());
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    QCOMPARE(feed.shownIds(), (QStringList{"s-new", "local", "s-old"}));
}

void MemoryViewsTest::streakCountsInTheHeader() {
    // The service has nothing, so the single row and the streak must both come from the memory
    // stored on the device.
    Feed feed(QJsonArray{});
    runTask(LocalStorage::addMemory(
        memoryJson("local-1", "text", "Today", QDateTime::currentDateTime(), {{"synced", false}})));
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 1; }));
    QVERIFY(s->streakCard()->isVisible());
    QVERIFY(findLabel("1 day streak", s));
    // The only memory is from today itself, and the card counts memories of this day in earlier
    // years.
    QVERIFY(!s->onThisDayCard()->isVisible());
    // A widget can be visible before its layout has given it a size. The tap needs a card with
    // some height to land on.
    QVERIFY(feed.f.waitUntil([&] { return s->streakCard()->height() > 0; }));
    tap(s->streakCard());
    // Waits for any page other than the feed to come on top; the title checked next tells which
    // one it is.
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<QWidget>() && feed.f.top<QWidget>() != s; }));
    QCOMPARE(feed.f.top<platform::ui::Page>()->title(), QStringLiteral("Mood & Insights"));
}

// Each row gives what is typed and the ids that should remain, in the feed's order.
void MemoryViewsTest::searchTrimsAndIgnoresCase_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("a tag in capitals, found in lower case") << "beach" << QStringList{"m-1"};
    // "  lake " has to be trimmed to "lake" before it can match "Lake Orta"; with its spaces kept
    // it would match nothing.
    QTest::newRow("spaces around") << "  lake " << QStringList{"m-2"};
    // The stored text is "A SONG FROM GRANDMA" and the query is in mixed case, so both sides must
    // be folded to one case; lowering only the query would miss it.
    QTest::newRow("text in capitals") << "Grandma" << QStringList{"m-3"};
    // Trimming leaves an empty query, which means no search, so the full list is expected and not
    // an empty one.
    QTest::newRow("spaces only: nothing") << "   " << QStringList{"m-1", "m-2", "m-3"};
}

void MemoryViewsTest::searchTrimsAndIgnoresCase() {
    QFETCH(QString, query);
    QFETCH(QStringList, ids);
    Feed feed;
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    tap(s->searchButton());
    QVERIFY(s->isSearching());
    QVERIFY(s->searchField()->isVisible());
    QCOMPARE(s->searchField()->placeholderText(), QStringLiteral("Search memories..."));
    s->searchField()->setText(query);
    pressEnter(s->searchField());
    QVERIFY(feed.f.waitUntil([&] { return feed.shownIds() == ids; }));
    // The single request is the one made on opening; a search that asked the service would raise
    // the count to 2.
    QCOMPARE(feed.f.fake.count("GET", "/v1/memories/"), 1); // searched on the device
}

// Closing the search hides and clears the field but does not undo the filtering. The full list
// returns only when the feed is refreshed.
void MemoryViewsTest::closingTheSearchKeepsTheResult() {
    Feed feed;
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    tap(s->searchButton());
    s->searchField()->setText("lake");
    pressEnter(s->searchField());
    QVERIFY(feed.f.waitUntil([&] { return feed.shownIds() == QStringList{"m-2"}; }));
    // The same button opens and closes the search, so this second tap closes it.
    tap(s->searchButton());
    QVERIFY(!s->isSearching());
    QCOMPARE(s->searchField()->text(), QString());
    QCOMPARE(feed.shownIds(), QStringList{"m-2"});
    // refresh() is a coroutine and returns before the reload is done, hence the wait for all three
    // rows afterwards.
    QCoro::Task<bool> pulled = s->refresh();
    QVERIFY(feed.f.waitUntil([&] { return feed.shownIds().size() == 3; }));
}

void MemoryViewsTest::filterThenAll() {
    Feed feed;
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    // The order of the entries matters beyond their wording: this test and the one for saved
    // memories trigger them by position.
    QStringList entries;
    for (QAction *a : s->filterMenu()->actions()) entries << a->text();
    QCOMPARE(entries, (QStringList{"All", "Text", "Voice", "Photo", "Video", "Document"}));
    s->filterMenu()->actions().at(3)->trigger(); // "Photo"
    // Opening made the first request, so a count of 2 means the filtered one has arrived. Without
    // this wait lastRequest() could still be the unfiltered one.
    QVERIFY(feed.f.waitUntil([&] { return feed.f.fake.count("GET", "/v1/memories/") == 2; }));
    // The filtering is done by the service: the menu's "Photo" is sent as the lower-case type
    // "photo" in the query.
    QCOMPARE(feed.f.fake.lastRequest().query.queryItemValue("type"), QStringLiteral("photo"));
    QCOMPARE(s->typeFilter(), std::optional<QString>("photo"));
    s->filterMenu()->actions().at(0)->trigger(); // "All"
    QVERIFY(feed.f.waitUntil([&] { return feed.f.fake.count("GET", "/v1/memories/") == 3; }));
    // "All" must leave the parameter out completely; an empty "type" in the query would fail here.
    QVERIFY(!feed.f.fake.lastRequest().query.hasQueryItem("type"));
    QCOMPARE(s->typeFilter(), std::nullopt);
}

void MemoryViewsTest::savedMemoryReloadsAllTypes() {
    Feed feed;
    // Only the reply to the save is new. The list reply stays the same three memories, so the
    // reload is recognised by counting requests and not by a new row.
    feed.f.fake.replyJson("POST", "/v1/memories/", 201,
                          memoryJson("m-9", "text", "New one", QDateTime::currentDateTime()));
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    s->filterMenu()->actions().at(2)->trigger(); // "Voice"
    QVERIFY(feed.f.waitUntil([&] { return feed.f.fake.count("GET", "/v1/memories/") == 2; }));
    tap(s->newMemoryButton());
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<NewMemoryScreen>() != nullptr; }));
    auto *capture = feed.f.top<NewMemoryScreen>();
    capture->textField()->setPlainText("New one");
    tap(capture->saveButton());
    // The third list request follows the opening and the "Voice" filter, so it can only come from
    // the save.
    QVERIFY(feed.f.waitUntil([&] { return feed.f.fake.count("GET", "/v1/memories/") == 3; }));
    // The reload asks for every type even though "Voice" is still the chosen filter; with the
    // filter applied, the text memory just written would be left out.
    QVERIFY(!feed.f.fake.lastRequest().query.hasQueryItem("type"));
    QCOMPARE(s->typeFilter(), std::optional<QString>("voice")); // still chosen
    // The capture has closed and the same feed screen is on top again, not a second one.
    QCOMPARE(feed.f.top<MemoryFeedScreen>(), s);
}

void MemoryViewsTest::cardOpensItsMemory() {
    Feed feed;
    auto *s = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return s->rows()->count() == 3; }));
    // Opening the last row checks that the position is turned into the right memory; a page that
    // took the first one would show m-1.
    s->rows()->activate(2);
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<MemoryDetailScreen>() != nullptr; }));
    QCOMPARE(feed.f.top<MemoryDetailScreen>()->memory().id, QStringLiteral("m-3"));
}

void MemoryViewsTest::metadataKeepsTheServicesOrder() {
    // Received from the service, kept in the local copy and read back from it: the
    // metadata in the order the service listed it.
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // Written as raw text because a QJsonObject sorts its keys and would lose the order under
    // test. Both levels run against the alphabet: "plain" before "child", and "z" before "a".
    const QByteArray page =
        R"([{"id":"m-1","user_id":"u-1","type":"text","created_at":"2025-01-05T15:07:00Z","content_text":"Hi",)"
        R"("metadata_json":{"plain":1,"child":{"z":true,"a":false}}}])";
    f.fake.reply("GET", "/v1/memories/", standin::Reply::text(200, page, "application/json"));
    auto *s = f.open(new MemoryFeedScreen);
    QVERIFY(f.waitUntil([&] { return s->rows()->count() == 1; }));
    s->rows()->activate(0);
    QVERIFY(f.waitUntil([&] { return f.top<MemoryDetailScreen>() != nullptr; }));
    QCOMPARE(f.top<MemoryDetailScreen>()->findChild<QLabel *>("metadataText")->text(),
             QStringLiteral("{plain: 1, child: {z: true, a: false}}"));
    // The page could show the right order from memory alone, so the stored copy is read back
    // separately to show that writing and parsing it keep the order too.
    const JsonBodyList stored = LocalStorage::getMemories();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(Memory::fromJson(*stored.values().first().body()).metadataJson->keys(), (QStringList{"plain", "child"}));
}

void MemoryViewsTest::feedClosingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The fake takes the request but never answers, which holds the screen in its loading state.
    f.fake.hang("GET", "/v1/memories/");
    // A QPointer turns null when its object is deleted, so the test can watch the deletion without
    // touching a dangling pointer.
    QPointer<MemoryFeedScreen> s = f.open(new MemoryFeedScreen);
    // Closing before the request had reached the service would test a different case, so its
    // arrival is awaited first.
    QVERIFY(f.fake.waitForRequests(1));
    QVERIFY(s->isLoading());
    f.closeScreens();
    QVERIFY(f.waitUntil([&] { return s.isNull(); }));
    // The request never ends: nothing comes after the screen's deletion waited for above.
    QCOMPARE(f.snackBars(), QStringList{});
}

// ---- the memory's page

void MemoryViewsTest::shareText_data() {
    // The records are given as JSON and not as Memory objects so that a missing text and an empty
    // one stay distinct up to Memory::fromJson.
    QTest::addColumn<QJsonObject>("memory");
    QTest::addColumn<QString>("text");
    const QDateTime at(QDate(2026, 1, 5), QTime(15, 4));
    QTest::newRow("with text") << memoryJson("m", "text", "Sunday lunch", at)
                               << "Sunday lunch\n\n- From my Kestrune journal (Jan 5, 2026)";
    // A text that is present but empty is shared as it is, leaving only the signature after the
    // blank lines. The fallback sentence in the next row is used only when the field is missing.
    QTest::newRow("empty text") << memoryJson("m", "text", "", at, {{"content_text", ""}})
                                << "\n\n- From my Kestrune journal (Jan 5, 2026)";
    QTest::newRow("no text") << memoryJson("m", "photo", "", at)
                             << "A memory from Kestrune\n\n- From my Kestrune journal (Jan 5, 2026)";
}

void MemoryViewsTest::shareText() {
    QFETCH(QJsonObject, memory);
    QFETCH(QString, text);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // Held by shared pointer because the test still reads the recorded requests after handing the
    // sheet to the scope.
    auto shares = std::make_shared<RecordingShareSheet>();
    // Replaces the share sheet until the end of this function. It must be in place before share()
    // is called, or the request would not reach the recorder.
    platform::ScopedService<ShareSheet> scope(shares);
    auto *s = f.open(new MemoryDetailScreen(Memory::fromJson(memory)));
    // share() returns at its first suspension, so the recorded request is waited for and not read
    // at once.
    QCoro::Task<void> sharing = s->share();
    QVERIFY(f.waitUntil([&] { return !shares->requests().isEmpty(); }));
    QCOMPARE(shares->requests().first().text, text);
}

void MemoryViewsTest::shownFields() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDateTime at(QDate(2026, 1, 5), QTime(15, 4));
    // "audio-note" is not one of the feed's filter types. The page is expected to fall back to the
    // "edit_note" icon and to show the unknown type's own name in capitals.
    platform::http::JsonBody record(memoryJson("m", "audio-note", "Words", at,
                                               {{"mood_score", 4},
                                                {"life_stage_at_creation", "college"},
                                                {"location", ""},
                                                {"tags", QJsonArray{"one", "two"}}}));
    // The metadata in the order the record lists it, not by key.
    record.insert("metadata_json",
                  platform::http::JsonBody{{"source", "import"}, {"album", "Summer"}, {"size", JsonBodyList{1, 2}}});
    auto *s = f.open(new MemoryDetailScreen(Memory::fromJson(record)));
    QCOMPARE(s->findChild<platform::ui::IconLabel *>("typeIcon")->iconName(), QStringLiteral("edit_note"));
    QVERIFY(findLabel("AUDIO-NOTE", s));
    // A score of 4 yields two labels, the face here and the word "Good" next.
    QVERIFY(findLabel("\U0001F60A", s));
    QVERIFY(findLabel("Good", s));
    // The record holds this moment in UTC, so the page must convert it back to local time to read
    // 3:04 PM again.
    QVERIFY(findLabel("Monday, January 5, 2026 3:04 PM", s));
    QVERIFY(findLabel("Life stage: college", s));
    QVERIFY(findLabel("Words", s));
    QVERIFY(s->findChild<QLabel *>("memoryPlace")); // an empty place still shows its row
    QVERIFY(findLabel("one", s) && findLabel("two", s));
    // Objects are written without quotes and with a space after each colon and comma, while a list
    // inside them is written compactly as [1,2].
    QCOMPARE(s->findChild<QLabel *>("metadataText")->text(),
             QStringLiteral("{source: import, album: Summer, size: [1,2]}"));
    // The record has no "media_url", so no media section may appear.
    QVERIFY(!findLabel("Media attached", s));
}

void MemoryViewsTest::moodOutsideTheScaleShowsNothing() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The score of 6 lies beyond the scale. Both labels must still exist, since the checks look
    // them up by name and read their text, but they stay empty.
    auto *s = f.open(new MemoryDetailScreen(
        Memory::fromJson(memoryJson("m", "text", "x", QDateTime::currentDateTime(), {{"mood_score", 6}}))));
    QCOMPARE(s->findChild<QLabel *>("moodEmoji")->text(), QString());
    QCOMPARE(s->findChild<QLabel *>("moodLabel")->text(), QString());
}

void MemoryViewsTest::mediaAttachedOnlyWithMedia_data() {
    QTest::addColumn<QString>("mediaUrl");
    QTest::addColumn<bool>("shown");
    // The field is filled in here, yet it marks an upload still to come and names no media, so a
    // test for a non-empty field would not be enough.
    QTest::newRow("marked, but no media kept") << "pending_upload" << false;
    // A path on this device that the record merely names must not be opened or shown as media.
    QTest::newRow("a file elsewhere on the device") << "file:///etc/hostname" << false;
    QTest::newRow("on the web") << "https://media.example/p.jpg" << true;
}

void MemoryViewsTest::mediaAttachedOnlyWithMedia() {
    QFETCH(QString, mediaUrl);
    QFETCH(bool, shown);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new MemoryDetailScreen(
        Memory::fromJson(memoryJson("m", "photo", "", QDateTime::currentDateTime(), {{"media_url", mediaUrl}}))));
    // The caption and the media view must agree; both are reduced to "found or not" and compared
    // with the same expected value.
    QCOMPARE(findLabel("Media attached", s) != nullptr, shown);
    QCOMPARE(s->findChild<BequoraMediaView *>() != nullptr, shown);
}

// Walks through the question twice on the same page, first answering "Cancel" and then "Delete",
// so the request count at the end covers both answers.
void MemoryViewsTest::deleteAsksFirst() {
    Feed feed;
    feed.f.fake.replyJson("DELETE", "/v1/memories/m-2/", 200, QJsonObject{});
    auto *list = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return list->rows()->count() == 3; }));
    list->rows()->activate(1);
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<MemoryDetailScreen>() != nullptr; }));
    auto *s = feed.f.top<MemoryDetailScreen>();
    QStringList entries;
    for (QAction *a : s->menu()->actions()) entries << a->text();
    // Pins "Delete" at position 1, which the triggers below and in the failed local deletion test
    // use.
    QCOMPARE(entries, (QStringList{"Edit", "Delete"}));
    // "Cancel" changes nothing.
    s->menu()->actions().at(1)->trigger();
    QVERIFY(feed.f.waitUntil([&] { return feed.f.overlay<platform::ui::AlertDialog>() != nullptr; }));
    QVERIFY(findLabel("Delete Memory?", feed.f.overlay<platform::ui::AlertDialog>()));
    QVERIFY(findLabel("This memory will be removed from your feed.", feed.f.overlay<platform::ui::AlertDialog>()));
    tap(findButton("Cancel", feed.f.overlay<platform::ui::AlertDialog>()));
    // The first dialog must be gone before the menu is used again; otherwise the later wait for a
    // dialog could find this one.
    QVERIFY(feed.f.waitUntil([&] { return feed.f.overlay<platform::ui::AlertDialog>() == nullptr; }));
    // (A deletion "Cancel" sent would reach the service before the one below, which is
    // counted as the only one.)
    QCOMPARE(feed.f.fake.count("DELETE", "/v1/memories/m-2/"), 0);
    QCOMPARE(feed.f.top<MemoryDetailScreen>(), s);
    // "Delete" removes it and closes the page.
    s->menu()->actions().at(1)->trigger();
    QVERIFY(feed.f.waitUntil([&] { return feed.f.overlay<platform::ui::AlertDialog>() != nullptr; }));
    tap(findButton("Delete", feed.f.overlay<platform::ui::AlertDialog>()));
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<MemoryFeedScreen>() == list; }));
    QCOMPARE(feed.f.fake.count("DELETE", "/v1/memories/m-2/"), 1);
    // The prepared list reply still contains m-2, so the row has to disappear through the removal
    // itself; showing that reply again would bring it back.
    QVERIFY(feed.f.waitUntil([&] { return feed.shownIds() == QStringList({"m-1", "m-3"}); }));
}

void MemoryViewsTest::deleteWhileOfflineRemovesIt() {
    Feed feed;
    // The connection breaks on the deletion only; the list still loads normally.
    feed.f.fake.dropConnection("DELETE", "/v1/memories/m-1/");
    auto *list = feed.open();
    QVERIFY(feed.f.waitUntil([&] { return list->rows()->count() == 3; }));
    list->rows()->activate(0);
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<MemoryDetailScreen>() != nullptr; }));
    // Calls the coroutine directly and not through the menu; the confirmation still appears and
    // has to be answered before anything is deleted.
    QCoro::Task<void> removing = feed.f.top<MemoryDetailScreen>()->remove();
    QVERIFY(feed.f.waitUntil([&] { return feed.f.overlay<platform::ui::AlertDialog>() != nullptr; }));
    tap(findButton("Delete", feed.f.overlay<platform::ui::AlertDialog>()));
    QVERIFY(feed.f.waitUntil([&] { return feed.f.top<MemoryFeedScreen>() == list; }));
    QVERIFY(feed.f.waitUntil([&] { return feed.shownIds() == QStringList({"m-2", "m-3"}); }));
    QStringList cached;
    // Reads the device's copy itself, because a row missing from the screen would not show that
    // the removal was stored.
    for (const QJsonValue &v : LocalStorage::getMemories().toArray()) cached << v.toObject().value("id").toString();
    QCOMPARE(cached, (QStringList{"m-2", "m-3"}));
    // Being offline is not reported as a failure: the memory is gone locally and no message
    // appears.
    QCOMPARE(feed.f.snackBars(), QStringList{});
}

// The service deleted the memory but this device's copy cannot be written: the failure
// is said and the page stays open on the memory.
void MemoryViewsTest::aFailedLocalDeleteIsSaid() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    f.fake.replyJson("DELETE", "/v1/memories/m/", 200, QJsonObject{});
    auto *s =
        f.open(new MemoryDetailScreen(Memory::fromJson(memoryJson("m", "text", "x", QDateTime::currentDateTime()))));
    // The question is opened while the store still works. The store is taken away between the
    // question and the answer, so the failure falls on the local write that follows the service's
    // successful deletion.
    s->menu()->actions().at(1)->trigger();
    QVERIFY(f.waitUntil([&] { return f.overlay<platform::ui::AlertDialog>() != nullptr; }));
    f.app->scope->read(memoryListProvider); // at hand before the store goes, as in the application
    LocalStorage::resetForTests();          // every write now fails
    tap(findButton("Delete", f.overlay<platform::ui::AlertDialog>()));
    QVERIFY(f.waitUntil([&] { return !f.snackBars().isEmpty(); }));
    // Only the fixed beginning is compared, since the rest is the error's own text.
    QVERIFY2(f.snackBars().first().startsWith("The memory could not be deleted on this device: "),
             qPrintable(f.snackBars().first()));
    QCOMPARE(f.top<MemoryDetailScreen>(), s);
}

void MemoryViewsTest::detailClosingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    // The deletion reaches the fake but gets no answer, so the coroutine is still suspended when
    // the screens close.
    f.fake.hang("DELETE", "/v1/memories/m/");
    QPointer<MemoryDetailScreen> s =
        f.open(new MemoryDetailScreen(Memory::fromJson(memoryJson("m", "text", "x", QDateTime::currentDateTime()))));
    QCoro::Task<void> removing = s->remove();
    QVERIFY(f.waitUntil([&] { return f.overlay<platform::ui::AlertDialog>() != nullptr; }));
    tap(findButton("Delete", f.overlay<platform::ui::AlertDialog>()));
    // Confirming only starts the deletion. Waiting until the service has counted it makes sure the
    // page closes in the middle of the request and not before it.
    QVERIFY(f.waitUntil([&] { return f.fake.count("DELETE", "/v1/memories/m/") == 1; }));
    f.closeScreens();
    QVERIFY(f.waitUntil([&] { return s.isNull(); }));
    // The request never ends: nothing comes after the screen's deletion waited for above.
    QCOMPARE(f.snackBars(), QStringList{});
}

// ---- the prompts

void MemoryViewsTest::twentySixPromptsInEightCategories() {
    // The list is walked in its own order, so the comparisons pin the order of the categories as
    // well as their sizes: 4 + 4 + 6 x 3 = 26.
    const auto &all = PromptResponseScreen::prompts();
    QStringList categories;
    QList<qsizetype> sizes;
    qsizetype total = 0;
    for (const auto &[category, prompts] : all) {
        categories << category;
        sizes << prompts.size();
        total += prompts.size();
    }
    QCOMPARE(categories, (QStringList{"childhood", "family", "relationships", "milestones", "daily life", "wisdom",
                                      "hopes", "gratitude"}));
    QCOMPARE(sizes, (QList<qsizetype>{4, 4, 3, 3, 3, 3, 3, 3}));
    QCOMPARE(total, 26);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new PromptResponseScreen);
    QCOMPARE(s->title(), QStringLiteral("Daily Prompt"));
    QVERIFY(!s->prompt().isEmpty()); // drawn before it was shown
    // The chip shows the category in capitals, while category() keeps it as it is listed.
    QCOMPARE(s->categoryChip()->text(), s->category().toUpper());
}

void MemoryViewsTest::everyCategoryAnEighthOfTheDraws() {
    // A fixed seed gives the same draws on each run, so the limits below cannot fail by chance.
    QRandomGenerator random(20261215);
    std::map<QString, int> counts;
    // Counted per prompt to show the effect of choosing the category first: a prompt in a category
    // of three is expected about 80000 / 8 / 3 = 3333 times, and one in a category of four about
    // 80000 / 8 / 4 = 2500 times.
    std::map<QString, int> promptCounts;
    constexpr int kDraws = 80000;
    for (int i = 0; i < kDraws; ++i) {
        const auto [category, prompt] = PromptResponseScreen::draw(random);
        ++counts[category];
        ++promptCounts[prompt];
    }
    QCOMPARE(int(counts.size()), 8);
    for (const auto &[category, n] : counts) {
        const double share = 100.0 * n / kDraws;
        // An equal share is 100 / 8 = 12.5 percent, with one point allowed either way. Drawing
        // evenly from all 26 prompts would give a category of four about 4 / 26 = 15.4 percent and
        // fail.
        QVERIFY2(share > 11.5 && share < 13.5, qPrintable(category + ": " + QString::number(share)));
    }
    QCOMPARE(int(promptCounts.size()), 26);
    // A prompt of a three-prompt category comes up more often than one of a four-prompt one.
    QVERIFY(promptCounts["What advice would you give your younger self?"] >
            promptCounts["Where was your favorite hiding spot growing up?"]);
}

void MemoryViewsTest::respondOpensTheCaptureWithThePrompt() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    auto *s = f.open(new PromptResponseScreen);
    // Copied before leaving the page, so that it can be compared with the capture's prompt and
    // again with the page's own after the return.
    const QString prompt = s->prompt();
    // The task is kept so that the test can ask later whether the coroutine has finished.
    QCoro::Task<void> responding = s->respond(); // as "Respond" does
    QVERIFY(f.waitUntil([&] { return f.top<NewMemoryScreen>() != nullptr; }));
    QCOMPARE(f.top<NewMemoryScreen>()->prompt(), std::optional<QString>(prompt));
    QVERIFY(f.top<NewMemoryScreen>()->promptBanner()->isVisible());
    f.navigator()->pop(); // left without saving
    QVERIFY(f.waitUntil([&] { return f.top<PromptResponseScreen>() == s; }));
    QVERIFY(f.waitUntil([&] { return responding.isReady(); })); // what follows the capture's close has run
    // Leaving without saving must keep the same prompt. Checked before the coroutine had ended,
    // this could pass although a new draw was still to come.
    QCOMPARE(s->prompt(), prompt);
}

void MemoryViewsTest::savedAnswerDrawsAgain() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-1"}});
    auto *s = f.open(new PromptResponseScreen);
    tap(s->respondButton());
    QVERIFY(f.waitUntil([&] { return f.top<NewMemoryScreen>() != nullptr; }));
    auto *capture = f.top<NewMemoryScreen>();
    capture->textField()->setPlainText("An answer");
    tap(capture->saveButton());
    QVERIFY(f.waitUntil([&] { return f.top<PromptResponseScreen>() == s; }));
    const QJsonObject body = QJsonDocument::fromJson(f.fake.requests("POST", "/v1/memories/").value(0).body).object();
    // QJsonObject lists its keys alphabetically, so this compares the full set of fields sent,
    // whatever order they were written in.
    QCOMPARE(body.keys(), (QStringList{"content_text", "type"})); // no prompt stored
    // A new draw may give the same prompt again, so the check asks only for a prompt and not for a
    // different one.
    QVERIFY(!s->prompt().isEmpty());
}

void MemoryViewsTest::promptsClosingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    // The save never gets its answer, which leaves two screens waiting: the capture on its request
    // and the prompt page on the capture.
    f.fake.hang("POST", "/v1/memories/");
    QPointer<PromptResponseScreen> s = f.open(new PromptResponseScreen);
    tap(s->respondButton());
    QVERIFY(f.waitUntil([&] { return f.top<NewMemoryScreen>() != nullptr; }));
    // Both screens are watched, since closing has to delete the capture and the page beneath it.
    QPointer<NewMemoryScreen> capture = f.top<NewMemoryScreen>();
    capture->textField()->setPlainText("Half way");
    tap(capture->saveButton());
    QVERIFY(f.waitUntil([&] { return f.fake.count("POST", "/v1/memories/") == 1; }));
    f.closeScreens();
    QVERIFY(f.waitUntil([&] { return s.isNull() && capture.isNull(); }));
    // The request never ends: nothing comes after the screens' deletion waited for above.
    QCOMPARE(f.snackBars(), QStringList{});
}

// QTEST_MAIN supplies main() and runs the slots. The include after it is needed because a class
// with Q_OBJECT is defined in this source file, so its generated code has to be compiled here.
QTEST_MAIN(MemoryViewsTest)
#include "tst_memory_views.moc"
