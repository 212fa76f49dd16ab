#pragma once
// The one way a screen loads and acts. A screen holds a ScreenState beside its data and
// runs every awaited step through it:
//  - load(): the screen's load. Reads the client from its provider when the call
//    starts and keeps it until the call ends (or awaits a task of the screen's own, for
//    a value read without a client), stores the value, clears the loading
//    flag, keeps the failure (shown by the LoadingBody with "Try again") and schedules
//    the rebuild. A reload that fails while content is on screen (F5, an action's
//    reload) keeps that content and reports the failure in a snack bar instead: what
//    the person was looking at, or typing in, never gives way to a failure page;
//  - watch(): the screen's load when a provider holds the value (an AsyncValue:
//    loading, the value or its failure), followed for as long as the screen lives;
//  - act(): one action of the screen (a save, a check-in, a removal). Busy while it
//    runs; an action asked for meanwhile waits its turn (none is dropped: a menu entry
//    or a dialog's button chosen while a reply is out runs once that action ended),
//    reports its failure in a snack bar (showFailure); what follows a success runs in
//    `then`, which confirms it (showNotice) and may return a task (a reload) that runs
//    while still busy. Its step is a call on a client, or any task the screen makes
//    (the recorder, a picker, several calls in a row);
//  - run(): a step that is not one of the screen's actions: the same without the busy
//    flag or the turn, so it runs beside others (a vote, a reply to an invitation, a
//    call of the recorder, a picker, the position, the secure store or a dialog);
//  - after(): what follows a pushed screen, a dialog or a sheet once it closes;
//  - guarded(): a call back into the screen from inside a running step.
// Every step touches the screen only while it still exists: a step that ends after the
// screen closed drops its outcome, and its task completes with false. The calls
// (`fetch`, `call`, a step) get the client and must not touch the screen; `store`,
// `then` and `settle` run on the screen. `settle` (optional, for act and run) follows
// the step whatever its outcome (given true when `then` ran, if it takes a bool), also
// when an action was ignored: it takes back what the screen marked before the step
// began (a "Saving..." status, the card that shows a spinner). So a screen writes no
// guard of its own; where one remains, a comment says why.
//
//     class StoriesScreen : public platform::ui::Page {
//         ScreenState m_state{this, [this] { rebuild(); }};
//         QList<QJsonObject> m_stories;
//         LoadingBody *m_body;   // made in the constructor around the content view
//
//         QCoro::Task<bool> load() {
//             return m_state.load(bequoraApiProvider, [](BequoraApi &api) { return api.stories(); },
//                                 [this](QList<QJsonObject> stories) { m_stories = std::move(stories); });
//         }
//         QCoro::Task<bool> remove(QString id) {
//             return m_state.act(bequoraApiProvider, [id](BequoraApi &api) { return api.deleteStory(id); },
//                                [this] {
//                                    showBequoraInfo(this, QStringLiteral("Story removed."));
//                                    return load();
//                                });
//         }
//         QCoro::Task<bool> pickCover() {
//             return m_state.run(MediaPicker::instance().pickImage(PickSource::gallery),
//                                [this](std::optional<PickedFile> picked) { if (picked) m_cover = *picked; });
//         }
//         QCoro::Task<void> open(QWidget *screen) {
//             return m_state.after(platform::ui::push(this, screen), [this](const QVariant &) { load(); });
//         }
//         void rebuild() {
//             m_state.showIn(m_body);          // spinner, failure or content
//             if (m_state.hasLoaded()) refreshContent();
//         }
//     };
//
// The screen's methods hand the helper's task back without awaiting it: a lambda made
// in an awaited call's arguments is a temporary that GCC 12 may destroy twice.

#include "kit/feedback.h"
#include "kit/loading_body.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scheduled_call.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <concepts>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace screen_state_detail {
template <typename R>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

// Runs then(args...) and awaits the task it returns, if any. The caller awaits this at
// once, so that the arguments it refers to outlive it.
template <typename Then, typename... Args>
QCoro::Task<void> runThen(Then &then, Args &...args) {
    using Next = std::invoke_result_t<Then &, Args &...>;
    if constexpr (IsTask<Next>::value) {
        Next next = then(args...);
        co_await next;
    } else {
        then(args...);
    }
}

