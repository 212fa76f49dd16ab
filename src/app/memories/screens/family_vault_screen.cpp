/*
 * Shows the vault's items as a grid filtered by the checked category chip and adds new ones from
 * the camera or the gallery. m_items holds the unfiltered list; refresh() copies the items of
 * m_selected into the grid's model together with their positions in m_items. Such a position is
 * the key that a click or key press emits and showDetailDialog() looks up. Adding runs from the
 * sheet through pickAndAdd() to addVaultItem(), which stores the item before it shows it. Cells
 * are painted by a delegate, with scaled pictures from the model's cache, so an item costs no
 * widget.
 */
#include "memories/screens/family_vault_screen.h"

#include "kit/empty_view.h"
#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/family_vault.h"
#include "platform/log/log.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantMap>

using namespace platform::ui;
using platform::media::MediaPicker;
using platform::media::PickedFile;
using platform::media::PickSource;

namespace {

constexpr int kChipRowHeight = 48;
constexpr int kMargin = 12;
constexpr int kPictureHeight = 200;
constexpr int kCellGap = 8;
// Counted without the gap: a column needs 180 + 8 = 188.
constexpr int kMinCellWidth = 180;
constexpr double kCellRatio = 0.85; // width to height
constexpr int kTextInset = 8;
constexpr int kThumbnailSide = 480; // the longest side a thumbnail is decoded at, at most

// The picker's answer with its failure kept from the page: a pick that fails (no
// camera here) adds nothing and says nothing.
QCoro::Task<std::optional<PickedFile>> pickQuietly(PickSource source) {
    try {
        std::optional<PickedFile> picked =
            co_await MediaPicker::instance().pickImage(source, family_vault::kImageQuality);
        co_return picked;
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "Vault picture not picked:" << e.what();
    }
    // Reached after a failure: the empty answer makes pickAndAdd() add nothing.
    co_return std::nullopt;
}

// The detail's picture box: the picture from `path` clipped to rounded corners, or the
// category's icon when it is not an image or cannot be loaded.
QWidget *pictureBox(const VaultItem &item) {
    const ColorScheme &c = Theme::current();
    auto *box = new QLabel;
    box->setObjectName(QStringLiteral("vaultPicture"));
    box->setFixedHeight(kPictureHeight);
    box->setMinimumWidth(kPictureHeight);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("#vaultPicture { background: %1; border-radius: 12px; }")
                           .arg(c.primaryContainer.name(QColor::HexArgb)));
    QPixmap picture;
    // Loading is tried for image types alone, and a failed load leaves the pixmap null, so the one
    // test below covers both reasons for showing the icon.
    if (item.mimeType.startsWith(QStringLiteral("image"))) picture.load(item.filePath);
    if (!picture.isNull()) {
        // The height is fixed and the width follows: 1600 x 800 becomes 400 x 200, and 400 x 800
        // becomes 100 x 200.
        box->setPixmap(picture.scaledToHeight(kPictureHeight, Qt::SmoothTransformation));
        // The label holds a pixmap in both cases; this property tells the picture from the icon.
        box->setProperty("showsPicture", true);
    } else {
        box->setPixmap(icon(family_vault::categoryIcon(item.category), c.onPrimaryContainer, 48).pixmap(48, 48));
        box->setProperty("showsPicture", false);
    }
    return box;
}

} // namespace

// ---- VaultGridModel

void VaultGridModel::setItems(QList<VaultItem> items, QList<int> keys) {
    // keys[i] belongs to items[i], so both lists must have the same length. They are replaced
    // between the begin and end of one reset, so that no view reads new items with old keys. The
    // thumbnails stay, being cached by path and not by row, so a change of category does not
    // decode them again.
    beginResetModel();
    m_items = std::move(items);
    m_keys = std::move(keys);
    endResetModel();
}

// A flat list: a valid parent is an item, and items have no children.
int VaultGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_items.size()); }

