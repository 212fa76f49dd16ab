// "Where your data may go" against the fake service: the module switches, the pathway
// rows (icon, title, subtitle), the chain's verdict and the first 50 decisions; the
// load (map, then log; a failure of either shown with "Try again"); every change sent
// at once and followed by a reload of map and log; a failed change shown without a
// reload, the switch back as loaded; "Allow a pathway" with its defaults and the body
// it sends (outside app, kinds, optional condition and password), nothing sent on
// "Cancel", the password gone once the dialog closed; and results after a close.

#include "core/product_config.h"
#include "fake_service.h"
#include "kit/row_list.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/consent_map_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace testsupport::ui;

namespace {

const QString kMap = QStringLiteral("/v1/bequora/consent/map");
const QString kLog = QStringLiteral("/v1/bequora/consent/log");
// Grants are posted to this path itself; a revoke adds "/" and the token's id.
const QString kTokens = QStringLiteral("/v1/bequora/consent/tokens");

// Without a privacy text the key is left out altogether, not sent empty. The two flags are
// positional, enabled before external, so an outside app has to spell out both, as in
// node("external:vault", "Vault app", true, true).
QJsonObject node(const QString &id, const QString &label, bool enabled = true, bool external = false,
                 const QString &privacy = {}) {
    QJsonObject n{{"id", id}, {"label", label}, {"enabled", enabled}, {"external", external}};
    if (!privacy.isEmpty()) n.insert(QStringLiteral("privacy"), privacy);
    return n;
}

QJsonObject mapOf(const QJsonArray &nodes, const QJsonArray &edges = {}) {
    return QJsonObject{{"nodes", nodes}, {"edges", edges}};
}

// Each pathway shows a different kind of row: t-1 is dormant with a condition, t-2 denies, comes
// from a source that no node has, ends on a date and lacks "transitive", and t-3 is a plain active
// allow. Tests address them by position, t-1 at row 0 to t-3 at row 2, so a change of order here
// changes which token a revoke names.
QJsonObject standardMap() {
    return mapOf(QJsonArray{node("record", "Your record", true, false, "Your stories"),
                            node("external:vault", "Vault app", true, true), node("family", "Family circle", false)},
                 QJsonArray{QJsonObject{{"id", "t-1"},
                                        {"source", "record"},
                                        {"destination", "family"},
                                        {"categories", QJsonArray{"record.story", "record.voice"}},
                                        {"state", "dormant"},
                                        {"effect", "allow"},
                                        {"condition", QJsonObject{{"released", true}}},
                                        {"transitive", true}},
                            QJsonObject{{"id", "t-2"},
                                        {"source", "health"},
                                        {"destination", "external:vault"},
                                        {"categories", QJsonArray{"health.condition"}},
                                        {"state", "active"},
                                        {"effect", "deny"},
                                        {"valid_until", "2031-03-04"}},
                            QJsonObject{{"id", "t-3"},
                                        {"source", "record"},
                                        {"destination", "family"},
                                        {"categories", QJsonArray{"record.story"}},
                                        {"state", "active"},
                                        {"effect", "allow"},
                                        {"transitive", true}}});
}

// Even entries are granted and odd ones refused, entry 0 goes to "*" and the others to "family",
// and the number in the category lets a test check the order. entry(1), for instance, is a refusal
// to "family" of "kind-1". Noon UTC falls on the same calendar day in zones less than twelve hours
// away.
QJsonObject entry(int i) {
    return QJsonObject{{"granted", i % 2 == 0},
                       {"kind", "grant"},
                       {"source", "record"},
                       {"destination", i == 0 ? "*" : "family"},
                       {"category", QStringLiteral("kind-%1").arg(i)},
                       {"reason", "Allowed by you"},
                       {"at", "2026-01-05T12:00:00Z"}};
}

// The count in `verify` is 37 whatever the length of the list. With logOf(3) the verdict must
// still say 37, which shows that it comes from the service's check and not from the rows on
// screen.
QJsonObject logOf(int entries, const QJsonObject &verify = QJsonObject{{"valid", true}, {"entries", 37}}) {
    QJsonArray list;
    for (int i = 0; i < entries; ++i) list.append(entry(i));
    return QJsonObject{{"entries", list}, {"verify", verify}};
}

// Signs in but leaves the screen closed, because the screen loads by itself when it opens: replies
// have to be scripted before start() or startLoaded().
class ConsentApp : public testsupport::ScreenFixture {
public:
    ConsentApp() : ScreenFixture(Options{.windowSize = QSize(600, 1000)}) { signIn(); }

