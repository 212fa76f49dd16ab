// The screen kit's widgets: the loading page (spinner, failure with "Try again",
// content refreshed in place, pull-to-refresh, a page closed mid-load), pages of tiles
// as data (order, looks, what a tap opens), section headings, the button makers' plain
// text and a layout emptied for a rebuild.

#include "core/failures.h"
#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/tile_page.h"
#include "kit/widgets.h"
#include "platform/state/provider.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCoroTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace platform::ui;
using namespace testsupport::ui;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// A client whose answers come after a delay; a call fails while `failing` is set. While
// `holding` is set no answer comes at all: a test that looks at a page mid-load holds
// the answer rather than betting on the delay outlasting its own checks.
struct SlowClient {
    // Counts the calls as they start and doubles as the answer: the first call gives 1, the second
    // 2. A failed call uses up its number too.
    int calls = 0;
    int answered = 0; // the calls that gave their answer or failed
    bool failing = false;
    bool holding = false;
    // Takes its number and its fate before the first wait, so a change to `failing` touches only
    // calls started afterwards. `holding` is polled every 5 ms, and the delay starts once it is
    // cleared, so an answer comes no sooner than `delay` after the release.
    QCoro::Task<int> next(std::chrono::milliseconds delay) {
        const int call = ++calls;
        const bool fail = failing;
        while (holding) co_await QCoro::sleepFor(5ms);
        co_await QCoro::sleepFor(delay);
        ++answered;
        if (fail) throw ApiError(QStringLiteral("The service is resting."));
        co_return call;
    }
};