// `row` must be in range. Decoding happens at the first request for a path, during painting for
// instance; later requests are answered from the cache.
QPixmap VaultGridModel::thumbnail(int row) const {
    const VaultItem &item = m_items.at(row);
    if (!item.mimeType.startsWith(QStringLiteral("image")) || item.filePath.isEmpty()) return {};
    const auto cached = m_thumbnails.constFind(item.filePath);
    // Tested by iterator and not by the value, because a cached null picture is an answer too.
    if (cached != m_thumbnails.cend()) return *cached;
    // Decoded at thumbnail size (a JPEG is read scaled down), not whole.
    QImageReader reader(item.filePath);
    // Turns the picture as its stored orientation says. The bounding box below is square, so a
    // picture turned on its side keeps within the same limit.
    reader.setAutoTransform(true);
    // Asks for the size without decoding the picture. 4000 x 3000 is then read at 480 x 360, while
    // 300 x 200 is not enlarged. When the format cannot tell its size, the picture is read whole.
    const QSize full = reader.size();
    if (full.isValid() && std::max(full.width(), full.height()) > kThumbnailSide)
        reader.setScaledSize(full.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    const QPixmap picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // A null picture is stored as well, so that a file that cannot be read is tried once and not
    // at each repaint.
    m_thumbnails.insert(item.filePath, picture);
    return picture;
}

QVariant VaultGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const VaultItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item.title;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return family_vault::dayText(item.addedAt);
    case Qt::DecorationRole:
        return thumbnail(index.row());
    // The position in the screen's unfiltered list, which differs from the row as soon as a
    // category hides an item.
    case ItemRole:
        return m_keys.at(index.row());
    default:
        return {};
    }
}

// ---- VaultGrid

// A cell: the picture (or, for an item that is no image, the category's icon) on the
// primary container colour, filling the cell's width, then the title on one line and
// the day, 8 in from the sides.
class VaultGrid::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(VaultGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const ColorScheme &c = Theme::current();
        const VaultItem &item = m_grid->m_model->item(index.row());
        // The grid's rectangle includes the gap at the right and the bottom; the cell is what
        // remains. cellRect() takes off the same amount, so the two must change together.
        const QRect cell = option.rect.adjusted(0, 0, -kCellGap, -kCellGap);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter->fillPath(outline, c.surfaceContainerLow);
        const QFontMetrics titleMetrics(titleFont(option));
        const QFontMetrics dayMetrics(option.font);
        // The text claims its height first and the picture gets the rest, which is held at 0 when
        // the cell is lower than the text.
        const int textHeight = kTextInset + titleMetrics.height() + Spacing::line + dayMetrics.height() + kTextInset;
        const QRect picture(cell.left(), cell.top(), cell.width(), std::max(0, cell.height() - textHeight));
        // A second save, so that the rounded clip ends with the picture and touches neither the
        // text nor the outline drawn later.
        painter->save();
        painter->setClipPath(outline);
        painter->fillRect(picture, c.primaryContainer);
        // An image without a thumbnail keeps the plain container colour; the icon is for items of
        // another type.
        if (item.mimeType.startsWith(QStringLiteral("image"))) {
            const QPixmap thumb = m_grid->m_model->thumbnail(index.row());
            if (!thumb.isNull()) {
                // Fills the box, cut at its sides or top and bottom, centred.
                const QSize shown = thumb.size().scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
                // A 480 x 360 thumbnail in a box of 180 x 180 is drawn at 240 x 180, so about 30
                // are cut at the left and at the right.
                const QRect target(picture.center() - QPoint(shown.width() / 2, shown.height() / 2), shown);
                // Intersected with the clip already set: replacing it would let the picture run
                // over the rounded top corners.
                painter->setClipRect(picture, Qt::IntersectClip);
                painter->setRenderHint(QPainter::SmoothPixmapTransform);
                painter->drawPixmap(target, thumb);
            }
        } else {
            const QPixmap glyph =
                icon(family_vault::categoryIcon(item.category), c.onPrimaryContainer, 48).pixmap(48, 48);
            painter->drawPixmap(QRect(picture.center() - QPoint(24, 24), QSize(48, 48)), glyph);
        }
        painter->restore();
        const QRect text = cell.adjusted(kTextInset, picture.height() + kTextInset, -kTextInset, -kTextInset);
        painter->setPen(c.onSurface);
        painter->setFont(titleFont(option));
        painter->drawText(QRect(text.left(), text.top(), text.width(), titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(item.title, Qt::ElideRight, text.width()));
        painter->setPen(c.onSurfaceVariant);
        painter->setFont(option.font);
        const QString day = family_vault::dayText(item.addedAt);
        painter->drawText(
            QRect(text.left(), text.top() + titleMetrics.height() + Spacing::line, text.width(), dayMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            dayMetrics.elidedText(day, Qt::ElideRight, text.width()));
        // Drawn last so that it lies over the picture's edge. When the cell is both hovered and
        // focused, the focus colour wins.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            painter->setPen(QPen(option.state & QStyle::State_HasFocus ? c.primary : c.outlineVariant, 2));
            painter->drawPath(outline);
        }
        painter->restore();
    }

    // The full grid cell with its gap, which paint() takes off again.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return m_grid->gridSize(); }

private:
    // Used for measuring and for drawing alike, so that the title's height and its cut fit the
    // font it is drawn in.
    static QFont titleFont(const QStyleOptionViewItem &option) {
        QFont font = option.font;
        font.setWeight(QFont::Medium);
        return font;
    }
    VaultGrid *m_grid;
};

