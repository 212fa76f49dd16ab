/*
 * Draws and measures the small shared views, and places items for two layouts. The tappable views
 * take their size from the layout inside them and paint their feedback from a hover flag plus the
 * button's own pressed and focus state. The clamped label and both layouts use one routine for
 * measuring and for the real work, so the height they announce matches what they later draw or
 * place. Both layouts own their items, while the widgets in those items belong to the parent
 * widget.
 */
#include "modules/bequora/bequora_widgets.h"

#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

using namespace platform::ui;

// Qt draws "&&" as a single '&', so "Q&A" is stored as "Q&&A" and reads "Q&A" on the button. Code
// that compares text() with the original must expect the doubled form.
QString buttonText(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

// Takes the first item until takeAt() returns null, which also ends the loop at once for an empty
// layout.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // Frees only the layout's item; the widget it pointed to lives on, hidden, until the event
        // loop carries out its deferred deletion.
        delete item;
    }
}

// QLabel guesses the format by default, so a text with tags in it would be rendered as rich text
// without the explicit PlainText.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// ---- CardButton

CardButton::CardButton(const QString &text, QWidget *parent) : QAbstractButton(parent) {
    // paintEvent() never draws this text. It still has to be escaped, since QAbstractButton makes
    // a keyboard shortcut from a single '&'.
    setText(buttonText(text));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Marks the height as depending on the width, in step with hasHeightForWidth(), so that
    // wrapped text inside the card can make it taller when it gets narrower.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A card whose subclass has not installed a layout yet falls back to the base class, here and in
// the two methods below.
QSize CardButton::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }

QSize CardButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

int CardButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
}

void CardButton::paintEvent(QPaintEvent *) {
    const ColorScheme &c = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the outline inside the
    // widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 1 and 99 to
    // 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, c.surfaceContainerLow);
    p.setPen(QPen(c.outlineVariant, 1));
    p.drawPath(shape);
    // A press outranks hover and focus, so the stronger tint wins when several apply. The tint
    // goes on last, over both the surface and the outline.
    const double overlay = isDown() ? 0.12 : (m_hovered || hasFocus()) ? 0.08 : 0;
    if (overlay > 0) p.fillPath(shape, withOpacity(c.onSurface, overlay));
}

// The flag is what paintEvent() reads, so each change of it needs an update() to become visible.
void CardButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CardButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- ListTile

ListTile::ListTile(const QString &iconName, const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent) {
    const ColorScheme &c = Theme::current();
    setText(buttonText(title));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    m_icon = new IconLabel(iconName, 24, c.onSurfaceVariant, this);
    // A hidden widget takes no room in a box layout, so without an icon name the title starts at
    // the left margin.
    m_icon->setVisible(!iconName.isEmpty());
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    setTextStyle(m_title, TextStyle::BodyLarge);
    texts->addWidget(m_title);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    setTextTone(m_subtitle, TextTone::Secondary);
    texts->addWidget(m_subtitle);
    // The stretch of 1 gives the spare width to the texts, which keeps the chevron at the right
    // edge.
    row->addLayout(texts, 1);

    m_chevron = new IconLabel(QStringLiteral("chevron_right"), 24, c.onSurfaceVariant, this);
    // Hidden until setChevron(true), and takes no width until then.
    m_chevron->hide();
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
}

void ListTile::setIconColor(const QColor &color) { m_icon->setColor(color); }

void ListTile::setSubtitle(const QString &subtitle) { m_subtitle->setText(subtitle); }

void ListTile::setChevron(bool shown) { m_chevron->setVisible(shown); }

