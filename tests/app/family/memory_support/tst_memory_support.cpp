// The memory support settings and the simple home: every control sends exactly one key,
// quick changes of one list both stay (each is built from the reply to the one before),
// a failed change is shown and the control shows the held value again, the locked
// advance choices, connections' names shown as they are, typed care-wish recipients
// kept across repaints and saved with the
// wishes, "Choose people", the phase switch, the curation card and the next question.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/connections.h"
#include "family/screens/memory_screens.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/page.h"
#include "platform/ui/text_field.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// The fake is asked by method and path, so the reply set up, the count and the stored bodies must
// all use the same string; a spelling that differs would count a request nobody sent.
const QString kSettings = QStringLiteral("/v1/bequora/memory/settings");
const QString kPhase = QStringLiteral("/v1/bequora/memory/phase");
const QString kUi = QStringLiteral("/v1/bequora/memory/ui");
const QString kNext = QStringLiteral("/v1/bequora/family-prompts/next");
const QString kConnections = QStringLiteral("/v1/connections");

// Settings with some switches on and some off. "u-gone" matches neither connection of MemoryApp,
// and "extra" belongs to no control used here: both show whether a change keeps values the screen
// has no box for. Fields left out, such as notify_designated, let a test see how a missing value
// is treated.
QJsonObject baseSettings(const QJsonObject &more = {}) {
    QJsonObject s{{"reminiscence_enabled", false},
                  {"phase", "active"},
                  {"caregiver_user_ids", QJsonArray{"u-gone"}},
                  {"care_wishes", "Music in the mornings."},
                  {"cognitive_consent", true},
                  {"health_extraction_consent", true},
                  {"effective", QJsonObject{{"incapacity_attested", false}}},
                  {"incapacity_permissions", QJsonObject{{"lock_messages", false},
                                                         {"care_wishes_recipients", QJsonArray{"sam@example.org"}},
                                                         {"extra", "kept"}}}};
    // insert replaces a member whole and doesn't merge nested objects: passing
    // incapacity_permissions with one entry would lose the recipients and "extra" for that test.
    for (auto it = more.begin(); it != more.end(); ++it) s.insert(it.key(), it.value());
    return s;
}

// A signed-in app with two connections, for the settings screen. The settings replies have to be
// registered before start(), which waits for the first load: either by serve(), or by the test
// itself when the PUT must fail.
class MemoryApp : public testsupport::ScreenFixture {
public:
    // `firstName`: the name of the first connection (u-1).
    explicit MemoryApp(const QString &firstName = QStringLiteral("Ann"))
        : ScreenFixture(Options{.windowSize = QSize(600, 2000)}) {
        signIn();
        // These ids are what caregiverBox and familyBox are asked for later. The reply is
        // registered before anything reads the connections.
        fake.replyJson(
            "GET", kConnections, 200,
            QJsonArray{
                QJsonObject{{"id", "c1"}, {"user_id", "u-1"}, {"name", firstName}, {"share_code", "KSTR-AAAA-2222"}},
                QJsonObject{{"id", "c2"}, {"user_id", "u-2"}, {"name", "Bo"}, {"share_code", "KSTR-BBBB-3333"}}});
    }

