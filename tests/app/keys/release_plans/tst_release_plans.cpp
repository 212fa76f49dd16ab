// The plan list and the plan editor against the fake service: the list and its empty
// state, the exact save body (POST for a new plan, PUT for a saved one), names, lock
// and share-now (also on a locked plan, and always on the saved plan), a locked plan
// taking no input, the preview timeline, what has happened, the stage cards, failures,
// and closing either screen while a request runs.

#include "core/product_config.h"
#include "fake_service.h"
#include "keys/screens/condition_editor.h"
#include "keys/screens/policy_builder_screen.h"
#include "keys/screens/stage_card.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QComboBox>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// The tests build each plan address from this base: a GET on it lists the plans, a POST on it
// creates one, and path() appends an id for everything that concerns a single plan.
const QString kPolicies = QStringLiteral("/v1/bequora/policies");
const QString kMessages = QStringLiteral("/v1/bequora/messages");
const QString kPreview = QStringLiteral("/v1/bequora/policies/preview");
const QString kShared = QStringLiteral("Shared. Recipients in the first stage have been sent their link.");
// Paths of the test's own round trips (see PlansApp::roundTrip).
const QString kKeysRoundTrip = testsupport::kKeysRoundTripPath;
const QString kStoryRoundTrip = testsupport::kStoryRoundTripPath;

// The rest brings its own slash: path("p-1", "/releases") gives
// "/v1/bequora/policies/p-1/releases", and path("p-1") alone is the address a saved plan is
// updated at.
QString path(const QString &id, const QString &rest = {}) { return kPolicies + QLatin1Char('/') + id + rest; }

// A condition with nothing but a type, enough for "death" and "instant". A date condition also
// carries "on" and is written out where it is needed.
QJsonObject leaf(const QString &type) { return QJsonObject{{"type", type}}; }
const QJsonObject kWithInstant{{"op", "or"}, {"args", QJsonArray{leaf("death"), leaf("instant")}}};

// Has to match the stage the editor gives a new plan: the tests that save or preview an untouched
// editor expect exactly these four fields with these values.
QJsonObject firstStage() {
    return QJsonObject{{"name", "First"}, {"offset_days", 0}, {"recipients", QJsonArray{}}, {"view", "full"}};
}

// A saved, unlocked plan as the service would return it. Keys in more replace the defaults or add
// to them, so plan("p-9", {{"name", "Release plan"}}) changes the name and keeps the rest.
QJsonObject plan(const QString &id, const QJsonObject &more = {}) {
    QJsonObject p{{"id", id},
                  {"name", "For the children"},
                  {"description", "After I die"},
                  {"condition", leaf("death")},
                  {"stages", QJsonArray{firstStage()}},
                  {"locked_at", QJsonValue::Null}};
    // insert() overwrites a key that is already there, which is what lets the caller's values win
    // over the defaults above.
    for (auto it = more.begin(); it != more.end(); ++it) p.insert(it.key(), it.value());
    return p;
}

// Built on plan(), so it differs from an unlocked one by the lock time, the fingerprint, the log
// entry and the condition. The fingerprint has 22 characters, more than the 12 the list shows, so
// that the shortening can be seen.
QJsonObject locked(const QString &id, const QJsonObject &condition = leaf("death")) {
    return plan(id, {{"locked_at", "2026-12-01T10:00:00Z"},
                     {"hash", "abcdef0123456789abcdef"},
                     {"lock_log_seq", 42},
                     {"condition", condition}});
}

// Compact text makes a failed QCOMPARE readable. QJsonObject keeps its keys sorted, so the order
// in which a test writes them has no effect, while the order inside arrays does. A value that is
// no object is read as an array, so a missing body becomes "[]" and still differs from any
// expected object.
QString json(const QJsonValue &v) {
    return v.isObject() ? QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))
                        : QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
}

// Each test, and each data row, makes its own instance, so scripted replies, request counts and
// snack bars start afresh. Replies are scripted before the screen or the tap that asks for them.
class PlansApp : public testsupport::ScreenFixture {
public:
    PlansApp() : ScreenFixture(Options{.windowSize = QSize(600, 1400)}) {
        signIn(); // the sealed messages are not scripted: 404, which the editor ignores
    }

    // Scripts the list, opens the screen and waits for its content. The result of the wait is not
    // returned, so a list that never loads shows up in the caller's first check.
    PolicyBuilderScreen *openList(const QJsonArray &plans) {
        fake.replyJson("GET", kPolicies, 200, plans);
        // The cast is not checked at run time: it holds as long as the factory builds a
        // PolicyBuilderScreen. Going through the factory here tests the way the app reaches the
        // list as well.
        list = open(static_cast<PolicyBuilderScreen *>(bequora_screens::policyBuilder()));
        waitUntil([this] { return list->loadingBody()->view() == LoadingBody::View::Content; });
        return list;
    }
    // Without a plan this opens the editor for a new one. It lets the screen settle but does not
    // wait for its requests to arrive, so a test that counts requests first waits for the two a
    // saved plan starts with.
    PolicyEditor *openEditor(const std::optional<QJsonObject> &p = std::nullopt) {
        // Scripted before the editor exists, because opening a saved plan asks for its releases at
        // once. A new plan has no id to ask with.
        if (p) fake.replyJson("GET", path(p->value("id").toString(), "/releases"), 200, QJsonArray{});
        editor = open(new PolicyEditor(p));
        settle();
        return editor;
    }
    // The most recent body sent, or a null value when there was no such request. Null differs from
    // an empty object, so comparing with QJsonObject{} also proves that a request was made.
    QJsonValue lastBody(const QByteArray &method, const QString &p) const {
        const auto list = fake.requests(method, p);
        return list.isEmpty() ? QJsonValue() : list.last().json();
    }
    // Popping a screen may hide it before it is deleted, so either counts as closed; the null test
    // comes first to guard isShown(). It is also true before editor has been set, so a test
    // assigns editor before waiting on this.
    bool editorClosed() const { return editor.isNull() || !isShown(editor); }
    // Two calls through each client the screens use (the keys client and the story
    // client, for the sealed messages), the second once the first was answered: by then
    // every reply the service wrote before has reached the screen that awaited it, and
    // what the screen sent before, or on such a reply, has reached the service.
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::both); }
    // The requests the screens sent, the round trips left out.
    int screenRequests() const {
        // Lets a test call roundTrip() and then check that a screen sent nothing more: an editor
        // that made its two opening requests still gives 2 afterwards. The two round trip paths
        // must differ, or their calls would be subtracted twice.
        return fake.count() - fake.count("GET", kKeysRoundTrip) - fake.count("GET", kStoryRoundTrip);
    }

    // Guarded pointers, because the navigator deletes a screen after it is popped: they turn null
    // by themselves, and editorClosed() relies on that.
    QPointer<PolicyBuilderScreen> list;
    QPointer<PolicyEditor> editor;
};

} // namespace

