// The UI layer: navigation and its awaited results, dialogs and sheets, the snack-bar
// queue, theme generation, icons by name and the shared widgets.

#include "platform/ui/buttons.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/floating_reserve.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page.h"
#include "platform/ui/pan_zoom_area.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

using namespace platform::ui;
using namespace testsupport::ui;
using testsupport::runTask;

namespace {

// A page with a title and one button that closes it with `value`.
Page *pageClosingWith(const QString &title, const QVariant &value) {
    auto *page = new Page(title);
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    auto *done = new QPushButton(QStringLiteral("Done ") + title, body);
    // The value is captured by copy, since this function has returned long before the click. The
    // button is both the connection's context and the widget from which pop finds the navigator,
    // so the page needs no pointer to its window.
    QObject::connect(done, &QPushButton::clicked, done, [done, value] { pop(done, value); });
    col->addWidget(done);
    page->setBody(body);
    return page;
}

// One route change as plain strings, so that a whole history can be compared with a single ==. For
// a replacement, the last field holds the name of the route that was replaced.
struct Event {
    QString kind, name, previous;
    bool operator==(const Event &) const = default;
};

// Copies just the names out of the route infos, which come by reference and need not outlive the
// call.
class RecordingObserver : public NavigatorObserver {
public:
    QList<Event> events;
    void didPush(const RouteInfo &route, const RouteInfo &previous) override {
        events.append({QStringLiteral("push"), route.name, previous.name});
    }
    void didPop(const RouteInfo &route, const RouteInfo &previous) override {
        events.append({QStringLiteral("pop"), route.name, previous.name});
    }
    void didReplace(const RouteInfo &route, const RouteInfo &old) override {
        events.append({QStringLiteral("replace"), route.name, old.name});
    }
};

// The object name serves as the route's name, so the observer's record shows a chosen name and not
// the widget's class.
QLabel *namedLabel(const QString &text, const QString &name) {
    auto *l = new QLabel(text);
    l->setObjectName(name);
    return l;
}

// Whether the pixmap has any pixel close to `color`.
bool hasPixelOf(const QPixmap &pm, const QColor &color) {
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // An alpha over 200 leaves out the thin edges of a smoothed glyph, and a difference
            // under 8 per channel allows for slight blending: against pure red, 250/5/5 counts and
            // 240/0/0 does not.
            if (c.alpha() > 200 && std::abs(c.red() - color.red()) < 8 && std::abs(c.green() - color.green()) < 8 &&
                std::abs(c.blue() - color.blue()) < 8)
                return true;
        }
    return false;
}

// A window whose navigator shows one page, "Home", and the host of its snack bars.
struct BarsOverAHome {
    // Declared first because the host is taken from it while the members are initialised. It is
    // destroyed last for the same reason.
    TestWindow window;
    // Made without a parent; the constructor hands it to the navigator as root, which puts it into
    // the window.
    QLabel *home = new QLabel(QStringLiteral("Home"));
    SnackBarHost *host;
    BarsOverAHome() : host(window.snackBars()) { window.navigator()->setRoot(home); }
};

// A bar about the window itself (what a later start says), until removed.
SnackBar aboutTheWindow(const QString &text) {
    SnackBar bar;
    bar.text = text;
    bar.duration = std::chrono::milliseconds(0);
    bar.aboutWindow = true;
    return bar;
}

// A tab's tip: a floating bar about its page while the person works there, with "Got
// it", until removed.
SnackBar tipBar(const QString &text) {
    SnackBar bar;
    bar.text = text;
    bar.duration = std::chrono::milliseconds(0);
    bar.actionLabel = QStringLiteral("Got it");
    // The order is left, top, right, bottom: 16 px at the sides and 70 px below.
    bar.floatingMargins = QMargins(16, 0, 16, 70);
    bar.onlyOnTop = true;
    return bar;
}

// A grid of 60 cells that fills its page, keeping room of its own under its last row
// (as the family vault's grid does for its floating button).
class CellGrid : public QListView {
public:
    explicit CellGrid(QWidget *parent = nullptr) : QListView(parent) {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        setMovement(QListView::Static);
        setUniformItemSizes(true);
        // With cells of 120 by 100, a width of 480 holds at most 4 in a row. The 60 cells then
        // need at least 15 rows, or 1500 px, so the view has to scroll in a window 640 px high.
        setGridSize(QSize(120, 100));
        QStringList texts;
        for (int i = 1; i <= 60; ++i) texts << QStringLiteral("Cell %1").arg(i);
        // The model is a child of the view and goes with it.
        setModel(new QStringListModel(texts, this));
        // These 24 px at the bottom belong to the grid. Room kept for a snack bar comes on top of
        // them, and they must still be there once that bar is gone.
        setViewportMargins(0, 0, 0, 24);
    }
};

} // namespace

