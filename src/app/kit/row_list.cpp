/*
 * Shows cards, tiles and headings as painted rows of one list view that is as tall as its rows and
 * leaves the scrolling to the area around it. RowListModel holds the rows, and the delegate's
 * parts() works out where the pieces of a row go; measuring, painting and hit testing share that
 * geometry, so a change there reaches all three. Heights are cached by width, so setRows() has to
 * empty the cache before it resets the model. Mouse and key events end in rowActivated or
 * trailingActivated, and the list keeps the pressed and hovered rows for the delegate to shade.
 */
#include "kit/row_list.h"

#include "kit/widgets.h"
#include "platform/ui/clamped_label.h"
#include "platform/ui/icons.h"

#include <QAbstractItemDelegate>
#include <QGraphicsProxyWidget>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

using namespace platform::ui;

namespace {

// The measures of the kit's widgets that a row copies: CardButton with the stories'
// card layout, ListTile, and the filled Card around a tile.
constexpr QMargins kCardPadding{Spacing::page, Spacing::group, Spacing::page, Spacing::group};
constexpr QMargins kTilePadding{Spacing::page, 10, Spacing::page, 10};
constexpr int kFilledInset = 4; // a filled card's room above and below its tile
constexpr int kLeadingSize = 24;
constexpr int kCardTrailingSize = 18;
constexpr int kTileTrailingSize = 24;
constexpr int kChipPadX = 8;
constexpr int kChipPadY = 2;

constexpr int kTextButtonPadX = 12;
constexpr int kTextButtonPadY = 10;

bool isTile(const ListRow &r) { return r.kind == ListRow::Kind::Tile || r.kind == ListRow::Kind::FilledCard; }
// The row ends in a text button rather than an icon.
bool hasTextButton(const ListRow &r) { return r.trailingButton && !r.trailingText.isEmpty(); }

QMargins paddingOf(const ListRow &r) {
    // A row whose own padding is zero on all four sides counts as having none set and gets the
    // default of its kind.
    if (!r.padding.isNull()) return r.padding;
    return isTile(r) ? kTilePadding : kCardPadding;
}

// How many lines `text` takes at `width` (at most `maxLines`, 0: no bound), knowing
// its width on one line (`natural`): only a text that wraps without a bound, or with
// more than two lines allowed, is laid out.
int lineCount(const QString &text, const QFont &font, int width, int maxLines, qreal natural) {
    if (text.isEmpty() || width <= 0) return 0;
    // The width on one line says nothing about a text with line breaks, so such a text skips both
    // shortcuts and is laid out.
    const bool oneLine = !text.contains(QLatin1Char('\n'));
    if (oneLine && natural <= width) return 1;
    // Too wide for one line means at least two, so a bound of 1 or 2 is certainly reached: 500
    // wide at a width of 300 with maxLines 2 gives 2. With a bound of 3 the answer could be 2 or
    // 3, which takes a layout.
    if (oneLine && (maxLines == 1 || maxLines == 2)) return maxLines;
    return int(wrappedLines(text, font, width, maxLines).size());
}

// The font the style sheet gives a label of `style`.
QFont fontOf(TextStyle style) {
    QLabel probe;
    setTextStyle(&probe, style);
    // A label that was never shown has not met the style sheet yet; without this, font() would
    // give the font from before it.
    probe.ensurePolished();
    return probe.font();
}

} // namespace

// ---- RowListModel

void RowListModel::setRows(QList<ListRow> rows) {
    // The reset makes the view drop its current index, which is why RowList::setRows() looks the
    // current row up again afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int RowListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// Painting does not pass through these roles: the delegate reads the ListRow itself. What is given
// here serves Qt and assistive tools.
QVariant RowListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const ListRow &r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return r.title;
    case Qt::AccessibleDescriptionRole:
        return r.subtitle;
    default:
        return {};
    }
}

Qt::ItemFlags RowListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const ListRow &r = m_rows.at(index.row());
    // A row that opens nothing stays enabled though not selectable, so it can still be the current
    // row and take the keys for its trailing button.
    if (r.kind == ListRow::Kind::Heading || !r.tappable) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- the delegate

// Measures and paints the rows. Heights are kept for one width (the list's), so that
// laying out thousands of rows measures each text once per width.
class RowList::Delegate : public QAbstractItemDelegate {
public:
    explicit Delegate(RowList *list) : QAbstractItemDelegate(list), m_list(list) {}

