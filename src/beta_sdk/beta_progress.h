#pragma once
// The tester's progress as the status button shows it, without widgets: the clock text
// of the session's active time, and what that time calls for.
//
//   formatTimer(75)    == "01:15"          below an hour: minutes and seconds
//   formatTimer(36061) == "10h 01m 01s"    from an hour on: hours (unpadded), then both
//
// A session qualifies from 15 active minutes on; each 15 minutes calls for one report,
// at least 1 and at most 4 once it qualifies (none before).

#include <QString>
#include <QtGlobal>

namespace betaprogress {

inline constexpr int kQualifyingMinutes = 15;
inline constexpr int kMaxReportsRequired = 4;

// `n` in decimal, left-padded with "0" to two characters ("07", "42", "123").
QString pad(qint64 n);
// The clock text of `seconds` (a negative count reads as 0).
QString formatTimer(qint64 seconds);
// Whole minutes of `seconds`, rounded down.
int sessionMinutes(qint64 seconds);
// Reports the session calls for after `minutes` active minutes: 0 below 15, then
// minutes / 15 clamped to 1..4.
int reportsRequired(int minutes);

} // namespace betaprogress
