#include "memories/family_vault.h"

#include <QLocale>

namespace family_vault {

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

QList<int> shownItems(const QList<VaultItem> &items, const QString &selected) {
    QList<int> out;
    for (int i = 0; i < items.size(); ++i)
        if (selected == QStringLiteral("all") || items.at(i).category == selected) out << i;
    return out;
}

QString dayText(const QDateTime &time) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(time.date(), QStringLiteral("MMM d, yyyy"));
}

} // namespace family_vault