// Awaits `step`, then then(its value) (then() for a step without one) while the screen
// still exists. True when both ran and the screen is still there; a failure of either
// reaches the caller.
template <typename T, typename Then>
QCoro::Task<bool> stepThen(QPointer<QWidget> screen, QCoro::Task<T> step, Then &then) {
    if constexpr (std::is_void_v<T>) {
        co_await step;
        if (!screen) co_return false;
        co_await runThen(then);
    } else {
        T value = co_await step;
        if (!screen) co_return false;
        co_await runThen(then, value);
    }
    co_return !screen.isNull();
}

// The task of call(client): the client is read from its provider when the call starts
// and kept until it ends.
template <typename ClientProvider, typename Call>
auto callOn(const ClientProvider &provider, Call call)
    -> std::invoke_result_t<Call &, decltype(*platform::ProviderScope::root().read(provider))> {
    const auto client = platform::ProviderScope::root().read(provider);
    using Result = typename std::invoke_result_t<Call &, decltype(*client)>::value_type;
    if constexpr (std::is_void_v<Result>) co_await call(*client);
    else co_return co_await call(*client);
}

// The `settle` of a step that has none.
struct NoSettle {
    void operator()() const {}
};

template <typename Settle>
void runSettle(Settle &settle, bool done) {
    if constexpr (std::is_invocable_v<Settle &, bool>) settle(done);
    else settle();
}

template <typename P>
concept ClientProviderOf = std::derived_from<P, platform::ProviderBase>;
} // namespace screen_state_detail

// A client (a web client, or a state holder such as the signed-in state) read from its
// provider: the one way a screen reads a client, at the moment a call starts. Hold the
// pointer until the call ends; the client providers build a new client on every change
// of the signed-in state, and the old one must outlive its request.
template <typename ClientProvider>
auto readClient(const ClientProvider &provider) {
    return platform::ProviderScope::root().read(provider);
}

class ScreenState {
public:
    // `screen` owns this state (a member); `rebuild` redraws what depends on the state.
    ScreenState(QWidget *screen, std::function<void()> rebuild)
        : m_screen(screen), m_rebuild(screen, std::move(rebuild)) {}
    // Actions still waiting for their turn end (from the event loop, finding the screen
    // gone) instead of staying suspended for ever.
    ~ScreenState() {
        if (m_watchScope) m_watchScope->unlisten(m_watchId);
        for (const std::coroutine_handle<> waiting : m_waiting) resumeLater(waiting);
    }
    ScreenState(const ScreenState &) = delete;
    ScreenState &operator=(const ScreenState &) = delete;

    // True while the spinner is to show: from creation until the first load ends, and
    // while a load runs with nothing to show (no value stored yet). A load with content
    // on screen, also "Try again" after a failed reload, keeps it there until its
    // answer comes.
    bool isLoading() const { return m_loading; }
    // True once a load stored a value (or the screen has nothing to load).
    bool hasLoaded() const { return m_loaded; }
    // True when the content view has something to show: a stored value, or, for a
    // screen whose held values start empty (showsHeldFromStart), the first load ended.
    bool hasContent() const { return m_loaded || (m_heldFromStart && m_loadEnded); }
    // The screen's held values start empty and its content shows them as they are (an
    // empty list as its empty view): once the first load has ended, also with a
    // failure, a later load ("Try again" included) shows the content instead of the
    // spinner. Call it in the constructor, before the first load.
    void showsHeldFromStart() { m_heldFromStart = true; }
    // The failure of the last load that had no content to keep (the one shown with
    // "Try again"); cleared when the next load starts.
    std::exception_ptr failure() const { return m_failure; }
    bool isBusy() const { return m_busy; }

    // A screen with nothing to load (a new record): its content shows at once.
    void setLoaded() {
        m_loaded = true;
        m_loading = false;
    }
    // Schedules one rebuild; however many changes come in one turn of the event loop,
    // the rebuild runs once, after them.
    void setState() { m_rebuild.request(); }
    // Shows the state in the screen's body: the spinner, the failure or the content.
    void showIn(LoadingBody *body) const { body->setState(m_loading, m_failure, hasContent()); }

