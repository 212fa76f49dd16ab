/*
 * Turns a count of active seconds into clock text, whole minutes and a report quota, by plain
 * integer arithmetic with no shared state.
 */
#include "beta_sdk/beta_progress.h"

#include <algorithm>

namespace betaprogress {

QString pad(qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

QString formatTimer(qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    const qint64 hours = s / 3600;
    const qint64 minutes = (s % 3600) / 60;
    const qint64 rest = s % 60;
    if (hours == 0) return pad(minutes) + QLatin1Char(':') + pad(rest);
    return QString::number(hours) + QStringLiteral("h ") + pad(minutes) + QStringLiteral("m ") + pad(rest) +
           QLatin1Char('s');
}

int sessionMinutes(qint64 seconds) { return int(std::max<qint64>(seconds, 0) / 60); }

int reportsRequired(int minutes) {
    // Without this return the clamp's lower bound would demand a report at 0 minutes. 50 minutes
    // give 50 / 15 = 3; 75 give 5, cut to 4.
    if (minutes < kQualifyingMinutes) return 0;
    return std::clamp(minutes / kQualifyingMinutes, 1, kMaxReportsRequired);
}

} // namespace betaprogress