class TestReleasePlans : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests. The product is set first, since the theme on the next line takes
    // its seed colour from ProductConfig.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the list

    void emptyListSaysWhatPlansAreFor() {
        PlansApp a;
        a.openList(QJsonArray{});
        QCOMPARE(a.list->title(), QStringLiteral("Release plans"));
        QVERIFY(findLabel(QStringLiteral("Decide who receives what, and when"), a.list));
        QVERIFY(findLabel(QStringLiteral("For example: \u201cOn 1 June 2030, whether or not I am alive\u201d, or "
                                         "\u201cwhen Maya turns 21 and I am gone\u201d."),
                          a.list));
        QVERIFY(findButton(QStringLiteral("New plan"), a.list));
    }

    // The line under the name gives the number of stages and, for a locked plan, the first 12 of
    // the fingerprint's characters: "abcdef0123456789abcdef" is shown as "abcdef012345" and an
    // ellipsis.
    void listShowsEachPlan() {
        PlansApp a;
        a.openList(QJsonArray{plan("p-1"), locked("p-2")});
        QVERIFY(findLabel(QStringLiteral("After I die\n1 stage(s)"), a.list));
        QVERIFY(
            findLabel(QStringLiteral("After I die\n1 stage(s) \u00b7 locked, fingerprint abcdef012345\u2026"), a.list));
    }

    // Two replies are scripted for the same address and used in turn: the first load gets the 500,
    // and the load started by the retry button gets the list.
    void failedListLoadOffersTryAgain() {
        PlansApp a;
        a.fake.replyDetail("GET", kPolicies, 500, QStringLiteral("Plans unavailable"));
        a.fake.replyJson("GET", kPolicies, 200, QJsonArray{plan("p-1")});
        // Opened directly, because openList() would script a good reply and wait for content,
        // while this test has to see the failure first.
        a.list = a.open(new PolicyBuilderScreen);
        QVERIFY(a.waitUntil([&] { return a.list->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.list->loadingBody()->failureLabel()->text(), QStringLiteral("Plans unavailable"));
        tap(a.list->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("For the children"), a.list) != nullptr; }));
    }

    // ---- saving

    void newPlanSavedUntouchedPostsThenASecondSavePuts() {
        // Follows one plan through creation, the reload of the list and an update. The second save
        // must go to the plan's own address, or the person would end up with two plans.
        PlansApp a;
        a.openList(QJsonArray{});
        // Carries the name the editor fills in by itself, so the tile found after the reload and
        // the body of the second save both match what was posted.
        const QJsonObject stored = plan("p-9", {{"name", "Release plan"}});
        a.fake.replyJson("POST", kPolicies, 201, stored);
        tap(a.list->newPlanButton());
        QVERIFY(a.waitUntil([&] { return a.top<PolicyEditor>() != nullptr; }));
        a.editor = a.top<PolicyEditor>();
        QCOMPARE(a.editor->title(), QStringLiteral("New release plan"));
        // In place before the save is tapped: the list reloads as soon as the editor closes, and
        // by then the service has to know the new plan.
        a.fake.replyJson("GET", kPolicies, 200, QJsonArray{stored});
        tap(a.editor->saveButton());
        QVERIFY(a.waitUntil([&] { return a.editorClosed(); }));
        // The whole body is compared, so a field that does not belong in a save, such as the id,
        // the description or locked_at, would fail here.
        QCOMPARE(json(a.lastBody("POST", kPolicies)),
                 json(QJsonObject{
                     {"name", "Release plan"}, {"condition", leaf("death")}, {"stages", QJsonArray{firstStage()}}}));
        QCOMPARE(a.fake.count("POST", kPolicies), 1);
        // The list reloads and opens the saved plan: saving it again is an update.
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Release plan"), a.list) != nullptr; }));
        // The editor is opened by tapping the tile, not through openEditor(), so the releases
        // reply has to be scripted by hand.
        a.fake.replyJson("GET", path("p-9", "/releases"), 200, QJsonArray{});
        a.fake.replyJson("PUT", path("p-9"), 200, stored);
        tap(findButton(QStringLiteral("Release plan"), a.list));
        QVERIFY(a.waitUntil([&] { return a.top<PolicyEditor>() != nullptr; }));
        a.editor = a.top<PolicyEditor>();
        QCOMPARE(a.editor->title(), QStringLiteral("Release plan"));
        tap(a.editor->saveButton());
        QVERIFY(a.waitUntil([&] { return a.editorClosed(); }));
        QCOMPARE(json(a.lastBody("PUT", path("p-9"))),
                 json(QJsonObject{
                     {"name", "Release plan"}, {"condition", leaf("death")}, {"stages", QJsonArray{firstStage()}}}));
        // Still the one POST from the first save, which together with the PUT body above shows
        // that the second save created nothing.
        QCOMPARE(a.fake.count("POST", kPolicies), 1);
        QCOMPARE(a.snackBars(), QStringList{});
    }

    // Qt Test runs the function without the _data suffix once for each row. The column names and
    // types given here must match the QFETCH lines there.
    void nameIsTrimmedOrDefaulted_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("spaces only") << "   "
                                     << "Release plan";
        QTest::newRow("surrounding spaces") << "  For Maya  "
                                            << "For Maya";
    }
    // Checks what is sent, not what the field shows: a name of spaces alone goes out as "Release
    // plan", and "  For Maya  " loses its outer spaces but keeps the inner one.
    void nameIsTrimmedOrDefaulted() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        PlansApp a;
        a.fake.replyJson("POST", kPolicies, 201, plan("p-1"));
        a.openEditor();
        typeInto(a.editor->nameField()->lineEdit(), typed);
        tap(a.editor->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kPolicies) == 1; }));
        QCOMPARE(a.lastBody("POST", kPolicies).toObject().value("name"), QJsonValue(sent));
    }

    // Changes the condition and the first stage, and leaves the second stage alone, to show that
    // edits reach the body and that untouched parts pass through as they were loaded.
    void editsReachTheSaveBody() {
        PlansApp a;
        a.fake.replyJson("PUT", path("p-1"), 200, plan("p-1"));
        a.openEditor(plan("p-1", {{"stages", QJsonArray{firstStage(), QJsonObject{{"name", "Later"}}}}}));
        // Wraps the present condition in a group, so the saved condition is no longer the bare
        // death leaf but an object whose "op" is "and".
        tap(findButton(QStringLiteral("AND\u2026"), a.editor));
        settle();
        typeInto(findField(QStringLiteral("Stage name"), a.editor), QStringLiteral("Soon"));
        tap(a.editor->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("PUT", path("p-1")) == 1; }));
        const QJsonObject body = a.lastBody("PUT", path("p-1")).toObject();
        // keys() returns the names sorted, hence the alphabetical order here.
        QCOMPARE(body.keys(), (QStringList{"condition", "name", "stages"}));
        QCOMPARE(body.value("condition").toObject().value("op"), QJsonValue("and"));
        QCOMPARE(body.value("stages").toArray().at(0).toObject().value("name"), QJsonValue("Soon"));
        // The second stage was loaded with a name and nothing else. It has to go back just so,
        // with no default offset, recipients or view filled in.
        QCOMPARE(json(body.value("stages").toArray().at(1)), json(QJsonObject{{"name", "Later"}}));
    }

    // The service's own words reach the person, and neither the screen nor the typed name is lost,
    // so the plan can be corrected and saved again.
    void failedSaveKeepsTheEditor() {
        PlansApp a;
        a.fake.replyDetail("POST", kPolicies, 400, QStringLiteral("A stage needs a recipient."));
        a.openEditor();
        typeInto(a.editor->nameField()->lineEdit(), QStringLiteral("Mine"));
        tap(a.editor->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"A stage needs a recipient."}; }));
        QVERIFY(!a.editorClosed());
        QCOMPARE(a.editor->nameField()->text(), QStringLiteral("Mine"));
        // Waited for, not checked at once, so the test does not depend on whether the message
        // appears before or after the editor stops being busy.
        QVERIFY(a.waitUntil([&] { return !a.editor->isBusy() && a.editor->saveButton()->isEnabled(); }));
    }

    // The held reply keeps the save in flight for as long as the test needs to look at the button.
    // A second tap in that time would otherwise create a second plan.
    void saveButtonWaitsForARunningSave() {
        PlansApp a;
        a.fake.replyJson("POST", kPolicies, 201, plan("p-1"), {.held = true});
        a.openEditor();
        tap(a.editor->saveButton());
        settle();
        QVERIFY(a.editor->isBusy());
        QVERIFY(!a.editor->saveButton()->isEnabled());
        // The request must have arrived before the reply is let go: released too early, there
        // would be nothing held yet and the save would never be answered.
        QVERIFY(a.waitUntil([&] { return a.fake.heldCount() == 1; }));
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.editorClosed(); }));
        QCOMPARE(a.fake.count("POST", kPolicies), 1);
    }

    // ---- lock and share

    void actionsShownByPlan_data() {
        QTest::addColumn<int>("kind"); // 0 new, 1 saved, 2 saved with instant, 3 locked with instant
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("lock");
        QTest::addColumn<bool>("share");
        QTest::newRow("new") << 0 << true << false << false;
        QTest::newRow("saved") << 1 << true << true << false;
        QTest::newRow("saved, instant") << 2 << true << true << true;
        QTest::newRow("locked, instant") << 3 << false << false << true;
    }
    // Kind 0 leaves p empty, which opens a new plan. Each button is compared with an expected
    // bool, so one that should be absent is tested as strictly as one that should be there. For a
    // locked plan saveButton() is null, so it may not be used there without a check.
    void actionsShownByPlan() {
        QFETCH(int, kind);
        QFETCH(bool, save);
        QFETCH(bool, lock);
        QFETCH(bool, share);
        PlansApp a;
        std::optional<QJsonObject> p;
        if (kind == 1) p = plan("p-1");
        if (kind == 2) p = plan("p-1", {{"condition", kWithInstant}});
        if (kind == 3) p = locked("p-1", kWithInstant);
        a.openEditor(p);
        QCOMPARE(a.editor->saveButton() != nullptr, save);
        QCOMPARE(findButton(QStringLiteral("Lock this plan"), a.editor) != nullptr, lock);
        QCOMPARE(findButton(QStringLiteral("Share this now"), a.editor) != nullptr, share);
    }

    // Sharing acts on what the service has stored. If the button followed the unsaved edit, a tap
    // would ask the service to share by a condition it does not have.
    void shareNowFollowsTheSavedPlanOnly() {
        PlansApp a;
        a.openEditor(plan("p-1"));
        // An instant leaf added but not saved offers nothing to share.
        a.editor->findChild<QComboBox *>(QStringLiteral("leafKind"))->setCurrentIndex(6);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the test emits it to stand for one.
        emit a.editor->findChild<QComboBox *>(QStringLiteral("leafKind"))->activated(6);
        settle();
        // Proves that the edit did take effect, so the missing button below is due to the saved
        // plan and not to a selection that went unnoticed.
        QCOMPARE(a.editor->condition(), leaf("instant"));
        QVERIFY(!findButton(QStringLiteral("Share this now"), a.editor));
    }

    // Locking freezes the content of a plan but not this action. The editor shows the full
    // fingerprint, where the list cuts it short, and stays open after the share.
    void shareNowOnALockedPlanSendsItsRequest() {
        PlansApp a;
        a.fake.replyJson("POST", path("p-1", "/share-now"), 200, QJsonObject{});
        a.openEditor(locked("p-1", kWithInstant));
        QVERIFY(findLabel(QStringLiteral("Locked"), a.editor));
        QVERIFY(findLabel(QStringLiteral("Its fingerprint abcdef0123456789abcdef is published in the public log "
                                         "(entry 42). Any change would be visible."),
                          a.editor));
        tap(findButton(QStringLiteral("Share this now"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{kShared}; }));
        QCOMPARE(a.fake.count("POST", path("p-1", "/share-now")), 1);
        QCOMPARE(a.lastBody("POST", path("p-1", "/share-now")), QJsonValue(QJsonObject{}));
        QVERIFY(!a.editorClosed());
    }

    void failedShareIsShown() {
        PlansApp a;
        a.fake.replyDetail("POST", path("p-1", "/share-now"), 409, QStringLiteral("Already shared."));
        a.openEditor(plan("p-1", {{"condition", kWithInstant}}));
        tap(findButton(QStringLiteral("Share this now"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Already shared."}; }));
    }

    // Tries real input as well as reading the enabled state: keys go to the name field and a tap
    // to the AND button, and neither may change anything.
    void lockedPlanTakesNoInput() {
        PlansApp a;
        a.openEditor(locked("p-1"));
        QCOMPARE(a.editor->title(), QStringLiteral("Release plan"));
        // Qt disables everything inside a disabled widget. The "Show timeline" button, which is
        // expected to be enabled further down, must therefore stay outside this area.
        QVERIFY(!a.editor->editableArea()->isEnabled());
        QLineEdit *name = a.editor->nameField()->lineEdit();
        QVERIFY(!name->isEnabled());
        QTest::keyClicks(name, QStringLiteral("x"));
        QCOMPARE(name->text(), QStringLiteral("For the children"));
        QAbstractButton *andButton = findButton(QStringLiteral("AND\u2026"), a.editor);
        // The null check comes first, so a missing button fails the test instead of crashing it.
        QVERIFY(andButton && !andButton->isEnabled());
        tap(andButton);
        QCOMPARE(a.editor->condition(), leaf("death"));
        QAbstractButton *add = findButton(QStringLiteral("Add a later stage"), a.editor);
        QVERIFY(add && !add->isEnabled());
        // The preview still answers.
        QVERIFY(findButton(QStringLiteral("Show timeline"), a.editor)->isEnabled());
    }

    // One tap leads to two requests, a PUT with the plan and a POST with an empty object to its
    // /lock address, so both replies are scripted. The editor closes when they have succeeded.
    void lockSavesThenLocksTheStoredPlan() {
        PlansApp a;
        a.fake.replyJson("PUT", path("p-1"), 200, plan("p-1"));
        a.fake.replyJson("POST", path("p-1", "/lock"), 200, QJsonObject{});
        a.openEditor(plan("p-1"));
        tap(findButton(QStringLiteral("Lock this plan"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.editorClosed(); }));
        QCOMPARE(a.fake.count("PUT", path("p-1")), 1);
        QCOMPARE(a.lastBody("POST", path("p-1", "/lock")), QJsonValue(QJsonObject{}));
    }

    // Here the PUT succeeds and the lock is refused. The plan is still unlocked, so the editor
    // must stay open with its lock button, and saving must become possible again.
    void failedLockLeavesTheEditorOpen() {
        PlansApp a;
        a.fake.replyJson("PUT", path("p-1"), 200, plan("p-1"));
        a.fake.replyDetail("POST", path("p-1", "/lock"), 500, QStringLiteral("Log unavailable"));
        a.openEditor(plan("p-1"));
        tap(findButton(QStringLiteral("Lock this plan"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Log unavailable"}; }));
        QVERIFY(!a.editorClosed());
        QVERIFY(findButton(QStringLiteral("Lock this plan"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.editor->saveButton()->isEnabled(); }));
    }

    // ---- preview and what has happened

    void assumedDeathIsTwentyYearsOn() {
        // Worked out from the clock, so no year is fixed in the test: opened in 2026, the field
        // would hold 2046-01-01.
        PlansApp a;
        a.openEditor();
        QCOMPARE(a.editor->assumedDeathField()->text(),
                 QString::number(QDate::currentDate().year() + 20) + QStringLiteral("-01-01"));
    }

    void previewSendsThePlanAsEditedAndShowsTheTimeline() {
        PlansApp a;
        // The second entry has no date on purpose: a stage that would not open under the
        // assumption is shown as "Never".
        a.fake.replyJson(
            "POST", kPreview, 200,
            QJsonObject{{"timeline", QJsonArray{QJsonObject{{"date", "2046-01-15"}, {"summary", "Stage 1"}},
                                                QJsonObject{{"summary", "Stage 2"}}}}});
        a.openEditor();
        // The leading space is deliberate. It is neither refused as a bad date nor trimmed, and
        // the body below has to carry it as typed.
        typeInto(a.editor->assumedDeathField()->lineEdit(), QStringLiteral(" 2050-01-01"));
        tap(findButton(QStringLiteral("Show timeline"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.editor->timeline().size() == 2; }));
        // A preview works on the plan as it stands in the editor and needs no saved plan. The body
        // has no name, and "instant" is sent as an explicit null next to the assumed day of death.
        QCOMPARE(json(a.lastBody("POST", kPreview)),
                 json(QJsonObject{{"condition", leaf("death")},
                                  {"stages", QJsonArray{firstStage()}},
                                  {"assume", QJsonObject{{"death", " 2050-01-01"}, {"instant", QJsonValue::Null}}}}));
        // The label is waited for separately, since the data can be in place before the widgets
        // that show it have been built.
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("2046-01-15"), a.editor) != nullptr; }));
        QVERIFY(findLabel(QStringLiteral("Never"), a.editor));
        QVERIFY(findLabel(QStringLiteral("Stage 2"), a.editor));
    }

    void failedPreviewKeepsTheTimeline_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        // An answer can also fail with status 200: without a "timeline" array it is treated as an
        // error, not as an empty timeline.
        QTest::newRow("refused") << 400 << QJsonObject{{"detail", "Bad date"}};
        QTest::newRow("no timeline") << 200 << QJsonObject{{"events", QJsonArray{}}};
    }
    void failedPreviewKeepsTheTimeline() {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        PlansApp a;
        // The first tap gets this good answer and the second gets the failing one, so there is a
        // timeline on screen that could be lost.
        a.fake.replyJson("POST", kPreview, 200,
                         QJsonObject{{"timeline", QJsonArray{QJsonObject{{"date", "2046-01-15"}, {"summary", "S"}}}}});
        a.fake.replyJson("POST", kPreview, status, answer);
        a.openEditor();
        tap(findButton(QStringLiteral("Show timeline"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.editor->timeline().size() == 1; }));
        tap(findButton(QStringLiteral("Show timeline"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.snackBars().size() == 1; }));
        // The text is compared for the refusal, where it comes from the service. For the other row
        // it is enough that one message appeared.
        if (status == 400) QCOMPARE(a.snackBars(), QStringList{"Bad date"});
        QCOMPARE(a.editor->timeline().size(), 1);
    }

    // The service counts stages from 0 and the screen from 1, so stage 0 is shown as "Stage 1" and
    // stage 2 as "Stage 3". The reply is out of stage order, and the date 2031-03-04 is written as
    // "Mar 4, 2031".
    void releasesShowWhatHasHappened() {
        PlansApp a;
        a.fake.replyJson("GET", path("p-1", "/releases"), 200,
                         QJsonArray{QJsonObject{{"stage", 0}, {"status", "held"}, {"hold_reason", "Under review"}},
                                    QJsonObject{{"stage", 2}, {"status", "pending"}},
                                    QJsonObject{{"stage", 1}, {"status", "open"}, {"available_at", "2031-03-04"}}});
        // Opened without openEditor(), which would script an empty list for the same address.
        a.editor = a.open(new PolicyEditor(plan("p-1")));
        QVERIFY(a.waitUntil([&] { return a.editor->releases().size() == 3; }));
        settle();
        QVERIFY(findLabel(QStringLiteral("What has happened"), a.editor));
        QVERIFY(findLabel(QStringLiteral("Stage 1: held"), a.editor));
        QVERIFY(findLabel(QStringLiteral("Under review"), a.editor));
        QVERIFY(findLabel(QStringLiteral("Stage 3: pending"), a.editor));
        QVERIFY(findLabel(QStringLiteral("From "), a.editor));
        QVERIFY(findLabel(QStringLiteral("From Mar 4, 2031"), a.editor));
    }

    // The messages and the releases are extras to the editor: when they cannot be loaded their
    // sections are left out, without a message, and the plan can still be edited.
    void failedLoadsOfTheEditorAreSilent() {
        PlansApp a;
        a.fake.replyDetail("GET", kMessages, 500, QStringLiteral("No messages"));
        a.fake.replyDetail("GET", path("p-1", "/releases"), 500, QStringLiteral("No releases"));
        a.editor = a.open(new PolicyEditor(plan("p-1")));
        QVERIFY(a.fake.waitForRequests(2));
        a.roundTrip(); // both failures have reached the editor
        // An absence proves something only once the failures have been handled, which is why the
        // round trip comes before these checks.
        QCOMPARE(a.snackBars(), QStringList{});
        QVERIFY(!findLabel(QStringLiteral("What has happened"), a.editor));
        QVERIFY(!findLabel(QStringLiteral("Messages in this stage"), a.editor));
    }

    // A plan keeps at least one stage, so the remove button is missing with one stage, appears on
    // both cards with two, and is gone again after one is removed.
    void stagesCanBeAddedAndRemoved() {
        PlansApp a;
        a.fake.replyJson("GET", kMessages, 200,
                         QJsonArray{QJsonObject{
                             {"id", "m-1"}, {"title", "For Ben"}, {"recipient_name", "Ben"}, {"status", "sealed"}}});
        a.openEditor();
        QVERIFY(a.waitUntil([&] { return a.editor->messages().size() == 1; }));
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("For Ben \u2192 Ben"), a.editor) != nullptr; }));
        QVERIFY(!findButton(QStringLiteral("Remove stage"), a.editor));
        tap(findButton(QStringLiteral("Add a later stage"), a.editor));
        settle();
        QCOMPARE(a.editor->stages().size(), 2);
        // The defaults of an added stage: it is named "Next" and lies 365 days after the event,
        // where the first stage has an offset of 0.
        QCOMPARE(
            json(a.editor->stages().at(1)),
            json(QJsonObject{{"name", "Next"}, {"offset_days", 365}, {"recipients", QJsonArray{}}, {"view", "full"}}));
        QCOMPARE(shownWidgets<StageCard>(a.editor).size(), 2);
        // Counted by tooltip over all shown buttons, because findButton() gives back a single
        // match.
        int removes = 0;
        for (QAbstractButton *b : shownWidgets<QAbstractButton>(a.editor))
            if (b->toolTip() == QStringLiteral("Remove stage")) ++removes;
        QCOMPARE(removes, 2);
        tap(findButton(QStringLiteral("Remove stage"), a.editor)); // the first
        settle();
        QCOMPARE(a.editor->stages().size(), 1);
        // "Next" has moved up to index 0, so it was the tapped card's stage that went and not
        // simply the last one.
        QCOMPARE(a.editor->stages().at(0).value("name"), QJsonValue("Next"));
        QVERIFY(!findButton(QStringLiteral("Remove stage"), a.editor));
    }

    // ---- against the stand-in service, as on scripts/run

    void standInBuildsPreviewsLocksAndShares() {
        // Uses the plain fixture instead of PlansApp: with this fallback the service answers
        // unscripted calls itself and keeps state, so the plan that is saved here can be listed,
        // locked and shared afterwards.
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{
            .windowSize = QSize(600, 1600), .fallback = standin::FakeService::Fallback::StandIn});
        f.signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
        auto *list = f.open(new PolicyBuilderScreen);
        QVERIFY(f.waitUntil([&] { return findLabel(QStringLiteral("Decide who receives what, and when"), list); }));

        // Build: death or the person's own choice, one stage.
        tap(list->newPlanButton());
        QVERIFY(f.waitUntil([&] { return f.top<PolicyEditor>() != nullptr; }));
        QPointer<PolicyEditor> editor = f.top<PolicyEditor>();
        typeInto(editor->nameField()->lineEdit(), QStringLiteral("For Maya"));
        tap(findButton(QStringLiteral("OR\u2026"), editor));
        settle();
        // OR keeps the death leaf and adds a second one beside it, so the selector at index 1
        // belongs to the new leaf. The comparison with kWithInstant below confirms that the right
        // one was changed.
        QComboBox *second = shownWidgets<QComboBox>(editor).at(1);
        second->setCurrentIndex(6);
        emit second->activated(6); // "When I choose to share it"
        settle();
        QCOMPARE(editor->condition(), kWithInstant);

        // Preview: the first stage opens on the assumed day of death.
        const QString death = editor->assumedDeathField()->text();
        tap(findButton(QStringLiteral("Show timeline"), editor));
        // The first stage has an offset of 0 days, so its date in the timeline is the assumed day
        // of death itself.
        QVERIFY(f.waitUntil([&] { return findLabel(death, editor) != nullptr; }));

        // Save, then lock it from the list.
        tap(editor->saveButton());
        // The tile can appear only after the save has closed the editor and the list has loaded
        // again, so this one wait covers the whole chain.
        QVERIFY(f.waitUntil([&] { return findButton(QStringLiteral("For Maya"), list) != nullptr; }));
        QVERIFY(findLabel(QStringLiteral("Any of: After I die; When I choose to share it\n1 stage(s)"), list));
        tap(findButton(QStringLiteral("For Maya"), list));
        // Searched without a parent widget, because reopening the plan makes a new editor while
        // the editor variable still refers to the first one.
        QVERIFY(f.waitUntil([&] { return findButton(QStringLiteral("Lock this plan")) != nullptr; }));
        tap(findButton(QStringLiteral("Lock this plan")));
        // Waits on the list's data: the lock is done when the reloaded plan carries a lock time.
        QVERIFY(f.waitUntil([&] {
            const QList<QJsonObject> plans = list->plans();
            return plans.size() == 1 && !plans.first().value("locked_at").isNull();
        }));
        const QString hash = list->plans().first().value("hash").toString();
        QCOMPARE(hash.size(), 64);
        // The fingerprint comes from the service and is not known beforehand, so the expected text
        // is put together from its first 12 characters.
        QVERIFY(f.waitUntil([&] {
            return findLabel(QStringLiteral("Any of: After I die; When I choose to share it\n1 stage(s) \u00b7 locked, "
                                            "fingerprint ") +
                                 hash.left(12) + QStringLiteral("\u2026"),
                             list) != nullptr;
        }));

        // Share the locked plan now; reopened, it shows what has happened.
        tap(findButton(QStringLiteral("For Maya"), list));
        QVERIFY(f.waitUntil([&] { return findButton(QStringLiteral("Share this now")) != nullptr; }));
        QVERIFY(!findButton(QStringLiteral("Lock this plan")));
        tap(findButton(QStringLiteral("Share this now")));
        QVERIFY(f.waitUntil([&] { return f.snackBars() == QStringList{kShared}; }));
        // The share left the editor open, so the test goes back itself. Nothing was edited, so no
        // question stands in the way.
        f.navigator()->maybePop();
        QVERIFY(f.waitUntil([&] { return f.top<PolicyBuilderScreen>() == list; }));
        tap(findButton(QStringLiteral("For Maya"), list));
        // Opening the plan again loads its releases, which now hold the first stage, index 0 in
        // the reply, as released.
        QVERIFY(f.waitUntil([&] { return findLabel(QStringLiteral("Stage 1: released")) != nullptr; }));
    }

    // ---- the wheel, dates and leaving

    // A wheel tick over a selector while the page scrolls past it: "After I die" stays
    // the condition and the stage keeps what it shows; nothing is sent.
    void wheelOverASelectorScrollsTheEditorAndChangesNothing_data() {
        // Both directions are tried for each selector: one that stands at the first or last of its
        // items could not move further that way and would pass without proving anything.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("notches");
        QTest::newRow("the condition's kind, down") << "leafKind" << -1;
        QTest::newRow("the condition's kind, up") << "leafKind" << 1;
        QTest::newRow("what the stage shows, down") << "stageView" << -1;
        QTest::newRow("what the stage shows, up") << "stageView" << 1;
    }
    void wheelOverASelectorScrollsTheEditorAndChangesNothing() {
        QFETCH(QString, selector);
        QFETCH(int, notches);
        PlansApp a;
        // The fixture's window is 1400 high. At 520 the editor no longer fits, which gives the
        // page something to scroll.
        a.resizeWindow(QSize(600, 520));
        a.openEditor(plan("p-1"));
        QVERIFY(a.waitUntil([&] { return a.fake.count() == 2; })); // messages and releases
        auto *box = a.editor->findChild<QComboBox *>(selector);
        auto *scroll = qobject_cast<QScrollArea *>(a.editor->body());
        QVERIFY(box && scroll);
        QVERIFY(scrollToShow(scroll, box));
        QScrollBar *bar = scroll->verticalScrollBar();
        // Position, shown choice and save body are taken after scrollToShow(), so that later
        // differences can come only from the wheel.
        const int position = bar->value();
        const QString shown = box->currentText();
        const QJsonObject body = a.editor->saveBody().toObject();

        wheelOver(box, notches);
        // The page must really have moved: otherwise a wheel event that got lost would leave the
        // selector unchanged and the test would pass for the wrong reason.
        QVERIFY(a.waitUntil([&] { return bar->value() != position; }));
        a.roundTrip();
        QCOMPARE(box->currentText(), shown);
        QCOMPARE(json(a.editor->saveBody().toObject()), json(body));
        QVERIFY(!a.editor->hasUnsavedEdits());
        // The two requests from opening the editor and no more, counted after the round trip so
        // that a late one would have arrived.
        QCOMPARE(a.screenRequests(), 2);
    }

    // A date that is no day of the calendar is refused with a word by save, lock and
    // preview alike, and nothing is sent; the editor keeps what was typed.
    void aDateThatIsNoDayIsRefused_data() {
        QTest::addColumn<QString>("field"); // the condition's date, or the assumed death
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("refusal");
        const QString month13 =
            QStringLiteral("\u201c2031-13-45\u201d is not a date. Write it as YYYY-MM-DD, for example 2031-01-01.");
        QTest::newRow("save") << "condition"
                              << "2031-13-45"
                              << "Save" << month13;
        QTest::newRow("lock") << "condition"
                              << "2031-13-45"
                              << "Lock this plan" << month13;
        QTest::newRow("preview") << "condition"
                                 << "2031-13-45"
                                 << "Show timeline" << month13;
        // Has the right form and a valid month, but February has no 30th day, so a check of the
        // pattern alone would let it through.
        QTest::newRow("save, 30 February")
            << "condition"
            << "2031-02-30"
            << "Save"
            << QStringLiteral("\u201c2031-02-30\u201d is not a date. Write it as YYYY-MM-DD, for example 2031-01-01.");
        // An empty date gets wording of its own, since there is nothing typed to quote.
        QTest::newRow("save, emptied") << "condition"
                                       << ""
                                       << "Save"
                                       << QStringLiteral(
                                              "A date is missing. Write it as YYYY-MM-DD, for example 2031-01-01.");
        // The assumed death is a separate field from the condition's date. The plan's own date is
        // valid in this row, so the refusal can come only from the assumption.
        QTest::newRow("preview, assumed death") << "assumed death"
                                                << "2046-13-01"
                                                << "Show timeline"
                                                << QStringLiteral("\u201c2046-13-01\u201d is not a date. Write it "
                                                                  "as YYYY-MM-DD, for example 2031-01-01.");
    }
    // Each row leaves one date wrong, taps one button and expects one refusal as the only message.
    // The check has to come before any request is sent.
    void aDateThatIsNoDayIsRefused() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(QString, refusal);
        PlansApp a;
        // Starts from a valid date condition, so the editor shows a date field and the typed text
        // is the one thing wrong.
        a.openEditor(plan("p-1", {{"condition", QJsonObject{{"type", "date"}, {"on", "2031-01-01"}}}}));
        QVERIFY(a.waitUntil([&] { return a.fake.count() == 2; })); // messages and releases
        QLineEdit *edit = field == QLatin1String("condition") ? findField(QStringLiteral("Date (YYYY-MM-DD)"), a.editor)
                                                              : a.editor->assumedDeathField()->lineEdit();
        QVERIFY(edit);
        typeInto(edit, typed);
        if (typed.isEmpty()) { // emptied as a person does, key by key
            // The typed letter replaces the old date and Backspace then removes it, so the field
            // becomes empty through key presses, which change the plan as real typing does.
            typeInto(edit, QStringLiteral("x"));
            pressKey(edit, Qt::Key_Backspace);
        }
        tap(findButton(button, a.editor));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{refusal}; }));
        a.roundTrip();
        QCOMPARE(a.screenRequests(), 2); // nothing sent
        QVERIFY(!a.editorClosed());
        // A refusal must not leave the editor busy, or the person could not correct the date and
        // try again.
        QVERIFY(!a.editor->isBusy());
        QCOMPARE(edit->text(), typed);
    }

    // Leaving the editor with edits not saved asks; "Discard" leaves, and the list
    // reloads as after any closing. Unchanged, or saved, it leaves without asking.
    void leavingWithEditsAsks() {
        // Goes through three ways of leaving: unchanged, kept after the question, and discarded.
        // The count of list loads tells whether the editor really closed, because each closing
        // starts one more.
        PlansApp a;
        a.openList(QJsonArray{plan("p-1")});
        // Used for both openings. It waits for the tile, since the list may still be reloading,
        // and stores the new editor, as the earlier one is gone by then.
        const auto openPlan = [&] {
            QAbstractButton *tile = nullptr;
            QVERIFY(a.waitUntil([&] { return (tile = findButton(QStringLiteral("For the children"), a.list)); }));
            tap(tile);
            QVERIFY(a.waitUntil([&] { return (a.editor = a.top<PolicyEditor>()) != nullptr; }));
        };
        openPlan();
        pressKey(a.editor->nameField()->lineEdit(), Qt::Key_Escape); // nothing changed
        // The first load and the reload after closing make 2.
        QVERIFY(a.waitUntil([&] { return a.editorClosed() && a.fake.count("GET", kPolicies) == 2; }));
        QCOMPARE(a.overlay(), nullptr);

        openPlan();
        tap(findButton(QStringLiteral("Add a later stage"), a.editor));
        QVERIFY(a.waitUntil([&] { return a.editor->hasUnsavedEdits(); }));
        tap(a.editor->appBar()->backButton());
        QVERIFY(a.waitUntil([&] { return a.overlay() && hasText(QStringLiteral("Discard your changes?")); }));
        QVERIFY(hasText(QStringLiteral("Your changes to this plan have not been saved."), a.overlay()));
        tap(findButton(QStringLiteral("Keep editing"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        // One loaded stage and the added one: choosing to keep editing has lost nothing.
        QCOMPARE(a.editor->stages().size(), 2);

        tap(a.editor->appBar()->backButton());
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Discard"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return a.editorClosed() && a.fake.count("GET", kPolicies) == 3; }));
        // Discarding drops the edits without ever sending them.
        QCOMPARE(a.fake.count("PUT", path("p-1")), 0);
    }

    // ---- closing mid-request

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<int>("what"); // 0 list load, 1 save, 2 preview, 3 share now
        QTest::newRow("the list") << 0;
        QTest::newRow("a save") << 1;
        QTest::newRow("a preview") << 2;
        QTest::newRow("share now") << 3;
    }
    // A reply that arrives after its screen is gone must not touch the deleted screen, show a
    // message or move the navigator. The order is fixed: request received, screen destroyed, reply
    // released.
    void closingMidRequestShowsNothing() {
        QFETCH(int, what);
        PlansApp a;
        QPointer<QWidget> screen;
        if (what == 0) {
            a.fake.replyDetail("GET", kPolicies, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new PolicyBuilderScreen);
            QVERIFY(a.fake.waitForRequests(1));
        } else {
            // All three replies are scripted whatever the row, but a single button is tapped, so
            // one request is held and releaseHeld() returns 1. Share now gets a success, so that
            // its confirmation is also shown not to appear late.
            a.fake.replyDetail("PUT", path("p-1"), 500, QStringLiteral("Late failure"), {.held = true});
            a.fake.replyDetail("POST", kPreview, 500, QStringLiteral("Late failure"), {.held = true});
            a.fake.replyJson("POST", path("p-1", "/share-now"), 200, QJsonObject{}, {.held = true});
            // The condition includes the instant leaf because the "Share this now" button exists
            // only for a saved plan that has one.
            screen = a.openEditor(plan("p-1", {{"condition", kWithInstant}}));
            QVERIFY(a.fake.waitForRequests(2)); // messages and releases
            const QString button = what == 1 ? "Save" : what == 2 ? "Show timeline" : "Share this now";
            tap(findButton(button, screen));
            QVERIFY(a.fake.waitForRequests(3));
        }
        a.navigator()->maybePop();
        // Waits until the screen is deleted, not merely hidden: a reply to a screen that still
        // exists would not test this case.
        QVERIFY(a.waitUntil([&] { return screen.isNull(); }));
        QCOMPARE(a.fake.releaseHeld(), 1); // the reply comes once the screen is gone
        a.roundTrip();
        QCOMPARE(a.snackBars(), QStringList{});
        // Just the page below the closed screen is left, so the late reply neither opened nor
        // closed another one.
        QCOMPARE(a.navigator()->pageCount(), 1);
    }
};

// Supplies main() with an application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestReleasePlans)
#include "tst_release_plans.moc"
