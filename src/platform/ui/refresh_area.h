#pragma once
// The desktop stand-in for pull-to-refresh: a scrolling area that reloads its content
//  - on F5 anywhere in its window while it is shown,
//  - through refreshAction() ("Refresh"), which a screen may put in its app bar,
//  - when the user keeps scrolling up (wheel or touchpad) at the very top: about two
//    wheel notches past the top start a refresh.
// While the reload runs a spinner shows at the top; it stays until the reload's task
// ends. A refresh asked for while one runs is ignored. Its area is a page's column
// (column.h: ScrollingColumn), kept clear of what floats over the window's bottom.
//
//     auto *area = new platform::ui::RefreshArea(list);
//     area->setOnRefresh([this]() -> QCoro::Task<void> { co_await load(); });

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QAction;
class QScrollArea;

namespace platform::ui {

class Spinner;

class RefreshArea : public QWidget {
    Q_OBJECT
public:
    explicit RefreshArea(QWidget *content = nullptr, QWidget *parent = nullptr);

    // The content scrolls vertically and takes the area's width.
    void setContent(QWidget *content);
    QWidget *content() const;
    QScrollArea *scrollArea() const { return m_scroll; }

    void setOnRefresh(std::function<QCoro::Task<void>()> onRefresh) { m_onRefresh = std::move(onRefresh); }
    // Runs the reload (when none is running) and completes when it has ended. A failure
    // of the reload is swallowed here; the screen shows its own.
    QCoro::Task<void> refresh();
    bool isRefreshing() const { return m_refreshing; }
    QAction *refreshAction() const { return m_action; }

    // Keeps the present scroll position while the content is rebuilt in place: whenever
    // the range can hold it again (the rebuilt content laid out), the view goes back
    // there, until the user scrolls or the position is held anew. Call it before
    // emptying the content.
    void holdScrollPosition();

    // Scroll distance (in wheel units, 120 a notch) past the top that starts a refresh.
    static constexpr int kOverscrollThreshold = 240;

signals:
    void refreshStarted();
    void refreshFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void start();
    QScrollArea *m_scroll;
    Spinner *m_spinner;
    QAction *m_action;
    std::function<QCoro::Task<void>()> m_onRefresh;
    bool m_refreshing = false;
    int m_overscroll = 0;
    int m_heldPosition = -1; // -1: none held
    qint64 m_lastWheel = 0;
};

} // namespace platform::ui
