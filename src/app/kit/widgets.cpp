/*
 * Provides the labels, tappable surfaces and busy button that screens are built from. The card and
 * the tile are buttons that draw only a background, while child widgets in their layout draw the
 * content and decide the size. They record hover themselves, read press and focus from Qt when
 * painting, and hand all three to shared paint functions. The busy button lays a spinner over the
 * place of its icon and must move it whenever its geometry changes.
 */
#include "kit/widgets.h"

#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"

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

namespace {
// The keyboard focus on a card or tile: a 2-point ring in the primary colour inside its
// edge, plain in both schemes (a hover shade alone is too faint to find the focus by).
void paintFocusRing(QPainter &p, const QRectF &bounds, qreal radius) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::current().primary, 2));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the inset of 1 keeps the 2-wide ring inside: on bounds from
    // 0 to 100 the path runs at 1 and the stroke covers 0 to 2.
    p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
}
} // namespace

void paintCardSurface(QPainter &p, const QRect &bounds, const SurfaceState &state) {
    const ColorScheme &c = Theme::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset makes the 1-wide outline cover exactly the outermost pixels; on the
    // bare bounds half of it would fall outside and be clipped.
    shape.addRoundedRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, c.surfaceContainerLow);
    p.setPen(QPen(c.outlineVariant, 1));
    p.drawPath(shape);
    // The states do not add up: press wins with 0.12, and a card both hovered and focused still
    // gets 0.08.
    const double overlay = state.pressed ? 0.12 : (state.hovered || state.focused) ? 0.08 : 0;
    if (overlay > 0) p.fillPath(shape, withOpacity(c.onSurface, overlay));
    // Drawn last so that the shade does not tint the ring.
    if (state.focused) paintFocusRing(p, bounds, 12);
    p.restore();
}

void paintTileSurface(QPainter &p, const QRect &bounds, const SurfaceState &state) {
    const double opacity = state.pressed ? 0.12 : (state.hovered || state.focused) ? 0.08 : 0;
    // Leaving here never loses the focus ring, since focus alone already gives 0.08.
    if (opacity <= 0) return;
    p.save();
    p.fillRect(bounds, withOpacity(Theme::current().onSurface, opacity));
    if (state.focused) paintFocusRing(p, bounds, 4);
    p.restore();
}

void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout *nested = item->layout()) {
            // Deleting a layout leaves its widgets on their parent, shown: empty it first.
            clearLayout(nested);
        }
        // takeAt hands over the item. For a widget this frees only the item around it, as the
        // widget waits for deleteLater; for a nested layout the item is the layout itself.
        delete item;
    }
}

QLabel *sectionHeading(const QString &text, const HeadingLook &look, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    setTextStyle(label, look.style);
    if (look.tone != TextTone::Normal) setTextTone(label, look.tone);
    if (look.above || look.below) label->setContentsMargins(0, look.above, 0, look.below);
    return label;
}

// The returned layout has no parent yet, so the caller must add it to a layout or set it on a
// widget. The labels belong to `parent` from the start.
QVBoxLayout *titleAndSubtitle(const QString &title, const QString &subtitle, QWidget *parent) {
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Spacing::line);
    auto *titleLabel = plainLabel(title, parent);
    setTextStyle(titleLabel, TextStyle::BodyLarge);
    texts->addWidget(titleLabel);
    auto *subtitleLabel = plainLabel(subtitle, parent);
    setTextTone(subtitleLabel, TextTone::Secondary);
    texts->addWidget(subtitleLabel);
    return texts;
}

QLabel *plainLabel(const QString &text, QWidget *parent) {
    // People's and the service's text: long words are broken, never widen the layout.
    return new platform::ui::WrappingLabel(text, parent);
}

QLabel *textLine(const QString &text, platform::ui::TextStyle style, QWidget *parent, const char *name) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    platform::ui::setTextStyle(label, style);
    return label;
}

// ---- CardButton

CardButton::CardButton(const QString &text, QWidget *parent) : QAbstractButton(parent) {
    // paintEvent does not draw this text; what the card shows comes from the widgets in its
    // layout.
    setText(buttonText(text));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapping text needs more lines in a narrow card, so the height has to follow the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Until a subclass installs its layout, this and the two size methods below fall back to the
// button's own answers.
QSize CardButton::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }

QSize CardButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

int CardButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
}

void CardButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintCardSurface(p, rect(), {.hovered = m_hovered, .pressed = isDown(), .focused = hasFocus()});
}

// The flag is read in paintEvent, so each change needs update() for the shade to appear or go.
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

namespace {
// A list row's room above and below its texts.
constexpr int kTileInset = 10;
} // namespace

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
    row->setContentsMargins(Spacing::page, kTileInset, Spacing::page, kTileInset);
    row->setSpacing(Spacing::page);
    m_icon = new IconLabel(iconName, 24, c.onSurfaceVariant, this);
    // A hidden widget takes neither room nor spacing in the row, so without an icon the texts
    // start at the left margin.
    m_icon->setVisible(!iconName.isEmpty());
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(Spacing::line);
    m_title = new platform::ui::WrappingLabel(title, this);
    setTextStyle(m_title, TextStyle::BodyLarge);
    texts->addWidget(m_title);
    // Created even when the text is empty, so that setSubtitle has a label to fill later.
    m_subtitle = new platform::ui::WrappingLabel(subtitle, this);
    setTextTone(m_subtitle, TextTone::Secondary);
    texts->addWidget(m_subtitle);
    // The stretch gives the texts all spare width, which keeps the chevron at the trailing edge.
    row->addLayout(texts, 1);

    m_chevron = new IconLabel(QStringLiteral("chevron_right"), 24, c.onSurfaceVariant, this);
    m_chevron->hide();
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
}

void ListTile::setIconColor(const QColor &color) { m_icon->setColor(color); }

void ListTile::setSubtitle(const QString &subtitle) { m_subtitle->setText(subtitle); }

void ListTile::setChevron(bool shown) { m_chevron->setVisible(shown); }

// Changes the cursor, the keyboard focus and the painting, but does not disable the button: a
// mouse click still emits clicked(). The caller therefore leaves the signal of such a tile
// unconnected, as addTiles does.
void ListTile::setTappable(bool tappable) {
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

// No check for a missing layout is needed here, unlike in CardButton, because the constructor
// installs the row.
QSize ListTile::sizeHint() const { return layout()->sizeHint(); }

QSize ListTile::minimumSizeHint() const { return layout()->minimumSize(); }

int ListTile::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void ListTile::paintEvent(QPaintEvent *) {
    // Only the shade and ring are skipped; the icon and labels are child widgets and paint
    // themselves.
    if (!m_tappable) return;
    QPainter p(this);
    paintTileSurface(p, rect(), {.hovered = m_hovered, .pressed = isDown(), .focused = hasFocus()});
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

// ---- SpinnerIconButton

SpinnerIconButton::SpinnerIconButton(const QString &text, const QIcon &icon, QWidget *parent)
    : QPushButton(buttonText(text), parent), m_icon(icon) {
    // The button's icon is replaced while busy, so m_icon keeps the real one for setBusy to put
    // back.
    setIcon(icon);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(18, this);
    m_spinner->setStrokeWidth(2);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
}

// Leaving the busy state enables the button whatever it was before, so a caller that wants it
// disabled must do that after this call.
void SpinnerIconButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    if (busy) {
        // A transparent icon of the same size holds the place, so the text does not shift when the
        // spinner comes or goes.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        // The primary colour reads on the disabled button's grey in both schemes.
        m_spinner->setColor(platform::ui::Theme::current().primary);
        // Placed again on each start, since the text may have changed without a resize.
        placeSpinner();
        m_spinner->show();
    } else {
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
    // With an 18-wide icon and a text of 60 the label is 18 + 4 + 60 = 82 wide. In contents 120
    // wide starting at 10, the spinner goes to 10 + (120 - 82) / 2 = 29.
    const int labelWidth = iconSize().width() + 4 + textWidth;
    // A label wider than the contents would give a negative offset; the spinner then stays at
    // their left edge.
    const int x = contents.x() + std::max(0, (contents.width() - labelWidth) / 2);
    const int y = contents.y() + (contents.height() - iconSize().height()) / 2;
    m_spinner->setGeometry(QRect(QPoint(x, y), iconSize()));
}

void SpinnerIconButton::resizeEvent(QResizeEvent *event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}

// Qt polishes a widget before its first show, so the font and style metrics measured earlier may
// have changed by now.
void SpinnerIconButton::showEvent(QShowEvent *event) {
    QPushButton::showEvent(event);
    placeSpinner();
}
