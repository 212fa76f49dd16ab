/*
 * Turns icon names into glyphs of an icon font and draws them as scalable icons. iconFont() holds
 * the one shared state: on first use it registers a font and settles where names are looked up,
 * either the table compiled in or a hash read from a file. iconCodepoint() searches whichever was
 * chosen, and icon() wraps the codepoint found in a GlyphIconEngine that paints it as text at the
 * size asked for. IconLabel keeps a name, colour and size and renders them to a pixmap again
 * whenever one of them, or its enabled state, changes.
 */
#include "platform/ui/icons.h"

#include "platform/ui/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace platform::ui {

namespace {

struct CompiledIcon {
    const char *name;
    char32_t codepoint;
};

#if defined(BEQUORA_ICON_TABLE)
// The font package's table as it was at build time, sorted by name.
constexpr CompiledIcon kCompiledTable[] = {
#include BEQUORA_ICON_TABLE
};
#endif

// What the single lookup found. An empty family means no font could be registered, and then no
// names are loaded either; when `compiled` is set, `codepoints` stays empty.
struct IconFont {
    bool loaded = false;
    QString family;
    QHash<QString, char32_t> codepoints;
    bool compiled = false; // the names are kCompiledTable's
};

// Whether `path` is the table compiled in, unchanged: then it need not be read.
bool isCompiledTable(const QString &path) {
#if defined(BEQUORA_ICON_TABLE)
    static const QString source = QStringLiteral(BEQUORA_ICON_TABLE_SOURCE);
    // Path and size are compared without opening the file, which spares reading and parsing the
    // table at startup.
    return path == source && QFileInfo(path).size() == BEQUORA_ICON_TABLE_SIZE;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QStringList fontCandidates() {
    QStringList out;
    // applicationDirPath() needs an application object, so without one only the system path is
    // offered.
    if (QCoreApplication::instance())
        out << QCoreApplication::applicationDirPath() + QStringLiteral("/data/fonts/MaterialIcons-Regular.ttf");
    out << QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    return out;
}

// The table of names: a "codepoints" file ("name hex" per line) beside the font, or the
// package's SCSS map ("name": hex,).
QStringList tableCandidates(const QString &fontPath) {
    QStringList out;
    if (!fontPath.isEmpty()) {
        const QString dir = QFileInfo(fontPath).absolutePath();
        out << dir + QStringLiteral("/MaterialIcons-Regular.codepoints") << dir + QStringLiteral("/codepoints");
    }
    if (QCoreApplication::instance())
        out << QCoreApplication::applicationDirPath() + QStringLiteral("/data/fonts/codepoints");
    out << QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
    return out;
}

// Adds the names found in `path` to `into`. A file that cannot be opened adds nothing, which lets
// the caller go on to its next candidate; lines in neither format are skipped, and a name that
// occurs twice keeps its last codepoint.
void readTable(const QString &path, QHash<QString, char32_t> &into) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    static const QRegularExpression scss(QStringLiteral("^\\s*\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-fA-F]+)"));
    static const QRegularExpression plain(QStringLiteral("^([a-z0-9_]+)\\s+([0-9a-fA-F]+)\\s*$"));
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        // Either format can turn up in any candidate, so each line is tried against both: `"abc":
        // e001,` matches the first pattern and `abc e001` the second, and both store 0xE001 under
        // abc.
        auto m = scss.match(line);
        if (!m.hasMatch()) m = plain.match(line);
        if (!m.hasMatch()) continue;
        bool ok = false;
        const uint cp = m.captured(2).toUInt(&ok, 16);
        // Zero and values above 0x10FFFF, the last Unicode codepoint, are no characters to draw;
        // toUInt() clears `ok` when the digits overflow.
        if (ok && cp > 0 && cp <= 0x10FFFF) into.insert(m.captured(1), char32_t(cp));
    }
}

IconFont &iconFont() {
    static IconFont font;
    // Fonts can be registered only once a QGuiApplication exists. A call before that returns the
    // empty state without marking it loaded, so a later call still does the lookup.
    if (font.loaded || !qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return font;
    // Set before the search, so a search that finds nothing is not repeated on every icon.
    font.loaded = true;
    QString fontPath;
    for (const QString &candidate : fontCandidates()) {
        if (!QFileInfo::exists(candidate)) continue;
        const int id = QFontDatabase::addApplicationFont(candidate);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty()) {
            font.family = families.first();
            fontPath = candidate;
            break;
        }
    }
    if (font.family.isEmpty()) return font;
    for (const QString &table : tableCandidates(fontPath)) {
        // The candidates are tried in order, so a table beside the font that yields names is used
        // ahead of the compiled one.
        if (isCompiledTable(table)) {
            font.compiled = true;
            break;
        }
        readTable(table, font.codepoints);
        if (!font.codepoints.isEmpty()) break;
    }
    return font;
}