    ConsentMapScreen *start() {
        screen = open(new ConsentMapScreen);
        return screen;
    }
    // Settled and successful: the screen is still there, not loading, without a failure and
    // holding a map. It is also true before a reload has begun, so a test waiting for a reload has
    // to add something that the reload changes, such as loads() or a row count.
    bool loaded() const { return screen && !screen->isLoading() && !screen->failure() && screen->map(); }
    // Loaded, and the rows drawn from it (they follow the load on the next turn of the
    // event loop).
    bool shows(int pathways, int decisions) const {
        return loaded() && screen->pathwayRows()->count() == pathways && screen->logRows()->count() == decisions;
    }
    // Scripts the map and log, opens the screen and waits until it shows both.
    bool startLoaded(const QJsonObject &map = standardMap(), const QJsonObject &log = logOf(3)) {
        // Scripted replies for one path are used in order, so a reply a test wants to come first
        // has to be scripted before this call.
        fake.replyJson("GET", kMap, 200, map);
        fake.replyJson("GET", kLog, 200, log);
        start();
        // The row counts to wait for come from the scripted data, with the log capped at the 50
        // the screen shows: 120 entries give 50, three give 3. The casts give std::min two
        // arguments of one type.
        const int pathways = int(map.value("edges").toArray().size());
        const int decisions = std::min(50, int(log.value("entries").toArray().size()));
        return waitUntil([=, this] { return shows(pathways, decisions); });
    }
    // Gives null if no dialog appears within the wait, so callers check the result before using
    // it. The dialog is looked up again on each turn of the wait, as it need not be there right
    // after the tap.
    PathwayDialog *openDialog() {
        tap(screen->pathwayButton());
        PathwayDialog *dialog = nullptr;
        waitUntil([&] { return (dialog = overlay<PathwayDialog>()) != nullptr; });
        return dialog;
    }
    // The method and path of every request from the `from`-th on.
    QStringList requestsFrom(int from) const {
        // The first load makes requests 0 and 1, map and log, so tests pass 2 to see what followed
        // it.
        QStringList out;
        const QList<standin::ReceivedRequest> all = fake.requests();
        for (int i = from; i < all.size(); ++i)
            out << QString::fromLatin1(all.at(i).method) + QLatin1Char(' ') + all.at(i).path;
        return out;
    }
    // Counts loads by their map request, the first thing each load asks for. It is 1 after opening
    // and 2 after one change and its reload.
    int loads() const { return fake.count("GET", kMap); }

    QPointer<ConsentMapScreen> screen;
};

// The three requests a successful change must lead to, in order: the change itself, then the map,
// then the log.
QStringList reloadAfter(const QString &change) {
    return {change, QStringLiteral("GET ") + kMap, QStringLiteral("GET ") + kLog};
}

} // namespace

