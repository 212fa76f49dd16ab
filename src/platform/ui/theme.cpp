/*
 * Turns one seed colour into a complete colour scheme and dresses a Qt Widgets application in it.
 * The seed is taken apart into lightness, chroma and hue; palettes of fixed hue and chroma are
 * then sampled at chosen tones to fill a ColorScheme. That scheme feeds a QPalette, a style sheet
 * and a proxy style over Fusion that draws the focus rings. Theme::apply runs these steps in order
 * and replaces the one process-wide scheme that Theme::current hands out. The widget helpers
 * further down set properties that the sheet's selectors match, and colour icons from the scheme
 * in force at the time of the call.
 */
#include "platform/ui/theme.h"

#include "platform/log/log.h"
#include "platform/ui/icons.h"
#include "platform/ui/picture_folder.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

// sRGB (D65) <-> CIE XYZ <-> CIE L*a*b*.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
constexpr double kPi = 3.14159265358979323846;

// Undoes the sRGB gamma of a channel in 0 to 1: a straight line near black, a power curve above
// it. A channel of 0.5 becomes about 0.214, so matrices and luminance weights give wrong results
// on values that have not passed through here.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// The inverse of toLinear. The limits belong together: 0.04045 / 12.92 is 0.0031308, so both
// directions change branch at the same colour. A negative value takes the straight branch and
// never reaches pow().
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

// The cube root at the heart of L*a*b*, with a straight line for very dark values, where the
// root's slope would grow without limit. The pieces meet at t = d * d * d (about 0.00886), where
// both give 6/29.
double labF(double t) {
    constexpr double d = 6.0 / 29.0;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}
// The inverse of labF. The limit here is d itself and not its cube, because labF(d * d * d) is d.
double labFInv(double t) {
    constexpr double d = 6.0 / 29.0;
    return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

// Plain doubles instead of a QColor, because channels outside 0 to 1 have to survive until inGamut
// has judged them.
struct Rgb {
    double r, g, b; // linear or gamma, depending on use
};

// Linear RGB of a Lab colour (may be out of [0, 1]).
Rgb labToLinear(double l, double a, double b) {
    // Solves L = 116 fy - 16, a = 500 (fx - fy) and b = 200 (fy - fz) for the three f values. With
    // a and b at 0 they are equal, which gives a scaled white, hence a grey.
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const double x = kWhiteX * labFInv(fx), y = kWhiteY * labFInv(fy), z = kWhiteZ * labFInv(fz);
    // XYZ to linear sRGB, the inverse of the matrix in toLch. The two matrices and the white point
    // belong together: changing one alone would shift every colour on its way through Lch and
    // back.
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

// Tells whether sRGB can show the colour. The slack absorbs the rounding of the matrices; without
// it a colour right on the edge, such as a pure red, could be judged outside and lose some chroma
// in fromLch.
bool inGamut(const Rgb &c) {
    constexpr double eps = 1e-4;
    return c.r >= -eps && c.r <= 1 + eps && c.g >= -eps && c.g <= 1 + eps && c.b >= -eps && c.b <= 1 + eps;
}

QColor linearToColor(const Rgb &c) {
    // The inner clamp removes the small overshoot that inGamut lets through; the outer one catches
    // rounding in the power curve, since fromRgbF makes an ordinary RGB colour only from channels
    // in 0 to 1.
    auto ch = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(ch(c.r)), float(ch(c.g)), float(ch(c.b)));
}

// Polar to rectangular: chroma is the distance from the grey axis and h the angle in degrees, so h
// = 90 puts the whole chroma on b and none on a.
Rgb lchToLinear(double l, double c, double h) {
    const double rad = h * kPi / 180.0;
    return labToLinear(l, c * std::cos(rad), c * std::sin(rad));
}

// Built on first use, so colours can be read before Theme::apply has run; until then they are
// those of this default light scheme. apply assigns into the same object, so a reference from
// Theme::current stays valid while its contents change.
ColorScheme &currentScheme() {
    static ColorScheme scheme = ColorScheme::fromSeed(QColor(0x6750A4), Brightness::Light);
    return scheme;
}

// The platform's own palette, taken before the application's palette is replaced.
QPalette &platformPalette() {
    // A static is filled by the first call and keeps that value. The first call therefore has to
    // come before the theme sets its own palette, or systemBrightness would judge the theme's
    // window colour instead of the platform's.
    static QPalette palette = QGuiApplication::palette();
    return palette;
}

// Style sheet spelling of a colour: six digits when opaque, otherwise eight with the alpha in
// front (#AARRGGBB), which is the order Qt reads.
QString cssColor(const QColor &c) { return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb); }

// An SVG paint attribute (fill or stroke) of `c`, its alpha as the attribute's opacity.
QString svgPaint(const char *attribute, const QColor &c) {
    // Opacity is written apart because SVG does not read Qt's alpha-first hex form. A white fill
    // at 0.38 becomes fill="#ffffff" fill-opacity="0.380".
    return QStringLiteral("%1=\"%2\" %1-opacity=\"%3\"")
        .arg(QLatin1String(attribute), c.name(QColor::HexRgb))
        .arg(c.alphaF(), 0, 'f', 3);
}

