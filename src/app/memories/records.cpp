/*
 * Formats a family member's years and gives each module its texts. The three public text functions
 * all read one row from namesOf(), so a module's names are kept in a single place.
 */
#include "memories/records.h"

// The death date alone picks the form: with it the years make a range, without it "b. " is put
// before the birth year. The order of the two dates isn't checked.
QString FamilyMember::dateRange() const {
    const QString birth = birthDate ? QString::number(birthDate->year()) : QStringLiteral("?");
    if (deathDate) return birth + QStringLiteral(" - ") + QString::number(deathDate->year());
    return QStringLiteral("b. ") + birth;
}

QList<ModuleConfig> allModules() {
    return {ModuleConfig::memoryAgent, ModuleConfig::familyVault, ModuleConfig::challenges,
            ModuleConfig::timeCapsule, ModuleConfig::digitalSelf, ModuleConfig::healthSync};
}

namespace {

// The pointers refer to string literals, which last as long as the program, so a row can be
// returned by value.
struct ModuleNames {
    const char *name;
    const char *id;
    const char *display;
};

ModuleNames namesOf(ModuleConfig module) {
    switch (module) {
    case ModuleConfig::memoryAgent:
        return {"memoryAgent", "memory_agent", "Personal Memory Agent"};
    case ModuleConfig::familyVault:
        return {"familyVault", "family_vault", "Family Vault & Genealogy"};
    case ModuleConfig::challenges:
        return {"challenges", "challenges", "Cooperative Challenge Game"};
    case ModuleConfig::timeCapsule:
        return {"timeCapsule", "time_capsule", "Time Capsule System"};
    case ModuleConfig::digitalSelf:
        return {"digitalSelf", "digital_self", "Digital Self / Virtual You"};
    case ModuleConfig::healthSync:
        // Falls to the return below, which also answers for any value without a case.
        break;
    }
    return {"healthSync", "health_sync", "Health Integration"};
}

} // namespace

QString moduleId(ModuleConfig module) { return QString::fromLatin1(namesOf(module).id); }

QString moduleDisplayName(ModuleConfig module) { return QString::fromUtf8(namesOf(module).display); }

QString moduleText(ModuleConfig module) {
    return QStringLiteral("ModuleConfig.") + QString::fromLatin1(namesOf(module).name);
}
