#pragma once
// Coalesces requests into one call on the next turn of the event loop. A screen's
// setState() requests its rebuild after each change of state; however many changes
// come in one turn, the rebuild runs once, after them. Nothing runs once the owner is
// gone.
//
//     platform::ui::ScheduledCall m_rebuild{this, [this] { rebuild(); }};
//     void setState() { m_rebuild.request(); }

#include <QObject>

#include <functional>

namespace platform::ui {

class ScheduledCall {
public:
    ScheduledCall(QObject *owner, std::function<void()> call) : m_owner(owner), m_call(std::move(call)) {}
    ScheduledCall(const ScheduledCall &) = delete;
    ScheduledCall &operator=(const ScheduledCall &) = delete;

    void request() {
        if (m_pending) return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                m_pending = false;
                m_call();
            },
            Qt::QueuedConnection);
    }
    bool isPending() const { return m_pending; }

private:
    QObject *m_owner;
    std::function<void()> m_call;
    bool m_pending = false;
};

} // namespace platform::ui