// Paints one glyph as text each time it is asked, so the icon stays sharp at any size. The colour
// is fixed when the engine is made; only the disabled mode alters it, and the on/off state is
// ignored.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(QString family, char32_t codepoint, QColor color)
        : m_family(std::move(family)), m_codepoint(codepoint), m_color(std::move(color)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        QColor c = m_color;
        if (mode == QIcon::Disabled) c = withOpacity(c, 0.38);
        QFont f(m_family);
        // The glyph fits the shorter side, so a 40 by 24 rectangle gets a 24 pixel glyph, centred;
        // the lower bound of 1 is there because Qt rejects a pixel size of 0.
        f.setPixelSize(std::max(1, std::min(rect.width(), rect.height())));
        // Keeps Qt from taking a glyph the icon font lacks from some other font.
        f.setStyleStrategy(QFont::NoFontMerging);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(f);
        painter->setPen(c);
        // A codepoint above 0xFFFF takes two QChars, which fromUcs4() produces.
        painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&m_codepoint, 1));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new QPixmap holds undefined pixels until it is filled.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(m_family, m_codepoint, m_color); }
    QString key() const override { return QStringLiteral("platform.ui.glyph"); }

private:
    QString m_family;
    char32_t m_codepoint;
    QColor m_color;
};

} // namespace

std::optional<char32_t> iconCodepoint(const QString &name) {
    const IconFont &f = iconFont();
#if defined(BEQUORA_ICON_TABLE)
    if (f.compiled) {
        // The binary search relies on the table being sorted in the order QString::compare() uses.
        // It stops at the first name not less than the one sought, which may be a different name,
        // hence the equality test after it.
        const auto it = std::lower_bound(
            std::begin(kCompiledTable), std::end(kCompiledTable), name,
            [](const CompiledIcon &e, const QString &n) { return QString::compare(QLatin1StringView(e.name), n) < 0; });
        if (it == std::end(kCompiledTable) || QLatin1StringView(it->name) != name) return std::nullopt;
        return it->codepoint;
    }
#endif
    auto it = f.codepoints.constFind(name);
    if (it == f.codepoints.constEnd()) return std::nullopt;
    return *it;
}

bool hasIcon(const QString &name) { return iconCodepoint(name).has_value(); }

QString iconFontFamily() { return iconFont().family; }

QIcon icon(const QString &name, const QColor &color, int size) {
    Q_UNUSED(size);
    const auto cp = iconCodepoint(name);
    if (!cp) return QIcon();
    // The theme's colour is read now and stored in the engine, so an icon made earlier keeps its
    // colour when the theme changes.
    const QColor c = color.isValid() ? color : Theme::current().onSurfaceVariant;
    // The QIcon takes ownership of the engine.
    return QIcon(new GlyphIconEngine(iconFont().family, *cp, c));
}

IconLabel::IconLabel(const QString &name, int size, const QColor &color, QWidget *parent)
    : QLabel(parent), m_name(name), m_color(color), m_size(size) {
    setAlignment(Qt::AlignCenter);
    setFixedSize(size, size);
    render();
}

void IconLabel::setIconName(const QString &name) {
    m_name = name;
    render();
}

void IconLabel::setColor(const QColor &color) {
    m_color = color;
    render();
}

void IconLabel::setIconSize(int size) {
    m_size = size;
    setFixedSize(size, size);
    render();
}

void IconLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    // The pixmap already has the enabled or disabled look drawn into it, so it has to be made
    // again.
    if (event->type() == QEvent::EnabledChange) render();
}

void IconLabel::render() {
    const QIcon i = icon(m_name, m_color, m_size);
    if (i.isNull()) {
        // Clears the previous icon, which would otherwise stay on show under an unknown name.
        setPixmap(QPixmap());
        return;
    }
    const qreal dpr = devicePixelRatioF();
    QPixmap pm = i.pixmap(QSize(m_size, m_size) * dpr, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    pm.setDevicePixelRatio(dpr);
    setPixmap(pm);
}

} // namespace platform::ui
