/*
 * Turns the service's protection status keys into the words shown to the person, through a hash
 * built on the first call and kept for later ones.
 */
#include "story/screens/bequora_common.h"

#include <QHash>

// ---- statuses

QString statusLabel(const QString &status) {
    // Keys match exactly, case included: "Active" is not found and comes back as "Active".
    static const QHash<QString, QString> labels{
        {QStringLiteral("active"), QStringLiteral("Protected")},
        {QStringLiteral("checkin_overdue"), QStringLiteral("Check-in overdue")},
        {QStringLiteral("verification"), QStringLiteral("Being verified")},
        {QStringLiteral("dispute_window"), QStringLiteral("Waiting period")},
        {QStringLiteral("disputed"), QStringLiteral("On hold \u2014 disputed")},
        {QStringLiteral("released"), QStringLiteral("Released")},
        {QStringLiteral("paused"), QStringLiteral("Paused")},
    };
    return labels.value(status, status);
}
