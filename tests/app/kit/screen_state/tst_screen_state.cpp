// ScreenState: load() and act() on a client, run() (no busy flag, failures shown), act()
// over a step of the screen's own, `settle` after every outcome, and watch() over a
// provider whose value is an AsyncValue. Every step that ends after its screen closed
// touches nothing.

#include "core/failures.h"
#include "kit/screen_state.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QCoroTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <optional>

using namespace testsupport::ui;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// A client whose one call answers (or fails) after a delay, and counts its calls.
struct SlowClient {
    // Doubles as the answer: the first call gives 1, the second 2, so a test can tell from a
    // stored value which call it came from.
    int calls = 0;
    QCoro::Task<int> next(std::chrono::milliseconds delay, bool fail) {
        // The number is taken before the wait, so calls that are pending or that fail count too,
        // and an overlapping call cannot change the one returned here.
        const int call = ++calls;
        co_await QCoro::sleepFor(delay);
        if (fail) throw AppFailure(QStringLiteral("The service is resting."));
        co_return call;
    }
};

// A step that is not a client's (a picker, the recorder): its value after a delay.
QCoro::Task<QString> picked(std::chrono::milliseconds delay, bool fail) {
    // Success and failure both come after the wait, which leaves a test time to act while the step
    // runs.
    co_await QCoro::sleepFor(delay);
    if (fail) throw AppFailure(QStringLiteral("The picker is gone."));
    co_return QStringLiteral("photo.jpg");
}

// A screen that holds a ScreenState and counts its rebuilds.
class StateScreen : public QWidget {
public:
    // The callback takes the place of a real screen's rebuild, so rebuilds shows that a change of
    // state reached the screen.
    ScreenState state{this, [this] { ++rebuilds; }};
    int rebuilds = 0;
    // Stays empty until a load stores something, which separates "not stored" from any number.
    std::optional<int> value;
};

// A holder of one value that comes later, set by the test.
class Loader : public platform::Notifier<platform::AsyncValue<int>> {
public:
    // Lets a test push values in from outside; the screen's watch then sees them as a change of
    // the provider's value.
    void set(platform::AsyncValue<int> next) { setState(std::move(next)); }
};

// Outcomes of the settle table.
enum class Outcome { done, failed, queued, closed };

} // namespace

// Both types are columns of a test table, and Qt Test keeps those in a QVariant, which needs them
// declared as metatypes. The macro has to stand in the global namespace, hence outside the
// anonymous one.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(std::optional<bool>)

class ScreenStateTest : public QObject {
    Q_OBJECT

private slots:
    // ---- load and act on a client

    void loadStoresTheValueOrKeepsTheFailure() {
        // Declared before the screen and so destroyed after it: the scope is there for as long as
        // the screen can use the provider.
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        StateScreen screen;
        QVERIFY(screen.state.isLoading()); // the spinner until the first load ends

        // Captured by reference, so one load lambda serves successes and failures. It is read when
        // the client is called, so it must be set before load().
        bool fail = true;
        const auto load = [&] {
            return screen.state.load(
                clientProvider, [&fail](SlowClient &c) { return c.next(std::chrono::milliseconds(10), fail); },
                [&screen](int v) { screen.value = v; });
        };
        QVERIFY(!runTask(load()));
        QVERIFY(!screen.state.isLoading());
        QCOMPARE(failureText(screen.state.failure()), QStringLiteral("The service is resting."));
        QVERIFY(!screen.value);

        // A load after a failure shows the spinner again while it runs.
        fail = false;
        // The load runs up to its first wait inside this call, so the state it sets can be checked
        // before the task is awaited.
        QCoro::Task<bool> retry = load();
        QVERIFY(screen.state.isLoading());
        QVERIFY(!screen.state.failure());
        QVERIFY(runTask(std::move(retry)));
        // 2 and not 1: the failed call took number 1 and the retry answered with its own.
        QCOMPARE(screen.value, std::optional<int>(2));
        QVERIFY(screen.state.hasLoaded());

        // A reload with content on screen keeps it there (no spinner).
        QCoro::Task<bool> reload = load();
        QVERIFY(!screen.state.isLoading());
        QVERIFY(runTask(std::move(reload)));
        // Gives rebuilds that were put off to the event loop a chance to run before they are
        // counted.
        settle();
        QVERIFY(screen.rebuilds > 0);

        // So does the load after a failed reload ("Try again"): the value is still held.
        fail = true;
        // The failure does not undo the earlier success: content stored once still counts, which
        // is why the next load runs without a spinner.
        QVERIFY(!runTask(load()));
        fail = false;
        QCoro::Task<bool> again = load();
        QVERIFY(!screen.state.isLoading());
        QVERIFY(runTask(std::move(again)));
    }

