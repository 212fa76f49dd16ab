/*
 * Builds the whole chip in its constructor: the tier number gives the label's text through
 * support_tiers and the colour through colorOf. The colour is read from the theme current at that
 * moment and written into the style sheet as a fixed name.
 */
#include "tools/screens/tier_chip.h"

#include "platform/ui/theme.h"
#include "tools/tribute_records.h"

using namespace platform::ui;

TierChip::TierChip(qint64 tier, QWidget *parent) : QLabel(support_tiers::label(tier), parent), m_tier(tier) {
    setObjectName(QStringLiteral("tierChip"));
    setTextFormat(Qt::PlainText);
    setTextStyle(this, TextStyle::LabelSmall);
    const QString color = colorOf(tier).name();
    // Both %1 places take the one colour, and the selector matches only while the object name
    // stays "tierChip".
    setStyleSheet(QStringLiteral("QLabel#tierChip { color: %1; border: 1px solid %1; border-radius: 10px; "
                                 "padding: 2px 8px; }")
                      .arg(color));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor TierChip::colorOf(qint64 tier) {
    const ColorScheme &c = Theme::current();
    if (tier == 1) return c.primary;
    // A theme may leave tertiary unset; secondary then marks tier 2.
    if (tier == 2) return c.tertiary.isValid() ? c.tertiary : c.secondary;
    return c.outline;
}