// The pictures that style sheets cannot draw (a tick, a switch's track and knob), as
// SVG files of the scheme's colours in a private folder that lives as long as the
// process and is removed on every exit (picture_folder.h); the style sheet names them
// by path. Names -> paths; empty paths when the folder cannot be made.
QList<std::pair<QString, QString>> indicatorImages(const ColorScheme &c) {
    const PictureFolder &folder = PictureFolder::instance();
    QList<std::pair<QString, QString>> out;
    if (!folder.isValid()) {
        qCWarning(lcPlatform, "theme: no folder for indicator pictures; indicators are drawn without them");
        // Every name still gets an entry, with an empty path, so that styleSheet replaces each
        // picture marker. The list has to hold the same names as the write() calls below.
        for (const char *name : {"check", "switchOn", "switchOff", "switchDisabled", "dropDown"})
            out.append({QString::fromLatin1(name), QString()});
        return out;
    }
    // Goes into each file name: a light scheme whose primary is #6750a4 gives check-6750a4l.svg.
    // Another scheme thus gets paths of its own, and a picture that Qt has already loaded under an
    // old path is not shown in its place.
    const QString key =
        c.primary.name(QColor::HexRgb).mid(1) + (c.isDark() ? QStringLiteral("d") : QStringLiteral("l"));
    // Adds one picture to the result under its marker name. A file that exists is left alone, so
    // applying the same scheme again in this process writes nothing.
    const auto write = [&](const QString &name, const QString &svg) {
        const QString path = folder.filePath(name + QLatin1Char('-') + key + QStringLiteral(".svg"));
        QFile file(path);
        if (!QFileInfo::exists(path) && file.open(QIODevice::WriteOnly)) file.write(svg.toUtf8());
        out.append({name, path});
    };
    write(QStringLiteral("check"),
          QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"18\" height=\"18\" viewBox=\"0 0 18 18\">"
                         "<path d=\"M3.5 9.5 L7.5 13 L14.5 5\" fill=\"none\" stroke=\"%1\" stroke-width=\"2.4\" "
                         "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>")
              .arg(c.onPrimary.name(QColor::HexRgb)));
    // Each arg() call fills the lowest place numbers still open, so the calls have to stay in the
    // order of %1 to %5: two paints, the knob's centre, its radius, its paint.
    const auto switchSvg = [](const QColor &track, const QColor &border, const QColor &knob, bool on) {
        // The knob grows and moves when on. Off, it spans x = 8 to 24 of the 52 px track; on, 24
        // to 48, which leaves 4 px to the right end and, with its 24 px height, 4 px above and
        // below.
        const int cx = on ? 36 : 16, r = on ? 12 : 8;
        return QStringLiteral(
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"52\" height=\"32\" viewBox=\"0 0 52 32\">"
                   "<rect x=\"1\" y=\"1\" width=\"50\" height=\"30\" rx=\"15\" %1 %2 stroke-width=\"2\"/>"
                   "<circle cx=\"%3\" cy=\"16\" r=\"%4\" %5/></svg>")
            .arg(svgPaint("fill", track), svgPaint("stroke", border))
            .arg(cx)
            .arg(r)
            .arg(svgPaint("fill", knob));
    };
    // The theme's drop-down arrow (the icon font's "arrow_drop_down"), for combo boxes.
    write(QStringLiteral("dropDown"),
          QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
                         "<path d=\"M7 10l5 5 5-5z\" %1/></svg>")
              .arg(svgPaint("fill", c.onSurfaceVariant)));
    write(QStringLiteral("switchOn"), switchSvg(c.primary, c.primary, c.onPrimary, true));
    write(QStringLiteral("switchOff"), switchSvg(c.surfaceContainerHighest, c.outline, c.outline, false));
    // The translucent colours keep their alpha in the picture, so the surface behind a disabled
    // switch shows through. The values are those that styleSheet uses for disabled controls: 0.12
    // for fills, 0.38 for content.
    write(QStringLiteral("switchDisabled"),
          switchSvg(withOpacity(c.surfaceVariant, 0.12), withOpacity(c.onSurface, 0.12), withOpacity(c.onSurface, 0.38),
                    false));
    return out;
}

} // namespace

// Goes from gamma-coded sRGB through linear RGB, XYZ and Lab to lightness, chroma and hue. Alpha
// is dropped. For a grey, chroma comes out near 0 and the hue is then little more than rounding
// noise.
Lch toLch(const QColor &color) {
    // The colour may be stored as HSV or another model; after this, the channel getters read plain
    // RGB.
    const QColor rgb = color.toRgb();
    const double r = toLinear(rgb.redF()), g = toLinear(rgb.greenF()), b = toLinear(rgb.blueF());
    // Each row adds up to the white point (0.4124564 + 0.3575761 + 0.1804375 = 0.95047), so white
    // gives three ratios of 1 below, hence L = 100 and no chroma.
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
    const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
    double h = std::atan2(bb, a) * 180.0 / kPi;
    // atan2 answers in -180 to 180, while hues here run from 0 to 360: -45 becomes 315.
    if (h < 0) h += 360;
    return {l, std::hypot(a, bb), h};
}

// Keeps lightness and hue and gives up chroma when sRGB cannot show the colour. Cutting off the
// channels one by one instead would shift the hue and the tone, and the contrast between tones
// rests on lightness staying exact.
QColor fromLch(const Lch &lch) {
    const double l = std::clamp(lch.l, 0.0, 100.0);
    // At the two ends of the scale black and white are the sole answers, whatever chroma was asked
    // for, so the search is skipped.
    if (l <= 0) return QColor(0, 0, 0);
    if (l >= 100) return QColor(255, 255, 255);
    double c = std::max(0.0, lch.c);
    if (inGamut(lchToLinear(l, c, lch.h))) return linearToColor(lchToLinear(l, c, lch.h));
    // Largest chroma that fits sRGB at this tone and hue.
    double lo = 0, hi = c;
    // Halves the interval while keeping lo inside the gamut and hi outside. lo starts at 0, a
    // grey, which fits at every lightness between the ends. Thirty rounds shrink a starting chroma
    // of 48 to an uncertainty below 0.0000001.
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        if (inGamut(lchToLinear(l, mid, lch.h))) lo = mid;
        else hi = mid;
    }
    // lo and not the last mid, because lo is the one known to fit.
    return linearToColor(lchToLinear(l, lo, lch.h));
}

// The luminance that contrast is reckoned from: 0 for black, 1 for white. Green counts most and
// blue least. Alpha is ignored, so a translucent colour has to be blended with its ground first.
double relativeLuminance(const QColor &color) {
    const QColor c = color.toRgb();
    return 0.2126 * toLinear(c.redF()) + 0.7152 * toLinear(c.greenF()) + 0.0722 * toLinear(c.blueF());
}

// Symmetric in its arguments, from 1 for equal luminance to 21 for black on white: (1 + 0.05) / (0
// + 0.05). The added 0.05 also keeps the divisor above zero.
double contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Takes over hue and chroma and forgets the lightness: tone() supplies that, so a dark and a light
// shade of one colour lead to much the same palette.
TonalPalette TonalPalette::fromColor(const QColor &color) {
    const Lch lch = toLch(color);
    return TonalPalette(lch.h, lch.c);
}

// Tones near 0 or 100 come out with less chroma than the palette asks for, as fromLch lowers it
// until the colour fits sRGB.
QColor TonalPalette::tone(double t) const { return fromLch({t, m_chroma, m_hue}); }