    // A reload that fails while content is on screen (F5, an action's reload) keeps the
    // content and says why in a snack bar; with a failure on screen instead, the next
    // failure stays there, with "Try again".
    void aFailedReloadKeepsTheContentAndSaysWhy() {
        // A window with a navigator is needed here, since the failure is expected in its snack
        // bar.
        TestWindow window;
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();
        bool fail = false;
        const auto load = [&] {
            return screen->state.load(
                clientProvider, [&fail](SlowClient &c) { return c.next(std::chrono::milliseconds(10), fail); },
                [screen](int v) { screen->value = v; });
        };
        QVERIFY(runTask(load()));
        QCOMPARE(screen->value, std::optional<int>(1));

        fail = true;
        QVERIFY(!runTask(load()));
        QVERIFY(!screen->state.failure()); // the content stays
        QVERIFY(!screen->state.isLoading());
        // The failed call was number 2; its store callback did not run, so the value is still that
        // of call 1.
        QCOMPARE(screen->value, std::optional<int>(1));
        QVERIFY(waitFor([&] { return window.snackBarText() == QStringLiteral("The service is resting."); }));

        // With no content to keep, the failure is the body's.
        auto *fresh = new StateScreen;
        window.navigator()->setRoot(fresh);
        settle();
        // The client is the one used above, but what counts as content belongs to each
        // ScreenState. This screen has stored nothing yet, so its failure is kept in the state for
        // the body to show.
        QVERIFY(!runTask(fresh->state.load(
            clientProvider, [](SlowClient &c) { return c.next(std::chrono::milliseconds(10), true); },
            [fresh](int v) { fresh->value = v; })));
        QCOMPARE(failureText(fresh->state.failure()), QStringLiteral("The service is resting."));
    }

    // A screen whose held values start empty shows them once its first load ended, also
    // after a failure: "Try again" then shows its (empty) content, not the spinner. The
    // LoadingBody shows the same at once when "Try again" is tapped.
    void tryAgainShowsTheContentOnceThereIsContent_data() {
        // The column decides what hasContent() says after a failed first load, and with it whether
        // a retry shows the content or the spinner.
        QTest::addColumn<bool>("heldFromStart");
        QTest::newRow("held values start empty") << true;
        QTest::newRow("nothing to show before a value") << false;
    }
    void tryAgainShowsTheContentOnceThereIsContent() {
        QFETCH(bool, heldFromStart);
        TestWindow window;
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        auto *screen = new StateScreen;
        // Has to be set before the first load ends, since it is that end, even a failed one, that
        // makes the held values count as content.
        if (heldFromStart) screen->state.showsHeldFromStart();
        LoadingBody *body = nullptr;
        bool fail = true;
        const auto load = [&] {
            return screen->state.load(
                clientProvider, [&fail](SlowClient &c) { return c.next(std::chrono::milliseconds(50), fail); },
                [screen](int v) { screen->value = v; });
        };
        // The returned task is dropped on purpose: a QCoro task runs on without its Task object.
        // The test therefore has to watch screen->value to know when the retry ended.
        body = new LoadingBody(new QLabel(QStringLiteral("held")), [&] { load(); });
        auto *box = new QVBoxLayout(screen);
        box->addWidget(body);
        window.navigator()->setRoot(screen);
        QVERIFY(!runTask(load()));
        // The body does not follow the state by itself in this test; showIn() carries the state
        // over to it.
        screen->state.showIn(body);
        QCOMPARE(body->view(), LoadingBody::View::Failure);
        QCOMPARE(screen->state.hasContent(), heldFromStart);

        fail = false;
        tap(body->retryButton());
        const LoadingBody::View during = heldFromStart ? LoadingBody::View::Content : LoadingBody::View::Spinner;
        // Checked before showIn(), so this is the view the body chose by itself when tapped. The
        // same check after showIn() shows that the state agrees, so the view does not flicker
        // between the two.
        QCOMPARE(body->view(), during);
        QCOMPARE(screen->state.isLoading(), !heldFromStart);
        screen->state.showIn(body);
        QCOMPARE(body->view(), during);
        // Also keeps the test's locals alive until the retry, which refers to them, has ended.
        QVERIFY(waitFor([&] { return screen->value.has_value(); }));
    }