class TestConsentMapScreen : public QObject {
    Q_OBJECT

private slots:
    // The product is set before its seed color is read for the theme, and the colors compared
    // below come from that theme.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // Takes the standard map and a log of three through the whole screen: the order of requests,
    // switches, pathway rows, verdict and decisions.
    void showsModulesPathwaysAndTheVerdict() {
        ConsentApp a;
        QVERIFY(a.startLoaded());
        QCOMPARE(a.requestsFrom(0), (QStringList{"GET " + kMap, "GET " + kLog}));
        // Modules of the product only, in order, with their state.
        QVERIFY(a.screen->moduleSwitch("record"));
        QVERIFY(a.screen->moduleSwitch("record")->isChecked());
        QVERIFY(!a.screen->moduleSwitch("family")->isChecked());
        // An outside app gets no switch, although the same node gives its label to the pathway
        // title further down.
        QVERIFY(!a.screen->moduleSwitch("external:vault"));
        QVERIFY(findLabel(QStringLiteral("Your stories"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Family circle"), a.screen));
        QVERIFY(isShown(a.screen->pathwayButton()));

        RowList *paths = a.screen->pathwayRows();
        QCOMPARE(paths->count(), 3);
        const ListRow &dormant = paths->row(0);
        QCOMPARE(dormant.title, QStringLiteral("Your record \u2192 Family circle"));
        // The hourglass comes from the dormant state, even though the effect is "allow"; t-3, also
        // an allow but active, gets the arrow.
        QCOMPARE(dormant.icon, QStringLiteral("hourglass_empty"));
        QCOMPARE(dormant.iconColor, platform::ui::Theme::current().outline);
        // The condition {"released": true} becomes "waits for: released". This pathway is
        // transitive, so nothing is said about passing on; t-2 has no "transitive" key, which
        // reads as "not passed on".
        QCOMPARE(dormant.subtitle, QStringLiteral("record.story, record.voice \u00b7 waits for: released"));
        const ListRow &deny = paths->row(1);
        // A source that no node has shows as its id; an outside app by its label.
        QCOMPARE(deny.title, QStringLiteral("health \u2192 Vault app"));
        QCOMPARE(deny.icon, QStringLiteral("block"));
        // The parts come in a fixed order, kinds, then passing on, then the end date, and
        // 2031-03-04 is written out as Mar 4, 2031.
        QCOMPARE(deny.subtitle, QStringLiteral("health.condition \u00b7 not passed on \u00b7 until Mar 4, 2031"));
        QCOMPARE(paths->row(2).icon, QStringLiteral("arrow_forward"));
        QCOMPARE(paths->row(2).iconColor, platform::ui::Theme::current().primary);
        QCOMPARE(paths->row(2).subtitle, QStringLiteral("record.story"));
        QCOMPARE(paths->row(2).trailingTip, QStringLiteral("Revoke"));

        QCOMPARE(a.screen->verdictLabel()->text(), QStringLiteral(" intact (37 entries)"));
        QCOMPARE(a.screen->verdictIcon()->iconName(), QStringLiteral("verified"));
        RowList *log = a.screen->logRows();
        QCOMPARE(log->count(), 3);
        // The source shows by its node's label and "*" as "all". Rows 0 and 1 also cover both
        // icons, as entry 0 is granted and entry 1 refused.
        QCOMPARE(log->row(0).title, QStringLiteral("grant: Your record \u2192 all \u00b7 kind-0"));
        QCOMPARE(log->row(0).icon, QStringLiteral("check"));
        QCOMPARE(log->row(1).title, QStringLiteral("grant: Your record \u2192 Family circle \u00b7 kind-1"));
        QCOMPARE(log->row(1).icon, QStringLiteral("remove_circle_outline"));
        QCOMPARE(log->row(1).subtitle, QStringLiteral("Allowed by you \u00b7 Jan 5, 2026"));
    }

    void aBrokenChainSaysWhere() {
        ConsentApp a;
        // The place named in the label is broken_at (1), not the number of entries (2), so the two
        // values differ on purpose to keep them apart.
        QVERIFY(
            a.startLoaded(standardMap(), logOf(2, QJsonObject{{"valid", false}, {"entries", 2}, {"broken_at", 1}})));
        QCOMPARE(a.screen->verdictLabel()->text(), QStringLiteral(" chain broken at 1"));
        QCOMPARE(a.screen->verdictIcon()->iconName(), QStringLiteral("error"));
        QCOMPARE(a.screen->verdictIcon()->color(), platform::ui::Theme::current().error);
    }

    void aLongLogShowsItsFirst50InOrder() {
        ConsentApp a;
        // startLoaded() already waits for exactly 50 rows out of these 120; the loop then checks
        // that they are kind-0 to kind-49 and not the last ones or a mix.
        QVERIFY(a.startLoaded(standardMap(), logOf(120)));
        RowList *log = a.screen->logRows();
        QCOMPARE(log->count(), 50);
        for (int i = 0; i < 50; ++i) QVERIFY(log->row(i).title.endsWith(QStringLiteral("kind-%1").arg(i)));
    }

    void aFailedLoadShowsItsTextAndTryAgain_data() {
        QTest::addColumn<bool>("mapFails");
        QTest::newRow("the map") << true;
        QTest::newRow("the log") << false;
    }
    void aFailedLoadShowsItsTextAndTryAgain() {
        QFETCH(bool, mapFails);
        ConsentApp a;
        // The failing reply is scripted first and the good ones after it, so the opening load
        // meets the failure and "Try again" meets the good replies. For the log to fail, its load
        // must first get a map, hence the extra map reply in the other branch.
        if (mapFails) {
            a.fake.replyDetail("GET", kMap, 500, QStringLiteral("No map today"));
        } else {
            a.fake.replyJson("GET", kMap, 200, standardMap());
            a.fake.replyDetail("GET", kLog, 500, QStringLiteral("No map today"));
        }
        a.fake.replyJson("GET", kMap, 200, standardMap());
        a.fake.replyJson("GET", kLog, 200, logOf(1));
        a.start();
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Try again"), a.screen); }));
        // Both rows use the same text, so one check serves whichever request failed.
        QVERIFY(findLabel(QStringLiteral("No map today"), a.screen));
        QCOMPARE(a.requestsFrom(0).size(), mapFails ? 1 : 2); // no log asked for without a map
        QVERIFY(!a.screen->map());                            // both held together, or neither
        // Without a map there are no modules to choose from, and the button for a new pathway
        // stays hidden.
        QVERIFY(!isShown(a.screen->pathwayButton()));
        tap(findButton(QStringLiteral("Try again"), a.screen));
        // Three pathways and one decision: the retry asked for both map and log again and drew
        // them.
        QVERIFY(a.waitUntil([&] { return a.shows(3, 1); }));
    }

    void everyChangeIsSentAtOnceThenReloads_data() {
        // `how` tells the test which control to use: "switch" and a module's id, "click" for the
        // row's trailing button, or "delete" for the key. Both ways to revoke must lead to the
        // same request, without a body.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("switch off") << "switch record"
                                    << "PUT /v1/bequora/consent/modules/record" << QByteArray(R"({"enabled":false})");
        QTest::newRow("switch on") << "switch family"
                                   << "PUT /v1/bequora/consent/modules/family" << QByteArray(R"({"enabled":true})");
        QTest::newRow("revoke by click") << "click"
                                         << "DELETE /v1/bequora/consent/tokens/t-2" << QByteArray();
        QTest::newRow("revoke by Delete") << "delete"
                                          << "DELETE /v1/bequora/consent/tokens/t-2" << QByteArray();
    }
    void everyChangeIsSentAtOnceThenReloads() {
        QFETCH(QString, how);
        QFETCH(QString, request);
        QFETCH(QByteArray, body);
        ConsentApp a;
        a.fake.replyJson("PUT", "/v1/bequora/consent/modules/{id}", 200, QJsonObject{});
        a.fake.replyJson("DELETE", kTokens + "/{id}", 200, QJsonObject{});
        QJsonObject after = standardMap();
        // The second map has no pathways, so the reload can be seen on screen: the rows go from
        // three to none.
        after.insert(QStringLiteral("edges"), QJsonArray{});
        a.fake.replyJson("GET", kMap, 200, standardMap());
        a.fake.replyJson("GET", kMap, 200, after);
        // Scripted once but asked for twice, as the last reply for a path goes on answering.
        a.fake.replyJson("GET", kLog, 200, logOf(3));
        a.start();
        QVERIFY(a.waitUntil([&] { return a.shows(3, 3); }));
        RowList *paths = a.screen->pathwayRows();
        if (how.startsWith(QLatin1String("switch"))) {
            // "switch " is seven characters long, so mid(7) leaves the module's id: "switch
            // record" gives "record".
            tap(a.screen->moduleSwitch(how.mid(7)));
        } else if (how == QLatin1String("click")) {
            // The click goes to the list's viewport, whose coordinates are not those of the list,
            // so the middle of the button's area is converted first. Row 1 is t-2.
            QTest::mouseClick(paths->viewport(), Qt::LeftButton, {},
                              paths->viewport()->mapFrom(paths, paths->trailingRect(1).center()));
        } else {
            // The key acts on the current row, so the list needs the focus and row 1 has to be
            // chosen before Delete is pressed.
            paths->setFocus();
            paths->setCurrentRow(1);
            pressKey(paths, Qt::Key_Delete);
        }
        // Two requests of the first load, the change, and two of the reload. The change is
        // therefore at index 2, where its body is read below.
        QVERIFY(a.waitForRequests(5));
        QCOMPARE(a.requestsFrom(2), reloadAfter(request));
        QCOMPARE(a.fake.requests().at(2).body, body);
        // loaded() alone could still be describing the first load; the empty list can only come
        // from the second map.
        QVERIFY(a.waitUntil([&] { return a.loaded() && paths->count() == 0; }));
        QVERIFY(a.snackBars().isEmpty());
    }

    // The tap turns the switch off before the service has agreed, so the refusal has to turn it on
    // again without the help of a reload.
    void aFailedChangeIsShownAndNothingReloads() {
        ConsentApp a;
        a.fake.replyDetail("PUT", "/v1/bequora/consent/modules/record", 409, QStringLiteral("Not now"));
        QVERIFY(a.startLoaded());
        QCheckBox *box = a.screen->moduleSwitch("record");
        tap(box);
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{QStringLiteral("Not now")}; }));
        QVERIFY(a.waitUntil([&] { return box->isChecked(); })); // back as last loaded
        // Still the opening load alone: a refused change asks for neither map nor log.
        QCOMPARE(a.loads(), 1);
        QCOMPARE(a.screen->pathwayRows()->count(), 3);
    }