// The tests expect counting to start over in each of them ("value 1" for the first load), so each
// test that loads a page makes its own ProviderScope first.
const platform::Provider<std::shared_ptr<SlowClient>>
    slowClientProvider(QStringLiteral("kitSlowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });

// The reference keeps nothing alive, so it is good only while the provider holds the client. The
// tests call this after making their ProviderScope.
SlowClient &client() { return *readClient(slowClientProvider); }

// A loading page over the slow client: the content is a label showing the last value,
// written in place by refreshContent(). `refreshing` gives it a pull-to-refresh area
// whose refresh is told apart from "Try again" (as a hub's refresh skips its check-in).
class CountingPage : public LoadingPage {
public:
    // Starts the first load itself, so whatever the load depends on, such as the provider scope
    // and the client's flags, has to be set up before the page is built.
    CountingPage(bool refreshing, std::chrono::milliseconds delay)
        : LoadingPage(QStringLiteral("Counting")), m_delay(delay) {
        m_label = new QLabel;
        if (refreshing) {
            // The first callback serves the pull and the second the retry after a failure.
            // Swapped, they would still load, and only the words in `loads` would tell.
            setRefreshingContent(
                m_label, [this] { return load(QStringLiteral("refresh")); },
                [this] { return load(QStringLiteral("retry")); });
        } else {
            setContent(m_label, [this] { return load(QStringLiteral("retry")); });
        }
        // Comes last because the answer ends up in m_label, which has to exist by then. The
        // returned task is dropped: a QCoro task starts at once and runs on without its handle.
        load(QStringLiteral("first"));
    }

    // Notes the reason before the load starts, so `loads` keeps the order of the requests whether
    // they succeed or not. The call's lambda copies the delay and does not touch the page. The
    // second lambda only stores the value; the label's text is written later, in refreshContent().
    QCoro::Task<bool> load(QString why) {
        loads << why;
        return m_state.load(
            slowClientProvider, [delay = m_delay](SlowClient &c) { return c.next(delay); },
            [this](int value) { m_value = value; });
    }

    QLabel *label() const { return m_label; }
    QStringList loads;
    int refreshes = 0;

private:
    // Counts its runs so that a test can tell one rebuild from several. The text comes from
    // m_value alone, so the value must be stored before this runs: an answer of 1 gives "value 1".
    void refreshContent() override {
        ++refreshes;
        m_label->setText(QStringLiteral("value %1").arg(m_value));
    }

    std::chrono::milliseconds m_delay;
    QLabel *m_label;
    int m_value = 0;
};

} // namespace

// Qt Test runs each private slot as a test of its own, initTestCase() before the others, and a
// slot with a `_data` partner once for each row that the partner adds.
class TestKitWidgets : public QObject {
    Q_OBJECT

private slots:
    // Fixes the colours once for the whole run; tileLooks() compares the icons' colours with the
    // theme that is current then.
    void initTestCase() { Theme::apply(QColor(0x8A5A2B), Brightness::Light); }

    // ---- LoadingPage

    void loadingPageShowsTheSpinnerThenTheContentFilledInPlace() {
        TestWindow window;
        platform::ProviderScope scope;
        // Set before the page is made, because the constructor starts the load at once. With the
        // answer held back, the checks on the spinner can take as long as they need.
        client().holding = true;
        auto *page = new CountingPage(true, 50ms);
        window.navigator()->setRoot(page);
        settle();
        QVERIFY(page->isLoading());
        QCOMPARE(page->loadingBody()->view(), LoadingBody::View::Spinner);
        QVERIFY(!shownWidgets<Spinner>(page).isEmpty());
        QVERIFY(!page->refreshArea()); // no pulling before there is content
        QCOMPARE(page->refreshes, 0);

        // The held call notices within about 5 ms, waits its own 50 ms and then answers 1, which
        // becomes "value 1".
        client().holding = false;
        QVERIFY(waitFor([&] { return page->loadingBody()->view() == LoadingBody::View::Content; }));
        QVERIFY(!page->isLoading());
        QVERIFY(!page->failure());
        QCOMPARE(page->label()->text(), QStringLiteral("value 1"));
        QVERIFY(isShown(page->label()));
        QVERIFY(page->refreshArea());
        // With pull-to-refresh the label sits inside the area, so it is looked up there. On a page
        // without the area it is the loading body's own content.
        QCOMPARE(page->refreshArea()->content(), page->label());
        QCOMPARE(page->refreshes, 1); // one rebuild for the changes of one turn
    }

    void failedLoadOffersTryAgainWhichRunsTheRetry() {
        TestWindow window;
        platform::ProviderScope scope;
        // Has to come before the page: the call started by the constructor reads the flag as it
        // begins.
        client().failing = true;
        auto *page = new CountingPage(false, 10ms);
        window.navigator()->setRoot(page);
        QVERIFY(waitFor([&] { return page->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(failureText(page->failure()), QStringLiteral("The service is resting."));
        QCOMPARE(page->loadingBody()->failureLabel()->text(), QStringLiteral("The service is resting."));
        QCOMPARE(page->refreshes, 0); // nothing loaded, nothing to fill
        QVERIFY(!page->refreshArea());

        // Cleared before the tap, since the retry's call reads the flag when it starts; the other
        // way round the second call would fail too.
        client().failing = false;
        tap(findButton(QStringLiteral("Try again")));
        // Checked straight after the tap, with no wait of its own between: the answer is only 10
        // ms away, so waiting here could miss the spinner.
        QCOMPARE(page->loadingBody()->view(), LoadingBody::View::Spinner);
        QVERIFY(waitFor([&] { return page->loadingBody()->view() == LoadingBody::View::Content; }));
        QCOMPARE(page->loads, (QStringList{QStringLiteral("first"), QStringLiteral("retry")}));
        // The failed call took number 1, so the retry answers 2.
        QCOMPARE(page->label()->text(), QStringLiteral("value 2"));
    }

    void pullToRefreshRunsItsLoadWhileTheContentStays() {
        TestWindow window;
        platform::ProviderScope scope;
        auto *page = new CountingPage(true, 80ms);
        window.navigator()->setRoot(page);
        QVERIFY(waitFor([&] { return page->loadingBody()->view() == LoadingBody::View::Content; }));
        // Kept to compare with later: the same pointer after a refresh shows that the area was
        // reused and not built again.
        RefreshArea *area = page->refreshArea();
        QVERIFY(area);

        area->refreshAction()->trigger();
        // Read with no wait after the trigger, so the refresh has to be under way by the time
        // trigger() returns.
        QVERIFY(area->isRefreshing());
        settle();
        QCOMPARE(page->loadingBody()->view(), LoadingBody::View::Content); // no spinner over the content
        QVERIFY(isShown(page->label()));
        QVERIFY(waitFor([&] { return !area->isRefreshing(); }));
        QCOMPARE(page->loads, (QStringList{QStringLiteral("first"), QStringLiteral("refresh")}));
        // Waited for separately, so the test does not depend on the label being rewritten by the
        // moment the area stops refreshing. The second call gives "value 2".
        QVERIFY(waitFor([&] { return page->label()->text() == QStringLiteral("value 2"); }));
        QCOMPARE(page->refreshArea(), area); // the same view, so the scroll position stays

        // A failed refresh keeps the content, and the area with it, and says why in a
        // snack bar.
        client().failing = true;
        // Runs the refresh through its task instead of the action. This is the client's third
        // call, and it fails because the flag was set before it began.
        runTask(area->refresh());
        QVERIFY(waitFor([&] { return !window.snackBarText().isEmpty(); }));
        QCOMPARE(page->loadingBody()->view(), LoadingBody::View::Content);
        QCOMPARE(page->refreshArea(), area);
    }

    void pageWithoutRefreshAreaHasNone() {
        TestWindow window;
        platform::ProviderScope scope;
        auto *page = new CountingPage(false, 10ms);
        window.navigator()->setRoot(page);
        QVERIFY(waitFor([&] { return page->loadingBody()->view() == LoadingBody::View::Content; }));
        QVERIFY(!page->refreshArea());
        QCOMPARE(page->loadingBody()->content(), page->label());
    }

    void pageClosedMidLoadTouchesNothing() {
        TestWindow window;
        platform::ProviderScope scope;
        // Keeps the load pending while the page is pushed and popped, so that the close is sure to
        // fall in the middle of it.
        client().holding = true;
        // A QPointer turns null when its object is destroyed, which is how the test learns that
        // the popped page is really gone.
        QPointer<CountingPage> page = new CountingPage(true, 80ms);
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        window.navigator()->push(page);
        settle();
        QVERIFY(page->isLoading());
        window.navigator()->pop();
        // The page must be gone before the answer is released; otherwise the load would finish on
        // a live page and the test would show nothing.
        QVERIFY(waitFor([&] { return !page; }));
        client().holding = false;
        // Keeps the event loop turning until the client has passed its delay, so the load gets its
        // answer with the page already destroyed. Ending the test sooner would leave that moment
        // untried.
        QVERIFY(waitFor([&] { return client().answered == 1; })); // past the load's answer
        // Closing the page neither repeats the load nor starts another one.
        QCOMPARE(client().calls, 1);
        QVERIFY(hasText(QStringLiteral("Home")));
    }

    // ---- pages of tiles

    void tilePageListsItsEntriesInOrderAndTapPushesTheScreen() {
        TestWindow window;
        // Counts the screens made by the first entry, to tell building the list from opening a
        // tile.
        int made = 0;
        const QList<TileEntry> entries = {
            {QStringLiteral("timeline"), QStringLiteral("First"), QStringLiteral("With a subtitle"),
             [&made] {
                 ++made;
                 return new Page(QStringLiteral("First screen"));
             }},
            {QStringLiteral("groups"),
             QStringLiteral("Second"),
             {},
             [] { return new Page(QStringLiteral("Second screen")); }},
        };
        auto *page = new TilePage(QStringLiteral("Tiles"), entries);
        window.navigator()->setRoot(page);
        settle();
        ListTile *first = page->tile(QStringLiteral("First"));
        ListTile *second = page->tile(QStringLiteral("Second"));
        QVERIFY(first && second);
        QVERIFY(!page->tile(QStringLiteral("Third")));
        // Both positions are mapped to the page, so they can be compared however deeply the tiles
        // are nested in it.
        QVERIFY(first->mapTo(page, QPoint()).y() < second->mapTo(page, QPoint()).y());
        QCOMPARE(first->subtitleLabel()->text(), QStringLiteral("With a subtitle"));
        QVERIFY(first->chevron()->isVisibleTo(first));
        QCOMPARE(made, 0); // a screen is made when its tile is tapped, not before

        tap(first);
        // Waits for the navigator to show another page instead of assuming that the push is
        // finished when tap() returns.
        QVERIFY(waitFor([&] { return window.navigator()->currentPage() != page; }));
        QCOMPARE(made, 1);
        QCOMPARE(qobject_cast<Page *>(window.navigator()->currentPage())->title(), QStringLiteral("First screen"));
        window.navigator()->pop();
        QVERIFY(waitFor([&] { return window.navigator()->currentPage() == page; }));
        QVERIFY(page->tile(QStringLiteral("First"))); // the page is as it was
    }

    // Colours are named here and turned into the theme's values in the test. Being disabled wins
    // over the accent: the row "disabled, accent" expects outline, not primary. Cards make no
    // difference to the colour.
    void tileLooks_data() {
        QTest::addColumn<bool>("cards");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("color"); // primary, plain or outline
        QTest::newRow("plain") << false << false << true << QStringLiteral("plain");
        QTest::newRow("accent") << false << true << true << QStringLiteral("primary");
        QTest::newRow("on cards") << true << false << true << QStringLiteral("plain");
        QTest::newRow("on cards, accent") << true << true << true << QStringLiteral("primary");
        QTest::newRow("disabled, accent") << true << true << false << QStringLiteral("outline");
        QTest::newRow("disabled, plain") << false << false << false << QStringLiteral("outline");
    }
    void tileLooks() {
        QFETCH(bool, cards);
        QFETCH(bool, accent);
        QFETCH(bool, enabled);
        QFETCH(QString, color);
        TestWindow window;
        int opened = 0;
        TileEntry entry{QStringLiteral("key"), QStringLiteral("Keys"), QStringLiteral("Sealed"),
                        [] { return new Page(QStringLiteral("Keys screen")); }};
        entry.enabled = enabled;
        auto *host = new QWidget;
        auto *column = new QVBoxLayout(host);
        // Stands in for a navigator: counts the screens handed over and deletes each one, since
        // the entry makes it without a parent and nobody else here would own it.
        addTiles(column, {entry}, {.cards = cards, .accentIcons = accent}, [&opened](QWidget *screen) {
            ++opened;
            delete screen;
        });
        window.navigator()->setRoot(host);
        settle();
        ListTile *tile = findTile(host, QStringLiteral("Keys"));
        QVERIFY(tile);
        const ColorScheme &c = Theme::current();
        const QColor expected = color == QLatin1String("primary")   ? c.primary
                                : color == QLatin1String("outline") ? c.outline
                                                                    : c.onSurfaceVariant;
        QCOMPARE(tile->leading()->color(), expected);
        // The tile's direct parent is a Card exactly when cards were asked for, so a card further
        // up would not count.
        QCOMPARE(qobject_cast<Card *>(tile->parentWidget()) != nullptr, cards);
        // A disabled tile must be out of reach of the keyboard as well as of the tap tried below.
        QCOMPARE(tile->focusPolicy(), enabled ? Qt::StrongFocus : Qt::NoFocus);
        tap(tile);
        settle();
        QCOMPARE(opened, enabled ? 1 : 0);
    }

    void aTileThatStartsAGroupHasADividerAbove() {
        QWidget window;
        auto *host = &window;
        auto *column = new QVBoxLayout(host);
        // The two entries share a key, so they are told apart by title. Their screen makers are
        // empty, which is fine as no tile is tapped here.
        QList<TileEntry> entries = {{QStringLiteral("key"), QStringLiteral("One"), {}, {}},
                                    {QStringLiteral("key"), QStringLiteral("Two"), {}, {}}};
        entries[1].startsGroup = true;
        addTiles(column, entries, {}, [](QWidget *) {});
        // One, divider, Two: the second entry starts a group and brings one extra item, placed
        // before its own tile. The first entry has no divider above it.
        QCOMPARE(column->count(), 3);
        QCOMPARE(column->itemAt(0)->widget(), findTile(host, QStringLiteral("One")));
        auto *divider = qobject_cast<QFrame *>(column->itemAt(1)->widget());
        // Ruling out a ListTile makes sure that the frame between the two is a line of its own and
        // not another tile.
        QVERIFY(divider && !qobject_cast<ListTile *>(divider));
        QCOMPARE(column->itemAt(2)->widget(), findTile(host, QStringLiteral("Two")));
    }

    // ---- section headings

    void sectionHeadingLooks_data() {
        // The two enums travel through the table as int and are cast back when the heading is
        // made.
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("tone");
        QTest::addColumn<int>("above");
        QTest::addColumn<int>("below");
        QTest::addColumn<QString>("styleName");
        QTest::addColumn<QString>("toneName");
        // The normal tone expects an empty name. An unset property also reads as an empty string,
        // so the row holds whether the tone is left unset or set to nothing.
        QTest::newRow("default") << int(TextStyle::TitleMedium) << int(TextTone::Normal) << 0 << 0
                                 << QStringLiteral("titleMedium") << QString();
        QTest::newRow("small, primary, with room")
            << int(TextStyle::TitleSmall) << int(TextTone::Primary) << Spacing::item << Spacing::tight
            << QStringLiteral("titleSmall") << QStringLiteral("primary");
        QTest::newRow("large") << int(TextStyle::TitleLarge) << int(TextTone::Normal) << Spacing::page << 0
                               << QStringLiteral("titleLarge") << QString();
    }
    void sectionHeadingLooks() {
        QFETCH(int, style);
        QFETCH(int, tone);
        QFETCH(int, above);
        QFETCH(int, below);
        QFETCH(QString, styleName);
        QFETCH(QString, toneName);
        // Holds both an '&' and tags, so that a label which read its text as markup would show
        // something else.
        const QString text = QStringLiteral("People & <b>places</b>");
        // The heading is made without a parent, so the test owns it and frees it at the end.
        std::unique_ptr<QLabel> label(
            sectionHeading(text, {.style = TextStyle(style), .tone = TextTone(tone), .above = above, .below = below}));
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText); // the service's words, never markup
        QVERIFY(label->wordWrap());
        QCOMPARE(label->property("textStyle").toString(), styleName);
        QCOMPARE(label->property("tone").toString(), toneName);
        // `above` becomes the top margin and `below` the bottom one, with the sides at 0: the
        // second row gives Spacing::item on top and Spacing::tight underneath.
        QCOMPARE(label->contentsMargins(), QMargins(0, above, 0, below));
    }

    // Every maker of a button takes its text as plain text: a name such as "R&B" shows
    // its '&' and makes no Alt shortcut.
    void buttonMakersShowTextAsItIs_data() {
        // Each name is both the row's label and the key that picks a branch in the test. A new
        // maker needs its name here and a branch there.
        QTest::addColumn<QString>("maker");
        for (const char *maker :
             {"makeButton", "makeCheckBox", "BusyButton", "SpinnerIconButton", "segment", "dialog button",
              "dialog action", "app bar text action", "tab", "CardButton", "ListTile"})
            QTest::newRow(maker) << QString::fromLatin1(maker);
    }
    // Makes one button in the way the row names and checks its text. The last branch takes
    // whatever name is left, so a new maker's branch has to go before it, or its row would test a
    // ListTile again.
    void buttonMakersShowTextAsItIs() {
        QFETCH(QString, maker);
        const QString text = QStringLiteral("R&B");
        // Parent of whatever is made below, dialogs and pages included, so it all goes when the
        // holder does.
        QWidget holder;
        QAbstractButton *button = nullptr;
        if (maker == QLatin1String("makeButton")) {
            button = makeButton(text, ButtonKind::Outlined, {}, &holder);
        } else if (maker == QLatin1String("makeCheckBox")) {
            button = makeCheckBox(text, &holder);
        } else if (maker == QLatin1String("BusyButton")) {
            button = new BusyButton(text, ButtonKind::Filled, &holder);
        } else if (maker == QLatin1String("SpinnerIconButton")) {
            button = new SpinnerIconButton(text, QIcon(), &holder);
        } else if (maker == QLatin1String("segment")) {
            auto *segments = new SegmentedButton(&holder);
            button = segments->segment(segments->addSegment(text));
        } else if (maker == QLatin1String("dialog button")) {
            button = (new AlertDialog(QStringLiteral("Title"), &holder))->addButton(text, ButtonKind::Filled, {});
        } else if (maker == QLatin1String("dialog action")) {
            button = (new AlertDialog(QStringLiteral("Title"), &holder))->addAction(text, 1);
        } else if (maker == QLatin1String("app bar text action")) {
            button = (new Page(QStringLiteral("Page"), &holder))->appBar()->addTextAction(text, {});
        } else if (maker == QLatin1String("tab")) {
            auto *tabs = new TabShell(&holder);
            tabs->addTab(new QWidget, {text, QStringLiteral("home"), QStringLiteral("home")});
            // The shell is searched for its tool button instead of being asked for it; with a
            // single tab added, the first one found is taken to be the tab.
            button = tabs->findChild<QToolButton *>();
        } else if (maker == QLatin1String("CardButton")) {
            button = new CardButton(text, &holder);
        } else {
            button = new ListTile(QStringLiteral("home"), text, {}, &holder);
        }
        QVERIFY(button);
        // Qt draws "&&" as a single '&' and takes a lone one as the mark of a shortcut: a raw
        // "R&B" would show as "RB" and answer to Alt+B, while "R&&B" shows "R&B". The first check
        // covers what is seen, the second the shortcut.
        QCOMPARE(shownButtonText(button->text()), text);
        QVERIFY2(!makesShortcut(button->text()), qPrintable(button->text()));
    }

    // A rebuilt view leaves nothing behind: the widgets of nested layouts, at any depth,
    // are hidden at once and deleted later like those directly in the layout.
    void clearLayoutEmptiesNestedLayouts() {
        QWidget holder;
        auto *column = new QVBoxLayout(&holder);
        // The widgets are children of the holder, not of their layouts, so dropping a nested
        // layout alone would leave them on screen.
        auto *top = new QLabel(QStringLiteral("top"), &holder);
        column->addWidget(top);
        auto *row = new QHBoxLayout;
        column->addLayout(row);
        auto *inRow = new QLabel(QStringLiteral("in a row"), &holder);
        row->addWidget(inRow);
        auto *deeper = new QVBoxLayout;
        row->addLayout(deeper);
        auto *deep = new QPushButton(QStringLiteral("deeper"), &holder);
        deeper->addWidget(deep);
        // The stretch, like the spacing below, is a layout item with neither a widget nor a layout
        // in it, so clearing has to cope with those too.
        row->addStretch(1);
        column->addSpacing(8);
        holder.show();
        // A widget reports itself visible only once its window is shown. Without this the check
        // after clearing would pass even if nothing had been hidden.
        QVERIFY(deep->isVisible());
        const QList<QPointer<QWidget>> made{top, inRow, deep};

        clearLayout(column);
        QCOMPARE(column->count(), 0);
        // Runs before the event loop turns again, so a widget that is still waiting to be deleted
        // must already be hidden.
        for (const QPointer<QWidget> &w : made) QVERIFY(!w || !w->isVisible());
        // Deferred deletion needs the event loop, which QTRY_VERIFY keeps running until each
        // pointer is null or the time is up.
        QTRY_VERIFY(std::all_of(made.begin(), made.end(), [](const QPointer<QWidget> &w) { return w.isNull(); }));
        // Catches any widget left in the holder, not just the three tracked above.
        QVERIFY(holder.findChildren<QWidget *>().isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// there because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestKitWidgets)
#include "tst_kit_widgets.moc"