    void aLoadThatEndsAfterTheScreenClosedTouchesNothing() {
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        auto *screen = new StateScreen;
        bool stored = false;
        // Runs up to the client's 50 ms wait and returns, so the delete below falls in the middle
        // of the load.
        QCoro::Task<bool> load = screen->state.load(
            clientProvider, [](SlowClient &c) { return c.next(std::chrono::milliseconds(50), false); },
            [&stored](int) { stored = true; });
        delete screen;
        // The result is false although the client answered: a load whose screen is gone does not
        // count as done.
        QVERIFY(!runTask(std::move(load)));
        QVERIFY(!stored);
    }

    // An action asked for while another runs is not dropped: it waits its turn (busy
    // stays on in between) and runs once the first ended, in the order asked.
    void actIsBusyAndASecondActionWaitsItsTurn() {
        TestWindow window;
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();
        QList<int> thens;
        // The inner lambda copies fail, because a waiting action calls it after this function has
        // returned and its parameter is gone; a reference would dangle.
        const auto act = [&](bool fail) {
            return screen->state.act(
                clientProvider, [fail](SlowClient &c) { return c.next(std::chrono::milliseconds(30), fail); },
                [&thens](int call) { thens << call; });
        };
        QCoro::Task<bool> first = act(false);
        // The flag goes up within the act() call itself, so a button can be disabled before
        // control returns to the event loop.
        QVERIFY(screen->state.isBusy());
        QCoro::Task<bool> second = act(false);
        QCoro::Task<bool> third = act(true);
        QCOMPARE(readClient(clientProvider)->calls, 1); // the others wait
        QVERIFY(runTask(std::move(first)));
        QVERIFY(screen->state.isBusy()); // handed on, not idle in between
        QVERIFY(runTask(std::move(second)));
        QVERIFY(!runTask(std::move(third))); // ran, and failed
        // The numbers are handed out as the client is called, so 1 then 2 proves the order. The
        // third action made call 3, which failed and so has no entry here, though it is counted
        // below.
        QCOMPARE(thens, (QList<int>{1, 2}));
        QCOMPARE(readClient(clientProvider)->calls, 3);
        QVERIFY(!screen->state.isBusy());
        QVERIFY(waitFor([&] { return window.snackBarText() == QStringLiteral("The service is resting."); }));
    }

    // A waiting action whose screen was closed or deleted meanwhile is dropped: nothing
    // is sent, and the screen is not left busy.
    void aWaitingActionOfAClosedScreenIsDropped_data() {
        // A popped screen and a deleted one are told apart because the waiting action must be
        // dropped in both cases, whether or not the widget still exists.
        QTest::addColumn<bool>("deleted");
        QTest::newRow("closed") << false;
        QTest::newRow("deleted") << true;
    }
    void aWaitingActionOfAClosedScreenIsDropped() {
        QFETCH(bool, deleted);
        TestWindow window;
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        // A screen underneath, so that pop() has something to go back to.
        window.navigator()->setRoot(new QLabel(QStringLiteral("root")));
        // Becomes null when the widget is destroyed, which lets the end of the test ask whether
        // there is still a screen to check.
        QPointer<StateScreen> screen = new StateScreen;
        platform::ui::Navigator *navigator = window.navigator();
        navigator->push(screen.data());
        settle();
        const auto act = [&] {
            return screen->state.act(
                clientProvider, [](SlowClient &c) { return c.next(std::chrono::milliseconds(50), false); }, [](int) {});
        };
        QCoro::Task<bool> first = act();
        QCoro::Task<bool> waiting = act();
        if (deleted) delete screen.data();
        else navigator->pop();
        // The result is not checked: this action had already reached the client before the screen
        // closed. It is run to its end because that is when the waiting one would get its turn.
        runTask(std::move(first));
        QVERIFY(!runTask(std::move(waiting)));
        // The one call is the first action's; a waiting action that was sent after the close would
        // make it 2.
        QCOMPARE(readClient(clientProvider)->calls, 1);
        if (screen) QVERIFY(!screen->state.isBusy());
    }

