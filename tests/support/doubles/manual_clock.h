#pragma once
// A clock that stands still until the test moves it:
//
//     platform::ManualClock clock(start);
//     platform::ScopedService<platform::Clock> scoped(clock);

#include "platform/clock/clock.h"

#include <QDateTime>

namespace platform {

class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(QDateTime t) { m_now = std::move(t); }
    void advanceSeconds(qint64 s) { m_now = m_now.addSecs(s); }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

} // namespace platform
