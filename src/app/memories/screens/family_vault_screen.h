#pragma once
// FamilyVaultScreen ("Family Vault"): family keepsakes (photos, recipes, letters,
// records, certificates), each a picture taken with the camera or picked from the
// gallery with a title and a category. Category chips filter the list; a tapped item
// opens its details with the picture. The items live only in the page: a new page
// starts empty, and nothing is stored or copied (the picked files stay where they are).
// The items are rows of the kit's list, so that a large vault costs no widget per item.
//
// Adding: "Add Item" opens a sheet ("Add Vault Item": a title, a category, "Camera" and
// "Gallery"); either button closes the sheet, then asks the picker for a picture from
// that source. A cancelled or failed pick adds nothing and says nothing; a picture
// becomes an item and "Item added to vault" confirms it.

#include "kit/screen_state.h"
#include "memories/records.h"
#include "platform/media/media_picker.h"
#include "platform/ui/page.h"

#include <QList>
#include <QString>

class EmptyView;
class QButtonGroup;
class QPushButton;
class RowList;
struct ListRow;

namespace platform::ui {
class FloatingButton;
} // namespace platform::ui

class FamilyVaultScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit FamilyVaultScreen(QWidget *parent = nullptr);

    static ListRow rowOf(const VaultItem &item, int index);

    const QList<VaultItem> &items() const { return m_items; }
    QString selectedCategory() const { return m_selected; }
    RowList *list() const { return m_list; }
    EmptyView *emptyView() const { return m_empty; }
    QPushButton *chip(const QString &key) const;

    // The steps behind the buttons, public for the tests and the gallery: the add
    // sheet, the category filter, the adding of a picked picture, an item's details.
    void showAddItemSheet();
    void selectCategory(const QString &key);
    void addVaultItem(const QString &title, const QString &category, const QString &path);
    void showDetailDialog(int index);

private:
    QWidget *buildChips();
    void refresh();
    QCoro::Task<bool> pickAndAdd(platform::media::PickSource source, QString title, QString category);

    QList<VaultItem> m_items;
    QString m_selected = QStringLiteral("all");
    QButtonGroup *m_chips = nullptr;
    RowList *m_list = nullptr;
    QWidget *m_listArea = nullptr;
    EmptyView *m_empty = nullptr;
    platform::ui::FloatingButton *m_add = nullptr;
    ScreenState m_state{this, [] {}};
};