    // ---- run

    void runShowsItsFailureAndIsNeverBusy_data() {
        // The run is done when neither the step nor the callback after it fails, and the text
        // shown is that of whichever threw.
        QTest::addColumn<bool>("stepFails");
        QTest::addColumn<bool>("thenFails");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("shown");
        QTest::newRow("done") << false << false << true << QString();
        QTest::newRow("the step failed") << true << false << false << QStringLiteral("The picker is gone.");
        QTest::newRow("then failed") << false << true << false << QStringLiteral("Not a photo.");
    }
    void runShowsItsFailureAndIsNeverBusy() {
        QFETCH(bool, stepFails);
        QFETCH(bool, thenFails);
        QFETCH(bool, done);
        QFETCH(QString, shown);
        TestWindow window;
        platform::ProviderScope scope;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(
            QStringLiteral("slowClient"), [](platform::Ref &) { return std::make_shared<SlowClient>(); });
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();

        std::optional<QString> held;
        // picked() is called to make the argument, so the step is already running when run() gets
        // it. This differs from act(), which takes a function and can put the step off.
        QCoro::Task<bool> run = screen->state.run(picked(30ms, stepFails), [&](const QString &name) {
            // An exception from the callback is treated like one from the step: the run ends with
            // false and the text is shown.
            if (thenFails) throw AppFailure(QStringLiteral("Not a photo."));
            held = name;
        });
        QVERIFY(!screen->state.isBusy());
        // An action is not held back by a running step.
        QVERIFY(runTask(screen->state.act(
            clientProvider, [](SlowClient &c) { return c.next(1ms, false); }, [](int) {})));
        QCOMPARE(runTask(std::move(run)), done);
        // held is set on the callback's last line, so it has a value exactly when both step and
        // callback went through.
        QCOMPARE(held.has_value(), done);
        if (!shown.isEmpty()) QVERIFY(waitFor([&] { return window.snackBarText() == shown; }));
        else QCOMPARE(window.snackBarText(), QString());
    }

    void runOnAClientReadsItWhenTheStepStarts() {
        TestWindow window;
        platform::ProviderScope scope;
        // Counts how often the provider makes its client, to show when the client is first read.
        int built = 0;
        const platform::Provider<std::shared_ptr<SlowClient>> clientProvider(QStringLiteral("slowClient"),
                                                                             [&built](platform::Ref &) {
                                                                                 ++built;
                                                                                 return std::make_shared<SlowClient>();
                                                                             });
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();
        // Declaring the provider and showing the screen builds nothing; the client is made on
        // first use.
        QCOMPARE(built, 0);
        int value = 0;
        QCoro::Task<bool> run = screen->state.run(
            clientProvider, [](SlowClient &c) { return c.next(10ms, false); }, [&value](int v) { value = v; });
        // Already 1 before the task is awaited: run() reads the client within the call, not after
        // some later wait.
        QCOMPARE(built, 1);
        QVERIFY(runTask(std::move(run)));
        QCOMPARE(value, 1);
    }