    // Where a row's parts go inside its painted area.
    struct Parts {
        QRect surface; // the card or tile (the row without its gap)
        QRect tile;    // the tile inside a filled card, else the surface
        QRect leading, texts, trailing, chip;
        QStringList title, subtitle; // the lines (not when only measured)
        int titleLines = 0, subtitleLines = 0;
    };

    // heightsFor() recognises an entry by its width and number of rows alone, so without this, new
    // rows of the same number would keep the old heights. Fonts and icons do not depend on which
    // rows are held and stay.
    void invalidate() {
        for (Heights &h : m_cache) h = {};
        m_natural.clear();
    }

    int rowHeight(int row, int width) const { return heightsFor(width).rows.at(size_t(row)); }
    int totalHeight(int width) const { return heightsFor(width).total; }

    // A row's texts on one line: their widths, measured once per row whatever the width.
    struct Natural {
        qreal title = 0;
        qreal subtitle = 0;
    };

    // The row's parts in `rowRect`; with `natural`, only measured (the line counts, no
    // lines).
    Parts parts(const ListRow &r, const QRect &rowRect, int gap, const Natural *natural = nullptr) const {
        // Has to come first: the metrics below read fonts that are made on first use.
        fonts();
        Parts p;
        p.surface = rowRect.adjusted(0, 0, 0, -gap);
        // A heading has neither padding nor icon, button or chip. Those rects stay null, which is
        // what the callers test for.
        if (r.kind == ListRow::Kind::Heading) {
            p.texts = p.surface;
            if (natural) {
                p.titleLines = lineCount(r.title, headingFont(r), p.texts.width(), 0, natural->title);
            } else {
                p.title = wrappedLines(r.title, headingFont(r), p.texts.width(), 0);
                p.titleLines = int(p.title.size());
            }
            return p;
        }
        p.tile =
            r.kind == ListRow::Kind::FilledCard ? p.surface.adjusted(0, kFilledInset, 0, -kFilledInset) : p.surface;
        const QMargins pad = paddingOf(r);
        const QRect inner = p.tile.marginsRemoved(pad);
        int left = inner.left();
        // `right` is the first pixel past the room that is left, while QRect::right() is the last
        // one inside. In a tile 360 wide with a padding of 20 on both sides, inner runs from 20 to
        // 339, `right` is 340, and a row with texts alone gives them 340 - 20 = 320.
        int right = inner.right() + 1;
        if (!r.icon.isEmpty()) {
            // The parts are placed at y 0 for now; centre() moves them once the tallest one is
            // known.
            p.leading = QRect(left, 0, kLeadingSize, kLeadingSize);
            left += kLeadingSize + Spacing::page;
        }
        if (hasTextButton(r)) {
            // As the kit's text button sizes itself: its text with 12 on each side, 10
            // above and below.
            const int text = int(std::ceil(QFontMetricsF(m_button).horizontalAdvance(r.trailingText)));
            const QSize size(text + 2 * kTextButtonPadX, QFontMetrics(m_button).height() + 2 * kTextButtonPadY);
            p.trailing = QRect(QPoint(right - size.width(), 0), size);
            right -= size.width() + Spacing::group;
        } else if (!r.trailing.isEmpty()) {
            const int size = isTile(r) ? kTileTrailingSize : kCardTrailingSize;
            p.trailing = QRect(right - size, 0, size, size);
            right -= size + Spacing::page;
        }
        // The trailing part has already moved `right`, so the chip lands to its left and the texts
        // get what remains.
        if (!r.chip.isEmpty()) {
            const QFontMetrics fm(m_chip);
            // The text's width rounded up, as a label sizes itself.
            const int text = int(std::ceil(QFontMetricsF(m_chip).horizontalAdvance(r.chip)));
            // The extra 2 leave one pixel for the outline on each side: a text 30 wide makes a
            // chip of 30 + 16 + 2 = 48.
            const QSize size(text + 2 * kChipPadX + 2, fm.height() + 2 * kChipPadY + 2);
            p.chip = QRect(QPoint(right - size.width(), 0), size);
            right -= size.width() + Spacing::group;
        }
        // Icon, button and chip can use up a narrow row. At a width of 0 or less lineCount() gives
        // no lines, and the row's height would lose its texts.
        const int textWidth = std::max(1, right - left);
        if (natural) {
            p.titleLines = lineCount(r.title, m_title, textWidth, 0, natural->title);
            p.subtitleLines = lineCount(r.subtitle, m_body, textWidth, r.subtitleLines, natural->subtitle);
        } else {
            p.title = wrappedLines(r.title, m_title, textWidth, 0);
            p.subtitle = wrappedLines(r.subtitle, m_body, textWidth, r.subtitleLines);
            p.titleLines = int(p.title.size());
            p.subtitleLines = int(p.subtitle.size());
        }
        const int textHeight = textsHeight(p);
        p.texts = QRect(left, 0, textWidth, textHeight);
        // Everything centred on the row's height, as the widgets' layouts centre them.
        const int content = std::max({textHeight, p.leading.height(), p.trailing.height(), p.chip.height()});
        const int top = inner.top();
        auto centre = [&](QRect &rect) {
            // With the tallest part at 56, an icon of 24 moves down by (56 - 24) / 2 = 16. Absent
            // parts have to stay null, so they are not moved.
            if (!rect.isNull()) rect.moveTop(top + (content - rect.height()) / 2);
        };
        centre(p.leading);
        centre(p.trailing);
        centre(p.chip);
        centre(p.texts);
        return p;
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        // The viewport's width is what the rows are laid out in, and heightForWidth() arrives at
        // the same figure by taking off the margins, so both can use one cache entry.
        const int width = m_list->viewport()->width();
        return {width, rowHeight(index.row(), width)};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const ListRow &r = m_list->row(index.row());
        const ColorScheme &c = Theme::current();
        // Laid out afresh for each paint, this time with the lines themselves; the cache holds
        // heights only.
        const Parts p = parts(r, option.rect, gapAt(index.row()));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (r.kind == ListRow::Kind::Heading) {
            drawLines(*painter, p.title, headingFont(r), r.titleColor.isValid() ? r.titleColor : c.onSurface,
                      p.texts.topLeft());
            painter->restore();
            return;
        }
        const bool tappable = r.tappable;
        const bool button = m_list->hasTrailingButton(index.row());
        const bool focused = (tappable || button) && (option.state & QStyle::State_HasFocus);
        const bool hovered = tappable && (option.state & QStyle::State_MouseOver);
        const bool pressed = tappable && m_list->pressedRow() == index.row();
        // On a row that opens nothing, the focus is its text button's alone.
        const bool rowFocused = focused && (tappable || !hasTextButton(r));
        switch (r.kind) {
        case ListRow::Kind::Card:
            paintCardSurface(*painter, p.surface, {.hovered = hovered, .pressed = pressed, .focused = rowFocused});
            break;
        case ListRow::Kind::FilledCard: {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(p.surface), 12, 12);
            painter->fillPath(shape, r.surface.isValid() ? r.surface : c.surfaceContainerHighest);
            paintTileSurface(*painter, p.tile, {.hovered = hovered, .pressed = pressed, .focused = rowFocused});
            break;
        }
        default:
            paintTileSurface(*painter, p.tile, {.hovered = hovered, .pressed = pressed, .focused = rowFocused});
            break;
        }
        if (!p.leading.isNull()) {
            const QColor color = r.iconColor.isValid() ? r.iconColor : isTile(r) ? c.onSurfaceVariant : c.primary;
            painter->drawPixmap(p.leading, pixmap(r.icon, color, kLeadingSize));
        }
        if (!p.trailing.isNull() && hasTextButton(r)) {
            const bool down = m_list->pressedTrailingRow() == index.row();
            const bool buttonFocused = focused && !rowFocused;
            if (down || buttonFocused || m_list->hoveredTrailingRow() == index.row()) {
                // The text button's own shade, as it shows hover, focus and press.
                QColor shade = c.primary;
                shade.setAlphaF(down || buttonFocused ? 0.12f : 0.08f);
                painter->setPen(Qt::NoPen);
                painter->setBrush(shade);
                const qreal radius = p.trailing.height() / 2.0;
                painter->drawRoundedRect(QRectF(p.trailing), radius, radius);
            }
            painter->setFont(m_button);
            painter->setPen(c.primary);
            painter->drawText(p.trailing, Qt::AlignCenter, r.trailingText); // plain text
        } else if (!p.trailing.isNull()) {
            if (button && (focused || m_list->pressedTrailingRow() == index.row())) {
                // The button's own shade, as an icon button shows its focus and press.
                QColor shade = c.onSurface;
                shade.setAlphaF(0.12f);
                painter->setPen(Qt::NoPen);
                painter->setBrush(shade);
                // The circle reaches 6 past the icon on each side: 36 across for an icon of 24, 30
                // for a card's 18. This is paint alone, as a click still has to hit the icon's own
                // square.
                painter->drawEllipse(QRectF(p.trailing).adjusted(-6, -6, 6, 6));
            }
            painter->drawPixmap(p.trailing, pixmap(r.trailing, c.onSurfaceVariant, p.trailing.width()));
        }
        if (!p.chip.isNull()) {
            // The pen set here also draws the chip's text below, so outline and text share one
            // colour.
            painter->setPen(QPen(r.chipColor, 1));
            painter->setBrush(Qt::NoBrush);
            // A pen one pixel wide is centred on its path. Moving the path in by half a pixel puts
            // the stroke on whole pixels inside the chip.
            painter->drawRoundedRect(QRectF(p.chip).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            painter->setFont(m_chip);
            painter->drawText(p.chip, Qt::AlignCenter, r.chip);
        }
        QPoint at = p.texts.topLeft();
        drawLines(*painter, p.title, m_title, r.titleColor.isValid() ? r.titleColor : c.onSurface, at, m_titleSpacing);
        // Steps by the same titleHeight() that measured the row, not by what drawLines() returns:
        // that counts the first line as one pitch, though it may be taller.
        at.ry() += titleHeight(p.titleLines);
        if (!p.subtitle.isEmpty())
            drawLines(*painter, p.subtitle, m_body, c.onSurfaceVariant, at + QPoint(0, Spacing::line));
        painter->restore();
    }