VaultGrid::VaultGrid(QWidget *parent) : QListView(parent), m_model(new VaultGridModel(this)) {
    setObjectName(QStringLiteral("vaultGrid"));
    setModel(m_model);
    setItemDelegate(new Delegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Icon mode lets items be moved freely by default; here they stay where the layout puts them.
    setMovement(QListView::Static);
    setDragEnabled(false);
    // Holds because sizeHint() gives the same size for each cell, and it spares the view measuring
    // them one by one.
    setUniformItemSizes(true);
    // The current cell still follows the arrow keys without a selection, and keyPressEvent() opens
    // that one.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    // Needed for the hover outline: without these the view would not follow a mouse moving with no
    // button pressed.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room under the last row for the floating button.
    setViewportMargins(kMargin, kMargin, kMargin - kCellGap, Spacing::underFloatingButton);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) { open(index.row()); });
    // Sets a grid size at once, so that sizeHint() has one to give before the first resize.
    layoutCells();
}

QRect VaultGrid::cellRect(int row) const {
    // In the coordinates of the viewport, so the result moves as the grid scrolls.
    return visualRect(m_model->index(row)).adjusted(0, 0, -kCellGap, -kCellGap);
}

// Clicks and keys both end here, where the row is turned into the key the screen understands. A
// row outside the list is ignored.
void VaultGrid::open(int row) {
    if (row < 0 || row >= count()) return;
    emit itemOpened(m_model->key(row));
}

void VaultGrid::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (currentIndex().isValid()) {
            open(currentIndex().row());
            event->accept();
            // Returns without the base class, which would otherwise handle the same key too. With
            // no current cell, and for other keys such as the arrows, the base class takes over.
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void VaultGrid::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    layoutCells();
}

void VaultGrid::layoutCells() {
    // The width a row of cells has, each cell with its gap on the right; the room of a
    // vertical scroll bar is kept whether one shows or not, so that its coming and going
    // never changes the columns.
    const QMargins margins = viewportMargins();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    // With a width of 800, no frame, margins of 12 and 4 and a scroll bar of 16, the room is 767.
    // That gives 767 / 188 = 4 columns, cells 767 / 4 - 8 = 183 wide and 183 / 0.85 = 215 high,
    // and a grid of 191 x 223. The limits of 1 keep a very narrow view from a division by zero or
    // a negative size.
    const int room = std::max(1, width() - 2 * frameWidth() - margins.left() - margins.right() - scrollBar - 1);
    m_columns = std::max(1, room / (kMinCellWidth + kCellGap));
    const int cellWidth = std::max(1, room / m_columns - kCellGap);
    const int cellHeight = int(cellWidth / kCellRatio);
    const QSize grid(cellWidth + kCellGap, cellHeight + kCellGap);
    // Setting the grid size lays the view out anew, so it is skipped when a resize leaves the size
    // as it was.
    if (gridSize() != grid) setGridSize(grid);
}

