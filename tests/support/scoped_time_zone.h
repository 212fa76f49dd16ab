#pragma once
// The time zone of the process (TZ) for the length of one test: set on construction,
// put back as it was (set or unset) when it goes.
//
//     ScopedTimeZone zone("Asia/Tokyo");

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace testsupport {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray &tz) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_had) qputenv("TZ", m_old);
        else qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace testsupport