    // The load: fetch(client) gives the value, store(value) keeps it on the screen.
    // Completes with true when the value was stored; never throws. When it fails with
    // content on screen (no failure shown), the content stays and the failure goes to a
    // snack bar; otherwise the failure is kept for the body.
    template <typename ClientProvider, typename Fetch, typename Store>
    QCoro::Task<bool> load(const ClientProvider &provider, Fetch fetch, Store store) {
        return loadStep(
            [&provider, fetch = std::move(fetch)]() mutable {
                return screen_state_detail::callOn(provider, std::move(fetch));
            },
            std::move(store));
    }
    // The same for a value the screen reads without a client (the local store, read on
    // a worker thread): fetch() gives the task, made when the load starts.
    template <std::invocable Fetch, typename Store>
    QCoro::Task<bool> load(Fetch fetch, Store store) {
        return loadStep(std::move(fetch), std::move(store));
    }

    // Follows `provider`, a notifier whose state is an AsyncValue, as the screen's load:
    // loading and failure as the value's, and store(value) on the screen each time it
    // holds one; a rebuild follows every change. When the provider's value is dropped
    // (its client changed), the new one is read and followed. One provider per screen;
    // the screen's "Try again" asks the notifier to load again.
    template <typename N, typename Store>
    void watch(const platform::NotifierProvider<N> &provider, Store store) {
        platform::ProviderScope &scope = platform::ProviderScope::root();
        auto follow = [this, &provider, store = std::move(store)]() mutable {
            const auto notifier = m_watchScope->read(provider);
            const auto &value = notifier->state();
            m_loading = value.isLoading();
            m_failure = value.hasFailed() ? value.failure : nullptr;
            if (value.hasValue()) {
                store(value.value);
                m_loaded = true;
            }
            setState();
        };
        m_watchScope = &scope;
        m_watchId = scope.listen(provider, m_screen, follow);
        follow();
    }

    // An action: call(client), then then(result) (then() when the call gives nothing).
    // A task that `then` returns is awaited while still busy. A failure of either is
    // shown in a snack bar. While another action runs, this one waits its turn (busy
    // stays on in between); it is dropped (settle(false)) only when the screen was
    // closed or left meanwhile. Completes with true when both ran. Never throws. `then`
    // must not await another act() of the same screen (it would wait for its own end).
    template <screen_state_detail::ClientProviderOf ClientProvider, typename Call, typename Then,
              typename Settle = screen_state_detail::NoSettle>
    QCoro::Task<bool> act(const ClientProvider &provider, Call call, Then then, Settle settle = {}) {
        // The client is read when the action's turn comes, not when it is asked for.
        return inTurn(
            [&provider, call = std::move(call)]() mutable {
                return screen_state_detail::callOn(provider, std::move(call));
            },
            std::move(then), std::move(settle));
    }
    // The same with a step of the screen's own: step() gives the task (the recorder, a
    // picker, several calls in a row), made only when the action's turn comes.
    template <std::invocable Step, typename Then, typename Settle = screen_state_detail::NoSettle>
    QCoro::Task<bool> act(Step step, Then then, Settle settle = {}) {
        return inTurn(std::move(step), std::move(then), std::move(settle));
    }

    // A step that is not an action: awaits `step`, then then(its value) on the screen; a
    // task that `then` returns is awaited. Not busy, and not held back by a running
    // action. A failure of either is shown in a snack bar. Completes with true when both
    // ran. Never throws.
    template <typename T, typename Then, typename Settle = screen_state_detail::NoSettle>
    QCoro::Task<bool> run(QCoro::Task<T> step, Then then, Settle settle = {}) {
        return perform(std::move(step), std::move(then), std::move(settle), false);
    }
    // The same with a call on a client read from its provider when the step starts.
    template <screen_state_detail::ClientProviderOf ClientProvider, typename Call, typename Then,
              typename Settle = screen_state_detail::NoSettle>
    QCoro::Task<bool> run(const ClientProvider &provider, Call call, Then then, Settle settle = {}) {
        return perform(screen_state_detail::callOn(provider, std::move(call)), std::move(then), std::move(settle),
                       false);
    }

