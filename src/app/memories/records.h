#pragma once
// Small records of the memories product's modules, held in memory by the screens that
// make them; none has a JSON form of its own.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A person of the family tree, as the add-member sheet fills it in.
struct FamilyMember {
    QString id; // the creation time in milliseconds since 1970 (UTC), as decimal text
    QString name;
    std::optional<QDate> birthDate;
    std::optional<QDate> deathDate;
    QString birthPlace;                              // empty: none
    QString relationship = QStringLiteral("parent"); // parent, child, spouse, sibling, grandparent, ...
    QString gender = QStringLiteral("male");         // male, female, other
    QString parentId;                                // only for a child; empty: none
    QString spouseId;                                // only for a spouse; empty: none
    int generation = 0;

    // "b. 1950"; "1920 - 1990"; "? - 1990"; "b. ?".
    QString dateRange() const;
};

// An item of the family vault.
struct VaultItem {
    QString title;    // "Untitled" when none was entered
    QString category; // photo, recipe, letter, record, certificate
    QString filePath;
    QString mimeType = QStringLiteral("image/jpeg");
    QDateTime addedAt;
};

// An achievement badge: earned once its target count is reached.
struct AppBadge {
    QString name;
    QString description;
    QString iconName;
    int target = 0;
    bool earned = false;
};

// An element of the capsule lists: what a row says of a stored capsule.
struct Capsule {
    QString id;
    QString title;       // as typed; may be empty
    QString kind;        // the capsule kind's id ("personal", ...)
    QString releaseKind; // the release kind's id ("temporal", ...)
    QDateTime opensAt;   // invalid: no date chosen
    QDateTime createdAt; // invalid: not readable
};

// The six modules of the memories product, in this order.
enum class ModuleConfig { memoryAgent, familyVault, challenges, timeCapsule, digitalSelf, healthSync };

// Every module, in order.
QList<ModuleConfig> allModules();
// "memory_agent", ...: what the module overview compares its links with.
QString moduleId(ModuleConfig module);
// "Personal Memory Agent", ...: the module card's title.
QString moduleDisplayName(ModuleConfig module);
// "ModuleConfig.memoryAgent", ...
QString moduleText(ModuleConfig module);