    QStringList subtitleLines(int row, int width) const {
        return parts(m_list->row(row), QRect(0, 0, width, rowHeight(row, width)), gapAt(row)).subtitle;
    }

    // The room below row `row`: its gap, none below the last row.
    int gapAt(int row) const {
        const QList<ListRow> &rows = m_list->rows();
        return row + 1 >= rows.size() ? 0 : std::max(0, rows.at(row).gapAfter);
    }

private:
    const QFont &headingFont(const ListRow &r) const {
        // Each style's font is probed once, since that takes a label and a style sheet pass. The
        // reference points into the hash, so use it before asking for a heading of another style,
        // whose insertion may move the entries.
        auto it = m_headings.find(int(r.headingStyle));
        if (it == m_headings.end()) it = m_headings.insert(int(r.headingStyle), fontOf(r.headingStyle));
        return *it;
    }

    void fonts() const {
        if (m_fontsReady) return;
        m_title = fontOf(TextStyle::BodyLarge);
        m_body = fontOf(TextStyle::Body);
        m_chip = m_body;
        m_chip.setPixelSize(12);
        m_button = m_body;
        m_button.setWeight(QFont::Medium);

        // A title's lines as a word-wrapping label lays them out: the first as tall as
        // its bounding box, each further one a line of the label's pitch.
        const QFontMetrics title(m_title);
        const auto box = [&title](const QString &text) {
            return title.boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, text).height();
        };
        m_titleFirstLine = std::max(title.lineSpacing(), box(QStringLiteral("Ag")));
        // The pitch is what a second line adds to the box: with one line at 24 and two at 46 it is
        // 22. The font's line spacing is the lower bound.
        m_titleSpacing = std::max(title.lineSpacing(), box(QStringLiteral("Ag\nAg")) - box(QStringLiteral("Ag")));
        m_bodySpacing = QFontMetrics(m_body).lineSpacing();
        m_fontsReady = true;
    }

    // With a first line of 24 and a pitch of 22, three lines take 24 + 2 * 22 = 68.
    int titleHeight(int lines) const { return lines > 0 ? m_titleFirstLine + (lines - 1) * m_titleSpacing : 0; }

    int textsHeight(const Parts &p) const {
        int h = titleHeight(p.titleLines);
        // paint() leaves the same Spacing::line above the subtitle; change one without the other
        // and the texts no longer fit the measured height.
        if (p.subtitleLines > 0) h += Spacing::line + p.subtitleLines * m_bodySpacing;
        return h;
    }

    int measure(const ListRow &r, int width, const Natural &natural, int gap) const {
        // The height of this rect does not matter, as long as gap and padding fit in it: the
        // result is built from the sizes of the parts, not from where they lie.
        const Parts p = parts(r, QRect(0, 0, width, 1 << 20), gap, &natural);
        // The plain line spacing matches how paint() draws a heading, without a pitch of its own
        // for drawLines().
        if (r.kind == ListRow::Kind::Heading) return p.titleLines * QFontMetrics(headingFont(r)).lineSpacing() + gap;
        const QMargins pad = paddingOf(r);
        const int content = std::max({p.texts.height(), p.leading.height(), p.trailing.height(), p.chip.height()});
        const int inset = r.kind == ListRow::Kind::FilledCard ? 2 * kFilledInset : 0;
        // A tile with texts 44 high, the default padding of 10 above and below and a gap of 8
        // comes to 44 + 20 + 8 = 72. As a filled card it gains 4 at the top and bottom, so 80.
        return content + pad.top() + pad.bottom() + inset + gap;
    }

    // The rows' heights at one width, and their sum without the last row's gap.
    struct Heights {
        int width = -1;
        std::vector<int> rows;
        int total = 0;
    };

    // The heights at `width`, kept for the last two widths asked (a scroll area asks
    // with and without its scroll bar).
    const Heights &heightsFor(int width) const {
        const QList<ListRow> &rows = m_list->rows();
        for (const Heights &h : m_cache)
            if (h.width == width && h.rows.size() == size_t(rows.size())) return h;
        // The widths on one line do not depend on the list's width, so a resize reuses them. They
        // are taken again after invalidate() has emptied them.
        if (m_natural.size() != size_t(rows.size())) {
            fonts();
            const QFontMetricsF title(m_title), body(m_body);
            m_natural.resize(size_t(rows.size()));
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const ListRow &r = rows.at(i);
                const bool isHeading = r.kind == ListRow::Kind::Heading;
                m_natural[size_t(i)] = {(isHeading ? QFontMetricsF(headingFont(r)) : title).horizontalAdvance(r.title),
                                        r.subtitle.isEmpty() ? 0 : body.horizontalAdvance(r.subtitle)};
            }
        }
        // The entry worked out longer ago moves to the front and is overwritten. After 360 and
        // then 344, the next new width replaces 360. A hit returns above without reordering, and a
        // reference returned earlier may show other heights after a miss.
        std::swap(m_cache[0], m_cache[1]);
        Heights &h = m_cache[0];
        h.width = width;
        h.rows.resize(size_t(rows.size()));
        h.total = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            h.rows[size_t(i)] = measure(rows.at(i), width, m_natural[size_t(i)], gapAt(int(i)));
            h.total += h.rows[size_t(i)];
        }
        return h;
    }

    // Draws `lines` from `topLeft` down, `pitch` apart (the font's line spacing when 0).
    static int drawLines(QPainter &p, const QStringList &lines, const QFont &font, const QColor &color, QPoint topLeft,
                         int pitch = 0) {
        const QFontMetrics fm(font);
        p.setFont(font);
        p.setPen(color);
        int y = topLeft.y();
        for (const QString &line : lines) {
            // drawText() with a point takes the baseline, so the ascent is added to the top of the
            // line.
            p.drawText(QPoint(topLeft.x(), y + fm.ascent()), line); // drawn as plain text
            y += pitch > 0 ? pitch : fm.lineSpacing();
        }
        return y - topLeft.y();
    }

    QPixmap pixmap(const QString &name, const QColor &color, int size) const {
        const qreal dpr = m_list->devicePixelRatioF();
        // The pixel ratio is part of the key, so a list moved to a screen with another scale gets
        // new pixmaps instead of stretched ones.
        const QString key = name + QLatin1Char('|') + QString::number(color.rgba()) + QLatin1Char('|') +
                            QString::number(size) + QLatin1Char('|') + QString::number(dpr);
        auto it = m_icons.constFind(key);
        if (it != m_icons.constEnd()) return *it;
        // Made in device pixels and then marked with the ratio: an icon of 24 at a ratio of 2
        // holds 48 by 48 pixels and still paints as 24.
        QPixmap pm = icon(name, color, size).pixmap(QSize(size, size) * dpr);
        pm.setDevicePixelRatio(dpr);
        m_icons.insert(key, pm);
        return pm;
    }

    RowList *m_list;
    // Mutable because the const paint() and sizeHint() fill these on demand.
    mutable Heights m_cache[2];
    mutable std::vector<Natural> m_natural;
    mutable bool m_fontsReady = false;
    mutable int m_titleSpacing = 0, m_titleFirstLine = 0, m_bodySpacing = 0;
    mutable QFont m_title, m_body, m_chip, m_button;
    mutable QHash<int, QFont> m_headings; // by text style
    mutable QHash<QString, QPixmap> m_icons;
};