// Builds the palettes from the seed's hue and reads each role at one tone for light and another
// for dark. Tone is L*, which fixes luminance whatever the hue, so the contrast between two roles
// can be judged from their tones. Tone 40 has a luminance of about 0.113, so primary under
// onPrimary (tone 100) reaches about 1.05 / 0.163, or 6.5:1, for a blue seed as for a yellow one.
ColorScheme ColorScheme::fromSeed(const QColor &seed, Brightness brightness) {
    const Lch key = toLch(seed);
    // Brings a shifted hue back below 360: 330 + 60 = 390 becomes 30. Adding 360 first keeps fmod
    // from answering with a negative hue for shifts down to -360.
    const auto wrap = [](double h) { return std::fmod(h + 360.0, 360.0); };
    // A dull seed is raised to a chroma of 48 so that primary still reads as a colour; a stronger
    // seed keeps its own.
    const TonalPalette p(key.h, std::max(key.c, 48.0));
    // From here to nv the seed lends just its hue. The fixed chromas keep these colours calmer
    // than primary, down to surfaces with a faint tint at 4.
    const TonalPalette s(key.h, 16);
    const TonalPalette t(wrap(key.h + 60), 24);
    const TonalPalette n(key.h, 4);
    const TonalPalette nv(key.h, 8);
    // Errors keep the same red whatever the seed; only the tones follow the brightness.
    const TonalPalette e = TonalPalette::fromColor(QColor(0xB3261E));

    ColorScheme c;
    c.brightness = brightness;
    c.seed = seed;
    const bool light = brightness == Brightness::Light;
    // The first number is the tone in a light scheme, the second in a dark one.
    auto pick = [light](double l, double d) { return light ? l : d; };

    // Each accent group repeats one pattern: colour 40/80, text on it 100/20, container 90/30,
    // text on the container 10/90. Changing one tone of a pair changes the contrast of everything
    // drawn with that pair.
    c.primary = p.tone(pick(40, 80));
    c.onPrimary = p.tone(pick(100, 20));
    c.primaryContainer = p.tone(pick(90, 30));
    c.onPrimaryContainer = p.tone(pick(10, 90));
    // Uses the primary tone of the opposite brightness, because it is shown on inverseSurface,
    // which is dark in a light scheme and light in a dark one.
    c.inversePrimary = p.tone(pick(80, 40));
    c.secondary = s.tone(pick(40, 80));
    c.onSecondary = s.tone(pick(100, 20));
    c.secondaryContainer = s.tone(pick(90, 30));
    c.onSecondaryContainer = s.tone(pick(10, 90));
    c.tertiary = t.tone(pick(40, 80));
    c.onTertiary = t.tone(pick(100, 20));
    c.tertiaryContainer = t.tone(pick(90, 30));
    c.onTertiaryContainer = t.tone(pick(10, 90));
    c.error = e.tone(pick(40, 80));
    c.onError = e.tone(pick(100, 20));
    c.errorContainer = e.tone(pick(90, 30));
    c.onErrorContainer = e.tone(pick(10, 90));
    c.surface = n.tone(pick(98, 6));
    c.onSurface = n.tone(pick(10, 90));
    c.surfaceVariant = nv.tone(pick(90, 30));
    c.onSurfaceVariant = nv.tone(pick(30, 80));
    c.surfaceDim = n.tone(pick(87, 6));
    c.surfaceBright = n.tone(pick(98, 24));
    // The containers step away from the surface as they rise: down from 100 to 90 in a light
    // scheme, up from 4 to 22 in a dark one. Stacked areas stay apart by tone alone, without
    // shadows.
    c.surfaceContainerLowest = n.tone(pick(100, 4));
    c.surfaceContainerLow = n.tone(pick(96, 10));
    c.surfaceContainer = n.tone(pick(94, 12));
    c.surfaceContainerHigh = n.tone(pick(92, 17));
    c.surfaceContainerHighest = n.tone(pick(90, 22));
    c.inverseSurface = n.tone(pick(20, 90));
    c.inverseOnSurface = n.tone(pick(95, 20));
    // outline sits at a middle tone so that field and button borders show on light and dark
    // surfaces; outlineVariant stays near the surface's tone, for dividers and the borders of
    // cards.
    c.outline = nv.tone(pick(50, 60));
    c.outlineVariant = nv.tone(pick(80, 30));
    c.shadow = QColor(0, 0, 0);
    c.scrim = QColor(0, 0, 0);
    // A green at the tones of primary: dark on light surfaces, light on dark ones.
    c.success = TonalPalette::fromColor(QColor(0x2E7D32)).tone(pick(40, 80));
    return c;
}

// Multiplies the alpha the colour already has instead of replacing it: 0.38 on a colour at half
// alpha gives 0.19.
QColor withOpacity(const QColor &color, double opacity) {
    QColor c = color.toRgb();
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

// Mixes the channels and keeps the alpha of base, so an opaque base gives an opaque result. Black
// under white at 0.08 gives a grey of 0.08 per channel. The overlay's own alpha has no part in it.
QColor blend(const QColor &base, const QColor &overlay, double opacity) {
    const QColor a = base.toRgb(), b = overlay.toRgb();
    auto mix = [opacity](float x, float y) { return float(x + (y - x) * opacity); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            a.alphaF());
}

const ColorScheme &Theme::current() { return currentScheme(); }

// The environment variable wins when it says dark or light, in any case and with blanks around it.
// Another value, or none, falls through to the platform's palette.
Brightness Theme::systemBrightness() {
    const QByteArray forced = qgetenv("BEQUORA_THEME").trimmed().toLower();
    if (forced == "dark") return Brightness::Dark;
    if (forced == "light") return Brightness::Light;
    // Measured on the palette saved before the theme came in: a window of #202020 has lightness 32
    // and counts as dark, one of #f0f0f0 has 240 and counts as light.
    return platformPalette().color(QPalette::Window).lightness() < 128 ? Brightness::Dark : Brightness::Light;
}

QPalette Theme::palette(const ColorScheme &c) {
    QPalette pal;
    // Setting a role without a group sets it for active, inactive and disabled widgets alike, so
    // the disabled exceptions below have to come after these calls.
    auto set = [&pal](QPalette::ColorRole role, const QColor &color) { pal.setColor(role, color); };
    set(QPalette::Window, c.surface);
    set(QPalette::WindowText, c.onSurface);
    set(QPalette::Base, c.surface);
    set(QPalette::AlternateBase, c.surfaceContainer);
    set(QPalette::Text, c.onSurface);
    set(QPalette::Button, c.surfaceContainerLow);
    set(QPalette::ButtonText, c.onSurface);
    set(QPalette::BrightText, c.error);
    set(QPalette::Highlight, c.primary);
    set(QPalette::HighlightedText, c.onPrimary);
    // Hints stay clearly lighter than typed text (and still readable).
    set(QPalette::PlaceholderText, c.outline);
    set(QPalette::ToolTipBase, c.inverseSurface);
    set(QPalette::ToolTipText, c.inverseOnSurface);
    set(QPalette::Link, c.primary);
    set(QPalette::LinkVisited, c.tertiary);
    set(QPalette::Light, c.surfaceContainerLowest);
    set(QPalette::Midlight, c.surfaceContainerHigh);
    set(QPalette::Mid, c.outlineVariant);
    set(QPalette::Dark, c.outline);
    set(QPalette::Shadow, c.shadow);
    const QColor disabledText = withOpacity(c.onSurface, 0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Button, withOpacity(c.onSurface, 0.12));
    pal.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(c.onSurface, 0.12));
    return pal;
}

