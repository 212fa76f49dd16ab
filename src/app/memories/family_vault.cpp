/*
 * Holds the vault's fixed categories and moves its items between records and the stored JSON list.
 * A picked picture becomes an item in makeItem, and addItem appends its entry to the list and
 * saves it. storedItems reads the list back, and shownItems picks what a category displays. The
 * category keys tie these together, since they are stored with each item and compared again when
 * filtering and choosing icons.
 */
#include "memories/family_vault.h"

#include "core/json_read.h"
#include "core/local_storage.h"
#include "memories/memory.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

namespace family_vault {

// The fields are key, chip label, form label and icon name. The keys end up in stored items, so a
// renamed key no longer matches items saved under the old one.
const QList<Category> &categories() {
    static const QList<Category> all{
        {QStringLiteral("all"), QStringLiteral("All"), QString(), QStringLiteral("grid_view")},
        {QStringLiteral("photo"), QStringLiteral("Photos"), QStringLiteral("Photo"), QStringLiteral("photo")},
        {QStringLiteral("recipe"), QStringLiteral("Recipes"), QStringLiteral("Recipe"), QStringLiteral("restaurant")},
        {QStringLiteral("letter"), QStringLiteral("Letters"), QStringLiteral("Letter"), QStringLiteral("mail")},
        {QStringLiteral("record"), QStringLiteral("Records"), QStringLiteral("Record"), QStringLiteral("description")},
        {QStringLiteral("certificate"), QStringLiteral("Certificates"), QStringLiteral("Certificate"),
         QStringLiteral("verified")},
    };
    return all;
}

QString categoryIcon(const QString &key) {
    for (const Category &c : categories())
        if (c.key == key) return c.icon;
    // An item read without a category has an empty key and gets this icon as well.
    return QStringLiteral("folder");
}

VaultItem makeItem(const QString &title, const QString &category, const QString &path, const QDateTime &now) {
    VaultItem item;
    item.title = title.isEmpty() ? QStringLiteral("Untitled") : title;
    item.category = category;
    item.filePath = path;
    item.mimeType = QStringLiteral("image/jpeg");
    item.addedAt = now;
    return item;
}

// Positions are returned so that the caller can index the full list: for photo, recipe, photo,
// selecting "photo" gives 0 and 2. An item with an unknown category appears only under "all".
QList<int> shownItems(const QList<VaultItem> &items, const QString &selected) {
    QList<int> out;
    for (int i = 0; i < items.size(); ++i)
        if (selected == QStringLiteral("all") || items.at(i).category == selected) out << i;
    return out;
}

QString dayText(const QDateTime &time, const QLocale &locale) {
    // The locale's long date without the weekday and with the month abbreviated: its
    // own order and punctuation of day, month and year.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Exactly four d's stand for the weekday name, so the day number's "d" or "dd" stays. In US
    // English "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" on the next line.
    // A weekday at the end can leave a space behind, which trimmed() removes.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.\\s]*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(time.date(), format.trimmed());
}

QJsonObject entryOf(const VaultItem &item) {
    QJsonObject entry;
    entry.insert(QStringLiteral("title"), item.title);
    entry.insert(QStringLiteral("category"), item.category);
    entry.insert(QStringLiteral("path"), item.filePath);
    entry.insert(QStringLiteral("mime_type"), item.mimeType);
    entry.insert(QStringLiteral("created_at"), memoryTimeText(item.addedAt));
    return entry;
}

VaultItem itemOf(const QJsonObject &entry) {
    auto text = [&](const char *key) { return textOf(entry, QLatin1String(key)); };
    VaultItem item;
    item.title = text("title");
    item.category = text("category");
    item.filePath = text("path");
    item.mimeType = text("mime_type");
    // An absent or unreadable time gives an invalid QDateTime, which callers can test with
    // isValid().
    item.addedAt = QDateTime::fromString(text("created_at"), Qt::ISODateWithMs);
    return item;
}

QList<VaultItem> storedItems() {
    QList<VaultItem> out;
    for (const QJsonValue &entry : LocalStorage::getVaultItems()) out << itemOf(entry.toObject());
    return out;
}

QCoro::Task<void> addItem(VaultItem item) {
    // The stored entries are carried over as raw JSON, so keys that VaultItem does not hold are
    // kept.
    QJsonArray stored = LocalStorage::getVaultItems();
    stored.append(entryOf(item));
    co_await LocalStorage::saveVaultItems(std::move(stored));
}

} // namespace family_vault