    void controlsStayOnWhileAChangeIsOut() {
        ConsentApp a;
        // The revoke's reply is held so that it is still out when the switch is tapped; the reply
        // to the switch is not held.
        a.fake.replyJson("DELETE", kTokens + "/{id}", 200, QJsonObject{}, {.held = true});
        a.fake.replyJson("PUT", "/v1/bequora/consent/modules/{id}", 200, QJsonObject{});
        QVERIFY(a.startLoaded());
        RowList *paths = a.screen->pathwayRows();
        paths->setFocus();
        paths->setCurrentRow(0);
        pressKey(paths, Qt::Key_Delete);
        // Map, log and the revoke. Waiting for the third makes sure the revoke was sent before the
        // switch is tapped, which fixes the order compared below.
        QVERIFY(a.waitForRequests(3));
        // A second tap goes out at once, beside the first.
        QVERIFY(a.screen->moduleSwitch("record")->isEnabled());
        tap(a.screen->moduleSwitch("record"));
        QVERIFY(a.waitForRequests(4));
        QCOMPARE(a.requestsFrom(2),
                 (QStringList{"DELETE " + kTokens + "/t-1", "PUT /v1/bequora/consent/modules/record"}));
        a.fake.releaseHeld();
        // The opening load and one reload for each of the two changes make three; the changes do
        // not share a reload.
        QVERIFY(a.waitUntil([&] { return a.loads() == 3 && a.loaded(); }));
    }