// Fills the template in two passes, the paths of pictures first and then the colours. Nothing is
// cached between calls but the template, so each call reflects the scheme it is given.
QString Theme::styleSheet(const ColorScheme &c) {
    // The names that may follow a single "@" in the template. They must consist of letters, since
    // the scan below stops at the first other character. Hover and pressed shades of filled shapes
    // are blended to opaque colours; those of shapes with a transparent ground are translucent, so
    // that whatever lies behind stays visible.
    QHash<QString, QColor> v{
        {"primary", c.primary},
        {"onPrimary", c.onPrimary},
        {"primaryContainer", c.primaryContainer},
        {"onPrimaryContainer", c.onPrimaryContainer},
        {"inversePrimary", c.inversePrimary},
        {"secondaryContainer", c.secondaryContainer},
        {"onSecondaryContainer", c.onSecondaryContainer},
        {"error", c.error},
        {"surface", c.surface},
        {"onSurface", c.onSurface},
        {"onSurfaceVariant", c.onSurfaceVariant},
        {"surfaceContainerLow", c.surfaceContainerLow},
        {"surfaceContainer", c.surfaceContainer},
        {"surfaceContainerHigh", c.surfaceContainerHigh},
        {"surfaceContainerHighest", c.surfaceContainerHighest},
        {"inverseSurface", c.inverseSurface},
        {"inverseOnSurface", c.inverseOnSurface},
        {"outline", c.outline},
        {"outlineVariant", c.outlineVariant},
        {"disabledBg", withOpacity(c.onSurface, 0.12)},
        {"disabledFg", withOpacity(c.onSurface, 0.38)},
        {"filledHover", blend(c.primary, c.onPrimary, 0.08)},
        {"filledPressed", blend(c.primary, c.onPrimary, 0.12)},
        {"tonalHover", blend(c.secondaryContainer, c.onSecondaryContainer, 0.08)},
        {"tonalPressed", blend(c.secondaryContainer, c.onSecondaryContainer, 0.12)},
        {"elevatedHover", blend(c.surfaceContainerLow, c.primary, 0.08)},
        {"elevatedPressed", blend(c.surfaceContainerLow, c.primary, 0.12)},
        {"floatingHover", blend(c.primaryContainer, c.onPrimaryContainer, 0.08)},
        {"floatingPressed", blend(c.primaryContainer, c.onPrimaryContainer, 0.12)},
        {"primaryHover", withOpacity(c.primary, 0.08)},
        {"primaryPressed", withOpacity(c.primary, 0.12)},
        {"onSurfaceHover", withOpacity(c.onSurface, 0.08)},
        {"onSurfacePressed", withOpacity(c.onSurface, 0.12)},
    };
    // "@@name" stands for a picture's path and "@name" for a colour. Order matters: between rules
    // of equal weight the later one wins, so :disabled follows :hover and :pressed. Borders are
    // paid for out of the padding, which keeps text from moving: a field goes from 1 px border and
    // 9 px 12 px padding to 2 px and 8 px 11 px on focus, 10 px and 13 px either way.
    // "platform--ui--AppBar" is how Qt's sheets spell a class in namespaces.
    static const QString kTemplate = QStringLiteral(R"CSS(
QToolTip { background: @inverseSurface; color: @inverseOnSurface; border: none; padding: 6px 8px; }
QAbstractScrollArea { background: transparent; border: none; }
QAbstractScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }
QScrollArea > QWidget > QWidget { background: transparent; }

QPushButton { background: @surfaceContainerLow; color: @primary; border: none; border-radius: 18px;
              padding: 10px 24px; font-weight: 500; }
QPushButton:hover { background: @elevatedHover; }
QPushButton:pressed { background: @elevatedPressed; }
QPushButton:disabled { background: @disabledBg; color: @disabledFg; }
QPushButton[variant="filled"] { background: @primary; color: @onPrimary; }
QPushButton[variant="filled"]:hover { background: @filledHover; }
QPushButton[variant="filled"]:pressed { background: @filledPressed; }
QPushButton[variant="filled"]:disabled { background: @disabledBg; color: @disabledFg; }
QPushButton[variant="tonal"] { background: @secondaryContainer; color: @onSecondaryContainer; }
QPushButton[variant="tonal"]:hover { background: @tonalHover; }
QPushButton[variant="tonal"]:pressed { background: @tonalPressed; }
QPushButton[variant="tonal"]:disabled { background: @disabledBg; color: @disabledFg; }
QPushButton[variant="outlined"] { background: transparent; color: @primary; border: 1px solid @outline;
                                  padding: 9px 23px; }
QPushButton[variant="outlined"]:hover { background: @primaryHover; }
QPushButton[variant="outlined"]:pressed { background: @primaryPressed; }
QPushButton[variant="outlined"]:disabled { background: transparent; border-color: @disabledBg; color: @disabledFg; }
QPushButton[variant="text"] { background: transparent; color: @primary; padding: 10px 12px; }
QPushButton[variant="text"]:hover { background: @primaryHover; }
QPushButton[variant="text"]:pressed { background: @primaryPressed; }
QPushButton[variant="text"]:disabled { background: transparent; color: @disabledFg; }

QPushButton[floating="true"] { background: @primaryContainer; color: @onPrimaryContainer; border: none;
                               border-radius: 16px; padding: 16px 20px; font-weight: 500; }
QPushButton[floating="true"]:hover { background: @floatingHover; }
QPushButton[floating="true"]:pressed { background: @floatingPressed; }
QPushButton[floating="true"]:disabled { background: @disabledBg; color: @disabledFg; }

QPushButton[chip="true"] { background: transparent; color: @onSurfaceVariant; border: 1px solid @outline;
                           border-radius: 8px; padding: 5px 12px; }
QPushButton[chip="true"]:hover { background: @onSurfaceHover; }
QPushButton[chip="true"]:checked { background: @secondaryContainer; color: @onSecondaryContainer;
                                   border-color: @secondaryContainer; }
QPushButton[chip="true"]:disabled { background: transparent; color: @disabledFg; border-color: @disabledBg; }

QPushButton[segment] { background: transparent; color: @onSurface; border: 1px solid @outline; padding: 9px 12px; }
QPushButton[segment="middle"] { border-left: none; border-radius: 0px; }
QPushButton[segment="first"] { border-top-left-radius: 18px; border-bottom-left-radius: 18px;
                               border-top-right-radius: 0px; border-bottom-right-radius: 0px; }
QPushButton[segment="last"] { border-left: none; border-top-left-radius: 0px; border-bottom-left-radius: 0px;
                              border-top-right-radius: 18px; border-bottom-right-radius: 18px; }
QPushButton[segment="only"] { border-radius: 18px; }
QPushButton[segment]:hover { background: @onSurfaceHover; }
QPushButton[segment]:checked { background: @secondaryContainer; color: @onSecondaryContainer; }
QPushButton[segment]:disabled { color: @disabledFg; border-color: @disabledBg; }

QToolButton { background: transparent; border: none; border-radius: 18px; padding: 8px; color: @onSurfaceVariant; }
QToolButton:hover { background: @onSurfaceHover; }
QToolButton:pressed { background: @onSurfacePressed; }
QToolButton[variant="filled"] { background: @primary; color: @onPrimary; }
QToolButton[variant="filled"]:hover { background: @filledHover; }
QToolButton[variant="filled"]:disabled { background: @disabledBg; }
QToolButton[variant="outlined"] { border: 1px solid @outline; }

QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDateEdit, QTimeEdit {
    background: transparent; border: 1px solid @outline; border-radius: 4px; padding: 9px 12px;
    selection-background-color: @primary; selection-color: @onPrimary; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus {
    border: 2px solid @primary; padding: 8px 11px; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: @disabledFg; border-color: @disabledBg; }
QLineEdit[error="true"], QPlainTextEdit[error="true"] { border-color: @error; }
QLineEdit[readOnly="true"], QLineEdit[readOnly="true"]:disabled,
QPlainTextEdit[readOnly="true"], QPlainTextEdit[readOnly="true"]:disabled,
QTextEdit[readOnly="true"], QTextEdit[readOnly="true"]:disabled {
    color: @onSurface; background: @surfaceContainerHighest; border: 1px solid @surfaceContainerHighest;
    border-radius: 4px; }
QLineEdit[readOnly="true"]:focus, QPlainTextEdit[readOnly="true"]:focus, QTextEdit[readOnly="true"]:focus {
    border: 2px solid @outline; padding: 8px 11px; }
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: center right; width: 36px; border: none; }
QComboBox::down-arrow { image: url(@@dropDown); width: 24px; height: 24px; }
QComboBox::down-arrow:disabled { image: none; }
QComboBox QAbstractItemView { background: @surfaceContainer; color: @onSurface; border: none; padding: 8px 0px;
                              outline: none; selection-background-color: @onSurfacePressed;
                              selection-color: @onSurface; }
QComboBox QAbstractItemView::item { min-height: 40px; padding: 0px 12px; }

QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { border: none; background: transparent; width: 16px; }

QCheckBox, QRadioButton { color: @onSurface; spacing: 12px; padding: 4px 0px; }
QCheckBox:disabled, QRadioButton:disabled { color: @disabledFg; }
QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid @onSurfaceVariant; border-radius: 3px;
                       background: transparent; }