// ---- RowList

RowList::RowList(QWidget *parent) : QListView(parent), m_model(new RowListModel(this)), m_delegate(new Delegate(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    // Has Qt send the viewport the hover events from which viewportEvent() sets the cursor and the
    // shade of a trailing button.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus); // until there is a row to open
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth() only of a widget whose policy says so; without it the list
    // would not grow as its texts wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setModel(m_model);
    setItemDelegate(m_delegate);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        // The signal arrives during mouseReleaseEvent(), which sets m_trailingClick around it for
        // a press that began on a trailing button.
        if (!m_trailingClick) activate(index.row());
    });
}

RowList::~RowList() = default;

void RowList::setRows(QList<ListRow> rows) {
    // The current row is remembered by name and key, because its number may mean another row
    // afterwards. Both are copied before the reset, as the old rows go with it.
    const int current = currentRow();
    QString name, title;
    QVariant key;
    if (current >= 0) {
        name = row(current).name;
        key = row(current).key;
    }
    // These are numbers of the old rows; kept, they would shade or press whatever now stands in
    // that place.
    m_pressed = -1;
    m_pressedTrailing = -1;
    m_hoveredTrailing = -1;
    m_delegate->invalidate();
    m_model->setRows(std::move(rows));
    if (current >= 0) {
        for (int i = 0; i < count(); ++i) {
            // The first match is taken when several rows share name and key. With no match the
            // list is left without a current row.
            if (row(i).name == name && row(i).key == key) {
                // Only the current index: the enclosing area keeps its own position.
                selectionModel()->setCurrentIndex(m_model->index(i), QItemSelectionModel::NoUpdate);
                break;
            }
        }
    }
    // Only a list with a row to open takes the keyboard's focus.
    bool any = false;
    // Stops at the first row that can take the focus, as one is enough.
    for (int i = 0; i < count() && !any; ++i) any = isFocusable(i);
    setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
    updateGeometry();
}

