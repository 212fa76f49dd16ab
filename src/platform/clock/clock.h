#pragma once
// The time source of the application. Production code asks Clock::now(); tests
// install a ManualClock to fix or move the time.

#include <QDateTime>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process-wide clock (the system clock unless a test replaced it).
    static const Clock &instance();
    // Replaces the process-wide clock; nullptr restores the system clock.
    // The caller keeps ownership and must outlive its use.
    static void setInstance(const Clock *clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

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

// Installs a clock for the life of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(const Clock &c) { Clock::setInstance(&c); }
    ~ScopedClock() { Clock::setInstance(nullptr); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;
};

} // namespace platform
