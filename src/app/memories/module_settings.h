#pragma once
// What the memories product's settings pages and its achievements show: the companion
// apps that may be connected (each choice kept as a setting "eco_<id>"), the modules
// with their fixed descriptions, the data flows between modules that are on, and the
// badges. Fixed tables; nothing here sends anything.

#include "memories/records.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QRgb>
#include <QString>
#include <QStringList>

namespace module_settings {

// A companion app: id, setting key, title, description, feature lines, icon, accent.
struct CompanionApp {
    QString id;
    QString settingKey;
    QString title;
    QString description;
    QStringList features;
    QString icon;
    QRgb accent;
};
// velmo, brimlow, holvane, in this order.
const QList<CompanionApp> &companionApps();
// A stored choice counts as connected only when it is the boolean true (the text
// "true", a number or anything else is off).
bool isConnected(const QJsonValue &stored);

// A module's fixed description.
struct ModuleInfo {
    QString icon;
    QString tagline;
    QString description;
    QRgb color; // opaque
};
ModuleInfo moduleInfo(ModuleConfig module);
// The one module that is always on and cannot be switched.
inline bool isCoreModule(ModuleConfig module) { return module == ModuleConfig::memoryAgent; }
// Every module, the core one on, the others off: how the module page starts.
QMap<ModuleConfig, bool> startingModules();

// A flow of data from one module to another (module ids).
struct DataFlow {
    QString from;
    QString to;
    QString label;
};
const QList<DataFlow> &dataFlows();
// The labels of the flows, in table order, whose two modules are both on in `on`.
QStringList activeFlowLabels(const QMap<ModuleConfig, bool> &on);

// The eight badges in display order, none earned.
const QList<AppBadge> &badges();
// The icon drawn for a badge's icon name; "star" for a name outside the table.
QString badgeIcon(const QString &iconName);

} // namespace module_settings