QList<int> RowList::rowsNamed(const QString &name) const {
    QList<int> out;
    for (int i = 0; i < count(); ++i)
        if (name.isEmpty() || row(i).name == name) out << i;
    return out;
}

int RowList::rowTitled(const QString &title) const {
    for (int i = 0; i < count(); ++i)
        if (row(i).title == title) return i;
    return -1;
}

QRect RowList::rowRect(int i) const {
    if (i < 0 || i >= count()) return {};
    // The view lays out its items lazily, so right after new rows visualRect() could still
    // describe the old layout. The call is not const, hence the cast.
    const_cast<RowList *>(this)->executeDelayedItemsLayout();
    const QRect r = visualRect(m_model->index(i)).adjusted(0, 0, 0, -m_delegate->gapAt(i));
    // visualRect() counts from the viewport, the result from the list itself: with a top margin of
    // 16 the first row starts at y 16.
    return r.translated(viewport()->pos());
}

QRect RowList::trailingRect(int i) const {
    if (i < 0 || i >= count()) return {};
    const_cast<RowList *>(this)->executeDelayedItemsLayout();
    const QModelIndex index = m_model->index(i);
    const Delegate::Parts p = m_delegate->parts(row(i), visualRect(index), m_delegate->gapAt(i));
    return p.trailing.isNull() ? QRect() : p.trailing.translated(viewport()->pos());
}