// Changes the cursor, the keyboard focus and the feedback, but not the enabled state, so the
// labels keep their normal colours. The repaint removes a tint that may be showing.
void ListTile::setTappable(bool tappable) {
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

// The constructor always installs the row layout, so these three methods use it without a null
// check.
QSize ListTile::sizeHint() const { return layout()->sizeHint(); }

QSize ListTile::minimumSizeHint() const { return layout()->minimumSize(); }

int ListTile::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void ListTile::paintEvent(QPaintEvent *) {
    if (!m_tappable) return;
    const ColorScheme &c = Theme::current();
    double opacity = 0;
    if (isDown())
        opacity = 0.12;
    else if (m_hovered || hasFocus())
        opacity = 0.08;
    // An idle tile paints nothing itself, so the background behind it shows through.
    if (opacity <= 0) return;
    QPainter p(this);
    p.fillRect(rect(), withOpacity(c.onSurface, opacity));
}

void ListTile::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ListTile::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- ClampedLabel

ClampedLabel::ClampedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(text, parent), m_maxLines(std::max(1, maxLines)) {
    // linesFor() measures and cuts the raw characters of text(), which matches what is shown only
    // if no markup is interpreted.
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Lays the text out line by line until it runs out or the last allowed line is reached. With
// maxLines 2 and a text that needs five lines, the first is kept whole; at the second, out.size()
// is 1, so everything left is elided into it and the loop stops. Empty text or a width of zero or
// less gives no lines.
QStringList ClampedLabel::linesFor(int width) const {
    QStringList out;
    const QString all = text();
    if (all.isEmpty() || width <= 0) return out;
    const QFontMetrics fm(font());
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width has to be set before textStart() and textLength() are read, since it decides
        // where the line ends.
        line.setLineWidth(width);
        if (out.size() == m_maxLines - 1) {
            // Takes the whole remainder, not just this line, so that the ellipsis appears exactly
            // when something is left over; a remainder that fits comes back unchanged. Newlines
            // become spaces because it is drawn as one line.
            QString rest = all.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            out << fm.elidedText(rest.trimmed(), Qt::ElideRight, width);
            break;
        }
        out << all.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

// Counts the lines that paintEvent() would draw inside the margins: three lines at a spacing of 18
// give 54 plus the top and bottom margins.
int ClampedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int lines = int(linesFor(width - m.left() - m.right()).size());
    if (lines == 0) return m.top() + m.bottom();
    return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

// Prefers one line up to 360 wide, with the margins added outside that cap. A text 500 wide
// therefore asks for 360 plus margins and the height of its wrapped lines.
QSize ClampedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = std::min(QFontMetrics(font()).horizontalAdvance(text()), 360) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

// Lets a layout squeeze the label to about four wide letters; QLabel's own hint without word wrap
// would insist on the full width of the text.
QSize ClampedLabel::minimumSizeHint() const {
    const int w = QFontMetrics(font()).horizontalAdvance(QStringLiteral("MMMM"));
    return {w, QFontMetrics(font()).lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetrics fm(font());
    int y = area.top();
    // Uses the same line breaking as heightForWidth(), one line spacing per line, so the drawn
    // lines fill the height that was asked for.
    for (const QString &line : linesFor(area.width())) {
        p.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

// ---- SpinnerIconButton

SpinnerIconButton::SpinnerIconButton(const QString &text, const QIcon &icon, QWidget *parent)
    : QPushButton(text, parent), m_icon(icon) {
    setIcon(icon);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(18, this);
    m_spinner->setStrokeWidth(2);
    // Mouse events over the spinner go to the button beneath it.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
}

void SpinnerIconButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    if (busy) {
        // A transparent icon of the same size holds the place, so the text does not shift when the
        // real icon goes.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        // The button is disabled by now, so the spinner takes the disabled text colour to match
        // the label beside it.
        m_spinner->setColor(palette().color(QPalette::Disabled, QPalette::ButtonText));
        placeSpinner();
        m_spinner->show();
    } else {
        // Restores the icon given to the constructor; one set later through setIcon() would be
        // replaced here.
        setIcon(m_icon);
        m_spinner->hide();
    }
}

void SpinnerIconButton::placeSpinner() {
    // Where the style draws the icon: icon, a small gap and the text, centred together.
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int labelWidth = iconSize().width() + 4 + textWidth;
    // Centres icon, gap and text as one block: in contents 200 wide, an icon of 18, the gap of 4
    // and a text of 78 make 100, so the spinner starts 50 in. The lower bound of 0 keeps it from
    // starting left of the contents when the label is too wide.
    const int x = contents.x() + std::max(0, (contents.width() - labelWidth) / 2);
    const int y = contents.y() + (contents.height() - iconSize().height()) / 2;
    m_spinner->setGeometry(QRect(QPoint(x, y), iconSize()));
}

void SpinnerIconButton::resizeEvent(QResizeEvent *event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}

// Font and style are settled by the time a widget is shown, so a position worked out earlier is
// computed again.
void SpinnerIconButton::showEvent(QShowEvent *event) {
    QPushButton::showEvent(event);
    placeSpinner();
}

// ---- WrapLayout

WrapLayout::WrapLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem *item) { m_items.append(item); }

// Returning null outside the range is how Qt's loops over a layout, and the takeAt(0) loop of the
// destructor, find the end.
QLayoutItem *WrapLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

// A dry run of arrange(): the rows are worked out at this width, but no item is moved.
int WrapLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The size with everything on one row: items 40 and 60 wide with a gap of 8 ask for 108. Hidden
// items count for neither width nor gap.
QSize WrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        width += (width ? m_hSpacing : 0) + s.width();
        height = std::max(height, s.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// Room for the largest single item, since in the narrowest case each item has a row of its own.
QSize WrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Walks the items with a cursor, collecting a row until the next item does not fit, and returns
// the total height including margins. Items are moved only when `apply` is set.
int WrapLayout::arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    // Items of the current row, to centre them vertically once the row is complete.
    QList<QPair<QLayoutItem *, QRect>> row;
    auto flush = [&] {
        if (apply)
            for (auto &[item, r] : row) {
                QRect placed = r;
                // An item 20 high in a row 32 high moves down by 6. This has to wait for the whole
                // row, as a later item may still raise rowHeight.
                placed.moveTop(r.top() + (rowHeight - r.height()) / 2);
                item->setGeometry(placed);
            }
        row.clear();
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        QSize s = item->sizeHint();
        // An item wider than the layout is narrowed to the area so that it does not run past the
        // edge.
        s.setWidth(std::min(s.width(), area.width()));
        // QRect::right() is one less than the true edge, hence the + 1: in an area 100 wide from
        // 0, an item ending at exactly 100 still fits. The first test keeps a row's first item
        // from wrapping, which would leave an empty row.
        if (x > area.x() && x + s.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += rowHeight + m_vSpacing;
            rowHeight = 0;
        }
        row.append({item, QRect(QPoint(x, y), s)});
        x += s.width() + m_hSpacing;
        rowHeight = std::max(rowHeight, s.height());
    }
    // The last row has no following item to trigger its placement.
    flush();
    const QMargins m = contentsMargins();
    // y began below the top margin, so that margin is already in the difference and only the
    // bottom one is added.
    return y + rowHeight - rect.y() + m.bottom();
}

// ---- ColumnGridLayout

ColumnGridLayout::ColumnGridLayout(std::function<int(int)> columnsFor, QWidget *parent, int spacing)
    : QLayout(parent), m_columnsFor(std::move(columnsFor)), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

ColumnGridLayout::~ColumnGridLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void ColumnGridLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *ColumnGridLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *ColumnGridLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int ColumnGridLayout::heightForWidth(int width) const { return arrangeConst(QRect(0, 0, width, 0)); }

// The height depends on the width, so a nominal width of 480 is assumed to have one to offer.
QSize ColumnGridLayout::sizeHint() const {
    const int width = 480;
    return {width, heightForWidth(width)};
}

// Asks only for the margins, so a parent may make the grid narrower than its items would like; the
// columns then shrink with it.
QSize ColumnGridLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom()};
}

void ColumnGridLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// The cast is sound because arrange() changes members and item geometry only when `apply` is true.
int ColumnGridLayout::arrangeConst(const QRect &rect) const {
    return const_cast<ColumnGridLayout *>(this)->arrange(rect, false);
}

int ColumnGridLayout::arrange(const QRect &rect, bool apply) {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int columns = columnsFor(area.width());
    // Measuring at a trial width leaves columns() alone; it reports the last real placement.
    if (apply) m_columns = columns;
    // Three columns in 400 with a spacing of 12 get (400 - 24) / 3 = 125 each, and the odd pixel
    // stays free at the right. columnsFor() returns at least 1, so the division is defined, and
    // the lower bound covers areas narrower than the gaps.
    const int columnWidth = std::max(0, (area.width() - (columns - 1) * m_spacing) / columns);
    QList<QLayoutItem *> shown;
    // Hidden items are dropped before the cells are counted, so they leave no holes in the grid.
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty()) shown << item;
    int y = area.y();
    for (int start = 0; start < shown.size(); start += columns) {
        int rowHeight = 0;
        const int end = std::min(int(shown.size()), start + columns);
        // First pass over the row: the tallest item at this column width sets the height that the
        // second pass gives to all of them.
        for (int i = start; i < end; ++i) {
            QLayoutItem *item = shown[i];
            const int h = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply)
            for (int i = start; i < end; ++i) {
                const int column = i - start;
                shown[i]->setGeometry(
                    QRect(area.x() + column * (columnWidth + m_spacing), y, columnWidth, rowHeight));
            }
        // The gap goes between rows only, so the last row adds no spacing to the height returned.
        y += rowHeight + (end < shown.size() ? m_spacing : 0);
    }
    const QMargins m = contentsMargins();
    return y - rect.y() + m.bottom();
}