QCheckBox::indicator:hover { border-color: @onSurface; background: @onSurfaceHover; }
QCheckBox::indicator:checked { border-color: @primary; background: @primary; image: url(@@check); }
QCheckBox::indicator:disabled { border-color: @disabledFg; }
QCheckBox::indicator:checked:disabled { border-color: @disabledBg; background: @disabledBg; }
QRadioButton::indicator { width: 16px; height: 16px; border: 2px solid @onSurfaceVariant; border-radius: 10px;
                          background: transparent; }
QRadioButton::indicator:hover { border-color: @onSurface; background: @onSurfaceHover; }
QRadioButton::indicator:checked { border-color: @primary;
    background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                                stop:0 @primary, stop:0.55 @primary, stop:0.6 transparent); }
QRadioButton::indicator:disabled { border-color: @disabledFg; }
QCheckBox[switch="true"] { padding: 4px; }
QCheckBox[switch="true"]::indicator { width: 52px; height: 32px; border: none; border-radius: 0px;
                                      background: transparent; image: url(@@switchOff); }
QCheckBox[switch="true"]::indicator:checked { image: url(@@switchOn); background: transparent; }
QCheckBox[switch="true"]::indicator:disabled { image: url(@@switchDisabled); }

QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: @outline; border-radius: 3px; }
QScrollBar::handle:hover { background: @onSurfaceVariant; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QTabWidget::pane { border: none; border-top: 1px solid @outlineVariant; top: -1px; }
QTabWidget::tab-bar { left: 0px; }
QTabBar { background: transparent; qproperty-drawBase: 0; }
QTabBar::tab { background: transparent; color: @onSurfaceVariant; border: none; border-bottom: 3px solid transparent;
               padding: 10px 16px 7px 16px; min-height: 24px; font-weight: 500; }
QTabBar::tab:hover { background: @onSurfaceHover; color: @onSurface; }
QTabBar::tab:pressed { background: @onSurfacePressed; }
QTabBar::tab:selected { color: @primary; border-bottom: 3px solid @primary; }
QTabBar::tab:disabled { color: @disabledFg; }
QTabBar QToolButton { background: @surface; border-radius: 0px; padding: 0px; }
QTabBar QToolButton:hover { background: @surfaceContainerHigh; }

QHeaderView { background: @surfaceContainer; border: none; }
QHeaderView::section { background: @surfaceContainer; color: @onSurfaceVariant; border: none;
                       border-bottom: 1px solid @outlineVariant; padding: 6px 8px; }
QTreeView, QListView, QTableView { background: @surface; color: @onSurface; alternate-background-color: @surfaceContainerLow;
                                   selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer; }

QCalendarWidget QWidget#qt_calendar_navigationbar { background: @surfaceContainerHigh; }
QCalendarWidget QToolButton { color: @onSurface; background: transparent; font-weight: 500; padding: 6px 10px; }
QCalendarWidget QToolButton:hover { background: @onSurfaceHover; }
QCalendarWidget QSpinBox { color: @onSurface; background: @surfaceContainerHigh; border: none; padding: 2px 4px; }
QCalendarWidget QAbstractItemView { background: @surfaceContainerHigh; color: @onSurface; outline: none;
                                    selection-background-color: @primary; selection-color: @onPrimary; }
QCalendarWidget QAbstractItemView:disabled { color: @disabledFg; }
QCalendarWidget QMenu { color: @onSurface; }
QCalendarWidget QToolButton::menu-indicator { image: none; width: 0px; }
QCalendarWidget QSpinBox::up-button, QCalendarWidget QSpinBox::down-button { width: 0px; border: none; }

QMenu { background: @surfaceContainer; border: none; padding: 8px 0px; }
QMenu::item { padding: 8px 16px; }
QMenu::item:selected { background: @onSurfaceHover; }
QProgressBar { border: none; background: @surfaceContainerHighest; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: @primary; border-radius: 2px; }

QFrame[card="elevated"] { background: @surfaceContainerLow; border: none; border-radius: 12px; }
QFrame[card="filled"] { background: @surfaceContainerHighest; border: none; border-radius: 12px; }
QFrame[card="outlined"] { background: @surface; border: 1px solid @outlineVariant; border-radius: 12px; }

QFrame[overlay="dialog"] { background: @surfaceContainerHigh; border: none; border-radius: 28px; }
QFrame[overlay="sheet"] { background: @surfaceContainerLow; border: none;
                          border-top-left-radius: 28px; border-top-right-radius: 28px; }
QFrame[overlay="fullscreen"] { background: @surface; border: none; }
QFrame[snackBar="true"] { background: @inverseSurface; border: none; border-radius: 4px; }
QFrame[snackBar="true"] QLabel { color: @inverseOnSurface; }
QFrame[snackBar="true"] QPushButton { background: transparent; color: @inversePrimary; padding: 6px 8px; }
platform--ui--AppBar { background: @surface; }

*[textStyle="body"] { font-size: 14px; font-weight: normal; }
*[textStyle="bodyLarge"] { font-size: 16px; font-weight: normal; }
*[textStyle="bodySmall"] { font-size: 12px; font-weight: normal; }
*[textStyle="label"] { font-size: 14px; font-weight: 500; }
*[textStyle="labelSmall"] { font-size: 11px; font-weight: 500; }
*[textStyle="titleSmall"] { font-size: 14px; font-weight: 500; }
*[textStyle="titleMedium"] { font-size: 16px; font-weight: 500; }
*[textStyle="titleLarge"] { font-size: 22px; font-weight: normal; }
*[textStyle="headlineSmall"] { font-size: 24px; font-weight: normal; }
*[textStyle="headlineMedium"] { font-size: 28px; font-weight: normal; }
*[textStyle="headlineLarge"] { font-size: 32px; font-weight: normal; }
*[bold="true"] { font-weight: bold; }
QLabel[tone="secondary"] { color: @onSurfaceVariant; }
QLabel[tone="primary"] { color: @primary; }
QLabel[tone="error"] { color: @error; }
QLabel[tone="onPrimaryContainer"] { color: @onPrimaryContainer; }
)CSS");
    QString css = kTemplate;
    // Pictures go before colours: their names are not in v, so the scan below would leave such a
    // marker standing in the sheet.
    for (const auto &[name, file] : indicatorImages(c)) css.replace(QStringLiteral("@@") + name, file);
    // Every "@" followed by letters is a colour's name. Scanned by hand: a regular
    // expression here would map PCRE2 and its JIT compiler (about 0.3 MB) before the
    // first screen, for this one pattern.
    const auto isLetter = [](QChar ch) {
        return (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'));
    };
    QString out;
    out.reserve(css.size() + 1024);
    // Start of the text not yet copied to out. For "color: @primary;" the "@" is at 7 and the name
    // ends before 15: "color: " is copied, the colour follows, and last becomes 15, so the
    // semicolon goes out with the next piece.
    qsizetype last = 0;
    for (qsizetype at = css.indexOf(QLatin1Char('@')); at >= 0; at = css.indexOf(QLatin1Char('@'), at + 1)) {
        // Takes the longest run of letters, so "@primaryHover" is looked up whole. Replacing name
        // by name could hit "@primary" inside it and leave "Hover" behind the colour.
        qsizetype end = at + 1;
        while (end < css.size() && isLetter(css.at(end))) ++end;
        // An "@" without a letter after it is ordinary text; as last does not move, it is copied
        // along with the next piece.
        if (end == at + 1) continue;
        out += QStringView(css).mid(last, at - last);
        const QString name = css.mid(at + 1, end - at - 1);
        // An unknown name is put back with its "@", so a misspelt colour can be found in the
        // finished sheet.
        out += v.contains(name) ? cssColor(v.value(name)) : QStringView(css).mid(at, end - at).toString();
        last = end;
        // The loop adds 1 before it searches, so the next search begins exactly at end.
        at = end - 1;
    }
    out += QStringView(css).mid(last);
    return out;
}