    void theDialogStartsWithItsDefaults_data() {
        QTest::addColumn<QJsonArray>("nodes");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("to");
        // With a single module there is no second one to preselect, so To falls back to the first.
        // The outside app comes first in the list to show that it is skipped and not taken for a
        // module.
        QTest::newRow("one module: From and To at it")
            << QJsonArray{node("external:vault", "Vault app", true, true), node("record", "Your record")}
            << QStringList{"Your record"} << "Your record";
        // "The second" counts modules, not nodes: Family circle is third in the list but second
        // once Vault app is left out.
        QTest::newRow("To at the second")
            << QJsonArray{node("record", "Your record"), node("external:vault", "Vault app", true, true),
                          node("family", "Family circle"), node("journal", "Journal")}
            << QStringList{"Your record", "Family circle", "Journal"} << "Family circle";
    }
    void theDialogStartsWithItsDefaults() {
        QFETCH(QJsonArray, nodes);
        QFETCH(QStringList, labels);
        QFETCH(QString, to);
        ConsentApp a;
        // The map has nodes and no edges, so startLoaded() waits for an empty pathway list.
        QVERIFY(a.startLoaded(mapOf(nodes)));
        PathwayDialog *dialog = a.openDialog();
        QVERIFY(dialog);
        QStringList shown;
        for (int i = 0; i < dialog->fromBox()->count(); ++i) shown << dialog->fromBox()->itemText(i);
        QCOMPARE(shown, labels);
        QCOMPARE(dialog->toBox()->count(), labels.size());
        QCOMPARE(dialog->fromBox()->currentText(), labels.first());
        QCOMPARE(dialog->toBox()->currentText(), to);
        // The fields start empty except for the kinds, where "record.story" is a real value that
        // is sent if left alone. "e.g. therapy_app" is just a placeholder and never counts as
        // text.
        QCOMPARE(dialog->outsideAppField()->text(), QString());
        QCOMPARE(dialog->outsideAppField()->lineEdit()->placeholderText(), QStringLiteral("e.g. therapy_app"));
        QCOMPARE(dialog->kindsField()->text(), QStringLiteral("record.story"));
        QVERIFY(!dialog->transitiveSwitch()->isChecked());
        QVERIFY(!dialog->afterReleaseSwitch()->isChecked());
        QCOMPARE(dialog->passwordField()->text(), QString());
        QCOMPARE(dialog->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    }

    void withoutAModuleTheDialogDoesNotOpen() {
        ConsentApp a;
        // The one node is an outside app, so a dialog would have nothing to offer under From or
        // To. The button is shown all the same, but tapping it opens nothing.
        QVERIFY(a.startLoaded(mapOf(QJsonArray{node("external:vault", "Vault app", true, true)})));
        QVERIFY(isShown(a.screen->pathwayButton()));
        tap(a.screen->pathwayButton());
        QCOMPARE(a.navigator()->topOverlay(), nullptr);
    }

    void allowSendsTheGrantThenReloads_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<bool>("transitive");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        // "condition" and "password" are left out entirely when unused, while "transitive" is sent
        // even when false.
        QTest::newRow("defaults: no condition, no password")
            << ""
            << "record.story" << false << false << ""
            << QByteArray(R"({"source_module":"record","destination":"family","categories":["record.story"],)"
                          R"("transitive":false})");
        // The outside app is trimmed, given the prefix "external:" and used in place of the module
        // under To. The kinds are split at commas, trimmed and cleared of empty parts, so
        // "record.story,, x ," gives record.story and x. The password goes as typed, spaces
        // included, since those may belong to it.
        QTest::newRow("outside app, messy kinds, both switches, password")
            << " therapy_app "
            << "record.story,, x ," << true << true << " pw 1 "
            << QByteArray(R"({"source_module":"record","destination":"external:therapy_app",)"
                          R"("categories":["record.story","x"],"transitive":true,"condition":{"released":true},)"
                          R"("password":" pw 1 "})");
        // An outside app of spaces counts as none, so the destination stays the module under To.
        // No kinds gives an empty list, not a missing key.
        QTest::newRow("empty kinds") << "   "
                                     << "" << false << false << ""
                                     << QByteArray(R"({"source_module":"record","destination":"family",)"
                                                   R"("categories":[],"transitive":false})");
    }
    void allowSendsTheGrantThenReloads() {
        QFETCH(QString, outside);
        QFETCH(QString, kinds);
        QFETCH(bool, transitive);
        QFETCH(bool, release);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        ConsentApp a;
        a.fake.replyJson("POST", kTokens, 201, QJsonObject{{"id", "t-9"}});
        QVERIFY(a.startLoaded());
        PathwayDialog *dialog = a.openDialog();
        QVERIFY(dialog);
        // typeInto() replaces what a field holds: the empty text of the last row clears the
        // default "record.story", which is why that row expects no categories.
        typeInto(dialog->outsideAppField()->lineEdit(), outside);
        typeInto(dialog->kindsField()->lineEdit(), kinds);
        // Both switches start off, so one tap turns them on; a row with false leaves them alone.
        if (transitive) tap(dialog->transitiveSwitch());
        if (release) tap(dialog->afterReleaseSwitch());
        typeInto(dialog->passwordField()->lineEdit(), password);
        tap(findButton(QStringLiteral("Allow"), dialog));
        QVERIFY(a.waitForRequests(5));
        QCOMPARE(a.requestsFrom(2), reloadAfter("POST " + kTokens));
        // Compared byte by byte, so the order of the keys counts as well as their values.
        QCOMPARE(a.fake.requests().at(2).body, body);
        // Waits for the second load by number, because loaded() was already true from the first
        // one.
        QVERIFY(a.waitUntil([&] { return a.loads() == 2 && a.loaded(); }));
    }