QStringList RowList::subtitleLines(int i) const { return m_delegate->subtitleLines(i, viewport()->width()); }

void RowList::setCurrentRow(int i) {
    if (i < 0 || i >= count()) return;
    setCurrentIndex(m_model->index(i));
}

bool RowList::isTappable(int i) const {
    return i >= 0 && i < count() && row(i).tappable && row(i).kind != ListRow::Kind::Heading;
}

int RowList::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void RowList::activate(int i) {
    if (!isTappable(i)) return;
    emit rowActivated(i);
}

bool RowList::hasTrailingButton(int i) const {
    // A row marked as having a button but with neither icon nor text shows nothing to press, so it
    // does not count.
    return i >= 0 && i < count() && row(i).trailingButton &&
           (!row(i).trailing.isEmpty() || !row(i).trailingText.isEmpty()) && row(i).kind != ListRow::Kind::Heading;
}

void RowList::activateTrailing(int i) {
    if (!hasTrailingButton(i)) return;
    emit trailingActivated(i);
}

// `rowAt` is written only on a hit. Callers set it to -1 beforehand and read that as no button.
bool RowList::onTrailingButton(const QPoint &point, int *rowAt) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !hasTrailingButton(index.row())) return false;
    const Delegate::Parts p = m_delegate->parts(row(index.row()), visualRect(index), m_delegate->gapAt(index.row()));
    if (!p.trailing.contains(point)) return false;
    if (rowAt) *rowAt = index.row();
    return true;
}