FamilyVaultScreen::FamilyVaultScreen(QWidget *parent) : Page(QStringLiteral("Family Vault"), parent) {
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(buildChips());

    m_grid = new VaultGrid(content);
    connect(m_grid, &VaultGrid::itemOpened, this, [this](int index) { showDetailDialog(index); });
    box->addWidget(m_grid, 1);

    // Shares the place under the chips with the grid; refresh() shows one of the two and hides the
    // other.
    m_empty = new EmptyView(QStringLiteral("inventory_2"), QStringLiteral("No items in the vault yet"),
                            QStringLiteral("Add family photos, recipes, letters, and more"), content);
    box->addWidget(m_empty, 1);
    setBody(content);

    m_add = new FloatingButton(QStringLiteral("Add Item"), QStringLiteral("add"), this);
    m_add->setObjectName(QStringLiteral("addVaultItemButton"));
    connect(m_add, &QPushButton::clicked, this, [this] { showAddItemSheet(); });
    // Comes last because refresh() needs the grid and the empty view.
    reload();
}

void FamilyVaultScreen::reload() {
    try {
        m_items = family_vault::storedItems();
    } catch (...) {
        // The vault opens empty and its list is never written over while it cannot be read.
        const std::exception_ptr failure = std::current_exception();
        // Waits for the event loop, as this runs inside the constructor. The lambda keeps the
        // exception alive, and the call lapses if the page is deleted before.
        QTimer::singleShot(0, this, [this, failure] { showFailure(this, failure); });
    }
    refresh();
}

QWidget *FamilyVaultScreen::buildChips() {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("vaultChips"));
    auto *chips = new QHBoxLayout(row);
    chips->setContentsMargins(kMargin, 6, kMargin, 6);
    chips->setSpacing(8);
    m_chips = new QButtonGroup(this);
    // Checking one chip unchecks the others, so the chips agree with the single key in m_selected.
    m_chips->setExclusive(true);
    for (const family_vault::Category &category : family_vault::categories()) {
        auto *chip = new QPushButton(icon(category.icon), category.chipLabel, row);
        chip->setObjectName(QStringLiteral("vaultChip"));
        chip->setProperty("chip", true);
        chip->setProperty("category", category.key);
        chip->setCheckable(true);
        chip->setChecked(category.key == m_selected);
        m_chips->addButton(chip);
        // A copy for the handler, so that a click does not depend on the loop's reference.
        const QString key = category.key;
        connect(chip, &QPushButton::clicked, this, [this, key] { selectCategory(key); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    // The chips scroll sideways when the page is narrower than they are.
    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("vaultChipArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll bar's height is added whether it shows or not, so its coming takes nothing from
    // the 48 of the chips and does not shift the grid.
    area->setFixedHeight(kChipRowHeight + area->horizontalScrollBar()->sizeHint().height());
    area->setWidget(row);
    return area;
}

// Finds the chip by the key that buildChips() stored on it; null for a key that no chip has.
QPushButton *FamilyVaultScreen::chip(const QString &key) const {
    for (QAbstractButton *b : m_chips->buttons())
        if (b->property("category").toString() == key) return qobject_cast<QPushButton *>(b);
    return nullptr;
}

void FamilyVaultScreen::selectCategory(const QString &key) {
    m_selected = key;
    // Matters when the call does not come from a click on the chip. setChecked() does not emit
    // clicked(), so this method is not entered again.
    if (QPushButton *c = chip(key)) c->setChecked(true);
    refresh();
}

// Must follow each change of m_items or m_selected. If the category leaves the items 0 and 2, the
// grid gets two rows with the keys 0 and 2, so opening its second row asks for m_items[2].
void FamilyVaultScreen::refresh() {
    const QList<int> shown = family_vault::shownItems(m_items, m_selected);
    QList<VaultItem> items;
    items.reserve(shown.size());
    for (int i : shown) items << m_items.at(i);
    m_grid->gridModel()->setItems(std::move(items), shown);
    m_grid->setVisible(!shown.isEmpty());
    m_empty->setVisible(shown.isEmpty());
}

QStringList FamilyVaultScreen::shownTitles() const {
    QStringList out;
    // isHidden() tells whether the grid itself was hidden, so the answer also holds while the page
    // is not on screen yet, when isVisible() would be false.
    if (m_grid->isHidden()) return out;
    for (int i = 0; i < m_grid->count(); ++i) out << m_grid->gridModel()->item(i).title;
    return out;
}

QCoro::Task<bool> FamilyVaultScreen::addVaultItem(const QString &title, const QString &category, const QString &path) {
    // Made once, so that the stored item and the one shown are the same, down to the time of
    // adding.
    const VaultItem item = family_vault::makeItem(title, category, path, QDateTime::currentDateTime());
    return m_state.act([item] { return family_vault::addItem(item); },
                       [this, item] {
                           // Runs after the write has succeeded. The item goes to the end, so the
                           // positions of the items before it, which serve as keys, stay valid.
                           m_items.append(item);
                           refresh();
                           showNotice(this, QStringLiteral("Item added to vault"));
                       });
}

void FamilyVaultScreen::showAddItemSheet() {
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("addVaultItemSheet"));
    auto *box = new QVBoxLayout(sheet);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);
    box->addWidget(sectionHeading(QStringLiteral("Add Vault Item"), {.style = TextStyle::TitleLarge}, sheet));
    auto *title = new TextField(QStringLiteral("Title"), {}, sheet);
    title->lineEdit()->setPlaceholderText(QStringLiteral("e.g., \"Grandma's Recipe\""));
    box->addWidget(title);
    auto *categoryLabel = new QLabel(QStringLiteral("Category"), sheet);
    box->addWidget(categoryLabel);
    auto *category = new QComboBox(sheet);
    category->setObjectName(QStringLiteral("vaultCategory"));
    category->setAccessibleName(QStringLiteral("Category"));
    // A category without a form label is offered as a chip but cannot be chosen for a new item.
    for (const family_vault::Category &c : family_vault::categories())
        if (!c.formLabel.isEmpty()) category->addItem(c.formLabel, c.key);
    categoryLabel->setBuddy(category);
    box->addWidget(category);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::item);
    // The click handler copies the field pointers and the source, and it goes with the sheet that
    // owns the fields. The title and the category are read at the moment of the click.
    auto addSource = [&](const QString &text, const QString &iconName, PickSource source) {
        QPushButton *button = makeButton(text, ButtonKind::Filled, iconName, sheet);
        button->setObjectName(text.toLower() + QStringLiteral("Button"));
        connect(button, &QPushButton::clicked, sheet, [sheet, title, category, source] {
            // The sheet's answer: the callback below reads the same three names and turns the
            // number back into a PickSource, so both ends must change together.
            pop(sheet, QVariantMap{{QStringLiteral("source"), int(source)},
                                   {QStringLiteral("title"), title->text()},
                                   {QStringLiteral("category"), category->currentData().toString()}});
        });
        buttons->addWidget(button, 1);
    };
    addSource(QStringLiteral("Camera"), QStringLiteral("photo_camera"), PickSource::camera);
    addSource(QStringLiteral("Gallery"), QStringLiteral("photo_library"), PickSource::gallery);
    box->addLayout(buttons);

    m_state.after(showBottomSheet(this, sheet), [this](const QVariant &chosen) {
        if (!chosen.isValid()) return; // closed without a source: nothing to add
        const QVariantMap form = chosen.toMap();
        pickAndAdd(PickSource(form.value(QStringLiteral("source")).toInt()),
                   form.value(QStringLiteral("title")).toString(), form.value(QStringLiteral("category")).toString());
    });
}