    void aStepThatEndsAfterTheScreenClosedTouchesNothing_data() {
        // Both rows expect the same: a late value is not stored and a late failure is not shown.
        QTest::addColumn<bool>("stepFails");
        QTest::newRow("done") << false;
        QTest::newRow("failed") << true;
    }
    void aStepThatEndsAfterTheScreenClosedTouchesNothing() {
        QFETCH(bool, stepFails);
        TestWindow window;
        QPointer<StateScreen> screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();
        bool thenRan = false;
        bool settled = false;
        // The last callback is the settle step. For run() it takes no argument, while the one
        // given to act() is told whether the action was done.
        QCoro::Task<bool> run = screen->state.run(
            picked(40ms, stepFails), [&thenRan](const QString &) { thenRan = true; }, [&settled] { settled = true; });
        // The step is in its 40 ms wait at this point, so its outcome arrives with no screen left.
        delete screen;
        QVERIFY(!runTask(std::move(run)));
        QVERIFY(!thenRan);
        QVERIFY(!settled);
        settle();
        QCOMPARE(window.snackBarText(), QString());
    }

    // ---- act over a step of the screen's own

    void actOverAStepMakesItOnlyWhenTheActionStarts() {
        TestWindow window;
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();
        int made = 0;
        // A function that makes the step, not a running step: act() can then hold the second one
        // back until its turn. made counts how often it was called.
        const auto step = [&made] {
            ++made;
            return picked(30ms, false);
        };
        QCoro::Task<bool> first = screen->state.act(step, [](const QString &) {});
        QVERIFY(screen->state.isBusy());
        QCoro::Task<bool> second = screen->state.act(step, [](const QString &) {});
        // Two actions were asked for but one step made; a step created along with its request
        // would give 2 here.
        QCOMPARE(made, 1); // the second waits its turn
        QVERIFY(runTask(std::move(first)));
        QVERIFY(runTask(std::move(second)));
        QCOMPARE(made, 2);
        QVERIFY(!screen->state.isBusy());
    }

    // ---- settle

    void settleFollowsEveryOutcomeButAClose_data() {
        // An empty settled means that the callback must not run at all; true or false is the
        // argument it must get.
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<std::optional<bool>>("settled");
        QTest::newRow("done") << Outcome::done << std::optional<bool>(true);
        QTest::newRow("failed") << Outcome::failed << std::optional<bool>(false);
        QTest::newRow("after the running one") << Outcome::queued << std::optional<bool>(true);
        QTest::newRow("the screen closed") << Outcome::closed << std::optional<bool>();
    }
    void settleFollowsEveryOutcomeButAClose() {
        QFETCH(Outcome, outcome);
        QFETCH(std::optional<bool>, settled);
        TestWindow window;
        QPointer<StateScreen> screen = new StateScreen;
        window.navigator()->setRoot(screen);
        settle();
        // Filled in one row out of four; the optional keeps the earlier action's task so that its
        // result can be checked at the end.
        std::optional<QCoro::Task<bool>> running;
        if (outcome == Outcome::queued)
            running.emplace(screen->state.act([] { return picked(30ms, false); }, [](const QString &) {}));
        std::optional<bool> got;
        bool busyWhenSettled = false;
        // In the queued row an action of 30 ms is already running, so this one waits before its
        // own 20 ms begin. In the other rows it starts at once.
        QCoro::Task<bool> action =
            screen->state.act([outcome] { return picked(20ms, outcome == Outcome::failed); }, [](const QString &) {},
                              [&](bool done) {
                                  got = done;
                                  // Read inside the callback, because the flag as it stands at
                                  // that moment is what matters: a screen that rebuilds itself on
                                  // settling must not find its button still disabled.
                                  busyWhenSettled = screen->state.isBusy();
                              });
        // Comes while the step is waiting. The callback above reads screen, which is null from
        // here on, so a settle after the close would not go unnoticed.
        if (outcome == Outcome::closed) delete screen;
        runTask(std::move(action));
        QCOMPARE(got, settled);
        // An action's own busy flag is down when it settles, also one that waited its
        // turn.
        QVERIFY(!busyWhenSettled);
        // The earlier action ended before the queued one could start, so this fetches its result
        // rather than waiting for it.
        if (running) QVERIFY(runTask(std::move(*running)));
    }

    // ---- watch