namespace {

constexpr double kFocusStroke = 2; // a focus ring's stroke (a button's ring has two)

// The buttons whose focus shows as the theme's focus ring (drawFocusRing).
const QAbstractButton *ringedButton(const QObject *object) {
    // Both classes derive from QAbstractButton, which makes the cast below valid. Check boxes and
    // radio buttons give null here, and so does a null object, so callers need no check of their
    // own.
    if (qobject_cast<const QPushButton *>(object) || qobject_cast<const QToolButton *>(object))
        return static_cast<const QAbstractButton *>(object);
    return nullptr;
}

// Fusion, with the lists of combo boxes drawn by a styled delegate, so that the style
// sheet's item rules (height, padding) apply to them, and a list that opens at least
// as wide as its widest item (within the screen): every item shows whole. A focused
// push or tool button gets its ring drawn over it once it has painted itself, the same
// for every look: the style sheet draws no focus of tool buttons, and a push button's
// focus frame only where the sheet lets it.
class ThemeStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the base style.
    explicit ThemeStyle(QStyle *base) : QProxyStyle(base) {}
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    // Runs for each widget that takes on the style, and again on every repolish(). Installing the
    // same filter twice does not double it: Qt moves it to the end of the list, which makes it the
    // first to see an event.
    void polish(QWidget *widget) override {
        QProxyStyle::polish(widget);
        if (ringedButton(widget)) widget->installEventFilter(this);
        auto *combo = qobject_cast<QComboBox *>(widget);
        if (!combo) return;
        // A styled delegate that is already there, whether set by the caller or by an earlier
        // polish, is kept. The new one belongs to the combo box, which deletes it.
        if (!qobject_cast<QStyledItemDelegate *>(combo->itemDelegate()))
            combo->setItemDelegate(new QStyledItemDelegate(combo));
        // The list sits inside a container that is the actual popup window. Its Show event is what
        // eventFilter waits for in order to widen it.
        if (QWidget *popup = combo->view()->parentWidget()) popup->installEventFilter(this);
    }

