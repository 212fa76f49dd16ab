#include "memories/screens/family_vault_screen.h"

#include "kit/empty_view.h"
#include "kit/feedback.h"
#include "kit/row_list.h"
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
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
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

// The picker's answer with its failure kept from the page: a pick that fails (no
// camera here) adds nothing and says nothing.
QCoro::Task<std::optional<PickedFile>> pickQuietly(PickSource source) {
    try {
        std::optional<PickedFile> picked = co_await MediaPicker::instance().pickImage(source);
        co_return picked;
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "Vault picture not picked:" << e.what();
    }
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
    if (item.mimeType.startsWith(QStringLiteral("image"))) picture.load(item.filePath);
    if (!picture.isNull()) {
        box->setPixmap(picture.scaledToHeight(kPictureHeight, Qt::SmoothTransformation));
        box->setProperty("showsPicture", true);
    } else {
        box->setPixmap(icon(family_vault::categoryIcon(item.category), c.onPrimaryContainer, 48).pixmap(48, 48));
        box->setProperty("showsPicture", false);
    }
    return box;
}

} // namespace

ListRow FamilyVaultScreen::rowOf(const VaultItem &item, int index) {
    return ListRow{.kind = ListRow::Kind::Card,
                   .icon = family_vault::categoryIcon(item.category),
                   .iconColor = Theme::current().primary,
                   .title = item.title,
                   .subtitle = family_vault::dayText(item.addedAt),
                   .subtitleLines = 1,
                   .name = QStringLiteral("vaultItem"),
                   .key = index};
}

FamilyVaultScreen::FamilyVaultScreen(QWidget *parent) : Page(QStringLiteral("Family Vault"), parent) {
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(buildChips());

    auto *column = new QWidget;
    auto *columnBox = new QVBoxLayout(column);
    columnBox->setContentsMargins(kMargin, kMargin, kMargin, Spacing::underFloatingButton);
    m_list = new RowList(column);
    m_list->setObjectName(QStringLiteral("vaultList"));
    connect(m_list, &RowList::rowActivated, this, [this](int row) { showDetailDialog(m_list->row(row).key.toInt()); });
    columnBox->addWidget(m_list);
    columnBox->addStretch(1);
    m_listArea = scrollingColumn(column);
    box->addWidget(m_listArea, 1);

    m_empty = new EmptyView(QStringLiteral("inventory_2"), QStringLiteral("No items in the vault yet"),
                            QStringLiteral("Add family photos, recipes, letters, and more"), content);
    box->addWidget(m_empty, 1);
    setBody(content);

    m_add = new FloatingButton(QStringLiteral("Add Item"), QStringLiteral("add"), this);
    m_add->setObjectName(QStringLiteral("addVaultItemButton"));
    connect(m_add, &QPushButton::clicked, this, [this] { showAddItemSheet(); });
    refresh();
}

QWidget *FamilyVaultScreen::buildChips() {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("vaultChips"));
    auto *chips = new QHBoxLayout(row);
    chips->setContentsMargins(kMargin, 6, kMargin, 6);
    chips->setSpacing(8);
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    for (const family_vault::Category &category : family_vault::categories()) {
        auto *chip = new QPushButton(icon(category.icon), category.chipLabel, row);
        chip->setObjectName(QStringLiteral("vaultChip"));
        chip->setProperty("chip", true);
        chip->setProperty("category", category.key);
        chip->setCheckable(true);
        chip->setChecked(category.key == m_selected);
        m_chips->addButton(chip);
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
    area->setFixedHeight(kChipRowHeight + area->horizontalScrollBar()->sizeHint().height());
    area->setWidget(row);
    return area;
}

QPushButton *FamilyVaultScreen::chip(const QString &key) const {
    for (QAbstractButton *b : m_chips->buttons())
        if (b->property("category").toString() == key) return qobject_cast<QPushButton *>(b);
    return nullptr;
}

void FamilyVaultScreen::selectCategory(const QString &key) {
    m_selected = key;
    if (QPushButton *c = chip(key)) c->setChecked(true);
    refresh();
}

void FamilyVaultScreen::refresh() {
    const QList<int> shown = family_vault::shownItems(m_items, m_selected);
    QList<ListRow> rows;
    rows.reserve(shown.size());
    for (int i : shown) rows << rowOf(m_items.at(i), i);
    m_list->setRows(std::move(rows));
    m_listArea->setVisible(!shown.isEmpty());
    m_empty->setVisible(shown.isEmpty());
}

void FamilyVaultScreen::addVaultItem(const QString &title, const QString &category, const QString &path) {
    m_items.append(family_vault::makeItem(title, category, path, QDateTime::currentDateTime()));
    refresh();
    showNotice(this, QStringLiteral("Item added to vault"));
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
    for (const family_vault::Category &c : family_vault::categories())
        if (!c.formLabel.isEmpty()) category->addItem(c.formLabel, c.key);
    categoryLabel->setBuddy(category);
    box->addWidget(category);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::item);
    auto addSource = [&](const QString &text, const QString &iconName, PickSource source) {
        QPushButton *button = makeButton(text, ButtonKind::Filled, iconName, sheet);
        button->setObjectName(text.toLower() + QStringLiteral("Button"));
        connect(button, &QPushButton::clicked, sheet, [sheet, title, category, source] {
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

QCoro::Task<bool> FamilyVaultScreen::pickAndAdd(PickSource source, QString title, QString category) {
    return m_state.run(pickQuietly(source), [this, title, category](const std::optional<PickedFile> &picked) {
        if (picked) addVaultItem(title, category, picked->path);
    });
}

void FamilyVaultScreen::showDetailDialog(int index) {
    if (index < 0 || index >= m_items.size()) return;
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