    void watchFollowsTheProvidersValue() {
        TestWindow window;
        platform::ProviderScope scope;
        const platform::NotifierProvider<Loader> loaderProvider(
            QStringLiteral("loader"), [](platform::Ref &) { return std::make_shared<Loader>(); });
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        QList<int> stored;
        screen->state.watch(loaderProvider, [&stored](int value) { stored << value; });
        // Nothing has been set on the loader yet, so the watch begins in the loading state and the
        // store callback has not run.
        QVERIFY(screen->state.isLoading());
        QVERIFY(!screen->state.hasLoaded());

        // Gives the same Loader that the screen watches, so a set() on it reaches the screen.
        const auto loader = scope.read(loaderProvider);
        loader->set(platform::AsyncValue<int>::of(7));
        // Checked without waiting: the value is stored within set(). The rebuild may come later,
        // which is why that check below waits.
        QCOMPARE(stored, QList<int>{7});
        QVERIFY(!screen->state.isLoading());
        QVERIFY(screen->state.hasLoaded());
        QVERIFY(!screen->state.failure());
        QVERIFY(waitFor([&] { return screen->rebuilds > 0; }));

        // Thrown and caught just to get an exception pointer: std::current_exception() is null
        // outside a handler.
        try {
            throw AppFailure(QStringLiteral("The list could not be read."));
        } catch (...) {
            loader->set(platform::AsyncValue<int>::failedWith(std::current_exception()));
        }
        QCOMPARE(failureText(screen->state.failure()), QStringLiteral("The list could not be read."));
        QVERIFY(!screen->state.isLoading());

        loader->set(platform::AsyncValue<int>::loading());
        // Here the spinner returns although 7 was stored before. A load() over held content
        // behaves differently and leaves the content on screen.
        QVERIFY(screen->state.isLoading());
        QVERIFY(!screen->state.failure());
        // Neither the failure nor the loading value called the store callback, so the 7 is its
        // single entry.
        QCOMPARE(stored, QList<int>{7});
    }

    void watchFollowsTheNewValueOnceTheOldOneIsDropped() {
        TestWindow window;
        platform::ProviderScope scope;
        int built = 0;
        const platform::NotifierProvider<Loader> loaderProvider(QStringLiteral("loader"), [&built](platform::Ref &) {
            ++built;
            return std::make_shared<Loader>();
        });
        auto *screen = new StateScreen;
        window.navigator()->setRoot(screen);
        QList<int> stored;
        screen->state.watch(loaderProvider, [&stored](int value) { stored << value; });
        scope.read(loaderProvider)->set(platform::AsyncValue<int>::of(1));
        // The watch and this read share one holder; a second build would mean that the value was
        // set on a Loader the screen does not follow.
        QCOMPARE(built, 1);

        // The signed-in state changed, say: the old holder is dropped.
        scope.invalidate(loaderProvider);
        // The test has not read the provider since the invalidation, so it is the watch that asked
        // for the new holder.
        QCOMPARE(built, 2);
        QVERIFY(screen->state.isLoading());
        // Read anew, since a Loader kept from before the invalidation would no longer be the one
        // watched.
        scope.read(loaderProvider)->set(platform::AsyncValue<int>::of(2));
        QCOMPARE(stored, (QList<int>{1, 2}));
    }

    void aWatchEndsWithItsScreen() {
        TestWindow window;
        platform::ProviderScope scope;
        const platform::NotifierProvider<Loader> loaderProvider(
            QStringLiteral("loader"), [](platform::Ref &) { return std::make_shared<Loader>(); });
        QPointer<StateScreen> screen = new StateScreen;
        window.navigator()->setRoot(screen);
        int stores = 0;
        // The callback touches a local of the test and not the screen, so a watch that outlived
        // its screen would show as a count of 1.
        screen->state.watch(loaderProvider, [&stores](int) { ++stores; });
        delete screen;
        // The provider can still be read and set after the screen is gone; what ended is the
        // screen's part in it.
        scope.read(loaderProvider)->set(platform::AsyncValue<int>::of(3));
        QCOMPARE(stores, 0);
    }
};

QTEST_MAIN(ScreenStateTest)
#include "tst_screen_state.moc"