void RowList::setMargins(const QMargins &margins) {
    m_margins = margins;
    setViewportMargins(margins);
    updateGeometry();
}

int RowList::heightForWidth(int width) const {
    // The texts wrap inside the margins: at a width of 360 with 16 on each side the rows are
    // measured at 328.
    const QMargins m = m_margins + contentsMargins();
    return m_delegate->totalHeight(width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize RowList::sizeHint() const {
    // The floor of 360 keeps a list that has not been given its width yet from asking for the
    // height of texts wrapped very narrowly.
    const int width = std::max(this->width(), 360);
    return {width, heightForWidth(width)};
}

QSize RowList::minimumSizeHint() const { return {0, 0}; }

// The view's own mouse handling asks here too, so a click between two rows reaches neither. A row
// of 72 with a gap of 8 has a rect of 80, and a point 75 down in it gives no index.
QModelIndex RowList::indexAt(const QPoint &point) const {
    const QModelIndex index = QListView::indexAt(point);
    if (!index.isValid()) return index;
    // The gap below a row is no part of it.
    const QRect painted = visualRect(index).adjusted(0, 0, 0, -m_delegate->gapAt(index.row()));
    return painted.contains(point) ? index : QModelIndex();
}

void RowList::scrollTo(const QModelIndex &index, ScrollHint hint) {
    // The list is as tall as its rows: the area it scrolls in is an ancestor's.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        // An area counts only when the list lies inside its scrolled widget, which mapTo() below
        // needs as an ancestor.
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
        if (!index.isValid()) return;
        executeDelayedItemsLayout();
        const QRect r = visualRect(index).translated(viewport()->mapTo(area->widget(), QPoint()));
        // The margin is counted from the row's centre: half the height brings the whole row into
        // view, and Spacing::item adds some room. `hint` plays no part here.
        area->ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + Spacing::item);
        return;
    }
    // Or the graphics view it is shown in (a pan-and-zoom area's content) does.
    if (QGraphicsProxyWidget *proxy = window()->graphicsProxyWidget()) {
        if (!index.isValid()) return;
        executeDelayedItemsLayout();
        // The window is the widget embedded in the proxy, so its coordinates are the proxy's own.
        const QRect r = visualRect(index).translated(viewport()->mapTo(window(), QPoint()));
        proxy->ensureVisible(QRectF(r), Spacing::item, Spacing::item);
        return;
    }
    QListView::scrollTo(index, hint);
}

// Gives back `from` when no row that way can take the focus. Starting from -1 or count() it may
// therefore return a number that is no row, which moveCursor() filters out at its end.
int RowList::stepFrom(int from, int step) const {
    for (int i = from + step; i >= 0 && i < count(); i += step)
        if (isFocusable(i)) return i;
    return from;
}

int RowList::pageHeight() const {
    // The list's own viewport is as tall as all its rows, so a page is measured by the nearest
    // scroll area around it.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w)) return area->viewport()->height();
    return viewport()->height();
}

QModelIndex RowList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    if (count() == 0) return {};
    const int current = currentRow();
    int next = current;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        // With no current row, stepping up from -1 would find nothing, so the first row that can
        // take the focus is chosen instead.
        next = current < 0 ? stepFrom(-1, 1) : stepFrom(current, -1);
        break;
    case MoveDown:
    case MoveNext:
        next = stepFrom(current, 1);
        break;
    case MoveHome:
        next = stepFrom(-1, 1);
        break;
    case MoveEnd:
        next = stepFrom(count(), -1);
        break;
    case MovePageUp:
    case MovePageDown: {
        if (current < 0) {
            next = stepFrom(-1, 1);
            break;
        }
        executeDelayedItemsLayout();
        const int step = action == MovePageDown ? 1 : -1;
        const int target = visualRect(m_model->index(current)).center().y() + step * pageHeight();
        next = current;
        // Walks to the first focusable row whose centre is a page away, or to the last one there
        // is: stepFrom() then returns its start, i equals next and the loop ends. With rows of 80
        // and a page of 400, row 0 leads to row 5.
        for (int i = stepFrom(current, step); i != next; i = stepFrom(i, step)) {
            next = i;
            const int y = visualRect(m_model->index(i)).center().y();
            if (step > 0 ? y >= target : y <= target) break;
        }
        break;
    }
    default:
        break;
    }
    // Turns -1 and count(), left over when nothing can take the focus, into an invalid index.
    return next >= 0 && next < count() ? m_model->index(next) : QModelIndex();
}

