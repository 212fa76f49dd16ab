#pragma once
// The family vault's items without widgets: the categories with their labels and
// icons, the record an added picture becomes, and which items a category shows. The
// items live only in the vault page's state; nothing here reads or writes a store.

#include "memories/records.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace family_vault {

struct Category {
    QString key;       // "all", "photo", "recipe", "letter", "record", "certificate"
    QString chipLabel; // "All", "Photos", ...
    QString formLabel; // "Photo", ...; empty for "all"
    QString icon;
};
// "all" first, then the five categories of an item, in the order the page shows them.
const QList<Category> &categories();
// The category's icon by name; a key that is none of them gives the folder.
QString categoryIcon(const QString &key);

// The item for a picked picture: the title as typed, or "Untitled" when empty (not
// trimmed: blanks stay), the picture's path, "image/jpeg", added at `now`.
VaultItem makeItem(const QString &title, const QString &category, const QString &path, const QDateTime &now);
// The positions of the items `selected` shows ("all": every one), in the order of adding.
QList<int> shownItems(const QList<VaultItem> &items, const QString &selected);
// The day an item was added, in US English: "Mar 5, 2026".
QString dayText(const QDateTime &time);

} // namespace family_vault