    // The service's settings: each change merged in (top-level members replaced), the
    // reply written as `timing` says.
    void serve(const QJsonObject &settings, standin::ReplyTiming timing = {}) {
        // The GET reply is a fixed copy of these settings, while PUT replies come from `held`,
        // which grows with each change. A test that expects a reload to show something new must
        // register another GET reply first.
        held = settings;
        fake.replyJson("GET", kSettings, 200, settings);
        // A handler instead of a fixed reply, since a second PUT must be answered with the first
        // one's change in it. `timing` applies to the PUT alone, so the first load is answered at
        // once even when changes are delayed or held back.
        fake.respond(
            "PUT", kSettings,
            [this](const standin::ReceivedRequest &r) {
                const QJsonObject change = QJsonDocument::fromJson(r.body).object();
                // The merge goes one level deep. A change holding
                // {"incapacity_permissions":{"lock_messages":true}} would wipe the stored
                // recipients, which is why the screen has to send that map complete.
                for (auto it = change.begin(); it != change.end(); ++it) held.insert(it.key(), it.value());
                return standin::Reply::json(200, held);
            },
            timing);
    }
    // Opens the screen and returns it loaded, so that a test can look up its controls straight
    // away.
    MemorySettingsScreen *start() {
        const auto connections = readClient(connectionsProvider);
        // QVERIFY leaves the function by a plain return, which a function with a pointer result
        // can't do, so it sits in a void lambda. A failure is therefore recorded but ends just the
        // lambda, and start() goes on.
        [&] { QVERIFY(waitUntil([&] { return connections->state().size() == 2; })); }();
        auto *s = open(new MemorySettingsScreen);
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        // Lets calls posted during loading run, so that a late repaint doesn't fall into the
        // middle of the test's first step.
        settle();
        return s;
    }
    // Bodies are compared as text. QJsonObject keeps its keys sorted, so expected strings must
    // list keys alphabetically and without spaces, such as "care_wishes_recipients" before "extra"
    // before "lock_messages".
    QStringList puts() const {
        QStringList bodies;
        for (const auto &r : fake.requests("PUT", kSettings)) bodies << QString::fromUtf8(r.body);
        return bodies;
    }

    QJsonObject held;
};

// A signed-in app for the simple home. Replies for its config are registered by the test before
// start(), as the screen asks for it when it opens.
class HomeApp : public testsupport::ScreenFixture {
public:
    HomeApp() { signIn(); }
    SupportedHomeScreen *start() {
        // The home opens other screens through these callbacks, so plain pages can stand in for
        // them. Each page that takes an argument puts it in its title, which lets a test see both
        // that the page opened and with what.
        SupportedHomeLinks links{
            .lookBack = [this](const QString &userId) { return page(QStringLiteral("Look back for ") + userId); },
            .memoryGame = [this] { return page(QStringLiteral("Game")); },
            .answer =
                [this](const QJsonObject &prompt) {
                    return page(QStringLiteral("Answer ") + prompt.value(QStringLiteral("id")).toString());
                }};
        return open(new SupportedHomeScreen(links));
    }
    // The title doubles as the object name, so a test can recognise the page on top with
    // objectName() and needs no search for its labels.
    QWidget *page(const QString &title) {
        auto *p = new platform::ui::Page(title);
        p->setObjectName(title);
        return p;
    }
};

// The config shape the home reads its questions from. It serves for the GET and for the reply to
// an answered question, since both carry the list to show next.
QJsonObject uiConfig(const QJsonArray &prompts) {
    return QJsonObject{{"phase", "supported"}, {"ui", QJsonObject{{"curation_prompts", prompts}}}};
}

} // namespace

