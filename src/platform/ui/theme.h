#pragma once
// Colour schemes generated from one seed colour, and the application theme built from
// them (palette, one style sheet, fonts).
//
// Tones: a tonal palette keeps the hue and chroma of a key colour and varies its
// tone, 0 (black) to 100 (white). Tone is CIE L*; hue and chroma are taken in CIE
// LCh(ab) and the chroma is reduced where a tone cannot hold it inside sRGB.
//
// Using the theme in widgets:
//  - colours: Theme::current().primary, .onSurfaceVariant, ... (see ColorScheme);
//  - buttons: setButtonKind(button, ButtonKind::Filled) or makeButton(text, kind, icon);
//  - text: setTextStyle(label, TextStyle::TitleLarge), setTextTone(label, TextTone::Secondary);
//  - cards: new Card(CardKind::Filled) (a QFrame);
//  - spacing: column->setContentsMargins(pageMargins()), column->setSpacing(Spacing::item);
//  - chips: a QPushButton with the property "chip" set to true (checkable for a
//    filter chip; :checked gives the selected look).
//
// The keyboard focus shows as a ring in the primary colour. A focused push or tool
// button of any look shows it along its edge, drawn by the theme's style (not by the
// style sheet), as two strokes: the outer one stands out from what lies behind the
// button (the primary colour; on a button filled with it, the colour of text on
// surfaces), the inner one, in the button's own text colour, from the button's fill; at
// least 3:1 against each in both schemes.

#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QPalette>
#include <QString>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QPushButton;
class QToolButton;
class QWidget;

namespace platform::ui {

enum class Brightness { Light, Dark };

// CIE L*C*h(ab) of an sRGB colour and back. fromLch reduces the chroma until the
// colour fits sRGB; tone 0 gives black and 100 white.
struct Lch {
    double l = 0; // 0..100
    double c = 0; // >= 0
    double h = 0; // degrees 0..360
};
Lch toLch(const QColor &color);
QColor fromLch(const Lch &lch);
// WCAG relative luminance and contrast ratio (1..21).
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);

class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    static TonalPalette fromColor(const QColor &color);
    // The colour of this hue and chroma at `tone` (0..100).
    QColor tone(double tone) const;
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue = 0;
    double m_chroma = 0;
};

// The colour roles of one scheme.
struct ColorScheme {
    Brightness brightness = Brightness::Light;
    QColor seed;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor inverseSurface, inverseOnSurface;
    QColor outline, outlineVariant;
    QColor shadow, scrim;
    // Green for what is confirmed or verified; like primary, it meets 4.5:1 as text on
    // the surface and every surface container of its own scheme.
    QColor success;

    bool isDark() const { return brightness == Brightness::Dark; }
    static ColorScheme fromSeed(const QColor &seed, Brightness brightness);
};

// `color` with its alpha multiplied by `opacity` (0..1).
QColor withOpacity(const QColor &color, double opacity);
// `base` with `overlay` laid over it at `opacity` (the state layers of hovered and
// pressed controls).
QColor blend(const QColor &base, const QColor &overlay, double opacity);

class Theme {
public:
    Theme() = delete;

    // The scheme in use (a light scheme of a neutral seed until apply() is called).
    static const ColorScheme &current();

    // Applies the scheme of `seed` to the application: Fusion style, palette, style
    // sheet and, when installed, Roboto as the application font. Without a
    // brightness, the system's choice (systemBrightness) is taken.
    static void apply(const QColor &seed, std::optional<Brightness> brightness = std::nullopt);

    // BEQUORA_THEME=light|dark forces a choice; otherwise dark when the platform
    // palette's window colour is dark. The platform palette is the one the
    // application had before the first apply().
    static Brightness systemBrightness();

    static QPalette palette(const ColorScheme &scheme);
    static QString styleSheet(const ColorScheme &scheme);
};

// Button looks, set as the dynamic property "variant" that the style sheet reads.
enum class ButtonKind { Elevated, Filled, Tonal, Outlined, Text };
void setButtonKind(QAbstractButton *button, ButtonKind kind);