    // The password typed in the dialog leaves with its request and is kept nowhere on
    // screen: the dialog is gone, and no field of the window holds it, also after the
    // service refused it.
    void thePasswordIsNotKeptAfterTheRequest() {
        ConsentApp a;
        a.fake.replyDetail("POST", kTokens, 403, QStringLiteral("That password is not right."));
        QVERIFY(a.startLoaded());
        // Turns null once the dialog is destroyed, which the test waits for below: a dialog merely
        // hidden would still hold the typed password.
        QPointer<PathwayDialog> dialog = a.openDialog();
        QVERIFY(dialog);
        const QString secret = QStringLiteral("pw-very-secret");
        typeInto(dialog->passwordField()->lineEdit(), secret);
        tap(findButton(QStringLiteral("Allow"), dialog));
        QVERIFY(
            a.waitUntil([&] { return a.snackBars() == QStringList{QStringLiteral("That password is not right.")}; }));
        // Request 2 is the grant, after the first map and log. Finding the password there shows
        // that it was really typed and sent, so its absence later means something.
        QVERIFY(a.fake.requests().at(2).body.contains(secret.toUtf8()));
        QVERIFY(a.waitUntil([&] { return !dialog; }));
        // findChildren() goes through the whole window and also returns hidden fields, and text()
        // gives what was typed even where dots are shown. A password left in any field would be
        // found.
        for (QLineEdit *field : a.window->root()->findChildren<QLineEdit *>()) QVERIFY(!field->text().contains(secret));
        QVERIFY(!hasText(secret, a.window->root()));
        // Opened again, the dialog starts empty.
        PathwayDialog *again = a.openDialog();
        QVERIFY(again);
        QCOMPARE(again->passwordField()->text(), QString());
    }