// Every test builds its own app, and so does each data row, so settings, recorded requests and
// snack bars never carry over from one run to the next.
class TestMemorySupport : public QObject {
    Q_OBJECT

private slots:
    void designatedContacts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("contacts");
        // The space before the comma goes, as does the one after it. The expected JSON has "email"
        // ahead of "name" because keys are sorted, not because of the typed order.
        QTest::newRow("two lines")
            << "Sam , sam@example.org\nKim, kim@example.org"
            << R"([{"email":"sam@example.org","name":"Sam"},{"email":"kim@example.org","name":"Kim"}])";
        // A line counts with exactly two pieces and an at-sign in the address. The first line has
        // two pieces but no at-sign; the second has a good address but a third piece. Each is
        // dropped without an error.
        QTest::newRow("no at-sign, three pieces") << "Sam, sam.example.org\nKim, kim@example.org, x"
                                                  << "[]";
        QTest::newRow("empty") << ""
                               << "[]";
    }
    void designatedContacts() {
        QFETCH(QString, text);
        QFETCH(QString, contacts);
        // Collecting the contacts into one array lets a single comparison cover their number,
        // their order and both fields.
        QJsonArray list;
        for (const QJsonObject &c : memory_support::designatedContacts(text)) list.append(c);
        QCOMPARE(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)), contacts);
    }

    void recipientAddresses() {
        QCOMPARE(memory_support::recipientAddresses(QStringLiteral(" a@x.org , Bo,b@y.org ,")),
                 (QStringList{"a@x.org", "b@y.org"}));
    }

    // Each body holds the opposite of what baseSettings() stores: cognitive_consent starts true,
    // so the tap sends false. A value missing there, such as reminiscence_on_incapacity, counts as
    // off and is sent as true.
    void eachControlSendsOneKey_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("body");
        QTest::newRow("reminiscence") << "Reminiscence mode"
                                      << R"({"reminiscence_enabled":true})";
        QTest::newRow("on incapacity") << "Turn on reminiscence mode"
                                       << R"({"reminiscence_on_incapacity":true})";
        // Just lock_messages changes, yet the recipients and the unknown "extra" go along, because
        // the service replaces the whole map.
        QTest::newRow("lock, the map sent whole")
            << "Lock my sealed messages"
            << R"({"incapacity_permissions":{"care_wishes_recipients":["sam@example.org"],"extra":"kept",)"
               R"("lock_messages":true}})";
        QTest::newRow("cognitive") << "Notice changes in my recordings"
                                   << R"({"cognitive_consent":false})";
        // This switch can be tapped because the base settings have cognitive_consent true; without
        // that consent it is disabled, as lockedAdvanceChoices shows.
        QTest::newRow("notify") << "If there's a lasting change, also let these people know"
                                << R"({"notify_designated":true})";
        QTest::newRow("health") << "Find health mentions in my stories"
                                << R"({"health_extraction_consent":false})";
        QTest::newRow("device only") << "Only on this device"
                                     << R"({"health_device_only":true})";
    }
    void eachControlSendsOneKey() {
        QFETCH(QString, control);
        QFETCH(QString, body);
        MemoryApp a;
        a.serve(baseSettings());
        auto *s = a.start();
        QCheckBox *box = s->switchNamed(control);
        QVERIFY(box && box->isEnabled());
        // Read before the tap, since a check box flips by itself when clicked and the starting
        // state differs from row to row.
        const bool was = box->isChecked();
        tap(box);
        // Waiting for the request is needed because it reaches the fake after the tap has
        // returned.
        QVERIFY(a.waitUntil([&] { return a.puts().size() == 1; }));
        QCOMPARE(a.puts().first(), body);
        QVERIFY(a.waitUntil([&] { return !s->settings().isEmpty() && box->isChecked() == !was; }));
    }

    void twoQuickTicksOfOneListBothStay_data() {
        QTest::addColumn<bool>("family");
        QTest::newRow("caregivers") << false;
        QTest::newRow("family who may add memories") << true;
    }
    void twoQuickTicksOfOneListBothStay() {
        QFETCH(bool, family);
        MemoryApp a;
        // The delay keeps the first change unanswered while the second box is clicked. With an
        // immediate reply the two changes might not overlap, and the test would prove nothing
        // about their order.
        a.serve(baseSettings(), {.delay = 150ms});
        auto *s = a.start();
        // Looks the box up at each use, so no pointer from before a reply is kept for the checks
        // at the end.
        const auto box = [&](const QString &id) { return family ? s->familyBox(id) : s->caregiverBox(id); };
        box(QStringLiteral("u-1"))->click();
        box(QStringLiteral("u-2"))->click();
        // Two requests alone aren't enough: the second must also have been answered, or the boxes
        // could still show what was clicked and not what is held.
        QVERIFY(a.waitUntil([&] { return a.puts().size() == 2 && !s->isSaving(); }));
        const QStringList puts = a.puts();
        if (family) {
            // The base settings have no family list, so it starts empty and the second change must
            // carry both ids.
            QVERIFY2(puts.last().contains(R"("family_corpus_user_ids":["u-1","u-2"])"), qPrintable(puts.last()));
        } else {
            // The stored list is ["u-gone"]. The first tick adds u-1; the second waits for that
            // reply and adds u-2 to it. Built from the list as it was when clicked, the second
            // body would be ["u-gone","u-2"], and the replacing merge would lose u-1. The id
            // without a connection is passed along untouched.
            QCOMPARE(puts.first(), QStringLiteral(R"({"caregiver_user_ids":["u-gone","u-1"]})"));
            QCOMPARE(puts.last(), QStringLiteral(R"({"caregiver_user_ids":["u-gone","u-1","u-2"]})"));
        }
        QVERIFY(a.waitUntil(
            [&] { return box(QStringLiteral("u-1"))->isChecked() && box(QStringLiteral("u-2"))->isChecked(); }));
    }

    // A connection's name holding "&" shows it on its check boxes and makes no Alt
    // shortcut.
    void aConnectionNameIsShownAsItIs() {
        // Qt reads a single "&" in a button's text as the mark of a shortcut: "R&B" would show as
        // "RB" and answer to Alt+B. The name has to be escaped by doubling the "&".
        MemoryApp a(QStringLiteral("R&B"));
        a.serve(baseSettings());
        auto *s = a.start();
        // Both lists make their own boxes from the same connection, so the escaping is checked in
        // each.
        for (QCheckBox *box : {s->caregiverBox(QStringLiteral("u-1")), s->familyBox(QStringLiteral("u-1"))}) {
            QVERIFY(box);
            QCOMPARE(shownButtonText(box->text()), QStringLiteral("R&B"));
            QVERIFY(!makesShortcut(box->text()));
        }
    }

    // The tap turns the box on at once, ahead of the service's answer. When the PUT fails, the
    // screen has to show the reply's text and put the stored value, off, back into the box.
    void aFailedChangeIsShownAndUndone() {
        MemoryApp a;
        // serve() isn't used here because its PUT handler accepts every change.
        a.fake.replyJson("GET", kSettings, 200, baseSettings());
        a.fake.replyDetail("PUT", kSettings, 500, QStringLiteral("Settings are resting."));
        auto *s = a.start();
        QCheckBox *box = s->switchNamed(QStringLiteral("Reminiscence mode"));
        tap(box);
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(QStringLiteral("Settings are resting.")); }));
        // Waited for separately, as the test doesn't rely on whether the snack bar or the repaint
        // comes first.
        QVERIFY(a.waitUntil([&] { return !box->isChecked(); }));
    }

    void lockedAdvanceChoices() {
        MemoryApp a;
        // The attested flag locks the advance choices. The other two values set up a second,
        // separate case: a stored notify choice whose required consent is missing.
        a.serve(baseSettings({{"effective", QJsonObject{{"incapacity_attested", true}}},
                              {"cognitive_consent", false},
                              {"notify_designated", true}}));
        auto *s = a.start();
        QVERIFY(isShown(s->lockedBanner()));
        // These two and the boxes and fields below take effect on incapacity or decide who is
        // involved then, so once it is attested they can be read but no longer changed.
        for (const char *locked : {"Turn on reminiscence mode", "Lock my sealed messages"})
            QVERIFY2(!s->switchNamed(QString::fromLatin1(locked))->isEnabled(), locked);
        QVERIFY(!s->caregiverBox(QStringLiteral("u-1"))->isEnabled());
        QVERIFY(!s->familyBox(QStringLiteral("u-1"))->isEnabled());
        QVERIFY(!s->careWishesField()->isEnabled());
        QVERIFY(!s->recipientsField()->isEnabled());
        // With both fields disabled there is nothing to save, so the button is hidden and not
        // merely greyed out.
        QVERIFY(!isShown(s->saveCareWishesButton()));
        // The lock must stay narrow: the mode itself, the layout and the two consents can still be
        // changed after the attestation, and so can the designated people.
        for (const char *usable : {"Reminiscence mode", "Simpler layout", "Notice changes in my recordings",
                                   "Find health mentions in my stories"})
            QVERIFY2(s->switchNamed(QString::fromLatin1(usable))->isEnabled(), usable);
        QVERIFY(findButton("Choose people", s)->isEnabled());
        // Without the consent the switch is disabled but shows its stored value.
        QCheckBox *notify = s->switchNamed(QStringLiteral("If there's a lasting change, also let these people know"));
        // Disabled and ticked together: clearing the tick would show a value that differs from the
        // stored one.
        QVERIFY(!notify->isEnabled());
        QVERIFY(notify->isChecked());
        QVERIFY(findLabel("1 chosen", s)); // an id of someone no longer connected counts
    }

    // Typed text must outlive a repaint caused by some other control's reply. Otherwise flipping a
    // switch while writing would throw the words away.
    void typedRecipientsSurviveARepaintAndAreSavedWithTheWishes() {
        MemoryApp a;
        a.serve(baseSettings());
        auto *s = a.start();
        QCOMPARE(s->recipientsField()->text(), QStringLiteral("sam@example.org"));
        QCOMPARE(s->careWishesField()->toPlainText(), QStringLiteral("Music in the mornings."));
        // The odd spacing and the piece without an at-sign are deliberate: the field must keep the
        // text exactly as typed, and the clean-up may happen only in what is sent.
        typeInto(s->recipientsField()->lineEdit(), QStringLiteral(" kim@example.org , Bo, lee@example.org"));
        s->careWishesField()->setPlainText(QStringLiteral("Tea, not coffee."));
        tap(s->switchNamed(QStringLiteral("Reminiscence mode"))); // a reply and a repaint
        // The switch's own change must be finished first, so that it is request 0 and the two from
        // the Save button are requests 1 and 2.
        QVERIFY(a.waitUntil([&] { return a.puts().size() == 1 && !s->isSaving(); }));
        settle(); // the repaint the reply asked for (a posted call)
        QCOMPARE(s->recipientsField()->text(), QStringLiteral(" kim@example.org , Bo, lee@example.org"));
        tap(s->saveCareWishesButton());
        // One change from the switch and two from Save: the recipients live inside the permissions
        // map and the wishes are a member of their own, so they go as separate requests.
        QVERIFY(a.waitUntil([&] { return a.puts().size() == 3; }));
        // "Bo" is left out and the addresses are trimmed. The map still goes whole, with "extra"
        // and lock_messages as stored.
        QCOMPARE(a.puts().at(1), QStringLiteral(R"({"incapacity_permissions":{"care_wishes_recipients":)"
                                                R"(["kim@example.org","lee@example.org"],"extra":"kept",)"
                                                R"("lock_messages":false}})"));
        QCOMPARE(a.puts().at(2), QStringLiteral(R"({"care_wishes":"Tea, not coffee."})"));
    }

    // Enter in the one-line field does the work of the Save button for the recipients, so no tap
    // is needed before the change is sent.
    void enterInTheRecipientsSavesThem() {
        MemoryApp a;
        a.serve(baseSettings());
        auto *s = a.start();
        typeInto(s->recipientsField()->lineEdit(), QStringLiteral("kim@example.org"));
        pressEnter(s->recipientsField()->lineEdit());
        QVERIFY(a.waitUntil([&] { return a.puts().size() == 1; }));
        QVERIFY(a.puts().first().contains(QStringLiteral(R"("care_wishes_recipients":["kim@example.org"])")));
    }

    void choosingPeople_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("body"); // empty: nothing sent
        QTest::newRow("two people") << true << "Sam, sam@example.org\nKim, kim@example.org"
                                    << R"({"designated_contacts":[{"email":"sam@example.org","name":"Sam"},)"
                                       R"({"email":"kim@example.org","name":"Kim"}]})";
        // Without a comma the line is a single piece and gives no contact. The empty list is still
        // sent, which removes the stored contact: saving with nothing usable means nobody is
        // chosen.
        QTest::newRow("nothing counts") << true << "Sam sam@example.org"
                                        << R"({"designated_contacts":[]})";
        // A null QString is empty too, so this row takes the branch that expects no request.
        QTest::newRow("cancelled") << false << "Sam, sam@example.org" << QString();
    }
    void choosingPeople() {
        QFETCH(bool, confirm);
        QFETCH(QString, typed);
        QFETCH(QString, body);
        MemoryApp a;
        // One stored contact, so that the test can check both its name on the screen and the text
        // the dialog starts with.
        a.serve(baseSettings(
            {{"designated_contacts", QJsonArray{QJsonObject{{"name", "Lee"}, {"email", "lee@example.org"}}}}}));
        auto *s = a.start();
        QVERIFY(findLabel("Lee", s));
        tap(findButton("Choose people", s));
        QVERIFY(a.waitUntil([&] { return a.overlay(); }));
        auto *field = a.overlay()->findChild<QPlainTextEdit *>();
        QVERIFY(field);
        // The dialog is filled in the same "name, address" form it reads back, so saving it
        // unchanged gives the same contact again.
        QCOMPARE(field->toPlainText(), QStringLiteral("Lee, lee@example.org"));
        field->setPlainText(typed);
        tap(findButton(confirm ? "Save" : "Cancel", a.overlay()));
        if (body.isEmpty()) {
            // The dialog's answer was taken as it closed: a request it started is in by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.puts(), QStringList{});
            return;
        }
        QVERIFY(a.waitUntil([&] { return a.puts().size() == 1; }));
        QCOMPARE(a.puts().first(), body);
    }

    // The layout isn't a settings change: it goes to its own address, after which the settings are
    // loaded afresh and whatever the reload brings replaces the fields.
    void theSimplerLayoutSetsThePhaseAndReloads() {
        MemoryApp a;
        a.serve(baseSettings());
        a.fake.replyJson("POST", kPhase, 200, QJsonObject{{"phase", "supported"}});
        auto *s = a.start();
        // Unlike a repaint after a change, the reload drops unsaved text; this text is there to be
        // lost.
        s->careWishesField()->setPlainText(QStringLiteral("typed, not saved"));
        // Registered after start(), so the first load still says "active" and the reload says
        // "supported". Set earlier, it would have the switch on from the beginning, and the tap
        // would turn it off.
        a.fake.replyJson("GET", kSettings, 200, baseSettings({{"phase", "supported"}}));
        tap(s->switchNamed(QStringLiteral("Simpler layout")));
        // One GET from opening the screen and one after the phase was set.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kSettings) == 2; }));
        QCOMPARE(a.fake.requests("POST", kPhase).first().body, QByteArray(R"({"phase":"supported"})"));
        QVERIFY(a.waitUntil([&] { return findLabel("Simpler layout is on", s); }));
        QCOMPARE(s->careWishesField()->toPlainText(), QStringLiteral("Music in the mornings."));
        // The switch must not also write "phase" through the settings address.
        QCOMPARE(a.puts(), QStringList{});
    }

    void homeShowsTheFirstCurationQuestion_data() {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QString>("story"); // empty: no card
        // A config without the "ui" member must be read as having no questions, the same as an
        // empty list.
        QTest::newRow("no ui") << QJsonObject{{"phase", "supported"}} << QString();
        QTest::newRow("empty list") << uiConfig({}) << QString();
        // The first question alone is shown, and the year follows the quoted title in brackets
        // when there is one.
        QTest::newRow("first of two, with year")
            << uiConfig({QJsonObject{
                             {"story_id", "s1"}, {"question", "Keep this one?"}, {"title", "Bakery"}, {"year", 1962}},
                         QJsonObject{{"story_id", "s2"}, {"question", "And this?"}, {"title", "Lake"}}})
            << "\u201cBakery\u201d (1962)";
        QTest::newRow("without year") << uiConfig({QJsonObject{
                                             {"story_id", "s2"}, {"question", "And this?"}, {"title", "Lake"}}})
                                      << "\u201cLake\u201d";
    }
    void homeShowsTheFirstCurationQuestion() {
        QFETCH(QJsonObject, config);
        QFETCH(QString, story);
        HomeApp a;
        // The reply is kept back until releaseHeld(), which lets the test see the screen as it is
        // before the config arrives. With a quick reply the buttons might appear to depend on it.
        a.fake.replyJson("GET", kUi, 200, config, {.held = true});
        auto *s = a.start();
        QVERIFY(findButton("Look back", s)); // at once, before the config
        QVERIFY(findButton("Answer one question", s));
        QVERIFY(findButton("A memory game", s));
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kUi) == 1; }));
        QVERIFY(family_tests::clientCaughtUp(a)); // the layout choice was handled
        if (story.isEmpty()) {
            // A card that is hidden before the reply proves nothing, so this is checked only after
            // the client has dealt with the config.
            QVERIFY(!isShown(s->curationCard()));
            return;
        }
        QVERIFY(a.waitUntil([&] { return findLabel(story, s); }));
        QVERIFY(isShown(s->curationCard()));
    }

    void answeringTheCurationQuestion_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("body");
        QTest::newRow("yes") << "Yes"
                             << R"({"include":true})";
        QTest::newRow("not this one") << "Not this one"
                                      << R"({"include":false})";
    }
    void answeringTheCurationQuestion() {
        QFETCH(QString, button);
        QFETCH(QString, body);
        HomeApp a;
        // The id holds a space so that the test can see it being encoded when it becomes part of a
        // path.
        a.fake.replyJson("GET", kUi, 200,
                         uiConfig({QJsonObject{{"story_id", "s 1"}, {"question", "Keep?"}, {"title", "Bakery"}}}));
        // The template matches whatever id is sent, and the requests are looked up by the same
        // template further down.
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/memory/curation/{id}"), 200,
                         uiConfig({QJsonObject{{"story_id", "s2"}, {"question", "Keep?"}, {"title", "Lake"}}}));
        auto *s = a.start();
        QVERIFY(a.waitUntil([&] { return findLabel("\u201cBakery\u201d", s); }));
        tap(findButton(button, s));
        // The GET reply still names "Bakery", so "Lake" can come from nowhere but the reply to the
        // answer.
        QVERIFY(a.waitUntil([&] { return findLabel("\u201cLake\u201d", s); }));
        const auto sent = a.fake.requests("POST", QStringLiteral("/v1/bequora/memory/curation/{id}"));
        // rawPath is the path as it was sent: "s 1" has to arrive as "s%201".
        QCOMPARE(sent.first().rawPath, QStringLiteral("/v1/bequora/memory/curation/s%201"));
        QCOMPARE(sent.first().body, body.toUtf8());
    }

    // Neither failure may disturb the person using the simple home: no message, no page, and the
    // question stays where it was, so it can be answered again.
    void homeFailuresShowNothing() {
        HomeApp a;
        a.fake.replyJson("GET", kUi, 200,
                         uiConfig({QJsonObject{{"story_id", "s1"}, {"question", "Keep?"}, {"title", "Bakery"}}}));
        a.fake.replyDetail("POST", QStringLiteral("/v1/bequora/memory/curation/s1"), 500, "No");
        a.fake.replyDetail("GET", kNext, 500, "No");
        auto *s = a.start();
        QVERIFY(a.waitUntil([&] { return findLabel("\u201cBakery\u201d", s); }));
        tap(findButton("Yes", s));
        tap(findButton("Answer one question", s));
        // Both requests are started before waiting, so the two failures are handled by one screen
        // in the same run.
        QVERIFY(a.waitUntil([&] {
            return a.fake.count("POST", QStringLiteral("/v1/bequora/memory/curation/s1")) == 1 &&
                   a.fake.count("GET", kNext) == 1;
        }));
        QVERIFY(family_tests::clientCaughtUp(a)); // both failures were handled
        // Asks for the snack bars requested, not just those on display, so one still waiting its
        // turn would be noticed.
        QCOMPARE(a.requestedSnackBars(), QStringList{});
        QVERIFY(findLabel("\u201cBakery\u201d", s));
        QCOMPARE(a.top(), static_cast<QWidget *>(s));
    }

    void answerOneQuestion() {
        HomeApp a;
        a.fake.replyJson("GET", kUi, 200, QJsonObject{});
        // A null prompt means there is no question. That is an ordinary answer, so it gets a
        // friendly line, unlike a failed request, which shows nothing.
        a.fake.replyJson("GET", kNext, 200, QJsonObject{{"prompt", QJsonValue()}});
        auto *s = a.start();
        tap(findButton("Answer one question", s));
        QVERIFY(
            a.waitUntil([&] { return a.snackBars().contains(QStringLiteral("No questions from family right now.")); }));
        // The reply is replaced between two taps of one button, so the second tap must ask the
        // service again and can't reuse the first answer.
        a.fake.replyJson("GET", kNext, 200, QJsonObject{{"prompt", QJsonObject{{"id", "fp-1"}}}});
        tap(findButton("Answer one question", s));
        QVERIFY(a.waitUntil([&] { return a.top() && a.top()->objectName() == QLatin1String("Answer fp-1"); }));
        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return a.top() == s; }));
        tap(findButton("Look back", s));
        // "user-1" is the signed-in user's id, passed on to the lookBack callback.
        QVERIFY(a.waitUntil([&] { return a.top() && a.top()->objectName() == QLatin1String("Look back for user-1"); }));
        QCOMPARE(a.fake.count("GET", kUi), 1); // nothing reloads on return
    }

    void closingMidRequest_data() {
        QTest::addColumn<bool>("home");
        QTest::newRow("memory settings") << false;
        QTest::newRow("simple home") << true;
    }
    // Closing a screen while it waits must neither crash nor leave messages behind. The home
    // covers requests that never end; the settings cover a reply that comes after the screen is
    // gone.
    void closingMidRequest() {
        QFETCH(bool, home);
        // A QPointer turns null when its widget is destroyed, so it can be asked safely whether
        // the screen is gone, where a plain pointer would dangle.
        QPointer<QWidget> s;
        if (home) {
            HomeApp a;
            a.fake.hang("GET", kUi);
            a.fake.hang("GET", kNext);
            auto *screen = a.start();
            s = screen;
            tap(findButton("Answer one question", screen));
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kNext) == 1; }));
            a.closeScreens();
            QVERIFY(a.waitUntil([&] { return s.isNull(); }));
            // The hung requests never answer: what the close set going has run by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.requestedSnackBars(), QStringList{});
            return;
        }
        MemoryApp a;
        // Just the PUT is held, so start() can still finish loading.
        a.serve(baseSettings(), {.held = true});
        auto *screen = a.start();
        s = screen;
        tap(screen->switchNamed(QStringLiteral("Reminiscence mode")));
        QVERIFY(a.waitUntil([&] { return a.fake.count("PUT", kSettings) == 1; }));
        a.closeScreens();
        // The screen must really be destroyed before the reply is let go, or the test would merely
        // cover a reply to a living screen.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld(); // the change's reply comes once the screen is gone
        QVERIFY(family_tests::clientCaughtUp(a));
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

// Makes the application object before the tests run; widgets can't be created without one.
QTEST_MAIN(TestMemorySupport)
#include "tst_memory_support.moc"
