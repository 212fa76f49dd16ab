#pragma once
// The one way a screen loads and acts. A screen holds a ScreenState beside its data and
// runs every web operation through it:
//  - load(): the screen's load. Reads the client from its provider when the call
//    starts and keeps it until the call ends, stores the value, clears the loading
//    flag, keeps the failure (shown by the LoadingBody with "Try again") and schedules
//    the rebuild. A reload that fails while content is on screen (F5, an action's
//    reload) keeps that content and reports the failure in a snack bar instead: what
//    the person was looking at, or typing in, never gives way to a failure page;
//  - act(): one action of the screen (a save, a check-in, a removal). Busy while it
//    runs (an action asked for meanwhile is ignored), reports its failure in a snack
//    bar (showBequoraError); what follows a success runs in `then`, which confirms it
//    (showBequoraInfo) and may return a task (a reload) that runs while still busy;
//  - after(): what follows a pushed screen, a dialog or a sheet once it closes;
//  - guarded(): a call back into the screen from inside a running step.
// Every step touches the screen only while it still exists: a step that ends after the
// screen closed drops its outcome, and its task completes with false. The calls
// (`fetch`, `call`) get the client and must not touch the screen; `store` and `then`
// run on the screen.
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

#include "modules/bequora/bequora_common.h"
#include "platform/state/provider.h"
#include "platform/ui/scheduled_call.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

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
    ScreenState(const ScreenState &) = delete;
    ScreenState &operator=(const ScreenState &) = delete;

    // True while the spinner is to show: from creation until the first load ends, and
    // while a load runs with nothing to show (no value yet, or after a failed load). A
    // load with content on screen keeps it there until its answer comes.
    bool isLoading() const { return m_loading; }
    // True once a load stored a value (or the screen has nothing to load).
    bool hasLoaded() const { return m_loaded; }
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
    void showIn(LoadingBody *body) const { body->setState(m_loading, m_failure); }

    // The load: fetch(client) gives the value, store(value) keeps it on the screen.
    // Completes with true when the value was stored; never throws. When it fails with
    // content on screen (a value stored and no failure shown), the content stays and
    // the failure goes to a snack bar; otherwise the failure is kept for the body.
    template <typename ClientProvider, typename Fetch, typename Store>
    QCoro::Task<bool> load(const ClientProvider &provider, Fetch fetch, Store store) {
        const QPointer<QWidget> screen(m_screen);
        const bool contentShown = m_loaded && !m_failure;
        m_loading = !contentShown;
        m_failure = nullptr;
        setState();
        bool stored = false;
        try {
            const auto client = readClient(provider);
            auto value = co_await fetch(*client);
            if (!screen) co_return false;
            store(std::move(value));
            m_loaded = true;
            stored = true;
        } catch (...) {
            if (!screen) co_return false;
            if (contentShown) showBequoraError(screen, std::current_exception());
            else m_failure = std::current_exception();
        }
        m_loading = false;
        setState();
        co_return stored;
    }

    // An action: call(client), then then(result) (then() when the call gives nothing).
    // A task that `then` returns is awaited while still busy. A failure of either is
    // shown in a snack bar. Completes with true when both ran; with false at once when
    // another action is running. Never throws.
    template <typename ClientProvider, typename Call, typename Then>
    QCoro::Task<bool> act(const ClientProvider &provider, Call call, Then then) {
        if (m_busy) co_return false;
        const QPointer<QWidget> screen(m_screen);
        m_busy = true;
        setState();
        bool done = false;
        try {
            const auto client = readClient(provider);
            using Result = typename decltype(call(*client))::value_type;
            if constexpr (std::is_void_v<Result>) {
                co_await call(*client);
                if (!screen) co_return false;
                co_await screen_state_detail::runThen(then);
            } else {
                Result result = co_await call(*client);
                if (!screen) co_return false;
                co_await screen_state_detail::runThen(then, result);
            }
            if (!screen) co_return false;
            done = true;
        } catch (...) {
            if (!screen) co_return false;
            showBequoraError(screen, std::current_exception());
        }
        m_busy = false;
        setState();
        co_return done;
    }

    // Awaits `step` (a pushed screen, a dialog, a sheet or another of the screen's
    // tasks), then runs then(its value) (then() for a task without one) if the screen
    // still exists; a task that `then` returns is awaited.
    template <typename T, typename Then>
    QCoro::Task<void> after(QCoro::Task<T> step, Then then) {
        const QPointer<QWidget> screen(m_screen);
        if constexpr (std::is_void_v<T>) {
            co_await step;
            if (!screen) co_return;
            co_await screen_state_detail::runThen(then);
        } else {
            T value = co_await step;
            if (!screen) co_return;
            co_await screen_state_detail::runThen(then, value);
        }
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
    QWidget *m_screen;
    platform::ui::ScheduledCall m_rebuild;
    bool m_loading = true;
    bool m_loaded = false;
    std::exception_ptr m_failure;
    bool m_busy = false;
};