    void cancelSendsNothing_data() {
        QTest::addColumn<bool>("dismiss");
        QTest::newRow("Cancel") << false;
        QTest::newRow("dismissed") << true;
    }
    // "Nothing was sent" cannot be waited for, so a revoke is sent afterwards and must be the
    // first request after the load. A grant sent by mistake would have come before it.
    void cancelSendsNothing() {
        QFETCH(bool, dismiss);
        ConsentApp a;
        a.fake.replyJson("DELETE", kTokens + "/{id}", 200, QJsonObject{});
        QVERIFY(a.startLoaded());
        PathwayDialog *dialog = a.openDialog();
        QVERIFY(dialog);
        // Gives the dialog some input to throw away, so closing it is not just closing an
        // untouched form.
        typeInto(dialog->outsideAppField()->lineEdit(), QStringLiteral("therapy_app"));
        // The two ways out of the dialog, a tap beside it and its own button, must have the same
        // effect.
        if (dismiss) tapOutsideOverlay(a.navigator());
        else tap(findButton(QStringLiteral("Cancel"), dialog));
        QVERIFY(a.waitUntil([&] { return !a.overlay<PathwayDialog>(); }));
        // The next request is the revoke that follows: no grant went out.
        RowList *paths = a.screen->pathwayRows();
        // Waits until the dialog is gone before using the list under it. Row 2 is t-3, the id
        // expected in the request.
        paths->setFocus();
        paths->setCurrentRow(2);
        pressKey(paths, Qt::Key_Delete);
        QVERIFY(a.waitForRequests(3));
        QCOMPARE(a.requestsFrom(2).first(), "DELETE " + kTokens + "/t-3");
    }

