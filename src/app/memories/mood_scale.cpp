/*
 * Maps a mood score to its emoji or its label through two parallel switches, so a change to the
 * scale must be made in both and in kLowest and kHighest. Scores aren't clamped: 0 or 6 reaches
 * the default and gives a null QString.
 */
#include "memories/mood_scale.h"

namespace mood_scale {

QString emoji(qint64 score) {
    switch (score) {
    case 1:
        return QStringLiteral("😢");
    case 2:
        return QStringLiteral("😔");
    case 3:
        return QStringLiteral("😐");
    case 4:
        return QStringLiteral("😊");
    case 5:
        return QStringLiteral("🤩");
    default:
        return QString();
    }
}

QString label(qint64 score) {
    switch (score) {
    case 1:
        return QStringLiteral("Sad");
    case 2:
        return QStringLiteral("Down");
    case 3:
        return QStringLiteral("Neutral");
    case 4:
        return QStringLiteral("Good");
    case 5:
        return QStringLiteral("Great");
    default:
        return QString();
    }
}

} // namespace mood_scale