    // Awaits `step` (a pushed screen, a dialog, a sheet or another of the screen's
    // tasks), then runs then(its value) (then() for a task without one) if the screen
    // still exists; a task that `then` returns is awaited. A failure reaches the caller
    // (pushed screens, dialogs and sheets do not fail).
    template <typename T, typename Then>
    QCoro::Task<void> after(QCoro::Task<T> step, Then then) {
        const QPointer<QWidget> screen(m_screen);
        QCoro::Task<bool> stage = screen_state_detail::stepThen(screen, std::move(step), then);
        co_await stage;
    }

    // A step that does not run (a precondition failed): completes with false at once.
    static QCoro::Task<bool> skipped() { co_return false; }

    // `f` as a call that does nothing once the screen is gone: for a step that reports
    // back to the screen while it runs. The call gives true when `f` ran, so that the
    // step can stop once the screen is gone.
    template <typename F>
    auto guarded(F f) const {
        return [screen = QPointer<QWidget>(m_screen), f = std::move(f)](auto &&...args) mutable {
            if (!screen) return false;
            f(std::forward<decltype(args)>(args)...);
            return true;
        };
    }

private:
    // The body of load: step() gives the value's task, made once the load has started.
    template <typename Step, typename Store>
    QCoro::Task<bool> loadStep(Step step, Store store) {
        const QPointer<QWidget> screen(m_screen);
        const bool contentShown = hasContent() && !m_failure;
        m_loading = !hasContent();
        m_failure = nullptr;
        setState();
        bool stored = false;
        try {
            auto fetching = step();
            auto value = co_await fetching;
            if (!screen) co_return false;
            store(std::move(value));
            m_loaded = true;
            stored = true;
        } catch (...) {
            if (!screen) co_return false;
            if (contentShown) showFailure(screen, std::current_exception());
            else m_failure = std::current_exception();
        }
        m_loading = false;
        m_loadEnded = true;
        setState();
        co_return stored;
    }

    // An action's turn: at once when none runs, else once the running ones before it
    // ended; then its step and `then` as perform() runs them.
    template <typename Step, typename Then, typename Settle>
    QCoro::Task<bool> inTurn(Step step, Then then, Settle settle) {
        const QPointer<QWidget> screen(m_screen);
        if (m_busy) {
            co_await Turn{*this};
            if (!screen) co_return false;
            if (!platform::ui::isMounted(screen)) {
                passTurn();
                screen_state_detail::runSettle(settle, false);
                co_return false;
            }
        } else {
            m_busy = true;
        }
        setState();
        co_return co_await perform(step(), std::move(then), std::move(settle), true);
    }
    // The body of act and run: the step and `then`, a failure shown, then `settle`; an
    // action holds the turn until then.
    template <typename T, typename Then, typename Settle>
    QCoro::Task<bool> perform(QCoro::Task<T> step, Then then, Settle settle, bool action) {
        const QPointer<QWidget> screen(m_screen);
        bool done = false;
        try {
            QCoro::Task<bool> stage = screen_state_detail::stepThen(screen, std::move(step), then);
            done = co_await stage;
        } catch (...) {
            if (screen) showFailure(screen, std::current_exception());
        }
        if (!screen) co_return false;
        if (action) passTurn();
        screen_state_detail::runSettle(settle, done);
        co_return done;
    }

    // An action waiting for the running one to end; passTurn() resumes it.
    struct Turn {
        ScreenState &state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { state.m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    // Ends the running action's turn: the first waiting action takes it over (busy stays
    // on) once the event loop runs, so that the ending action finishes its own step
    // first; with none waiting the screen is no longer busy.
    void passTurn() {
        if (m_waiting.empty()) {
            m_busy = false;
        } else {
            const std::coroutine_handle<> next = m_waiting.front();
            m_waiting.pop_front();
            resumeLater(next);
        }
        setState();
    }
    static void resumeLater(std::coroutine_handle<> waiting) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

    QWidget *m_screen;
    platform::ui::ScheduledCall m_rebuild;
    bool m_loading = true;
    bool m_loaded = false;
    bool m_heldFromStart = false;
    bool m_loadEnded = false;
    std::exception_ptr m_failure;
    bool m_busy = false;
    QPointer<platform::ProviderScope> m_watchScope;
    int m_watchId = 0;
    std::deque<std::coroutine_handle<>> m_waiting;
};
