// Connected apps (each choice a setting of the local store, only the boolean true
// counting as on) and module settings (switches that live with the page, the core
// module locked on, the data flows between modules that are both on).

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "memories/module_settings.h"
#include "memories/screens/module_settings_screens.h"
#include "platform/ui/icons.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QJsonValue>
#include <QLabel>
#include <QTest>

using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// Opens the two settings pages in a ScreenFixture, taps their switches and cards, and compares
// what the page shows with the state behind it. Connected apps keep each choice in LocalStorage
// under "eco_" plus the app's id: the page changes at once, the write follows, and a failed write
// is undone. Module settings keep their switches in the page alone, and the listed flows are
// derived from the modules that are on. The tests name modules by id, which this helper turns into
// the enum value.
ModuleConfig moduleNamed(const QString &id) {
    for (ModuleConfig module : allModules())
        if (moduleId(module) == id) return module;
    // A misspelt id in a test row ends the run here; qFatal() does not return, so no value is
    // needed after it.
    qFatal("no module %s", qPrintable(id));
}

} // namespace

class ModuleSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void storedChoiceCountsOnlyWhenTrue_data();
    void storedChoiceCountsOnlyWhenTrue();
    void appsInOrderUnderTheIntro();
    void switchingAnAppOnShowsItAtOnceAndKeepsIt();
    void aFailedWriteIsSaidAndUndone();
    void flows_data();
    void flows();
    void coreModuleStaysOn();
    void everyIconIsDrawn();
    void switchesLiveWithThePage();
};

void ModuleSettingsTest::storedChoiceCountsOnlyWhenTrue_data() {
    QTest::addColumn<QJsonValue>("stored"); // undefined: none stored
    QTest::addColumn<bool>("on");
    // Undefined marks the row in which nothing is written at all, so the page meets a missing key,
    // not a stored value.
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("false") << QJsonValue(false) << false;
    // Neither the text "true" nor the number 1 is converted: a stored value of another type leaves
    // the app disconnected.
    QTest::newRow("the text true") << QJsonValue("true") << false;
    QTest::newRow("the number 1") << QJsonValue(1) << false;
}

void ModuleSettingsTest::storedChoiceCountsOnlyWhenTrue() {
    QFETCH(QJsonValue, stored);
    QFETCH(bool, on);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The setting is written before the page is created, because the page takes its starting state
    // from the store.
    if (!stored.isUndefined()) runTask(LocalStorage::setSetting("eco_velmo", stored));
    auto *screen = f.open(new EcosystemScreen);
    // The connection map, the switch, the label and the line of shared data must agree, as all
    // four follow the one stored value.
    QCOMPARE(screen->connections().value("velmo"), on);
    QCOMPARE(screen->appSwitch("velmo")->isChecked(), on);
    QCOMPARE(isShown(screen->connectedLabel("velmo")), on);
    QCOMPARE(isShown(findLabel("Social battery \u2192 prompt timing", screen)), on);
    // The others are untouched.
    QVERIFY(!screen->connections().value("brimlow") && !screen->connections().value("holvane"));
}

void ModuleSettingsTest::appsInOrderUnderTheIntro() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new EcosystemScreen);
    QCOMPARE(screen->title(), QStringLiteral("Connected Apps"));
    QVERIFY(isShown(findLabel("Connect Kestrune to other Orbelline apps to enrich your experience. All data sharing "
                              "requires your explicit consent.",
                              screen)));
    QStringList ids;
    for (const auto &app : module_settings::companionApps()) ids << app.id;
    QCOMPARE(ids, (QStringList{"velmo", "brimlow", "holvane"}));
    const QList<QLabel *> titles{findLabel("Velmo Social Secretary", screen), findLabel("Brimlow", screen),
                                 findLabel("Holvane", screen)};
    for (QLabel *title : titles) QVERIFY(isShown(title));
    // The titles may lie in different parents, so mapTo() brings their positions into the page's
    // coordinates before the heights are compared.
    QVERIFY(titles[0]->mapTo(screen, QPoint()).y() < titles[1]->mapTo(screen, QPoint()).y());
    QVERIFY(titles[1]->mapTo(screen, QPoint()).y() < titles[2]->mapTo(screen, QPoint()).y());
}

void ModuleSettingsTest::switchingAnAppOnShowsItAtOnceAndKeepsIt() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new EcosystemScreen);
    tap(screen->appSwitch("brimlow"));
    // Checked straight after the tap without waiting: the page shows the choice before the write
    // has finished.
    QVERIFY(isShown(screen->connectedLabel("brimlow")));
    for (const QString line :
         {"Family health tree \u2192 risk analysis", "Biomarker annotations on memories", "Gamification XP sync"})
        QVERIFY(isShown(findLabel(line, screen)));
    // The write finishes later, so the store is polled until the value arrives.
    QVERIFY(f.waitUntil([] { return LocalStorage::getSetting("eco_brimlow") == QJsonValue(true); }));
    QVERIFY(LocalStorage::getSetting("eco_velmo").isNull()); // only the switched app is written

    // Kept for the next opening; switching off stores false.
    f.navigator()->pop();
    // The first page has been popped, so this new one can know the choice only from the store.
    auto *again = f.open(new EcosystemScreen);
    QVERIFY(again->appSwitch("brimlow")->isChecked());
    tap(again->appSwitch("brimlow"));
    QVERIFY(!isShown(again->connectedLabel("brimlow")));
    // Off is stored as a real false. A removed key would read as null and not satisfy this
    // comparison.
    QVERIFY(f.waitUntil([] { return LocalStorage::getSetting("eco_brimlow") == QJsonValue(false); }));
}