class TestUi : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The theme holds for the whole process, so a test that
    // applies another one has to put this one back.
    void initTestCase() { Theme::apply(QColor(0x8A5A2B), Brightness::Light); }

    // ---- navigation

    void pushCompletesWithThePoppedValue() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        // The navigator deletes the page after it closes, so the test holds it through a guarded
        // pointer that turns null at that moment.
        QPointer<Page> page = pageClosingWith(QStringLiteral("Stories"), 42);

        // The task stands for the page's result. It is held while the page is open and run once
        // the page has been closed.
        auto result = window.navigator()->push(page);
        QCOMPARE(window.navigator()->currentPage(), page.data());
        QVERIFY(findLabel(QStringLiteral("Stories")));
        QVERIFY(!findLabel(QStringLiteral("Home"))); // the page below is hidden

        tap(findButton(QStringLiteral("Done Stories")));
        // The 42 given to the helper has travelled from the button's lambda through pop to whoever
        // awaits the push.
        QCOMPARE(runTask(std::move(result)), QVariant(42));
        QCOMPARE(window.navigator()->pageCount(), 1);
        QVERIFY(findLabel(QStringLiteral("Home")));
        QVERIFY(waitFor([&] { return page.isNull(); })); // deleted later
    }

    void backClosesWithoutValueAndOnlyPushedPagesHaveIt() {
        TestWindow window;
        auto *root = new Page(QStringLiteral("Hub"));
        window.navigator()->setRoot(root);
        // A root has nothing below it to go back to, and pushing a page above it does not change
        // that.
        QVERIFY(!root->appBar()->isBackVisible());

        auto *second = new Page(QStringLiteral("Stewards"));
        auto result = window.navigator()->push(second);
        QVERIFY(second->appBar()->isBackVisible());
        QVERIFY(!root->appBar()->isBackVisible());

        tap(findButton(QStringLiteral("Back")));
        const QVariant value = runTask(std::move(result));
        // Going back gives an invalid QVariant, which a caller can tell from a real answer such as
        // 0 or false.
        QVERIFY(!value.isValid());
        QCOMPARE(window.navigator()->currentPage(), root);
    }

    void pagesStackAndPopInOrder() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        // Two results are pending at once and each belongs to its own page, so they complete in
        // the order of the pops and not of the pushes.
        auto first = window.navigator()->push(pageClosingWith(QStringLiteral("One"), 1));
        auto second = window.navigator()->push(pageClosingWith(QStringLiteral("Two"), 2));
        QCOMPARE(window.navigator()->pageCount(), 3);
        QVERIFY(!findButton(QStringLiteral("Done One")));

        // Popped from outside with a value of its own, so the 2 that the page's button would have
        // given plays no part.
        window.navigator()->pop(QStringLiteral("top"));
        QCOMPARE(runTask(std::move(second)), QVariant(QStringLiteral("top")));
        tap(findButton(QStringLiteral("Done One")));
        QCOMPARE(runTask(std::move(first)), QVariant(1));
        // The root is never popped.
        window.navigator()->pop();
        QCOMPARE(window.navigator()->pageCount(), 1);
        QVERIFY(!window.navigator()->canPop());
    }

    void closedPageIsNotMountedAndShowsNothing() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *page = pageClosingWith(QStringLiteral("Detail"), {});
        // A guarded pointer lets the test tell a button that is alive but out of the window from
        // one already deleted.
        QPointer<QPushButton> inside = page->findChild<QPushButton *>();
        auto result = window.navigator()->push(page);
        QVERIFY(isMounted(inside));
        QCOMPARE(Navigator::of(inside), window.navigator());

        window.navigator()->pop();
        QVERIFY(inside);             // not deleted yet...
        QVERIFY(!isMounted(inside)); // ...but out of the window
        QVERIFY(!Navigator::of(inside));
        // The context is a live widget outside the window, as after an await that outlasted its
        // page. No host can be found from it, so the message comes up nowhere.
        showSnackBar(inside, QStringLiteral("Too late"));
        QVERIFY(window.snackBars()->shownTexts().isEmpty());
        QVERIFY(!SnackBarHost::of(inside));

        // A push from a closed page deletes the new page and gives nothing.
        QPointer<QLabel> orphan = new QLabel(QStringLiteral("Orphan"));
        const QVariant v = runTask(platform::ui::push(inside, orphan));
        QVERIFY(!v.isValid());
        QVERIFY(orphan.isNull());
        QCOMPARE(window.navigator()->pageCount(), 1);
        // The pop has already settled this result; running the task takes it, so no wait is left
        // open when the window goes.
        runTask(std::move(result));
    }

    void observersAreToldOfEveryRouteChange() {
        TestWindow window;
        auto observer = std::make_shared<RecordingObserver>();
        window.navigator()->addObserver(observer);

        // The first root is reported as a push with an empty previous name, because it replaces
        // nothing. The root set at the end is reported as a replacement.
        window.navigator()->setRoot(namedLabel(QStringLiteral("Home"), QStringLiteral("HomeRoute")));
        auto pushed = window.navigator()->push(namedLabel(QStringLiteral("A"), QStringLiteral("ARoute")));
        DialogOptions options;
        // A dialog takes its route name from its options, ahead of the content's own name or
        // class.
        options.name = QStringLiteral("AskDialog");
        auto dialog = window.navigator()->showDialog(new QLabel(QStringLiteral("Ask")), options);
        window.navigator()->pop();
        runTask(std::move(dialog));
        window.navigator()->pop();
        runTask(std::move(pushed));
        window.navigator()->setRoot(namedLabel(QStringLiteral("Shell"), QStringLiteral("ShellRoute")));

        // A dialog counts as a route like a page does: it is pushed over ARoute and names ARoute
        // again as the one beneath when it pops.
        const QList<Event> expected{
            {"push", "HomeRoute", ""},      {"push", "ARoute", "HomeRoute"}, {"push", "AskDialog", "ARoute"},
            {"pop", "AskDialog", "ARoute"}, {"pop", "ARoute", "HomeRoute"},  {"replace", "ShellRoute", "HomeRoute"},
        };
        QCOMPARE(observer->events, expected);

        // The observer is shared, but it is taken off by its plain pointer. A further change of
        // root must then leave the record as long as it was.
        window.navigator()->removeObserver(observer.get());
        window.navigator()->setRoot(new QLabel(QStringLiteral("Other")));
        QCOMPARE(observer->events.size(), expected.size());
    }

    void routeNamesComeFromPropertyObjectNameOrClass() {
        // The sources are added from weakest to strongest on the same label, with none cleared, so
        // each step shows that the newer one wins over those still set.
        QLabel plain;
        QCOMPARE(Navigator::routeNameOf(&plain), QStringLiteral("QLabel"));
        plain.setObjectName(QStringLiteral("Named"));
        QCOMPARE(Navigator::routeNameOf(&plain), QStringLiteral("Named"));
        plain.setProperty("routeName", QStringLiteral("/stories"));
        QCOMPARE(Navigator::routeNameOf(&plain), QStringLiteral("/stories"));
    }

    void destroyedNavigatorCompletesWaitersWithoutValue() {
        // Held on the heap so that the window can be destroyed while the push is still pending.
        auto window = std::make_unique<TestWindow>();
        window->navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto result = window->navigator()->push(new QLabel(QStringLiteral("Open")));
        window.reset();
        // A waiter must still be released when its navigator goes, or a coroutine awaiting the
        // page would hang. It is released with an invalid value.
        QVERIFY(!runTask(std::move(result), 5000).isValid());
    }

    void setRootKeepsPagesAboveAndDeletesTheOldRoot() {
        TestWindow window;
        QPointer<QLabel> oldRoot = new QLabel(QStringLiteral("Signed out"));
        window.navigator()->setRoot(oldRoot);
        auto top = window.navigator()->push(new QLabel(QStringLiteral("Pushed")));
        window.navigator()->setRoot(new QLabel(QStringLiteral("Signed in")));
        // Two pages are the new root and the one above it: the root was exchanged underneath, not
        // added.
        QCOMPARE(window.navigator()->pageCount(), 2);
        QVERIFY(findLabel(QStringLiteral("Pushed")));
        QVERIFY(waitFor([&] { return oldRoot.isNull(); }));
        // Besides uncovering the new root, this closes the pushed page and so settles its task,
        // which is run below.
        window.navigator()->popToRoot();
        QVERIFY(findLabel(QStringLiteral("Signed in")));
        runTask(std::move(top));
    }

    // ---- dialogs and sheets

    void dialogGivesItsValue() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *content = new QWidget;
        auto *button = new QPushButton(QStringLiteral("Pick"), content);
        (new QVBoxLayout(content))->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, button, [button] { pop(button, QStringLiteral("picked")); });

        auto result = showDialog(window.root(), content);
        // The overlay is reported as the content widget that was passed in, not as a frame the
        // navigator may put round it.
        QCOMPARE(window.navigator()->topOverlay(), content);
        tap(findButton(QStringLiteral("Pick")));
        QCOMPARE(runTask(std::move(result)), QVariant(QStringLiteral("picked")));
        QVERIFY(!window.navigator()->topOverlay());
        // Dialogs do not count as pages: the count is 1 here, and the pop from inside the content
        // closed the dialog and left the page alone.
        QCOMPARE(window.navigator()->pageCount(), 1);
    }

    // Both ways of dismissing are crossed with both settings, since a tap on the barrier and the
    // Escape key reach the navigator by different events.
    void dismissingFollowsBarrierDismissible_data() {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("tap outside, dismissible") << true << false;
        QTest::newRow("escape, dismissible") << true << true;
        QTest::newRow("tap outside, not dismissible") << false << false;
        QTest::newRow("escape, not dismissible") << false << true;
    }
    void dismissingFollowsBarrierDismissible() {
        QFETCH(bool, dismissible);
        QFETCH(bool, byEscape);
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *alert = new AlertDialog(QStringLiteral("Remove this story?"));
        alert->addAction(QStringLiteral("Remove"), true, ButtonKind::Filled);
        DialogOptions options;
        options.barrierDismissible = dismissible;
        auto result = window.navigator()->showDialog(alert, options);

        // The key is sent to a button inside the dialog, while the tap lands on the barrier
        // outside the panel.
        if (byEscape) pressKey(findButton(QStringLiteral("Remove")), Qt::Key_Escape);
        else tapOutsideOverlay(window.navigator());
        settle();
        // One comparison serves both settings: the overlay is gone exactly when the dialog could
        // be dismissed.
        QCOMPARE(window.navigator()->topOverlay() == nullptr, dismissible);
        if (!dismissible) {
            // Back does not close it either; only its own button does.
            window.navigator()->maybePop();
            QVERIFY(window.navigator()->topOverlay());
            tap(findButton(QStringLiteral("Remove")));
            QCOMPARE(runTask(std::move(result)), QVariant(true));
        } else {
            // A dismissal is no answer, so the value is invalid and not the true that the button
            // carries.
            QVERIFY(!runTask(std::move(result)).isValid());
        }
    }

    void clickInsideTheDialogDoesNotDismissIt() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *alert = new AlertDialog(QStringLiteral("Title"));
        alert->setText(QStringLiteral("Some text"));
        auto result = window.navigator()->showDialog(alert);
        // The label takes up no click for itself. The click must still end at the panel and not
        // pass through to the barrier behind it.
        tap(findLabel(QStringLiteral("Some text")));
        settle();
        QCOMPARE(window.navigator()->topOverlay(), alert);
        // That this value arrives shows the result was still open after the click.
        window.navigator()->pop(7);
        QCOMPARE(runTask(std::move(result)), QVariant(7));
    }

    void alertGivesTheChosenButton() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto result =
            showAlert(window.root(), QStringLiteral("Remove Ann?"), QStringLiteral("She is told."),
                      {{QStringLiteral("Cancel"), false}, {QStringLiteral("Remove"), true, ButtonKind::Filled}});
        QVERIFY(findLabel(QStringLiteral("Remove Ann?")));
        QVERIFY(findLabel(QStringLiteral("She is told.")));
        tap(findButton(QStringLiteral("Cancel")));
        QCOMPARE(runTask(std::move(result)), QVariant(false));
    }

    void textInputDialog_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QVariant>("expected"); // invalid: no answer
        // The text comes back as typed, with the blanks at both ends kept; trimming is left to the
        // caller.
        QTest::newRow("saved as typed") << QStringLiteral("  Ann (daughter) ") << QStringLiteral("Save")
                                        << QVariant(QStringLiteral("  Ann (daughter) "));
        // An empty text that was saved is an answer too, which is why the dialog gives an optional
        // and not a plain string.
        QTest::newRow("empty text saved") << QString() << QStringLiteral("Save") << QVariant(QString());
        QTest::newRow("saved by Enter") << QStringLiteral("Ann") << QStringLiteral("Enter")
                                        << QVariant(QStringLiteral("Ann"));
        QTest::newRow("cancelled") << QStringLiteral("Ann") << QStringLiteral("Cancel") << QVariant();
        // An empty press column stands for a tap outside the dialog. With text typed, the dialog
        // asks first; untouched, it closes at once.
        QTest::newRow("dismissed, asked first") << QStringLiteral("Ann") << QString() << QVariant();
        QTest::newRow("dismissed untouched") << QString() << QString() << QVariant();
    }
    void textInputDialog() {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        QFETCH(QVariant, expected);
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        TextInputOptions options;
        options.title = QStringLiteral("Who is this?");
        options.hint = QStringLiteral("Name as you would say it");
        auto result = showTextInputDialog(window.root(), options);

        QLineEdit *field = findField(QStringLiteral("Name as you would say it"));
        QVERIFY(field);
        // The field has the keyboard as soon as the dialog opens, so a person can type without
        // clicking into it.
        QVERIFY(field->hasFocus());
        typeInto(field, typed);
        if (press.isEmpty()) tapOutsideOverlay(window.navigator());
        else if (press == QLatin1String("Enter")) pressEnter(field); // as "Save" does
        else tap(findButton(press));
        // The question is an overlay above the text dialog. It has to be answered with Discard
        // before the text dialog's own task can end, so running the task earlier would wait in
        // vain.
        if (press.isEmpty() && !typed.isEmpty()) { // what was typed is asked about first
            QVERIFY(waitFor([&] { return asksToDiscardTyping(window.navigator()); }));
            QVERIFY(answerOnTop(window.navigator(), QStringLiteral("Discard")));
        }
        const std::optional<QString> answer = runTask(std::move(result));
        // Presence is compared before the text, so that a cancelled dialog and an empty name
        // cannot pass for each other.
        QCOMPARE(answer.has_value(), expected.isValid());
        if (answer) QCOMPARE(*answer, expected.toString());
    }

    void bottomSheetIsAwaitedLikeADialog() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *sheet = new QWidget;
        auto *begin = new QPushButton(QStringLiteral("Begin"), sheet);
        (new QVBoxLayout(sheet))->addWidget(begin);
        QObject::connect(begin, &QPushButton::clicked, begin, [begin] { pop(begin, QStringLiteral("go")); });

        auto result = showBottomSheet(window.root(), sheet);
        // The sheet comes up with a movement, so its button is waited for.
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Begin")) != nullptr; }));
        // The panel lies at the bottom of the window.
        QWidget *panel = sheet->parentWidget();
        while (panel && !panel->property("overlay").isValid()) panel = panel->parentWidget();
        // The climb stops at the nearest ancestor that carries an overlay property, and would end
        // at null if there were none.
        QVERIFY(panel);
        // True once the panel has finished sliding: its last pixel row is then the navigator's.
        QVERIFY(waitFor([&] { return panel->geometry().bottom() == window.navigator()->rect().bottom(); }));
        tap(findButton(QStringLiteral("Begin")));
        QCOMPARE(runTask(std::move(result)), QVariant(QStringLiteral("go")));

        auto second = showBottomSheet(window.root(), new QLabel(QStringLiteral("Other")));
        // With the default options a sheet can be dismissed from outside, and like a dismissed
        // dialog it gives no value.
        tapOutsideOverlay(window.navigator());
        QVERIFY(!runTask(std::move(second)).isValid());
    }

    void pageOpenedFromADialogCoversIt() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *content = new QWidget;
        auto *open = new QPushButton(QStringLiteral("Open quest"), content);
        (new QVBoxLayout(content))->addWidget(open);
        auto dialog = window.navigator()->showDialog(content);

        // The push starts from a widget inside the dialog, so the navigator is found through the
        // overlay and the page goes on top of it.
        auto page = platform::ui::push(open, pageClosingWith(QStringLiteral("Quest"), 3));
        // The two are Home and the quest page; the dialog between them is not counted.
        QCOMPARE(window.navigator()->pageCount(), 2);
        QVERIFY(findButton(QStringLiteral("Done Quest")));
        QVERIFY(!findButton(QStringLiteral("Open quest"))); // covered
        tap(findButton(QStringLiteral("Back")));
        // Back concerned the page alone. The dialog is uncovered with its button, still open and
        // still waiting for its own result.
        QVERIFY(!runTask(std::move(page)).isValid());
        QVERIFY(findButton(QStringLiteral("Open quest")));
        QCOMPARE(window.navigator()->topOverlay(), content);
        // With the page gone, the dialog is the topmost route, so this pop takes it and settles
        // its task.
        window.navigator()->pop();
        runTask(std::move(dialog));
    }

    void focusStaysInsideAnOpenDialog() {
        TestWindow window;
        auto *home = new QWidget;
        auto *behind = new QLineEdit(home);
        (new QVBoxLayout(home))->addWidget(behind);
        window.navigator()->setRoot(home);
        auto *content = new QWidget;
        auto *inside = new QLineEdit(content);
        (new QVBoxLayout(content))->addWidget(inside);
        auto result = window.navigator()->showDialog(content);
        // Opening the dialog moves the keyboard to a field of its content without a click.
        QVERIFY(inside->hasFocus());
        // Asks for the focus behind the barrier, as code of the covered page might. The focus
        // comes back to the dialog, possibly after a turn of the event loop, so it is waited for.
        behind->setFocus();
        QVERIFY(waitFor([&] { return inside->hasFocus(); }));
        window.navigator()->pop();
        runTask(std::move(result));
    }

    // ---- snack bars

    void snackBarsQueueOneAtATime() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        SnackBarHost *host = window.snackBars();
        // At four seconds a bar, the first one stays up through the checks below and leaves
        // because it is removed, not because its time ran out.
        QCOMPARE(host->defaultDuration(), std::chrono::milliseconds(4000));

        // The first bar goes straight to the screen, and the two after it wait in the order they
        // were asked for.
        showSnackBar(window.navigator()->root(), QStringLiteral("First"));
        showSnackBar(window.navigator()->root(), QStringLiteral("Second"));
        showSnackBar(window.navigator()->root(), QStringLiteral("Third"));
        settle();
        QCOMPARE(host->currentText(), QStringLiteral("First"));
        QCOMPARE(host->queuedTexts(), (QStringList{"Second", "Third"}));
        QVERIFY(findLabel(QStringLiteral("First")));
        QVERIFY(!findLabel(QStringLiteral("Second")));

        // The next bar is up as soon as the call returns, without a turn of the event loop.
        host->removeCurrent();
        QCOMPARE(host->currentText(), QStringLiteral("Second"));
        QCOMPARE(host->queuedTexts(), QStringList{"Third"});
        host->clearSnackBars();
        QVERIFY(!host->isShowing());
        QVERIFY(host->queuedTexts().isEmpty());
        // This list records the bars that came up. The third was cleared while it waited, so it is
        // missing here.
        QCOMPARE(host->shownTexts(), (QStringList{"First", "Second"}));
    }

    void eachSnackBarLeavesAfterItsDuration() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        SnackBarHost *host = window.snackBars();
        // A short time lets both bars come and go within the wait; they take it from the host
        // because they bring no duration of their own.
        host->setDefaultDuration(std::chrono::milliseconds(60));
        // Both spies are set before the first bar is asked for, so no signal is missed.
        QSignalSpy shown(host, &SnackBarHost::snackBarShown);
        QSignalSpy hidden(host, &SnackBarHost::snackBarHidden);

        showSnackBar(window.navigator()->root(), QStringLiteral("One"));
        showSnackBar(window.navigator()->root(), QStringLiteral("Two"));
        // Two hidden signals mean the queue ran down by its timers alone, with no call from the
        // test.
        QVERIFY(waitFor([&] { return hidden.count() == 2; }));
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("One"));
        QCOMPARE(shown.at(1).at(0).toString(), QStringLiteral("Two"));
        // "Two" came up only after "One" had gone.
        QCOMPARE(hidden.at(0).at(0).toString(), QStringLiteral("One"));
        QVERIFY(!host->isShowing());
    }

    void snackBarActionRunsAndRemovesTheBar() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        int ran = 0;
        SnackBar bar;
        bar.text = QStringLiteral("Tip");
        bar.duration = std::chrono::milliseconds(0); // until dismissed
        bar.actionLabel = QStringLiteral("Got it");
        bar.onAction = [&ran] { ++ran; };
        showSnackBar(window.navigator()->root(), bar);
        showSnackBar(window.navigator()->root(), QStringLiteral("Next"));
        // The bar has no time limit, so the press is what takes it down. The action runs once and
        // the waiting bar follows.
        tap(findButton(QStringLiteral("Got it")));
        QCOMPARE(ran, 1);
        QCOMPARE(window.snackBarText(), QStringLiteral("Next"));
    }

    // A bar about the window shows at once over what is on screen (a tip that stays until
    // removed, a timed bar, a bar about a page), which waits at the head of the queue,
    // ahead of what waited before, and comes back once the window's bar went.
    void aBarAboutTheWindowShowsAtOnce_data() {
        QTest::addColumn<QString>("up"); // empty: nothing
        QTest::newRow("over a tip until removed") << QStringLiteral("tip");
        QTest::newRow("over a timed bar") << QStringLiteral("timed");
        QTest::newRow("over a bar about a page") << QStringLiteral("page");
        QTest::newRow("over nothing") << QString();
    }
    void aBarAboutTheWindowShowsAtOnce() {
        QFETCH(QString, up);
        BarsOverAHome bars;
        QLabel *home = bars.home;
        SnackBarHost *host = bars.host;
        // What should wait behind the window's bar, in order. It stays empty when nothing was up.
        QStringList waiting;
        if (!up.isEmpty()) {
            // The tip brings its button and margins along, the other two kinds start from a plain
            // bar, and the text is set alike for all three.
            SnackBar bar = up == QLatin1String("tip") ? tipBar(up) : SnackBar{};
            bar.text = up;
            // An hour is far longer than the test, so the bar can leave the screen for no other
            // reason than the window's bar.
            if (up == QLatin1String("timed")) bar.duration = std::chrono::hours(1);
            showSnackBar(home, bar);
            showSnackBar(home, QStringLiteral("Later"));
            waiting = QStringList{up, QStringLiteral("Later")};
            QCOMPARE(host->currentText(), up);
        }

        host->showSnackBar(aboutTheWindow(QStringLiteral("Window")));
        QCOMPARE(host->currentText(), QStringLiteral("Window"));
        QVERIFY(isShown(findLabel(QStringLiteral("Window"), host->currentBar())));
        QCOMPARE(host->queuedTexts(), waiting);
        if (!up.isEmpty()) QVERIFY(!findLabel(up));

        host->removeCurrent(); // its time up
        // For an empty list, value(0) is an empty string and mid(1) an empty list, so the row with
        // nothing on screen needs no case of its own.
        QCOMPARE(host->currentText(), waiting.value(0));
        QCOMPARE(host->queuedTexts(), waiting.mid(1));
        // The tip comes back as a whole bar, with its button and not just its text.
        if (up == QLatin1String("tip")) QVERIFY(findButton(QStringLiteral("Got it"), host->currentBar()));
        // Coming back counts as another showing, so the bar that was interrupted is listed twice.
        // The one behind it has not been reached yet.
        QCOMPARE(host->shownTexts(),
                 up.isEmpty() ? QStringList{"Window"} : (QStringList{up, QStringLiteral("Window"), up}));
    }

    // A timed bar that a bar about the window sent back does not run out while it waits,
    // and comes back with its whole time, not what was left of it.
    void aTimedBarComesBackWithItsWholeTime() {
        using std::chrono::milliseconds;
        BarsOverAHome bars;
        QLabel *home = bars.home;
        SnackBarHost *host = bars.host;
        // All times below are derived from these 300 ms.
        const milliseconds time(300);
        SnackBar timed;
        timed.text = QStringLiteral("Timed");
        timed.duration = time;
        showSnackBar(home, timed);
        QCOMPARE(host->currentText(), QStringLiteral("Timed"));
        // The window's bar comes when two thirds of its time have run (a timer started
        // after it, which runs out before its own).
        bool came = false;
        // Fires after 300 * 2 / 3 = 200 ms, when about 100 ms of the bar's own time are left.
        QTimer::singleShot(time * 2 / 3, host, [&] {
            came = true;
            host->showSnackBar(aboutTheWindow(QStringLiteral("Window")));
        });
        QVERIFY(waitFor([&] { return came; }));
        QCOMPARE(host->currentText(), QStringLiteral("Window"));
        // Its own time has long run out by now, had it kept running.
        bool later = false;
        // Waits another 600 ms, twice the whole time. The window's bar has no limit, so it must
        // still be up and the timed one still waiting.
        QTimer::singleShot(time * 2, host, [&] { later = true; });
        QVERIFY(waitFor([&] { return later; }));
        QCOMPARE(host->currentText(), QStringLiteral("Window"));
        QCOMPARE(host->queuedTexts(), QStringList{"Timed"});

        host->removeCurrent();
        // Measures from the return of the bar. At least 300 * 9 / 10 = 270 ms must pass, which a
        // bar that resumed with its last 100 ms could not reach.
        QElapsedTimer back;
        back.start();
        QCOMPARE(host->currentText(), QStringLiteral("Timed"));
        QVERIFY(waitFor([&] { return !host->isShowing(); }));
        // (A coarse timer may run out up to 5 % early.)
        QVERIFY2(back.elapsed() >= time.count() * 9 / 10, qPrintable(QString::number(back.elapsed())));
        QCOMPARE(host->shownTexts(), (QStringList{"Timed", "Window", "Timed"}));
    }

    // A bar about the window that comes while another shows waits right behind it (and
    // behind those about the window that came before it), ahead of every other bar.
    void barsAboutTheWindowComeUpInTheirOrder() {
        BarsOverAHome bars;
        QLabel *home = bars.home;
        SnackBarHost *host = bars.host;
        showSnackBar(home, tipBar(QStringLiteral("Tip")));
        showSnackBar(home, QStringLiteral("Later"));
        // Takes the screen from the tip, which goes back to the head of the queue, ahead of Later.
        host->showSnackBar(aboutTheWindow(QStringLiteral("First")));
        // A second bar about the window does not interrupt the first; it passes the tip and Later
        // and waits right behind First.
        host->showSnackBar(aboutTheWindow(QStringLiteral("Second")));
        QCOMPARE(host->currentText(), QStringLiteral("First"));
        QCOMPARE(host->queuedTexts(), (QStringList{"Second", "Tip", "Later"}));
        host->showSnackBar(aboutTheWindow(QStringLiteral("Third")));
        QCOMPARE(host->currentText(), QStringLiteral("First"));
        QCOMPARE(host->queuedTexts(), (QStringList{"Second", "Third", "Tip", "Later"}));
        // Removing one bar at a time walks the queue to its end, which shows that the order
        // reported before is the order shown.
        for (const QString &next : QStringList{"Second", "Third", "Tip", "Later"}) {
            host->removeCurrent();
            QCOMPARE(host->currentText(), next);
        }
        host->removeCurrent();
        QVERIFY(!host->isShowing());
        // The tip stands here twice, once from before the window's bars and once from after them.
        QCOMPARE(host->shownTexts(), (QStringList{"Tip", "First", "Second", "Third", "Tip", "Later"}));
    }

    // Clearing the bars removes every bar about what the window shows, on screen or
    // waiting, and leaves those about the window, on screen and waiting.
    void clearingLeavesTheBarsAboutTheWindow_data() {
        QTest::addColumn<QStringList>("aboutWindow");
        QTest::newRow("none about the window") << QStringList{};
        QTest::newRow("one about the window on screen") << QStringList{"First"};
        QTest::newRow("one on screen, one waiting") << QStringList{"First", "Second"};
    }
    void clearingLeavesTheBarsAboutTheWindow() {
        QFETCH(QStringList, aboutWindow);
        BarsOverAHome bars;
        QLabel *home = bars.home;
        SnackBarHost *host = bars.host;
        showSnackBar(home, tipBar(QStringLiteral("Tip")));
        showSnackBar(home, QStringLiteral("Later"));
        // The first of these takes the screen and a second waits behind it. With an empty list the
        // tip stays on screen.
        for (const QString &text : aboutWindow) host->showSnackBar(aboutTheWindow(text));
        // Given to the host directly, so it belongs to no page, but it is not about the window
        // either. Clearing must take it too.
        host->showSnackBar(QStringLiteral("Not about a page"));

        host->clearSnackBars();
        // The window's bar that was on screen stays there and the rest keep waiting. With none,
        // both sides are empty.
        QCOMPARE(host->currentText(), aboutWindow.value(0));
        QCOMPARE(host->queuedTexts(), aboutWindow.mid(1));
        QCOMPARE(isShown(host->currentBar()), !aboutWindow.isEmpty());
        // One removal for each bar about the window has to empty the host, so nothing else can
        // have been left behind.
        for (qsizetype i = 0; i < aboutWindow.size(); ++i) host->removeCurrent();
        QVERIFY(!host->isShowing());
        QVERIFY(host->queuedTexts().isEmpty());
    }

    // A bar about the window saying what one on screen or waiting already says adds no
    // copy: the one on screen stays its whole time again, counted from the repeat; one
    // that waits keeps its place. Different texts all show, in their order, and a bar about
    // a page is never taken for one about the window, whatever its text. The tip that was
    // up comes back once after them.
    void aRepeatOfABarAboutTheWindowAddsNoCopy_data() {
        QTest::addColumn<QStringList>("asked"); // in order; "page:": a bar about the home page
        QTest::addColumn<QString>("current");   // then
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<bool>("wholeTime");    // the bar on screen has its whole time from the last ask
        QTest::addColumn<QStringList>("shown"); // once each went in turn
        // The repeat falls on the bar that is up: no second showing is added, but its time starts
        // again.
        QTest::newRow("a repeat while it shows") << QStringList{"Window", "Window"} << QStringLiteral("Window")
                                                 << QStringList{"Tip"} << true << QStringList{"Tip", "Window", "Tip"};
        // The repeat falls on a waiting bar. It adds no copy, and the time of First on screen runs
        // on as before.
        QTest::newRow("a repeat while it waits behind another")
            << QStringList{"First", "Window", "Window"} << QStringLiteral("First") << QStringList{"Window", "Tip"}
            << false << QStringList{"Tip", "First", "Window", "Tip"};
        QTest::newRow("two different texts")
            << QStringList{"First", "Second"} << QStringLiteral("First") << QStringList{"Second", "Tip"} << false
            << QStringList{"Tip", "First", "Second", "Tip"};
        // The last ask is what brings the window's bar up, so its time is whole. The page's bar
        // has the same text but is another bar: it waited behind the tip and still does, so the
        // text is shown twice.
        QTest::newRow("a page's bar, then the window's with its text")
            << QStringList{"page:Window", "Window"} << QStringLiteral("Window") << QStringList{"Tip", "Window"} << true
            << QStringList{"Tip", "Window", "Tip", "Window"};
        // The page's bar is queued as a bar of its own. It does not renew the window's bar, whose
        // time runs on.
        QTest::newRow("the window's, then a page's with its text")
            << QStringList{"Window", "page:Window"} << QStringLiteral("Window") << QStringList{"Tip", "Window"} << false
            << QStringList{"Tip", "Window", "Tip", "Window"};
    }
    void aRepeatOfABarAboutTheWindowAddsNoCopy() {
        using std::chrono::milliseconds;
        QFETCH(QStringList, asked);
        QFETCH(QString, current);
        QFETCH(QStringList, queued);
        QFETCH(bool, wholeTime);
        QFETCH(QStringList, shown);
        BarsOverAHome bars;
        SnackBarHost *host = bars.host;
        // Long enough for the quarters and tenths checked below to be told apart in spite of timer
        // slack.
        const milliseconds time(2000);
        showSnackBar(bars.home, tipBar(QStringLiteral("Tip")));
        for (qsizetype i = 0; i < asked.size(); ++i) {
            // A quarter of the time of the bar on screen has run when the last one comes.
            if (i == asked.size() - 1 && host->remainingTime())
                QVERIFY(waitFor([&] { return host->remainingTime().value_or(time) <= time * 3 / 4; }));
            SnackBar bar;
            // The prefix is five characters long, so mid(5) leaves the bar's text: page:Window
            // becomes Window.
            if (asked[i].startsWith(QLatin1String("page:"))) {
                bar.text = asked[i].mid(5);
                bar.duration = time;
                showSnackBar(bars.home, bar);
            } else {
                bar = aboutTheWindow(asked[i]);
                // Replaces the zero of the helper, which means no limit, so that the bar has a
                // remaining time to measure.
                bar.duration = time;
                host->showSnackBar(bar);
            }
        }
        QCOMPARE(host->currentText(), current);
        QCOMPARE(host->queuedTexts(), queued);
        // Of 2000 ms, a bar with its whole time has more than 1800 left and one that kept running
        // at most 1500, so the two cases cannot be confused. A bar without a limit would count as
        // 0.
        const milliseconds left = host->remainingTime().value_or(milliseconds(0));
        // (A coarse timer may run out up to 5 % early.)
        QVERIFY2(wholeTime ? left > time * 9 / 10 : left <= time * 3 / 4, qPrintable(QString::number(left.count())));

        // At most ten removals, more than any row queues. A bar that kept coming back then fails
        // the next check and does not loop for good.
        for (int i = 0; i < 10 && host->isShowing(); ++i) host->removeCurrent(); // each one's time up
        QVERIFY(!host->isShowing());
        QCOMPARE(host->shownTexts(), shown);
    }

    // A bar's action runs once its bar went, and the bar after it comes up only then: one
    // that the action removes (clearing the bars) never shows, one that it shows comes
    // after those that waited, and an action that closes the window ends there.
    void theNextBarComesUpOnceTheActionRan_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("shown"); // in order, as the host told
        QTest::newRow("clears the bars") << QStringLiteral("clear") << QStringList{"Tip"};
        QTest::newRow("shows a bar") << QStringLiteral("show") << QStringList{"Tip", "Next"};
        QTest::newRow("closes the window") << QStringLiteral("close") << QStringList{"Tip"};
    }
    void theNextBarComesUpOnceTheActionRan() {
        QFETCH(QString, action);
        QFETCH(QStringList, shown);
        // Held on the heap so that the action can destroy the window while the click is still
        // being handled.
        auto bars = std::make_unique<BarsOverAHome>();
        QLabel *home = bars->home;
        // Turns null when the window goes, which is how the closing case is checked at the end.
        QPointer<SnackBarHost> host = bars->host;
        QStringList told;
        // The host keeps a list of its own, but that is lost with the host. This copy can still be
        // read after the window has closed.
        connect(host, &SnackBarHost::snackBarShown, this, [&told](const QString &text) { told << text; });
        // This starting text fails the comparison below, so an action that never ran cannot pass
        // unnoticed.
        QString onScreenMeanwhile = QStringLiteral("(the action did not run)");
        SnackBar tip = tipBar(QStringLiteral("Tip"));
        tip.onAction = [&] {
            // Read from inside the action: the tip is already down and the next bar is not up yet,
            // so an empty text is expected.
            onScreenMeanwhile = host->currentText();
            // Clearing at this moment takes the waiting bar away before it was ever shown, so the
            // tip stays the only one told.
            if (action == QLatin1String("clear")) host->clearSnackBars();
            else if (action == QLatin1String("show")) showSnackBar(home, QStringLiteral("From the action"));
            else bars.reset();
        };
        showSnackBar(home, tip);
        showSnackBar(home, QStringLiteral("Next"));
        QAbstractButton *gotIt = findButton(QStringLiteral("Got it"), host->currentBar());
        QVERIFY(gotIt);
        // In the closing case the button may be destroyed during this call, so it is not used
        // again afterwards.
        gotIt->click();
        QCOMPARE(onScreenMeanwhile, QString());
        QCOMPARE(told, shown);
        if (action == QLatin1String("close")) {
            QVERIFY(!host);
            return;
        }
        QCOMPARE(host->shownTexts(), shown);
        // More than one bar came up just in the row whose action shows a bar. After clearing,
        // nothing is on screen.
        QCOMPARE(host->currentText(), shown.size() > 1 ? shown.last() : QString());
        // The bar shown by the action was asked for last, so it waits while Next, which was queued
        // before it, takes the screen.
        QCOMPARE(host->queuedTexts(), action == QLatin1String("show") ? QStringList{"From the action"} : QStringList{});
    }

    // A bar's action removes that bar alone, also once it came back after a bar about the
    // window: what waited behind it comes up, in its order.
    void anActionRemovesItsOwnBarAlone_data() {
        QTest::addColumn<bool>("afterTheWindowsBar");
        QTest::newRow("pressed at once") << false;
        QTest::newRow("pressed once back after a bar about the window") << true;
    }
    void anActionRemovesItsOwnBarAlone() {
        QFETCH(bool, afterTheWindowsBar);
        BarsOverAHome bars;
        QLabel *home = bars.home;
        SnackBarHost *host = bars.host;
        int ran = 0;
        SnackBar tip = tipBar(QStringLiteral("Tip"));
        tip.onAction = [&ran] { ++ran; };
        showSnackBar(home, tip);
        showSnackBar(home, QStringLiteral("Next"));
        showSnackBar(home, QStringLiteral("After"));
        // Sends the tip back to the queue and brings it up a second time. The press on its button
        // must then still concern the tip and not the bars that were queued behind it.
        if (afterTheWindowsBar) {
            host->showSnackBar(aboutTheWindow(QStringLiteral("Window")));
            QCOMPARE(host->currentText(), QStringLiteral("Window"));
            host->removeCurrent();
        }
        QCOMPARE(host->currentText(), QStringLiteral("Tip"));
        // The search is limited to the bar on screen, so the button of a bar shown earlier cannot
        // be found instead.
        tap(findButton(QStringLiteral("Got it"), host->currentBar()));
        QCOMPARE(ran, 1);
        QCOMPARE(host->currentText(), QStringLiteral("Next"));
        // After is still waiting, so the press removed a single bar.
        QCOMPARE(host->queuedTexts(), QStringList{"After"});
    }

    // A bar is never shown where its page cannot be seen: under a full-screen dialog it
    // waits (one on screen goes back to wait), a bar of the dialog itself shows, and the
    // waiting ones come up once the dialog closed, but not one whose page closed.
    void aBarWaitsWhileAFullScreenDialogCoversItsPage() {
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *page = new Page(QStringLiteral("Page"));
        QCoro::Task<QVariant> pushed = window.navigator()->push(page);
        SnackBarHost *host = window.snackBars();
        showSnackBar(page, QStringLiteral("On screen"));
        QCOMPARE(host->currentText(), QStringLiteral("On screen"));

        auto *inside = new QLabel(QStringLiteral("Walkthrough"));
        DialogOptions options;
        // The options are used for both dialogs of this test. Full screen is what makes the pages
        // underneath count as unseen.
        options.barrierDismissible = false;
        options.fullScreen = true;
        QCoro::Task<QVariant> dialog = window.navigator()->showDialog(inside, options);
        // The bar leaves in the same call that opens the dialog, with no turn of the event loop in
        // between.
        QVERIFY(!host->isShowing());
        showSnackBar(page, QStringLiteral("Below"));
        showSnackBar(window.navigator()->root(), QStringLiteral("Below the page"));
        // Gives the queue a chance to bring up one of the covered bars, so the check after it is
        // more than a look at the first moment.
        settle();
        QVERIFY(!host->isShowing());
        // The context decides: this widget lies in the dialog in front, so its bar passes those
        // waiting for the pages beneath.
        showSnackBar(inside, QStringLiteral("Inside"));
        QCOMPARE(host->currentText(), QStringLiteral("Inside"));
        host->removeCurrent();
        QVERIFY(!host->isShowing());
        // The bar taken off the screen waits at the head, ahead of the two asked for while the
        // dialog was open. The dialog's own bar is used up and not queued again.
        QCOMPARE(host->queuedTexts(), (QStringList{"On screen", "Below", "Below the page"}));

        // Names the route by its widget and closes just that one, whatever lies on top.
        window.navigator()->popRoute(inside);
        QCOMPARE(host->currentText(), QStringLiteral("On screen"));
        host->removeCurrent();
        QCOMPARE(host->currentText(), QStringLiteral("Below"));
        host->removeCurrent();
        // The root page lies under the pushed page, which is no dialog: its bar shows.
        QCOMPARE(host->currentText(), QStringLiteral("Below the page"));
        host->removeCurrent();

        QCoro::Task<QVariant> again = window.navigator()->showDialog(new QLabel(QStringLiteral("Again")), options);
        showSnackBar(page, QStringLiteral("Gone with its page"));
        // Takes the page out from under the open dialog. The pop after it then closes the dialog,
        // which is still the topmost route.
        window.navigator()->popRoute(page);
        window.navigator()->pop();
        settle();
        QVERIFY(!host->isShowing());
        // The bar of the closed page was dropped from the queue and not merely held back, so it
        // cannot come up later.
        QVERIFY(host->queuedTexts().isEmpty());
        // All three routes are closed by now, so none of these tasks can wait any longer.
        runTask(std::move(pushed));
        runTask(std::move(dialog));
        runTask(std::move(again));
    }

    // A bar covers no control of the page in front: it rises above the page's row of
    // buttons under its column (full width or floating), comes down again once the row
    // hides, and the column's view and scroll bar end above the bar, so that Tab shows
    // each of its buttons whole, down to the last, clear of the bar. Once the bar goes,
    // the view takes the whole column again. So too over a pan-and-zoom area that fills
    // its page (itself a Tab stop, as the family tree is) under a floating button: the
    // bar rises above the button, and the area's view and both its scroll bars end above
    // the bar, so that Tab pans each control of its content into view, clear of the bar.
    // So too over a grid
    // view that fills its page under a floating button (as the family vault's does),
    // keeping room of its own under its last row: the bar rises above the button, the
    // grid's view and scroll bar end above the bar, no cell in view lies under it, End
    // brings the last cell whole into view above it; once the bar goes, the grid's own
    // room is what it was; and over a table that fills its page, also once it laid
    // itself out again (its header hidden).
    void aBarStandsAboveAPagesControls_data() {
        // Four kinds of page crossed with the two styles of bar give eight rows, named like
        // "column, floating".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("floating");
        for (const char *kind : {"column", "pan-and-zoom area", "grid", "table"})
            for (const bool floating : {false, true})
                QTest::newRow(qPrintable(QString::fromLatin1(kind) +
                                         (floating ? QStringLiteral(", floating") : QStringLiteral(", full width"))))
                    << QString::fromLatin1(kind) << floating;
    }
    void aBarStandsAboveAPagesControls() {
        QFETCH(QString, kind);
        QFETCH(bool, floating);
        const bool panZoom = kind == QStringLiteral("pan-and-zoom area");
        const bool table = kind == QStringLiteral("table");
        // Both item views take the grid's path below; the table flag marks the few steps that
        // differ.
        const bool grid = kind == QStringLiteral("grid") || table;
        // A fixed size keeps the contents larger than the window: 20 buttons one under another, or
        // 60 rows of cells, do not fit in 640 px.
        TestWindow window(QSize(480, 640));
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto *page = new Page(QStringLiteral("Answers"));
        auto *body = new QWidget;
        auto *rows = new QWidget;
        auto *list = new QVBoxLayout(rows);
        QList<QPushButton *> buttons;
        for (int i = 1; i <= 20; ++i) buttons << new QPushButton(QStringLiteral("Answer %1").arg(i), rows);
        for (QPushButton *b : buttons) list->addWidget(b, 0, Qt::AlignLeft);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        QAbstractScrollArea *scroll = nullptr;
        QAbstractItemView *cells = nullptr;
        QPushButton *send = nullptr;
        if (panZoom || grid) {
            if (panZoom) {
                auto *area = new PanZoomArea(body);
                // At 800 px against a window of 480 the area needs its horizontal scroll bar too,
                // which the check on that bar relies on.
                rows->setFixedSize(QSize(800, rows->sizeHint().height())); // wider than the window too
                area->setContent(rows);
                scroll = area;
            } else {
                // The item views bring cells of their own. These rows have no parent yet, so they
                // are deleted here together with their buttons, and the pointers in the list must
                // not be followed in the grid cases from now on.
                delete rows;
                if (table) {
                    auto *sheet = new QTableWidget(60, 3, body);
                    for (int row = 0; row < 60; ++row)
                        for (int col = 0; col < 3; ++col)
                            sheet->setItem(row, col,
                                           new QTableWidgetItem(QStringLiteral("Cell %1.%2").arg(row).arg(col)));
                    scroll = cells = sheet;
                } else {
                    scroll = cells = new CellGrid(body);
                }
            }
            column->addWidget(scroll, 1);
            page->setBody(body);
            // The button is a child of the page and floats over the body, so the view below it
            // reaches down behind the button.
            send = new FloatingButton(QStringLiteral("Send"), QStringLiteral("send"), page);
        } else {
            scroll = new ScrollingColumn(rows, body);
            column->addWidget(scroll, 1);
            // Here the button has a row of its own in the layout, and the column ends above it
            // even without a bar.
            column->addWidget(send = new QPushButton(QStringLiteral("Send"), body));
            page->setBody(body);
        }
        // The reserve is looked up from the scroll area, and it has to be there before the page is
        // shown or a bar comes.
        const FloatingReserve *reserve = FloatingReserve::of(scroll);
        QVERIFY(reserve);
        QCoro::Task<QVariant> pushed = window.navigator()->push(page);
        settle();
        // The gap between the lower edges of the view and its viewport before any bar: the
        // horizontal scroll bar, where there is one, and margins such as the grid's 24 px. The end
        // of the test expects the same gap again.
        const int ownRoom = rectInWindow(scroll).bottom() - rectInWindow(scroll->viewport()).bottom();
        SnackBarHost *host = window.snackBars();
        SnackBar bar;
        bar.text = QStringLiteral("Saved.");
        bar.duration = std::chrono::milliseconds(0);
        if (floating) bar.floatingMargins = QMargins(16, 0, 16, 16);
        showSnackBar(page, bar);
        QVERIFY(waitFor([&] { return host->isShowing(); }));
        // The helper gives an empty text for a control in full view and otherwise says what is
        // wrong, so the result doubles as the failure message.
        QVERIFY2(notWhollyShown(send).isEmpty(), qPrintable(notWhollyShown(send)));
        const QRect shown = rectInWindow(host->currentBar());
        QVERIFY(shown.bottom() < rectInWindow(send).top());
        // The room for the bar is kept by the scroll area itself, not by moving the page's
        // widgets.
        QVERIFY(reserve->floatingReserve() > 0);
        QVERIFY(rectInWindow(scroll->viewport()).bottom() < shown.top());
        for (const QScrollBar *scrollBar : {scroll->verticalScrollBar(), scroll->horizontalScrollBar()})
            if (scrollBar->isVisible())
                QVERIFY2(rectInWindow(scrollBar).bottom() < shown.top(),
                         qPrintable(QStringLiteral("the scroll bar ends at %1, the bar starts at %2")
                                        .arg(rectInWindow(scrollBar).bottom())
                                        .arg(shown.top())));
        // The loop above passes over hidden scroll bars. This makes sure that the vertical one was
        // really checked.
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QCOMPARE(scroll->horizontalScrollBar()->isVisible(), panZoom);
        const QStringList under = controlsUnderSnackBar(page);
        QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));

        if (table) {
            // The table lays itself out again (its margins its own): the reserve stays.
            qobject_cast<QTableWidget *>(cells)->verticalHeader()->hide();
            settle();
            QVERIFY(rectInWindow(scroll->viewport()).bottom() < shown.top());
        }
        if (grid) {
            cells->setFocus(Qt::TabFocusReason);
            // With Control, End goes to the very last cell of a table; without it, the key would
            // stop at the end of the current row.
            QTest::keyClick(cells, Qt::Key_End, Qt::ControlModifier);
            settle();
            // The last row and last column: 59 and 2 in the table, 59 and 0 in the grid with its
            // single column.
            const QModelIndex last =
                cells->model()->index(cells->model()->rowCount() - 1, cells->model()->columnCount() - 1);
            QCOMPARE(cells->currentIndex(), last);
            QVERIFY2(notWhollyShown(cells, last).isEmpty(), qPrintable(notWhollyShown(cells, last)));
        } else {
            // (The area hands the keyboard on to its content's first control.)
            (panZoom ? static_cast<QWidget *>(scroll) : buttons.first())->setFocus(Qt::TabFocusReason);
            // In the area the focus arrives by way of the view, so it is waited for in both cases.
            QVERIFY(waitFor([&] { return buttons.first()->hasFocus(); }));
            // The button that holds the keyboard (in a graphics view, the view is the
            // application's focus widget and hands the keys on).
            const auto focused = [&buttons]() -> QPushButton * {
                for (QPushButton *b : buttons)
                    if (b->hasFocus()) return b;
                return nullptr;
            };
            while (focused() != buttons.last()) {
                // If Tab leads to anything but one of these buttons, the test stops here and does
                // not go round for good.
                QVERIFY(focused());
                // The key goes to the application's focus widget, which in the area is the view
                // and not the button itself.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QVERIFY2(notWhollyShown(focused()).isEmpty(), qPrintable(notWhollyShown(focused())));
            }
        }
        // Shows that the keyboard really scrolled the contents; without that, full view of the
        // last item would prove nothing.
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        QVERIFY2(controlsUnderSnackBar(page).isEmpty(),
                 qPrintable(controlsUnderSnackBar(page).join(QLatin1Char('\n'))));

        // The button gone, the bar comes down to the window's bottom (less its margin).
        send->hide();
        // The last pixel row of a window 640 px high is 639. A full-width bar ends there, and a
        // floating one ends 16 px higher, at 623.
        QVERIFY(waitFor([&] {
            return rectInWindow(host->currentBar()).bottom() == window.root()->height() - 1 - (floating ? 16 : 0);
        }));
        // The bar moved down, and the view has to be measured against its new place, still ending
        // above it.
        QVERIFY(rectInWindow(scroll->viewport()).bottom() < rectInWindow(host->currentBar()).top());
        QVERIFY(rectInWindow(scroll->verticalScrollBar()).bottom() < rectInWindow(host->currentBar()).top());
        // Taken while the bar exists, to compare with the scroll bar once the bar is gone.
        const int barTop = rectInWindow(host->currentBar()).top();
        host->removeCurrent();
        // The reserve is given back within the removal itself; the layout that follows from it is
        // allowed to settle first.
        QCOMPARE(reserve->floatingReserve(), 0);
        settle();
        // The gap is the one measured at the start, so a view gets back neither more nor less room
        // than it had.
        QCOMPARE(rectInWindow(scroll->viewport()).bottom(), rectInWindow(scroll).bottom() - ownRoom);
        QVERIFY(rectInWindow(scroll->verticalScrollBar()).bottom() > barTop);
        window.navigator()->pop();
        runTask(std::move(pushed));
    }

    // A dialog or sheet in front: a bar (its own, or the page's under it) stands beside
    // its panel, below the dialog or above the sheet, clear of its field and button. A
    // sheet of the window's height leaves no room beside it: the bar rises above the
    // sheet's button and the sheet's column ends above the bar.
    void aBarStandsClearOfADialogOrSheet_data() {
        // Three kinds of panel, each with a bar of its own and one of the page behind it, give six
        // rows.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("aboutThePage");
        for (const char *kind : {"dialog", "sheet", "tall sheet"})
            for (const bool aboutThePage : {false, true})
                QTest::newRow(qPrintable(QString::fromLatin1(kind) + (aboutThePage ? QStringLiteral(", the page's bar")
                                                                                   : QStringLiteral(", its own bar"))))
                    << QString::fromLatin1(kind) << aboutThePage;
    }
    void aBarStandsClearOfADialogOrSheet() {
        QFETCH(QString, kind);
        QFETCH(bool, aboutThePage);
        TestWindow window(QSize(480, 640));
        auto *home = new QLabel(QStringLiteral("Home"));
        window.navigator()->setRoot(home);
        SnackBarHost *host = window.snackBars();

        auto *content = new QWidget;
        auto *box = new QVBoxLayout(content);
        auto *form = new QWidget;
        auto *fields = new QVBoxLayout(form);
        QList<QLineEdit *> lines;
        // Thirty fields make the tall sheet's column scroll, while a single one leaves room beside
        // the other panels.
        for (int i = 0; i < (kind == QStringLiteral("tall sheet") ? 30 : 1); ++i)
            fields->addWidget(lines.emplace_back(new QLineEdit(form)));
        auto *done = new QPushButton(QStringLiteral("Done"), content);
        // Stays null except for the tall sheet, and later tells the two sets of checks apart.
        QScrollArea *column = nullptr;
        QCoro::Task<QVariant> open;
        if (kind == QStringLiteral("tall sheet")) {
            // As a form of its own (scrollsItself): its column scrolls above the button.
            content->setProperty("scrollsItself", true);
            column = scrollingColumn(form, content);
            box->addWidget(column, 1);
            box->addWidget(done);
            content->setMinimumHeight(600); // of the window's 640: no room above it
            SheetOptions options;
            options.fullHeight = true;
            open = window.navigator()->showBottomSheet(content, options);
        } else {
            box->addWidget(form);
            box->addWidget(done);
            // A sheet of at least 300 px in a window of 640 still leaves free space above it,
            // where the bar can stand.
            if (kind == QStringLiteral("sheet")) content->setMinimumHeight(300);
            open = kind == QStringLiteral("sheet") ? window.navigator()->showBottomSheet(content)
                                                   : window.navigator()->showDialog(content);
        }
        QVERIFY(waitFor([&] { return overlaySettled(content); })); // the sheet has slid up
        // The page's own bar shows as well, since none of these panels is opened as a full-screen
        // dialog.
        showSnackBar(aboutThePage ? static_cast<QWidget *>(home) : content, QStringLiteral("Saved."));
        QCOMPARE(host->currentText(), QStringLiteral("Saved."));
        settle();
        const QRect bar = rectInWindow(host->currentBar());
        // Moving out of the panel's way must not push the bar over the window's edge.
        QVERIFY(window.root()->rect().contains(bar));
        QVERIFY2(notWhollyShown(done).isEmpty(), qPrintable(notWhollyShown(done)));
        const QStringList under = controlsUnderSnackBar(content);
        QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));
        if (column) {
            // With no room beside the sheet, the bar lies over it, between the end of the column
            // and the button.
            QVERIFY(bar.bottom() < rectInWindow(done).top());
            QVERIFY(rectInWindow(column->viewport()).bottom() < bar.top());
            // The focus alone has to scroll the last of the thirty fields into the shortened view.
            lines.last()->setFocus(Qt::TabFocusReason);
            QVERIFY2(notWhollyShown(lines.last()).isEmpty(), qPrintable(notWhollyShown(lines.last())));
        } else {
            // Beside these panels there is room, so the bar must not touch the content at all.
            QVERIFY(!bar.intersects(rectInWindow(content)));
            if (kind == QStringLiteral("sheet")) QVERIFY(bar.bottom() < rectInWindow(content).top());
        }
        host->removeCurrent();
        window.navigator()->pop();
        runTask(std::move(open));
    }

    void snackBarWithoutHostOrContextShowsNothing() {
        // A null context and a widget in no window with a host are both accepted; the call returns
        // and shows nothing.
        showSnackBar(nullptr, QStringLiteral("Nowhere"));
        QWidget lone;
        lone.show();
        showSnackBar(&lone, QStringLiteral("Nowhere"));
        QVERIFY(!SnackBarHost::of(&lone));
    }

    // ---- theme

    void schemesFollowTheSeed_data() {
        QTest::addColumn<QColor>("seed");
        QTest::newRow("bequora brown") << QColor(0x8A5A2B);
        QTest::newRow("kestrune violet") << QColor(0x6B4EFF);
        QTest::newRow("green") << QColor(0x2E7D32);
        QTest::newRow("grey") << QColor(0x808080);
    }
    void schemesFollowTheSeed() {
        QFETCH(QColor, seed);
        const ColorScheme light = ColorScheme::fromSeed(seed, Brightness::Light);
        const ColorScheme dark = ColorScheme::fromSeed(seed, Brightness::Dark);

        QVERIFY(light.primary != dark.primary);
        // QColor's lightness runs from 0 to 255, so the light surface lies near white and the dark
        // one near black.
        QVERIFY(light.surface.lightness() > 200);
        QVERIFY(dark.surface.lightness() < 50);
        // Here the lightness runs from 0 to 100. The tones are the same for each seed: 40 for the
        // light primary, 80 for the dark one and 90 for the light container. Rounding absorbs what
        // is lost in 8-bit channels.
        QCOMPARE(qRound(toLch(light.primary).l), 40);
        QCOMPARE(qRound(toLch(dark.primary).l), 80);
        QCOMPARE(qRound(toLch(light.primaryContainer).l), 90);
        const Lch key = toLch(seed);
        // A seed with almost no chroma, such as the grey, has no meaningful hue to compare, so it
        // is left out of this check.
        if (key.c > 10) { // a chromatic seed keeps its hue
            // The remainder brings the difference between two angles into the range from -180 to
            // 180, so hues of 359 and 1 are 2 degrees apart and not 358.
            const double diff = std::abs(std::remainder(toLch(light.primary).h - key.h, 360.0));
            QVERIFY2(diff < 3, qPrintable(QString::number(diff)));
        }
        // Each text colour is checked against the colour it is laid on, in both schemes: at least
        // 4.5 to 1 for the accents and 7 to 1 for the main text on a surface.
        for (const ColorScheme *s : {&light, &dark}) {
            QVERIFY(contrastRatio(s->primary, s->onPrimary) >= 4.5);
            QVERIFY(contrastRatio(s->primaryContainer, s->onPrimaryContainer) >= 4.5);
            QVERIFY(contrastRatio(s->surface, s->onSurface) >= 7);
            QVERIFY(contrastRatio(s->surface, s->onSurfaceVariant) >= 4.5);
            QVERIFY(contrastRatio(s->error, s->onError) >= 4.5);
            QVERIFY(contrastRatio(s->inverseSurface, s->inverseOnSurface) >= 7);
        }
    }

    void tonesKeepTheirLightnessOutOfGamut() {
        // The three numbers are lightness, chroma and hue. At the two ends of the lightness scale
        // there is just black or white, so the chroma of 80 has to give way entirely.
        QCOMPARE(fromLch({0, 80, 30}), QColor(0, 0, 0));
        QCOMPARE(fromLch({100, 80, 30}), QColor(255, 255, 255));
        // A chroma no sRGB colour has at this tone: reduced, tone kept.
        const QColor c = fromLch({50, 150, 270});
        // Both sides of the trade are checked: the lightness stays within half a unit of 50 while
        // the chroma falls below the 150 asked for.
        QVERIFY(std::abs(toLch(c).l - 50) < 0.5);
        QVERIFY(toLch(c).c < 150);
        // An in-gamut colour survives the round trip.
        const QColor seed(0x8A5A2B);
        // Converting there and back rounds to whole channel values, so a difference of 1 in each
        // is allowed.
        const QColor back = fromLch(toLch(seed));
        QVERIFY(std::abs(back.red() - seed.red()) <= 1 && std::abs(back.green() - seed.green()) <= 1 &&
                std::abs(back.blue() - seed.blue()) <= 1);
    }

    void applyInstallsPaletteAndScheme() {
        // Differs in both seed and brightness from the theme applied at the start, so the values
        // checked here cannot be left over from it.
        Theme::apply(QColor(0x6B4EFF), Brightness::Dark);
        QCOMPARE(Theme::current().brightness, Brightness::Dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::current().surface);
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), Theme::current().primary);
        // The colour's name has to stand in the style sheet itself, since styled widgets take
        // their colours from there and not from the palette.
        QVERIFY(qApp->styleSheet().contains(Theme::current().primary.name()));
        QVERIFY(!qApp->styleSheet().contains(QLatin1Char('@')));
        // Puts back the theme from the start, on which the tests after this one run.
        Theme::apply(QColor(0x8A5A2B), Brightness::Light);
        QCOMPARE(Theme::current().brightness, Brightness::Light);
    }

    void environmentForcesTheBrightness_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << QByteArray("dark") << true;
        QTest::newRow("light") << QByteArray("light") << false;
    }
    void environmentForcesTheBrightness() {
        QFETCH(QByteArray, value);
        QFETCH(bool, dark);
        // Kept so that the environment can be restored. An unset variable reads as a null array
        // and one set to nothing as an empty one, so the two are restored differently.
        const QByteArray before = qgetenv("BEQUORA_THEME");
        qputenv("BEQUORA_THEME", value);
        QCOMPARE(Theme::systemBrightness() == Brightness::Dark, dark);
        if (before.isNull()) qunsetenv("BEQUORA_THEME");
        else qputenv("BEQUORA_THEME", before);
    }

    // ---- icons

    void iconsByName() {
        // The font has to be installed for the icon tests; without it every glyph below would be
        // missing for a reason unrelated to the names.
        QVERIFY2(!iconFontFamily().isEmpty(), "the Material Icons font is installed on this machine");
        QCOMPARE(iconCodepoint(QStringLiteral("person")), std::optional<char32_t>(0xe7fd));
        for (const QString name : {"person", "lock_clock", "history_edu", "family_restroom", "auto_awesome"}) {
            const QIcon i = icon(name, QColor(Qt::red), 24);
            QVERIFY2(!i.isNull(), qPrintable(name));
            // Looks for the requested red in the drawn picture, since an icon that is not null
            // could still paint nothing.
            QVERIFY2(hasPixelOf(i.pixmap(32, 32), QColor(Qt::red)), qPrintable(name));
        }
    }

    // Every name of the font package's table (compiled in or read) gives the code point
    // the package's file gives it, first, last and between; near misses give none.
    void iconTableMatchesTheFontPackage() {
        QFile scss(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
        // The table belongs to a system package, so a machine without it skips this test and does
        // not fail it.
        if (!scss.open(QIODevice::ReadOnly | QIODevice::Text)) QSKIP("the icon font package's table is not installed");
        // Takes the quoted name and the hexadecimal number after the colon: a line with "person":
        // e7fd gives the name person and the code point 0xe7fd.
        static const QRegularExpression entry(QStringLiteral("^\\s*\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-fA-F]+)"));
        int names = 0;
        while (!scss.atEnd()) {
            const auto m = entry.match(QString::fromUtf8(scss.readLine()));
            // Comments, braces and the other lines of the file do not match and are passed over.
            if (!m.hasMatch()) continue;
            ++names;
            QCOMPARE(iconCodepoint(m.captured(1)), std::optional<char32_t>(m.captured(2).toUInt(nullptr, 16)));
        }
        // Guards against a file whose form the pattern does not fit: the loop would then compare
        // nothing and the test would pass without a check.
        QVERIFY(names > 2000);
        // A cut-off name, one with a character too many, a capital letter and the empty name must
        // all miss, so a search that stops at a shared beginning would be caught.
        for (const QString name : {"", "a", "perso", "person_", "Person", "zzzz", "10k_"})
            QVERIFY2(!iconCodepoint(name), qPrintable(name));
    }

    void unknownIconNameGivesEmptyIcon() {
        QVERIFY(!hasIcon(QStringLiteral("no_such_icon_name")));
        QVERIFY(icon(QStringLiteral("no_such_icon_name")).isNull());
        QVERIFY(icon(QString()).isNull());
        // A label may be given an unknown name. It then simply has no picture, and takes one as
        // soon as a known name is set.
        IconLabel label(QStringLiteral("no_such_icon_name"), 24);
        label.show();
        QVERIFY(label.pixmap().isNull());
        label.setIconName(QStringLiteral("key"));
        QVERIFY(!label.pixmap().isNull());
    }

    // ---- widgets

    void busyButtonShowsSpinnerAndKeepsText() {
        TestWindow window;
        auto *page = new QWidget;
        auto *button = new BusyButton(QStringLiteral("Get Started"), ButtonKind::Filled, page);
        (new QVBoxLayout(page))->addWidget(button);
        window.navigator()->setRoot(page);
        settle();
        QCOMPARE(button->height(), 52);
        // The button fills the width of its page, with 40 px allowed for the layout's margins.
        QVERIFY(button->width() >= page->width() - 40); // full width
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, button, [&clicks] { ++clicks; });

        button->setBusy(true);
        // A busy button is disabled, so a second press cannot start the same work again.
        QVERIFY(!button->isEnabled());
        QVERIFY(button->spinner()->isVisible());
        // The caption stays readable through text() while the spinner shows, so code that looks
        // the button up by its text still finds it.
        QCOMPARE(button->text(), QStringLiteral("Get Started"));
        tap(button);
        // The tap while busy is lost and not saved up: after the button is free again, one tap
        // counts as one click.
        QCOMPARE(clicks, 0);
        button->setBusy(false);
        QVERIFY(button->isEnabled());
        QVERIFY(!button->spinner()->isVisible());
        tap(button);
        QCOMPARE(clicks, 1);
    }

    void segmentedButtonReportsUserChoicesOnly() {
        TestWindow window;
        auto *segments = new SegmentedButton;
        segments->addSegment(QStringLiteral("On my own"), QStringLiteral("person"));
        segments->addSegment(QStringLiteral("With a helper"), QStringLiteral("group"));
        window.navigator()->setRoot(segments);
        // Counts the signals for a choice by hand and for one set by code, which must differ.
        QSignalSpy changed(segments, &SegmentedButton::selectedChanged);
        QCOMPARE(segments->selected(), 0);

        tap(findButton(QStringLiteral("With a helper")));
        QCOMPARE(segments->selected(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
        // Set by code, the selection moves but the signal stays silent, so a handler that sets the
        // selection itself is not called again.
        segments->setSelected(0);
        QCOMPARE(segments->selected(), 0);
        QCOMPARE(changed.count(), 1);
        QVERIFY(segments->segment(0)->isChecked());
        QVERIFY(!segments->segment(1)->isChecked());
    }

    void textFieldKeyboardActions() {
        TestWindow window;
        auto *form = new QWidget;
        auto *col = new QVBoxLayout(form);
        auto *email = new TextField(QStringLiteral("Email"), QStringLiteral("email"));
        auto *password = new TextField(QStringLiteral("Password"), QStringLiteral("lock"));
        // Enter in a field with Next hands the keyboard on; in one with Done it submits.
        email->setKeyboardAction(TextField::KeyboardAction::Next);
        password->setKeyboardAction(TextField::KeyboardAction::Done);
        password->setInputKind(TextField::InputKind::Password);
        password->setHelperText(QStringLiteral("At least 8 characters"));
        col->addWidget(email);
        col->addWidget(password);
        window.navigator()->setRoot(form);
        QSignalSpy submitted(password, &TextField::submitted);

        // The field can be found by the label it was given, which stands for the line edit inside
        // the wrapping widget.
        QCOMPARE(findField(QStringLiteral("Email")), email->lineEdit());
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("a@b.c"));
        pressEnter(email->lineEdit());
        QVERIFY(password->lineEdit()->hasFocus());
        // Arriving in the password field does not submit it; that takes an Enter of its own.
        QCOMPARE(submitted.count(), 0);
        typeInto(password->lineEdit(), QStringLiteral("secret"));
        pressEnter(password->lineEdit());
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Password);
        QVERIFY(findLabel(QStringLiteral("At least 8 characters")));
        password->setHelperText(QString());
        // An empty helper text takes the label away and leaves no blank line to be found.
        QVERIFY(!findLabel(QStringLiteral("At least 8 characters")));
        password->setErrorText(QStringLiteral("Too short"));
        QVERIFY(findLabel(QStringLiteral("Too short")));
    }

    void refreshRunsOnceAndShowsUntilDone() {
        TestWindow window;
        auto *list = new QWidget;
        list->setMinimumHeight(3000);
        auto *area = new RefreshArea(list);
        window.navigator()->setRoot(area);
        int runs = 0;
        // The refresh waits on this until the test completes it, so the time during which it runs
        // is in the test's hands.
        auto gate = std::make_shared<detail::Completion>();
        area->setOnRefresh([&runs, gate]() -> QCoro::Task<void> {
            // Counted before the coroutine first suspends, so the count is 1 as soon as the key
            // has started the run.
            ++runs;
            co_await gate->wait();
        });

        list->setFocus();
        pressKey(list, Qt::Key_F5);
        QCOMPARE(runs, 1);
        QVERIFY(area->isRefreshing());
        area->refreshAction()->trigger(); // ignored while one runs
        QCOMPARE(runs, 1);
        gate->complete({});
        // The coroutine resumes and ends after the gate opens, possibly by way of the event loop,
        // so the end is waited for.
        QVERIFY(waitFor([&] { return !area->isRefreshing(); }));
    }

    void overscrollAtTheTopRefreshes() {
        TestWindow window;
        auto *list = new QWidget;
        // Much taller than the window, so there is something to scroll and the bar can be set to
        // 500 below.
        list->setMinimumHeight(3000);
        auto *area = new RefreshArea(list);
        window.navigator()->setRoot(area);
        settle();
        int runs = 0;
        area->setOnRefresh([&runs]() -> QCoro::Task<void> {
            ++runs;
            co_return;
        });
        QWidget *viewport = area->scrollArea()->viewport();
        // Sends a wheel turn straight to the viewport. One notch of a usual mouse is 120, and a
        // positive value turns upwards.
        auto wheel = [viewport](int dy) {
            const QPointF pos(10, 10);
            QWheelEvent e(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
        };
        // Scrolled down: scrolling up only scrolls.
        area->scrollArea()->verticalScrollBar()->setValue(500);
        wheel(120);
        wheel(120);
        QCOMPARE(runs, 0);
        // At the top, two notches further up start a refresh.
        area->scrollArea()->verticalScrollBar()->setValue(0);
        wheel(120);
        // Still none: the two notches turned further down were not saved up, or this one would
        // already have been enough.
        QCOMPARE(runs, 0);
        wheel(120);
        // The refresh may start by way of the event loop, so the count is waited for and not read
        // at once.
        QVERIFY(waitFor([&] { return runs == 1; }));
    }

    void spinnerTurnsOnlyWhileShown() {
        // The turning follows the widget's visibility, with no start or stop call, so a hidden
        // spinner costs no repaints.
        Spinner spinner;
        QVERIFY(!spinner.isSpinning());
        spinner.show();
        QVERIFY(spinner.isSpinning());
        spinner.hide();
        QVERIFY(!spinner.isSpinning());
    }
};

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