// `text` as the text of a button (push, tool, check or radio button, a tab, a group
// box's title): shown as it is, with no '&' taken as an Alt shortcut. A person's or the
// service's words ("R&B") go on a button only through it; the makers here and in the
// screen kit apply it to the text they are given. A shortcut of our own ("&Save") is
// set on the made button afterwards with setText.
QString buttonText(const QString &text);

// A push button of that look showing `text` as it is (see buttonText), with an
// optional leading icon by name in the colour that the look uses for its text.
QPushButton *makeButton(const QString &text, ButtonKind kind, const QString &iconName = {}, QWidget *parent = nullptr);
// A check box showing `text` as it is (see buttonText).
QCheckBox *makeCheckBox(const QString &text, QWidget *parent = nullptr);
// An icon-only tool button with a tooltip; `filled` gives it the primary colour.
QToolButton *makeIconButton(const QString &iconName, const QString &tooltip, bool filled = false,
                            QWidget *parent = nullptr);

// `text` as a tooltip that shows it as written. A tooltip draws text that looks like
// markup as rich text (a tag on its first line is enough), so such text is escaped;
// other text stays as it is. Every tooltip that holds text of people or the service
// goes through it.
QString plainToolTip(const QString &text);

// Typography roles (font size and weight), set as the property "textStyle".
enum class TextStyle {
    Body,           // 14
    BodyLarge,      // 16
    BodySmall,      // 12
    Label,          // 14 medium
    LabelSmall,     // 11 medium
    TitleSmall,     // 14 medium
    TitleMedium,    // 16 medium
    TitleLarge,     // 22
    HeadlineSmall,  // 24
    HeadlineMedium, // 28
    HeadlineLarge,  // 32
};
void setTextStyle(QWidget *widget, TextStyle style, bool bold = false);
// Emoji drawn from the colour emoji font first. Left to the font fallback, each emoji
// comes from the first font that has it, so one row mixes flat outlines and colour
// faces. Keeps the widget's size (also one set by a style sheet).
void setEmojiFont(QWidget *widget);
extern const char *const kEmojiFontFamily; // "Noto Color Emoji"
// Text colour roles, set as the property "tone".
enum class TextTone { Normal, Secondary, Primary, Error, OnPrimaryContainer };
void setTextTone(QWidget *widget, TextTone tone);

enum class CardKind { Elevated, Filled, Outlined };
// A rounded (12) container in a card look; give it a layout.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(CardKind kind = CardKind::Elevated, QWidget *parent = nullptr);
    void setKind(CardKind kind);
};

// The spacing of the screens, in pixels. Margins and gaps are these named values, so
// that every screen keeps one rhythm and a change of it is made in one place.
struct Spacing {
    static constexpr int line = 2;     // between a title and its subtitle
    static constexpr int tight = 4;    // between a heading and the line under it
    static constexpr int item = 8;     // between the items of a list
    static constexpr int group = 12;   // between a view's parts (an icon and its text)
    static constexpr int page = 16;    // a page's margin at its sides and top; a row's inset
    static constexpr int section = 24; // between the sections of a page; a page's bottom margin
    static constexpr int wide = 32;    // around a view that stands alone on a page
    // Under a list that a floating button stands over, so that it never hides the end.
    static constexpr int underFloatingButton = 88;
};

// A scrolling page's content margins: Spacing::page at the sides and the top, and
// Spacing::section at the bottom, room below the last item.
constexpr QMargins pageMargins() { return {Spacing::page, Spacing::page, Spacing::page, Spacing::section}; }

// Re-applies the style sheet to `widget` after one of its style properties changed.
void repolish(QWidget *widget);

// Makes a QLineEdit, QPlainTextEdit or QTextEdit read-only (or editable again) and
// gives it the read-only look: what it holds stays in the normal text colour on a
// read-only surface, also inside a form that is disabled as a whole, so that real
// text never looks like a hint; hints keep their own, lighter colour.
void setReadOnlyField(QWidget *field, bool readOnly);

} // namespace platform::ui