// A choice that cannot be stored is not shown as made: the failure is said and the
// switch shows what the store holds.
void ModuleSettingsTest::aFailedWriteIsSaidAndUndone() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new EcosystemScreen);
    // The reset comes after the page has opened, so loading works as usual and only the write
    // caused by the tap fails.
    LocalStorage::resetForTests(); // every write now fails
    tap(screen->appSwitch("holvane"));
    QVERIFY(f.waitUntil([&] { return !f.snackBars().isEmpty(); }));
    // The switch may go back a little after the message appears, so this is polled too. The label
    // and the map are checked once it is off.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->appSwitch("holvane")->isChecked(), 60000);
    QVERIFY(!isShown(screen->connectedLabel("holvane")));
    QVERIFY(!screen->connections().value("holvane"));
}

void ModuleSettingsTest::flows_data() {
    QTest::addColumn<QStringList>("switchedOn"); // module ids, in the order tapped
    QTest::addColumn<QStringList>("flows");
    QTest::newRow("as the page opens") << QStringList{} << QStringList{};
    // One tap is enough for a flow, because the memory agent is on from the start and forms the
    // other end.
    QTest::newRow("family vault") << QStringList{"family_vault"} << QStringList{"Memories linked to family"};
    // Health is tapped first, yet the family flow is expected first: the list keeps a fixed order
    // of its own and does not follow the taps.
    QTest::newRow("then health too") << QStringList{"health_sync", "family_vault"}
                                     << QStringList{"Memories linked to family", "Health extraction",
                                                    "Family health tree"};
    // A module that is on does not by itself bring a flow; the time capsule next to the core
    // module alone lists none.
    QTest::newRow("time capsule alone") << QStringList{"time_capsule"} << QStringList{};
    QTest::newRow("time capsule and digital self")
        << QStringList{"time_capsule", "digital_self"} << QStringList{"Builds personality", "Bequora activation"};
    QTest::newRow("challenges") << QStringList{"challenges"} << QStringList{"Challenge memories"};
}

void ModuleSettingsTest::flows() {
    QFETCH(QStringList, switchedOn);
    QFETCH(QStringList, flows);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new ModuleMosaicScreen);
    QCOMPARE(screen->title(), QStringLiteral("Module Settings"));
    QVERIFY(isShown(findLabel("Active connections between your modules:", screen)));
    // Even positions tap the card and odd ones the switch. In the row with health_sync and
    // family_vault, health is turned on by its card and the vault by its switch.
    for (int i = 0; i < switchedOn.size(); ++i) {
        const ModuleConfig module = moduleNamed(switchedOn[i]);
        // By the card and by its switch, in turn.
        tap(i % 2 == 0 ? screen->moduleCard(module) : screen->moduleSwitch(module));
        // One tap must toggle exactly once. If a tap were handled by both the switch and its card,
        // the module would be off again here.
        QVERIFY(screen->modules().value(module));
        QVERIFY(screen->moduleSwitch(module)->isChecked());
    }
    QCOMPARE(screen->listedFlows(), flows);
    for (const QString &flow : flows) QVERIFY(isShown(findLabel(flow, screen)));
    // The page's list is also held against the function that derives flows from the module map, so
    // the two cannot drift apart.
    QCOMPARE(module_settings::activeFlowLabels(screen->modules()), flows);
}

void ModuleSettingsTest::coreModuleStaysOn() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new ModuleMosaicScreen);
    // The core module has no switch at all: moduleSwitch() returns null, and the card carries the
    // label "Core" instead.
    QVERIFY(!screen->moduleSwitch(ModuleConfig::memoryAgent));
    QVERIFY(isShown(findLabel("Core", screen->moduleCard(ModuleConfig::memoryAgent))));
    tap(screen->moduleCard(ModuleConfig::memoryAgent));
    // Calling toggle() directly shows that the lock sits in the page's logic and not just in the
    // missing switch.
    screen->toggle(ModuleConfig::memoryAgent);
    QVERIFY(screen->modules().value(ModuleConfig::memoryAgent));
    // A non-core card goes on and off again.
    tap(screen->moduleCard(ModuleConfig::healthSync));
    tap(screen->moduleCard(ModuleConfig::healthSync));
    // Two taps bring the module back to off, and its flows must leave the list with it.
    QVERIFY(!screen->modules().value(ModuleConfig::healthSync));
    QCOMPARE(screen->listedFlows(), QStringList{});
}

void ModuleSettingsTest::everyIconIsDrawn() {
    for (const auto &app : module_settings::companionApps())
        QVERIFY2(platform::ui::hasIcon(app.icon), qPrintable(app.icon));
    for (ModuleConfig module : allModules()) {
        // Each module's icon name comes from its info record, so a new module needs an icon that
        // exists in the set.
        const QString icon = module_settings::moduleInfo(module).icon;
        QVERIFY2(platform::ui::hasIcon(icon), qPrintable(icon));
    }
}

void ModuleSettingsTest::switchesLiveWithThePage() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new ModuleMosaicScreen);
    tap(screen->moduleCard(ModuleConfig::familyVault));
    QCOMPARE(screen->listedFlows(), QStringList{"Memories linked to family"});
    f.navigator()->pop();
    auto *again = f.open(new ModuleMosaicScreen);
    // The vault was on when the first page closed. A new page must begin from startingModules()
    // again, which shows that the choice was kept nowhere.
    QCOMPARE(again->modules(), module_settings::startingModules());
    QVERIFY(again->modules().value(ModuleConfig::memoryAgent));
    // With the check above, exactly one true value means that the memory agent is the only module
    // on, and so no flow can be listed.
    QCOMPARE(again->modules().values().count(true), 1);
    QCOMPARE(again->listedFlows(), QStringList{});
}

QTEST_MAIN(ModuleSettingsTest)
#include "tst_module_settings.moc"