    // The keyboard focus shows as a ring in the scheme's primary colour, with rounded
    // corners, around the focused control (Fusion's is a thin frame in the palette's
    // highlight, hard to see on the scheme's surfaces); on a button, as the button's
    // focus ring (drawFocusRing). A switch's ring goes round its track, 2 px out from
    // it, on what lies behind the switch (the sheet gives it the room): drawn over the
    // track, as a check box's frame is, it vanished into a track in the primary colour
    // and stood out little from the outline of one that is off.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        if (ringedButton(widget)) return; // its ring comes after it painted (eventFilter)
        // The painter is the caller's and goes on being used, so pen, brush and hints are put back
        // afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::current().primary, kFocusStroke));
        painter->setBrush(Qt::NoBrush);
        if (const auto *box = switchBox(widget)) {
            // A 2 px stroke centred 3 px out covers 2 to 4 px from the track, which just fits the
            // 4 px padding the sheet gives a switch. A track of 52 by 32 gets a ring of 58 by 38
            // with fully round ends of radius 19.
            const QRectF ring = QRectF(switchTrack(box)).adjusted(-3, -3, 3, 3);
            painter->drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        } else {
            // Half of a 2 px stroke falls outside its path; moving the path in by 1 px keeps the
            // stroke within the rectangle, where it is not clipped.
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 6, 6);
        }
        painter->restore();
    }

    // Reads the same property that the sheet's switch rules select on, so picture and ring agree
    // on what a switch is. Gives null for a plain check box, another kind of widget or no widget.
    static const QCheckBox *switchBox(const QWidget *widget) {
        const auto *box = qobject_cast<const QCheckBox *>(widget);
        return box && box->property("switch").toBool() ? box : nullptr;
    }

    // Where a switch's track lies in it (its indicator, as the style sheet places it).
    static QRect switchTrack(const QCheckBox *box) {
        // Filled in by hand because QCheckBox keeps its own initStyleOption() protected.
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        option.icon = box->icon();
        option.iconSize = box->iconSize();
        // Asks the widget's style and not this class: with a style sheet set, that is Qt's sheet
        // style around this one, which knows the padding and the indicator size from the rules.
        return box->style()->subElementRect(SE_CheckBoxIndicator, &option, box);
    }

    // A focused button's ring: two strokes of 2 px along its edge, inside its shape. The
    // outer one meets what lies behind the button: the primary colour, as every focus of
    // the theme (inversePrimary on the inverse surface of a snack bar; on a button filled
    // with the primary colour, the colour of text on surfaces), which stands out from
    // every surface and container of its scheme. The inner one meets the button's fill
    // and is in the button's own text colour, which stands out from that fill. One colour
    // cannot do both: a dark scheme's filled button (tone 80) on a dialog or a container
    // (tone 17 to 30) leaves no tone that differs 3:1 from each.
    static void drawFocusRing(QWidget *button) {
        const ColorScheme &c = Theme::current();
        // The property sits on the snack bar's frame and not on its buttons, so the search climbs
        // through the parents and ends at the first hit or at the top.
        bool inverse = false;
        for (const QWidget *w = button; w && !inverse; w = w->parentWidget())
            inverse = w->property("snackBar").toBool();
        const bool filled = button->property("variant").toString() == QLatin1String("filled");
        // The snack bar is tested first, so a filled button inside one still takes the colour
        // meant for the inverse surface.
        const QColor outer = inverse ? c.inversePrimary : filled ? c.onSurface : c.primary;
        const QColor inner = button->palette().color(QPalette::ButtonText);
        const QRectF edge = QRectF(button->rect());
        // Opens a painter on the widget itself, which Qt allows only while that widget is handling
        // a paint event; eventFilter calls this at such a moment.
        QPainter painter(button);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(outer, kFocusStroke));
        // Centred 1 px in, the outer stroke covers 0 to 2 px from the edge; the inner one, 3 px
        // in, covers 2 to 4. They touch without a gap and without overlapping.
        painter.drawPath(buttonShape(button, edge.adjusted(1, 1, -1, -1), 1));
        painter.setPen(QPen(inner, kFocusStroke));
        painter.drawPath(buttonShape(button, edge.adjusted(3, 3, -3, -3), 3));
    }

    // The outline of a button as the style sheet rounds it, `inset` pixels inside its
    // edge (the corner radii shrink by as much): push and tool buttons 18 (at most half
    // their height), floating buttons 16, chips 8, the segments of a segmented choice
    // on their outer ends only.
    static QPainterPath buttonShape(const QWidget *button, const QRectF &rect, double inset) {
        // These radii repeat the ones in the style sheet, and a change has to be made in both
        // places for the ring to follow the button's corners.
        double radius = 18;
        if (button->property("floating").toBool()) radius = 16;
        else if (button->property("chip").toBool()) radius = 8;
        // Caps first, then shrinks. A 24 px high button has 12 instead of 18, which leaves 9 for
        // an inset of 3; a 40 px one keeps 18 and gets 15. The floor of 0 covers buttons too low
        // for the inset.
        radius = std::max(0.0, std::min(radius, button->height() / 2.0) - inset);
        double left = radius, right = radius;
        // Buttons without the property, and the segment "only", match none of the cases and stay
        // round at both ends.
        const QString segment = button->property("segment").toString();
        if (segment == QLatin1String("first")) right = 0;
        else if (segment == QLatin1String("last")) left = 0;
        else if (segment == QLatin1String("middle")) left = right = 0;
        // Runs clockwise from the top left corner. In Qt's angles 90 is the top and a negative
        // sweep goes clockwise, so each arc ends where the next edge starts. A radius of 0 leaves
        // an empty arc, and the two edges meet in a square corner.
        QPainterPath path;
        path.moveTo(rect.left() + left, rect.top());
        path.lineTo(rect.right() - right, rect.top());
        path.arcTo(QRectF(rect.right() - 2 * right, rect.top(), 2 * right, 2 * right), 90, -90);
        path.lineTo(rect.right(), rect.bottom() - right);
        path.arcTo(QRectF(rect.right() - 2 * right, rect.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
        path.lineTo(rect.left() + left, rect.bottom());
        path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
        path.lineTo(rect.left(), rect.top() + left);
        path.arcTo(QRectF(rect.left(), rect.top(), 2 * left, 2 * left), 180, -90);
        path.closeSubpath();
        return path;
    }

    // Undoes what polish installed. When another style takes over, as on a second Theme::apply,
    // the widgets are unpolished from the old one, and a filter left behind would go on drawing
    // its ring.
    void unpolish(QWidget *widget) override {
        if (ringedButton(widget)) widget->removeEventFilter(this);
        QProxyStyle::unpolish(widget);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && ringedButton(watched)) {
            auto *button = static_cast<QWidget *>(watched);
            if (!button->hasFocus()) return QProxyStyle::eventFilter(watched, event);
            // The button paints itself first (handed the event here, it skips the filters
            // installed before this one), then the ring goes over it, in the same paint.
            static_cast<QObject *>(button)->event(event);
            drawFocusRing(button);
            // Ends the delivery: the button has had its paint event already, and a second one
            // would paint over the ring.
            return true;
        }
        // polish puts this filter on ringed buttons and on combo box popups, so a watched object
        // that is not a button is a popup, which is what makes the cast valid.
        if (event->type() == QEvent::Show && !ringedButton(watched)) widen(static_cast<QWidget *>(watched));
        return QProxyStyle::eventFilter(watched, event);
    }

private:
    // Grows a combo box's popup to the width of its widest item. Runs on Show, when the list has
    // its model and the popup its place on the screen.
    static void widen(QWidget *popup) {
        auto *list = popup->findChild<QAbstractItemView *>();
        if (!list || !list->model()) return;
        const QMargins margins = popup->contentsMargins();
        // What the widest item takes plus all that surrounds it: an item of 220 px in a list with
        // a 1 px frame and no margins needs 222.
        int need = list->sizeHintForColumn(0) + 2 * list->frameWidth() + margins.left() + margins.right();
        if (list->verticalScrollBar()->isVisible()) need += list->verticalScrollBar()->width();
        // The popup is never made narrower than Qt made it.
        if (popup->width() >= need) return;
        // Without a screen the rectangle stays invalid, and the limits below are skipped.
        QRect area = popup->screen() ? popup->screen()->availableGeometry() : QRect();
        const int width = area.isValid() ? std::min(need, area.width()) : need;
        int x = popup->x();
        // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to 1919, a
        // popup at 1800 that needs 222 px would end at 2022, so it moves left to 1920 - 222 =
        // 1698, though not past the left edge.
        if (area.isValid() && x + width > area.right() + 1) x = std::max(area.left(), area.right() + 1 - width);
        popup->setGeometry(x, popup->y(), width, popup->height());
    }
};

} // namespace

const char *const kEmojiFontFamily = "Noto Color Emoji";

// Puts the emoji family first and keeps the others as fallbacks for characters it lacks.
void setEmojiFont(QWidget *widget) {
    if (!widget) return;
    QFont font = widget->font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    // Removed before it is put in front, so that repeated calls leave one entry.
    families.removeAll(QString::fromLatin1(kEmojiFontFamily));
    families.prepend(QString::fromLatin1(kEmojiFontFamily));
    font.setFamilies(families);
    widget->setFont(font);
}

