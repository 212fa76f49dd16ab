#pragma once
// The one mood scale of the memories product and the journal: scores 1 to 5, each with
// its emoji and label. A score outside 1 to 5 has neither: both give empty text.

#include <QString>

namespace mood_scale {

constexpr int kLowest = 1;
constexpr int kHighest = 5;

// "😢" for 1 ... "🤩" for 5; empty outside the scale.
QString emoji(qint64 score);
// "Sad", "Down", "Neutral", "Good", "Great"; empty outside the scale.
QString label(qint64 score);

} // namespace mood_scale
