#pragma once
// The mark of a source's strength: a small rounded box (radius 10) outlined in the
// tier's colour, its label inside in small label type of the same colour. Tier 1
// "Their recorded voice" in the primary colour, 2 "Their own writing" in the tertiary
// colour, 3 to 5 and any other tier ("Tier " and the number) in the outline colour.

#include <QColor>
#include <QLabel>

class TierChip : public QLabel {
    Q_OBJECT
public:
    explicit TierChip(qint64 tier, QWidget *parent = nullptr);

    qint64 tier() const { return m_tier; }
    // The colour of a tier's border and text in the current theme.
    static QColor colorOf(qint64 tier);

private:
    qint64 m_tier;
};