    // Each row names the request that is still out when the screen closes. Together they cover the
    // places where a load or a change waits for the service.
    void closingMidRequest_data() {
        QTest::addColumn<QString>("held");
        QTest::newRow("the first load") << "first";
        QTest::newRow("a reload's map") << "map";
        QTest::newRow("a reload's log") << "log";
        QTest::newRow("a change") << "change";
    }
    // The held reply is a failure, so a result that was not dropped would show as "Late failure".
    // The steps run in a fixed order: get the request held, close the screen, release the reply,
    // then wait for the step to end.
    void closingMidRequest() {
        QFETCH(QString, held);
        ConsentApp a;
        const bool first = held == QLatin1String("first");
        // Good replies come first in the script, so the opening load succeeds and the held failure
        // meets the next request for that path. In the "first" row they are left out and the
        // opening load itself is held.
        if (!first) {
            a.fake.replyJson("GET", kMap, 200, standardMap());
            a.fake.replyJson("GET", kLog, 200, logOf(1));
        }
        if (first || held == QLatin1String("map"))
            a.fake.replyDetail("GET", kMap, 500, QStringLiteral("Late failure"), {.held = true});
        // The reload's map is answered by the good reply above, which goes on answering, so the
        // load gets as far as the log before it stops.
        if (held == QLatin1String("log"))
            a.fake.replyDetail("GET", kLog, 500, QStringLiteral("Late failure"), {.held = true});
        if (held == QLatin1String("change"))
            a.fake.replyDetail("PUT", "/v1/bequora/consent/modules/{id}", 500, QStringLiteral("Late failure"),
                               {.held = true});
        a.start();
        QPointer<QWidget> screen = a.screen.data();
        // The step the test follows to its end; the first load is the screen's own.
        std::optional<QCoro::Task<bool>> step;
        if (first) {
            // The screen's own load must have sent its request before a second one is started.
            // That load cannot be followed from here, so the test's own call to load() stands
            // beside it and gives a task to watch.
            QVERIFY(a.waitForRequests(1));
            step = a.screen->load(); // waits behind the held map, as the screen's own does
        } else {
            // The opening load has to be over first, or the step below would not be the one that
            // meets the held reply.
            QVERIFY(a.waitUntil([&] { return a.loaded(); }));
            if (held == QLatin1String("change")) step = a.screen->setModule(QStringLiteral("record"), false);
            else step = a.screen->load();
        }
        // In the "first" row two map requests are out, the screen's and the test's; in the others
        // just the one made by the step.
        QVERIFY(a.waitUntil([&] { return a.fake.heldCount() == (first ? 2 : 1); }));
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return !screen; }));
        // Counted after the screen is gone and before the release, so anything the resumed step
        // asks for would raise the number.
        const int sent = a.fake.count();
        a.fake.releaseHeld();
        // Once the task is ready the step has run to its end, and whatever it was going to show or
        // send has been done. Checking sooner could miss a late message.
        QVERIFY(a.waitUntil([&] { return step->isReady(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.fake.count(), sent); // nothing more asked for
    }
};

// Supplies main() and runs the private slots in turn, with initTestCase first and each test
// repeated for the rows of its _data slot. The moc include has to follow the class, whose Q_OBJECT
// stands in this .cpp.
QTEST_MAIN(TestConsentMapScreen)
#include "tst_consent_map_screen.moc"