// The texts are taken by value and copied into the callback, since the pick may end long after the
// caller's strings are gone. The callback starts addVaultItem() without waiting for it, so the
// write has a task of its own.
QCoro::Task<bool> FamilyVaultScreen::pickAndAdd(PickSource source, QString title, QString category) {
    return m_state.run(pickQuietly(source), [this, title, category](const std::optional<PickedFile> &picked) {
        if (picked) addVaultItem(title, category, picked->path);
    });
}

void FamilyVaultScreen::showDetailDialog(int index) {
    // `index` is a position in m_items, as the grid's keys are, and not a row of the filtered
    // grid.
    if (index < 0 || index >= m_items.size()) return;
    // Used while the dialog is being built and not kept by the callback, because a later append to
    // m_items could leave the reference dangling.
    const VaultItem &item = m_items.at(index);
    auto *dialog = new AlertDialog(item.title);
    dialog->setObjectName(QStringLiteral("vaultItemDialog"));
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(Spacing::item);
    box->addWidget(pictureBox(item));
    box->addWidget(plainLabel(QStringLiteral("Category: ") + item.category, content));
    box->addWidget(plainLabel(QStringLiteral("Added: ") + family_vault::dayText(item.addedAt), content));
    dialog->setContent(content);
    dialog->addAction(QStringLiteral("Close"), true);
    m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}
