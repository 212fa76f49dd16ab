#include "kit/loading_page.h"

#include "platform/ui/refresh_area.h"

#include <utility>

namespace {

// The refresh area awaits a load's task without its result.
QCoro::Task<void> awaited(QCoro::Task<bool> task) { co_await task; }

} // namespace

LoadingPage::LoadingPage(const QString &title, QWidget *parent) : Page(title, parent) {}

LoadingPage::~LoadingPage() = default;

platform::ui::RefreshArea *LoadingPage::refreshArea() const {
    return m_refresh && m_body->content() == m_refresh ? m_refresh : nullptr;
}

void LoadingPage::setContent(QWidget *content, Load retry) {
    // The load's task runs on by itself; its outcome shows through the state.
    m_body = new LoadingBody(content, [retry = std::move(retry)] { retry(); });
    setBody(m_body);
}

platform::ui::RefreshArea *LoadingPage::setRefreshingContent(QWidget *content, Load refresh, Load retry) {
    m_refresh = new platform::ui::RefreshArea;
    m_refresh->setOnRefresh([refresh] { return awaited(refresh()); });
    m_refresh->setContent(content);
    setContent(m_refresh, retry ? std::move(retry) : std::move(refresh));
    return m_refresh;
}

void LoadingPage::rebuild() {
    m_state.showIn(m_body);
    if (m_state.hasContent()) refreshContent();
}
