#pragma once
// The one way a screen loads and acts. A screen holds a ScreenState beside its data and
// runs every awaited step through it:
//  - load(): the screen's load. Reads the client from its provider when the call
//    starts and keeps it until the call ends, stores the value, clears the loading
//    flag, keeps the failure (shown by the LoadingBody with "Try again") and schedules
//    the rebuild;
//  - watch(): the screen's load when a provider holds the value (an AsyncValue:
//    loading, the value or its failure), followed for as long as the screen lives;
//  - act(): one action of the screen (a save, a check-in, a removal). Busy while it
//    runs (an action asked for meanwhile is ignored), reports its failure in a snack
//    bar (showFailure); what follows a success runs in `then`, which confirms it
//    (showNotice) and may return a task (a reload) that runs while still busy. Its
//    step is a call on a client, or any task the screen makes (the recorder, a picker,
//    several calls in a row);
//  - run(): a step that is not one of the screen's actions: the same without the busy
//    flag, so it runs beside others (a vote, a reply to an invitation, a call of the
//    recorder, a picker, the position, the secure store or a dialog);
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
#include "platform/ui/scheduled_call.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <concepts>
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
    ~ScreenState() {
        if (m_watchScope) m_watchScope->unlisten(m_watchId);
    }
    ScreenState(const ScreenState &) = delete;
    ScreenState &operator=(const ScreenState &) = delete;

    // True while the spinner is to show: from creation until the first load ends, and
    // while a load runs with nothing to show (no value yet, or after a failed load). A
    // load with content on screen keeps it there until its answer comes.
    bool isLoading() const { return m_loading; }
    // True once a load stored a value (or the screen has nothing to load).
    bool hasLoaded() const { return m_loaded; }
    // The last load's failure; cleared when the next load starts.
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
    void showIn(LoadingBody *body) const { body->setState(m_loading, m_failure); }

    // The load: fetch(client) gives the value, store(value) keeps it on the screen.
    // Completes with true when the value was stored; never throws.
    template <typename ClientProvider, typename Fetch, typename Store>
    QCoro::Task<bool> load(const ClientProvider &provider, Fetch fetch, Store store) {
        const QPointer<QWidget> screen(m_screen);
        m_loading = !m_loaded || m_failure;
        m_failure = nullptr;
        setState();
        try {
            const auto client = readClient(provider);
            auto value = co_await fetch(*client);
            if (!screen) co_return false;
            store(std::move(value));
            m_loaded = true;
        } catch (...) {
            if (!screen) co_return false;
            m_failure = std::current_exception();
        }
        m_loading = false;
        setState();
        co_return !m_failure;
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
    // shown in a snack bar. Completes with true when both ran; with false at once when
    // another action is running. Never throws.
    template <screen_state_detail::ClientProviderOf ClientProvider, typename Call, typename Then,
              typename Settle = screen_state_detail::NoSettle>
    QCoro::Task<bool> act(const ClientProvider &provider, Call call, Then then, Settle settle = {}) {
        if (m_busy) return refused(settle);
        begin(true);
        return perform(screen_state_detail::callOn(provider, std::move(call)), std::move(then), std::move(settle),
                       true);
    }
    // The same with a step of the screen's own: step() gives the task (the recorder, a
    // picker, several calls in a row), made only when the action starts.
    template <std::invocable Step, typename Then, typename Settle = screen_state_detail::NoSettle>
    QCoro::Task<bool> act(Step step, Then then, Settle settle = {}) {
        if (m_busy) return refused(settle);
        begin(true);
        return perform(step(), std::move(then), std::move(settle), true);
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
    void begin(bool action) {
        if (!action) return;
        m_busy = true;
        setState();
    }
    template <typename Settle>
    QCoro::Task<bool> refused(Settle &settle) {
        screen_state_detail::runSettle(settle, false);
        return skipped();
    }
    // The body of act and run: the step and `then`, a failure shown, then `settle`; an
    // action is busy until then.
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
        if (action) m_busy = false;
        screen_state_detail::runSettle(settle, done);
        if (action) setState();
        co_return done;
    }

    QWidget *m_screen;
    platform::ui::ScheduledCall m_rebuild;
    bool m_loading = true;
    bool m_loaded = false;
    std::exception_ptr m_failure;
    bool m_busy = false;
    QPointer<platform::ProviderScope> m_watchScope;
    int m_watchId = 0;
};
