#pragma once
// FamilyVaultScreen ("Family Vault"): family keepsakes (photos, recipes, letters,
// records, certificates), each a picture taken with the camera or picked from the
// gallery with a title and a category. Category chips filter the grid; a tapped item
// opens its details with the picture. The items are kept in the device's store
// (family_vault), so the vault shows them when it is opened again and after a restart;
// the picked files stay where they are (only their paths are kept).
//
// The grid (VaultGrid) shows each item's picture as a thumbnail above its title and
// day, as many columns as the width allows (at least one); a view with a model, so a
// large vault costs no widget per item, and a thumbnail is read (scaled down while it
// is decoded) only once its cell is drawn.
//
// Adding: "Add Item" opens a sheet ("Add Vault Item": a title, a category, "Camera" and
// "Gallery"); either button closes the sheet, then asks the picker for a picture from
// that source (at the vault's JPEG quality). A cancelled or failed pick adds nothing and
// says nothing; a picture is stored, then shows, and "Item added to vault" confirms it
// (a store that cannot be written is said, and nothing is added).

#include "kit/screen_state.h"
#include "memories/records.h"
#include "platform/media/media_picker.h"
#include "platform/ui/page.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QPixmap>
#include <QString>

class EmptyView;
class QButtonGroup;
class QPushButton;

namespace platform::ui {
class FloatingButton;
} // namespace platform::ui

// The vault's cells: the shown items, with their thumbnails read when first drawn.
// Qt::DisplayRole is the title, Qt::ToolTipRole title and day, Qt::DecorationRole the
// thumbnail (a null pixmap when the picture cannot be read or is no image).
class VaultGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int ItemRole = Qt::UserRole + 1; // the item's index in the vault

    explicit VaultGridModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    void setItems(QList<VaultItem> items, QList<int> keys);
    const VaultItem &item(int row) const { return m_items.at(row); }
    int key(int row) const { return m_keys.at(row); }
    QPixmap thumbnail(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<VaultItem> m_items;
    QList<int> m_keys;
    mutable QHash<QString, QPixmap> m_thumbnails; // by path; null: not readable
};

class VaultGrid : public QListView {
    Q_OBJECT
public:
    explicit VaultGrid(QWidget *parent = nullptr);
    VaultGridModel *gridModel() const { return m_model; }
    int count() const { return m_model->rowCount(); }
    // The cells side by side at the present width.
    int columns() const { return m_columns; }
    // The cell's area, in the viewport's coordinates.
    QRect cellRect(int row) const;
    // Opens the cell as a click would.
    void open(int row);

signals:
    // A cell was opened (a click, or Enter, Return or Space on the current cell), with
    // the item's index in the vault.
    void itemOpened(int key);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Delegate;
    void layoutCells();

    VaultGridModel *m_model;
    int m_columns = 1;
};

class FamilyVaultScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit FamilyVaultScreen(QWidget *parent = nullptr);

    const QList<VaultItem> &items() const { return m_items; }
    QString selectedCategory() const { return m_selected; }
    VaultGrid *grid() const { return m_grid; }
    // The titles of the cells shown, in order.
    QStringList shownTitles() const;
    EmptyView *emptyView() const { return m_empty; }
    QPushButton *chip(const QString &key) const;

    // The steps behind the buttons, public for the tests and the gallery: the add
    // sheet, the category filter, the adding of a picked picture, an item's details.
    void showAddItemSheet();
    void selectCategory(const QString &key);
    QCoro::Task<bool> addVaultItem(const QString &title, const QString &category, const QString &path);
    void showDetailDialog(int index);

private:
    QWidget *buildChips();
    void reload();
    void refresh();
    QCoro::Task<bool> pickAndAdd(platform::media::PickSource source, QString title, QString category);

    QList<VaultItem> m_items;
    QString m_selected = QStringLiteral("all");
    QButtonGroup *m_chips = nullptr;
    VaultGrid *m_grid = nullptr;
    EmptyView *m_empty = nullptr;
    platform::ui::FloatingButton *m_add = nullptr;
    ScreenState m_state{this, [] {}};
};
