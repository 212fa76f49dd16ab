#pragma once
// The family vault's items without widgets: the categories with their labels and
// icons, the record an added picture becomes, which items a category shows, and the
// stored list of items (LocalStorage, family/"vault"), kept so that the vault holds
// its items when it is opened again and after a restart.
//
// A stored item, a JSON object: "title", "category", "path" (the picked picture's
// local path; the file itself stays where it is), "mime_type" and "created_at"
// (ISO-8601). A key that is absent or of another type reads as empty (a missing time
// as none).

#include "memories/records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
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
// The day an item was added, as the locale writes a day with its abbreviated month
// (in US English "Mar 5, 2026").
QString dayText(const QDateTime &time, const QLocale &locale = QLocale());

// The JPEG quality a picture taken for the vault is saved at.
constexpr int kImageQuality = 85;

QJsonObject entryOf(const VaultItem &item);
VaultItem itemOf(const QJsonObject &entry);
// The stored items, in the order of adding. Throws when the list cannot be read.
QList<VaultItem> storedItems();
// Appends `item` to the stored list and completes once it is on disk. Throws when the
// list cannot be read or written; nothing is written then.
QCoro::Task<void> addItem(VaultItem item);

} // namespace family_vault
