#pragma once
// Two settings pages of the memories product, pushed from the Me tab.
//  - EcosystemScreen ("Connected Apps"): the three companion apps, each with a switch.
//    A choice is kept as the setting "eco_<id>" (a boolean; any other stored value,
//    such as the text "true", counts as off) and read when the page opens; nothing is
//    exchanged with the apps. The switch shows the choice at once; a write that fails
//    is said in a snack bar and the switch goes back to what is stored.
//  - ModuleMosaicScreen ("Module Settings"): one card per module with a switch (the core
//    module, the memory agent, is always on: a lock, no switch, no tap), and the data
//    flows between modules that are both on. The switches live while the page is open
//    only: each opening starts with the memory agent on and the others off.

#include "kit/screen_state.h"
#include "memories/records.h"
#include "platform/ui/page.h"

#include <QMap>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QVBoxLayout;

class EcosystemScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit EcosystemScreen(QWidget *parent = nullptr);

    // App id -> on, as shown.
    const QMap<QString, bool> &connections() const { return m_connections; }
    QCheckBox *appSwitch(const QString &id) const { return m_parts.value(id).toggle; }
    QLabel *connectedLabel(const QString &id) const { return m_parts.value(id).connected; }
    QWidget *featureLines(const QString &id) const { return m_parts.value(id).features; }

    // The switch of `id` changed to `on`: shown at once, then stored (the page's action).
    void toggle(const QString &id, bool on);

private:
    struct Parts {
        QCheckBox *toggle = nullptr;
        QLabel *connected = nullptr;
        QWidget *features = nullptr;
    };
    void showApp(const QString &id);

    QMap<QString, bool> m_connections;
    QMap<QString, Parts> m_parts;
    ScreenState m_state{this, [] {}};
};

class ModuleMosaicScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit ModuleMosaicScreen(QWidget *parent = nullptr);

    const QMap<ModuleConfig, bool> &modules() const { return m_on; }
    QWidget *moduleCard(ModuleConfig module) const { return m_cards.value(module); }
    // Null for the core module, which has none.
    QCheckBox *moduleSwitch(ModuleConfig module) const { return m_switches.value(module); }
    // The labels of the flows listed, in order.
    QStringList listedFlows() const;

    // A tap on the card of `module` (or its switch): the opposite of its value, except
    // for the core module, which stays on.
    void toggle(ModuleConfig module);

private:
    void refresh();

    QMap<ModuleConfig, bool> m_on;
    QMap<ModuleConfig, QWidget *> m_cards;
    QMap<ModuleConfig, QCheckBox *> m_switches;
    QVBoxLayout *m_flows = nullptr;
};