void RowList::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Space:
        // Enter on the number pad carries the keypad modifier and has to pass; with Ctrl, Shift or
        // the like the key goes on to the view.
        if (event->modifiers() & ~Qt::KeypadModifier) break;
        if (currentRow() >= 0) {
            // The row comes before its button: where a row opens, Enter and Space open it, and
            // they press the trailing button only on a row that opens nothing.
            if (isTappable(currentRow())) activate(currentRow());
            else activateTrailing(currentRow());
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (event->modifiers() & ~Qt::KeypadModifier) break;
        // Delete presses a trailing icon (a removal); a text button says what it does and
        // is pressed by Enter or Space only.
        if (hasTrailingButton(currentRow()) && row(currentRow()).trailingText.isEmpty()) {
            activateTrailing(currentRow());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (currentRow() < 0 && count() > 0 && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        // The first arrow picks the first row.
        setCurrentRow(stepFrom(-1, 1));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void RowList::mousePressEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // m_pressed serves the shading alone; the row opens through the view's clicked signal.
    m_pressed = event->button() == Qt::LeftButton && index.isValid() && isTappable(index.row()) ? index.row() : -1;
    int trailing = -1;
    m_pressedTrailing =
        event->button() == Qt::LeftButton && onTrailingButton(event->position().toPoint(), &trailing) ? trailing : -1;
    if (m_pressedTrailing >= 0) m_pressed = -1; // the button is pressed, not the row
    viewport()->update();
    QListView::mousePressEvent(event);
}

void RowList::mouseReleaseEvent(QMouseEvent *event) {
    int trailing = -1;
    // A button counts as pressed only if the mouse comes up on the one where it went down: down on
    // row 2 and up on row 3 does nothing.
    const bool onButton = event->button() == Qt::LeftButton && m_pressedTrailing >= 0 &&
                          onTrailingButton(event->position().toPoint(), &trailing) && trailing == m_pressedTrailing;
    // A click that went down on a trailing button never opens the row.
    m_trailingClick = m_pressedTrailing >= 0;
    // The view emits clicked inside this call, so m_trailingClick has to be set before it and
    // cleared after it.
    QListView::mouseReleaseEvent(event);
    m_trailingClick = false;
    m_pressed = -1;
    m_pressedTrailing = -1;
    viewport()->update();
    // Comes last, with the pressed rows already cleared, because whoever receives the signal may
    // replace the rows through setRows().
    if (onButton) activateTrailing(trailing);
}

bool RowList::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        // Only a trailing icon has a tooltip, drawn as plain text.
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            const ListRow &r = row(index.row());
            const Delegate::Parts p = m_delegate->parts(r, visualRect(index), m_delegate->gapAt(index.row()));
            if (!r.trailingTip.isEmpty() && p.trailing.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), plainToolTip(r.trailingTip), viewport(), p.trailing);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::HoverMove || event->type() == QEvent::HoverEnter) {
        // The hand over a row that opens, as over the kit's cards and tiles.
        const QModelIndex index = indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        const QPoint at = static_cast<QHoverEvent *>(event)->position().toPoint();
        const bool opens = index.isValid() && isTappable(index.row());
        int trailing = -1;
        const bool onButton = onTrailingButton(at, &trailing);
        viewport()->setCursor(opens || onButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Repaints only when the hovered button changes, not with each move of the mouse; -1
        // stands for no button.
        if (trailing != m_hoveredTrailing) {
            m_hoveredTrailing = trailing;
            viewport()->update();
        }
    }
    // A pointer can leave the list straight from a button, with no further move to clear its
    // shade.
    if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
        m_hoveredTrailing = -1;
        viewport()->update();
    }
    // Hover events go on to the view as well, which tracks the row under the mouse for the
    // State_MouseOver that paint() reads.
    return QListView::viewportEvent(event);
}

void RowList::updateGeometries() {
    // The view works out its scroll ranges in this call, so they can be set to zero only after it.
    QListView::updateGeometries();
    // The list never scrolls itself: it is as tall as its rows, and the area around it
    // scrolls (a wheel over it reaches that area).
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setRange(0, 0);
}

void RowList::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // A new width wraps the texts anew: the rows' heights, and so the list's, change.
    updateGeometry();
}
