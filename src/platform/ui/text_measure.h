#pragma once
// What a label measured of its text at a width (its lines, its height), kept until the
// text, the font or the margins change. A list asks every label for its height at the
// same few widths again and again while it lays out and scrolls; laying out and shaping
// the same text each time was most of a long list's cost.
//
//     mutable TextMeasure<int> m_heights;
//     int heightForWidth(int width) const override {
//         return m_heights.get(text(), font(), contentsMargins(), width, [&] { return measure(width); });
//     }
//
// The key holds the label's margins too (contentsMargins() and, where the label has
// one, margin()), so that a restyled label measures afresh. A handful of widths is
// kept; a window being resized through many widths starts again once that is full.

#include <QFont>
#include <QHash>
#include <QMargins>
#include <QString>

namespace platform::ui {

template <typename V>
class TextMeasure {
public:
    // The value at `width`, made by make() when it is not kept for this text, font and
    // margins.
    template <typename Make>
    V get(const QString &text, const QFont &font, const QMargins &margins, int width, Make make) {
        if (text != m_text || !(font == m_font) || margins != m_margins) {
            m_values.clear();
            m_text = text;
            m_font = font;
            m_margins = margins;
        }
        const auto kept = m_values.constFind(width);
        if (kept != m_values.constEnd()) return *kept;
        if (m_values.size() >= kWidthsKept) m_values.clear();
        V value = make();
        m_values.insert(width, value);
        return value;
    }

private:
    static constexpr qsizetype kWidthsKept = 8;

    QString m_text;
    QFont m_font;
    QMargins m_margins;
    QHash<int, V> m_values;
};

} // namespace platform::ui
