/*
 * Supplies the fixed tables behind the settings and achievement pages, and the small lookups that
 * read them. Each table is a function-local static, built on the first call and handed out by
 * const reference, so every caller shares one copy that stays valid while the program runs. The
 * parts are joined by text: flow ends are matched with moduleId(), and a badge's icon name with
 * the keys in badgeIcon(), so a spelling changed in one place must change in the other. On/off
 * state isn't held here; callers pass it in as a map.
 */
#include "memories/module_settings.h"

#include <QHash>

namespace module_settings {

// Each row fills the struct by position, so the order of the members in CompanionApp matters. The
// setting key is written out rather than built from the id, so a new row needs both, as in "velmo"
// and "eco_velmo".
const QList<CompanionApp> &companionApps() {
    static const QList<CompanionApp> apps{
        {QStringLiteral("velmo"),
         QStringLiteral("eco_velmo"),
         QStringLiteral("Velmo Social Secretary"),
         QStringLiteral("Share milestones as vibes, get social battery context for prompt timing, and include memory "
                        "streaks in morning briefings."),
         {QStringLiteral("Social battery \u2192 prompt timing"), QStringLiteral("Milestones \u2192 Velmo vibe posts"),
          QStringLiteral("Memory streaks in daily briefing")},
         QStringLiteral("people"),
         qRgb(0x67, 0x3A, 0xB7)}, // deep purple
        {QStringLiteral("brimlow"),
         QStringLiteral("eco_brimlow"),
         QStringLiteral("Brimlow"),
         QStringLiteral(
             "Share family health tree for risk correlation, annotate memories with biomarker data, and sync "
             "gamification XP."),
         {QStringLiteral("Family health tree \u2192 risk analysis"),
          QStringLiteral("Biomarker annotations on memories"), QStringLiteral("Gamification XP sync")},
         QStringLiteral("health_and_safety"),
         qRgb(0x00, 0x96, 0x88)}, // teal
        {QStringLiteral("holvane"),
         QStringLiteral("eco_holvane"),
         QStringLiteral("Holvane"),
         QStringLiteral(
             "Receive therapeutic prompt suggestions based on narrative themes, and share emotional patterns "
             "for session prep."),
         {QStringLiteral("Therapeutic prompt suggestions"), QStringLiteral("Emotional pattern sharing"),
          QStringLiteral("Journaling homework integration")},
         QStringLiteral("psychology"),
         qRgb(0xFF, 0x98, 0x00)}, // orange
    };
    return apps;
}

// A setting that was never stored arrives as null or undefined and so counts as off. toBool()
// alone would also give false for a value of another type; the isBool() test states that rule
// openly.
bool isConnected(const QJsonValue &stored) { return stored.isBool() && stored.toBool(); }

// The switch has no default, which lets a compiler warn when a module is added to the enum without
// a case here.
ModuleInfo moduleInfo(ModuleConfig module) {
    switch (module) {
    case ModuleConfig::memoryAgent:
        return {QStringLiteral("note_alt"), QStringLiteral("Your AI biographer"),
                QStringLiteral("Capture memories through text, voice, photos, and video. AI-guided prompts help you "
                               "remember."),
                qRgb(0x6B, 0x4E, 0xFF)};
    case ModuleConfig::familyVault:
        return {QStringLiteral("account_tree"), QStringLiteral("Your family's story"),
                QStringLiteral("Build an interactive family tree, share documents, photos, recipes. Collaborate with "
                               "family members."),
                qRgb(0x2E, 0x7D, 0x32)};
    case ModuleConfig::challenges:
        return {QStringLiteral("extension"), QStringLiteral("Play together, share stories"),
                QStringLiteral("Memory challenges, photo quests, and vacation mode. Earn XP and badges with your "
                               "family."),
                qRgb(0xE6, 0x51, 0x00)};
    case ModuleConfig::timeCapsule:
        return {QStringLiteral("hourglass_empty"), QStringLiteral("Seal today, open tomorrow"),
                QStringLiteral("Create encrypted time capsules with letters, photos, and videos. Release by date, "
                               "event, or bequora."),
                qRgb(0x15, 0x65, 0xC0)};
    case ModuleConfig::digitalSelf:
        return {QStringLiteral("auto_awesome"), QStringLiteral("Be remembered forever"),
                QStringLiteral("Build an AI version of yourself from your memories. Family can chat with your Digital "
                               "Self."),
                qRgb(0x6A, 0x1B, 0x9A)};
    // Leaves the switch for the return below, which gives every path a result. A module without a
    // case would therefore show the health texts.
    case ModuleConfig::healthSync:
        break;
    }
    return {QStringLiteral("favorite"), QStringLiteral("Your family's health story"),
            QStringLiteral("Passively extract health info from memories. Track family health patterns across "
                           "generations."),
            qRgb(0xC6, 0x28, 0x28)};
}

// Every module gets an entry, also those that are off, so a page can walk the map and find them
// all. QMap sorts by key, which here is the order of the enum. The map is returned by value, so a
// caller can switch modules in its own copy.
QMap<ModuleConfig, bool> startingModules() {
    QMap<ModuleConfig, bool> on;
    for (ModuleConfig module : allModules()) on.insert(module, isCoreModule(module));
    return on;
}

// Both ends must be spelled exactly as moduleId() gives them. A misspelled id matches no module,
// and its label then silently never appears.
const QList<DataFlow> &dataFlows() {
    static const QList<DataFlow> flows{
        {QStringLiteral("memory_agent"), QStringLiteral("family_vault"), QStringLiteral("Memories linked to family")},
        {QStringLiteral("memory_agent"), QStringLiteral("digital_self"), QStringLiteral("Builds personality")},
        {QStringLiteral("memory_agent"), QStringLiteral("health_sync"), QStringLiteral("Health extraction")},
        {QStringLiteral("family_vault"), QStringLiteral("health_sync"), QStringLiteral("Family health tree")},
        {QStringLiteral("challenges"), QStringLiteral("memory_agent"), QStringLiteral("Challenge memories")},
        {QStringLiteral("time_capsule"), QStringLiteral("digital_self"), QStringLiteral("Bequora activation")},
    };
    return flows;
}

// With only memoryAgent and digitalSelf on, the first row fails because family_vault is off, the
// second passes, and the other four each have an end that is off, so the result is just "Builds
// personality". The map from startingModules() gives an empty list, since each flow joins two
// different modules and only one is on.
QStringList activeFlowLabels(const QMap<ModuleConfig, bool> &on) {
    // The map is keyed by enum and the table by text, so each key is turned into its id and
    // compared. A module missing from the map counts as off.
    auto isOn = [&on](const QString &id) {
        for (auto it = on.cbegin(); it != on.cend(); ++it)
            if (moduleId(it.key()) == id) return it.value();
        return false;
    };
    QStringList labels;
    for (const DataFlow &flow : dataFlows())
        if (isOn(flow.from) && isOn(flow.to)) labels << flow.label;
    return labels;
}

// Each target repeats the number its description names, such as 100 for "Record 100 memories", so
// the two must be changed together. The shared list is const: progress has to be marked in a copy.
const QList<AppBadge> &badges() {
    static const QList<AppBadge> all{
        {QStringLiteral("First Memory"), QStringLiteral("Record your first memory"), QStringLiteral("star"), 1, false},
        {QStringLiteral("Story Keeper"), QStringLiteral("Record 100 memories"), QStringLiteral("auto_stories"), 100,
         false},
        {QStringLiteral("Week Warrior"), QStringLiteral("7-day streak"), QStringLiteral("local_fire_department"), 7,
         false},
        {QStringLiteral("Month Marathon"), QStringLiteral("30-day streak"), QStringLiteral("emoji_events"), 30, false},
        {QStringLiteral("Bridge Builder"), QStringLiteral("Connect 3 generations"), QStringLiteral("diversity_3"), 3,
         false},
        {QStringLiteral("Historian"), QStringLiteral("Upload 50 vault documents"), QStringLiteral("history_edu"), 50,
         false},
        {QStringLiteral("Family Bond"), QStringLiteral("Complete 10 challenges"), QStringLiteral("family_restroom"), 10,
         false},
        {QStringLiteral("Voice of Memory"), QStringLiteral("25 voice memories"), QStringLiteral("mic"), 25, false},
    };
    return all;
}

// Names map to themselves except where the font lacks the glyph. A new badge needs its icon name
// added here too, or it is drawn as a star.
QString badgeIcon(const QString &iconName) {
    // The icon font has no "diversity_3": its three people are "groups".
    static const QHash<QString, QString> icons{
        {QStringLiteral("star"), QStringLiteral("star")},
        {QStringLiteral("auto_stories"), QStringLiteral("auto_stories")},
        {QStringLiteral("local_fire_department"), QStringLiteral("local_fire_department")},
        {QStringLiteral("emoji_events"), QStringLiteral("emoji_events")},
        {QStringLiteral("diversity_3"), QStringLiteral("groups")},
        {QStringLiteral("history_edu"), QStringLiteral("history_edu")},
        {QStringLiteral("family_restroom"), QStringLiteral("family_restroom")},
        {QStringLiteral("mic"), QStringLiteral("mic")},
    };
    // value() returns the fallback without adding the unknown name to the table.
    return icons.value(iconName, QStringLiteral("star"));
}

} // namespace module_settings