// May be called again to change the theme while the application runs. A brightness that is given
// wins over the system's.
void Theme::apply(const QColor &seed, std::optional<Brightness> brightness) {
    platformPalette(); // keep the platform's palette before replacing it
    const Brightness b = brightness.value_or(systemBrightness());
    // Assigned before style and sheet are set, because the focus rings and the icon helpers read
    // the scheme through Theme::current.
    currentScheme() = ColorScheme::fromSeed(seed, b);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Without a widgets application the scheme is still in place for code that just reads colours.
    if (!app) return;
    // create() gives null when the style is not available, and the current style then stays. The
    // application takes ownership of the new style.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new ThemeStyle(fusion));
    QApplication::setPalette(palette(currentScheme()));
    // Applied only if the family is already known to Qt, so a bundled font has to be registered
    // before this call. The 14 px match the sheet's "body" text.
    if (QFontDatabase::families().contains(QStringLiteral("Roboto"))) {
        QFont font(QStringLiteral("Roboto"));
        font.setPixelSize(14);
        QApplication::setFont(font);
    }
    // Last, because setting the sheet polishes the widgets again, and by then scheme, palette and
    // font should be the new ones.
    app->setStyleSheet(styleSheet(currentScheme()));
}

void setReadOnlyField(QWidget *field, bool readOnly) {
    if (!field) return;
    // QLineEdit, QPlainTextEdit and QTextEdit all have the property; the style sheet
    // reads it at polish time.
    if (field->property("readOnly").toBool() == readOnly) return;
    // On those classes this calls setReadOnly(), so one call changes both how the field behaves
    // and which rules match it.
    field->setProperty("readOnly", readOnly);
    repolish(field);
}

// Qt does not evaluate property selectors again when a property changes on a widget that is
// already polished; taking the style off and putting it on does. Setting a property that the sheet
// reads therefore needs this call afterwards.
void repolish(QWidget *widget) {
    if (!widget) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

namespace {
// The values that the sheet's variant selectors compare with. "elevated" has no rule of its own:
// such a button shows the plain QPushButton rules.
const char *kindName(ButtonKind kind) {
    switch (kind) {
    case ButtonKind::Filled:
        return "filled";
    case ButtonKind::Tonal:
        return "tonal";
    case ButtonKind::Outlined:
        return "outlined";
    case ButtonKind::Text:
        return "text";
    case ButtonKind::Elevated:
        break;
    }
    return "elevated";
}

// Repeats the text colours the sheet gives each variant. An icon is a finished picture that the
// sheet's color does not reach, so it has to be made in the matching colour.
QColor kindTextColor(ButtonKind kind) {
    const ColorScheme &c = Theme::current();
    switch (kind) {
    case ButtonKind::Filled:
        return c.onPrimary;
    case ButtonKind::Tonal:
        return c.onSecondaryContainer;
    default:
        return c.primary;
    }
}

// These strings are the sheet's textStyle values; one changed here has to change there too, or the
// text falls back to the default font without a message.
const char *styleName(TextStyle s) {
    switch (s) {
    case TextStyle::Body:
        return "body";
    case TextStyle::BodyLarge:
        return "bodyLarge";
    case TextStyle::BodySmall:
        return "bodySmall";
    case TextStyle::Label:
        return "label";
    case TextStyle::LabelSmall:
        return "labelSmall";
    case TextStyle::TitleSmall:
        return "titleSmall";
    case TextStyle::TitleMedium:
        return "titleMedium";
    case TextStyle::TitleLarge:
        return "titleLarge";
    case TextStyle::HeadlineSmall:
        return "headlineSmall";
    case TextStyle::HeadlineMedium:
        return "headlineMedium";
    case TextStyle::HeadlineLarge:
        return "headlineLarge";
    }
    return "body";
}
} // namespace

void setButtonKind(QAbstractButton *button, ButtonKind kind) {
    if (!button) return;
    button->setProperty("variant", QString::fromLatin1(kindName(kind)));
    repolish(button);
}

// Qt takes a single "&" in a button's text as the mark of a shortcut letter and hides it. "Save &
// close" becomes "Save && close", which shows as it was written.
QString buttonText(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QPushButton *makeButton(const QString &text, ButtonKind kind, const QString &iconName, QWidget *parent) {
    auto *b = new QPushButton(buttonText(text), parent);
    // Set before the button is first polished, so the sheet finds it there and no repolish is
    // needed, unlike in setButtonKind.
    b->setProperty("variant", QString::fromLatin1(kindName(kind)));
    b->setCursor(Qt::PointingHandCursor);
    if (!iconName.isEmpty()) {
        b->setIcon(icon(iconName, kindTextColor(kind), 18));
        b->setIconSize(QSize(18, 18));
    }
    return b;
}

QCheckBox *makeCheckBox(const QString &text, QWidget *parent) { return new QCheckBox(buttonText(text), parent); }

// Tool tips decide by the look of a text whether it is markup. One that would pass for markup is
// escaped, so its characters show literally; the rest goes through unchanged.
QString plainToolTip(const QString &text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QToolButton *makeIconButton(const QString &iconName, const QString &tooltip, bool filled, QWidget *parent) {
    auto *b = new QToolButton(parent);
    const ColorScheme &c = Theme::current();
    b->setIcon(icon(iconName, filled ? c.onPrimary : c.onSurfaceVariant, 24));
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tooltip);
    // The button shows no text, so this is the name a screen reader has for it.
    b->setAccessibleName(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    if (filled) b->setProperty("variant", QStringLiteral("filled"));
    return b;
}

void setTextStyle(QWidget *widget, TextStyle style, bool bold) {
    if (!widget) return;
    widget->setProperty("textStyle", QString::fromLatin1(styleName(style)));
    // The sheet's bold rule comes after the text styles and weighs the same, so it overrides their
    // weight; false matches no rule and leaves the style's own.
    widget->setProperty("bold", bold);
    repolish(widget);
}

void setTextTone(QWidget *widget, TextTone tone) {
    if (!widget) return;
    // The sheet has no rule for "normal", so setting it takes an earlier tone off again and the
    // label returns to its default colour. The tone rules apply to QLabel and the classes derived
    // from it.
    const char *name = "normal";
    switch (tone) {
    case TextTone::Secondary:
        name = "secondary";
        break;
    case TextTone::Primary:
        name = "primary";
        break;
    case TextTone::Error:
        name = "error";
        break;
    case TextTone::OnPrimaryContainer:
        name = "onPrimaryContainer";
        break;
    case TextTone::Normal:
        break;
    }
    widget->setProperty("tone", QString::fromLatin1(name));
    repolish(widget);
}

Card::Card(CardKind kind, QWidget *parent) : QFrame(parent) { setKind(kind); }

// The sheet selects on QFrame with this property, which matches a Card because a type selector
// also covers derived classes.
void Card::setKind(CardKind kind) {
    const char *name = kind == CardKind::Filled ? "filled" : kind == CardKind::Outlined ? "outlined" : "elevated";
    setProperty("card", QString::fromLatin1(name));
    repolish(this);
}

} // namespace platform::ui
