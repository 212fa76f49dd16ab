#pragma once
// The usual page of a screen that loads: a Page that owns the screen's ScreenState, the
// LoadingBody around the content view the screen makes, and optionally the
// pull-to-refresh area the content scrolls in.
//
//     class StewardsScreen : public LoadingPage {
//         QList<QJsonObject> m_stewards;
//     public:
//         StewardsScreen() : LoadingPage(QStringLiteral("Your stewards")) {
//             setRefreshingContent(buildList(), [this] { return load(); });
//             load();
//         }
//         QCoro::Task<bool> load() {
//             return m_state.load(bequoraApiProvider, [](BequoraApi &api) { return api.stewards(); },
//                                 [this](QList<QJsonObject> stewards) { m_stewards = std::move(stewards); });
//         }
//     private:
//         void refreshContent() override;   // fills the list in place from m_stewards
//     };
//
// After each change of the state (ScreenState::setState, once per turn of the event
// loop) rebuild() runs: by default it shows the state in the body (the spinner, the
// failure with "Try again" or the content) and, once there is content to show (a load
// stored a value, or a screen whose held values start empty ended its first load: see
// ScreenState::showsHeldFromStart), refreshContent(). A screen that redraws more (app bar actions, its title) overrides
// rebuild().

#include "kit/loading_body.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class LoadingPage : public platform::ui::Page {
    Q_OBJECT
public:
    ~LoadingPage() override;

    // The state of the page's load (see ScreenState).
    bool isLoading() const { return m_state.isLoading(); }
    std::exception_ptr failure() const { return m_state.failure(); }

    LoadingBody *loadingBody() const { return m_body; }
    // The pull-to-refresh area while the content shows, else null (always null on a
    // page without one).
    virtual platform::ui::RefreshArea *refreshArea() const;

protected:
    explicit LoadingPage(const QString &title = {}, QWidget *parent = nullptr);

    // A load of the screen (its task completes with whether the value was stored).
    using Load = std::function<QCoro::Task<bool>()>;

    // Makes the page's body: a LoadingBody around `content` (which the body keeps and
    // never deletes, see LoadingBody), whose "Try again" runs `retry`. Call it once, in
    // the constructor.
    void setContent(QWidget *content, Load retry);
    // The same with `content` scrolling in a pull-to-refresh area, whose refresh runs
    // `refresh` and lasts until its task ends; "Try again" runs `retry`, by default the
    // same load. Gives the area, which lives as long as the page.
    platform::ui::RefreshArea *setRefreshingContent(QWidget *content, Load refresh, Load retry = {});

    // Redraws what depends on the state; see above.
    virtual void rebuild();
    // Fills the content view from the loaded data, in place (the default rebuild runs it
    // once there is content to show).
    virtual void refreshContent() {}

    // The screen's state: every load and action of the screen runs through it.
    ScreenState m_state{this, [this] { rebuild(); }};

private:
    LoadingBody *m_body = nullptr;
    platform::ui::RefreshArea *m_refresh = nullptr;
};
